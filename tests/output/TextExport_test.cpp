#include "output/TextExport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "common/FileError.h"
#include "common/HugePages.h"
#include "output/ResultStore.h"
#include "support/TempDir.h"

namespace {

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
  store.Points.resize(static_cast<size_t>(count));
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<Extended>(state >> 4) / 1000003 - 100;
  };
  for (TAveragedPoint& r : store.Points) {
    r.X = next();
    r.Y = next();
    r.Z = next() / 7;
    r.sX = r.sY = r.sZ = r.sD = r.sW = r.sZe = r.sI = next() / 1e4L;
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

// The export of a whole store, as the desktop program writes it.
void Save(const TResultStore& store, int layout, const std::string& path, char dec,
          int32_t minPnum) {
  TExportContext context;
  context.DecimalSeparator = dec;
  context.MinPnum = minPnum;
  TTextExport file(path, layout, context);
  file.AddAll(store.Points.data(), store.Points.size());
  file.Commit();
}

}  // namespace

TEST(TextExport, EveryLayoutByteForByte) {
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
    Save(store, layout, path, '.', 0);
    EXPECT_EQ(ReadFileBytes(path), expected[layout]) << "layout " << layout;
  }
}

TEST(TextExport, WritersWithOtherSeparators) {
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
    Save(store, c.layout, path, c.dec, 0);
    EXPECT_EQ(ReadFileBytes(path).substr(0, std::strlen(c.firstLine)), c.firstLine)
        << "layout " << c.layout;
  }
}

TEST(TextExport, NumberColumnsAndLargeCoordinates) {
  TResultStore store;
  store.Points.push_back(Point(1234567.891234L, -12.3456789L, -0.000004L, 2147483647, 9999));
  store.Points.push_back(Point(0, 0, 0, std::numeric_limits<int32_t>::min(), 10));
  TempDir dir;
  const std::string path = dir.File("big.txt");
  Save(store, 6, path, '.', 0);
  const std::string zeros = "0.00000 0.00000 0.00000 0.00000 0.00000 0.00000 ";
  EXPECT_EQ(ReadFileBytes(path), "0 1234567.89100 -12.34568 0.00000 9999 " + zeros +
                                     "\r\n1 0.00000 0.00000 0.00000 10 " + zeros + "\r\n");
  Save(store, 1, path, '.', 0);
  EXPECT_EQ(ReadFileBytes(path),
            "1234567.89100 -12.34568 0.00000 2147483647\r\n"
            "0.00000 0.00000 0.00000 -2147483648\r\n");
}

TEST(TextExport, MinPnumFilterKeepsTheRecordIndex) {
  TResultStore store;
  store.Points = {Point(1, 1, 1, 0, 3), Point(2, 2, 2, 0, 1), Point(3, 3, 3, 0, 4),
                  Point(4, 4, 4, 0, 2)};
  TempDir dir;
  const std::string path = dir.File("filtered.txt");
  Save(store, 4, path, '.', 3);
  EXPECT_EQ(ReadFileBytes(path), "0 1.00000 1.00000 1.00000\r\n2 3.00000 3.00000 3.00000\r\n");
  // pnum equal to the minimum is kept.
  Save(store, 5, path, '.', 2);
  EXPECT_EQ(ReadFileBytes(path),
            "0 1.00000 1.00000 1.00000 0\r\n2 3.00000 3.00000 3.00000 0\r\n"
            "3 4.00000 4.00000 4.00000 0\r\n");

  // A minimum above every pnum creates an empty file, replacing what was there.
  const std::string existing = dir.Write("existing.txt", "old contents\r\n");
  Save(store, 0, existing, '.', 5);
  ASSERT_TRUE(std::filesystem::exists(existing));
  EXPECT_EQ(std::filesystem::file_size(existing), 0u);
}

TEST(TextExport, ExistingFileIsReplaced) {
  TempDir dir;
  const std::string path = dir.Write("old.txt", std::string(1000, 'x'));
  TResultStore store;
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  Save(store, 2, path, '.', 0);
  EXPECT_EQ(ReadFileBytes(path), "1.00000,2.00000,3.00000\r\n");
}

