#include "averaging/PointAverager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

TMeasurement Pt(Extended x, Extended y, Extended z, Extended d, Extended w = 100, Extended ze = 100,
                Extended i = 0) {
  TMeasurement p;
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.D = d;
  p.W = w;
  p.Ze = ze;
  p.I = i;
  return p;
}

// A record full of values no averaging produces, so a field left unwritten shows.
TAveragedPoint Junk() {
  TAveragedPoint r;
  r.X = r.Y = r.Z = r.sD = r.sW = r.sZe = r.sX = r.sY = r.sZ = r.sI = -77;
  r.I = -77;
  r.pnum = -77;
  return r;
}

void ExpectNoDeviation(const TAveragedPoint& r) {
  EXPECT_EQ(r.sD, 0);
  EXPECT_EQ(r.sW, 0);
  EXPECT_EQ(r.sZe, 0);
  EXPECT_EQ(r.sX, 0);
  EXPECT_EQ(r.sY, 0);
  EXPECT_EQ(r.sZ, 0);
  EXPECT_EQ(r.sI, 0);
}

TAveragedPoint Average(Extended limit, std::initializer_list<TMeasurement> points) {
  TPointAverager m(limit);
  for (const auto& p : points) m.AddPoint(p);
  TAveragedPoint r = Junk();
  m.ComputeResult(r);
  return r;
}

}  // namespace

TEST(PointAverager, EmptyListGivesZeroRecord) {
  const TAveragedPoint r = Average(0.25L, {});
  EXPECT_EQ(r.X, 0);
  EXPECT_EQ(r.Y, 0);
  EXPECT_EQ(r.Z, 0);
  EXPECT_EQ(r.I, 0);
  EXPECT_EQ(r.pnum, 0);
  ExpectNoDeviation(r);
}

TEST(PointAverager, SinglePointIsCopiedWithZeroDeviations) {
  const TAveragedPoint r = Average(0.25L, {Pt(1.25L, -2.5L, 3.75L, 4.6L, 12, 99, 250)});
  EXPECT_EQ(r.X, 1.25L);
  EXPECT_EQ(r.Y, -2.5L);
  EXPECT_EQ(r.Z, 3.75L);
  EXPECT_EQ(r.I, 250);
  EXPECT_EQ(r.pnum, 1);
  ExpectNoDeviation(r);
}

TEST(PointAverager, TwoPointsGiveMeanAndSampleDeviation) {
  const TAveragedPoint r = Average(0.25L, {Pt(1, 5, 7, 10), Pt(3, 5, 7, 10)});
  EXPECT_EQ(r.X, 2);
  EXPECT_EQ(r.sX, std::sqrt(2.0L));  // divisor n - 1 = 1
  EXPECT_EQ(r.Y, 5);
  EXPECT_EQ(r.sY, 0);
  EXPECT_EQ(r.pnum, 2);
}

TEST(PointAverager, RejectionByDistanceDeviationFromTheMean) {
  struct Case {
    const char* name;
    Extended limit;
    std::vector<Extended> d;
    int32_t pnum;
    Extended x;  // mean X of the kept points (point k has X = k + 1)
    Extended sD;
  } cases[] = {
      // Both deviate by exactly the limit: not more than it, nothing removed.
      {"equal to limit", 0.25L, {10, 10.5L}, 2, 1.5L, std::sqrt(0.125L)},
      // Both deviate by 0.5: the first added (the reference point) goes.
      {"tie removes first", 0.25L, {10, 11}, 1, 2, 0},
      // Mean 11: the third deviates most and goes, then the deviation is 0.
      {"outlier of three", 0.5L, {10, 10, 13}, 2, 1.5L, 0},
      // Mean 11.5: only 14 goes in the first pass, although 10 deviates by 1.5 as well;
      // the next mean, 32/3, keeps the other three.
      {"one removal per pass",
       0.7L,
       {10, 11, 11, 14},
       3,
       2,
       std::sqrt((2.0L / 3) * (2.0L / 3) + 2 * (1.0L / 3) * (1.0L / 3)) / std::sqrt(2.0L)},
      // A negative limit is taken as 0: equal distances keep every point.
      {"negative limit, equal D", -1, {10, 10, 10}, 3, 2, 0},
      {"negative limit, different D", -1, {10, 10.5L}, 1, 2, 0},
      // Mean 10.5 removes 10, then 10.5 and 11 tie and the earlier goes: 11 stays.
      {"zero limit", 0, {10, 10.5L, 11}, 1, 3, 0},
  };
  for (const auto& c : cases) {
    TPointAverager m(c.limit);
    for (size_t k = 0; k < c.d.size(); ++k)
      m.AddPoint(Pt(static_cast<Extended>(k + 1), 0, 0, c.d[k]));
    TAveragedPoint r = Junk();
    m.ComputeResult(r);
    EXPECT_EQ(r.pnum, c.pnum) << c.name;
    EXPECT_EQ(static_cast<int32_t>(m.Points.size()), c.pnum) << c.name;
    EXPECT_NEAR(static_cast<double>(r.X), static_cast<double>(c.x), 1e-15) << c.name;
    EXPECT_NEAR(static_cast<double>(r.sD), static_cast<double>(c.sD), 1e-15) << c.name;
    if (c.pnum == 1) ExpectNoDeviation(r);
  }
}

