// Runs in sectors against the same runs in memory: every output byte the same (the export
// in text, PLY and E57, the map, the protocol), on scans across the 0/400-gon seam and
// through the zenith and the nadir, and on the real scanner files; and the work folder:
// chosen by the user, refused when it cannot be used, empty after every run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string RealData = REALDATA_DIR;

// Scans of a sphere of about 10 m round the station, all round in direction, in bands
// at the zenith, at the horizon and at the nadir: a raster of 0.2 gon, each scan's raster
// shifted a little and its distances disturbed, some points left out.
std::string SphereScan(int scan) {
  std::string text;
  const long double pi = 3.141592653589793238462643383279502884L;
  const double shift = 0.03 * scan;
  unsigned state = 12345u + static_cast<unsigned>(scan) * 7919u;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
  };
  std::vector<double> zeniths;
  for (double ze = 0.05; ze < 1.5; ze += 0.2) zeniths.push_back(ze);
  for (double ze = 99.1; ze < 101; ze += 0.2) zeniths.push_back(ze);
  for (double ze = 198.55; ze < 200; ze += 0.2) zeniths.push_back(ze);
  char line[160];
  for (double ze : zeniths)
    for (int k = 0; k < 2000; ++k) {
      if (next() < 0.02) continue;
      const long double w = (k * 0.2 + shift + 0.01) * pi / 200;
      const long double z = (ze + shift) * pi / 200;
      const long double d =
          10 + 0.3 * std::sin(k * 0.01) + 0.004 * (next() - 0.5) + (next() < 0.002 ? 2.0 : 0.0);
      std::snprintf(line, sizeof line, "%.5Lf %.5Lf %.5Lf %d\n", d * std::sin(z) * std::cos(w),
                    d * std::sin(z) * std::sin(w), d * std::cos(z),
                    static_cast<int>(next() * 2000));
      text += line;
    }
  return text;
}

struct TOutputs {
  std::string Protocol, Text, Ply, E57, Map;
};

// Three runs of the same scans and settings (a text layout with the map, PLY, E57).
TOutputs RunAll(const TempDir& dir, const std::vector<std::string>& scans,
                const std::vector<std::string>& options, const std::string& tag) {
  TOutputs outputs;
  const struct {
    std::string Name;
    std::vector<std::string> Extra;
    std::string TOutputs::*Field;
  } exports[] = {
      {"layout7.txt",
       {"--layout", "7", "--map", dir.File(tag + ".png"), "--map-value", "sD"},
       &TOutputs::Text},
      {"points.ply", {}, &TOutputs::Ply},
      {"points.e57", {}, &TOutputs::E57},
  };
  for (const auto& e : exports) {
    const std::string out = dir.File(tag + "-" + e.Name);
    std::vector<std::string> args = {"average", "--quiet", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), e.Extra.begin(), e.Extra.end());
    args.insert(args.end(), scans.begin(), scans.end());
    const Outcome r = RunProgram(dir, CLI_PATH, args);
    EXPECT_EQ(r.Exit, 0) << tag << " " << e.Name << ": " << r.Err;
    EXPECT_TRUE(fs::exists(out)) << tag << " " << e.Name;
    outputs.*(e.Field) = ReadFileBytes(out);
    if (e.Field == &TOutputs::Text) {
      outputs.Protocol = r.Out;
      outputs.Map = ReadFileBytes(dir.File(tag + ".png"));
    }
  }
  return outputs;
}

void ExpectSameOutputs(const TOutputs& memory, const TOutputs& sectors, const std::string& way) {
  EXPECT_FALSE(memory.Text.empty());
  EXPECT_TRUE(memory.Protocol == sectors.Protocol) << way << ": the protocol differs";
  EXPECT_TRUE(memory.Text == sectors.Text) << way << ": the text export differs";
  EXPECT_TRUE(memory.Ply == sectors.Ply) << way << ": the PLY export differs";
  EXPECT_TRUE(memory.E57 == sectors.E57) << way << ": the E57 export differs";
  EXPECT_TRUE(memory.Map == sectors.Map) << way << ": the map differs";
}

const std::vector<std::vector<std::string>> SectorWays = {
    {"--sectors", "2"},
    {"--sectors", "13"},
    {"--sectors", "400", "--threads", "1"},
    {"--memory", "1M"},
};

TEST(Sectors, ScansAcrossTheSeamAndThroughZenithAndNadirGiveTheInMemoryOutputs) {
  TempDir dir;
  std::vector<std::string> scans;
  for (int k = 0; k < 3; ++k)
    scans.push_back(dir.Write("sphere" + std::to_string(k) + ".txt", SphereScan(k)));
  const std::vector<std::string> settings = {"--xyzi", "--step-hz",       "0.2", "--step-v",
                                             "0.2",    "--max-dist-corr", "0.01"};
  const TOutputs memory = RunAll(dir, scans, settings, "memory");
  // The bands' points found their partners: the test means something.
  EXPECT_NE(memory.Protocol.find("3"), std::string::npos);
  for (const auto& way : SectorWays) {
    std::vector<std::string> options = settings;
    options.insert(options.end(), way.begin(), way.end());
    ExpectSameOutputs(memory, RunAll(dir, scans, options, "sectors"), way[0] + " " + way[1]);
  }
}