TEST(TextExport, EmptyStoreWritesNothing) {
  TempDir dir;
  const TResultStore empty;
  const std::string kept = dir.Write("kept.txt", "untouched");
  for (int layout = 0; layout < 8; ++layout) {
    const std::string path = dir.File("none" + std::to_string(layout) + ".txt");
    Save(empty, layout, path, '.', 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "layout " << layout;
    Save(empty, layout, kept, '.', 0);
    EXPECT_EQ(ReadFileBytes(kept), "untouched");
  }
  // Not even an unwritable path is an error then.
  EXPECT_NO_THROW(Save(empty, 0, dir.File("no/such/folder.txt"), '.', 0));
}

TEST(TextExport, ManyRecordsCrossTheWriteBuffer) {
  TResultStore store;
  const int32_t n = 120000;  // about 4.5 MB in layout 4, several buffer flushes
  store.Points.resize(static_cast<size_t>(n));
  std::string expected;
  for (int32_t k = 0; k < n; ++k) {
    store.Points[k] = Point(k % 10, 2, 3.5L, 0, 1 + k % 3);
    if (1 + k % 3 >= 2)
      expected += std::to_string(k) + " " + std::to_string(k % 10) + ".00000 2.00000 3.50000\r\n";
  }
  TempDir dir;
  const std::string path = dir.File("many.txt");
  Save(store, 4, path, '.', 2);
  const std::string written = ReadFileBytes(path);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(TextExport, FileErrors) {
  TResultStore store;
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  TempDir dir;
  const std::string missing = dir.File("no-such-folder/out.txt");
  try {
    Save(store, 0, missing, '.', 0);
    ADD_FAILURE() << "no TFileError for a missing folder";
  } catch (const TFileError& e) {
    EXPECT_EQ(e.Path, missing);
    EXPECT_EQ(e.SystemMessage, std::strerror(ENOENT));
  }
  // A folder in place of the file.
  EXPECT_THROW(Save(store, 7, dir.Path().string(), '.', 0), TFileError);
}

// A write that fails half-way (here: the file size limit of the process, as a full disk
// would) is reported with the target's name, and the target keeps what it held.
TEST(TextExport, FailedWriteIsReportedAndLeavesTheTargetAlone) {
  TempDir dir;
  const std::string path = dir.Write("kept.txt", "earlier export");
#ifndef _WIN32  // Windows has no file size limit to make a write fail
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // One record, and a store large enough to be formatted on two threads.
  for (std::size_t count : {std::size_t{1}, std::size_t{70001}}) {
    TResultStore store;
    store.Points.assign(count, Point(1, 2, 3, 0, 1));
    rlimit small = old;
    small.rlim_cur = count == 1 ? 10 : 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
      Save(store, 0, path, '.', 0);
      ADD_FAILURE() << "a failed write passed as success, " << count << " records";
    } catch (const TFileError& e) {
      EXPECT_EQ(e.Path, path);
      EXPECT_EQ(e.SystemMessage, std::strerror(EFBIG));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(ReadFileBytes(path), "earlier export");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  std::signal(SIGXFSZ, previous);
#endif
  // A device is no file to replace.
  if (std::filesystem::exists("/dev/full")) {
    TResultStore store;
    store.Points.assign(1, Point(1, 2, 3, 0, 1));
    EXPECT_THROW(Save(store, 0, "/dev/full", '.', 0), TFileError);
  }
}

TEST(TextExport, LayoutListAndUnknownLayout) {
  EXPECT_EQ(ExportLayoutNames(),
            (std::vector<std::string>{"X Y Z", "X Y Z I", "X, Y, Z", "X, Y, Z, I", "# X Y Z",
                                      "# X Y Z I", "# X Y Z PNum sX sY sZ sD sW sZe",
                                      "# X Y Z  I PNum sX sY sZ sD sW sZe sI"}));
  TResultStore store;
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  TempDir dir;
  EXPECT_THROW(Save(store, 8, dir.File("x.txt"), '.', 0), std::out_of_range);
  EXPECT_THROW(Save(store, -1, dir.File("x.txt"), '.', 0), std::out_of_range);
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.txt")));
}

// Records offered one by one as a run hands them over give, in every layout and with
// and without a pnum filter, the bytes of the whole store offered at once, which large
// stores format on two threads in alternating blocks; no record, no file.
TEST(TextExport, OneByOneGivesTheBytesOfAllAtOnce) {
  TResultStore store;
  FillRandomly(store, 70001, 5);  // four and a bit blocks, past the write buffer
  TempDir dir;
  for (int layout = 0; layout < 8; ++layout) {
    for (int32_t minPnum : {0, 2}) {
      const std::string whole = dir.File("whole.txt");
      Save(store, layout, whole, ',', minPnum);
      const std::string streamed = dir.File("streamed.txt");
      TExportContext context;
      context.DecimalSeparator = ',';
      context.MinPnum = minPnum;
      TTextExport out(streamed, layout, context);
      for (std::size_t i = 0; i < store.Points.size(); ++i)
        out.Add(static_cast<int64_t>(i), store.Points[i]);
      out.Commit();
      out.Commit();  // a second commit changes nothing
      EXPECT_THROW(out.Add(0, store.Points[0]), std::logic_error);
      EXPECT_TRUE(ReadFileBytes(streamed) == ReadFileBytes(whole))
          << "layout " << layout << ", minPnum " << minPnum;
    }
  }
  EXPECT_THROW(TTextExport(dir.File("x.txt"), 8, TExportContext{}), std::out_of_range);
  {
    TTextExport none(dir.File("none.txt"), 0, TExportContext{});
    none.Commit();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.txt")));
}

// A scan read without a station (LAS with one given) has it added back; the reference
// scan's pose is applied only on request.
TEST(TextExport, AddsTheStationBackAndAppliesThePoseOnRequest) {
  TScan reference;
  reference.Station = TVector3{100, 0, 0};
  TPose quarterTurn;
  quarterTurn.Rotation[0][0] = 0;
  quarterTurn.Rotation[0][1] = -1;
  quarterTurn.Rotation[1][0] = 1;
  quarterTurn.Rotation[1][1] = 0;
  reference.Pose = quarterTurn;
  TResultStore store;
  store.Points.push_back(Point(1, 2, 3, 0, 1));
  TempDir dir;
  for (const bool apply : {false, true}) {
    TExportContext context;
    context.Reference = &reference;
    context.ApplyPose = apply;
    const std::string path = dir.File("moved.txt");
    TTextExport file(path, 0, context);
    file.AddAll(store.Points.data(), store.Points.size());
    file.Commit();
    EXPECT_EQ(ReadFileBytes(path),
              apply ? "-2.00000 101.00000 3.00000\r\n" : "101.00000 2.00000 3.00000\r\n");
  }
}
