#include "averaging/PointAverager.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "common/IntensityRounding.h"

namespace {

// Division by a count. A power of two has an exact reciprocal, and a product with it
// is the correctly rounded quotient itself (the same real number, rounded once), so
// for those counts a multiplication gives the division's bits at a fraction of its cost.
struct TCountDivisor {
  explicit TCountDivisor(std::size_t n)
      : N(static_cast<Extended>(n)), Inverse(1 / N), Exact(n != 0 && (n & (n - 1)) == 0) {}
  Extended Divide(Extended v) const { return Exact ? v * Inverse : v / N; }
  Extended N;
  Extended Inverse;
  bool Exact;
};

// Sum of value/n in list order, each term divided before it is added; that order is
// what makes the means bit-identical from run to run and platform to platform. Each
// field's sum is its own chain, so one field at a time gives the same bits as all
// fields in one pass.
template <Extended TMeasurement::*Field>
Extended MeanOf(const std::vector<TMeasurement>& points, const TCountDivisor& n) {
  Extended m = 0;
  for (const TMeasurement& p : points) m += n.Divide(p.*Field);
  return m;
}

template <Extended TMeasurement::*Field>
Extended SampleDeviationOf(const std::vector<TMeasurement>& points, Extended mean,
                           const TCountDivisor& nMinus1) {
  Extended sum = 0;
  for (const TMeasurement& p : points) sum += (p.*Field - mean) * (p.*Field - mean);
  return std::sqrt(nMinus1.Divide(sum));
}

// Among equal largest deviations the point added first wins (strictly greater only).
std::size_t FindMaxDistanceDeviation(const std::vector<TMeasurement>& points, Extended meanD,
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

// The seven values of a point: six copied byte for byte, and its distance d (point.D()).
void CopyPoint(const TScanPoint& point, Extended d, TMeasurement& in) {
  point.X.CopyTo(in.X);
  point.Y.CopyTo(in.Y);
  point.Z.CopyTo(in.Z);
  in.D = d;
  point.W.CopyTo(in.W);
  point.Ze.CopyTo(in.Ze);
  in.I = static_cast<Extended>(point.I);
}

}  // namespace

TMeasurement MeasurementOf(const TScanPoint& point) {
  TMeasurement in;
  CopyPoint(point, point.D(), in);
  return in;
}

// A negative limit would reject until the list is empty; 0 is the nearest sound limit.
// (NaN compares false with every deviation and so never rejects.)
TPointAverager::TPointAverager(Extended maxDistCorr)
    : MaxDistCorr(maxDistCorr < 0 ? 0 : maxDistCorr) {
  Points.reserve(16);
}

void TPointAverager::AddPoint(const TMeasurement& input) { Points.push_back(input); }

void TPointAverager::AddScanPoint(const TScanPoint& point) { AddScanPoint(point, point.D()); }

void TPointAverager::AddScanPoint(const TScanPoint& point, Extended d) {
  CopyPoint(point, d, Points.emplace_back());
}

void TPointAverager::Reset() { Points.clear(); }

void TPointAverager::ComputeResult(TAveragedPoint& result) {
  // Only the mean distance decides which point is rejected; the other means are
  // those of the list that remains.
  Extended meanD = 0;
  if (Points.size() >= 2) {
    // With a limit >= 0 a single point deviates by 0 from its own mean and stops the
    // loop; the size test only guarantees that no pass ever looks into an empty list.
    for (;;) {
      meanD = MeanOf<&TMeasurement::D>(Points, TCountDivisor(Points.size()));
      Extended d = 0;
      const std::size_t j = FindMaxDistanceDeviation(Points, meanD, d);
      if (!(d > MaxDistCorr)) break;
      Points.erase(Points.begin() + static_cast<std::ptrdiff_t>(j));
      if (Points.size() < 2) break;
    }
  }

  const std::size_t n = Points.size();
  if (n >= 2) {
    const TCountDivisor count(n), countMinus1(n - 1);
    const Extended meanX = MeanOf<&TMeasurement::X>(Points, count);
    const Extended meanY = MeanOf<&TMeasurement::Y>(Points, count);
    const Extended meanZ = MeanOf<&TMeasurement::Z>(Points, count);
    const Extended meanW = MeanOf<&TMeasurement::W>(Points, count);
    const Extended meanZe = MeanOf<&TMeasurement::Ze>(Points, count);
    const Extended meanI = MeanOf<&TMeasurement::I>(Points, count);
    result.X = meanX;
    result.Y = meanY;
    result.Z = meanZ;
    result.sD = SampleDeviationOf<&TMeasurement::D>(Points, meanD, countMinus1);
    result.sW = SampleDeviationOf<&TMeasurement::W>(Points, meanW, countMinus1);
    result.sZe = SampleDeviationOf<&TMeasurement::Ze>(Points, meanZe, countMinus1);
    result.sX = SampleDeviationOf<&TMeasurement::X>(Points, meanX, countMinus1);
    result.sY = SampleDeviationOf<&TMeasurement::Y>(Points, meanY, countMinus1);
    result.sZ = SampleDeviationOf<&TMeasurement::Z>(Points, meanZ, countMinus1);
    result.I = RoundIntensity(meanI);
    result.sI = SampleDeviationOf<&TMeasurement::I>(Points, meanI, countMinus1);
    result.pnum = static_cast<int32_t>(n);
    return;
  }

  result = TAveragedPoint{};
  if (n == 1) {
    const TMeasurement& p = Points[0];
    result.X = p.X;
    result.Y = p.Y;
    result.Z = p.Z;
    result.I = RoundIntensity(p.I);
    result.pnum = 1;
  }
}
