#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/TextScanReader.h"
#include "scan/PolarConversion.h"
#include "scan/Scan.h"
#include "support/LineParser.h"
#include "support/ModelReader.h"
#include "support/TempDir.h"

namespace {

struct Scan {
  int32_t Returned = 0;
  int32_t NotUsed = 0;
  TScanPoints Points;
  std::vector<TReadWarning> Warnings;
  TTextReadStats Stats;
};

// One scan for all reads, so that every read must replace what the one before left.
TScan& SharedScan() {
  static TScan scan;
  return scan;
}

Scan Take(int32_t returned) {
  TScan& s = SharedScan();
  Scan r;
  r.Returned = returned;
  r.NotUsed = s.NotUsed;
  r.Points = std::move(s.Points);
  r.Warnings = s.Warnings;
  s.Points.clear();
  return r;
}

Scan ReadWith(const std::string& path, TTextReadOptions o) {
  SharedScan().NotUsed = 77;  // must be replaced
  TTextReadStats stats;
  o.Stats = &stats;
  try {
    ReadTextScan(path, o, SharedScan());
  } catch (const TReadError&) {
  }
  Scan r = Take(SharedScan().PointCount());
  r.Stats = stats;
  return r;
}

Scan Sequential(const std::string& path, bool xyzi, char sep) {
  TTextReadOptions o;
  o.DecimalSeparator = sep;
  o.Numbers = xyzi ? 4 : 3;
  return ReadWith(path, o);
}

Scan Parallel(const std::string& path, bool xyzi, char sep, int threads, size_t range,
              size_t block = 0) {
  TTextReadOptions o;
  o.DecimalSeparator = sep;
  o.Numbers = xyzi ? 4 : 3;
  o.Threads = threads;
  o.RangeBytes = range;
  o.BlockSize = block;
  return ReadWith(path, o);
}

// Every field bit for bit (I as an integer), NotUsed, the point count.
void ExpectSamePoints(const Scan& got, const Scan& want) {
  ASSERT_EQ(got.Returned, want.Returned);
  EXPECT_EQ(got.NotUsed, want.NotUsed);
  ASSERT_EQ(got.Points.size(), want.Points.size());
  for (size_t i = 0; i < got.Points.size(); ++i) {
    const TScanPoint& a = got.Points[i];
    const TScanPoint& b = want.Points[i];
    ASSERT_TRUE(SamePoint(a, b)) << "point " << i << ": " << PointText(a) << " vs " << PointText(b);
  }
}

// The points and the warnings.
void ExpectSame(const Scan& got, const Scan& want) {
  ExpectSamePoints(got, want);
  EXPECT_TRUE(SameWarnings(got.Warnings, want.Warnings))
      << WarningsText(got.Warnings) << "vs " << WarningsText(want.Warnings);
}

// The file rules: the data ends at the first Ctrl-Z, lines end at LF, CRs are dropped,
// a last line needs no LF.
std::vector<std::string> SplitLines(const std::string& bytes) { return SplitScanLines(bytes); }

// What the readers must make of these lines: TLineParser and XYZToPolar on every one.
Scan FromLines(const std::vector<std::string>& lines, bool xyzi, char sep) {
  ModelScan model = ModelFromLines(lines, xyzi, sep);
  Scan r;
  r.NotUsed = model.NotUsed;
  r.Points = std::move(model.Points);
  r.Returned = static_cast<int32_t>(r.Points.size());
  return r;
}

// The same, with the warnings of the bytes.
Scan Model(const std::string& bytes, bool xyzi, char sep) {
  Scan r = FromLines(SplitLines(bytes), xyzi, sep);
  r.Warnings = ModelWarnings(bytes, xyzi, sep);
  return r;
}

// Pass 1 made room for the lines with a digit, no more, and pass 2 needed no more.
void ExpectRoom(const Scan& got, const std::string& bytes) {
  EXPECT_EQ(got.Stats.Room, ModelUsableLines(bytes));
  EXPECT_FALSE(got.Stats.ReadAgain);
  EXPECT_FALSE(got.Stats.Grew);
}

// Files the readers treat in odd ways.
const std::vector<std::string>& OddFiles() {
  static const std::vector<std::string> files = {
      "",
      "\n",
      "\n\n\n",
      "1 2 3",
      "1 2 3\n",
      "1 2 3 4\n1 2 3\n",
      "0 0 5\n1 0 0\n0 0 0 7\n",
      "1 2 3\n\n",
      "X Y Z I\n1 2 3 4\nScan1 of 2 at 3m 4\n17 1 2 3\n",
      "1,5 2,5 3,5 4,5\n1.5 2.5 3.5 4.5\n",
      "1 2 3\r\n4 5 6\r\n",
      "1 2 3\r4 5 6\r7 8 9 1\r",
      "1 2 3 4\n4 5\x1a 6\n7 8 9\n",
      "\x1a"
      "1 2 3 4\n",
      "1 2 3 4\n\x1a",
      "1 2 3 4\n5 6 7 8\x1a\n9 9 9 9\n",
      "1 2 3 4\n\r",
      "1 2 3 6.5\n1 2 3 7.5\n1 2 3 -2.5\n1 2 3 0.5000001\n",
      "1 2 3 99999999999\n1 2 3 -99999999999999999999.5\n",
      "1-2 5 6 7\n- 1 1 1\n+ . 1 2\n1.2.3 4 5 6\n",
      std::string("\0\xff\x80 \x01\x02\n\xfe\xfd 1 2 3 4", 16),
      "12\r34 5\r\r6 7 8\r\n9\r 1 2 3\r",
      "0.000000000000000000000000001234567890123456789012 1 2 3\n"
      "123456789012345678901234.5 -0.0000000000000000000000000000000000000000001 9 8\n"
      "99999999999999999999 1.0000000000000000000000001 2 3\n"
      "1234567890123456789 -9999999999999999999 0.9999999999999999999 .5\n",
      "-0 -0.0 +0. 1\n-.0 2 3 4\n",
      "   \t  1;2;3;4   \n\t\t\n  5 6 7 8",
  };
  return files;
}

}  // namespace

