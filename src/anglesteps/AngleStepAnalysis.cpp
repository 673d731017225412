#include "anglesteps/AngleStepAnalysis.h"

#include <cmath>
#include <string>

#include "anglesteps/AngleStepEstimate.h"
#include "averaging/PointAverager.h"
#include "common/NumberText.h"
#include "lang/LanguagePack.h"
#include "output/ReportSinks.h"
#include "statistics/AccuracyStatistics.h"

TAngleStepAnalysis::TAngleStepAnalysis(int32_t pointNumber, const TScanList& scans, TRandom& random)
    : Rand(random) {
  Init(scans, pointNumber);
}

TAngleStepAnalysis::~TAngleStepAnalysis() = default;

void TAngleStepAnalysis::Init(const TScanList& scans, int32_t pointNumber) {
  TestCount = pointNumber;
  MinPoint = 0;
  // Without any scan there is nothing to draw from: treat it as an empty reference.
  RefScan = scans.empty() ? nullptr : scans[0].get();
  PointsInScan = RefScan ? RefScan->PointCount() : 0;
  MaxPoint = PointsInScan - 1;
  ScanNumber = RefScan ? RefScan->Number : 0;
}

bool TAngleStepAnalysis::Run() {
  ChooseTestPoints();
  if (!EstimateSteps()) return false;
  ComputeStepStats();
  return true;
}

void TAngleStepAnalysis::ChooseTestPoints() {
  TestPoints.clear();
  const int32_t range = MaxPoint - MinPoint;
  if (range < TestCount) TestCount = range;
  if (TestCount <= 0 || range <= 0) return;
  TestPoints.resize(static_cast<size_t>(TestCount));
  // Random(range) never gives range itself, so the scan's last point is never drawn.
  for (TTestPoint& tp : TestPoints) tp.Index = MinPoint + Rand.Random(range);
}

bool TAngleStepAnalysis::EstimateSteps() {
  if (TestCount <= 0 || RefScan == nullptr) return false;
  // One estimate after another, but reading the scan for a block of test points at a
  // time; the results are those of EstimateOne for each test point in order.
  const size_t n = TestPoints.size();
  std::vector<int32_t> indices(n);
  std::vector<Extended> hz(n), v(n);
  for (size_t i = 0; i < n; ++i) indices[i] = TestPoints[i].Index;
  EstimateAngleStepsMany(*RefScan, indices.data(), static_cast<int32_t>(n), UnestimatedStep,
                         hz.data(), v.data());
  for (size_t i = 0; i < n; ++i) {
    TestPoints[i].Steps.dW = hz[i];
    TestPoints[i].Steps.dZe = v[i];
  }
  return true;
}

void TAngleStepAnalysis::EstimateOne(int32_t i) {
  TTestPoint& tp = TestPoints[static_cast<size_t>(i)];
  tp.Steps.dW = UnestimatedStep;
  tp.Steps.dZe = UnestimatedStep;
  EstimateAngleSteps(*RefScan, tp.Index, tp.Steps.dW, tp.Steps.dZe);
}

void TAngleStepAnalysis::ComputeStepStats() {
  if (TestPoints.empty()) return;
  const TAngleSteps& first = TestPoints[0].Steps;
  StepMax = first;
  StepMin = first;
  TAngleSteps sum = first;
  TAngleSteps sumSq{first.dW * first.dW, first.dZe * first.dZe};
  for (size_t i = 1; i < TestPoints.size(); ++i) {
    const TAngleSteps& x = TestPoints[i].Steps;
    if (x.dW > StepMax.dW) StepMax.dW = x.dW;
    if (x.dZe > StepMax.dZe) StepMax.dZe = x.dZe;
    if (x.dW < StepMin.dW) StepMin.dW = x.dW;
    if (x.dZe < StepMin.dZe) StepMin.dZe = x.dZe;
    sum.dW = sum.dW + x.dW;
    sum.dZe = sum.dZe + x.dZe;
    sumSq.dW = sumSq.dW + x.dW * x.dW;
    sumSq.dZe = sumSq.dZe + x.dZe * x.dZe;
  }
  const Extended n = static_cast<Extended>(TestPoints.size());
  StepMean.dW = sum.dW / n;
  StepMean.dZe = sum.dZe / n;
  StepRms.dW = std::sqrt(sumSq.dW / n);
  StepRms.dZe = std::sqrt(sumSq.dZe / n);
}

