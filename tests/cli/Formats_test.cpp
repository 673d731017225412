// The command line on the scanner files of ../shared/realdata (E57, LAS) and with the
// standard outputs (PLY, E57): what a surveyor does first with a real file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ScanReader.h"
#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string RealData = REALDATA_DIR;

Outcome RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgram(dir, CLI_PATH, args);
}

std::string LastLine(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

}  // namespace

// The pump scan of a real scanner: 155,201 points on its grid; averaged with itself every
// point finds its twin, written as E57 and read back.
TEST(CliFormats, ThePumpScanAveragedWithItselfFindsEveryTwin) {
  const std::string pump = RealData + "/e57/olv_pumpARowColumnIndexNoInvalidPoints.e57";
  if (!fs::exists(pump)) GTEST_SKIP() << "the sample files of ../shared/realdata are not here";
  TempDir dir;
  const std::string out = dir.File("pump.e57");
  const Outcome r = RunCli(dir, {"average", "-o", out, pump, pump});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("   point count     : 155201"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("   intensity       : "), std::string::npos) << r.Out;
  EXPECT_EQ(LastLine(r.Out), "2: 155201 100.000%");
  TScan back;
  OpenScanFile(out, TReadOptions{})->ReadScan(0, back);
  EXPECT_EQ(back.PointCount(), 155201);
  EXPECT_EQ(back.GridIndex.size(), 155201u);
}

// FILE#K picks one scan of a file holding several; the writer follows the extension or
// --layout.
TEST(CliFormats, OneScanOfAFileAndTheWriterByExtensionOrLayout) {
  const std::string ab = RealData + "/e57/pdal_A_B.e57";
  if (!fs::exists(ab)) GTEST_SKIP() << "the sample files of ../shared/realdata are not here";
  TempDir dir;
  const Outcome both = RunCli(dir, {"average", "-o", dir.File("a.ply"), ab, ab});
  ASSERT_EQ(both.Exit, 0) << both.Err;
  EXPECT_NE(both.Out.find("   count : 4"), std::string::npos) << both.Out;
  EXPECT_NE(both.Out.find("pdal_A_B.e57 #2"), std::string::npos) << both.Out;
  EXPECT_EQ(ReadFileBytes(dir.File("a.ply")).substr(0, 4), "ply\n");
  const Outcome one =
      RunCli(dir, {"average", "--layout", "e57", "-o", dir.File("b.out"), ab + "#2", ab + "#2"});
  ASSERT_EQ(one.Exit, 0) << one.Err;
  EXPECT_NE(one.Out.find("   count : 2"), std::string::npos) << one.Out;
  EXPECT_EQ(ReadFileBytes(dir.File("b.out")).substr(0, 8), "ASTM-E57");
  const Outcome none = RunCli(dir, {"average", "-o", dir.File("c.txt"), ab + "#3", ab});
  EXPECT_EQ(none.Exit, 1);
  EXPECT_NE(none.Err.find("no such scan ('" + ab + "' holds 2 scans)"), std::string::npos)
      << none.Err;
}

// A LAS file has no station: one given is subtracted before the directions are taken and
// added back in the export.
TEST(CliFormats, AStationGivenForALasFileIsAddedBackInTheExport) {
  const std::string las = RealData + "/las/pdal_100-points.las";
  if (!fs::exists(las)) GTEST_SKIP() << "the sample files of ../shared/realdata are not here";
  TempDir dir;
  const Outcome plain = RunCli(dir, {"average", "-o", dir.File("plain.txt"), las, las});
  ASSERT_EQ(plain.Exit, 0) << plain.Err;
  const Outcome station = RunCli(dir, {"average", "--station", "636000", "849000", "420", "-o",
                                       dir.File("station.txt"), las, las});
  ASSERT_EQ(station.Exit, 0) << station.Err;
  EXPECT_EQ(LastLine(station.Out), "2: 100 100.000%");
  EXPECT_EQ(ReadFileBytes(dir.File("station.txt")), ReadFileBytes(dir.File("plain.txt")));
  EXPECT_EQ(RunCli(dir, {"average", "--station", "1", "2", "-o", dir.File("x.txt"), las, las}).Exit,
            2);
}
