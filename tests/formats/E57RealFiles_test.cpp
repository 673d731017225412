// The E57 reader on the public sample files of ../shared/realdata/e57.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "formats/E57Reader.h"
#include "support/TempDir.h"

namespace {

std::string Sample(const std::string& name) { return std::string(REALDATA_DIR) + "/e57/" + name; }

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and the test would run on. It has to come before the first use of a sample.
#define SKIP_WITHOUT_SAMPLES()                                            \
  if (!std::filesystem::is_directory(std::string(REALDATA_DIR) + "/e57")) \
  GTEST_SKIP() << "no sample files in " REALDATA_DIR                      \
                  "/e57 (they lie beside the project, "                   \
                  "not in a plain clone)"

// The scans come in the order of the reader's indices. The first one that cannot be read ends the
// whole call with its TReadError, so no partial list is returned.
std::vector<TScan> ReadAll(const std::string& path) {
  const auto reader = OpenScanFile(path, TReadOptions{});
  EXPECT_EQ(reader->Format(), TScanFormat::E57);
  std::vector<TScan> scans(reader->ScanCount());
  for (size_t k = 0; k < scans.size(); ++k) reader->ReadScan(k, scans[k]);
  return scans;
}

// Uses ReadAll, so an error counts whether it appears when the format is recognised, on opening or
// in one of the scans.
TReadError Refusal(const std::string& path) {
  try {
    ReadAll(path);
  } catch (const TReadError& e) {
    return e;
  }
  ADD_FAILURE() << path << " was read";
  return TReadError(path, TReadFailure::Unreadable);
}

// The files that the truncation test copies and cuts.
const char* kReadable[] = {"olv_pumpARowColumnIndexNoInvalidPoints.e57",
                           "rs_bunnyInt19.e57",
                           "rs_bunnyInt24.e57",
                           "rs_bunnyFloat.e57",
                           "lt_bunnyDouble.e57",
                           "pdal_A_B.e57",
                           "pdal_A_B_different_dims.e57",
                           "pye57_translationWithoutRotation.e57",
                           "rs_tiny_spherical.e57",
                           "rs_integer_intensity.e57",
                           "lt_ColouredCubeFloat.e57"};

}  // namespace

// The grid has 1074 * 345 = 370530 cells for 155201 points, so many cells are empty and the number
// of points alone says nothing about its size.
TEST(E57RealFiles, PumpScanLoadsWithItsRowAndColumnGrid) {
  SKIP_WITHOUT_SAMPLES();
  const std::vector<TScan> scans = ReadAll(Sample("olv_pumpARowColumnIndexNoInvalidPoints.e57"));
  ASSERT_EQ(scans.size(), 1u);
  const TScan& pump = scans[0];
  EXPECT_EQ(pump.PointCount(), 155201);
  EXPECT_EQ(pump.NotUsed, 0);
  ASSERT_EQ(pump.GridIndex.size(), 155201u);
  // A set drops repeated cells, so a size equal to the number of points proves that no two points
  // share one.
  std::set<std::pair<int32_t, int32_t>> cells;
  int32_t rows = 0, columns = 0;
  Extended lowRowsZe = 0, highRowsZe = 0;
  int lowRows = 0, highRows = 0;
  for (size_t i = 0; i < pump.GridIndex.size(); ++i) {
    const TGridIndex g = pump.GridIndex[i];
    cells.insert({g.Row, g.Column});
    rows = std::max(rows, g.Row + 1);
    columns = std::max(columns, g.Column + 1);
    // Sums over the first 100 rows and the last 100, 974 to 1073. Comparing their means shows
    // which way the rows run without relying on a single point.
    if (g.Row < 100) lowRowsZe += pump.Points[i].Ze, ++lowRows;
    if (g.Row >= 974) highRowsZe += pump.Points[i].Ze, ++highRows;
  }
  EXPECT_EQ(rows, 1074);
  EXPECT_EQ(columns, 345);
  EXPECT_EQ(cells.size(), 155201u) << "every point in a cell of its own";
  // Guards the divisions below against a count of 0.
  ASSERT_GT(lowRows, 0);
  ASSERT_GT(highRows, 0);
  EXPECT_GT(lowRowsZe / lowRows, highRowsZe / highRows) << "row 0 is the lowest";
  EXPECT_EQ(pump.IntensityRule, "intensity 0..1 scaled to 0..65535");
  EXPECT_FALSE(pump.Pose.has_value());
}

