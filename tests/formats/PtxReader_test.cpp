/*
 * Checks the reading of PTX text, in which one file holds one or more scans, each with ten header
 * lines followed by columns x rows point lines. Sample files and small written ones go through
 * TPtxReader: opening it finds the scans and their headers, after which ReadScan gives one scan at
 * a time. Model works out the wanted points, cells and intensities from the point lines alone, and
 * ExpectScan compares them with what was read. Other tests cover the pose, the choice of the
 * intensity rule, broken files, cancelling and warnings.
 */
#include "formats/PtxReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/DecimalText.h"
#include "common/IntensityRounding.h"
#include "scan/PolarConversion.h"
#include "support/LineParser.h"
#include "support/ModelReader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"

using scanfile::TPointLineOptions;

namespace {

std::string RealFile(const std::string& name) { return std::string(REALDATA_DIR) + "/ptx/" + name; }

// This has to be a macro, because GTEST_SKIP returns from the function it stands in; inside a
// helper function it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_REALDATA()               \
  if (!std::filesystem::exists(REALDATA_DIR)) \
  GTEST_SKIP() << "the sample files of ../shared/realdata are not here (" REALDATA_DIR ")"

// Opens the file anew on each call. k counts from 0, while the error texts count scans from 1.
TScan ReadScan(const std::string& path, size_t k, const TPointLineOptions& options = {}) {
  TPtxReader reader(path, options);
  TScan scan;
  reader.ReadScan(k, scan);
  return scan;
}

// Opens the file and then reads every scan, because some errors may show only when the points are
// read. The first error thrown is the one returned.
TReadError OpenError(const std::string& path) {
  try {
    TPtxReader reader(path, {});
    for (size_t k = 0; k < reader.ScanCount(); ++k) {
      TScan scan;
      reader.ReadScan(k, scan);
    }
  } catch (const TReadError& e) {
    return e;
  }
  ADD_FAILURE() << "no error for " << path;
  // The function must return something after the failure is noted. None of the broken files is
  // expected to give Unreadable, so the caller's comparison fails too.
  return TReadError(path, TReadFailure::Unreadable);
}

const char* kIdentity = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";

std::string Header(int columns, int rows, const std::string& matrix = kIdentity) {
  return std::to_string(columns) + "\n" + std::to_string(rows) + "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n" +
         matrix;
}

// The points of a scan's lines, the plain way: the text rule's line parser, or strtold
// on every word of a line with an exponent; the cell from the line's place.
struct ModelScan2 {
  TScanPoints Points;
  // Runs parallel to Points, with one cell for each point kept. Unused lines leave gaps in the row
  // and column numbers, not in this list.
  std::vector<TGridIndex> Cells;
  int32_t NotUsed = 0;
};

// Works in two passes: the first collects points, cells and raw intensities, the second turns the
// intensities into integers. They cannot be converted on the way, since one value beyond 0..1 on
// the last line changes the rule for the whole scan. The lines must use full stops, and rows must
// not be 0.
ModelScan2 Model(const std::vector<std::string>& lines, int rows) {
  ModelScan2 m;
  std::vector<Extended> intensities;
  TLineParser parser;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line;
    // Lines of a CR LF file still carry their CR here.
    for (const char c : lines[i])
      if (c != '\r') line += c;
    std::vector<Extended> v;
    // TLineParser knows no exponent and would read "1.5e-3" as the two numbers 1.5 and -3, which
    // would also shift the numbers after it.
    if (line.find('e') != std::string::npos || line.find('E') != std::string::npos) {
      for (const char* p = line.c_str(); *p;) {
        char* end;
        const Extended x = std::strtold(p, &end);
        // strtold leaves end at p when no number follows, as at trailing blanks or a word; without
        // this the loop would never end.
        if (end == p) break;
        v.push_back(x);
        p = end;
      }
    } else {
      parser.Parse(line);
      v = parser.Values;
    }
    Extended d, w, ze;
    // A PTX point needs four numbers, where PTS makes do with three. The size is tested first, so
    // the coordinates are only read when they exist. A cell at 0 0 0 is one without a return.
    if (v.size() < 4 || (v[0] == 0 && v[1] == 0 && v[2] == 0) ||
        !XYZToPolar(v[0], v[1], v[2], d, w, ze)) {
      ++m.NotUsed;
      continue;
    }
    TScanPoint& p = m.Points.emplace_back();
    SetPosition(p, v[0], v[1], v[2], w, ze);
    // Reached only by lines that give a point, so the 7 in "0 0 0 7" cannot turn a scan of
    // fractions into one of integers.
    intensities.push_back(v[3]);
    // The lines run down one column after the other. With 6 rows, line index 4 is row 4 of column
    // 0, and index 7 is row 1 of column 1. i also counts the unused lines, since they hold a place
    // in the grid.
    m.Cells.push_back(TGridIndex{static_cast<int32_t>(i % static_cast<size_t>(rows)),
                                 static_cast<int32_t>(i / static_cast<size_t>(rows))});
  }
  // Both ends belong to the fractions, so a scan with nothing but 0 and 1 is still scaled. A scan
  // without points leaves this true, which has no effect.
  bool fractions = true;
  for (const Extended i : intensities) fractions = fractions && i >= 0 && i <= 1;
  for (size_t i = 0; i < intensities.size(); ++i)
    m.Points[i].I = fractions ? FractionIntensity(intensities[i]) : RoundIntensity(intensities[i]);
  return m;
}

