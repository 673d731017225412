// Runs the command-line front end as a user would, on fixture files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

// Starts the built program with a list of arguments and judges it from outside, by exit code,
// standard output, standard error and the bytes of the files it writes. Each test owns a temporary
// folder, writes its scans there or takes the example scans, and compares the Outcome with fixed
// text or with another run of its own. The exit codes expected are 0 for success, 1 for a run that
// fails on its data or files, and 2 for a wrong command line.
Outcome RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, CLI_PATH, args);
}

// Two scans of three points each; the second one's points lie in the same directions
// about 4 mm farther away, its third point 5 m farther (beyond a 1 m distance limit).
struct Fixture {
  // Must stay the first member: members are initialised in the order of declaration, and both
  // scans below are written through it.
  TempDir Dir;
  // Ends its lines with CR LF while the second scan uses LF alone, so both line endings are read
  // in one run.
  std::string Scan0 = Dir.Write("scan0.txt", "10 0 1 100\r\n0 10 2 50\r\n-10 0 -1 7\r\n");
  std::string Scan1 =
      Dir.Write("scan1.txt", "10.004 0 1.0004 102\n0 10.004 2.0008 52\n-15 0 -1.5 9\n");
};

// Splits at LF only: a CR stays at the end of its line, a final newline adds no empty line, and
// empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(Cli, AveragePrintsBothSummariesAndWritesTheExport) {
  Fixture f;
  const std::string out = f.Dir.File("averaged.xyz");
  const Outcome r = RunCli(f.Dir, {"average", "--xyzi", "--layout", "1", "--max-dist-corr", "0.01",
                                   "--max-dist-diff", "1", "-o", out, f.Scan0, f.Scan1});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");  // no progress bar when standard error is no terminal
  const auto lines = Lines(r.Out);
  // The first summary takes 9 lines, so the second begins at index 9. The assertion stops the test
  // before a shorter output could be indexed past its end.
  ASSERT_EQ(lines.size(), 9u + 13u);
  EXPECT_EQ(lines[0], "Loaded Files:");
  EXPECT_EQ(lines[1], "   count : 2");
  EXPECT_EQ(lines[3], "scan0.txt");
  EXPECT_EQ(lines[4], "   point count     : 3");
  EXPECT_EQ(lines[9], "Accuracy characteristics of the results:");
  // Of the three reference points one stands alone (1 of 3, 33.333%) and two were averaged from
  // both scans. The first of those gives x = (10 + 10.004) / 2 = 10.002 and intensity (100 + 102)
  // / 2 = 101; the third keeps its own values.
  EXPECT_EQ(lines[lines.size() - 2], "1: 1 33.333%");
  EXPECT_EQ(lines.back(), "2: 2 66.667%");
  // The name is kept as given; the export holds one line per reference point.
  EXPECT_EQ(ReadFileBytes(out),
            "10.00200 0.00000 1.00020 101\r\n"
            "0.00000 10.00200 2.00040 51\r\n"
            "-10.00000 0.00000 -1.00000 7\r\n");
}

