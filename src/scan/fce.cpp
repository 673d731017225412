#include "scan/fce.h"

#include <cmath>

// Every step stays in Extended and keeps the historical order (times 200, then divided
// by pi): folding 200/pi into one constant or computing in double moves the last bits,
// and scans converted earlier must match point for point.

Extended CalcDistance(Extended x, Extended y, Extended z) {
  return std::sqrt(x * x + y * y + z * z);
}

bool CalcDirection(Extended x, Extended y, Extended& w) {
  if (x == 0 && y == 0) {
    w = 0;
    return false;
  }
  if (x == 0) {
    w = y > 0 ? 100 : 300;
    return true;
  }
  if (y == 0) {
    w = x > 0 ? 0 : 200;
    return true;
  }
  w = std::atan(y / x) * 200 / ExtendedPi;
  if (x < 0) w += 200;
  if (w > 400) w -= 400;
  if (w < 0) w += 400;
  return true;
}

bool CalcZenith(Extended x, Extended y, Extended z, Extended& ze) {
  const Extended d = std::sqrt(x * x + y * y + z * z);
  if (!(d > 0)) return false;
  const Extended c = z / d;
  ze = std::atan2(std::sqrt(1 - c * c), c) * 200 / ExtendedPi;
  return true;
}

bool XYZToPolar(Extended x, Extended y, Extended z, Extended& d, Extended& w, Extended& ze) {
  d = CalcDistance(x, y, z);
  const bool hasDirection = CalcDirection(x, y, w);
  const bool hasZenith = CalcZenith(x, y, z, ze);
  return hasDirection && hasZenith;
}
