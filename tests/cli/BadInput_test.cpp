// The command line against what goes wrong in real use: an output that is one of the
// scans, a link, a device, a full disk, a signal in the middle of the work, options out of
// range, scans that cannot be read or hold nothing. Nothing of a user's files may be lost,
// and nothing may pass as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

Outcome RunCli(const TempDir& dir, const std::vector<std::string>& args,
               const TRunOptions& options = {}) {
  return RunProgram(dir, CLI_PATH, args, options);
}

// Two small scans of the same three directions, 4 mm apart in distance.
struct Fixture {
  TempDir Dir;
  std::string Scan0 = Dir.Write("scan0.txt", "10 0 1 100\n0 10 2 50\n-10 0 -1 7\n");
  std::string Scan1 = Dir.Write("scan1.txt", "10.004 0 1.0004 102\n0 10.004 2.0008 52\n");
  std::vector<std::string> Average(const std::string& out) const {
    return {"average", "--xyzi", "--step-v", "0.1", "--step-hz", "0.1", "-o", out, Scan0, Scan1};
  }
  // Temporary files left beside the outputs.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(Dir.Path()))
      if (e.path().filename().string().find(".tmp") != std::string::npos)
        found.push_back(e.path().string());
    return found;
  }
};

}  // namespace

TEST(CliOutput, AScanIsNeverReplacedByTheExport) {
  Fixture f;
  const std::string before = ReadFileBytes(f.Scan1);
  const std::string link = f.Dir.File("link.txt");
  fs::create_symlink(f.Scan1, link);
  for (const std::string& out : {f.Scan1, link}) {
    const Outcome r = RunCli(f.Dir, f.Average(out));
    EXPECT_EQ(r.Exit, 1) << out;
    EXPECT_NE(r.Err.find("scan file"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");  // refused before loading
    EXPECT_EQ(ReadFileBytes(f.Scan1), before);
  }
  EXPECT_TRUE(f.Leftovers().empty());
}

TEST(CliOutput, ALinkIsFollowedAndTheModeOfAReplacedFileKept) {
  Fixture f;
  const std::string target = f.Dir.Write("target.txt", "old export");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = f.Dir.File("link.txt");
  fs::create_symlink(target, link);
  const Outcome r = RunCli(f.Dir, f.Average(link));
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(target).substr(0, 8), "10.00200");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(f.Leftovers().empty());
}

TEST(CliOutput, WhatCannotTakeTheExportIsRefusedBeforeLoading) {
  Fixture f;
  struct Case {
    std::string out;
    std::string says;
  } cases[] = {
      {"/dev/null", "not a regular file"},
      {f.Dir.Path().string(), "not a regular file"},
      {f.Dir.File("no/such/folder/out.txt"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunCli(f.Dir, f.Average(c.out));
    EXPECT_EQ(r.Exit, 1) << c.out;
    EXPECT_NE(r.Err.find(c.out), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "") << "loaded before refusing " << c.out;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A write that fails half-way (the process's file size limit stands in for a full disk)
// leaves the earlier export as it was and no temporary file, and says so.
TEST(CliOutput, AFailedWriteLeavesTheEarlierExport) {
  Fixture f;
  std::string scan;  // an export of some 30 kB
  for (int i = 0; i < 1000; ++i)
    scan += std::to_string(10 + i % 40) + ".5 " + std::to_string(i / 40) + ".25 1.5\n";
  const std::string a = f.Dir.Write("a.txt", scan);
  const std::string out = f.Dir.Write("out.txt", "earlier export");
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // inherited: write() fails instead
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;  // the messages on standard error fit, the export does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  TRunOptions options;
  options.Stdout = "/dev/null";
  const Outcome r = RunCli(f.Dir, {"average", "-o", out, a, a}, options);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find(out), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find(".tmp"), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFileBytes(out), "earlier export");
  EXPECT_TRUE(f.Leftovers().empty());
}

TEST(CliOutput, AReportThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  Fixture f;
  TRunOptions toFull;
  toFull.Stdout = "/dev/full";
  EXPECT_EQ(RunCli(f.Dir, {"angle-steps", f.Scan0, f.Scan1}, toFull).Exit, 1);
  const Outcome r = RunCli(f.Dir, f.Average(f.Dir.File("out.txt")), toFull);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("standard output"), std::string::npos) << r.Err;
  // The load summary could not be written, so the export was never made.
  EXPECT_FALSE(fs::exists(f.Dir.File("out.txt")));
}

// SIGINT and SIGTERM at several moments of a run over a million points: the program
// stops soon, exits with 128 + the signal, leaves the earlier export as it was and no
// temporary file.
TEST(CliOutput, ASignalStopsTheRunAndLeavesNothingBehind) {
  Fixture f;
  std::string big;
  big.reserve(40u << 20);
  char line[96];
  for (int r = 0; r < 1000; ++r)
    for (int c = 0; c < 1000; ++c) {
      const double w = (100 + 0.005 * c) * M_PI / 200, ze = (60 + 0.005 * r) * M_PI / 200;
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", 20 * std::sin(ze) * std::cos(w),
                    20 * std::sin(ze) * std::sin(w), 20 * std::cos(ze));
      big += line;
    }
  const std::string a = f.Dir.Write("a.txt", big), b = f.Dir.Write("b.txt", big);
  const std::string out = f.Dir.File("out.txt");
  for (const int signal : {SIGINT, SIGTERM})
    for (const int ms : {30, 150, 400, 900}) {
      SCOPED_TRACE(testing::Message() << "signal " << signal << " after " << ms << " ms");
      // Written anew each time: a run the signal came too late for replaced it.
      f.Dir.Write("out.txt", "earlier export");
      TRunOptions options;
      options.Signal = signal;
      options.SignalAfter = std::chrono::milliseconds(ms);
      const Outcome r = RunCli(f.Dir, {"average", "--threads", "2", "-o", out, a, b, a}, options);
      if (r.Exit == 0) continue;  // done before the signal came: a whole export
      EXPECT_EQ(r.Exit, 128 + signal) << r.Err;
      EXPECT_EQ(ReadFileBytes(out), "earlier export");
      EXPECT_TRUE(f.Leftovers().empty());
    }
}

TEST(CliOptions, ValuesOutOfTheirRangeAreUsageErrors) {
  Fixture f;
  const std::string out = f.Dir.File("out.txt");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--threads", "0"}, "from 1 to 256"},
      {{"--threads", "257"}, "from 1 to 256"},
      {{"--threads", "2147483647"}, "from 1 to 256"},
      {{"--threads", "two"}, "from 1 to 256"},
      {{"--decimal-separator", " "}, "\".\" or \",\""},
      {{"--decimal-separator", "1"}, "\".\" or \",\""},
      {{"--decimal-separator", "-"}, "\".\" or \",\""},
      {{"--decimal-separator", "e"}, "\".\" or \",\""},
      {{"--min-pnum", "-5"}, "from 0 to 2"},
      {{"--min-pnum", "3"}, "from 0 to 2"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"average", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(f.Scan0);
    args.push_back(f.Scan1);
    const Outcome r = RunCli(f.Dir, args);
    EXPECT_EQ(r.Exit, 2) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.Err.find(c.says), std::string::npos) << r.Err;
    EXPECT_LT(r.Err.size(), 200u) << r.Err;  // plain numbers, no 309-digit bound
  }
  for (const char* points : {"", "7", "10x"}) {
    const Outcome r = RunCli(f.Dir, {"angle-steps", "--points", points, f.Scan0, f.Scan1});
    EXPECT_EQ(r.Exit, 2) << "'" << points << "'";
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(CliInput, EveryScanCounts) {
  Fixture f;
  const std::string out = f.Dir.File("out.txt");
  const std::string empty = f.Dir.Write("empty.txt", "");
  const std::string junk = f.Dir.Write("junk.bin", std::string("\x00\x01\xff\xfe", 4));
  // Refused, with the file named: a scan that cannot be read, junk as the reference.
  for (const std::string& bad : {f.Dir.Path().string(), f.Dir.File("missing.txt")}) {
    const Outcome r = RunCli(f.Dir, {"average", "-o", out, f.Scan0, bad});
    EXPECT_EQ(r.Exit, 1) << bad;
    EXPECT_NE(r.Err.find(bad), std::string::npos) << r.Err;
  }
  for (const std::string& bad : {empty, junk}) {
    const Outcome r = RunCli(f.Dir, {"average", "-o", out, bad, f.Scan1});
    EXPECT_EQ(r.Exit, 1) << bad;
    EXPECT_NE(r.Err.find(bad), std::string::npos) << r.Err;
  }
  EXPECT_FALSE(fs::exists(out));
  // A second scan without a point: said, and refused with --strict before any output.
  for (const std::string& bad : {empty, junk}) {
    const Outcome warned = RunCli(f.Dir, {"average", "-o", out, f.Scan0, bad});
    EXPECT_EQ(warned.Exit, 0) << warned.Err;
    EXPECT_NE(warned.Err.find("holds no usable point"), std::string::npos) << warned.Err;
    fs::remove(out);
    const Outcome strict = RunCli(f.Dir, {"average", "--strict", "-o", out, f.Scan0, bad});
    EXPECT_EQ(strict.Exit, 1);
    EXPECT_EQ(strict.Out, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

// Steps far below the scanner's: every point is averaged from itself alone.
TEST(CliInput, ARunWhereAlmostNoPointFindsAPartnerWarns) {
  TempDir dir;
  const std::string out = dir.File("out.txt");
  const std::string examples = EXAMPLES_DIR;
  std::vector<std::string> args = {"average",
                                   "--xyzi",
                                   "--step-v",
                                   "0.0005",
                                   "--step-hz",
                                   "0.0005",
                                   "-o",
                                   out,
                                   examples + "/scan0.txt",
                                   examples + "/scan1.txt"};
  const Outcome r = RunCli(dir, args);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_NE(r.Err.find("fewer than 1 %"), std::string::npos) << r.Err;
  EXPECT_TRUE(fs::exists(out));
  fs::remove(out);
  args.insert(args.begin() + 1, "--strict");
  EXPECT_EQ(RunCli(dir, args).Exit, 1);
  EXPECT_FALSE(fs::exists(out));
}

// Files read in a way the user probably did not mean, as the reference scan and as the
// second: the run goes on and says what it found on standard error (never in the report
// or the export), and --strict refuses before anything is written.
TEST(CliInput, WhatIsReadOddlyIsToldAndRefusedWithStrict) {
  TempDir dir;
  const std::string good = dir.Write("good.txt",
                                     "20.0004 9.5288 1.5953 842\n"
                                     "20.0021 9.5296 1.5780 848\n"
                                     "19.9979 9.5276 1.5601 840\n");
  struct Case {
    const char* name;
    std::string bytes;
    std::string says;
    std::string file = "odd.txt";  // its extension chooses the reader
  } cases[] = {
      {"decimal comma", "20,0004 9,5288 1,5953 842\n20,0021 9,5296 1,5780 848\n", "\",\""},
      {"exponents", "2.000040e+01 9.5288 1.5953 842\n2.00021e+01 9.5296 1.5780 848\n", "exponent"},
      {"header", "# scan 2 of 3, 2024-01-02\n20.0004 9.5288 1.5953 842\n", "letters"},
      {"nan", "-nan 9.5288 1.5953 842\n20.0021 9.5296 1.5780 848\n", "letters"},
      {"CR line ends", "20.0004 9.5288 1.5953 842\r20.0021 9.5296 1.5780 848\r", "carriage"},
      {"after Ctrl-Z",
       "20.0004 9.5288 1.5953 842\n\x1a"
       "20.0021 9.5296 1.5780 848\n",
       "Ctrl-Z"},
      {"X Y Z read as X Y Z I", "20.0004 9.5288 1.5953\n20.0021 9.5296 1.5780\n", "fewer"},
      {"broken numbers", "--20.0004 9.5288 1.5953 842\n20.0021 9.5296 1.5780- 848\n",
       "2 numbers are not well formed"},
      {"a Unicode minus",
       "\xe2\x88\x92"
       "20.0004 9.5288 1.5953 842\n",
       "beyond ASCII"},
      {"a coordinate beyond 1e9 m", "20.0004 9.5288 1.5953 842\n20000000000 9.5296 1.5780 848\n",
       "beyond 1E9 m"},
      {"PTS with decimal commas", "2\n20,0004 9,5288 1,5953 842\n20,0021 9,5296 1,5780 848\n",
       "\",\"", "odd.pts"},
      {"PTS read with CR line ends", "2\r20.0004 9.5288 1.5953 842\r20.0021 9.5296 1.5780 848\r",
       "carriage", "odd.pts"},
      {"PTS with a count line that says more",
       "9\n20.0004 9.5288 1.5953 842\n20.0021 9.5296 1.5780 848\n",
       "The count line says 9 points, but 2 lines hold", "odd.pts"},
      {"PTX with a decimal comma",
       "1\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
       "20,0004 9.5288 1.5953 0.5\n20.0021 9.5296 1.5780 0.5\n",
       "\",\"", "odd.ptx"},
      {"PTX with a point line of three numbers",
       "1\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
       "20.0004 9.5288 1.5953\n20.0021 9.5296 1.5780 0.5\n",
       "other than 4 or 7 numbers (first: line 11)", "odd.ptx"},
  };
  for (const Case& c : cases) {
    const std::string odd = dir.Write(c.file, c.bytes);
    for (const bool asReference : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (asReference ? " as reference" : " as second scan"));
      const std::string out = dir.File("out.txt");
      std::vector<std::string> args = {"average", "--xyzi", "-o", out};
      args.push_back(asReference ? odd : good);
      args.push_back(asReference ? good : odd);
      const Outcome told = RunCli(dir, args);
      EXPECT_NE(told.Err.find("warning: '" + odd + "'"), std::string::npos) << told.Err;
      EXPECT_NE(told.Err.find(c.says), std::string::npos) << told.Err;
      EXPECT_EQ(told.Out.find("warning"), std::string::npos);
      EXPECT_EQ(ReadFileBytes(out).find("warning"), std::string::npos);
      fs::remove(out);
      args.insert(args.begin() + 1, "--strict");
      const Outcome strict = RunCli(dir, args);
      EXPECT_EQ(strict.Exit, 1) << strict.Err;
      EXPECT_EQ(strict.Out, "");
      EXPECT_FALSE(fs::exists(out));
    }
  }
}
