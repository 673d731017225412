// The accuracy statistics over a whole array of averaged points, computed plainly record
// after record: the oracle the run's tally must match bit for bit.
#pragma once

#include "averaging/PointAverager.h"
#include "statistics/AccuracyStatistics.h"

// With an empty array the average and quadratic mean give zeros, the maximum and
// minimum leave `block` as it was.
void ResMaximum(const TAveragedPoints& results, TAccuracyBlock& block);
void ResMinimum(const TAveragedPoints& results, TAccuracyBlock& block);
void ResAverage(const TAveragedPoints& results, TAccuracyBlock& block);
void ResQuadMean(const TAveragedPoints& results, TAccuracyBlock& block);
