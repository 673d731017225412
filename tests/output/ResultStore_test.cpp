/*
 * Checks a store of averaged points from three sides: resizing it, counting its records by pnum
 * for a text protocol, and exporting it to text files. The tests fill Points directly, call a
 * writer, and compare the protocol lines or the bytes read back from a temporary folder with
 * literal text or with the output of another writer. WritePnumLines prints a histogram that
 * CountByPnum normally fills first, while WriteSummary needs only the store. TExportStream takes
 * the same records one at a time and must be closed before its file is compared with the one
 * SaveLayout writes.
 */
#include "output/ResultStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "common/FileError.h"
#include "lang/LanguagePack.h"
#include "output/MemorySinks.h"
#include "support/TempDir.h"

namespace {

// Leaves the other fields at their defaults, which is enough for the histogram and the protocol,
// where only pnum matters.
TAveragedPoint WithPnum(int32_t pnum) {
  TAveragedPoint r;
  r.pnum = pnum;
  return r;
}

// The deviations and sI stay at their defaults. The export tests rely on these being zero, since
// they expect 0.00000 in those columns.
TAveragedPoint Point(Extended x, Extended y, Extended z, int32_t i, int32_t pnum) {
  TAveragedPoint r;
  r.X = x;
  r.Y = y;
  r.Z = z;
  r.I = i;
  r.pnum = pnum;
  return r;
}

// Two records that exercise every column: signs, a value that rounds to zero, a
// negative intensity, deviations in every field.
// count records of assorted coordinates, deviations, intensities and pnum 1..3.
void FillRandomly(TResultStore& store, int32_t count, unsigned state) {
  store.SetCount(count);
  // A linear congruential generator on unsigned arithmetic, which wraps without undefined
  // behaviour. The seed is a by-value parameter captured by reference, so calls advance it within
  // one fill and the same seed gives the same records again.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    // With a 32-bit unsigned, the shifted state is below 268435456, so the result lies between
    // -100 and about 168.4 and both signs occur. The shift also drops the lowest bits, which vary
    // least in such a generator.
    return static_cast<Extended>(state >> 4) / 1000003 - 100;
  };
  for (TAveragedPoint& r : store.Points) {
    r.X = next();
    r.Y = next();
    r.Z = next() / 7;
    // One draw serves all seven fields. It lies between -0.01 and about 0.017, so negative
    // deviations reach the writers too.
    r.sX = r.sY = r.sZ = r.sD = r.sW = r.sZe = r.sI = next() / 1e4L;
    // Reuses the state left by the last draw and maps its remainder 0..4095 to -2048..2047.
    r.I = static_cast<int32_t>(state % 4096) - 2048;
    r.pnum = 1 + static_cast<int32_t>(state % 3);
  }
}

TResultStore TwoRecords() {
  TResultStore store;
  TAveragedPoint a = Point(1.5L, -2.25L, 0.000004L, 17, 12);
  a.sX = 0.001L;
  a.sY = 0.002L;
  a.sZ = 0.003L;
  a.sD = 0.004L;
  a.sW = 0.0025L;
  a.sZe = 0.0031L;
  a.sI = 12.3456789L;
  store.Points.push_back(a);
  store.Points.push_back(Point(10, 20, 30, -5, 1));
  return store;
}

}  // namespace

TEST(PointDepot, SetCountGrowsShrinksAndIgnoresNegative) {
  TResultStore store;
  store.SetCount(3);
  for (int32_t k = 0; k < 3; ++k) store.Points[k] = Point(k + 1, k + 2, k + 3, k + 4, k + 5);
  // Growing must keep the three filled records and append zeroed ones. The loops below check the
  // two ranges separately.
  store.SetCount(5);
  ASSERT_EQ(store.Count(), 5);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(store.Points[k].X, k + 1);
    EXPECT_EQ(store.Points[k].pnum, k + 5);
  }
  for (int32_t k = 3; k < 5; ++k) {
    const TAveragedPoint& r = store.Points[k];
    EXPECT_TRUE(r.X == 0 && r.Y == 0 && r.Z == 0 && r.sD == 0 && r.sW == 0 && r.sZe == 0 &&
                r.sX == 0 && r.sY == 0 && r.sZ == 0 && r.I == 0 && r.sI == 0 && r.pnum == 0);
  }
  store.SetCount(-1);
  EXPECT_EQ(store.Count(), 5);
  // Shrinking cuts from the end, so record 1 keeps its Y of 1 + 2 = 3.
  store.SetCount(2);
  ASSERT_EQ(store.Count(), 2);
  EXPECT_EQ(store.Points[1].Y, 3);
  store.SetCount(0);
  EXPECT_EQ(store.Count(), 0);
  store.SetCount(4);
  store.Clear();
  EXPECT_EQ(store.Count(), 0);
}