TEST(TextReaderThreads, SameScansAsTheSequentialReaderOnOddFiles) {
  TempDir dir;
  const size_t ranges[] = {1, 2, 3, 7, 16, 0};
  const size_t blocks[] = {1, 3, 64, 0};
  int file = 0;
  for (const std::string& bytes : OddFiles()) {
    const std::string path = dir.Write("odd" + std::to_string(file) + ".txt", bytes);
    for (const char sep : {'.', ','}) {
      for (const bool xyzi : {false, true}) {
        const Scan want = Sequential(path, xyzi, sep);
        ExpectSame(want, Model(bytes, xyzi, sep));
        ExpectRoom(want, bytes);
        for (const int threads : {1, 2, 3, 7}) {
          for (size_t k = 0; k < std::size(ranges); ++k) {
            SCOPED_TRACE(testing::Message()
                         << "file " << file << " sep " << sep << (xyzi ? " XYZI " : " XYZ ")
                         << threads << " threads, range " << ranges[k]);
            const Scan got = Parallel(path, xyzi, sep, threads, ranges[k], blocks[(k + file) % 4]);
            ExpectSame(got, want);
            ExpectRoom(got, bytes);
          }
        }
      }
    }
    ++file;
  }
}

TEST(TextReaderThreads, SameScansAsTheSequentialReaderOnRandomJunk) {
  // Mostly number characters and separators, so that numbers of every malformed kind,
  // CRs inside numbers, Ctrl-Zs and lines of every length fall on range and block edges.
  const std::string alphabet = "0123456789000..,,++--  \t;aE\r\r\n\n\n\x80\xff";
  std::mt19937_64 rng(29);
  TempDir dir;
  const char seps[] = {'.', ',', '.', '5', '+', '\r'};
  const int threadCounts[] = {1, 2, 3, 7};
  const size_t ranges[] = {1, 2, 3, 5, 13, 64, 1000, 0};
  const size_t blocks[] = {1, 2, 7, 64, 0};
  for (int file = 0; file < 300; ++file) {
    std::string bytes;
    const size_t size = rng() % (file % 25 == 0 ? 20000 : 700);
    for (size_t i = 0; i < size; ++i) {
      if (rng() % 3000 == 0)
        bytes += '\x1a';
      else if (rng() % 40 == 0)
        bytes.append(rng() % 30, static_cast<char>('0' + rng() % 10));
      else
        bytes += alphabet[rng() % alphabet.size()];
    }
    const char sep = seps[static_cast<size_t>(file) % std::size(seps)];
    const bool xyzi = (file / 7) % 2 == 1;
    const int threads = threadCounts[file % 4];
    const size_t range = ranges[(file / 4) % std::size(ranges)];
    const size_t block = blocks[file % std::size(blocks)];
    SCOPED_TRACE(testing::Message()
                 << "file " << file << " sep " << static_cast<int>(sep) << " threads " << threads
                 << " range " << range << " block " << block);
    const std::string path = dir.Write("junk.txt", bytes);
    const Scan want = Sequential(path, xyzi, sep);
    ExpectSame(want, Model(bytes, xyzi, sep));
    const Scan got = Parallel(path, xyzi, sep, threads, range, block);
    ExpectSame(got, want);
    ExpectRoom(got, bytes);
  }
}

