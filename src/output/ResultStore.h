// The averaged points of the last run the desktop program keeps, one per reference point
// in index order, for the export the user chooses afterwards.
#pragma once

#include <cstdint>

#include "averaging/PointAverager.h"

struct TResultStore {
  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  TAveragedPoints Points;
};