TEST(PointDepot, CountByPnum) {
  TResultStore store;
  for (int32_t p : {1, 3, 3, 2, 3}) store.Points.push_back(WithPnum(p));
  // Starts with the wrong size and with -1 in each entry, so leftovers would show if CountByPnum
  // did not resize and reset the vector.
  std::vector<int32_t> histogram(9, -1);
  store.CountByPnum(3, histogram);
  // Entry 0 holds the number of classes and entry p the number of records with that pnum: for 1,
  // 3, 3, 2, 3 that is one 1, one 2 and three 3s.
  EXPECT_EQ(histogram, (std::vector<int32_t>{3, 1, 1, 3}));

  // Records that no completed run makes are counted nowhere and touch nothing.
  for (int32_t p :
       {0, -1, 4, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
    store.Points.push_back(WithPnum(p));
  store.CountByPnum(3, histogram);
  EXPECT_EQ(histogram, (std::vector<int32_t>{3, 1, 1, 3}));
  // With one class, the records with pnum 2 and 3 fall out of range too, which leaves a single
  // counted record.
  store.CountByPnum(1, histogram);
  EXPECT_EQ(histogram, (std::vector<int32_t>{1, 1}));
  store.CountByPnum(0, histogram);
  EXPECT_EQ(histogram, (std::vector<int32_t>{0}));
  // A negative class count gives the same result as 0: just the leading entry, set to 0.
  store.CountByPnum(-2, histogram);
  EXPECT_EQ(histogram, (std::vector<int32_t>{0}));
}

// Each class gets a line with its number, count and share, even when the count is 0. In the first
// case three of five records have pnum 3, hence 60.000%.
TEST(PointDepot, PnumLines) {
  TLanguagePack lang;
  struct Case {
    std::vector<int32_t> pnums;  // one record per entry
    int32_t scans;
    char sep;
    std::vector<std::string> lines;
  } cases[] = {
      {{1, 3, 3, 2, 3}, 3, '.', {"1: 1 20.000%", "2: 1 20.000%", "3: 3 60.000%"}},
      {{1, 3, 3, 2, 3}, 3, ',', {"1: 1 20,000%", "2: 1 20,000%", "3: 3 60,000%"}},
      {{2, 2, 2, 2}, 3, '.', {"1: 0 0.000%", "2: 4 100.000%", "3: 0 0.000%"}},
      {{1, 1, 2}, 2, '.', {"1: 2 66.667%", "2: 1 33.333%"}},
  };
  for (const auto& c : cases) {
    TResultStore store;
    for (int32_t p : c.pnums) store.Points.push_back(WithPnum(p));
    std::vector<int32_t> histogram;
    store.CountByPnum(c.scans, histogram);
    MemoryTextLines protocol;
    // A line already present must survive, because WritePnumLines appends, unlike WriteSummary.
    protocol.Add("kept");
    store.WritePnumLines(protocol, histogram, lang, c.sep);
    std::vector<std::string> expected = {"kept", "", "Statistics of the averaged point number:"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(protocol.Items, expected);
  }

  // 1 500 of 20 000 records.
  TResultStore store;
  store.SetCount(20000);
  for (int32_t k = 0; k < 20000; ++k) store.Points[k].pnum = k < 1500 ? 3 : 1;
  std::vector<int32_t> histogram;
  store.CountByPnum(3, histogram);
  MemoryTextLines protocol;
  store.WritePnumLines(protocol, histogram, lang, '.');
  // An ASSERT, because the lines below index into Items. Five is the blank line, the heading and
  // three classes.
  ASSERT_EQ(protocol.Items.size(), 5u);
  EXPECT_EQ(protocol.Items[2], "1: 18500 92.500%");
  EXPECT_EQ(protocol.Items[3], "2: 0 0.000%");
  EXPECT_EQ(protocol.Items[4], "3: 1500 7.500%");
}

TEST(PointDepot, PnumLinesNeverReadPastTheHistogram) {
  TLanguagePack lang;
  TResultStore store;
  store.Points.push_back(WithPnum(1));
  MemoryTextLines protocol;
  store.WritePnumLines(protocol, {5, 1}, lang, '.');  // claims 5 classes, holds 1
  EXPECT_EQ(protocol.Items, (std::vector<std::string>{
                                "", "Statistics of the averaged point number:", "1: 1 100.000%"}));
  // An empty store prints its classes with a share of 0 instead of dividing by 0.
  TResultStore empty;
  // Needed because WritePnumLines appends: the lines of the first call would otherwise precede the
  // expected ones.
  protocol.Clear();
  empty.WritePnumLines(protocol, {2, 0, 0}, lang, '.');
  EXPECT_EQ(protocol.Items,
            (std::vector<std::string>{"", "Statistics of the averaged point number:", "1: 0 0.000%",
                                      "2: 0 0.000%"}));
}

// For pnum 1, 3, 3, 2, 3 the Average row is 12 / 5 = 2.40. The HarMean row expects the root mean
// square, sqrt(32 / 5) = 2.53; a harmonic mean of these values would be 2.00.
TEST(PointDepot, WriteSummaryReplacesTheProtocol) {
  TLanguagePack lang;
  TResultStore store;
  for (int32_t p : {1, 3, 3, 2, 3}) store.Points.push_back(WithPnum(p));
  MemoryTextLines protocol;
  protocol.Add("load summary of before");
  store.WriteSummary(protocol, 3, lang, '.');
  const std::vector<std::string> expected = {
      "Accuracy characteristics of the results:",
      "",
      "Maximal, minimal and average values of standard deviations and pnum:",
      " ",
      "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum",
      "Maximal 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 3.00",
      "Minimal 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 1.00",
      "Average 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 2.40",
      "HarMean 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 2.53",
      "",
      "Statistics of the averaged point number:",
      "1: 1 20.000%",
      "2: 1 20.000%",
      "3: 3 60.000%",
  };
  EXPECT_EQ(protocol.Items, expected);
}

TEST(PointExport, EveryLayoutByteForByte) {
  const TResultStore store = TwoRecords();
  const std::string a = "1.50000 -2.25000 0.00000", b = "10.00000 20.00000 30.00000";
  const std::string aDev = "0.00100 0.00200 0.00300 0.00400 0.00250 0.00310";
  const std::string bDev = "0.00000 0.00000 0.00000 0.00000 0.00000 0.00000";
  const std::string expected[8] = {
      a + "\r\n" + b + "\r\n",
      a + " 17\r\n" + b + " -5\r\n",
      "1.50000,-2.25000,0.00000\r\n10.00000,20.00000,30.00000\r\n",
      "1.50000,-2.25000,0.00000,17\r\n10.00000,20.00000,30.00000,-5\r\n",
      "0 " + a + "\r\n1 " + b + "\r\n",
      "0 " + a + " 17\r\n1 " + b + " -5\r\n",
      "0 " + a + " 12 " + aDev + " \r\n1 " + b + " 1 " + bDev + " \r\n",
      "0 " + a + " 17 12 " + aDev + " 12.34600\r\n1 " + b + " -5 1 " + bDev + " 0.00000\r\n",
  };
  TempDir dir;
  for (int layout = 0; layout < 8; ++layout) {
    const std::string path = dir.File("layout" + std::to_string(layout) + ".txt");
    store.SaveLayout(layout, path, '.', 0);
    EXPECT_EQ(ReadFileBytes(path), expected[layout]) << "layout " << layout;
  }
}

TEST(PointExport, WritersWithOtherSeparators) {
  const TResultStore store = TwoRecords();
  TempDir dir;
  const std::string path = dir.File("out.txt");
  struct Case {
    int layout;
    char dec;
    const char* firstLine;
  } cases[] = {
      // Separator and decimal separator are not checked against each other.
      {2, ',', "1,50000,-2,25000,0,00000\r\n"},
      {0, ',', "1,50000 -2,25000 0,00000\r\n"},
      {7, ',',
       "0 1,50000 -2,25000 0,00000 17 12 0,00100 0,00200 0,00300 0,00400 0,00250 "
       "0,00310 12,34600\r\n"},
  };
  for (const auto& c : cases) {
    store.SaveLayout(c.layout, path, c.dec, 0);
    // Cuts the file to the length of the expected line, so only the first record is compared.
    EXPECT_EQ(ReadFileBytes(path).substr(0, std::strlen(c.firstLine)), c.firstLine)
        << "layout " << c.layout;
  }
  // The writers take any field separator, a tab for instance.
  store.SaveNumberedXYZDev(path, '\t', '.', 2);
  EXPECT_EQ(ReadFileBytes(path),
            "0\t1.50000\t-2.25000\t0.00000\t12\t0.00100\t0.00200\t0.00300\t0.00400\t0.00250\t"
            "0.00310\t\r\n");
}

TEST(PointExport, NumberColumnsAndLargeCoordinates) {
  TResultStore store;
  // Expected for X is 1234567.89100, with zeros after the third decimal, while the smaller Y keeps
  // five decimals. Z rounds to zero and must lose its minus sign.
  store.Points.push_back(Point(1234567.891234L, -12.3456789L, -0.000004L, 2147483647, 9999));
  store.Points.push_back(Point(0, 0, 0, std::numeric_limits<int32_t>::min(), 10));
  TempDir dir;
  const std::string path = dir.File("big.txt");
  store.SaveNumberedXYZDev(path, ' ', '.', 0);
  const std::string zeros = "0.00000 0.00000 0.00000 0.00000 0.00000 0.00000 ";
  EXPECT_EQ(ReadFileBytes(path), "0 1234567.89100 -12.34568 0.00000 9999 " + zeros +
                                     "\r\n1 0.00000 0.00000 0.00000 10 " + zeros + "\r\n");
  store.SaveXYZI(path, ' ', '.', 0);
  EXPECT_EQ(ReadFileBytes(path),
            "1234567.89100 -12.34568 0.00000 2147483647\r\n"
            "0.00000 0.00000 0.00000 -2147483648\r\n");
}

// The number column is the position in the store, not a running count of written lines: a minimum
// of 3 keeps records 0 and 2 and still numbers them 0 and 2.
TEST(PointExport, MinPnumFilterKeepsTheRecordIndex) {
  TResultStore store;
  store.Points = {Point(1, 1, 1, 0, 3), Point(2, 2, 2, 0, 1), Point(3, 3, 3, 0, 4),
                  Point(4, 4, 4, 0, 2)};
  TempDir dir;
  const std::string path = dir.File("filtered.txt");
  store.SaveLayout(4, path, '.', 3);
  EXPECT_EQ(ReadFileBytes(path), "0 1.00000 1.00000 1.00000\r\n2 3.00000 3.00000 3.00000\r\n");
  // pnum equal to the minimum is kept.
  store.SaveLayout(5, path, '.', 2);
  EXPECT_EQ(ReadFileBytes(path),
            "0 1.00000 1.00000 1.00000 0\r\n2 3.00000 3.00000 3.00000 0\r\n"
            "3 4.00000 4.00000 4.00000 0\r\n");

  // A minimum above every pnum creates an empty file, replacing what was there.
  const std::string existing = dir.Write("existing.txt", "old contents\r\n");
  // The highest pnum is 4, so no record passes. Unlike an empty store, which leaves an existing
  // file alone, a filtered-out one still replaces it.
  store.SaveLayout(0, existing, '.', 5);
  ASSERT_TRUE(std::filesystem::exists(existing));
  EXPECT_EQ(std::filesystem::file_size(existing), 0u);
}

TEST(PointExport, ExistingFileIsReplaced) {
  TempDir dir;
  // The old file is far longer than the 25 bytes written, so any part of it left behind would
  // break the comparison.
  const std::string path = dir.Write("old.txt", std::string(1000, 'x'));
  TResultStore store;
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  store.SaveXYZ(path, ',', '.', 0);
  EXPECT_EQ(ReadFileBytes(path), "1.00000,2.00000,3.00000\r\n");
}

TEST(PointExport, EmptyStoreWritesNothing) {
  TempDir dir;
  // With no records the writers must return before touching the path: no new file appears and an
  // existing one keeps its contents.
  const TResultStore empty;
  const std::string kept = dir.Write("kept.txt", "untouched");
  for (int layout = 0; layout < 8; ++layout) {
    const std::string path = dir.File("none" + std::to_string(layout) + ".txt");
    empty.SaveLayout(layout, path, '.', 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "layout " << layout;
    empty.SaveLayout(layout, kept, '.', 0);
    EXPECT_EQ(ReadFileBytes(kept), "untouched");
  }
  // Not even an unwritable path is an error then.
  EXPECT_NO_THROW(empty.SaveXYZ(dir.File("no/such/folder.txt"), ' ', '.', 0));
}

TEST(PointExport, ManyRecordsCrossTheWriteBuffer) {
  TResultStore store;
  const int32_t n = 120000;  // about 4.5 MB in layout 4, several buffer flushes
  store.SetCount(n);
  std::string expected;
  for (int32_t k = 0; k < n; ++k) {
    store.Points[k] = Point(k % 10, 2, 3.5L, 0, 1 + k % 3);
    // Mirrors the filter passed to SaveNumberedXYZ: records whose k is a multiple of 3 have pnum 1
    // and are skipped, while the others keep k as their number.
    if (1 + k % 3 >= 2)
      expected += std::to_string(k) + " " + std::to_string(k % 10) + ".00000 2.00000 3.50000\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("many.txt");
  store.SaveNumberedXYZ(path, ' ', '.', 2);
  const std::string written = ReadFileBytes(path);
  EXPECT_EQ(written.size(), expected.size());
  // Compared as a bool, because EXPECT_EQ would print both multi-megabyte strings on a mismatch.
  // The size check above gives a first hint instead.
  EXPECT_TRUE(written == expected);
}

TEST(PointExport, FileErrors) {
  TResultStore store;
  // At least one record is needed, since an empty store reports no error even for an unwritable
  // path.
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  TempDir dir;
  const std::string missing = dir.File("no-such-folder/out.txt");
  try {
    store.SaveLayout(0, missing, '.', 0);
    ADD_FAILURE() << "no TFileError for a missing folder";
  } catch (const TFileError& e) {
    // The exception must carry the path as passed in and the system's text for the error code.
    EXPECT_EQ(e.Path, missing);
    EXPECT_EQ(e.SystemMessage, std::strerror(ENOENT));
  }
  // A folder in place of the file.
  EXPECT_THROW(store.SaveLayout(7, dir.Path().string(), '.', 0), TFileError);
}

// Linux lets this device be opened but fails writes to it with ENOSPC. A single short record may
// sit in a buffer until the end, so an error that appears only at the final flush has to be
// reported as well.
TEST(PointExport, FullDiskIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // One record, and a store large enough to be formatted on two threads.
  for (std::size_t count : {std::size_t{1}, std::size_t{70001}}) {
    TResultStore store;
    store.Points.assign(count, Point(1, 2, 3, 0, 1));
    store.ExportThreads = 2;
    try {
      store.SaveXYZ("/dev/full", ' ', '.', 0);
      ADD_FAILURE() << "a write to a full device passed as success, " << count << " records";
    } catch (const TFileError& e) {
      EXPECT_EQ(e.Path, "/dev/full");
      EXPECT_EQ(e.SystemMessage, std::strerror(ENOSPC));
    }
  }
}

// The position of a name in this list is the layout index that SaveLayout takes, so reordering it
// changes what callers get. Valid indices are 0 to 7, and a bad one must throw before any file is
// created.
TEST(PointExport, LayoutListAndUnknownLayout) {
  EXPECT_EQ(ExportLayoutNames(),
            (std::vector<std::string>{"X Y Z", "X Y Z I", "X, Y, Z", "X, Y, Z, I", "# X Y Z",
                                      "# X Y Z I", "# X Y Z PNum sX sY sZ sD sW sZe",
                                      "# X Y Z  I PNum sX sY sZ sD sW sZe sI"}));
  TResultStore store;
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  TempDir dir;
  EXPECT_THROW(store.SaveLayout(8, dir.File("x.txt"), '.', 0), std::out_of_range);
  EXPECT_THROW(store.SaveLayout(-1, dir.File("x.txt"), '.', 0), std::out_of_range);
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.txt")));
}

// Large stores are formatted on two threads in alternating blocks: every layout, with
// and without a pnum filter, must give the bytes of the single-thread writer.
TEST(PointExport, ThreadsWriteTheSameBytes) {
  TResultStore store;
  FillRandomly(store, 70001, 3);  // four and a bit blocks
  TempDir dir;
  for (int layout = 0; layout < 8; ++layout) {
    for (int32_t minPnum : {0, 2}) {
      // The single-thread file is the reference. It is written anew for each layout and filter,
      // before the thread count changes.
      store.ExportThreads = 1;
      const std::string single = dir.File("single.txt");
      store.SaveLayout(layout, single, ',', minPnum);
      for (int threads : {0, 2, 3}) {
        store.ExportThreads = threads;
        const std::string shared = dir.File("shared.txt");
        store.SaveLayout(layout, shared, ',', minPnum);
        EXPECT_EQ(ReadFileBytes(shared), ReadFileBytes(single))
            << "layout " << layout << ", minPnum " << minPnum << ", threads " << threads;
      }
    }
  }
}

// Records written one by one as a run hands them over: every layout, with and without
// a pnum filter, gives the file the store writes; no record, no file; a full disk is
// reported.
TEST(ExportStream, SameBytesAsTheStore) {
  TResultStore store;
  FillRandomly(store, 40000, 5);  // past the write buffer in every layout
  TempDir dir;
  for (int layout = 0; layout < 8; ++layout) {
    for (int32_t minPnum : {0, 2}) {
      const std::string whole = dir.File("whole.txt");
      store.SaveLayout(layout, whole, ',', minPnum);
      const std::string streamed = dir.File("streamed.txt");
      // Takes the layout first and the path second, the same order as SaveLayout.
      TExportStream out(layout, streamed, ',', minPnum);
      // The caller supplies the index, which becomes the number column. Records below the minimum
      // are offered as well, and the stream does the filtering.
      for (std::size_t i = 0; i < store.Points.size(); ++i)
        out.Add(static_cast<int64_t>(i), store.Points[i]);
      out.Close();
      out.Close();  // a second close changes nothing
      // Adding after Close is a usage error and throws, rather than reopening or extending the
      // finished file.
      EXPECT_THROW(out.Add(0, store.Points[0]), std::logic_error);
      EXPECT_TRUE(ReadFileBytes(streamed) == ReadFileBytes(whole))
          << "layout " << layout << ", minPnum " << minPnum;
    }
  }
  EXPECT_THROW(TExportStream(8, dir.File("x.txt"), '.', 0), std::out_of_range);
  {
    // A stream that is opened and closed without a record must leave no file behind, like an empty
    // store.
    TExportStream none(0, dir.File("none.txt"), '.', 0);
    none.Close();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.txt")));
  if (std::filesystem::exists("/dev/full")) {
    // Constructed outside the try block, so opening the device must succeed. The error may then
    // surface in Add, once enough data has gathered, or only in Close, so both calls stand inside
    // the try.
    TExportStream full(0, "/dev/full", '.', 0);
    try {
      for (int i = 0; i < 100000; ++i) full.Add(i, store.Points[0]);
      full.Close();
      ADD_FAILURE() << "a write to a full device passed as success";
    } catch (const TFileError& e) {
      EXPECT_EQ(e.SystemMessage, std::strerror(ENOSPC));
    }
  }
}