// The 24-bit file is the reference for the three others. Points are compared index by index, so
// the files must also agree in their order.
TEST(E57RealFiles, BunnyGivesTheSamePointsInFourEncodingsToTheirScale) {
  SKIP_WITHOUT_SAMPLES();
  // Moves the scan out of the temporary vector, which is gone at the end of the statement.
  const TScan int24 = std::move(ReadAll(Sample("rs_bunnyInt24.e57"))[0]);
  ASSERT_EQ(int24.PointCount(), 30571);
  struct Case {
    const char* file;
    Extended tolerance;  // half the scale of 1e-6, and a float's rounding
  } cases[] = {{"rs_bunnyInt19.e57", 0},
               {"lt_bunnyDouble.e57", 0.5e-6L},
               {"rs_bunnyFloat.e57", 0.5e-6L + 1e-8L}};
  for (const Case& c : cases) {
    const TScan other = std::move(ReadAll(Sample(c.file))[0]);
    ASSERT_EQ(other.PointCount(), int24.PointCount()) << c.file;
    // Keeps the largest difference in any coordinate, so a bad file gives one message and not one
    // for each of its 30571 points.
    Extended worst = 0;
    for (size_t i = 0; i < other.Points.size(); ++i) {
      const TScanPoint& a = int24.Points[i];
      const TScanPoint& b = other.Points[i];
      worst = std::max({worst, std::fabs(Extended(a.X) - Extended(b.X)),
                        std::fabs(Extended(a.Y) - Extended(b.Y)),
                        std::fabs(Extended(a.Z) - Extended(b.Z))});
    }
    EXPECT_LE(worst, c.tolerance) << c.file;
  }
}

TEST(E57RealFiles, EveryData3DIsAScanInFileOrder) {
  SKIP_WITHOUT_SAMPLES();
  // `points` and `rules` run in parallel, one entry for each data3D. Both files change their
  // intensity rule from the first scan to the second, so the rule must be found for each scan
  // anew.
  struct Case {
    const char* file;
    std::vector<int32_t> points;
    std::vector<const char*> rules;
  } cases[] = {
      {"pdal_A_B.e57",
       {2, 4},
       {"intensity 0..1 scaled to 0..65535", "intensity rounded to integers"}},
      {"pdal_A_B_different_dims.e57",
       {1, 1},
       {"intensity 0..1 scaled to 0..65535", "no intensity (0)"}},
  };
  for (const Case& c : cases) {
    const std::vector<TScan> scans = ReadAll(Sample(c.file));
    // An ASSERT, as the loop below uses the scan's index in both lists.
    ASSERT_EQ(scans.size(), c.points.size()) << c.file;
    for (size_t k = 0; k < scans.size(); ++k) {
      EXPECT_EQ(scans[k].PointCount(), c.points[k]) << c.file << " #" << k;
      EXPECT_EQ(scans[k].IntensityRule, c.rules[k]) << c.file << " #" << k;
    }
  }
  // The second scan of pdal_A_B begins where its cartesianBounds say.
  const std::vector<TScan> ab = ReadAll(Sample("pdal_A_B.e57"));
  EXPECT_NEAR(ab[1].Points[0].X, -44.300098419189453L, 1e-12L);
}

TEST(E57RealFiles, SphericalScanIntegerIntensityAndATranslationWithoutRotation) {
  SKIP_WITHOUT_SAMPLES();
  const TScan spherical = std::move(ReadAll(Sample("rs_tiny_spherical.e57"))[0]);
  EXPECT_EQ(spherical.PointCount(), 180);
  // Half of the 360 records are marked invalid and must be counted, not silently lost.
  EXPECT_EQ(spherical.NotUsed, 180) << "sphericalInvalidState 1";
  for (const TScanPoint& p : spherical.Points) ASSERT_NEAR(p.D(), 1, 1e-15L) << "unit ranges";

  const TScan integers = std::move(ReadAll(Sample("rs_integer_intensity.e57"))[0]);
  ASSERT_EQ(integers.PointCount(), 2);
  // A negative intensity stays as it is: integers are neither shifted nor clipped.
  EXPECT_EQ(integers.Points[0].I, -66);
  EXPECT_EQ(integers.Points[1].I, 66);
  EXPECT_EQ(integers.IntensityRule, "intensity as integers");

  const TScan moved = std::move(ReadAll(Sample("pye57_translationWithoutRotation.e57"))[0]);
  ASSERT_TRUE(moved.Pose.has_value());
  EXPECT_EQ(moved.Pose->Translation.X, 4);
  EXPECT_EQ(moved.Pose->Translation.Y, 5);
  EXPECT_EQ(moved.Pose->Translation.Z, 6);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(moved.Pose->Rotation[r][c], r == c ? 1 : 0);
  // Checks the sum, so each of the four records is accounted for whether it became a point or was
  // left out.
  EXPECT_EQ(moved.PointCount() + moved.NotUsed, 4);
}