// A failed ASSERT leaves only this function; the calling test goes on with its next scan or
// setting.
void ExpectScan(const TScan& got, const ModelScan2& want) {
  EXPECT_EQ(got.NotUsed, want.NotUsed);
  ASSERT_EQ(got.Points.size(), want.Points.size());
  ASSERT_EQ(got.GridIndex.size(), want.Cells.size());
  for (size_t i = 0; i < want.Points.size(); ++i) {
    ASSERT_TRUE(SamePoint(got.Points[i], want.Points[i]))
        << "point " << i << ": " << PointText(got.Points[i]) << " vs " << PointText(want.Points[i]);
    ASSERT_EQ(got.GridIndex[i].Row, want.Cells[i].Row) << i;
    ASSERT_EQ(got.GridIndex[i].Column, want.Cells[i].Column) << i;
  }
}

}  // namespace

TEST(PtxReader, ReadsTheRealScanInTheScannersFrameWithItsMatrixAsPose) {
  SKIP_WITHOUT_REALDATA();
  const TScan scan = ReadScan(RealFile("pdal_complex-transform.ptx"), 0);
  // 2 columns of 6 rows; cells 4 to 7 returned, the other 8 written "0 0 0 0.500000 0 0 0".
  ASSERT_EQ(scan.PointCount(), 4);
  EXPECT_EQ(scan.NotUsed, 8);
  // The four returns lie across the column border: with 6 rows, line indexes 4 and 5 end column 0,
  // and 6 and 7 begin column 1.
  const int32_t rows[] = {4, 5, 0, 1}, columns[] = {0, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(scan.GridIndex[i].Row, rows[i]);
    EXPECT_EQ(scan.GridIndex[i].Column, columns[i]);
  }
  const TScanPoint& p = scan.Points[0];
  Extended x, y, z;
  ASSERT_TRUE(DecimalTextToExtended("-0.005630", '.', x));
  ASSERT_TRUE(DecimalTextToExtended("0.645218", '.', y));
  ASSERT_TRUE(DecimalTextToExtended("-0.440506", '.', z));
  EXPECT_TRUE(SameBits(p.X, x) && SameBits(p.Y, y) && SameBits(p.Z, z));
  EXPECT_EQ(p.I, FractionIntensity(0.494911L));
  ASSERT_TRUE(scan.Pose.has_value());
  const TPose& pose = *scan.Pose;
  // Where the first point lies once the pose is applied. These values have six decimals, hence the
  // tolerance of 1e-6 below.
  const Extended registered[3] = {-3.034408L, -3.173781L, -1.823750L};
  for (int i = 0; i < 3; ++i) {
    // The pose is applied to a column vector, rotation first and then translation, so Rotation[i]
    // is the row that gives coordinate i.
    const Extended r = pose.Rotation[i][0] * x + pose.Rotation[i][1] * y + pose.Rotation[i][2] * z +
                       (i == 0   ? pose.Translation.X
                        : i == 1 ? pose.Translation.Y
                                 : pose.Translation.Z);
    EXPECT_NEAR(static_cast<double>(r), static_cast<double>(registered[i]), 1e-6) << i;
  }
  EXPECT_EQ(scan.IntensityRule, "fractions of 0..1 scaled to 0..65535");
}

