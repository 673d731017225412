// Points made in memory for the tests that set a point's directions and distance
// freely: a scan point's distance is computed from X, Y, Z, so the distance is set
// through them.
#pragma once

#include "scan/ScanPoint.h"

// X = d, Y = Z = 0: D() is then d exactly (the square root of a correctly rounded
// square is the number itself).
inline void SetDistance(TScanPoint& p, Extended d) {
  p.X = d;
  p.Y = 0;
  p.Z = 0;
}