TEST(TextReaderThreads, FlawedLinesAtEveryPlaceOfRangesAndBlocks) {
  // Lines of points in the forms files use, with every flaw the warnings tell of, and
  // lines without a digit, cut by ranges and blocks of every size. Every line either
  // gives a point or holds no digit, so the array must end with no room to spare.
  std::mt19937_64 rng(41);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  const char* const digitless[] = {"",          " \t ", "\r",  "X Y Z I", "- - - -", "nan nan nan",
                                   ", . ; , .", "a\rb", "inf", "e+E-e",   "+.-,",    "\r\r"};
  const char* const flaws[] = {" # note", " e", "\r", " x,y", ";", " nan", " -", " +.", "E-"};
  TempDir dir;
  for (int file = 0; file < 160; ++file) {
    const char sep = file % 3 == 2 ? ',' : '.';
    const char other = sep == '.' ? ',' : '.';
    const bool xyzi = file % 2 == 1;
    std::string bytes;
    const int lines = 20 + pick(file % 10 == 0 ? 3000 : 150);
    for (int line = 0; line < lines; ++line) {
      if (pick(4) == 0) {
        bytes += digitless[pick(static_cast<int>(std::size(digitless)))];
        if (pick(6) == 0) bytes.append(static_cast<size_t>(pick(200)), 'q');
        bytes += pick(3) == 0 ? "\r\n" : "\n";
        continue;
      }
      // A point: X at least 1, then the other numbers, in one of the forms files use.
      const int form = pick(8);
      const char* gap = form == 1 ? (sep == '.' ? "," : ";") : form == 2 ? "\t" : " ";
      for (int k = 0; k < 4 + pick(2); ++k) {
        if (k > 0) bytes += gap;
        if (k > 0 && pick(6) == 0) bytes += '-';
        bytes += std::to_string(k == 0 ? 1 + pick(900) : pick(1000));
        if (pick(3) != 0) bytes += sep + std::to_string(pick(10000));
        if (form == 3 && pick(2) == 0) bytes += pick(2) ? "e+01" : "E-3";  // exponent form
        if (form == 4 && k > 0 && pick(2) == 0) bytes += other + std::to_string(pick(100));
        if (form == 5 && pick(8) == 0) bytes += flaws[pick(static_cast<int>(std::size(flaws)))];
      }
      if (form == 6) bytes.append(static_cast<size_t>(pick(120)), pick(2) ? ' ' : 'z');
      // A CR alone runs this line into the next: still one point.
      bytes += pick(12) == 0 ? "\r" : pick(3) == 0 ? "\r\n" : "\n";
    }
    if (pick(8) == 0) bytes += std::string("\x1a") + (pick(2) ? "1 2 3 4\n" : " \r\n");
    const int threads = 1 + pick(4) * 2;
    const size_t range = pick(4) == 0 ? 0 : 1 + static_cast<size_t>(pick(300));
    const size_t block = pick(4) == 0 ? 0 : 1 + static_cast<size_t>(pick(100));
    SCOPED_TRACE(testing::Message() << "file " << file << " sep " << sep << " threads " << threads
                                    << " range " << range << " block " << block);
    const std::string path = dir.Write("flawed.txt", bytes);
    const Scan got = Parallel(path, xyzi, sep, threads, range, block);
    ExpectSame(got, Model(bytes, xyzi, sep));
    ExpectRoom(got, bytes);
    EXPECT_EQ(got.Stats.Room, got.Points.size());
  }
}

