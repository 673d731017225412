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
  // The scans may follow the station's three numbers at once.
  const Outcome last = RunCli(dir, {"average", "-o", dir.File("last.txt"), "--station", "636000",
                                    "849000", "420", las, las});
  ASSERT_EQ(last.Exit, 0) << last.Err;
  EXPECT_EQ(ReadFileBytes(dir.File("last.txt")), ReadFileBytes(dir.File("plain.txt")));
  EXPECT_EQ(RunCli(dir, {"average", "--station", "1", "2", "-o", dir.File("x.txt"), las, las}).Exit,
            2);
}

// A file named for a binary format without its signature is refused with the reason;
// --format text reads it as the text lines it holds.
TEST(CliFormats, AMislabelledBinaryNameIsRefusedUnlessTheTextFormatIsNamed) {
  TempDir dir;
  const std::string text = dir.Write("scan.txt", "1 2 3\n1 2 4\n");
  const struct {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"text.e57", "1 2 3\n1 2 4\n", "not an E57 file: the signature ASTM-E57 is missing"},
      {"damaged.e57", "ASTM-E5 1 2 3\n1 2 3\n1 2 4\n", "the signature ASTM-E57 is missing"},
      {"text.las", "1 2 3\n1 2 4\n", "not a LAS file: the signature LASF is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scan = dir.Write(c.name, c.bytes);
    for (const std::vector<std::string>& order : {std::vector{scan, text}, {text, scan}}) {
      std::vector<std::string> args = {"average", "-o", dir.File("out.txt")};
      args.insert(args.end(), order.begin(), order.end());
      const Outcome refused = RunCli(dir, args);
      EXPECT_EQ(refused.Exit, 1);
      EXPECT_NE(refused.Err.find(scan), std::string::npos) << refused.Err;
      EXPECT_NE(refused.Err.find(c.reason), std::string::npos) << refused.Err;
      EXPECT_FALSE(fs::exists(dir.File("out.txt")));
    }
    const Outcome named =
        RunCli(dir, {"average", "--format", "text", "-o", dir.File("out.txt"), scan, text});
    EXPECT_EQ(named.Exit, 0) << named.Err;
    EXPECT_TRUE(fs::exists(dir.File("out.txt")));
    fs::remove(dir.File("out.txt"));
  }
  const Outcome wrong = RunCli(dir, {"average", "--format", "e57", "-o", dir.File("o.txt"), text});
  EXPECT_EQ(wrong.Exit, 2);
  EXPECT_NE(wrong.Err.find("--format must be auto or text"), std::string::npos) << wrong.Err;
}

// The first scan of the real file registers through a matrix that doubles Z: the export in
// the pose puts its points where the file's second scan (identity matrix) has them.
TEST(CliFormats, ApplyPoseAppliesAPtxMatrixThatIsNotRigidAsWritten) {
  const std::string ptx = RealData + "/ptx/pdal_multiple-and-transform.ptx";
  if (!fs::exists(ptx)) GTEST_SKIP() << "the sample files of ../shared/realdata are not here";
  TempDir dir;
  const Outcome posed =
      RunCli(dir, {"average", "--apply-pose", "-o", dir.File("posed.txt"), ptx + "#1", ptx + "#1"});
  ASSERT_EQ(posed.Exit, 0) << posed.Err;
  EXPECT_EQ(posed.Err.find("warning"), std::string::npos) << posed.Err;
  const Outcome second =
      RunCli(dir, {"average", "-o", dir.File("second.txt"), ptx + "#2", ptx + "#2"});
  ASSERT_EQ(second.Exit, 0) << second.Err;
  const std::string registered = ReadFileBytes(dir.File("posed.txt"));
  EXPECT_EQ(registered, ReadFileBytes(dir.File("second.txt")));
  EXPECT_EQ(registered.substr(0, 9), "637012.24") << registered;
  const Outcome own = RunCli(dir, {"average", "-o", dir.File("own.txt"), ptx + "#1", ptx + "#1"});
  ASSERT_EQ(own.Exit, 0) << own.Err;
  EXPECT_EQ(ReadFileBytes(dir.File("own.txt")).substr(0, 8), "37012.24");
  // An E57 pose cannot hold the matrix: the export in the scanner's frame says so.
  const Outcome e57 = RunCli(dir, {"average", "-o", dir.File("own.e57"), ptx + "#1", ptx + "#1"});
  ASSERT_EQ(e57.Exit, 0) << e57.Err;
  EXPECT_NE(e57.Err.find("is not rigid and an E57 pose cannot hold it"), std::string::npos)
      << e57.Err;
}

// --apply-pose is never dropped without a word: a matrix that cannot be applied is refused
// with its reason, a reference without a pose is told (refused with --strict).
TEST(CliFormats, ApplyPoseThatCannotBeHonouredIsRefusedOrTold) {
  TempDir dir;
  const std::string header = "1\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
  const std::string points = "1 2 3 0.5\n4 5 6 1\n";
  const std::string flat =
      dir.Write("flat.ptx", header + "1 0 0 0\n0 1 0 0\n0 0 0 0\n0 0 0 1\n" + points);
  const std::string text = dir.Write("scan.txt", "1 2 3\n4 5 6\n");
  const Outcome refused =
      RunCli(dir, {"average", "--apply-pose", "-o", dir.File("a.txt"), flat, flat});
  EXPECT_EQ(refused.Exit, 1);
  EXPECT_NE(refused.Err.find("--apply-pose: the pose of the reference scan '" + flat +
                             "' cannot be applied: its matrix is singular"),
            std::string::npos)
      << refused.Err;
  EXPECT_FALSE(fs::exists(dir.File("a.txt")));
  // Without --apply-pose the scan averages in its own frame.
  EXPECT_EQ(RunCli(dir, {"average", "-o", dir.File("a.txt"), flat, flat}).Exit, 0);

  const Outcome told =
      RunCli(dir, {"average", "--apply-pose", "-o", dir.File("b.txt"), text, text});
  EXPECT_EQ(told.Exit, 0) << told.Err;
  EXPECT_NE(told.Err.find("warning: --apply-pose: the reference scan '" + text + "' has no pose"),
            std::string::npos)
      << told.Err;
  const Outcome strict =
      RunCli(dir, {"average", "--strict", "--apply-pose", "-o", dir.File("c.txt"), text, text});
  EXPECT_EQ(strict.Exit, 1);
  EXPECT_FALSE(fs::exists(dir.File("c.txt")));
}
