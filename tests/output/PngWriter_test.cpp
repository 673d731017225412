#include "output/PngWriter.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "common/FileError.h"
#include "common/ReplacingFile.h"
#include "output/MapFixture.h"
#include "output/MapRender.h"
#include "support/TempDir.h"

namespace {

// The file decoded by libpng's own reader into RGB; empty when it is no PNG file.
struct Decoded {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  TRgb At(int32_t x, int32_t y) const {
    const size_t k = (static_cast<size_t>(y) * static_cast<size_t>(Width) + x) * 3;
    return {Rgb[k], Rgb[k + 1], Rgb[k + 2]};
  }
};

Decoded Decode(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
  image.format = PNG_FORMAT_RGB;
  d.Rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.Rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    d.Rgb.clear();
    return d;
  }
  d.Width = static_cast<int32_t>(image.width);
  d.Height = static_cast<int32_t>(image.height);
  return d;
}

void ExpectSamePixels(const TIndexedImage& written, const Decoded& read) {
  ASSERT_EQ(read.Width, written.Width);
  ASSERT_EQ(read.Height, written.Height);
  for (int32_t y = 0; y < written.Height; ++y)
    for (int32_t x = 0; x < written.Width; ++x)
      ASSERT_TRUE(read.At(x, y) == written.At(x, y)) << x << ", " << y;
}

size_t FilesIn(const TempDir& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                           std::filesystem::directory_iterator()));
}

}  // namespace

TEST(PngWriter, WritesAPaletteImageThatLibpngReadsBackPixelForPixel) {
  TIndexedImage image;
  image.Width = 5;
  image.Height = 3;
  image.Palette = {{255, 255, 255}, {0, 0, 0}, {12, 200, 99}};
  image.Pixels = {0, 1, 2, 1, 0, 2, 2, 2, 2, 2, 1, 0, 0, 0, 1};
  TempDir dir;
  const std::string path = dir.File("small.png");
  for (int level : {0, 1, 9}) {
    WritePng(path, image, level);
    ExpectSamePixels(image, Decode(path));
  }
  EXPECT_EQ(FilesIn(dir), 1u);
}

// A rendered map, its legend and ticks with it, comes back as drawn.
TEST(PngWriter, AMapReadsBackAsRendered) {
  using namespace mapfixture;
  const TScan scan = ScanOf(Raster(399, 41, 97, 23, 0.05L));
  std::vector<TAveragedPoint> records;
  for (size_t k = 0; k < scan.Points.size(); ++k) {
    records.push_back(Record(scan.Points[k], 1 + static_cast<int32_t>(k % 3)));
    records.back().sD = 0.001L * static_cast<Extended>(k % 17);
  }
  TempDir dir;
  for (TMapValue value : {TMapValue::Pnum, TMapValue::sD}) {
    TMapBuilder builder(scan, MapFrameOf(scan, Steps(0.05L, 0.05L), 1), value);
    builder.Add(0, records.data(), static_cast<int32_t>(records.size()));
    const TMapPicture picture = RenderMap(builder, {}, 2);
    const std::string path = dir.File("map.png");
    WritePng(path, picture.Image);
    ExpectSamePixels(picture.Image, Decode(path));
  }
}

// A write that fails half-way (here: the file size limit of the process, as a full disk
// would) names the target, which keeps what it held; no temporary file stays behind.
TEST(PngWriter, AFailedWriteNamesTheTargetAndLeavesNoHalfFile) {
  TIndexedImage image;
  image.Width = 400;
  image.Height = 300;
  image.Palette.resize(256);
  for (size_t k = 0; k < 256; ++k)
    image.Palette[k] = {uint8_t(k), uint8_t(255 - k), uint8_t(k / 2)};
  image.Pixels.resize(400 * 300);
  for (size_t k = 0; k < image.Pixels.size(); ++k)
    image.Pixels[k] = uint8_t((k * 2654435761u) >> 7);
  TempDir dir;
  const std::string path = dir.Write("kept.png", "earlier map");
#ifndef _WIN32  // Windows has no file size limit to make a write fail
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    WritePng(path, image, 0);
    ADD_FAILURE() << "a failed write passed as success";
  } catch (const TFileError& e) {
    EXPECT_EQ(e.Path, path);
    EXPECT_EQ(e.SystemMessage, std::strerror(EFBIG));
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(ReadFileBytes(path), "earlier map");
  EXPECT_EQ(FilesIn(dir), 1u);
#endif

  // A folder that does not exist, and a target that is a folder.
  const std::string missing = dir.File("no/such/folder/map.png");
  try {
    WritePng(missing, image);
    ADD_FAILURE() << "a missing folder passed as success";
  } catch (const TFileError& e) {
    EXPECT_EQ(e.Path, missing);
  }
  EXPECT_THROW(WritePng(dir.Path().string(), image), TFileError);
  EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(PngWriter, RefusesAnImageThatIsNoPngImage) {
  TempDir dir;
  const std::string path = dir.File("bad.png");
  TIndexedImage image;
  image.Width = 2;
  image.Height = 1;
  image.Palette = {{1, 2, 3}};
  image.Pixels = {0, 1};  // index 1 has no colour
  EXPECT_THROW(WritePng(path, image), std::invalid_argument);
  image.Pixels = {0};  // too few pixels
  EXPECT_THROW(WritePng(path, image), std::invalid_argument);
  image.Width = 0;
  image.Pixels = {};
  EXPECT_THROW(WritePng(path, image), std::invalid_argument);
  EXPECT_EQ(FilesIn(dir), 0u);
}

// With a group, the PNG waits complete under its temporary name and appears with the
// group's other files.
TEST(PngWriter, AFileOfAGroupAppearsOnlyAtTheGroupsCommit) {
  TempDir dir;
  const std::string path = dir.Write("map.png", "earlier map");
  TIndexedImage image;
  image.Width = 2;
  image.Height = 1;
  image.Palette = {{1, 2, 3}, {200, 100, 0}};
  image.Pixels = {0, 1};
  TReplacingGroup group;
  WritePng(path, image, 1, &group);
  EXPECT_EQ(ReadFileBytes(path), "earlier map");
  EXPECT_EQ(FilesIn(dir), 2u);
  group.Commit();
  const Decoded d = Decode(path);
  ASSERT_EQ(d.Width, 2);
  EXPECT_EQ(d.At(1, 0), (TRgb{200, 100, 0}));
  EXPECT_EQ(FilesIn(dir), 1u);
}
