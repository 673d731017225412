// The outputs of `average` (the export and its map) against what a user may get wrong:
// an output that is a scan given as FILE#K, two outputs that are one file, a disk that
// fills up between the export and the map, a read-only file, an empty name. Nothing of a
// user's files may be lost, and nothing may pass as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A raster of 12 x 8 directions 0.05 gon apart, 10 m away (`farther` more), as X Y Z.
std::string Raster(double farther) {
  std::string text;
  for (int c = 0; c < 12; ++c)
    for (int r = 0; r < 8; ++r) {
      const double w = (60 + 0.05 * c) * M_PI / 200, ze = (99 + 0.05 * r) * M_PI / 200;
      const double d = 10 + farther;
      char line[128];
      std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", d * std::sin(ze) * std::cos(w),
                    d * std::sin(ze) * std::sin(w), d * std::cos(ze));
      text += line;
    }
  return text;
}

// A raster of `columns` x `rows` directions 0.05 gon apart whose distances vary by up to
// 1 m from cell to cell (a map of them does not pack small), `farther` more.
std::string UnevenRaster(int columns, int rows, double farther) {
  std::string text;
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      const double w = (60 + 0.05 * c) * M_PI / 200, ze = (99 + 0.05 * r) * M_PI / 200;
      const double d = 10 + farther + ((c * 7919 + r * 104729) % 1000) / 1000.0;
      char line[128];
      std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", d * std::sin(ze) * std::cos(w),
                    d * std::sin(ze) * std::sin(w), d * std::cos(ze));
      text += line;
    }
  return text;
}

// A PTX file of two scans of one and two points.
std::string TwoScanPtx() {
  const std::string header = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  return "1\n1\n" + header + "10 0 1 0.5\n" + "2\n1\n" + header + "10 0 1 0.5\n0 10 2 0.25\n";
}

struct Fixture {
  TempDir Dir;
  std::string Scan0 = Dir.Write("scan0.txt", Raster(0));
  std::string Scan1 = Dir.Write("scan1.txt", Raster(0.003));

  Outcome Average(const std::vector<std::string>& args, const TRunOptions& options = {}) const {
    std::vector<std::string> all = {"average", "--step-v", "0.05", "--step-hz", "0.05"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(Dir, CLI_PATH, all, options);
  }
};

// Temporary files left beside the outputs.
std::vector<std::string> Leftovers(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir.Path()))
    if (e.path().filename().string().find(".tmp") != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs the command line with the process's file size limit at `bytes`: a write past it
// fails (EFBIG) as on a full disk. The limit and SIGXFSZ ignored are inherited.
Outcome RunWithFileLimit(const TempDir& dir, const std::vector<std::string>& args, rlim_t bytes) {
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) ADD_FAILURE() << "setrlimit failed";
  TRunOptions options;
  options.Stdout = "/dev/null";
  const Outcome r = RunProgram(dir, CLI_PATH, args, options);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  return r;
}

}  // namespace

// A scan given as FILE#K is FILE: neither output may replace it.
TEST(CliOutputs, AScanGivenByItsNumberIsNeverReplaced) {
  Fixture f;
  const std::string proj = f.Dir.Write("proj.ptx", TwoScanPtx());
  const std::string copy = f.Dir.Write("s1.txt", Raster(0.003));
  struct Case {
    std::vector<std::string> Args;
    std::string Kept, Says;
  };
  const std::vector<Case> cases = {
      {{"-o", proj, proj + "#1", proj + "#2"},
       proj,
       "'" + proj + "' is the scan file '" + proj + "#1': the export"},
      {{"-o", copy, f.Scan0, copy + "#1"},
       copy,
       "'" + copy + "' is the scan file '" + copy + "#1': the export"},
      {{"-o", f.Dir.File("out.txt"), "--map", proj, f.Scan0, proj + "#2"},
       proj,
       "'" + proj + "' is the scan file '" + proj + "#2': the map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    const std::string before = ReadFileBytes(c.Kept);
    const Outcome r = f.Average(c.Args);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Has(r.Err, c.Says)) << r.Err;
    EXPECT_EQ(r.Out, "");  // refused before loading
    EXPECT_EQ(ReadFileBytes(c.Kept), before);
  }
  EXPECT_FALSE(fs::exists(f.Dir.File("out.txt")));
  EXPECT_TRUE(Leftovers(f.Dir).empty());
}

// The map and the export one file, by its name, a link, a hard link or another spelling
// of a name not there yet: refused before loading, the earlier export kept.
TEST(CliOutputs, TwoOutputsThatAreOneFileAreRefused) {
  Fixture f;
  const std::string out = f.Dir.Write("r.txt", "earlier export");
  fs::create_symlink(out, f.Dir.File("link.png"));
  fs::create_hard_link(out, f.Dir.File("hard.png"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {out, out},
      {out, f.Dir.File("link.png")},
      {out, f.Dir.File("hard.png")},
      {f.Dir.File("new.txt"), f.Dir.File("./new.txt")},
  };
  for (const auto& [export_, map] : cases) {
    SCOPED_TRACE(map);
    const Outcome r = f.Average({"-o", export_, "--map", map, f.Scan0, f.Scan1});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Has(r.Err, "--map '" + map + "' is the export file '" + export_ + "'")) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ReadFileBytes(out), "earlier export");
    EXPECT_FALSE(fs::exists(f.Dir.File("new.txt")));
  }
  EXPECT_TRUE(Leftovers(f.Dir).empty());
}