void TAngleStepAnalysis::WriteReport(ITextLines& protocol, const TLanguagePack& lang,
                                     char sep) const {
  const std::string rule(37, '-');
  auto stepLine = [sep](const char* head, Extended max, Extended min, Extended mean, Extended rms) {
    std::string line = head;
    for (Extended x : {max, min, mean, rms}) {
      line += PatternText(x, 5, sep);
      line += ' ';
    }
    return line;
  };

  protocol.Clear();
  protocol.Add(lang.Text(40));
  protocol.Add(rule);
  protocol.Add("");
  protocol.Add(lang.Text(41));
  protocol.Add(rule);
  protocol.Add(lang.Text(42) + std::to_string(ScanNumber));
  protocol.Add(lang.Text(43) + std::to_string(TestCount));
  protocol.Add(lang.Text(44) + std::to_string(MinPoint));
  protocol.Add(lang.Text(45) + std::to_string(MaxPoint));
  protocol.Add(lang.Text(46) + std::to_string(PointsInScan));
  protocol.Add(rule);
  protocol.Add("");
  protocol.Add(lang.Text(47));
  protocol.Add(rule);
  protocol.Add(lang.Text(48));
  protocol.Add(stepLine("dW  ", StepMax.dW, StepMin.dW, StepMean.dW, StepRms.dW));
  protocol.Add(stepLine("dZe ", StepMax.dZe, StepMin.dZe, StepMean.dZe, StepRms.dZe));
  protocol.Add(rule);
  protocol.Add("");
  protocol.Add(lang.Text(49));
  protocol.Add(rule);
  protocol.Add(lang.Text(50));
  protocol.Add(lang.Text(51));
  protocol.Add(rule);
  protocol.Add("         sD/m    sW/gon  sZe/gon " + lang.Text(60));
  protocol.Add(FormatDeviationLine(AccMax, lang.Text(52), sep));
  protocol.Add(FormatDeviationLine(AccMin, lang.Text(53), sep));
  protocol.Add(FormatDeviationLine(AccMean, lang.Text(54), sep));
  protocol.Add(FormatDeviationLine(AccHarMean, lang.Text(55), sep));
}

void AverageTestPoints(TAngleStepAnalysis& man, const TScanList& scans, Extended halfStepHz,
                       Extended halfStepV, Extended maxDistDiff, Extended maxDistCorr,
                       TTestPointAccuracies& testPointResults) {
  const size_t count = man.RefScan ? man.TestPoints.size() : 0;
  testPointResults.assign(count, TTestPointAccuracy{});
  TPointAverager averager(maxDistCorr);
  for (size_t i = 0; i < count; ++i) {
    const TScanPoint& p = man.RefScan->Points[static_cast<size_t>(man.TestPoints[i].Index)];
    averager.AddPoint(MeasurementOf(p));
    for (size_t j = 1; j < scans.size(); ++j) {
      const TScan& scan = *scans[j];
      const int32_t k = scan.FindCorresponding(p, maxDistDiff, halfStepHz, halfStepV);
      if (k >= 0) averager.AddPoint(MeasurementOf(scan.Points[static_cast<size_t>(k)]));
    }
    TAveragedPoint r;
    averager.ComputeResult(r);
    averager.Reset();
    testPointResults[i] = TTestPointAccuracy{r.sD, r.sW, r.sZe, static_cast<Extended>(r.pnum)};
  }
  DiffMaximum(testPointResults, man.AccMax);
  DiffMinimum(testPointResults, man.AccMin);
  DiffAverage(testPointResults, man.AccMean);
  DiffQuadMean(testPointResults, man.AccHarMean);
}

bool RunAngleStepAnalysis(const TScanList& scans, int32_t pointNumber, Extended halfStepHz,
                          Extended halfStepV, Extended maxDistDiff, Extended maxDistCorr,
                          TRandom& random, TTestPointAccuracies& testPointResults,
                          ITextLines& protocol, const TLanguagePack& lang, char sep,
                          TAngleSteps& stepMean) {
  TAngleStepAnalysis man(pointNumber, scans, random);
  if (!man.Run()) return false;
  AverageTestPoints(man, scans, halfStepHz, halfStepV, maxDistDiff, maxDistCorr, testPointResults);
  man.WriteReport(protocol, lang, sep);
  stepMean = man.StepMean;
  return true;
}
