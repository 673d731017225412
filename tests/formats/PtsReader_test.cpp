/*
 * Checks the reading of PTS point text. Small files written to a temporary directory, and sample
 * files where they are present, go through ReadPts, and the scan is compared with the wanted
 * points, the number of lines not used and the warnings. Model works out the wanted points line by
 * line, so that random files can be checked under several thread, block and piece sizes. One test
 * also covers the PTX and LAS readers, to compare how the three refuse a path that cannot be read.
 * The memory test reads in a forked child, because the address-space limit it sets would otherwise
 * stay with the test process.
 */
#include "formats/PtsReader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#ifndef _WIN32
#include <sys/wait.h>  // the memory test forks
#endif
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/DecimalText.h"
#include "formats/LasReader.h"
#include "formats/PtxReader.h"
#include "scan/PolarConversion.h"
#include "support/LineParser.h"
#include "support/ModelReader.h"
#include "support/TempDir.h"

using scanfile::TPointLineOptions;

namespace {

// The reader is gone when this returns, so whatever a test looks at must be held by the scan
// itself. Exceptions of the reader pass through; the memory test catches TReadError from here.
TScan ReadPts(const std::string& path, const TPointLineOptions& options = {}) {
  TPtsReader reader(path, options);
  TScan scan;
  reader.ReadScan(0, scan);
  return scan;
}

// Expected values go through the text conversion instead of a C++ literal, so that SameBits does
// not depend on how the compiler rounds a number like 3.980972. Text that cannot be converted
// fails the test, but a value still comes back.
Extended Decimal(const char* text) {
  Extended v = 0;
  EXPECT_TRUE(DecimalTextToExtended(text, '.', v)) << text;
  return v;
}

// The points of the lines after the count line, the plain way: the text rule's line
// parser and the polar conversion on every line.
ModelScan Model(const std::string& bytes) {
  ModelScan m;
  std::vector<std::string> lines = SplitScanLines(bytes);
  TLineParser parser;
  // Starts at 1 because lines[0] is the count line: the files made for this model begin with
  // "123".
  for (size_t i = 1; i < lines.size(); ++i) {
    parser.Parse(lines[i]);
    const auto& v = parser.Values;
    Extended d, w, ze;
    // No scanner measures beyond 1e9 m: such a line is not used.
    if (v.size() < 3 || std::fabs(v[0]) > 1e9L || std::fabs(v[1]) > 1e9L ||
        std::fabs(v[2]) > 1e9L || !XYZToPolar(v[0], v[1], v[2], d, w, ze)) {
      // One counter serves every cause: too few numbers, a coordinate too far out, or a place
      // without a polar direction. The size is tested first in the condition, so v[2] is never
      // read from a shorter line.
      ++m.NotUsed;
      continue;
    }
    TScanPoint& p = m.Points.emplace_back();
    SetPosition(p, v[0], v[1], v[2], w, ze);
    // Three numbers are enough for a point, whose intensity is then 0. Numbers from the fifth on,
    // such as colours, are ignored.
    p.I = v.size() >= 4 ? RoundIntensity(v[3]) : 0;
  }
  return m;
}

}  // namespace

