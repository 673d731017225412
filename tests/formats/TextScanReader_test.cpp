/*
 * Checks the text reader for scan files by writing bytes to a temporary directory, reading them
 * back and comparing points, unused-line counts and warnings. Two sources say what is right:
 * tables of small inputs with results written by hand, and a model that parses the same bytes line
 * by line, used for random, cut and very long inputs. Read takes a snapshot of a reader's result,
 * Expected builds the same structure from the model, and ExpectSame compares the two. Except in
 * the memory test, whose child process has a scan of its own, all reads go into one static scan,
 * so tests copy or move out what they still need before the next read.
 */
#include "formats/TextScanReader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>  // the memory test forks
#endif
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scan/PolarConversion.h"
#include "scan/Scan.h"
#include "support/LineParser.h"
#include "support/ModelReader.h"
#include "support/ReadText.h"
#include "support/TempDir.h"

namespace {

// Holds what one read gave, apart from the shared scan that the next read overwrites. Returned is
// kept beside Points so that a return value differing from the number of stored points shows up.
struct Result {
  int32_t Returned = 0;
  int32_t NotUsed = 0;
  TScanPoints Points;
  std::vector<TReadWarning> Warnings;
};

// One scan for all reads, so that every read must replace what the one before left.
TScan& SharedScan() {
  static TScan scan;
  return scan;
}

// Reads with four numbers per line (X Y Z I) or three (X Y Z) and hands the result over as a
// value. The points are moved out to avoid a copy, while the warnings are copied, so the old ones
// stay in the shared scan for the next read to replace.
Result Read(const std::string& path, bool withIntensity, char sep, size_t block = 0) {
  TScan& scan = SharedScan();
  Result r;
  r.Returned = ReadScanFile(scan, path, sep, withIntensity ? 4 : 3, block);
  r.NotUsed = scan.NotUsed;
  r.Points = std::move(scan.Points);
  r.Warnings = scan.Warnings;
  return r;
}

// What the readers must give, built the plain way.
Result Expected(const std::string& bytes, bool withIntensity, char sep) {
  ModelScan model = ModelFromLines(SplitScanLines(bytes), withIntensity, sep);
  Result r;
  r.NotUsed = model.NotUsed;
  r.Points = std::move(model.Points);
  // The return value is derived from the points, so comparing it with a reader's also demands that
  // the reader returns exactly the number of points it kept.
  r.Returned = static_cast<int32_t>(r.Points.size());
  r.Warnings = ModelWarnings(bytes, withIntensity, sep);
  return r;
}

// The ASSERT checks here leave only this helper, not the test that called it, so a loop over many
// files goes on after a mismatch. The sizes are checked before the loop because it indexes both
// point lists with one counter.
void ExpectSame(const Result& got, const Result& want) {
  ASSERT_EQ(got.Returned, want.Returned);
  EXPECT_EQ(got.NotUsed, want.NotUsed);
  ASSERT_EQ(got.Points.size(), want.Points.size());
  for (size_t i = 0; i < got.Points.size(); ++i) {
    const TScanPoint& a = got.Points[i];
    const TScanPoint& b = want.Points[i];
    ASSERT_TRUE(SamePoint(a, b)) << "point " << i << ": " << PointText(a) << " vs " << PointText(b);
  }
  EXPECT_TRUE(SameWarnings(got.Warnings, want.Warnings))
      << WarningsText(got.Warnings) << "vs " << WarningsText(want.Warnings);
}

}  // namespace