TEST(PointAverager, OnlyTheDistanceDecides) {
  const TAveragedPoint r = Average(0, {Pt(-1e6L, 5e5L, -3e3L, 10, 0.001L, 1, 0),
                                       Pt(1e6L, -5e5L, 3e3L, 10, 399.999L, 199, 65535)});
  EXPECT_EQ(r.pnum, 2);
  EXPECT_EQ(r.X, 0);
  // No wrap-around at 0 / 400 gon: a plain arithmetic spread.
  EXPECT_NEAR(static_cast<double>(r.sW), std::sqrt(2.0) * 199.999, 1e-9);
  EXPECT_EQ(r.sD, 0);
}

TEST(PointAverager, MeanDividesEachTermBeforeAddingIt) {
  const Extended v = 0.1L;
  Extended ordered = 0;
  for (int k = 0; k < 3; ++k) ordered += v / 3;
  // The two orders of operation differ in the last bit for these values.
  ASSERT_NE(ordered, (v + v + v) / 3);
  const TAveragedPoint r = Average(1, {Pt(v, 0, 0, 10), Pt(v, 0, 0, 10), Pt(v, 0, 0, 10)});
  EXPECT_EQ(r.X, ordered);
}

TEST(PointAverager, MeanIntensityRoundsHalfToEvenAndSaturates) {
  struct Case {
    Extended i1, i2;
    int32_t expected;
  } cases[] = {
      {2, 3, 2},
      {3, 4, 4},
      {-2, -3, -2},
      {-3, -4, -4},
      {2, 3.2L, 3},
      {0, 1, 0},
      {1, 2, 2},
      {0, 0, 0},
      {2147483647.0L, 2147483646.0L, 2147483646},
      {3e9L, 3e9L, std::numeric_limits<int32_t>::max()},
      {-3e9L, -3e9L, std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    const TAveragedPoint r = Average(1, {Pt(0, 0, 0, 10, 1, 1, c.i1), Pt(0, 0, 0, 10, 1, 1, c.i2)});
    EXPECT_EQ(r.I, c.expected) << static_cast<double>(c.i1) << " " << static_cast<double>(c.i2);
  }
  const TAveragedPoint alone = Average(1, {Pt(0, 0, 0, 10, 1, 1, 42)});
  EXPECT_EQ(alone.I, 42);
}

TEST(PointAverager, ComputeResultKeepsPointsUntilReset) {
  TPointAverager m(0.25L);
  m.AddPoint(Pt(1, 0, 0, 10, 1, 1, 4));
  m.AddPoint(Pt(2, 0, 0, 11, 1, 1, 6));
  m.AddPoint(Pt(3, 0, 0, 11, 1, 1, 8));
  TAveragedPoint first = Junk(), second = Junk();
  m.ComputeResult(first);
  m.ComputeResult(second);
  EXPECT_EQ(first.pnum, 2);
  EXPECT_EQ(second.pnum, 2);
  EXPECT_EQ(first.X, second.X);
  EXPECT_EQ(first.I, 7);
  EXPECT_EQ(second.sI, first.sI);

  m.Reset();
  EXPECT_TRUE(m.Points.empty());
  EXPECT_EQ(m.MaxDistCorr, 0.25L);
  m.AddPoint(Pt(5, 0, 0, 20));
  m.ComputeResult(second);
  EXPECT_EQ(second.X, 5);
  EXPECT_EQ(second.pnum, 1);
}

TEST(PointAverager, MeasurementOfHasTheSevenValues) {
  TScanPoint p;
  p.X = 1.5L;
  p.Y = -2.5L;
  p.Z = 3.25L;
  p.I = -1234;
  p.W = 399.5L;
  p.Ze = 100.25L;
  TPointAverager averager(1);
  averager.AddScanPoint(p);  // the same values, added without a temporary
  for (const TMeasurement& in : {MeasurementOf(p), averager.Points.at(0)}) {
    EXPECT_EQ(in.X, 1.5L);
    EXPECT_EQ(in.Y, -2.5L);
    EXPECT_EQ(in.Z, 3.25L);
    EXPECT_EQ(in.D, std::sqrt(1.5L * 1.5L + 2.5L * 2.5L + 3.25L * 3.25L));
    EXPECT_EQ(in.W, 399.5L);
    EXPECT_EQ(in.Ze, 100.25L);
    EXPECT_EQ(in.I, -1234.0L);
  }
}

namespace {

// The averager as first written: all seven means in one pass over the list on every
// rejection pass, every quotient a division, floorl and fmodl for the intensity.
TAveragedPoint PlainAverage(Extended limit, std::vector<TMeasurement> points) {
  if (limit < 0) limit = 0;
  auto means = [&] {
    TMeasurement m;
    const Extended n = static_cast<Extended>(points.size());
    for (const TMeasurement& p : points) {
      m.X += p.X / n;
      m.Y += p.Y / n;
      m.Z += p.Z / n;
      m.D += p.D / n;
      m.W += p.W / n;
      m.Ze += p.Ze / n;
      m.I += p.I / n;
    }
    return m;
  };
  auto roundHalfEven = [](Extended m) -> int32_t {
    if (std::isnan(m)) return 0;
    if (m >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
    if (m <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
    const Extended fl = std::floor(m);
    Extended r = fl;
    if (m - fl > 0.5L || (m - fl == 0.5L && std::fmod(fl, 2.0L) != 0)) r = fl + 1;
    if (r > 2147483647.0L) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
  };
  TMeasurement mean;
  if (points.size() >= 2) {
    for (;;) {
      mean = means();
      std::size_t j = 0;
      Extended dev = std::fabs(mean.D - points[0].D);
      for (std::size_t i = 1; i < points.size(); ++i)
        if (std::fabs(mean.D - points[i].D) > dev) {
          j = i;
          dev = std::fabs(mean.D - points[i].D);
        }
      if (!(dev > limit)) break;
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(j));
      if (points.size() < 2) break;
    }
  }
  TAveragedPoint r{};
  const std::size_t n = points.size();
  if (n == 1) {
    r.X = points[0].X;
    r.Y = points[0].Y;
    r.Z = points[0].Z;
    r.I = roundHalfEven(points[0].I);
    r.pnum = 1;
  }
  if (n < 2) return r;
  Extended s[7] = {};
  for (const TMeasurement& p : points) {
    s[0] += (p.X - mean.X) * (p.X - mean.X);
    s[1] += (p.Y - mean.Y) * (p.Y - mean.Y);
    s[2] += (p.Z - mean.Z) * (p.Z - mean.Z);
    s[3] += (p.D - mean.D) * (p.D - mean.D);
    s[4] += (p.W - mean.W) * (p.W - mean.W);
    s[5] += (p.Ze - mean.Ze) * (p.Ze - mean.Ze);
    s[6] += (p.I - mean.I) * (p.I - mean.I);
  }
  const Extended m1 = static_cast<Extended>(n - 1);
  r.X = mean.X;
  r.Y = mean.Y;
  r.Z = mean.Z;
  r.sX = std::sqrt(s[0] / m1);
  r.sY = std::sqrt(s[1] / m1);
  r.sZ = std::sqrt(s[2] / m1);
  r.sD = std::sqrt(s[3] / m1);
  r.sW = std::sqrt(s[4] / m1);
  r.sZe = std::sqrt(s[5] / m1);
  r.sI = std::sqrt(s[6] / m1);
  r.I = roundHalfEven(mean.I);
  r.pnum = static_cast<int32_t>(n);
  return r;
}

bool SameRecord(const TAveragedPoint& a, const TAveragedPoint& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// The averager computes one field at a time, multiplies where the count is a power of
// two and rounds the intensity without floorl; every bit must stay that of the plain
// computation, for lists of 1 to 9 points, with and without rejections, on scanner-like
// values and on values that stress the rounding (tiny, huge, halves of intensities).
TEST(PointAverager, SameBitsAsThePlainComputation) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  int mismatches = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::size_t n = 1 + round % 9;
    const int kind = round % 5;
    const Extended limit = kind == 0 ? 0 : static_cast<Extended>(std::fabs(unit(random))) * 0.02L;
    std::vector<TMeasurement> points(n);
    for (TMeasurement& p : points) {
      const Extended base = kind == 3 ? 1e-4935L : kind == 4 ? 1e300L : 100;
      p.X = base * (1 + static_cast<Extended>(unit(random)) / 3);
      p.Y = base * static_cast<Extended>(unit(random));
      p.Z = static_cast<Extended>(unit(random)) * 7 / 3;
      p.D = 50 + static_cast<Extended>(unit(random)) * 0.01L;
      p.W = 399.99L + static_cast<Extended>(unit(random)) / 1000;
      p.Ze = 100 + static_cast<Extended>(unit(random)) / 7;
      // Intensities: integers (means of halves and thirds), sometimes huge or fractional.
      p.I = std::round(static_cast<Extended>(unit(random)) * 2000);
      if (kind == 2) p.I = static_cast<Extended>(unit(random)) * 3e9L + 0.5L;
    }
    TPointAverager averager(limit);
    for (const TMeasurement& p : points) averager.AddPoint(p);
    TAveragedPoint fast = Junk();
    averager.ComputeResult(fast);
    if (!SameRecord(fast, PlainAverage(limit, points))) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}
