#include "anglesteps/AngleStepAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "anglesteps/AngleStepEstimate.h"
#include "anglesteps/NeighbourIndex.h"
#include "lang/LanguagePack.h"
#include "run/ScanLoader.h"
#include "scan/Scan.h"
#include "scan/ScanSet.h"
#include "support/PointDistance.h"

namespace {

TScanPoint MakePoint(Extended w, Extended ze, Extended d) {
  TScanPoint p;
  p.W = w;
  p.Ze = ze;
  SetDistance(p, d);
  return p;
}

// A set of scans made in memory.
using TScanList = std::unique_ptr<TScanSet>;

TScanList NewSet() { return std::make_unique<TScanSet>(std::vector<std::string>{}); }

TScan& AddScan(TScanList& scans) {
  scans->Scans.push_back(std::make_unique<TScan>());
  return *scans->Scans.back();
}

void FinishScans(TScanList& scans) { BuildScanGrids(*scans, 1); }

// A reference scan of `count` points along one row, 0.01 gon apart.
TScanList RowScan(int count) {
  TScanList scans = NewSet();
  TScan& ref = AddScan(scans);
  for (int i = 0; i < count; ++i) ref.Points.push_back(MakePoint(100 + i * 0.01L, 100, 10));
  FinishScans(scans);
  return scans;
}

// The settings in the order the tests give them.
TRunSettings Settings(Extended halfStepHz, Extended halfStepV, Extended maxDistDiff,
                      Extended maxDistCorr) {
  return TRunSettings{maxDistCorr, maxDistDiff, halfStepHz, halfStepV};
}

std::vector<int32_t> Indices(const TAngleStepAnalysis& man) {
  std::vector<int32_t> v;
  for (const TTestPoint& tp : man.TestPoints) v.push_back(tp.Index);
  return v;
}

TEST(AngleStepAnalysis, MorePointsRequestedThanDrawable) {
  TScanList scans = RowScan(300);
  TRandom rnd;
  TAngleStepAnalysis man(1000, scans->Reference(), rnd);
  EXPECT_EQ(man.TestCount, 1000);
  EXPECT_EQ(man.MinPoint, 0);
  EXPECT_EQ(man.MaxPoint, 299);
  EXPECT_EQ(man.PointsInScan, 300);
  EXPECT_EQ(man.ScanNumber, 0);
  EXPECT_EQ(&man.RefScan, &scans->Reference());
  ASSERT_TRUE(man.Run());
  EXPECT_EQ(man.TestCount, 299);
  ASSERT_EQ(man.TestPoints.size(), 299u);
  // Random(299) from the program's start: states 1, 134775814, 3698175007, ...
  const std::vector<int32_t> firstDraws = {0, 9, 257, 60, 81, 200, 95, 48};
  const std::vector<int32_t> drawn = Indices(man);
  EXPECT_EQ(std::vector<int32_t>(drawn.begin(), drawn.begin() + 8), firstDraws);
  for (int32_t i : drawn) {
    ASSERT_GE(i, 0);
    ASSERT_LE(i, 298);  // the last point is never drawn
  }
}

TEST(AngleStepAnalysis, TwoPointScanAlwaysDrawsPointZero) {
  TScanList scans = RowScan(2);
  TRandom rnd(0xDEADBEEFu);
  for (int round = 0; round < 5; ++round) {
    TAngleStepAnalysis man(10, scans->Reference(), rnd);
    ASSERT_TRUE(man.Run());
    EXPECT_EQ(man.TestCount, 1);
    EXPECT_EQ(Indices(man), std::vector<int32_t>{0});
    EXPECT_NEAR(man.StepMean.dW, 0.01L, 1e-12L);
    EXPECT_EQ(man.StepMean.dZe, 0);  // no vertical neighbour: the preset 0
  }
}

TEST(AngleStepAnalysis, NothingToDraw) {
  struct Case {
    int points;
    int32_t pointNumber;
  };
  for (Case c : {Case{0, 10}, Case{1, 10}, Case{300, 0}, Case{300, -5}}) {
    TScanList scans = RowScan(c.points);
    TRandom rnd;
    TAngleStepAnalysis man(c.pointNumber, scans->Reference(), rnd);
    EXPECT_FALSE(man.Run()) << c.points << " points, " << c.pointNumber << " requested";
    EXPECT_TRUE(man.TestPoints.empty());
  }
}

TEST(AngleStepAnalysis, LaterAnalysesContinueTheSequence) {
  TScanList scans = RowScan(12);
  TRandom rnd;
  TAngleStepAnalysis first(3, scans->Reference(), rnd);
  ASSERT_TRUE(first.Run());
  EXPECT_EQ(Indices(first), (std::vector<int32_t>{0, 0, 9}));
  TAngleStepAnalysis second(3, scans->Reference(), rnd);
  ASSERT_TRUE(second.Run());
  EXPECT_EQ(Indices(second), (std::vector<int32_t>{2, 3, 7}));
  // A program start begins the sequence anew.
  TRandom restarted;
  TAngleStepAnalysis again(3, scans->Reference(), restarted);
  ASSERT_TRUE(again.Run());
  EXPECT_EQ(Indices(again), Indices(first));
}

TEST(AngleStepAnalysis, StepStatistics) {
  TScanList scans = RowScan(5);
  TRandom rnd;
  TAngleStepAnalysis man(1, scans->Reference(), rnd);
  // One test point: its own value as max, min and mean, its absolute value as the
  // quadratic mean.
  man.TestPoints = {TTestPoint{0, TAngleSteps{-0.5L, 0.25L}}};
  man.TestCount = 1;
  man.ComputeStepStats();
  EXPECT_EQ(man.StepMax.dW, -0.5L);
  EXPECT_EQ(man.StepMin.dW, -0.5L);
  EXPECT_EQ(man.StepMean.dW, -0.5L);
  EXPECT_EQ(man.StepRms.dW, 0.5L);
  EXPECT_EQ(man.StepMax.dZe, 0.25L);
  EXPECT_EQ(man.StepRms.dZe, 0.25L);

  man.TestPoints = {TTestPoint{0, {2, 6}}, TTestPoint{1, {3, 3}}, TTestPoint{2, {6, 2}}};
  man.TestCount = 3;
  man.ComputeStepStats();
  EXPECT_EQ(man.StepMax.dW, 6);
  EXPECT_EQ(man.StepMin.dW, 2);
  EXPECT_EQ(man.StepMax.dZe, 6);
  EXPECT_EQ(man.StepMin.dZe, 2);
  EXPECT_EQ(man.StepMean.dW, 11.0L / 3);
  EXPECT_EQ(man.StepMean.dZe, 11.0L / 3);
  EXPECT_EQ(man.StepRms.dW, std::sqrt(49.0L / 3));
  EXPECT_EQ(man.StepRms.dZe, std::sqrt(49.0L / 3));
}

TEST(AngleStepAnalysis, EstimateStepsEqualsEstimateOneForEach) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> jitter(-0.002, 0.002);
  TScanList scans = NewSet();
  TScan& ref = AddScan(scans);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 40; ++c)
      ref.Points.push_back(
          MakePoint(200 + c * 0.01L + jitter(gen), 90 + r * 0.008L + jitter(gen), 5));
  FinishScans(scans);

  TRandom rnd;
  TAngleStepAnalysis man(100, scans->Reference(), rnd);
  man.ChooseTestPoints();
  ASSERT_TRUE(man.EstimateSteps());
  const std::vector<TTestPoint> fast = man.TestPoints;
  for (int32_t i = 0; i < man.TestCount; ++i) {
    man.TestPoints[i].Steps = {-7, -7};
    man.EstimateOne(i);
  }
  for (size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(fast[i].Steps.dW, man.TestPoints[i].Steps.dW) << i;
    EXPECT_EQ(fast[i].Steps.dZe, man.TestPoints[i].Steps.dZe) << i;
  }
}