TEST(PtxReader, ReadsEveryScanOfARealFileAndKeepsOneWithAScaledAxisWithoutPose) {
  SKIP_WITHOUT_REALDATA();
  TPtxReader reader(RealFile("pdal_multiple-and-transform.ptx"), {});
  ASSERT_EQ(reader.ScanCount(), 2u);
  TScan first, second;
  reader.ReadScan(0, first);
  reader.ReadScan(1, second);
  EXPECT_EQ(first.PointCount(), 4);
  EXPECT_FALSE(first.Pose.has_value());  // its matrix doubles Z
  // Where Extended is wider than double, X is not equal to the double literal 37012.24; the cast
  // rounds both to the same double.
  EXPECT_EQ(static_cast<double>(first.Points[0].X), 37012.24);
  EXPECT_EQ(second.PointCount(), 4);
  ASSERT_TRUE(second.Pose.has_value());
  EXPECT_EQ(second.Pose->Translation.X, 0);
  EXPECT_EQ(static_cast<double>(second.Points[0].X), 637012.24);
  // Row and column of a 4 x 1 scan: one row.
  EXPECT_EQ(second.GridIndex[3].Row, 0);
  EXPECT_EQ(second.GridIndex[3].Column, 3);

  const TScan tiny = ReadScan(RealFile("olv_tiny.ptx"), 0);
  ASSERT_EQ(tiny.PointCount(), 3);
  EXPECT_EQ(tiny.NotUsed, 1);
  EXPECT_EQ(tiny.Points[0].I, 32768);  // 0.5 * 65535 = 32767.5, to even
  EXPECT_EQ(tiny.Points[2].I, 65535);
  ASSERT_TRUE(tiny.Pose.has_value());
  EXPECT_EQ(tiny.Pose->Translation.Z, 30);
}

