// The test-point analysis behind Calc Angle Steps. It draws random test points of the
// reference scan, estimates the angular steps around each, condenses them into
// statistics, averages the test points as a run would (AverageTestPoints) and writes the
// angle-step report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "anglesteps/TestPointAccuracy.h"
#include "common/Extended.h"
#include "common/Progress.h"
#include "common/Random.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

class TLanguagePack;
class TScanSet;

struct TAngleSteps {
  Extended dW = 0;   // horizontal step (direction difference), gon
  Extended dZe = 0;  // vertical step (zenith-angle difference), gon
};

struct TTestPoint {
  int32_t Index = 0;  // index in the reference scan
  TAngleSteps Steps;
};

class TAngleStepAnalysis {
 public:
  // The value both steps of a test point get before its estimate. An estimate without
  // a fitting neighbour along one axis leaves it there, and the point still counts in
  // the step statistics.
  static constexpr Extended UnestimatedStep = 0;

  // The generator is the program's one generator: draws continue its sequence.
  TAngleStepAnalysis(int32_t pointNumber, const TScan& reference, TRandom& random);

  // Draws and estimates; false when no test point could be drawn (reference scan with
  // fewer than two points, or a point number below 1). Throws TCancelled when `progress`
  // asks to stop.
  bool Run(const TProgress* progress = nullptr);
  void ChooseTestPoints();
  bool EstimateSteps(const TProgress* progress = nullptr);
  void EstimateOne(int32_t i);
  void ComputeStepStats();
  // The angle-step report; `sep` is the regional decimal separator.
  std::vector<std::string> Report(const TLanguagePack& lang, char sep) const;

  int32_t TestCount = 0;
  int32_t MinPoint = 0;
  int32_t MaxPoint = -1;
  int32_t PointsInScan = 0;
  int32_t ScanNumber = 0;  // the reference scan's: always 0
  const TScan& RefScan;
  TAngleSteps StepMax;
  TAngleSteps StepMin;
  TAngleSteps StepMean;
  TAngleSteps StepRms;  // quadratic mean, reported under "hmean"
  TTestPointAccuracy AccMax;
  TTestPointAccuracy AccMin;
  TTestPointAccuracy AccMean;
  TTestPointAccuracy AccHarMean;  // quadratic mean, reported as "HarMean"
  std::vector<TTestPoint> TestPoints;

 private:
  TRandom& Rand;
};

// Averages every test point exactly as an averaging run would into testPointResults, one
// record per test point, and fills the four Acc* records of the analysis. Called only
// after a successful Run. Polls `progress` between test points and throws TCancelled.
void AverageTestPoints(TAngleStepAnalysis& analysis, const TScanSet& set,
                       const TRunSettings& settings, TTestPointAccuracies& testPointResults,
                       const TProgress* progress = nullptr);

struct TAngleStepResult {
  std::vector<std::string> Report;
  TAngleSteps StepMean;  // the mean of the estimates
  // For a structured reference scan: the steps measured from its grid.
  std::optional<TAngleSteps> GridSteps;
  TTestPointAccuracies TestPoints;
  // What the angle-steps window and the "use:" line offer: the grid's steps where there
  // is a grid, else the mean of the estimates.
  const TAngleSteps& StepsToUse() const { return GridSteps ? *GridSteps : StepMean; }
};

// The Calc Angle Steps command of both front ends: Run and, when it succeeds,
// AverageTestPoints and Report; for a structured reference scan the report goes on with
// the steps of its grid, and says so when they and the estimate differ more than
// twofold. False (and `result` untouched) when no test point could be drawn. A cancel
// through `progress` (may be null) throws TCancelled; `result` may then hold part of the
// work, and the generator has moved on.
bool RunAngleStepAnalysis(const TScanSet& set, int32_t pointNumber, const TRunSettings& settings,
                          TRandom& random, const TLanguagePack& lang, char sep,
                          TAngleStepResult& result, const TProgress* progress = nullptr);
