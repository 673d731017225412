/*
 * Draws random test points from a reference scan, estimates the horizontal and vertical angular
 * step around each, and turns the results into statistics and a text report. RunAngleStepAnalysis
 * drives it all: Run fills the test points and step statistics, AverageTestPoints then fills the
 * accuracy records, and Report formats both. That order matters because the stages communicate
 * only through the fields of one TAngleStepAnalysis object. A scan with a usable grid gets an
 * extra section comparing the grid's steps with the estimated mean.
 */
#include "anglesteps/AngleStepAnalysis.h"

#include <cmath>
#include <string>

#include "anglesteps/AngleStepEstimate.h"
#include "anglesteps/GridSteps.h"
#include "anglesteps/NeighbourIndex.h"
#include "averaging/PointAverager.h"
#include "common/NumberText.h"
#include "common/Parallel.h"
#include "lang/LanguagePack.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"

// Keeps references to the scan and the generator, so both must outlive this object.
TAngleStepAnalysis::TAngleStepAnalysis(int32_t pointNumber, const TScan& reference, TRandom& random)
    : TestCount(pointNumber),
      PointsInScan(reference.PointCount()),
      RefScan(reference),
      Rand(random) {
  // Index of the last point; an empty scan gives -1, which makes the range in ChooseTestPoints
  // negative and so ends the run without a draw.
  MaxPoint = PointsInScan - 1;
}

// The statistics read the steps that the estimate stores, and the estimate reads the drawn
// indices, so the three calls cannot be reordered.
bool TAngleStepAnalysis::Run(const TProgress* progress) {
  ChooseTestPoints();
  if (!EstimateSteps(progress)) return false;
  ComputeStepStats();
  return true;
}

// Draws are independent, so the same index can appear more than once and then counts more than
// once in the statistics.
void TAngleStepAnalysis::ChooseTestPoints() {
  TestPoints.clear();
  const int32_t range = MaxPoint - MinPoint;
  // Caps the request at the range. With 10 points the range is 9, so a request for 20 becomes 9
  // draws from indices 0 to 8. The report later shows this reduced count.
  if (range < TestCount) TestCount = range;
  if (TestCount <= 0 || range <= 0) return;
  TestPoints.resize(static_cast<size_t>(TestCount));
  // Random(range) never gives range itself, so the scan's last point is never drawn.
  for (TTestPoint& tp : TestPoints) tp.Index = MinPoint + Rand.Random(range);
}

bool TAngleStepAnalysis::EstimateSteps(const TProgress* progress) {
  // Catches a request below 1 as well as a scan too small to draw from, since the cap has already
  // lowered TestCount to zero or less there.
  if (TestCount <= 0) return false;
  // The results are those of EstimateOne for each test point, found through an index of
  // the scan's directions instead of a pass over all its points per test point.
  const size_t n = TestPoints.size();
  // The estimator works on flat arrays, so entry i of indices, hz and v belongs to test point i
  // throughout.
  std::vector<int32_t> indices(n);
  std::vector<Extended> hz(n), v(n);
  for (size_t i = 0; i < n; ++i) indices[i] = TestPoints[i].Index;
  EstimateAngleStepsIndexed(RefScan.Points, indices.data(), static_cast<int32_t>(n),
                            UnestimatedStep, hz.data(), v.data(), DefaultThreadCount(), progress);
  for (size_t i = 0; i < n; ++i) {
    TestPoints[i].Steps.dW = hz[i];
    TestPoints[i].Steps.dZe = v[i];
  }
  return true;
}

// Both steps are preset because EstimateAngleSteps leaves an output unwritten when no neighbour
// fits that axis.
void TAngleStepAnalysis::EstimateOne(int32_t i) {
  TTestPoint& tp = TestPoints[static_cast<size_t>(i)];
  tp.Steps.dW = UnestimatedStep;
  tp.Steps.dZe = UnestimatedStep;
  EstimateAngleSteps(RefScan.Points, tp.Index, tp.Steps.dW, tp.Steps.dZe);
}

// Extremes and sums start from the first test point, so the loop begins at 1. The quadratic mean
// is taken about zero, not about the mean: steps 0.02 and 0.04 give a mean of 0.03 and a quadratic
// mean of about 0.0316. A step left at 0 pulls the minimum to 0 and lowers the mean.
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

