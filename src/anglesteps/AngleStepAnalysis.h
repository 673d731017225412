// diffCalc: the test-point analysis behind Calc Angle Steps (TAngleStepAnalysis). It draws random
// test points of the reference scan, estimates the angular steps around each, condenses
// them into statistics, averages the test points as a run would (AverageTestPoints) and
// writes the angle-step report.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "anglesteps/TestPointAccuracy.h"
#include "common/Extended.h"
#include "common/Random.h"
#include "scan/Scan.h"

class ITextLines;
class TLanguagePack;

struct TAngleSteps {
  Extended dW = 0;   // horizontal step (direction difference), gon
  Extended dZe = 0;  // vertical step (zenith-angle difference), gon
};

struct TTestPoint {
  int32_t Index = 0;  // index in the reference scan
  TAngleSteps Steps;
};

using TScanList = std::vector<std::unique_ptr<TScan>>;

class TAngleStepAnalysis {
 public:
  // The value both steps of a test point get before its estimate. An estimate without
  // a fitting neighbour along one axis leaves it there, and the point still counts in
  // the step statistics.
  static constexpr Extended UnestimatedStep = 0;

  // scans[0] is the reference scan; its points' work fields are rewritten by the
  // estimates. The generator is the program's one generator: draws continue its
  // sequence.
  TAngleStepAnalysis(int32_t pointNumber, const TScanList& scans, TRandom& random);
  ~TAngleStepAnalysis();
  TAngleStepAnalysis(const TAngleStepAnalysis&) = delete;
  TAngleStepAnalysis& operator=(const TAngleStepAnalysis&) = delete;

  void Init(const TScanList& scans, int32_t pointNumber);
  // Draws and estimates; false when no test point could be drawn (reference scan with
  // fewer than two points, or a point number below 1).
  bool Run();
  void ChooseTestPoints();
  bool EstimateSteps();
  void EstimateOne(int32_t i);
  void ComputeStepStats();
  // Replaces the protocol with the angle-step report; `sep` is the regional decimal
  // separator.
  void WriteReport(ITextLines& protocol, const TLanguagePack& lang, char sep) const;

  int32_t TestCount = 0;
  int32_t MinPoint = 0;
  int32_t MaxPoint = -1;
  int32_t PointsInScan = 0;
  int32_t ScanNumber = 0;
  TScan* RefScan = nullptr;  // not owned; null only for an empty scan list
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

// Averages every test point exactly as an averaging run would (same settings in the
// same roles) into testPointResults, one record per test point, and fills the four Acc*
// records of man. Called only after a successful Run.
void AverageTestPoints(TAngleStepAnalysis& man, const TScanList& scans, Extended halfStepHz,
                       Extended halfStepV, Extended maxDistDiff, Extended maxDistCorr,
                       TTestPointAccuracies& testPointResults);

// The Calc Angle Steps command without windows: Create, Run and, when Run succeeds,
// AverageTestPoints and WriteReport. Returns whether it succeeded; then stepMean holds the
// mean steps for the angle-steps window. On failure the protocol, testPointResults and
// stepMean are untouched.
bool RunAngleStepAnalysis(const TScanList& scans, int32_t pointNumber, Extended halfStepHz,
                          Extended halfStepV, Extended maxDistDiff, Extended maxDistCorr,
                          TRandom& random, TTestPointAccuracies& testPointResults,
                          ITextLines& protocol, const TLanguagePack& lang, char sep,
                          TAngleSteps& stepMean);