// A matrix becomes a pose if its axes have length 1, stand at right angles and are not mirrored,
// and its last column is 0 0 0 1. A tolerance lets rounded rotations pass: the first row written
// to six decimals has a squared length of about 0.9999998. The axis of 1.002 has 1.004 and is
// refused. The mirror has perfect unit axes and fails only by its determinant of -1.
TEST(PtxReader, KeepsOnlyARigidMatrixAsPose) {
  struct Case {
    const char* what;
    Extended m[4][4];
    bool rigid;
  } cases[] = {
      {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, true},
      {"rotation written to six decimals",
       {{0.999979L, -0.003604L, -0.005365L, 0},
        {0.003613L, 0.999992L, 0.001630L, 0},
        {0.005359L, -0.001650L, 0.999984L, 0},
        {-3, -3, -1, 1}},
       true},
      {"quarter turn about Z", {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}, true},
      {"scaled axis", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}, false},
      {"slightly scaled", {{1.002L, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, false},
      {"shear", {{1, 0.1L, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, false},
      {"mirror", {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, false},
      {"all zeros", {}, false},
      {"projective column", {{1, 0, 0, 0.5L}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, false},
      {"last element not 1", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pose = PtxPose(c.m);
    ASSERT_EQ(pose.has_value(), c.rigid);
    if (!pose) continue;
    // The file's matrix is written for row vectors, so the pose holds its transpose, and the
    // translation comes from the last row. In the quarter turn m[0][1] = 1 becomes Rotation[1][0]
    // = 1, which takes (1, 0, 0) to (0, 1, 0) and, with the translation 5 6 7, to (5, 7, 7).
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(pose->Rotation[i][j], c.m[j][i]);
    EXPECT_EQ(pose->Translation.X, c.m[3][0]);
    EXPECT_EQ(pose->Translation.Z, c.m[3][2]);
  }
  // A scan whose matrix is no pose still gives its points.
  TempDir dir;
  const std::string path =
      dir.Write("sheared.ptx",
                Header(1, 2, "1 0.1 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n") + "1 2 3 0.5\n4 5 6 1\n");
  const TScan scan = ReadScan(path, 0);
  EXPECT_FALSE(scan.Pose.has_value());
  EXPECT_EQ(scan.PointCount(), 2);
}

// The rule is chosen for each scan, not for the file. The 255 makes the 0.5 beside it round to 0
// as an integer, while the 0.5 of the next scan is still scaled to 32768.
TEST(PtxReader, TakesIntensitiesAsIntegersWhenAnyLiesBeyondZeroToOne) {
  TempDir dir;
  // Scan 1 has a 255 among fractions, scan 2 fractions only; a cell without a return
  // has no say.
  const std::string path =
      dir.Write("mixed.ptx", Header(3, 1) + "1 0 0 0.5\n2 0 0 255\n3 0 0 0.25\n" + Header(2, 1) +
                                 "1 0 0 0.5\n0 0 0 7\n");
  TPtxReader reader(path, {});
  TScan a, b;
  reader.ReadScan(0, a);
  reader.ReadScan(1, b);
  ASSERT_EQ(a.PointCount(), 3);
  EXPECT_EQ(a.Points[0].I, 0);  // 0.5 to even
  EXPECT_EQ(a.Points[1].I, 255);
  EXPECT_EQ(a.IntensityRule, "integers as written (intensities beyond 0..1 found)");
  ASSERT_EQ(b.PointCount(), 1);
  EXPECT_EQ(b.Points[0].I, 32768);
  EXPECT_EQ(b.NotUsed, 1);
}

TEST(PtxReader, RefusesABrokenHeaderOrAScanCutShortNamingTheLine) {
  struct Case {
    const char* what;
    // The file of 65536 x 32768 cells needs no point lines: its 2147483648 cells are one more than
    // an int32_t holds, and that is refused before missing points are noticed.
    std::string bytes;
    // A fault in the first header means that the file is no PTX file: WrongFormat. Once a whole
    // header has been read, a later broken header or missing points mean Corrupt.
    TReadFailure failure;
    const char* detail;
  } cases[] = {
      {"empty file", "", TReadFailure::WrongFormat, "no scan header"},
      {"blank lines only", "\n  \r\n\n", TReadFailure::WrongFormat, "no scan header"},
      {"plain point text", "1.5 2.5 3.5\n", TReadFailure::WrongFormat,
       "line 1: the number of columns must be one number"},
      {"words", "columns\n", TReadFailure::WrongFormat, "line 1: the number of columns"},
      {"fractional rows", "2\n2.5\n", TReadFailure::WrongFormat,
       "line 2: the number of rows must be a whole number"},
      {"negative columns", "-2\n2\n", TReadFailure::WrongFormat,
       "line 1: the number of columns must be a whole number"},
      {"position of two numbers", "1\n1\n0 0\n", TReadFailure::WrongFormat,
       "line 3: the scanner position must be 3 numbers"},
      {"a word in an axis", "1\n1\n0 0 0\n1 0 x\n", TReadFailure::WrongFormat,
       "line 4: the scanner's X axis must be 3 numbers"},
      {"matrix row of three", Header(1, 1, "1 0 0 0\n0 1 0 0\n0 0 1\n0 0 0 1\n"),
       TReadFailure::WrongFormat, "line 9: matrix row 3 must be 4 numbers"},
      {"header cut short", "1\n1\n0 0 0\n1 0 0\n", TReadFailure::WrongFormat,
       "scan 1: the file ends at line 5, before the scanner's Y axis"},
      {"points cut short", Header(2, 3) + "1 2 3 0\n1 2 3 0\n", TReadFailure::Corrupt,
       "scan 1 (line 1) is cut short: 6 point lines from line 11 on, the file ends after 2"},
      {"second scan cut short", Header(1, 1) + "1 2 3 0\n\n" + Header(1, 2) + "1 2 3 0",
       TReadFailure::Corrupt,
       "scan 2 (line 13) is cut short: 2 point lines from line 23 on, the file ends after 1"},
      {"second header broken", Header(1, 1) + "1 2 3 0\n7 7\n", TReadFailure::Corrupt,
       "line 12: the number of columns must be one number"},
      {"more cells than a scan holds", Header(65536, 32768), TReadFailure::TooManyLines,
       "65536 x 32768 cells"},
      {"header line of 5000 bytes", std::string(5000, '1') + "\n", TReadFailure::WrongFormat,
       "line 1: the number of columns"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("broken.ptx", c.bytes);
    const TReadError e = OpenError(path);
    EXPECT_EQ(e.Failure, c.failure);
    EXPECT_NE(e.Detail.find(c.detail), std::string::npos) << e.Detail;
    // what() must name the file as well, so that the message can stand alone.
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

TEST(PtxReader, ReadsHeadersAndPointsWithExponentsCommasAndOddLineEnds) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    char sep;
    std::vector<std::vector<std::string>> scans;  // point lines per scan, rows 1
  } cases[] = {
      {"exponents",
       "2\n1\n0 0 0\n1e0 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n-2.5E+1 0 0 1\n",
       '.',
       {{"1.5e-3 2E2 -3.25e+1 5e-1", "1 2 3 0.25e0"}}},
      {"decimal commas, CR LF, no final line end",
       "2\r\n1\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n1 0 0 0\r\n0 1 0 0\r\n0 0 1 0\r\n0 0 0 1\r\n",
       ',',
       {{"1,5 2,5 3,5 0,5\r", "-1,25 0 7 1"}}},
      {"byte order mark, blank lines between scans and after",
       "\xEF\xBB\xBF" + Header(1, 1) + "1 2 3 0.5\n\n \n" + Header(1, 1) + "4 5 6 1\n\n\n",
       '.',
       {{"1 2 3 0.5"}, {"4 5 6 1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.bytes;
    // The cases of one scan give only the header in bytes, and their point lines are added here
    // without a line end after the last. The case of two scans already holds its point lines,
    // because a header has to follow the first of them.
    if (c.scans.size() == 1) {
      for (size_t i = 0; i < c.scans[0].size(); ++i)
        bytes += c.scans[0][i] + (i + 1 < c.scans[0].size() ? "\n" : "");
    }
    const std::string path = dir.Write("odd.ptx", bytes);
    TPointLineOptions o;
    o.DecimalSeparator = c.sep;
    TPtxReader reader(path, o);
    ASSERT_EQ(reader.ScanCount(), c.scans.size());
    for (size_t k = 0; k < c.scans.size(); ++k) {
      TScan scan;
      reader.ReadScan(k, scan);
      std::vector<std::string> lines = c.scans[k];
      // Model reads full stops only, so the commas are replaced in this copy of the lines; the
      // reader has read the file with its commas.
      if (c.sep == ',')
        for (std::string& l : lines)
          for (char& ch : l)
            if (ch == ',') ch = '.';
      ExpectScan(scan, Model(lines, 1));
    }
  }
  // Looks at the header alone, without reading a scan: the axis "1e0 0 0" must give 1 and the
  // matrix row "-2.5E+1 0 0 1" must give -25. The two plain lines are there because a 2 x 1 scan
  // needs two.
  TPtxReader withExponent(dir.Write("e.ptx", cases[0].bytes + "1 2 3 0.5\n1 2 3 0.5\n"), {});
  EXPECT_EQ(withExponent.Info(0).Header.Axes[0][0], 1);
  EXPECT_EQ(withExponent.Info(0).Header.Matrix[3][0], -25);
}

TEST(PtxReader, GivesTheSameScansWhateverTheThreadsBlocksAndPieces) {
  // Scans of different sizes, cells without returns, seven numbers a line, CR LF,
  // exponents here and there, lines with too few numbers, no final line end.
  std::mt19937_64 rng(7);
  // Gives 0 to n - 1; n must be positive.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  std::string bytes;
  std::vector<std::vector<std::string>> scans;
  std::vector<int> rows;
  for (int k = 0; k < 3; ++k) {
    const int columns = 20 + pick(30), r = 5 + pick(20);
    rows.push_back(r);
    bytes += Header(columns, r);
    // The middle scan has whole intensities from -2048 to 2047 and the other two have fractions,
    // so the intensity rule must change from scan to scan within one file. Its exponent lines
    // still hold fractions, which are then rounded like the rest.
    const bool integers = k == 1;
    std::vector<std::string>& lines = scans.emplace_back();
    for (int i = 0; i < columns * r; ++i) {
      char line[160];
      const double x = (pick(20000) - 10000) / 997.0, y = (pick(20000) - 10000) / 991.0,
                   z = (pick(20000) - 10000) / 983.0;
      // The kinds 0, 1 and 2 each come about once in 40 lines: a cell without a return, a line
      // with exponents, and a line with too few numbers.
      const int kind = pick(40);
      if (kind == 0)
        std::snprintf(line, sizeof line, "0 0 0 0.500000 0 0 0");
      else if (kind == 1)
        std::snprintf(line, sizeof line, "%.6e %.6e %.6e %.3e", x, y, z, pick(1000) / 1000.0);
      else if (kind == 2)
        std::snprintf(line, sizeof line, "%.6f %.6f", x, y);
      else if (integers)
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f %d", x, y, z, pick(4096) - 2048);
      else
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f %d %d %d", x, y, z,
                      pick(1000001) / 1e6, pick(256), pick(256), pick(256));
      // The CR goes into the expected lines as well as the file; Model takes it out again.
      lines.push_back(std::string(line) + (pick(5) == 0 ? "\r" : ""));
      bytes += lines.back();
      // Only the last line of the last scan goes without a line feed. Between scans it is needed,
      // or the next header's first number would run into the point line.
      if (k < 2 || i + 1 < columns * r) bytes += '\n';
    }
  }
  TempDir dir;
  const std::string path = dir.Write("scans.ptx", bytes);
  struct Setting {
    int threads;
    size_t block, piece;
  } settings[] = {{1, 0, 0}, {2, 0, 0}, {2, 64, 64}, {3, 100, 1}, {4, 4096, 3000}, {1, 77, 0}};
  for (const auto& s : settings) {
    SCOPED_TRACE(testing::Message()
                 << s.threads << " threads, block " << s.block << ", piece " << s.piece);
    TPointLineOptions o;
    o.Threads = s.threads;
    o.BlockSize = s.block;
    o.PieceBytes = s.piece;
    TPtxReader reader(path, o);
    ASSERT_EQ(reader.ScanCount(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      TScan scan;
      reader.ReadScan(k, scan);
      ExpectScan(scan, Model(scans[k], rows[k]));
    }
  }
}

TEST(PtxReader, StopsWhenCancelled) {
  TempDir dir;
  const std::string path = dir.Write("scan.ptx", Header(1, 2) + "1 2 3 0.5\n4 5 6 1\n");
  TRecordingProgress progress;
  TPointLineOptions o;
  o.Progress = &progress;
  TPtxReader reader(path, o);
  // Cancelling comes after the first reader is open, so that ReadScan is the call that throws. The
  // request stays set, so opening a second reader throws too. The parentheses around that one keep
  // the comma in its braces from splitting the macro's arguments.
  progress.RequestCancel();
  TScan scan;
  EXPECT_THROW(reader.ReadScan(0, scan), TCancelled);
  EXPECT_THROW((TPtxReader{path, o}), TCancelled);
}

TEST(PtxReader, TellsWhatTheTextReaderTellsAndLinesOfAWrongNumberOfNumbers) {
  using K = TReadWarningKind;
  struct Case {
    const char* what;
    std::string cells;  // four point lines of a 2 x 2 scan, from line 11 on
    // An empty line counts as a wrong number of numbers here, since each line stands for a cell:
    // the lines of 3, 5, 0 and 9 numbers give 4. In the CR case "0.5" and "4" run together as
    // 0.54, which leaves one line of seven numbers, so only the CR is reported.
    std::vector<TReadWarning> warnings;
  } cases[] = {
      {"plain lines tell nothing", "0 0 0 0\n1 2 3 0.5\n4 5 6 1e-1 1 2 3\n7 8 9 1\n", {}},
      {"a decimal comma read with a full stop: 1 5 2 3",
       "0 0 0 0\n1,5 2 3 0.5\n4 5 6 0.25\n7 8 9 1.0\n",
       {{K::OtherDecimalSeparator, 1, 12}, {K::PtxFieldCount, 1, 12}}},
      {"too few and too many numbers, and an empty line",
       "1 2 3\n1 2 3 0.5 9\n\n7 8 9 1 2 3 4 5 6\n",
       {{K::PtxFieldCount, 4, 11}}},
      {"numbers that are not well formed, letters, a Unicode minus",
       "1 2 3 --0.5\n1 2 3 nan\n\xe2\x88\x92"
       "1 2 3 0.5\n1..5 2 3 0.5\n",
       {{K::Letters, 1, 12},
        {K::MalformedNumbers, 2, 11},
        {K::NonAsciiBeforeNumbers, 1, 13},
        {K::PtxFieldCount, 1, 12}}},
      {"CR-only line ends",
       "1 2 3 0.5\r4 5 6 0.5\n1 2 3 0.5\n1 2 3 0.5\n2 2 2 0.5\n",
       {{K::LoneCarriageReturns, 1, 11}}},
      {"a coordinate beyond 1e9 m",
       "1e12 0 0 0.5\n1 2 3 0.5\n1 2 3 0.5\n1 2 3 0.5\n",
       {{K::FarCoordinates, 1, 11}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second scan follows the four cells directly. A reader that took one line too many or too
    // few for the first scan would meet a broken header here.
    const std::string path =
        dir.Write("scan.ptx", Header(2, 2) + c.cells + Header(1, 1) + "1 2 3 1\n");
    for (const auto& [threads, block, piece] :
         {std::tuple{1, size_t{0}, size_t{0}}, {3, size_t{64}, size_t{1}}}) {
      TPointLineOptions o;
      o.Threads = threads;
      o.BlockSize = block;
      o.PieceBytes = piece;
      // The reads in the message run only when the comparison fails.
      EXPECT_TRUE(SameWarnings(ReadScan(path, 0, o).Warnings, c.warnings))
          << WarningsText(ReadScan(path, 0, o).Warnings) << "vs " << WarningsText(c.warnings);
      // The next scan's lines count on from its own header, and tell nothing.
      EXPECT_TRUE(ReadScan(path, 1, o).Warnings.empty());
    }
  }
}