TEST(Sectors, RealScannerFilesGiveTheInMemoryOutputs) {
  if (!fs::is_directory(RealData))
    GTEST_SKIP() << "the real sample files are not here (" << RealData << ")";
  struct TCase {
    std::vector<std::string> Scans;
    std::vector<std::string> Options;
  };
  const std::string e57 = RealData + "/e57/";
  const std::vector<TCase> cases = {
      // A structured scan: the E57 export carries the reference's rows and columns.
      {{e57 + "olv_pumpARowColumnIndexNoInvalidPoints.e57",
        e57 + "olv_pumpARowColumnIndexNoInvalidPoints.e57"},
       {"--step-hz", "0.278", "--step-v", "0.075"}},
      {{e57 + "pdal_A_B.e57#1", e57 + "pdal_A_B.e57#2"}, {"--step-hz", "0.5", "--step-v", "0.5"}},
      {{e57 + "rs_bunnyInt19.e57", e57 + "rs_bunnyInt24.e57", e57 + "rs_bunnyFloat.e57"},
       {"--step-hz", "0.05", "--step-v", "0.05"}},
      {{RealData + "/ptx/pdal_multiple-and-transform.ptx#1",
        RealData + "/ptx/pdal_multiple-and-transform.ptx#2"},
       {"--step-hz", "5", "--step-v", "5"}},
      {{RealData + "/pts/pdal_site_56_8.pts", RealData + "/pts/pdal_site_56_8.pts"}, {}},
      {{RealData + "/las/pdal_100-points.las", RealData + "/las/pdal_test1_4.las"},
       {"--station", "637000", "851000", "400"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scans[0]);
    TempDir dir;
    const TOutputs memory = RunAll(dir, c.Scans, c.Options, "memory");
    for (const auto& way : SectorWays) {
      std::vector<std::string> options = c.Options;
      options.insert(options.end(), way.begin(), way.end());
      ExpectSameOutputs(memory, RunAll(dir, c.Scans, options, "sectors"), way[0] + " " + way[1]);
    }
  }
}

// The work folder the user names: used, and left as it was found; one that cannot hold
// the work files, or is no folder, stops the run before a byte is written, naming it.
TEST(Sectors, TheWorkFolderIsLeftEmptyAndABadOneIsRefusedByName) {
  TempDir dir;
  std::vector<std::string> scans;
  for (int k = 0; k < 2; ++k)
    scans.push_back(dir.Write("sphere" + std::to_string(k) + ".txt", SphereScan(k)));
  const std::string work = dir.File("work");
  fs::create_directory(work);
  std::vector<std::string> args = {"average",    "--quiet", "--xyzi", "--sectors",        "3",
                                   "--work-dir", work,      "-o",     dir.File("out.txt")};
  args.insert(args.end(), scans.begin(), scans.end());
  Outcome r = RunProgram(dir, CLI_PATH, args);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("sectors"), std::string::npos) << r.Err;
  EXPECT_TRUE(fs::is_empty(work));

  const struct {
    std::string Folder, Reason;
  } bad[] = {
      {dir.File("missing"), "must be an existing folder"},
      {scans[0], "must be an existing folder"},
  };
  for (const auto& b : bad) {
    args[6] = b.Folder;
    fs::remove(dir.File("out.txt"));
    r = RunProgram(dir, CLI_PATH, args);
    EXPECT_EQ(r.Exit, 1) << b.Folder;
    EXPECT_NE(r.Err.find(b.Folder), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(b.Reason), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir.File("out.txt")));
  }

  // A work folder that fills up during the run (here: no file may grow beyond 32 kB):
  // the run fails naming the work file, and leaves neither work files nor an export.
  args[6] = work;
  std::vector<std::string> limited = {"-c", "ulimit -f 64; trap '' XFSZ; exec \"$0\" \"$@\"",
                                      CLI_PATH};
  limited.insert(limited.end(), args.begin(), args.end());
  r = RunProgram(dir, "/bin/sh", limited);
  EXPECT_EQ(r.Exit, 1) << r.Err;
  EXPECT_NE(r.Err.find(work + "/"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("too large"), std::string::npos) << r.Err;
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_FALSE(fs::exists(dir.File("out.txt")));
}

// A cancelled run (SIGINT while it works in sectors) removes its work files.
TEST(Sectors, AnInterruptedRunLeavesNoWorkFile) {
  TempDir dir;
  std::vector<std::string> scans;
  for (int k = 0; k < 3; ++k)
    scans.push_back(dir.Write("sphere" + std::to_string(k) + ".txt", SphereScan(k)));
  const std::string work = dir.File("work");
  fs::create_directory(work);
  std::vector<std::string> args = {"average",          "--quiet", "--xyzi",     "--sectors", "800",
                                   "--threads",        "1",       "--work-dir", work,        "-o",
                                   dir.File("out.txt")};
  args.insert(args.end(), scans.begin(), scans.end());
  TRunOptions options;
  options.Signal = SIGINT;
  options.SignalAfter = std::chrono::milliseconds(150);
  const Outcome r = RunProgram(dir, CLI_PATH, args, options);
  // Stopped (130), or done before the signal came: either way no work file is left.
  EXPECT_TRUE(r.Exit == 130 || r.Exit == 0) << r.Exit << " " << r.Err;
  EXPECT_TRUE(fs::is_empty(work));
  if (r.Exit == 130) {
    EXPECT_FALSE(fs::exists(dir.File("out.txt")));
  }
}

}  // namespace

