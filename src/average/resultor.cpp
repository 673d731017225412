#include "average/resultor.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// Sum of value/n in list order, each term divided before it is added; that order is
// what makes the means bit-identical from run to run and platform to platform.
TMeanerInput ComputeMeans(const std::vector<TMeanerInput>& points) {
  TMeanerInput m;
  if (points.empty()) return m;
  const Extended n = static_cast<Extended>(points.size());
  for (const TMeanerInput& p : points) {
    m.X += p.X / n;
    m.Y += p.Y / n;
    m.Z += p.Z / n;
    m.D += p.D / n;
    m.W += p.W / n;
    m.Ze += p.Ze / n;
    m.I += p.I / n;
  }
  return m;
}

// Among equal largest deviations the point added first wins (strictly greater only).
std::size_t FindMaxDistanceDeviation(const std::vector<TMeanerInput>& points, Extended meanD,
                                     Extended& deviation) {
  std::size_t j = 0;
  deviation = std::fabs(meanD - points[0].D);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Extended d = std::fabs(meanD - points[i].D);
    if (d > deviation) {
      j = i;
      deviation = d;
    }
  }
  return j;
}

// Half to even, independent of the thread's rounding mode. A mean outside the int32
// range (impossible for intensities read from scans) saturates; NaN gives 0.
int32_t RoundIntensity(Extended m) {
  if (std::isnan(m)) return 0;
  constexpr Extended hi = static_cast<Extended>(std::numeric_limits<int32_t>::max());
  constexpr Extended lo = static_cast<Extended>(std::numeric_limits<int32_t>::min());
  if (m >= hi) return std::numeric_limits<int32_t>::max();
  if (m <= lo) return std::numeric_limits<int32_t>::min();
  const Extended fl = std::floor(m);
  const Extended frac = m - fl;  // exact for a finite long double
  Extended r = fl;
  if (frac > 0.5L) {
    r = fl + 1;
  } else if (frac == 0.5L) {
    if (std::fmod(fl, 2.0L) != 0) r = fl + 1;
  }
  if (r > hi) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

Extended SampleDeviation(Extended sumSquares, std::size_t n) {
  return std::sqrt(sumSquares / static_cast<Extended>(n - 1));
}

}  // namespace

TMeanerInput PoleToMeanerInput(const TPoleRec& point) {
  TMeanerInput in;
  in.X = point.X;
  in.Y = point.Y;
  in.Z = point.Z;
  in.D = point.D;
  in.W = point.W;
  in.Ze = point.Ze;
  in.I = static_cast<Extended>(point.I);
  return in;
}

// A negative limit would reject until the list is empty; 0 is the nearest sound limit.
// (NaN compares false with every deviation and so never rejects.)
TMeaner::TMeaner(Extended maxDistCorr) : MaxDistCorr(maxDistCorr < 0 ? 0 : maxDistCorr) {
  Points.reserve(16);
}

void TMeaner::AddPoint(const TMeanerInput& input) { Points.push_back(input); }

void TMeaner::Reset() { Points.clear(); }

void TMeaner::ComputeResult(TPoleResRec& result) {
  TMeanerInput mean;
  if (Points.size() >= 2) {
    // With a limit >= 0 a single point deviates by 0 from its own mean and stops the
    // loop; the size test only guarantees that no pass ever looks into an empty list.
    for (;;) {
      mean = ComputeMeans(Points);
      Extended d = 0;
      const std::size_t j = FindMaxDistanceDeviation(Points, mean.D, d);
      if (!(d > MaxDistCorr)) break;
      Points.erase(Points.begin() + static_cast<std::ptrdiff_t>(j));
      if (Points.size() < 2) break;
    }
  }

  const std::size_t n = Points.size();
  if (n >= 2) {
    Extended sX = 0, sY = 0, sZ = 0, sD = 0, sW = 0, sZe = 0, sI = 0;
    for (const TMeanerInput& p : Points) {
      sX += (p.X - mean.X) * (p.X - mean.X);
      sY += (p.Y - mean.Y) * (p.Y - mean.Y);
      sZ += (p.Z - mean.Z) * (p.Z - mean.Z);
      sD += (p.D - mean.D) * (p.D - mean.D);
      sW += (p.W - mean.W) * (p.W - mean.W);
      sZe += (p.Ze - mean.Ze) * (p.Ze - mean.Ze);
      sI += (p.I - mean.I) * (p.I - mean.I);
    }
    result.X = mean.X;
    result.Y = mean.Y;
    result.Z = mean.Z;
    result.sD = SampleDeviation(sD, n);
    result.sW = SampleDeviation(sW, n);
    result.sZe = SampleDeviation(sZe, n);
    result.sX = SampleDeviation(sX, n);
    result.sY = SampleDeviation(sY, n);
    result.sZ = SampleDeviation(sZ, n);
    result.I = RoundIntensity(mean.I);
    result.sI = SampleDeviation(sI, n);
    result.pnum = static_cast<int32_t>(n);
    return;
  }

  result = TPoleResRec{};
  if (n == 1) {
    const TMeanerInput& p = Points[0];
    result.X = p.X;
    result.Y = p.Y;
    result.Z = p.Z;
    result.I = RoundIntensity(p.I);
    result.pnum = 1;
  }
}