// An estimate without a fitting neighbour leaves 0, and that 0 counts in the
// statistics: with rows 0.002 gon apart the four nearest of every test point lie in
// its own column, so no horizontal step is ever found.
TEST(AngleStepAnalysis, UnestimatedStepCountsAsZero) {
  TScanList scans = NewSet();
  TScan& ref = AddScan(scans);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      ref.Points.push_back(MakePoint(100 + c * 0.01L, 100 + r * 0.002L, 5));
  FinishScans(scans);
  TRandom rnd;
  TAngleStepAnalysis man(10, scans->Reference(), rnd);
  ASSERT_TRUE(man.Run());
  EXPECT_EQ(man.StepMax.dW, 0);
  EXPECT_EQ(man.StepMean.dW, 0);
  EXPECT_NEAR(man.StepMean.dZe, 0.002L, 1e-12L);
}

// Reference raster of 3 rows x 4 columns (W 0.01 apart, Ze rows at 100, 100.008 and
// 100.017) and a second scan in the same directions measuring 2 mm farther, without the
// point of row 2, column 1 (index 9). Point number 3 from the program's start draws
// points 0, 0, 9.
struct ReportFixture {
  TScanList scans = NewSet();
  ReportFixture(bool withSecondScan) {
    const Extended rows[] = {100, 100.008L, 100.017L};
    TScan& ref = AddScan(scans);
    for (Extended ze : rows)
      for (int c = 0; c < 4; ++c) ref.Points.push_back(MakePoint(100 + c * 0.01L, ze, 10));
    if (withSecondScan) {
      TScan& other = AddScan(scans);
      for (int32_t i = 0; i < ref.PointCount(); ++i)
        if (i != 9) {
          TScanPoint p = ref.Points[i];
          SetDistance(p, 10.002L);
          other.Points.push_back(p);
        }
    }
    FinishScans(scans);
  }
};