TEST(PtsReader, ReadsTheRealFilesWithTheirIntegerIntensities) {
  if (!std::filesystem::exists(REALDATA_DIR))
    GTEST_SKIP() << "the sample files of ../shared/realdata are not here (" REALDATA_DIR ")";
  struct Case {
    const char* file;
    int32_t points;
    const char* firstX;
    int32_t firstI;
  } cases[] = {
      {"pdal_test.pts", 19, "3.980972", -1035},
      {"pdal_site_56_8.pts", 8, "6691.797611", -255},
      {"olv_tiny.pts", 3, "1.0", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const TScan scan = ReadPts(std::string(REALDATA_DIR) + "/pts/" + c.file);
    EXPECT_EQ(scan.PointCount(), c.points);
    EXPECT_EQ(scan.NotUsed, 0);
    // Points[0] is read next, so an empty scan has to end the test here.
    ASSERT_GT(scan.PointCount(), 0);
    EXPECT_TRUE(SameBits(scan.Points[0].X, Decimal(c.firstX)));
    EXPECT_EQ(scan.Points[0].I, c.firstI);
    EXPECT_TRUE(scan.GridIndex.empty());
    EXPECT_FALSE(scan.Pose.has_value());
  }
}

// The stated count neither limits nor pads the scan: with "5" and one point line there is one
// point, with "1" and two lines there are two. A first line of two or four numbers is read as a
// point line, so "2 2" adds 1 to NotUsed. In the case that expects 3 unused lines these are "1 2",
// the empty line and "0 0 5 1", which lies straight above the origin.
TEST(PtsReader, FilesAndWhatTheyGive) {
  struct Point {
    Extended x, y, z;
    int32_t i;
  };
  struct Case {
    const char* what;
    std::string bytes;
    char sep;
    int32_t notUsed;
    std::vector<Point> points;
  } cases[] = {
      {"empty file", "", '.', 0, {}},
      {"count line only", "0\n", '.', 0, {}},
      {"count larger than the lines found", "5\n1 2 3 4\n", '.', 0, {{1, 2, 3, 4}}},
      {"count smaller than the lines found",
       "1\n1 2 3 4\n5 6 7 8\n",
       '.',
       0,
       {{1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"no count line", "1 2 3 4\n5 6 7 8", '.', 0, {{1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"first line of two numbers is a line like others", "2 2\n1 2 3\n", '.', 1, {{1, 2, 3, 0}}},
      {"no intensity", "1\n1 2 3\n", '.', 0, {{1, 2, 3, 0}}},
      {"colours after the intensity", "1\n1 2 3 -2048 255 128 0\n", '.', 0, {{1, 2, 3, -2048}}},
      {"intensities round halves to even",
       "2\n1 2 3 2.5\n1 2 3 -3.5\n",
       '.',
       0,
       {{1, 2, 3, 2}, {1, 2, 3, -4}}},
      {"too few numbers, empty line, point on the vertical",
       "3\n1 2\n\n0 0 5 1\n4 5 6 7\n",
       '.',
       3,
       {{4, 5, 6, 7}}},
      {"decimal commas and CR LF", "1\r\n1,5 2,5 3,5 4\r\n", ',', 0, {{1.5L, 2.5L, 3.5L, 4}}},
      {"exponents", "1\n1e3 -2.5E-1 3e+0 1.2e2\n", '.', 0, {{1000, -0.25L, 3, 120}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPointLineOptions o;
    o.DecimalSeparator = c.sep;
    const TScan scan = ReadPts(dir.Write("scan.pts", c.bytes), o);
    EXPECT_EQ(scan.NotUsed, c.notUsed);
    // The loop below indexes scan.Points by the expected count, so a different size must stop the
    // test first.
    ASSERT_EQ(scan.PointCount(), static_cast<int32_t>(c.points.size()));
    for (size_t i = 0; i < c.points.size(); ++i) {
      const TScanPoint& p = scan.Points[i];
      // Comparing without a tolerance works because the expected values, such as -0.25 and 3.5,
      // are exact in binary.
      EXPECT_EQ(p.X, c.points[i].x) << i;
      EXPECT_EQ(p.Y, c.points[i].y) << i;
      EXPECT_EQ(p.Z, c.points[i].z) << i;
      EXPECT_EQ(p.I, c.points[i].i) << i;
    }
  }
}

TEST(PtsReader, GivesWhatTheLineParserGivesWhateverTheThreadsAndBlocks) {
  // Lines of junk among the points: the fast tokenizer and the exact line path (for the
  // parts with an 'e' or 'E') must both read every line as the plain rule does.
  const std::string alphabet = "0123456789000..--+  \t;aeE\r\n\n\n\n";
  // The fixed seed gives the same 40 files on each run of the same build, so a failure can be
  // repeated by its file number.
  std::mt19937_64 rng(5);
  TempDir dir;
  for (int file = 0; file < 40; ++file) {
    std::string bytes = "123\n";
    for (int line = 0; line < 400; ++line) {
      // About one round in four writes up to 39 characters of junk. The alphabet holds line feeds,
      // so one round can give several lines, empty ones among them.
      if (rng() % 4 == 0) {
        for (size_t n = rng() % 40; n > 0; --n) bytes += alphabet[rng() % alphabet.size()];
        bytes += '\n';
      } else {
        // The cast to int comes before the subtraction, since an unsigned value below 10000 would
        // wrap around. Y runs from -0.5 to -98.5 and is never 0, so these lines stay off the
        // vertical and each gives a point.
        bytes += std::to_string(static_cast<int>(rng() % 20000) - 10000) + "." +
                 std::to_string(rng() % 1000) + " -" + std::to_string(rng() % 99) + ".5 " +
                 std::to_string(rng() % 7) + " " + std::to_string(rng() % 4096) + "\n";
      }
    }
    // The plain rule knows no exponent: keep 'e' and 'E' out of numbers' way by
    // following them with a space.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 'e' || bytes[i] == 'E') bytes.insert(i + 1, " ");
    const std::string path = dir.Write("junk.pts", bytes);
    const ModelScan want = Model(bytes);
    const struct {
      int threads;
      size_t block, piece;
    } settings[] = {{1, 0, 0}, {2, 64, 64}, {3, 200, 1}, {2, 4096, 0}};
    for (const auto& s : settings) {
      SCOPED_TRACE(testing::Message()
                   << "file " << file << ", " << s.threads << " threads, block " << s.block);
      TPointLineOptions o;
      o.Threads = s.threads;
      o.BlockSize = s.block;
      o.PieceBytes = s.piece;
      const TScan got = ReadPts(path, o);
      EXPECT_EQ(got.NotUsed, want.NotUsed);
      ASSERT_EQ(got.Points.size(), want.Points.size());
      for (size_t i = 0; i < want.Points.size(); ++i)
        ASSERT_TRUE(SamePoint(got.Points[i], want.Points[i]))
            << i << ": " << PointText(got.Points[i]) << " vs " << PointText(want.Points[i]);
    }
  }
}

TEST(TextFormatReaders, RefuseWhatIsNoReadableFileWithItsReason) {
  TempDir dir;
  for (const auto& [what, path] : UnreadablePaths(dir)) {
    SCOPED_TRACE(what);
    // The two names must stay as UnreadablePaths spells them: a renamed kind would fall through to
    // NotRegularFile and fail.
    const TReadFailure want = what == "missing file"      ? TReadFailure::Missing
                              : what == "unreadable file" ? TReadFailure::Unreadable
                                                          : TReadFailure::NotRegularFile;
    // The list compiles only while the three factories share one signature.
    for (auto make : {MakePtsReader, MakePtxReader, MakeLasReader}) {
      try {
        // The refusal has to come from the factory itself: no scan is read, and a factory that
        // returns is a failure.
        make(path, TReadOptions{});
        ADD_FAILURE() << "opened";
      } catch (const TReadError& e) {
        EXPECT_EQ(e.Failure, want);
        EXPECT_EQ(e.Path, path);
      }
    }
  }
}

TEST(PtsReader, TellsWhatTheTextReaderTellsAndWhatIsWrongForPts) {
  using K = TReadWarningKind;
  struct Case {
    const char* what;
    std::string bytes;
    char sep;
    std::vector<TReadWarning> warnings;  // {kind, count, first line, stated count}
  } cases[] = {
      {"a plain file tells nothing", "3\n1 2 3\n4.5 5 6 -7\n1 2 3 4 255 0 0\n\n", '.', {}},
      {"exponents belong to PTS numbers", "1\n1.5e+01 2E3 3e-2 4\n", '.', {}},
      {"decimal commas read with a full stop",
       "3\n1,5 2,5 3,5\n4,5 5,5 6,5\n7,5 8,5 9,5\n",
       '.',
       {{K::OtherDecimalSeparator, 3, 2}, {K::PtsFieldCount, 3, 2}}},
      {"full stops read with a comma",
       "3\n20.0 4.0 9.0\n20.1 4.0 9.0\n20.2 4.0 9.1\n",
       ',',
       {{K::OtherDecimalSeparator, 3, 2}, {K::PtsFieldCount, 3, 2}}},
      {"CR-only line ends: one line of run-together numbers",
       "3\r1.5 2.5 3.5\r4.5 5.5 6.5\r7.5 8.5 9.5\r",
       '.',
       {{K::LoneCarriageReturns, 3, 1}, {K::MalformedNumbers, 2, 1}}},
      {"letters and a Unicode minus",
       "2\nnan 1 2 3\n\xe2\x88\x92"
       "1 2 3\n",
       '.',
       {{K::Letters, 1, 2}, {K::NonAsciiBeforeNumbers, 1, 3}}},
      {"numbers that are not well formed",
       "2\n--1 2 3\n1 2 3-\n",
       '.',
       {{K::MalformedNumbers, 2, 2}}},
      {"a coordinate beyond 1e9 m", "2\n1e10 2 3\n1 2 3\n", '.', {{K::FarCoordinates, 1, 2}}},
      {"a count line that says more", "8\n1 2 3\n4 5 6\n", '.', {{K::PtsCountDiffers, 2, 1, 8}}},
      {"lines of a wrong number of numbers, and a count that says more",
       "4\n1 2 3 4 5\n1 2\n\n1 2 3 4 5 6\n1 2 3\n",
       '.',
       {{K::PtsCountDiffers, 3, 1, 4}, {K::PtsFieldCount, 3, 2}}},
      {"no count line: the lines count from 1",
       "1 2 3\n1,5 2 3\n",
       '.',
       {{K::OtherDecimalSeparator, 1, 2}}},
  };
  TempDir dir;
  // In the CR-only case "3.5" and "4.5" run together as "3.54.5", and "6.5" and "7.5" as "6.57.5":
  // two malformed numbers. The whole file is then one line of seven numbers, so no field count is
  // reported. The CR at the end of the file is not among the three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("scan.pts", c.bytes);
    // The second setting spreads the lines over threads and tiny pieces; the counts and first
    // lines must still come out as in the plain run.
    for (const auto& [threads, block, piece] :
         {std::tuple{1, size_t{0}, size_t{0}}, {3, size_t{64}, size_t{1}}}) {
      TPointLineOptions o;
      o.DecimalSeparator = c.sep;
      o.Threads = threads;
      o.BlockSize = block;
      o.PieceBytes = piece;
      const TScan scan = ReadPts(path, o);
      EXPECT_TRUE(SameWarnings(scan.Warnings, c.warnings))
          << WarningsText(scan.Warnings) << "vs " << WarningsText(c.warnings);
    }
  }
}

TEST(PtsReader, MemoryFollowsTheLinesThatCanHoldAPoint) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit leaves";
#elif defined(_WIN32)
  GTEST_SKIP() << "needs a forked child under an address-space limit: Windows has neither fork "
                  "nor setrlimit";
#else
  // Under an address-space limit 64 MB above what the process maps: a count line and 4
  // million empty lines read with no room for points (at 54 bytes a line they would need
  // 216 MB), on one thread and on two with small pieces.
  TempDir dir;
  // The single point stands behind the empty lines, so the reader must get through all of them to
  // find it. The file itself takes only 4000008 bytes.
  const std::string empty = dir.Write("empty.pts", "3\n" + std::string(4000000, '\n') + "1 2 3\n");
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // Each round needs its own process: the hard limit is lowered too, and an ordinary process
    // cannot raise it again.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      // Without a usable /proc the child gives up with 10, and the test fails instead of passing
      // without a limit. The first number in statm is the size of the address space in pages.
      if (pages == 0) _exit(10);
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           (rlim_t{64} << 20);
      const rlimit r{limit, limit};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(11);
      TPointLineOptions o;
      o.Threads = threads;
      o.PieceBytes = threads == 1 ? 0 : 100000;
      try {
        const TScan scan = ReadPts(empty, o);
        // _exit runs no destructors and no exit handlers, so dir stays the parent's and the child
        // does not go on with the other tests.
        _exit(scan.PointCount() == 1 && scan.NotUsed == 4000000 ? 0 : 2);
      } catch (const TReadError&) {
        _exit(1);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only for a child that ended by itself, so a child ended by a
    // signal must stop the test here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // 1: the read failed (no memory); 2: it gave another scan.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}