TEST(E57RealFiles, RefusesTheDamagedSamplesWithTheirReason) {
  SKIP_WITHOUT_SAMPLES();
  // The kinds differ: a wrong checksum or length is Corrupt, while a sound file without any scan
  // is Unsupported. The details include the numbers a user needs to find the fault.
  struct Case {
    const char* file;
    TReadFailure failure;
    const char* detail;
  } cases[] = {
      {"lt_bad-crc.e57", TReadFailure::Corrupt, "page 0 (bytes 0 to 1023): checksum"},
      {"lt_empty.e57", TReadFailure::Unsupported, "data3D is empty"},
      {"olv_InvalidFileLength.e57", TReadFailure::Corrupt,
       "the header gives a length of 2048 bytes, the file has 120"},
  };
  for (const Case& c : cases) {
    const TReadError e = Refusal(Sample(c.file));
    EXPECT_EQ(e.Failure, c.failure) << c.file << ": " << e.what();
    EXPECT_NE(e.Detail.find(c.detail), std::string::npos) << c.file << ": " << e.what();
  }
}

// The cut leaves whole pages with valid checksums, so those cannot give the loss away. The reader
// has to notice by other means that the file is too short.
TEST(E57RealFiles, RefusesEveryTruncationAtAPageBoundary) {
  SKIP_WITHOUT_SAMPLES();
  TempDir dir;
  for (const char* name : kReadable) {
    const std::string copy = dir.File(name);
    std::filesystem::copy_file(Sample(name), copy);
    // The copy takes over the permissions of the sample. If that is read-only, truncate would fail
    // without this.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const uintmax_t size = std::filesystem::file_size(copy);
    // The condition compares before it decrements, so a file of 4 pages is cut to 3, 2 and 1 and
    // never to 0. As the length only falls, one copy serves for all the cuts.
    for (uintmax_t pages = size / 1024; pages-- > 1;) {
      const uintmax_t length = pages * 1024;
      ASSERT_EQ(::truncate(copy.c_str(), static_cast<off_t>(length)), 0);
      const TReadError e = Refusal(copy);
      ASSERT_EQ(e.Failure, TReadFailure::Corrupt)
          << name << " cut to " << length << ": " << e.what();
    }
    std::filesystem::remove(copy);
  }
}

TEST(E57RealFiles, NamesTheDamagedPageWhicheverPageItIs) {
  SKIP_WITHOUT_SAMPLES();
  TempDir dir;
  for (const char* name : {"rs_tiny_spherical.e57", "pdal_A_B.e57", "rs_integer_intensity.e57",
                           "pye57_translationWithoutRotation.e57"}) {
    const std::string original = ReadFileBytes(Sample(name));
    // With an empty original the loop below would not run once and the test would pass without
    // checking anything.
    ASSERT_FALSE(original.empty()) << name;
    for (size_t page = 0; page < original.size() / 1024; ++page) {
      // A fresh copy each time, so that just one page is damaged and the message can name no
      // other.
      std::string bad = original;
      // Byte 1021 lies in the page's stored checksum, its last four bytes, so the content is
      // intact and only the comparison can fail. The XOR flips one bit and thus changes the byte
      // whatever its value.
      bad[page * 1024 + 1021] = static_cast<char>(bad[page * 1024 + 1021] ^ 0x40);
      const TReadError e = Refusal(dir.Write("flip.e57", bad));
      EXPECT_EQ(e.Failure, TReadFailure::Corrupt) << name << " page " << page;
      // The space after the number keeps page 1 from being found in a message about page 12.
      EXPECT_NE(e.Detail.find("page " + std::to_string(page) + " "), std::string::npos)
          << name << ": " << e.what();
    }
  }
}