TEST(AngleStepAnalysis, WholeReport) {
  ReportFixture fx(true);
  TRandom rnd;
  TLanguagePack lang;
  TAngleStepResult result;
  ASSERT_TRUE(RunAngleStepAnalysis(*fx.scans, 3, Settings(0.005L, 0.004L, 0.1L, 0.01L), rnd, lang,
                                   ',', result));
  const auto& results = result.TestPoints;
  const TAngleSteps& mean = result.StepMean;
  const std::string S(37, '-');
  const std::vector<std::string> want = {
      "Angle Step Calculation:",
      S,
      "",
      "Pointcloud Stats:",
      S,
      "Scan           = 0",
      "Test Points    = 3",
      "Min Point #    = 0",
      "Max Point #    = 11",
      "Points in scan = 12",
      S,
      "",
      "Statistics of the Results (in gons):",
      S,
      "    max     min     mean    hmean",
      // point 0: nearest is the row below (0.008), then the next column (0.01);
      // point 9: the row above (0.009), then a neighbouring column
      "dW  0,01000 0,01000 0,01000 0,01000 ",
      // mean 0.025/3, quadratic mean sqrt(0.000209/3) = 0.0083467
      "dZe 0,00900 0,00800 0,00833 0,00835 ",
      S,
      "",
      "Accuracy characteristics:",
      S,
      "(Maximal, minimal and average values",
      "of standard deviations and pnum)",
      S,
      "         sD/m    sW/gon  sZe/gon pnum",
      // point 0 twice with both scans (sD = 0.002 / sqrt 2), point 9 alone
      "Maximal  0,00141 0,00000 0,00000 2,00",
      "Minimal  0,00000 0,00000 0,00000 1,00",
      "Average  0,00094 0,00000 0,00000 1,67",
      "HarMean  0,00115 0,00000 0,00000 1,73",
  };
  EXPECT_EQ(result.Report, want);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].pnum, 2);
  EXPECT_EQ(results[2].pnum, 1);
  EXPECT_NEAR(mean.dW, 0.01L, 1e-12L);
  EXPECT_NEAR(mean.dZe, 0.025L / 3, 1e-12L);
}

TEST(AngleStepAnalysis, ReferenceScanAloneGivesZeroDeviations) {
  ReportFixture fx(false);
  TRandom rnd;
  TLanguagePack lang;
  TAngleStepResult result;
  ASSERT_TRUE(RunAngleStepAnalysis(*fx.scans, 10, Settings(0.005L, 0.004L, 0.1L, 0.01L), rnd, lang,
                                   '.', result));
  const std::vector<std::string>& report = result.Report;
  const auto& results = result.TestPoints;
  ASSERT_EQ(report.size(), 29u);
  EXPECT_EQ(report[6], "Test Points    = 10");
  EXPECT_EQ(report[25], "Maximal  0.00000 0.00000 0.00000 1.00");
  EXPECT_EQ(report[26], "Minimal  0.00000 0.00000 0.00000 1.00");
  EXPECT_EQ(report[27], "Average  0.00000 0.00000 0.00000 1.00");
  EXPECT_EQ(report[28], "HarMean  0.00000 0.00000 0.00000 1.00");
  EXPECT_EQ(results.size(), 10u);
}