// Reads the Acc records as they stand, so AverageTestPoints has to run first for the last four
// lines to carry results.
std::vector<std::string> TAngleStepAnalysis::Report(const TLanguagePack& lang, char sep) const {
  const std::string rule(37, '-');
  auto stepLine = [sep](const char* head, Extended max, Extended min, Extended mean, Extended rms) {
    std::string line = head;
    for (Extended x : {max, min, mean, rms}) {
      line += PatternText(x, 5, sep);
      line += ' ';
    }
    return line;
  };

  std::vector<std::string> protocol;
  protocol.push_back(lang.Text(TextId::AngleStepReport));
  protocol.push_back(rule);
  protocol.push_back("");
  protocol.push_back(lang.Text(TextId::PointCloudStats));
  protocol.push_back(rule);
  protocol.push_back(lang.Text(TextId::ReportScan) + std::to_string(ScanNumber));
  protocol.push_back(lang.Text(TextId::ReportTestPoints) + std::to_string(TestCount));
  protocol.push_back(lang.Text(TextId::ReportMinPoint) + std::to_string(MinPoint));
  protocol.push_back(lang.Text(TextId::ReportMaxPoint) + std::to_string(MaxPoint));
  protocol.push_back(lang.Text(TextId::ReportPointsInScan) + std::to_string(PointsInScan));
  protocol.push_back(rule);
  protocol.push_back("");
  protocol.push_back(lang.Text(TextId::StepStatistics));
  protocol.push_back(rule);
  protocol.push_back(lang.Text(TextId::StepStatisticsHeader));
  protocol.push_back(stepLine("dW  ", StepMax.dW, StepMin.dW, StepMean.dW, StepRms.dW));
  protocol.push_back(stepLine("dZe ", StepMax.dZe, StepMin.dZe, StepMean.dZe, StepRms.dZe));
  protocol.push_back(rule);
  protocol.push_back("");
  protocol.push_back(lang.Text(TextId::AccuracyCharacteristics));
  protocol.push_back(rule);
  protocol.push_back(lang.Text(TextId::AccuracyExplanation1));
  protocol.push_back(lang.Text(TextId::AccuracyExplanation2));
  protocol.push_back(rule);
  protocol.push_back("         sD/m    sW/gon  sZe/gon " + lang.Text(TextId::Pnum));
  protocol.push_back(FormatDeviationLine(AccMax, lang.Text(TextId::Maximal), sep));
  protocol.push_back(FormatDeviationLine(AccMin, lang.Text(TextId::Minimal), sep));
  protocol.push_back(FormatDeviationLine(AccMean, lang.Text(TextId::Average), sep));
  protocol.push_back(FormatDeviationLine(AccHarMean, lang.Text(TextId::QuadraticMean), sep));
  return protocol;
}

void AverageTestPoints(TAngleStepAnalysis& analysis, const TScanSet& set,
                       const TRunSettings& settings, TTestPointAccuracies& testPointResults,
                       const TProgress* progress) {
  const size_t count = analysis.TestPoints.size();
  // Sizing up front keeps record i paired with test point i; after a cancel, the records not yet
  // reached hold their defaults.
  testPointResults.assign(count, TTestPointAccuracy{});
  TPointAverager averager(settings.MaxDistCorr);
  for (size_t i = 0; i < count; ++i) {
    ThrowIfCancelled(progress);
    TAveragedPoint r;
    AverageReferencePoint(set, settings, analysis.TestPoints[i].Index, averager, r);
    testPointResults[i] = TTestPointAccuracy{r.sD, r.sW, r.sZe, static_cast<Extended>(r.pnum)};
  }
  // The four summaries need the complete set of records, so they follow the loop and stay unfilled
  // if a cancel leaves it early.
  DiffMaximum(testPointResults, analysis.AccMax);
  DiffMinimum(testPointResults, analysis.AccMin);
  DiffAverage(testPointResults, analysis.AccMean);
  DiffQuadMean(testPointResults, analysis.AccHarMean);
}

bool RunAngleStepAnalysis(const TScanSet& set, int32_t pointNumber, const TRunSettings& settings,
                          TRandom& random, const TLanguagePack& lang, char sep,
                          TAngleStepResult& result, const TProgress* progress) {
  TAngleStepAnalysis analysis(pointNumber, set.Reference(), random);
  if (!analysis.Run(progress)) return false;
  AverageTestPoints(analysis, set, settings, result.TestPoints, progress);
  result.Report = analysis.Report(lang, sep);
  result.StepMean = analysis.StepMean;
  // Empty when the scan lacks one grid index per point, or when no two neighbouring cells along
  // one of the axes both hold points; the report then ends without the grid section.
  result.GridSteps = GridSteps(set.Reference());
  if (result.GridSteps) {
    const TAngleSteps& grid = *result.GridSteps;
    const std::string rule(37, '-');
    result.Report.push_back("");
    result.Report.push_back(lang.Text(TextId::GridStepsTitle));
    result.Report.push_back(rule);
    result.Report.push_back("dW  " + PatternText(grid.dW, 5, sep));
    result.Report.push_back("dZe " + PatternText(grid.dZe, 5, sep));
    // Multiplies rather than divides, so a zero mean needs no special case. A grid step of 0.02
    // against a mean of 0.05 disagrees, since 0.05 > 0.04, while exactly 0.04 does not. One axis
    // out of line is enough to add the notice.
    auto farApart = [](Extended a, Extended b) { return a > 2 * b || b > 2 * a; };
    if (farApart(grid.dW, result.StepMean.dW) || farApart(grid.dZe, result.StepMean.dZe)) {
      result.Report.push_back(lang.Text(TextId::GridStepsDisagree1));
      result.Report.push_back(lang.Text(TextId::GridStepsDisagree2));
    }
    result.Report.push_back(rule);
  }
  return true;
}
