// The polar conversion of Cartesian X, Y, Z (station at the origin) into slope
// distance D, horizontal direction W and zenith angle Ze, in gons, computed in
// Extended in the order the program has always used.
#pragma once

#include <cmath>

#include "common/Extended.h"

// The largest coordinate magnitude a scan point may have, in m. A terrestrial scanner
// measures a few kilometres at most; coordinates in a geodetic frame stay below 1e8 m
// (a UTM northing with its false northing and a zone prefix is about 3.3e7 m). A value
// beyond this bound is a broken number or a broken scale, never a measurement, and
// beyond it a double of an export would soon no longer hold it.
inline constexpr Extended kMaxCoordinate = 1e9L;

// Within kMaxCoordinate (and so finite) on every axis.
inline bool WithinScannerReach(Extended x, Extended y, Extended z) {
  return std::fabs(x) <= kMaxCoordinate && std::fabs(y) <= kMaxCoordinate &&
         std::fabs(z) <= kMaxCoordinate;
}

// Inline: a point's distance is computed again wherever it is needed (a scan point
// keeps X, Y, Z and not D), with the very operations of the conversion.
inline Extended CalcDistance(Extended x, Extended y, Extended z) {
  return std::sqrt(x * x + y * y + z * z);
}
// False (and W = 0) when X = 0 and Y = 0.
inline bool CalcDirection(Extended x, Extended y, Extended& w);
// False (Ze untouched) when the distance is 0.
inline bool CalcZenith(Extended x, Extended y, Extended z, Extended& ze);
// Calls all three in this order; false exactly when X = 0 and Y = 0. Inline, with the
// functions it calls: a load converts millions of points, and values passed through
// memory would cost a store and a load of ten bytes each.
inline bool XYZToPolar(Extended x, Extended y, Extended z, Extended& d, Extended& w, Extended& ze);

// The arctangents the conversion uses: bit for bit std::atan(v) and std::atan2(y, x).
inline Extended PolarArcTan(Extended v);
inline Extended PolarArcTan2(Extended y, Extended x);

namespace polar_detail {

// The C library's long-double arctangents are on x86-64 the one x87 instruction
// fpatan (atanl(v) is fpatan(v, 1)); issuing it here saves the call and the error
// checks of atan2l on the 2 x millions of conversions of a load, with the same bits.
inline Extended ArcTan2(Extended y, Extended x) {
#if defined(__GNUC__) && defined(__x86_64__)
  Extended r;
  asm("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
#else
  return std::atan2(y, x);
#endif
}

inline Extended ArcTan(Extended v) {
#if defined(__GNUC__) && defined(__x86_64__)
  return ArcTan2(v, 1);
#else
  return std::atan(v);
#endif
}

// The zenith from a distance computed as CalcDistance does.
inline bool ZenithFromDistance(Extended z, Extended d, Extended& ze) {
  if (!(d > 0)) return false;
  const Extended c = z / d;
  ze = ArcTan2(std::sqrt(1 - c * c), c) * 200 / ExtendedPi;
  return true;
}

}  // namespace polar_detail

inline Extended PolarArcTan(Extended v) { return polar_detail::ArcTan(v); }
inline Extended PolarArcTan2(Extended y, Extended x) { return polar_detail::ArcTan2(y, x); }

// Every step stays in Extended and keeps the historical order (times 200, then divided
// by pi): folding 200/pi into one constant or computing in double moves the last bits,
// and scans converted earlier must match point for point.

inline bool CalcDirection(Extended x, Extended y, Extended& w) {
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
  w = polar_detail::ArcTan(y / x) * 200 / ExtendedPi;
  if (x < 0) w += 200;
  if (w > 400) w -= 400;
  if (w < 0) w += 400;
  return true;
}

inline bool CalcZenith(Extended x, Extended y, Extended z, Extended& ze) {
  return polar_detail::ZenithFromDistance(z, CalcDistance(x, y, z), ze);
}

inline bool XYZToPolar(Extended x, Extended y, Extended z, Extended& d, Extended& w, Extended& ze) {
  d = CalcDistance(x, y, z);
  const bool hasDirection = CalcDirection(x, y, w);
  // CalcZenith would compute the same distance again, bit for bit.
  const bool hasZenith = polar_detail::ZenithFromDistance(z, d, ze);
  return hasDirection && hasZenith;
}