TEST(Cli, VersionNamesTheVersionAndTheBuildAndNeedsNoCommand) {
  TempDir dir;
  const Outcome r = RunCli(dir, {"--version"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string start = "trastelvinor-cli " TRASTELVINOR_TEST_VERSION " (";
  EXPECT_EQ(r.Out.substr(0, start.size()), start) << r.Out;
  EXPECT_EQ(r.Out.substr(r.Out.size() - 2), ")\n") << r.Out;
  EXPECT_EQ(r.Err, "");
}

TEST(Cli, ExportDoesNotDependOnTheThreadCount) {
  TempDir dir;
  std::string scan0, scan1;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 50; ++c) {
      const double x = 20 + 0.01 * c, y = 3 + 0.013 * r, z = 0.02 * r - 0.3;
      scan0 += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
      // Scaling all three coordinates by one factor moves a point along its own ray: the direction
      // stays, and at about 20 m the distance grows by about 2 mm.
      scan1 += std::to_string(x * 1.0001) + " " + std::to_string(y * 1.0001) + " " +
               std::to_string(z * 1.0001) + "\n";
    }
  const std::string a = dir.Write("a.txt", scan0), b = dir.Write("b.txt", scan1);
  std::string first;
  for (const char* threads : {"1", "2", "3", "7"}) {
    const std::string out = dir.File(std::string("out") + threads + ".txt");
    const Outcome r = RunCli(dir, {"average", "--threads", threads, "--layout", "6", "--step-v",
                                   "0.1", "--step-hz", "0.1", "-o", out, a, b, a});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::string bytes = ReadFileBytes(out);
    // The run with one thread sets the reference, export and summary together; the runs with 2, 3
    // and 7 threads must repeat it byte for byte.
    if (first.empty()) first = bytes + r.Out;
    EXPECT_EQ(bytes + r.Out, first) << threads << " threads";
  }
  // 40 rows of 50 points give 2000 export lines, each ending in CR LF. The summary is part of this
  // text too, so it must hold no CR.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\r'), 2000);
}

TEST(Cli, UsageErrorsExitWithTwo) {
  Fixture f;
  const std::string out = f.Dir.File("out.txt");
  // Each case has one thing wrong; the last three lack the output, the scans and the command
  // itself. They share one output path that nothing creates beforehand, so a file found there came
  // from a refused run.
  const std::vector<std::vector<std::string>> cases = {
      {"average", "--no-such-option", "-o", out, f.Scan0},
      {"average", "--step-v", "abc", "-o", out, f.Scan0},
      {"average", "--step-hz", "0", "-o", out, f.Scan0},
      {"average", "--max-dist-diff", "-1", "-o", out, f.Scan0},
      {"average", "--max-dist-corr", "-0.1", "-o", out, f.Scan0},
      {"average", "--layout", "8", "-o", out, f.Scan0},
      {"average", "--threads", "0", "-o", out, f.Scan0},
      {"average", "--decimal-separator", ",,", "-o", out, f.Scan0},
      {"average", f.Scan0},
      {"average", "-o", out},
      {},
  };
  for (const auto& args : cases) {
    const Outcome r = RunCli(f.Dir, args);
    // The case without arguments has no args[1] to print, hence the size check.
    EXPECT_EQ(r.Exit, 2) << (args.size() > 1 ? args[1] : "");
    EXPECT_NE(r.Err, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(Cli, RunErrorsExitWithOneAndLeaveTheOutputAlone) {
  Fixture f;
  // The output exists before the runs, so a failing run that truncated or replaced it would show
  // in the comparison below.
  const std::string out = f.Dir.Write("out.txt", "earlier result");
  const std::string empty = f.Dir.Write("empty.txt", "no numbers here\n");
  // The bad inputs are a file that does not exist, a folder in place of a scan, and a file without
  // numbers, which here comes first and so is the reference.
  const std::vector<std::vector<std::string>> cases = {
      {"average", "-o", out, f.Dir.File("missing.txt"), f.Scan1},
      {"average", "-o", out, f.Scan0, f.Dir.Path().string()},
      {"average", "-o", out, empty, f.Scan1},
  };
  for (const auto& args : cases) {
    const Outcome r = RunCli(f.Dir, args);
    EXPECT_EQ(r.Exit, 1) << args[3] << " " << args[4];
    // One error, whatever warnings came before it.
    const auto lines = Lines(r.Err);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find(": warning: ") == std::string::npos; }),
              1)
        << r.Err;
    EXPECT_EQ(ReadFileBytes(out), "earlier result");
  }
  const Outcome r = RunCli(f.Dir, {"average", "-o", f.Dir.File("no/such/folder/out.txt"), f.Scan0});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("no/such/folder/out.txt"), std::string::npos) << r.Err;
  // Looks through the top level of the folder after all four failed runs: none may leave a
  // temporary file beside the output.
  for (const auto& entry : std::filesystem::directory_iterator(f.Dir.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(Cli, AngleStepsPrintsTheReportDeterministicallyAndTheStepsToUse) {
  TempDir dir;
  // A raster of 0.02 gon horizontally and 0.015 gon vertically around the horizon.
  std::string scan;
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 30; ++c) {
      // 200 gon are pi radians. At 30 m a step of 0.02 gon is about 9 mm, so the nine decimals
      // written below leave the raster practically undisturbed.
      const long double w = (10 + 0.02L * c) * 3.14159265358979323846L / 200;
      const long double ze = (95 + 0.015L * r) * 3.14159265358979323846L / 200;
      char line[128];
      std::snprintf(line, sizeof line, "%.9Lf %.9Lf %.9Lf\n", 30 * sinl(ze) * cosl(w),
                    30 * sinl(ze) * sinl(w), 30 * cosl(ze));
      scan += line;
    }
  const std::string a = dir.Write("a.txt", scan);
  const Outcome first = RunCli(dir, {"angle-steps", "--points", "100", a, a});
  ASSERT_EQ(first.Exit, 0) << first.Err;
  const auto lines = Lines(first.Out);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], "Angle Step Calculation:");
  EXPECT_EQ(lines[6], "Test Points    = 100");
  EXPECT_EQ(lines.back(), "use: --step-v 0.01500 --step-hz 0.02000");
  // The same command again must print the same report, so the choice of test points may not vary
  // from run to run.
  const Outcome second = RunCli(dir, {"angle-steps", "--points", "100", a, a});
  EXPECT_EQ(second.Out, first.Out);

  const std::string one = dir.Write("one.txt", "1 2 3\n");
  const Outcome tooFew = RunCli(dir, {"angle-steps", one, a});
  EXPECT_EQ(tooFew.Exit, 1);
  EXPECT_NE(tooFew.Err, "");
  // The scan itself is good here; the number of points asked for is refused as a usage error,
  // hence 2 and not 1.
  EXPECT_EQ(RunCli(dir, {"angle-steps", "--points", "7", a}).Exit, 2);
}

TEST(Cli, AveragesTheExampleScansInOneCommand) {
  TempDir dir;
  const std::string out = dir.File("averaged.txt");
  const std::string examples = EXAMPLES_DIR;
  const Outcome r = RunCli(
      dir, {"average", "--xyzi", "--step-v", "0.05", "--step-hz", "0.05", "--layout", "6", "-o",
            out, examples + "/scan0.txt", examples + "/scan1.txt", examples + "/scan2.txt"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string bytes = ReadFileBytes(out);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2953);
  // Most reference points find their partners in both other scans.
  const auto lines = Lines(r.Out);
  ASSERT_GE(lines.size(), 3u);
  const std::string last = lines.back();
  // Checks that the line starts with the count for points averaged from three scans; the assertion
  // also keeps substr(3) within the string. std::stoi then stops at the blank before the
  // percentage. More than 2800 of the 2953 points is about 95%.
  ASSERT_EQ(last.rfind("3: ", 0), 0u) << last;
  EXPECT_GT(std::stoi(last.substr(3)), 2800) << last;
}
