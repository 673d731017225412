// The four numbers of a run and their one check, used by both front ends.
#pragma once

#include <string>
#include <vector>

#include "common/Extended.h"

// What the averaging uses: half of each angular step, in gon, and the two distance
// limits, in metres.
struct TRunSettings {
  Extended MaxDistCorr = 0;  // outlier rejection: largest deviation from the mean distance
  Extended MaxDistDiff = 0;  // correspondence: largest difference from the reference distance
  Extended HalfStepHz = 0;
  Extended HalfStepV = 0;
};

// The settings as the user gives them: whole steps.
struct TUserSettings {
  Extended VerticalStep = 0.005L;
  Extended HorizontalStep = 0.005L;
  Extended MaxDistDiff = 10;
  Extended MaxDistCorr = 0.02L;

  TRunSettings ForRun() const {
    TRunSettings s;
    s.MaxDistCorr = MaxDistCorr;
    s.MaxDistDiff = MaxDistDiff;
    s.HalfStepHz = HorizontalStep / 2;
    s.HalfStepV = VerticalStep / 2;
    return s;
  }
};

enum class TSettingField { VerticalStep, HorizontalStep, MaxDistDiff, MaxDistCorr };

// A field the run cannot work with. An error: the averager's outlier rule needs a limit
// that is not negative, so no run starts. A warning: the run would work, but no point
// would find a partner, because a step or the distance diff is not a positive number
// (every limit of the correspondence is strict).
struct TSettingIssue {
  TSettingField Field;
  bool Error = false;
  std::string Message;
};

std::vector<TSettingIssue> CheckSettings(const TUserSettings& settings);

// "vertical angle step", "horizontal angle step", "maximal distance diff", "maximal
// distance corr".
const char* FieldName(TSettingField field);