TEST(TextReaderThreads, LargerFileWithDroppedLinesInEveryRange) {
  // Ranges of their own size (about a megabyte) and small ones; the points kept in later
  // ranges move down over the lines dropped before them.
  std::string bytes = "X Y Z I\n";
  std::mt19937_64 rng(5);
  for (int i = 0; i < 120000; ++i) {
    const int kind = static_cast<int>(rng() % 100);
    if (kind == 0) {
      bytes += "0 0 " + std::to_string(i) + " 1\n";  // on the vertical: not used
    } else if (kind == 1) {
      bytes += "header " + std::to_string(i) + "\r\n";
    } else {
      char line[96];
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f %d%s",
                    static_cast<double>(rng() % 2000000) / 1e4 - 100,
                    static_cast<double>(rng() % 2000000) / 1e4 - 100,
                    static_cast<double>(rng() % 200000) / 1e4 - 10, static_cast<int>(rng() % 4096),
                    kind == 2 ? "\r\n" : "\n");
      bytes += line;
    }
  }
  bytes += "1.5 2.5 3.5 4";  // without line end
  TempDir dir;
  const std::string path = dir.Write("large.txt", bytes);
  for (const bool xyzi : {false, true}) {
    const Scan want = Sequential(path, xyzi, '.');
    ASSERT_GT(want.NotUsed, 2000);
    ExpectSame(want, Model(bytes, xyzi, '.'));
    for (const int threads : {2, 3, 7}) {
      for (const size_t range : {size_t{0}, size_t{65536}, size_t{999999}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, range " << range);
        const Scan got = Parallel(path, xyzi, '.', threads, range);
        ExpectSame(got, want);
        ExpectRoom(got, bytes);
      }
    }
  }
}

TEST(TextReaderThreads, FileChangedBetweenThePasses) {
  // Reading as one piece counts L lines, then reads the first L lines of what the file
  // holds by then (the missing ones as empty). Reading in pieces must give the same,
  // whether its pieces still fit the file or it has to read the file again.
  struct Change {
    const char* what;
    std::string before, after;
  } changes[] = {
      {"lines appended", "1 2 3 4\n5 6 7 8\n", "1 2 3 4\n5 6 7 8\n9 9 9 9\n"},
      {"last line without LF continued", "1 2 3 4\n5 6 7", "1 2 3 4\n5 6 7 8\n9 9 9 9\n"},
      {"digits changed in place", "1 2 3 4\n5 6 7 8\n9 1 2 3\n", "4 3 2 1\n8 7 6 5\n3 2 1 9\n"},
      {"cut short", "1 2 3 4\n5 6 7 8\n9 1 2 3\n4 5 6 7\n", "1 2 3 4\n5 6"},
      {"emptied", "1 2 3 4\n5 6 7 8\n", ""},
      {"line ends moved", "1 2 3 4\n5 6 7 8\n9 1 2 3\n4 5 6 7\n",
       "1 2\n3 4 5 6 7 8 9 1 2 3 4 5\n6 7\n"},
      {"Ctrl-Z written early", "1 2 3 4\n5 6 7 8\n9 1 2 3\n", "1 2 3 4\n5 6\x1a 7 8\n9 1 2 3\n"},
      {"Ctrl-Z removed", "1 2 3 4\n5 6\x1a 7 8\n9 1 2 3\n", "1 2 3 4\n5 6 7 8\n9 1 2 3\n"},
      {"more lines in front", "1 2 3 4\n5 6 7 8\n9 1 2 3\n", "\n\n1 2 3 4\n5 6 7 8\n9 1 2 3\n"},
      // Pass 1 gave the points no room at all.
      {"empty lines filled in", "\n\n\n", "1 2 3 4\n5 6 7 8\n9 9 9 9\n"},
      {"digits where there were none", "a\nb c\n\n- -\n", "1 2 3 4\n5 6 7 8\n9 1 2 3\n4 5 6 7\n"},
  };
  TempDir dir;
  const std::string path = dir.File("changing.txt");
  for (const auto& c : changes) {
    const Scan want = [&] {
      std::vector<std::string> lines = SplitLines(c.after);
      lines.resize(SplitLines(c.before).size());
      return FromLines(lines, true, '.');
    }();
    // The warnings mix what each pass saw; they must not depend on the threads either.
    std::vector<TReadWarning> warnings;
    // Points where pass 1 found no digit: the array must grow, never be written past.
    const bool outgrown = ModelUsableLines(c.before) < want.Points.size();
    for (const int threads : {1, 2, 3}) {
      for (const size_t range : {size_t{1}, size_t{5}, size_t{0}}) {
        SCOPED_TRACE(testing::Message()
                     << c.what << ", " << threads << " threads, range " << range);
        dir.Write("changing.txt", c.before);
        TTextReadOptions o;
        o.Numbers = 4;
        o.Threads = threads;
        o.RangeBytes = range;
        o.BlockSize = 4;
        o.BetweenPasses = [&] { dir.Write("changing.txt", c.after); };
        const Scan got = ReadWith(path, o);
        ExpectSamePoints(got, want);
        EXPECT_EQ(got.Stats.Grew, outgrown);
        if (threads == 1 && range == 1) warnings = got.Warnings;
        EXPECT_TRUE(SameWarnings(got.Warnings, warnings))
            << WarningsText(got.Warnings) << "vs " << WarningsText(warnings);
      }
    }
  }
}

