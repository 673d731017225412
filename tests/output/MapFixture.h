// Scans and records for the map's tests: points placed straight at their polar values,
// so that a test knows each point's step, and records that carry the values a test sets.
#pragma once

#include <cmath>
#include <vector>

#include "averaging/PointAverager.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

namespace mapfixture {

inline TScanPoint Point(Extended w, Extended ze, Extended d = 10, int32_t intensity = 0) {
  const Extended toRad = ExtendedPi / 200;
  TScanPoint p;
  p.W = w;
  p.Ze = ze;
  p.X = d * std::sin(ze * toRad) * std::cos(w * toRad);
  p.Y = d * std::sin(ze * toRad) * std::sin(w * toRad);
  p.Z = d * std::cos(ze * toRad);
  p.I = intensity;
  return p;
}

inline TScan ScanOf(const std::vector<TScanPoint>& points) {
  TScan scan;
  scan.Points.assign(points.begin(), points.end());
  return scan;
}

// columns x rows points `step` apart from (w0, ze0), column by column as a scanner
// measures; W wraps at 400.
inline std::vector<TScanPoint> Raster(Extended w0, int columns, Extended ze0, int rows,
                                      Extended step) {
  std::vector<TScanPoint> points;
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      Extended w = w0 + c * step;
      if (w >= 400) w -= 400;
      points.push_back(Point(w, ze0 + r * step));
    }
  return points;
}

inline TRunSettings Steps(Extended horizontal, Extended vertical) {
  TRunSettings s;
  s.HalfStepHz = horizontal / 2;
  s.HalfStepV = vertical / 2;
  return s;
}

// The record of a reference point averaged from `pnum` points, at the point's place.
inline TAveragedPoint Record(const TScanPoint& p, int32_t pnum = 1) {
  TAveragedPoint r;
  r.X = p.X;
  r.Y = p.Y;
  r.Z = p.Z;
  r.I = p.I;
  r.pnum = pnum;
  return r;
}

}  // namespace mapfixture