TEST(ScanReaders, FilesAndWhatTheyGive) {
  // The coordinates are compared with plain equality further down, so the table may only hold
  // values that binary floating point represents exactly, such as 1.5 or 7.
  struct Point {
    Extended x, y, z;
    int32_t i;
  };
  // Some rows show how characters are treated. A CR inside a line is skipped without ending a
  // number, so "3\r4" reads as 34. With a comma as decimal separator the full stop merely
  // separates, so "1.5 2.5 3.5" gives 1, 5, 2. A Ctrl-Z ends the data at once: "4 5\x1a 6" leaves
  // a line of two numbers, which is counted as not used, and the line after it is not counted at
  // all.
  struct Case {
    const char* what;
    std::string bytes;
    bool xyzi;
    char sep;
    int32_t notUsed;
    // The lowest 32-bit intensity is written as -2147483647 - 1 because the literal 2147483648
    // does not fit an int32_t, and the minus sign would only be applied to it afterwards.
    std::vector<Point> points;
  } cases[] = {
      {"empty file", "", false, '.', 0, {}},
      {"one line without line end", "1 2 3", false, '.', 0, {{1, 2, 3, 0}}},
      {"fourth number ignored by XYZ", "1 2 3 4\n", false, '.', 0, {{1, 2, 3, 0}}},
      {"three numbers are too few for XYZI", "1 2 3\n", true, '.', 1, {}},
      {"point on the vertical", "0 0 5\n1 0 0\n", false, '.', 1, {{1, 0, 0, 0}}},
      {"final line feed adds no line", "1 2 3\n", false, '.', 0, {{1, 2, 3, 0}}},
      {"empty line at the end", "1 2 3\n\n", false, '.', 1, {{1, 2, 3, 0}}},
      {"header without digits", "X Y Z\n1 2 3\n", false, '.', 1, {{1, 2, 3, 0}}},
      {"header holding three numbers", "Scan1 of 2 at 3m\n", false, '.', 0, {{1, 2, 3, 0}}},
      {"point number read as X", "17 1 2 3\n", false, '.', 0, {{17, 1, 2, 0}}},
      {"decimal comma", "1,5 2,5 3,5 4,5\n", true, ',', 0, {{1.5L, 2.5L, 3.5L, 4}}},
      {"full stops with comma setting", "1.5 2.5 3.5\n", false, ',', 0, {{1, 5, 2, 0}}},
      {"CR LF line ends", "1 2 3\r\n4 5 6\r\n", false, '.', 0, {{1, 2, 3, 0}, {4, 5, 6, 0}}},
      {"CR-only line ends make one line", "1 2 3\r4 5 6\r", false, '.', 0, {{1, 2, 34, 0}}},
      {"Ctrl-Z ends the file", "1 2 3\n4 5\x1a 6\n7 8 9\n", false, '.', 1, {{1, 2, 3, 0}}},
      {"Ctrl-Z first",
       "\x1a"
       "1 2 3\n",
       false,
       '.',
       0,
       {}},
      {"a lone CR after the last LF is a line", "1 2 3\n\r", false, '.', 1, {{1, 2, 3, 0}}},
      {"intensities round halves to even",
       "1 2 3 6.5\n1 2 3 7.5\n1 2 3 -2.5\n1 2 3 0.5000001\n",
       true,
       '.',
       0,
       {{1, 2, 3, 6}, {1, 2, 3, 8}, {1, 2, 3, -2}, {1, 2, 3, 1}}},
      {"intensities beyond 32 bits saturate",
       "1 2 3 99999999999\n1 2 3 -99999999999\n1 2 3 2147483647.4\n1 2 3 -2147483648.5\n"
       "1 2 3 -99999999999999999999.5\n1 2 3 99999999999999999999\n",
       true,
       '.',
       0,
       {{1, 2, 3, 2147483647},
        {1, 2, 3, -2147483647 - 1},
        {1, 2, 3, 2147483647},
        {1, 2, 3, -2147483647 - 1},
        {1, 2, 3, -2147483647 - 1},
        {1, 2, 3, 2147483647}}},
      {"malformed numbers read as 0",
       "1-2 5 6\n- 1 1\n",
       false,
       '.',
       0,
       {{0, 5, 6, 0}, {0, 1, 1, 0}}},
      {"binary junk", std::string("\0\xff\x80 \x01\x02\n\xfe\xfd", 8), false, '.', 2, {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("scan.txt", c.bytes);
    const Result r = Read(path, c.xyzi, c.sep);
    EXPECT_EQ(r.NotUsed, c.notUsed);
    // This stops the test on a wrong count, since the loop below indexes the points read by the
    // length of the table's list.
    ASSERT_EQ(r.Returned, static_cast<int32_t>(c.points.size()));
    for (size_t i = 0; i < c.points.size(); ++i) {
      const TScanPoint& p = r.Points[i];
      EXPECT_EQ(p.X, c.points[i].x) << i;
      EXPECT_EQ(p.Y, c.points[i].y) << i;
      EXPECT_EQ(p.Z, c.points[i].z) << i;
      EXPECT_EQ(p.I, c.points[i].i) << i;
      // Only points with a direction are kept, with the conversion's values.
      Extended d = 0, w = 0, ze = 0;
      EXPECT_TRUE(XYZToPolar(p.X, p.Y, p.Z, d, w, ze)) << i;
      EXPECT_TRUE(SameBits(p.D(), d) && SameBits(p.W, w) && SameBits(p.Ze, ze)) << i;
    }
  }
}

TEST(ScanReaders, WarningsTellWhatWasReadOddly) {
  using K = TReadWarningKind;
  struct Case {
    const char* what;
    std::string bytes;
    bool xyzi;
    char sep;
    std::vector<TReadWarning> warnings;  // {kind, count, first line}
  } cases[] = {
      {"a plain file tells nothing",
       "20.0004 9.5288 1.5953 842\r\n20.0021 9.5296 1.5780 848\r\n",
       true,
       '.',
       {}},
      {"numbers in exponent form",
       "2.000040e+01 9.528800e+00 1.595300e+00 842\n1 2 3 4\n1E-3 2 3 4\n",
       true,
       '.',
       {{K::ExponentNumbers, 2, 1}, {K::MoreNumbers, 2, 1}}},
      {"decimal commas read with a full stop",
       "20,0004 9,5288 1,5953 842\n20,0021 9,5296 1,5780 848\n",
       true,
       '.',
       {{K::OtherDecimalSeparator, 2, 1}, {K::MoreNumbers, 2, 1}}},
      {"full stops read with a comma",
       "1 2 3\n1.5 2.5 3.5\n",
       false,
       ',',
       {{K::OtherDecimalSeparator, 1, 2}, {K::MoreNumbers, 1, 2}}},
      {"commas separating numbers with full stops", "1.5,2.5,3.5\n-1.25,0.5,7\n", false, '.', {}},
      {"commas separating integers", "12,34,5\n", false, '.', {}},
      {"a header holding numbers (the point 2 3 0, the date read as 0)",
       "# scan 2 of 3, 2024-01-02\n1 2 3\n",
       false,
       '.',
       {{K::Letters, 1, 1}, {K::MalformedNumbers, 1, 1}}},
      {"a header of letters alone", "X Y Z\n1 2 3\n", false, '.', {{K::Letters, 1, 1}}},
      {"nan, -nan and inf",
       "1 2 3\nnan nan nan\n-nan 1 2\n1 inf 2\n",
       false,
       '.',
       {{K::Letters, 3, 2}, {K::FewerNumbers, 1, 4}, {K::MalformedNumbers, 1, 3}}},
      {"an X Y Z file read as X Y Z I", "1 2 3\n4 5 6\n", true, '.', {{K::FewerNumbers, 2, 1}}},
      {"an X Y Z I file read as X Y Z", "1 2 3 4\n5 6 7 8\n", false, '.', {{K::MoreNumbers, 2, 1}}},
      {"X Y Z I R G B", "1 2 3 4 255 128 0\n", true, '.', {{K::MoreNumbers, 1, 1}}},
      {"CR-only line ends (the last CR ends the data)",
       "1 2 3\r4 5 6\r7 8 9\r",
       false,
       '.',
       {{K::MoreNumbers, 1, 1}, {K::LoneCarriageReturns, 2, 1}}},
      {"a doubled CR before the line feed",
       "1 2 3\n1 2 3\r\r\n4 5 6\n",
       false,
       '.',
       {{K::LoneCarriageReturns, 1, 2}}},
      {"data after a Ctrl-Z",
       "1 2 3\n4 5 6\n\x1a"
       "7 8 9\n",
       false,
       '.',
       {{K::DataAfterCtrlZ, 3, 3}}},
      {"white space after a Ctrl-Z", "1 2 3\n\x1a\r\n\x1a \t\n", false, '.', {}},
      {"numbers that are not well formed, each counted (read as 0)",
       "1 2 3\n--20.0021 20.00.21 5\n20.0021- +-20.0021 7\n. 1 2\n1 2 3 4--\n",
       false,
       '.',
       {{K::MoreNumbers, 1, 5}, {K::MalformedNumbers, 5, 2}}},
      {"beyond the Extended range (read as 0)",
       "1" + std::string(5000, '0') + " 1 2\n",
       false,
       '.',
       {{K::MalformedNumbers, 1, 1}}},
      {"a Unicode minus and a no-break space in a number",
       "1 2 3\n\xe2\x88\x92"
       "20.5 1 2\n1\xc2\xa0"
       "234.5 7 8\n20.5\xc2\xb0 1 2\n",
       false,
       '.',
       {{K::MoreNumbers, 1, 3}, {K::NonAsciiBeforeNumbers, 2, 2}}},
      {"coordinates beyond 1e9 m are not used",
       "1 2 3\n" + std::string(400, '9') + " 1 2\n1 2 -1000000000.5\n1 2 1000000000\n",
       false,
       '.',
       {{K::FarCoordinates, 2, 2}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("scan.txt", c.bytes);
    // Counts and first line numbers refer to the whole file, so they have to come out the same for
    // any number of threads.
    for (const int threads : {1, 3}) {
      TScan& scan = SharedScan();
      ReadScanFile(scan, path, c.sep, c.xyzi ? 4 : 3, 0, threads);
      EXPECT_TRUE(SameWarnings(scan.Warnings, c.warnings))
          << WarningsText(scan.Warnings) << "vs " << WarningsText(c.warnings);
    }
  }
}

TEST(ScanReaders, OneLineGivesItsPolarValues) {
  TempDir dir;
  const Result r = Read(dir.Write("one.xyz", "1 2 3\n"), false, '.');
  ASSERT_EQ(r.Returned, 1);
  const TScanPoint& p = r.Points[0];
  EXPECT_EQ(p.I, 0);
  // The expected values are the square root of 14 and two angles in gon (400 to the circle):
  // atan2(2, 1) is 63.4349 degrees or 70.4833 gon, and the angle from the vertical is 36.6992
  // degrees or 40.7769 gon. The tolerances allow a few steps of a double at each magnitude.
  EXPECT_NEAR(static_cast<double>(p.D()), 3.7416573867739413, 1e-15);
  EXPECT_NEAR(static_cast<double>(p.W), 70.483276469913345, 1e-13);
  EXPECT_NEAR(static_cast<double>(p.Ze), 40.776916889433203, 1e-13);
  Extended d, w, ze;
  // The figures above are only as fine as a double, so the result is also compared bit for bit
  // with the conversion in Extended precision.
  ASSERT_TRUE(XYZToPolar(1, 2, 3, d, w, ze));
  EXPECT_TRUE(SameBits(p.D(), d) && SameBits(p.W, w) && SameBits(p.Ze, ze));
}

TEST(ScanReaders, WhatCannotBeReadIsRefusedWithItsReason) {
  TempDir dir;
  const std::string good = dir.Write("good.txt", "1 2 3 4\n5 6 7 8\n");
  const auto paths = UnreadablePaths(dir);
  for (const auto& [what, path] : paths) {
    SCOPED_TRACE(what);
    // The expected failure hangs on the exact description strings from UnreadablePaths. A
    // description other than these two is taken to mean something that is not a regular file, so a
    // new kind of path there needs a look here.
    const TReadFailure want = what == "missing file"      ? TReadFailure::Missing
                              : what == "unreadable file" ? TReadFailure::Unreadable
                                                          : TReadFailure::NotRegularFile;
    for (const int numbers : {3, 4}) {
      for (const int threads : {1, 2}) {
        TScan& scan = SharedScan();
        ASSERT_EQ(ReadScanFile(scan, good, '.', 4), 2);  // earlier points must go
        // The good file leaves NotUsed at 0, so without this planted value the check for 0 below
        // would pass even if a failing read never reset it.
        scan.NotUsed = 5;
        TTextReadOptions options;
        options.Numbers = numbers;
        options.Threads = threads;
        try {
          ReadTextScan(path, options, scan);
          ADD_FAILURE() << "read without an error";
        } catch (const TReadError& e) {
          EXPECT_EQ(e.Failure, want);
          EXPECT_EQ(e.Path, path);
          EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        // A refused read has to leave the scan empty, not holding the two points of the good file.
        EXPECT_EQ(scan.PointCount(), 0);
        EXPECT_EQ(scan.NotUsed, 0);
      }
    }
  }
}

TEST(ScanReaders, MoreLinesThanAScanCanCountAreTooManyLines) {
  // The limit counts lines, usable or not (NotUsed is 32-bit too); a last line without a
  // line feed is one of them.
  struct Case {
    const char* what;
    std::string bytes;
    bool tooMany;
  } cases[] = {
      {"as many points as the limit", "1 2 3\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n", false},
      {"one point more", "1 2 3\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n", true},
      {"one more without line feed", "1 2 3\n1 2 3\n1 2 3\n1 2 3\n1 2 3\n1 2 3", true},
      {"empty lines", "\n\n\n\n\n\n", true},
      {"lines after a Ctrl-Z do not count", "\n\n\n\n\n\x1a\n\n\n", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.Write("lines.txt", c.bytes);
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
      TTextReadOptions options;
      options.Threads = threads;
      // Four bytes are fewer than the six of "1 2 3" with its line feed, and can hold at most four
      // line feeds, so a stretch that short cannot pass the limit of 5 on its own.
      options.RangeBytes = threads == 1 ? 0 : 4;
      options.MaxLines = 5;
      TScan& scan = SharedScan();
      try {
        ReadTextScan(path, options, scan);
        // This is reached only when nothing was thrown, and the handler only when something was,
        // so each read passes exactly one of the two checks on tooMany.
        EXPECT_FALSE(c.tooMany);
      } catch (const TReadError& e) {
        EXPECT_TRUE(c.tooMany) << e.what();
        EXPECT_EQ(e.Failure, TReadFailure::TooManyLines);
        EXPECT_EQ(scan.PointCount(), 0);
      }
    }
  }
}

TEST(ScanReaders, MemoryFollowsTheLinesThatCanHoldAPoint) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit leaves";
#elif defined(_WIN32)
  GTEST_SKIP() << "needs a forked child under an address-space limit: Windows has neither fork "
                  "nor setrlimit";
#else
  // Under an address-space limit 64 MB above what the process maps: 4 million empty
  // lines read with no room for points (at 64 bytes a line they would need 256 MB), and
  // 2 million points (128 MB) fail as OutOfMemory, not as a scan without points.
  TempDir dir;
  const std::string empty = dir.Write("empty.txt", std::string(4000000, '\n'));
  std::string lines;
  for (int i = 0; i < 2000000; ++i) lines += "1 2 3\n";
  const std::string points = dir.Write("points.txt", lines);
  lines.clear();
  lines.shrink_to_fit();
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // The limit is set in a child process because it applies to a whole process, and a lowered
    // hard limit cannot be raised again without privileges. The child leaves only through _exit,
    // which runs no destructors, so its copy of dir does not clean up the files that the parent
    // still needs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long pages = 0;
      // The first field of statm is the total size of the address space in pages, the same
      // quantity that RLIMIT_AS limits.
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      // Exit codes 10 and 11 mean that the limit could not be set up, as opposed to the codes 1 to
      // 4, which tell what the reader did.
      if (pages == 0) _exit(10);
      // With 50000 pages of 4096 bytes, for example, the limit is 204800000 + 67108864 = 271908864
      // bytes.
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           (rlim_t{64} << 20);
      const rlimit r{limit, limit};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(11);
      TTextReadOptions options;
      options.Threads = threads;
      // A fresh scan, because the shared one may still own storage from earlier tests, which could
      // be reused without asking for new address space.
      TScan scan;
      try {
        ReadTextScan(empty, options, scan);
      } catch (const TReadError&) {
        _exit(1);
      }
      if (scan.PointCount() != 0 || scan.NotUsed != 4000000) _exit(2);
      try {
        ReadTextScan(points, options, scan);
        _exit(3);
      } catch (const TReadError& e) {
        _exit(e.Failure == TReadFailure::OutOfMemory && scan.PointCount() == 0 ? 0 : 4);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code only has a meaning if the child ended by itself, so an end by signal is sorted
    // out first.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // 1: the empty lines failed; 2: they gave points; 3: the points fitted after all;
    // 4: another failure than OutOfMemory.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}

TEST(ScanReaders, AgreeWithTheLineParserOnRandomJunk) {
  // Bytes drawn mostly from number characters and separators, so that numbers of every
  // malformed kind, runs of signs and separators, CRs inside numbers and lines of every
  // length occur; now and then a Ctrl-Z.
  const std::string alphabet = "0123456789000..,,++--  \t;aE\r\r\n\n\n\x80\xff";
  // The fixed seed makes a failure repeatable: the file number in the trace is enough to find the
  // same bytes again.
  std::mt19937_64 rng(11);
  TempDir dir;
  // The digit, sign and line-end characters are no sensible decimal separators, but the readers
  // still have to agree with the model on them.
  const char seps[] = {'.', ',', '.', ',', '5', '+', ';', '\r', '\n'};
  for (int file = 0; file < 400; ++file) {
    std::string bytes;
    const size_t size = rng() % (file % 20 == 0 ? 20000 : 600);
    for (size_t i = 0; i < size; ++i) {
      if (rng() % 5000 == 0) {
        bytes += '\x1a';
      } else if (rng() % 50 == 0) {
        bytes.append(rng() % 40, static_cast<char>('0' + rng() % 10));  // long digit runs
      } else {
        bytes += alphabet[rng() % alphabet.size()];
      }
    }
    const char sep = seps[static_cast<size_t>(file) % sizeof seps];
    // The format changes after each full round of the nine separators: files 0 to 8 are X Y Z, 9
    // to 17 X Y Z I. Together with the seven block sizes below, every combination turns up within
    // 126 files, well under the 400 made.
    const bool xyzi = (file / 9) % 2 == 1;
    SCOPED_TRACE(testing::Message() << "file " << file << " sep " << static_cast<int>(sep));
    const std::string path = dir.Write("junk.txt", bytes);
    const Result want = Expected(bytes, xyzi, sep);
    ExpectSame(Read(path, xyzi, sep), want);
    const size_t blocks[] = {1, 2, 3, 7, 16, 61, 4096};
    ExpectSame(Read(path, xyzi, sep, blocks[file % 7]), want);
  }
}

TEST(ScanReaders, AgreeWithTheLineParserOnLinesOfTheCommonShape) {
  // Lines that look like scan lines, with now and then a flaw a number-by-number reader
  // must notice: a sign inside a number or doubled, two separators, more than eight
  // digits on one side, a CR inside the line, lines longer than 32 and 64 bytes, empty
  // lines, no numbers at all.
  std::mt19937_64 rng(21);
  // Gives 0 to n - 1, so n has to be at least 1.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  TempDir dir;
  for (int file = 0; file < 120; ++file) {
    const char sep = file % 2 == 0 ? '.' : ',';
    std::string bytes;
    for (int line = 0; line < 300; ++line) {
      if (pick(8) == 0) bytes.append(static_cast<size_t>(pick(70)), ' ');
      // Nine lines in ten get three or four numbers, the usual number of columns; the rest get 0
      // to 7, so that too few and too many occur as well.
      const int numbers = pick(10) == 0 ? pick(8) : 3 + pick(2);
      for (int k = 0; k < numbers; ++k) {
        const char* gaps[] = {" ", " ", " ", "  ", "\t", ";", "a", " \r ", "\r", "x-", "+ "};
        // One gap in 20 is drawn from the whole list, whose first three entries are again a single
        // space, so about one gap in 27 is unusual and most lines keep their common shape.
        if (k > 0) bytes += gaps[pick(20) == 0 ? pick(11) : 0];
        const int sign = pick(10);
        if (sign < 4) bytes += '-';
        if (sign == 4) bytes += '+';
        if (sign == 5 && pick(4) == 0) bytes += "--";
        // One number in twelve may get up to 11 digits before the separator, which goes past
        // eight; the others get 0 to 3, where 0 leaves forms such as ".25" or a bare sign.
        const int whole = pick(12) == 0 ? pick(12) : pick(4);
        for (int d = 0; d < whole; ++d) bytes += static_cast<char>('0' + pick(10));
        if (pick(7) != 0) {
          bytes += sep;
          const int fraction = pick(12) == 0 ? pick(12) : pick(6);
          for (int d = 0; d < fraction; ++d) bytes += static_cast<char>('0' + pick(10));
          if (pick(60) == 0) bytes += sep;
          if (pick(60) == 0) bytes += '-';
        }
      }
      if (pick(8) == 0) bytes.append(static_cast<size_t>(pick(40)), pick(2) ? ' ' : 'q');
      bytes += pick(4) == 0 ? "\r\n" : pick(30) == 0 ? "\r\r\n" : "\n";
    }
    // Separators alternate with every file and formats with every second one, so four files in a
    // row cover all four combinations.
    const bool xyzi = file % 4 >= 2;
    SCOPED_TRACE(testing::Message() << "file " << file);
    const std::string path = dir.Write("common.txt", bytes);
    const Result want = Expected(bytes, xyzi, sep);
    ExpectSame(Read(path, xyzi, sep), want);
    // Blocks of 61 to 180 bytes, a different size for each file, make the cuts fall at changing
    // places within the lines.
    ExpectSame(Read(path, xyzi, sep, 61 + static_cast<size_t>(file)), want);
  }
}

TEST(ScanReaders, NumbersCutByTheReadBlocksAtEveryPlace) {
  // Read in blocks of every size from 1 to 97 bytes, every number, CR and line end below
  // is cut at every place at least once.
  const std::string bytes =
      " -12.5\r7 +3,25 .5 5. - 1.2.3 0.000000000000000000000000001234567890123456789012\r\n"
      "123456789012345678901234.5 -0.00000000000000000000000000000000000000000001 9 8\n"
      "0 0 7 1\n1 2 3 4.5\r\r\n\r\n+.,-- 6,5 7.25\r8\n\n"
      "99999999999999999999 1.0000000000000000000000001 2 3\n"
      "1,5 2.5 -3,75 4.5 x\r";
  TempDir dir;
  const std::string path = dir.Write("cuts.txt", bytes);
  for (const char sep : {'.', ','}) {
    for (const bool xyzi : {false, true}) {
      // The model knows nothing of blocks, so one expected result serves all 97 block sizes.
      const Result want = Expected(bytes, xyzi, sep);
      for (size_t block = 1; block <= 97; ++block) {
        SCOPED_TRACE(testing::Message()
                     << "sep " << sep << (xyzi ? " XYZI" : " XYZ") << " block " << block);
        ExpectSame(Read(path, xyzi, sep, block), want);
      }
    }
  }
}

TEST(ScanReaders, LinesOfSeveralMegabytes) {
  std::string bytes = "1 2 3 4\n";
  // Numbers and junk over megabytes, ending in a number of 3 million digits.
  for (int i = 0; i < 200000; ++i) bytes += "1.25 x-3,5 ";
  bytes += "7" + std::string(3000000, '3') + "\n";
  // The same kind of number with no line end at all after it.
  bytes += std::string(3000000, '9') + " 4 5.5 6";
  TempDir dir;
  const std::string path = dir.Write("long.txt", bytes);
  for (const char sep : {'.', ','}) {
    for (const bool xyzi : {false, true}) {
      SCOPED_TRACE(testing::Message() << "sep " << sep << (xyzi ? " XYZI" : " XYZ"));
      ExpectSame(Read(path, xyzi, sep), Expected(bytes, xyzi, sep));
    }
  }
  // A file that is one line without any line end.
  const std::string single = std::string(5000000, '7') + "0 1 2 3";
  const Result r = Read(dir.Write("single.txt", single), true, '.');
  ASSERT_EQ(r.Returned, 1);
  EXPECT_EQ(r.NotUsed, 0);
  EXPECT_EQ(r.Points[0].X, 0);  // 5 million digits are beyond the Extended range
  EXPECT_EQ(r.Points[0].Y, 1);
}

TEST(ScanReaders, SameResultWhenTheX87UnitRoundsToDouble) {
#if defined(__x86_64__) || defined(__i386__)
  // A thread whose x87 unit was set to a 53-bit significand: the readers must not take
  // their one-division shortcuts then, which would round twice.
  std::string bytes;
  std::mt19937_64 rng(8);
  for (int i = 0; i < 3000; ++i) {
    // The cast to a signed type comes before the subtraction, which would otherwise wrap around
    // for half of the values. Numbers such as 0.1 and -0.3 have no exact binary form, so a wrong
    // rounding can show in their last bits, and the intensities ending in .5 need the rounding to
    // even.
    bytes += std::to_string(static_cast<int64_t>(rng() % 2000000) - 1000000) + "." +
             std::to_string(rng() % 1000000) + " 0.1 -0.3 " + std::to_string(rng() % 100) + ".5\n";
  }
  TempDir dir;
  const std::string path = dir.Write("pc.txt", bytes);
  // The reference is read before the control word is changed, with the precision the thread
  // normally has.
  const Result normal = Read(path, true, '.');
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  // Bits 8 and 9 of the x87 control word select the precision, and binary 10 there means a 53-bit
  // significand. The usual 0x037F, for example, becomes 0x027F; the other bits stay as they were.
  const unsigned short doublePrecision = static_cast<unsigned short>((saved & ~0x0300) | 0x0200);
  __asm__ volatile("fldcw %0" : : "m"(doublePrecision));
  TScan& scan = SharedScan();
  ReadScanFile(scan, path, '.', 4);
  // The old control word is restored before the checks, because a failing ASSERT returns from the
  // test and would leave the reduced precision to the tests that follow.
  __asm__ volatile("fldcw %0" : : "m"(saved));
  // Every line has a Y of 0.1 and so a direction, which is why none of the 3000 may be missing.
  ASSERT_EQ(scan.PointCount(), 3000);
  for (size_t i = 0; i < normal.Points.size(); ++i) {
    ASSERT_TRUE(SameBits(scan.Points[i].X, normal.Points[i].X) &&
                SameBits(scan.Points[i].Y, normal.Points[i].Y) &&
                SameBits(scan.Points[i].Z, normal.Points[i].Z) &&
                scan.Points[i].I == normal.Points[i].I)
        << i;
  }
#endif
}

TEST(ScanReaders, CountAndNotUsedAddUpToTheLines) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) {
    // X and Y are both 0 for every 21st i (48 lines on the vertical), every fifth line lacks the
    // intensity, and every eleventh is followed by an empty line (91 of them), 1091 lines in all.
    // Read as X Y Z, 48 + 91 = 139 are not used and 952 give points. Read as X Y Z I, the 200
    // short lines and 38 further vertical ones join the empty ones: 329 not used, 762 points.
    bytes += std::to_string(i % 7) + " " + std::to_string(i % 3) + " 1" + (i % 5 == 0 ? "" : " 9") +
             (i % 11 == 0 ? "\r\n\n" : "\n");
  }
  const std::string path = dir.Write("mixed.txt", bytes);
  size_t lines = 0;
  // Counting line feeds is enough because the data ends with one and holds no Ctrl-Z, so no line
  // is left open or cut off.
  for (const char c : bytes) lines += c == '\n';
  for (const bool xyzi : {false, true}) {
    const Result r = Read(path, xyzi, '.');
    EXPECT_EQ(static_cast<size_t>(r.Returned + r.NotUsed), lines);
    EXPECT_GT(r.Returned, 0);
    EXPECT_GT(r.NotUsed, 0);
  }
}