namespace {

// A run split into sector jobs (plan, every sector in any order, merge from another
// folder) writes what `average` writes; a missing result, or one of another plan, stops
// the merge and names the file.
TEST(SectorJobs, PlanSectorsAndMergeWriteWhatAverageWrites) {
  TempDir dir;
  std::vector<std::string> scans;
  for (int k = 0; k < 3; ++k)
    scans.push_back(dir.Write("sphere" + std::to_string(k) + ".txt", SphereScan(k)));
  const std::vector<std::string> settings = {"--quiet", "--xyzi",   "--step-hz",
                                             "0.2",     "--step-v", "0.2"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), settings.begin(), settings.end());
    args.insert(args.end(), scans.begin(), scans.end());
    return RunProgram(dir, CLI_PATH, args);
  };
  const Outcome whole = run({"average", "-o", dir.File("whole.e57"), "--map", dir.File("whole.png"),
                             "--map-value", "sD"});
  ASSERT_EQ(whole.Exit, 0) << whole.Err;

  const std::string job = dir.File("job");
  const Outcome plan = run({"plan", "--work-dir", job, "--sectors", "4", "-o", dir.File("job.e57"),
                            "--map", dir.File("job.png"), "--map-value", "sD"});
  ASSERT_EQ(plan.Exit, 0) << plan.Err;
  EXPECT_EQ(plan.Out, "sectors 4\n");
  EXPECT_FALSE(fs::exists(dir.File("job.e57")));
  for (const char* k : {"3", "1", "4", "2", "2"}) {  // any order; a sector run twice
    const Outcome sector = RunProgram(dir, CLI_PATH, {"sector", job, k, "--quiet"});
    ASSERT_EQ(sector.Exit, 0) << sector.Err;
  }
  TempDir elsewhere;
  const Outcome merge = RunProgram(elsewhere, CLI_PATH, {"merge", job});
  ASSERT_EQ(merge.Exit, 0) << merge.Err;
  EXPECT_EQ(merge.Out, whole.Out);
  EXPECT_TRUE(ReadFileBytes(dir.File("job.e57")) == ReadFileBytes(dir.File("whole.e57")));
  EXPECT_TRUE(ReadFileBytes(dir.File("job.png")) == ReadFileBytes(dir.File("whole.png")));

  // Another plan of other settings: its sector 2 is taken from the first plan.
  const std::string other = dir.File("other");
  ASSERT_EQ(run({"plan", "--work-dir", other, "--sectors", "4", "--max-dist-corr", "0.03", "-o",
                 dir.File("other.e57")})
                .Exit,
            0);
  for (const char* k : {"1", "3", "4"})
    ASSERT_EQ(RunProgram(dir, CLI_PATH, {"sector", other, k, "--quiet"}).Exit, 0);
  Outcome missing = RunProgram(dir, CLI_PATH, {"merge", other});
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_NE(missing.Err.find("sector-2.result"), std::string::npos) << missing.Err;
  fs::copy_file(job + "/sector-2.result", other + "/sector-2.result");
  const Outcome foreign = RunProgram(dir, CLI_PATH, {"merge", other});
  EXPECT_EQ(foreign.Exit, 1);
  EXPECT_NE(foreign.Err.find("not of this plan"), std::string::npos) << foreign.Err;
  EXPECT_FALSE(fs::exists(dir.File("other.e57")));

  // A plan into a folder that holds something is refused before anything is read.
  const Outcome taken = run({"plan", "--work-dir", job, "-o", dir.File("x.e57")});
  EXPECT_EQ(taken.Exit, 1);
  EXPECT_NE(taken.Err.find("not empty"), std::string::npos) << taken.Err;

  // A damaged plan is refused by the file's name, whichever value is damaged.
  const std::string planText = ReadFileBytes(other + "/plan");
  for (const std::string key : {"frame-size\t", "columns-1\t", "sector-columns\t"}) {
    std::string damaged = planText;
    const size_t at = damaged.find("\n" + key);
    ASSERT_NE(at, std::string::npos) << key;
    damaged.insert(at + 1 + key.size(), "x");
    dir.Write("other/plan", damaged);
    const Outcome refused = RunProgram(dir, CLI_PATH, {"sector", other, "1", "--quiet"});
    EXPECT_EQ(refused.Exit, 1) << key;
    EXPECT_NE(refused.Err.find(other + "/plan"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find("damaged"), std::string::npos) << refused.Err;
  }
}

}  // namespace