// The export and the map are replaced together or not at all: a disk that fills up while
// the export is written, or while the map is written after the export was complete (with
// --min-pnum 2 the export holds the 4 points of the second scan only, the map all 6000),
// leaves both earlier files; the same run without the limit replaces both.
TEST(CliOutputs, AFailedMapWriteLeavesTheEarlierExportAndMap) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", UnevenRaster(100, 60, 0));
  const std::string b = dir.Write("b.txt", UnevenRaster(2, 2, 0.003));
  const std::string map = dir.File("map.png");
  for (const char* name : {"out.txt", "out.ply", "out.e57"})
    for (const bool mapFails : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << name << (mapFails ? ": the map fails" : ": the export fails"));
      const std::string out = dir.File(name);
      const std::vector<std::string> args = {"average",
                                             "--step-v",
                                             "0.05",
                                             "--step-hz",
                                             "0.05",
                                             "--min-pnum",
                                             mapFails ? "2" : "0",
                                             "--map-value",
                                             "distance",
                                             "-o",
                                             out,
                                             "--map",
                                             map,
                                             a,
                                             b};
      const Outcome done = RunProgram(dir, CLI_PATH, args);
      ASSERT_EQ(done.Exit, 0) << done.Err;
      const std::string exported = ReadFileBytes(out), mapped = ReadFileBytes(map);
      // Room for the messages on standard error in either case.
      const rlim_t limit =
          mapFails ? std::max<rlim_t>(exported.size(), 1024) + 256 : exported.size() / 2;
      if (mapFails) {
        ASSERT_LT(limit + 256, mapped.size());
      }
      dir.Write(name, "earlier export");
      dir.Write("map.png", "earlier map");
      const Outcome r = RunWithFileLimit(dir, args, limit);
      EXPECT_EQ(r.Exit, 1);
      EXPECT_TRUE(Has(r.Err, "'" + (mapFails ? map : out) + "'")) << r.Err;
      EXPECT_TRUE(Has(r.Err, std::strerror(EFBIG))) << r.Err;
      EXPECT_EQ(ReadFileBytes(out), "earlier export");
      EXPECT_EQ(ReadFileBytes(map), "earlier map");
      EXPECT_TRUE(Leftovers(dir).empty());
      const Outcome again = RunProgram(dir, CLI_PATH, args);
      ASSERT_EQ(again.Exit, 0) << again.Err;
      EXPECT_EQ(ReadFileBytes(out), exported);
      EXPECT_EQ(ReadFileBytes(map), mapped);
    }
}

// FILE#K with a number that names no scan says how scans are numbered and how many the
// file holds; a scan past the last says how many there are.
TEST(CliOutputs, AScanNumberThatNamesNoScanSaysWhatTheFileHolds) {
  Fixture f;
  const std::string two = f.Dir.Write("two.ptx", TwoScanPtx());
  const std::string out = f.Dir.Write("out.txt", "earlier export");
  const std::string numbered =
      "no such scan (scans are numbered from 1; '" + two + "' has 2 scans)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {two + "#0", numbered},
      {two + "#-1", numbered},
      {two + "#", numbered},
      {two + "#3", "no such scan ('" + two + "' holds 2 scans)"},
      {two + "#123456789012", "no such scan ('" + two + "' holds 2 scans)"},
      {f.Scan1 + "#2", "no such scan ('" + f.Scan1 + "' holds 1 scan)"},
      {f.Scan1 + "#0", "no such scan (scans are numbered from 1; '" + f.Scan1 + "' has 1 scan)"},
  };
  for (const auto& [scan, says] : cases) {
    SCOPED_TRACE(scan);
    const Outcome r = f.Average({"-o", out, f.Scan0, scan});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Has(r.Err, "scan file '" + scan + "': " + says)) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ReadFileBytes(out), "earlier export");
  }
  // The scans that are there load.
  const Outcome r = f.Average({"-o", out, two + "#2", two + "#1", two + "#02"});
  EXPECT_EQ(r.Exit, 0) << r.Err;
}

// A file the user made read-only stays as it is, with its mode; an empty output name is a
// usage error, not a run without that output.
TEST(CliOutputs, ReadOnlyOutputsAndEmptyNamesAreRefusedBeforeLoading) {
  Fixture f;
  const std::string locked = f.Dir.Write("locked.txt", "kept");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  const std::string out = f.Dir.File("out.txt"), map = f.Dir.File("map.png");
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    std::string Says;
  };
  const std::vector<Case> cases = {
      {{"-o", locked}, 1, "'" + locked + "' is read-only"},
      {{"-o", out, "--map", locked}, 1, "'" + locked + "' is read-only"},
      {{"-o", out, "--map", ""}, 2, "--map needs a file name"},
      {{"-o", "", "--map", map}, 2, "--output needs a file name"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.Says);
    c.Args.insert(c.Args.end(), {f.Scan0, f.Scan1});
    const Outcome r = f.Average(c.Args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_TRUE(Has(r.Err, c.Says)) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(map));
    EXPECT_EQ(ReadFileBytes(locked), "kept");
    struct stat st {};
    ASSERT_EQ(stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
  EXPECT_TRUE(Leftovers(f.Dir).empty());
}

TEST(CliOutputs, AHelpTextThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  TRunOptions toFull;
  toFull.Stdout = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"average", "--help"}, {"angle-steps", "-h"}}) {
    SCOPED_TRACE(args.back());
    const Outcome r = RunProgram(dir, CLI_PATH, args, toFull);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Has(r.Err, "cannot write standard output")) << r.Err;
    const Outcome shown = RunProgram(dir, CLI_PATH, args);
    EXPECT_EQ(shown.Exit, 0);
    EXPECT_TRUE(Has(shown.Out, "--help")) << shown.Out;
  }
}