TEST(AngleStepAnalysis, FailedAnalysisLeavesEverythingAsItWas) {
  TScanList scans = RowScan(1);
  TRandom rnd;
  TLanguagePack lang;
  TAngleStepResult result;
  result.Report = {"load summary"};
  result.TestPoints.resize(2);
  result.StepMean = {1, 2};
  EXPECT_FALSE(RunAngleStepAnalysis(*scans, 10, Settings(0.005L, 0.004L, 0.1L, 0.01L), rnd, lang,
                                    '.', result));
  EXPECT_EQ(result.Report, std::vector<std::string>{"load summary"});
  EXPECT_EQ(result.TestPoints.size(), 2u);
  EXPECT_EQ(result.StepMean.dW, 1);
  EXPECT_EQ(result.StepMean.dZe, 2);
}

// The four settings keep their roles: the half steps bound dW and dZe of the match,
// MaxDistDiff bounds the distance difference of the match, MaxDistCorr the rejection.
TEST(AngleStepAnalysis, AverageTestPointsUsesSettingsInTheirRoles) {
  struct Case {
    Extended halfStepHz, halfStepV, maxDistDiff, maxDistCorr;
    Extended pnum;
  };
  // Scan 1's point lies 0.003 gon off in direction and 0.05 m farther.
  const Case cases[] = {
      {0.004L, 0.002L, 0.1L, 0.03L, 2},  // everything passes
      {0.002L, 0.004L, 0.1L, 0.03L, 1},  // direction outside half the horizontal step
      {0.004L, 0.002L, 0.03L, 0.1L, 1},  // distance difference too large to match
      {0.004L, 0.002L, 0.1L, 0.02L, 1},  // matched, then rejected (0.025 from the mean)
      {0.004L, 0.002L, 0.1L, -1, 1},     // a negative limit acts as 0
  };
  for (const Case& c : cases) {
    TScanList scans = NewSet();
    TScan& ref = AddScan(scans);
    ref.Points.push_back(MakePoint(100, 100, 10));
    ref.Points.push_back(MakePoint(100.01L, 100, 10));
    TScan& other = AddScan(scans);
    other.Points.push_back(MakePoint(100.003L, 100, 10.05L));
    FinishScans(scans);
    TRandom rnd;
    TAngleStepAnalysis man(1, scans->Reference(), rnd);
    ASSERT_TRUE(man.Run());
    TTestPointAccuracies results;
    AverageTestPoints(man, *scans,
                      Settings(c.halfStepHz, c.halfStepV, c.maxDistDiff, c.maxDistCorr), results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].pnum, c.pnum)
        << c.halfStepHz << " " << c.maxDistDiff << " " << c.maxDistCorr;
    EXPECT_EQ(man.AccMax.pnum, c.pnum);
    EXPECT_EQ(man.AccHarMean.pnum, c.pnum);
    if (c.pnum == 2) {
      EXPECT_NEAR(results[0].sW, 0.003L / std::sqrt(2.0L), 1e-12L);
    }
  }
}

}  // namespace

// Calc Angle Steps can be stopped in both of its phases, the estimate and the averaging
// of the test points; a progress that never asks to stop changes nothing.
TEST(AngleStepAnalysis, CancelStopsTheEstimateAndTheAveraging) {
  ReportFixture fx(true);
  TLanguagePack lang;
  const TRunSettings settings = Settings(0.005L, 0.004L, 0.1L, 0.01L);
  TProgress going, stopped;
  stopped.RequestCancel();

  TRandom plainRandom, goingRandom;
  TAngleStepResult plain, watched;
  ASSERT_TRUE(RunAngleStepAnalysis(*fx.scans, 10, settings, plainRandom, lang, '.', plain));
  ASSERT_TRUE(
      RunAngleStepAnalysis(*fx.scans, 10, settings, goingRandom, lang, '.', watched, &going));
  EXPECT_EQ(watched.Report, plain.Report);
  EXPECT_EQ(goingRandom.State, plainRandom.State);

  TRandom random;
  TAngleStepResult result;
  EXPECT_THROW(RunAngleStepAnalysis(*fx.scans, 10, settings, random, lang, '.', result, &stopped),
               TCancelled);
  const int32_t index = 0;
  Extended hz = 0, v = 0;
  EXPECT_THROW(
      EstimateAngleStepsIndexed(fx.scans->Reference().Points, &index, 1, 0, &hz, &v, 2, &stopped),
      TCancelled);
  TRandom again;
  TAngleStepAnalysis analysis(10, fx.scans->Reference(), again);
  ASSERT_TRUE(analysis.Run(&going));
  TTestPointAccuracies accuracies;
  EXPECT_THROW(AverageTestPoints(analysis, *fx.scans, settings, accuracies, &stopped), TCancelled);
}