TEST(TextReaderThreads, NumbersOfEveryLengthAreCorrectlyRounded) {
  // Up to 19 digits the readers take their whole-line path; beyond it, the digit scanner.
  // Every number must be the correctly rounded Extended, as strtold gives it, and the
  // line's intensity its nearest integer.
  std::mt19937_64 rng(17);
  std::string bytes;
  std::vector<std::string> numbers;
  for (int line = 0; line < 6000; ++line) {
    for (int k = 0; k < 3; ++k) {
      const int digits = 1 + static_cast<int>(rng() % (line % 10 == 0 ? 24 : 19));
      const int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1));
      std::string n = rng() % 2 ? "-" : (rng() % 8 == 0 ? "+" : "");
      for (int d = 0; d < digits; ++d) {
        if (d == point) n += '.';
        // Runs of 9s and 0s put many values next to rounding boundaries.
        const uint64_t r = rng() % 12;
        n += static_cast<char>(r < 10 ? '0' + r : (r == 10 ? '9' : '0'));
      }
      numbers.push_back(n);
      bytes += n + (k < 2 ? (rng() % 3 ? " " : "\t") : " ");
    }
    bytes += std::to_string(static_cast<int>(rng() % 100000) - 50000) + (line % 7 ? "\n" : "\r\n");
  }
  TempDir dir;
  const std::string path = dir.Write("numbers.txt", bytes);
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const Scan got = Parallel(path, true, '.', threads, 4096);
    ExpectSame(Sequential(path, true, '.'), got);
    size_t n = 0;
    size_t i = 0;
    for (; n + 3 <= numbers.size(); n += 3) {
      const Extended x = strtold_l(numbers[n].c_str(), nullptr, c);
      const Extended y = strtold_l(numbers[n + 1].c_str(), nullptr, c);
      const Extended z = strtold_l(numbers[n + 2].c_str(), nullptr, c);
      // Not used: no direction, or a coordinate beyond what any scanner measures.
      if ((x == 0 && y == 0) || !WithinScannerReach(x, y, z)) continue;
      ASSERT_LT(i, got.Points.size());
      const TScanPoint& p = got.Points[i++];
      ASSERT_TRUE(SameBits(p.X, x) && SameBits(p.Y, y) && SameBits(p.Z, z))
          << numbers[n] << " " << numbers[n + 1] << " " << numbers[n + 2];
    }
    EXPECT_EQ(i, got.Points.size());
  }
}

TEST(TextReaderThreads, HelperThreadsComputeAsTheCallingThread) {
#if defined(__x86_64__) || defined(__i386__)
  // A caller whose x87 unit rounds to a 53-bit significand: the polar values then differ
  // from those of a full-precision thread, and the helpers must give the caller's (new
  // threads inherit the caller's floating-point environment).
  std::string bytes;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 4000; ++i)
    bytes += std::to_string(static_cast<int>(rng() % 20000) - 10000) + ".123 " +
             std::to_string(rng() % 1000) + ".7 " + std::to_string(rng() % 100) + ".25 " +
             std::to_string(rng() % 300) + ".5\n";
  TempDir dir;
  const std::string path = dir.Write("pc.txt", bytes);
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const auto doublePrecision = static_cast<unsigned short>((saved & ~0x0300) | 0x0200);
  __asm__ volatile("fldcw %0" : : "m"(doublePrecision));
  const Scan want = Sequential(path, true, '.');
  const Scan got = Parallel(path, true, '.', 3, 997);
  __asm__ volatile("fldcw %0" : : "m"(saved));
  ExpectSame(got, want);
  // The case means something only if precision changes the polar values.
  const Scan full = Sequential(path, true, '.');
  ASSERT_EQ(full.Points.size(), want.Points.size());
  size_t differ = 0;
  for (size_t i = 0; i < full.Points.size(); ++i)
    differ += !SameBits(full.Points[i].W, want.Points[i].W);
  EXPECT_GT(differ, 0u);
#endif
}
