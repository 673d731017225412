// MeanerDiff: the accuracy record of one test point of the angle-step analysis.
#pragma once

#include <vector>

#include "common/Extended.h"

struct TTestPointAccuracy {
  Extended sD = 0;
  Extended sW = 0;
  Extended sZe = 0;
  Extended pnum = 0;
};

using TTestPointAccuracies = std::vector<TTestPointAccuracy>;
