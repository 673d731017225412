// The polar conversion of Cartesian X, Y, Z (station at the origin) into slope
// distance D, horizontal direction W and zenith angle Ze, in gons, computed in
// Extended in the order the program has always used.
#pragma once

#include <cmath>

#include "common/Extended.h"

// Inline: a point's distance is computed again wherever it is needed (a scan point
// keeps X, Y, Z and not D), with the very operations of the conversion.
inline Extended CalcDistance(Extended x, Extended y, Extended z) {
  return std::sqrt(x * x + y * y + z * z);
}
// False (and W = 0) when X = 0 and Y = 0.
bool CalcDirection(Extended x, Extended y, Extended& w);
// False (Ze untouched) when the distance is 0.
bool CalcZenith(Extended x, Extended y, Extended z, Extended& ze);
// Calls all three in this order; false exactly when X = 0 and Y = 0.
bool XYZToPolar(Extended x, Extended y, Extended z, Extended& d, Extended& w, Extended& ze);

// The arctangents the conversion uses: bit for bit std::atan(v) and std::atan2(y, x).
Extended PolarArcTan(Extended v);
Extended PolarArcTan2(Extended y, Extended x);
