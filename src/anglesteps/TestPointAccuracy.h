// The accuracy of one test point of the angle-step analysis (its deviations and pnum
// after averaging as a run would), and their statistics over the test points.
#pragma once

#include <string>
#include <vector>

#include "common/Extended.h"

struct TTestPointAccuracy {
  Extended sD = 0;
  Extended sW = 0;
  Extended sZe = 0;
  Extended pnum = 0;
};

using TTestPointAccuracies = std::vector<TTestPointAccuracy>;

// Maximum and minimum keep the first record and replace a field by a strictly greater
// (smaller) one; with no records they leave `block` as it was. Mean and quadratic mean
// give zeros for no records.
void DiffMaximum(const TTestPointAccuracies& results, TTestPointAccuracy& block);
void DiffMinimum(const TTestPointAccuracies& results, TTestPointAccuracy& block);
void DiffAverage(const TTestPointAccuracies& results, TTestPointAccuracy& block);
void DiffQuadMean(const TTestPointAccuracies& results, TTestPointAccuracy& block);

// "Maximal  0.00123 0.00456 0.00789 2.50": caption, two blanks, sD, sW, sZe with five
// decimals and pnum with two; `sep` is the regional decimal separator.
std::string FormatDeviationLine(const TTestPointAccuracy& block, const std::string& caption,
                                char sep);
