// The command line's map: --map, --map-value and --map-range on `average`.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

// A raster of 12 x 8 directions 0.05 gon apart, 10 m away, and a second scan of the same
// directions 3 mm farther.
struct Scans {
  // Declared ahead of A and B because members are initialised in declaration order and both call
  // Dir.Write.
  TempDir Dir;
  std::string A = Dir.Write("a.txt", Raster(0));
  std::string B = Dir.Write("b.txt", Raster(0.003L));

  static std::string Raster(long double farther) {
    std::string text;
    // 200 gon are half a circle, so a gon is pi / 200 radians.
    const long double toRad = 3.14159265358979323846264338327950288L / 200;
    for (int c = 0; c < 12; ++c)
      for (int r = 0; r < 8; ++r) {
        // Horizontal angles run from 60 to 60.55 gon and zenith angles from 99 to 99.35, near the
        // horizon, so the raster crosses neither the zero direction nor the zenith.
        const long double w = (60 + 0.05L * c) * toRad, ze = (99 + 0.05L * r) * toRad;
        const long double d = 10 + farther;
        char line[128];
        // Six decimals round a coordinate by at most 0.0000005, which at a distance of 10 turns
        // the direction by a few millionths of a gon, far below the 0.05 step.
        std::snprintf(line, sizeof line, "%.6Lf %.6Lf %.6Lf\n", d * std::sin(ze) * std::cos(w),
                      d * std::sin(ze) * std::sin(w), d * std::cos(ze));
        text += line;
      }
    return text;
  }
};

// The options stand between the export name and the two scans, so an option given too few values
// is followed directly by the path of a scan.
Outcome Average(const Scans& s, const std::vector<std::string>& options, const std::string& out) {
  std::vector<std::string> args = {"average", "--step-v", "0.05", "--step-hz", "0.05", "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {s.A, s.B});
  return RunProgram(s.Dir, CLI_PATH, args);
}

// Width and height of a PNG file as libpng reads it; 0 x 0 when it reads none.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified reader needs a zeroed struct with its version set before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
  // The format is chosen before the buffer is sized, as PNG_IMAGE_SIZE depends on it: 3 bytes a
  // pixel here.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // Decoding the pixels as well makes a file with a good header but broken image data count as
  // unreadable.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {0, 0};
  return {image.width, image.height};
}

bool NoTemporaryFiles(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
  return true;
}

}  // namespace

TEST(MapCli, WritesTheMapBesideAnUnchangedExportAndReport) {
  Scans s;
  const Outcome plain = Average(s, {}, s.Dir.File("plain.txt"));
  ASSERT_EQ(plain.Exit, 0) << plain.Err;
  // "sd" checks that the case of a value name does not matter, and "-0.01" that a negative bound
  // is not taken for an option; the range encloses the 0.003 between the scans.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{},
        {"--map-value", "sd"},
        {"--map-value", "dD", "--map-range", "-0.01", "0.01"}}) {
    const std::string map = s.Dir.File("map.png");
    std::vector<std::string> args = {"--map", map};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome r = Average(s, args, s.Dir.File("out.txt"));
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, plain.Out);
    EXPECT_EQ(ReadFileBytes(s.Dir.File("out.txt")), ReadFileBytes(s.Dir.File("plain.txt")));
    const auto [width, height] = PngSize(map);
    // The 12 x 8 cells and their legend around them.
    EXPECT_GT(width, 12u);
    EXPECT_GT(height, 8u);
    // Without this the next round could pass on the map left by this one.
    std::filesystem::remove(map);
  }
}

TEST(MapCli, RefusesWrongMapOptionsBeforeLoadingWithExitTwo) {
  Scans s;
  const std::string out = s.Dir.File("out.txt"), map = s.Dir.File("map.png");
  struct Case {
    std::vector<std::string> Options;
    const char* Message;
  };
  const std::vector<Case> cases = {
      {{"--map", map, "--map-value", "sigma"},
       "unknown value 'sigma'; valid: pnum, sD, sW, sZe, sI, intensity, distance, dD"},
      {{"--map-value", "sD"}, "--map"},
      {{"--map", map, "--map-range", "0.5", "0.1"}, "MIN must be less than MAX"},
      {{"--map", map, "--map-range", "0", "x"}, "'x' is not a number"},
      {{"--map", map, "--map-range", "1"}, "--map-range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options.back());
    const Outcome r = Average(s, c.Options, out);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");  // nothing was loaded
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(map));
  }
}

TEST(MapCli, AMapThatCannotBeWrittenStopsTheRunBeforeItStartsWithExitOne) {
  Scans s;
  const std::string out = s.Dir.File("out.txt");
  // Two ways to fail: a parent folder that does not exist, and a path that is itself a folder.
  for (const std::string& map : {s.Dir.File("no/such/folder/map.png"), s.Dir.Path().string()}) {
    const Outcome r = Average(s, {"--map", map}, out);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("'" + map + "'"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Looks at the top level of the folder only, after both runs.
  EXPECT_TRUE(NoTemporaryFiles(s.Dir));
}
