// The command line's outputs on the example scans, byte for byte: the export in every
// layout, PLY and E57 on one and two threads and in sectors, the protocol it prints, and
// the angle-step report.
// Any change of an output byte must be deliberate: run the tests with
// TRASTELVINOR_UPDATE_GOLDEN=1 to write the new expected files, and say why in the commit.
// TRASTELVINOR_GOLDEN_CLI=PROGRAM checks another build of the command line the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

const std::string Examples = EXAMPLES_DIR;
const std::string Expected = GOLDEN_DIR "/expected/";

// The program under test: the build's, or another build of it named by
// TRASTELVINOR_GOLDEN_CLI (the Windows build under wine, an installed one).
std::string Cli() {
  const char* other = std::getenv("TRASTELVINOR_GOLDEN_CLI");
  return other && *other ? other : CLI_PATH;
}

std::vector<std::string> ExampleScans() {
  return {Examples + "/scan0.txt", Examples + "/scan1.txt", Examples + "/scan2.txt"};
}

// Compares with the expected file, or writes it in update mode.
void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = Expected + name;
  if (std::getenv("TRASTELVINOR_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::string expected = ReadFileBytes(path);
  ASSERT_FALSE(expected.empty()) << "missing expected file " << path;
  EXPECT_TRUE(actual == expected) << name << " differs from the expected bytes (" << actual.size()
                                  << " bytes against " << expected.size() << ")";
}

// How the run is done: in memory on one and two threads, and in sectors (a number asked
// for, and as many as a memory limit far below any sector's needs makes: one per column).
const std::vector<std::vector<std::string>> RunWays = {
    {"--threads", "1"},
    {"--threads", "2"},
    {"--threads", "2", "--sectors", "7"},
    {"--threads", "1", "--memory", "1M"},
};

std::string WayName(const std::vector<std::string>& way) {
  std::string name;
  for (const std::string& part : way) name += (name.empty() ? "" : " ") + part;
  return name;
}

struct Case {
  std::string Expected;
  std::vector<std::string> Options;
  std::string ExpectedOut = "average.out";  // what the command prints
};

TEST(GoldenCli, AverageWritesTheSameExportInEveryLayoutInMemoryAndInSectors) {
  std::vector<Case> cases;
  for (int layout = 0; layout < 8; ++layout)
    cases.push_back(
        {"layout-" + std::to_string(layout) + ".txt", {"--layout", std::to_string(layout)}});
  cases.push_back({"layout-7-min-pnum-3.txt", {"--layout", "7", "--min-pnum", "3"}});
  // The examples hold decimal points: read with a comma, their numbers split apart.
  cases.push_back({"layout-6-decimal-comma.txt",
                   {"--layout", "6", "--decimal-separator", ",", "--max-dist-corr", "0.01"},
                   "average-decimal-comma.out"});
  for (const Case& c : cases)
    for (const std::vector<std::string>& way : RunWays) {
      SCOPED_TRACE(c.Expected + " with " + WayName(way));
      TempDir dir;
      const std::string out = dir.File("averaged.txt");
      std::vector<std::string> args = {"average",   "--xyzi", "--step-v", "0.05",
                                       "--step-hz", "0.05",   "-o",       out};
      args.insert(args.end(), way.begin(), way.end());
      args.insert(args.end(), c.Options.begin(), c.Options.end());
      for (const std::string& scan : ExampleScans()) args.push_back(scan);
      const Outcome r = RunProgram(dir, Cli(), args);
      ASSERT_EQ(r.Exit, 0) << r.Err;
      ExpectGolden(c.Expected, ReadFileBytes(out));
      ExpectGolden(c.ExpectedOut, r.Out);
    }
}

// PLY and E57 name the scans they were made from (PLY comments, the E57 description and
// the GUIDs made from the content): the scans are copied beside the export and named
// without a folder, so that the bytes do not depend on where the examples lie.
TEST(GoldenCli, AverageWritesTheSamePlyAndE57InMemoryAndInSectors) {
  for (const char* name : {"averaged.ply", "averaged.e57"})
    for (const std::vector<std::string>& way : RunWays) {
      SCOPED_TRACE(std::string(name) + " with " + WayName(way));
      TempDir dir;
      std::vector<std::string> args = {"average",   "--xyzi", "--step-v", "0.05",
                                       "--step-hz", "0.05",   "-o",       name};
      args.insert(args.end(), way.begin(), way.end());
      for (int k = 0; k < 3; ++k) {
        const std::string scan = "scan" + std::to_string(k) + ".txt";
        dir.Write(scan, ReadFileBytes(Examples + "/" + scan));
        args.push_back(scan);
      }
      TRunOptions options;
      options.WorkingDir = dir.Path().string();
      const Outcome r = RunProgram(dir, CLI_PATH, args, options);
      ASSERT_EQ(r.Exit, 0) << r.Err;
      ExpectGolden(name, ReadFileBytes(dir.File(name)));
      ExpectGolden("average.out", r.Out);
    }
}

TEST(GoldenCli, AngleStepsPrintsTheSameReport) {
  const std::vector<Case> cases = {
      {"angle-steps-10.out", {}},
      {"angle-steps-100.out", {"--points", "100", "--step-v", "0.05", "--step-hz", "0.05"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    TempDir dir;
    std::vector<std::string> args = {"angle-steps", "--xyzi"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    for (const std::string& scan : ExampleScans()) args.push_back(scan);
    const Outcome r = RunProgram(dir, Cli(), args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    ExpectGolden(c.Expected, r.Out);
  }
}

}  // namespace
