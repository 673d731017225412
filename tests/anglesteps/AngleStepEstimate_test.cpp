#include "anglesteps/AngleStepEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "anglesteps/NeighbourIndex.h"
#include "scan/Scan.h"
#include "support/AngleStepScan.h"

namespace {

constexpr Extended kUnset = -1;  // a preset no estimate can give

void AddPoint(TScan& scan, Extended w, Extended ze) {
  TScanPoint p;
  p.W = w;
  p.Ze = ze;
  scan.Points.push_back(p);
}

// A raster of (2 * half + 1)^2 points around W = 100, Ze = 100, row by row; the test
// point (the centre) has index half * (2 * half + 1) + half.
int32_t AddGrid(TScan& scan, Extended stepHz, Extended stepV, int half) {
  for (int r = -half; r <= half; ++r)
    for (int c = -half; c <= half; ++c) AddPoint(scan, 100 + c * stepHz, 100 + r * stepV);
  return half * (2 * half + 1) + half;
}

struct GridCase {
  Extended stepHz, stepV;
  Extended wantHz, wantV;  // kUnset: left as the caller gave it
};

class GridSteps : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridSteps, EstimateFromRaster) {
  const GridCase& c = GetParam();
  TScan scan;
  const int32_t centre = AddGrid(scan, c.stepHz, c.stepV, 3);
  Extended hz = kUnset, v = kUnset;
  EstimateAngleSteps(scan.Points, centre, hz, v);
  if (c.wantHz == kUnset)
    EXPECT_EQ(hz, kUnset);
  else
    EXPECT_NEAR(hz, c.wantHz, 1e-12L);
  if (c.wantV == kUnset)
    EXPECT_EQ(v, kUnset);
  else
    EXPECT_NEAR(v, c.wantV, 1e-12L);
}

INSTANTIATE_TEST_SUITE_P(TNearestFour, GridSteps,
                         ::testing::Values(
                             // two vertical neighbours (0.008) come first, then the
                             // horizontal ones: StepV from entry 1, StepHz from entry 3
                             GridCase{0.01L, 0.008L, 0.01L, 0.008L},
                             GridCase{0.008L, 0.01L, 0.008L, 0.01L},
                             // all four nearest in one column or row: 0.002, 0.002,
                             // 0.004, 0.004; the other step stays unwritten
                             GridCase{0.01L, 0.002L, kUnset, 0.002L},
                             GridCase{0.002L, 0.01L, 0.002L, kUnset}));

TEST(NearestFour, GridEntriesInOrder) {
  TScan scan;
  const int32_t centre = AddGrid(scan, 0.01L, 0.008L, 2);
  const Extended w = scan.Points[centre].W, ze = scan.Points[centre].Ze;
  auto delta = [&](int32_t k) { return AngleDeltaTo(w, ze, scan.Points[k]); };
  TNearestFour t;
  for (int32_t k = 0; k < scan.PointCount(); ++k) {
    const TAngleDelta d = delta(k);
    t.InsertAt(t.FindSlot(d), d);
  }
  // Entries 1, 2 vertical (row above first in scan order), 3, 4 horizontal.
  EXPECT_EQ(t.Neighbours[0].Separation, delta(centre - 5).DeltaAngle);
  EXPECT_EQ(t.Neighbours[1].Separation, delta(centre + 5).DeltaAngle);
  EXPECT_EQ(t.Neighbours[2].Separation, delta(centre - 1).DeltaAngle);
  EXPECT_EQ(t.Neighbours[3].Separation, delta(centre + 1).DeltaAngle);
  EXPECT_EQ(t.Neighbours[0].Hz, 0);
  EXPECT_EQ(t.Neighbours[2].V, 0);
}

TEST(NearestFour, ConstructorAndInsertion) {
  TNearestFour t;
  for (const TNeighbour& n : t.Neighbours) {
    EXPECT_EQ(n.Separation, 400);
    EXPECT_EQ(n.Hz, 0);
    EXPECT_EQ(n.V, 0);
  }
  TAngleDelta p;
  p.DeltaW = -3;
  p.DeltaZe = 4;
  p.DeltaAngle = 5;
  EXPECT_EQ(t.FindSlot(p), 1);
  t.InsertAt(1, p);
  EXPECT_EQ(t.Neighbours[0].Hz, 3);  // absolute values are kept
  EXPECT_EQ(t.Neighbours[0].V, 4);
  p.DeltaAngle = 5;  // as far as entry 1: goes behind it
  EXPECT_EQ(t.FindSlot(p), 2);
  p.DeltaAngle = 0;  // the test point's own direction
  EXPECT_EQ(t.FindSlot(p), 5);
  for (Extended d : {2.0L, 7.0L, 1.0L}) {
    p.DeltaAngle = d;
    t.InsertAt(t.FindSlot(p), p);
  }
  EXPECT_EQ(t.Neighbours[0].Separation, 1);
  EXPECT_EQ(t.Neighbours[1].Separation, 2);
  EXPECT_EQ(t.Neighbours[2].Separation, 5);
  EXPECT_EQ(t.Neighbours[3].Separation, 7);
  p.DeltaAngle = 7;
  EXPECT_EQ(t.FindSlot(p), 5);
  t.InsertAt(5, p);  // out of range: nothing happens
  t.InsertAt(0, p);
  EXPECT_EQ(t.Neighbours[0].Separation, 1);
  EXPECT_EQ(t.Neighbours[3].Separation, 7);
}

// Points given as (DeltaW, DeltaZe) offsets from the test point at W = 100, Ze = 100,
// in scan order after the test point. Offsets are exact binary fractions.
struct OffsetCase {
  const char* name;
  std::vector<std::pair<Extended, Extended>> offsets;
  Extended wantHz, wantV;
};

class OffsetSteps : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetSteps, Estimate) {
  const OffsetCase& c = GetParam();
  TScan scan;
  AddPoint(scan, 100, 100);
  for (auto [dw, dze] : c.offsets) AddPoint(scan, 100 + dw, 100 + dze);
  Extended hz = kUnset, v = kUnset;
  EstimateAngleSteps(scan.Points, 0, hz, v);
  EXPECT_EQ(hz, c.wantHz) << c.name;
  EXPECT_EQ(v, c.wantV) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    TNearestFour, OffsetSteps,
    ::testing::Values(
        // equal h and v in entry 1 count as vertical
        OffsetCase{"tie first", {{0.5L, 0.5L}, {1, 0}}, 1, 0.5L},
        // ... and as neither in a later entry
        OffsetCase{"tie later", {{0, 0.25L}, {0.5L, 0.5L}, {1, 0}}, 1, 0.25L},
        OffsetCase{"only ties later", {{0, 0.25L}, {0.5L, 0.5L}, {-0.5L, 0.5L}}, kUnset, 0.25L},
        OffsetCase{"horizontal first", {{0.25L, 0.125L}, {0.5L, 0.5L}, {0, 1}}, 0.25L, 1},
        // a point in exactly the test point's direction is skipped
        OffsetCase{"duplicate", {{0, 0}, {0, 0.5L}, {0.75L, 0}}, 0.75L, 0.5L},
        // equal separations: the point met first ranks nearer
        OffsetCase{"equal separation, (5,0) first", {{5, 0}, {4, 3}, {0, 6}}, 5, 6},
        OffsetCase{"equal separation, (4,3) first", {{4, 3}, {5, 0}, {0, 6}}, 4, 6},
        // the fifth point no longer counts
        OffsetCase{"fifth point", {{0, 1}, {0, -1}, {0, 2}, {0, -2}, {3, 0}}, kUnset, 1}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(NearestFour, NoWrapAtZeroGon) {
  // Across the 0/400 seam the direction difference is almost 400 gon, so that point
  // only enters when fewer than four others are nearer.
  TScan scan;
  AddPoint(scan, 0.005L, 100);
  AddPoint(scan, 399.995L, 100);
  AddPoint(scan, 0.005L, 100.008L);
  Extended hz = kUnset, v = kUnset;
  EstimateAngleSteps(scan.Points, 0, hz, v);
  EXPECT_NEAR(v, 0.008L, 1e-12L);
  EXPECT_NEAR(hz, 399.99L, 1e-12L);

  AddPoint(scan, 0.015L, 100);
  AddPoint(scan, 0.005L, 99.992L);
  AddPoint(scan, 0.025L, 100);
  hz = v = kUnset;
  EstimateAngleSteps(scan.Points, 0, hz, v);
  EXPECT_NEAR(v, 0.008L, 1e-12L);
  EXPECT_NEAR(hz, 0.01L, 1e-12L);
}

TEST(NearestFour, TinyScans) {
  TScan empty;
  Extended hz = kUnset, v = kUnset;
  EstimateAngleSteps(empty.Points, 0, hz, v);
  EXPECT_EQ(hz, kUnset);
  EXPECT_EQ(v, kUnset);

  // Only the test point: the untouched entry 1 (400, 0, 0) counts as vertical.
  TScan single;
  AddPoint(single, 50, 100);
  EstimateAngleSteps(single.Points, 0, hz, v);
  EXPECT_EQ(hz, kUnset);
  EXPECT_EQ(v, 0);

  // An index outside the scan estimates nothing and touches nothing.
  hz = v = kUnset;
  EstimateAngleSteps(single.Points, 1, hz, v);
  EstimateAngleSteps(single.Points, -1, hz, v);
  EXPECT_EQ(hz, kUnset);
  EXPECT_EQ(v, kUnset);
}

TEST(NearestFour, DeltasAreDifferencesToTheTestPoint) {
  TScan scan;
  AddPoint(scan, 10, 90);
  AddPoint(scan, 13, 94);
  AddPoint(scan, 7, 86);
  const Extended w = scan.Points[1].W, ze = scan.Points[1].Ze;
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[0]).DeltaW, 3);
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[0]).DeltaZe, 4);
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[0]).DeltaAngle, 5);
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[1]).DeltaAngle, 0);
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[2]).DeltaW, 6);
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[2]).DeltaZe, 8);
  EXPECT_EQ(AngleDeltaTo(w, ze, scan.Points[2]).DeltaAngle, 10);
}

// The block-wise estimator over all points and the indexed one (on one and on three
// threads) must give bit for bit what one estimate after another gives, also where many
// separations tie.
void ExpectManyMatchesOneByOne(TScan& a, TScan& b, const std::vector<int32_t>& idx) {
  std::vector<Extended> wantHz(idx.size()), wantV(idx.size());
  for (size_t i = 0; i < idx.size(); ++i) {
    wantHz[i] = wantV[i] = 0;
    EstimateAngleSteps(a.Points, idx[i], wantHz[i], wantV[i]);
  }
  std::vector<Extended> hz(idx.size(), kUnset), v(idx.size(), kUnset);
  EstimateAngleStepsMany(b.Points, idx.data(), static_cast<int32_t>(idx.size()), 0, hz.data(),
                         v.data());
  for (size_t i = 0; i < idx.size(); ++i) {
    EXPECT_EQ(hz[i], wantHz[i]) << "test point " << i;
    EXPECT_EQ(v[i], wantV[i]) << "test point " << i;
  }
  for (const int threads : {1, 3}) {
    std::vector<Extended> ihz(idx.size(), kUnset), iv(idx.size(), kUnset);
    EstimateAngleStepsIndexed(b.Points, idx.data(), static_cast<int32_t>(idx.size()), 0, ihz.data(),
                              iv.data(), threads);
    for (size_t i = 0; i < idx.size(); ++i) {
      EXPECT_EQ(ihz[i], wantHz[i]) << "indexed, test point " << i << ", " << threads;
      EXPECT_EQ(iv[i], wantV[i]) << "indexed, test point " << i << ", " << threads;
    }
  }
}

TEST(NearestFour, ManyMatchesOneByOneOnTiedRaster) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> cell(0, 15);
  TScan a, b;
  // Eighth-gon raster positions drawn at random: exact differences, many equal
  // separations, repeated directions.
  for (int j = 0; j < 600; ++j) {
    Extended w = 100 + cell(gen) / 8.0L, ze = 100 + cell(gen) / 8.0L;
    AddPoint(a, w, ze);
    AddPoint(b, w, ze);
  }
  std::vector<int32_t> idx;
  for (int i = 0; i < 37; ++i) idx.push_back(static_cast<int32_t>(gen() % 600));
  idx.push_back(idx[3]);  // a test point drawn twice
  ExpectManyMatchesOneByOne(a, b, idx);
}

TEST(NearestFour, ManyMatchesOneByOneOnJitteredRaster) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> jitter(-0.001, 0.001);
  TScan a, b;
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 30; ++c) {
      Extended w = 399.9L + c * 0.007L + jitter(gen), ze = 80 + r * 0.009L + jitter(gen);
      if (w >= 400) w -= 400;
      AddPoint(a, w, ze);
      AddPoint(b, w, ze);
    }
  std::vector<int32_t> idx;
  for (int i = 0; i < 50; ++i) idx.push_back(static_cast<int32_t>(gen() % 900));
  ExpectManyMatchesOneByOne(a, b, idx);
}

// A fifth point exactly as far as entry 4 stays out; one a hair nearer gets in. The
// block-wise estimator rejects points on their squared separation, so this is where
// it could go wrong.
TEST(NearestFour, ManyAtTheEdgeOfEntryFour) {
  const Extended hair = std::ldexp(1.0L, -57);  // one unit in the last place at 100 gon
  for (Extended dw : {Extended(2), 2 - hair, 2 + hair}) {
    TScan a, b;
    for (TScan* s : {&a, &b}) {
      AddPoint(*s, 100, 100);
      for (Extended dze : {1.0L, -1.0L, 2.0L, -2.0L}) AddPoint(*s, 100, 100 + dze);
      AddPoint(*s, 100 + dw, 100);
    }
    const std::vector<int32_t> idx(3, 0);
    ExpectManyMatchesOneByOne(a, b, idx);
    Extended hz = kUnset, v = kUnset;
    EstimateAngleSteps(a.Points, 0, hz, v);
    EXPECT_EQ(v, 1);
    if (dw < 2)
      EXPECT_EQ(hz, dw);
    else
      EXPECT_EQ(hz, kUnset);
  }
}

// Test point at index 20 (W = Ze = 100); `near` are offsets put at indices 12.. of the
// run of neighbouring indices, `outside` the offset of index 0; the other points lie
// 200 gon away.
struct SeedCase {
  const char* name;
  std::vector<std::pair<Extended, Extended>> nearOffsets;
  std::pair<Extended, Extended> outside;
  Extended wantHz, wantV;
};

TEST(NearestFour, ManyLooksBeyondTheNeighbouringIndices) {
  const SeedCase cases[] = {
      // the outside point is nearer than the fourth neighbouring one
      {"nearer", {{0, 1}, {0, -1.25L}, {0, 1.5L}, {0, -2}}, {1.75L, 0}, 1.75L, 1},
      // exactly as far as the fourth: the lower index ranks first
      {"as far", {{0, 1}, {0, -1.25L}, {0, 1.5L}, {0, -2}}, {2, 0}, 2, 1},
      {"farther", {{0, 1}, {0, -1.25L}, {0, 1.5L}, {0, -2}}, {2.25L, 0}, kUnset, 1},
      // points in the test point's own direction are no neighbours
      {"duplicates",
       {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, -1.25L}, {0, 1.5L}},
       {1.75L, 0},
       1.75L,
       1},
  };
  for (const SeedCase& c : cases) {
    TScan a, b;
    for (TScan* s : {&a, &b}) {
      for (int j = 0; j < 40; ++j) AddPoint(*s, 300, 100);
      s->Points[0].W = 100 + c.outside.first;
      s->Points[0].Ze = 100 + c.outside.second;
      for (size_t k = 0; k < c.nearOffsets.size(); ++k) {
        s->Points[12 + k].W = 100 + c.nearOffsets[k].first;
        s->Points[12 + k].Ze = 100 + c.nearOffsets[k].second;
      }
      s->Points[20].W = 100;
      s->Points[20].Ze = 100;
    }
    Extended hz = kUnset, v = kUnset;
    EstimateAngleSteps(a.Points, 20, hz, v);
    EXPECT_EQ(hz, c.wantHz) << c.name;
    EXPECT_EQ(v, c.wantV) << c.name;
    ExpectManyMatchesOneByOne(a, b, {20});
  }
}

// Directions that double precision cannot hold: at 100 gon a double keeps 2^-46, so
// the test point's W = 100 + 2^-48 and the horizontal neighbour's 101.75 - 2^-48 both
// round to multiples of 1/4 and their double difference, 1.75, lies beyond the true
// separation 1.75 - 2^-47 of that neighbour, the fourth nearest.
TEST(NearestFour, ManyIsNotMisledByDoubleRounding) {
  const Extended e = std::ldexp(1.0L, -48);
  TScan a, b;
  for (TScan* s : {&a, &b}) {
    AddPoint(*s, 100 + e, 100);
    AddPoint(*s, 100 + e, 101);
    AddPoint(*s, 100 + e, 99);
    AddPoint(*s, 100 + e, 101.5L);
    AddPoint(*s, 101.75L - e, 100);
  }
  Extended hz = kUnset, v = kUnset;
  EstimateAngleSteps(a.Points, 0, hz, v);
  EXPECT_EQ(hz, 1.75L - 2 * e);
  EXPECT_EQ(v, 1);
  ExpectManyMatchesOneByOne(a, b, {0, 4, 1});
}

TEST(NearestFour, ManyOnValuesOutsideTheUsualRange) {
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  const std::vector<std::vector<std::pair<Extended, Extended>>> scans = {
      {{1e4000L, 5}, {1e4000L, 6}, {2e4000L, 5}, {-1e4000L, 5}, {1e4000L, 8}},  // beyond double
      {{100, 100}, {nan, 100}, {100.5L, 100}, {100, nan}, {100, 100.25L}},
      {{1e-320L, 0}, {2e-320L, 0}, {0, 3e-320L}, {0, 0}},  // subnormal in double
  };
  for (const auto& pts : scans) {
    TScan a, b;
    for (auto [w, ze] : pts) {
      AddPoint(a, w, ze);
      AddPoint(b, w, ze);
    }
    std::vector<int32_t> idx;
    for (int32_t i = 0; i < a.PointCount(); ++i) idx.push_back(i);
    ExpectManyMatchesOneByOne(a, b, idx);
  }
}

// Scans of every shape the indexed estimate meets: holes, clusters far apart, one
// direction repeated, points at the edges of the directions (W next to 0 and 400, the
// zenith, the nadir), and test points in the middle of nowhere.
TEST(NearestFour, IndexedMatchesOneByOneOnScansOfEveryShape) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int shape = 0; shape < 6; ++shape) {
    SCOPED_TRACE(shape);
    TScan a, b;
    auto add = [&](Extended w, Extended ze) {
      AddPoint(a, w, ze);
      AddPoint(b, w, ze);
    };
    for (int j = 0; j < 3000; ++j) {
      const double u = unit(gen), t = unit(gen);
      switch (shape) {
        case 0:  // a raster with a hole in its middle
          if (std::hypot(j % 60 - 30, j / 60 - 25) < 12) continue;
          add(50 + (j % 60) * 0.01L, 90 + (j / 60) * 0.012L);
          break;
        case 1:  // two clusters far apart
          add(j % 2 ? 10 + u * 0.1 : 350 + u * 0.1, j % 2 ? 50 + t * 0.1 : 150 + t * 0.1);
          break;
        case 2:  // a few directions, each many times
          add(100 + (j % 5) * 0.25L, 100 + (j % 3) * 0.25L);
          break;
        case 3:  // W next to 0 and next to 400: no wrap in the estimate
          add(j % 2 ? u * 0.05 : 400 - u * 0.05, 100 + t);
          break;
        case 4:  // the zenith and the nadir
          add(u * 400, j % 2 ? t * 0.01 : 200 - t * 0.01);
          break;
        default:  // sparse points over the whole sphere
          add(u * 400, t * 200);
          break;
      }
    }
    std::vector<int32_t> idx;
    for (int i = 0; i < 60; ++i) idx.push_back(static_cast<int32_t>(gen() % a.Points.size()));
    ExpectManyMatchesOneByOne(a, b, idx);
  }
}

TEST(NearestFour, ManyOnTinyScans) {
  TScan single;
  AddPoint(single, 50, 100);
  const int32_t idx[] = {0, 0};
  Extended hz[2] = {kUnset, kUnset}, v[2] = {kUnset, kUnset};
  EstimateAngleStepsMany(single.Points, idx, 2, 0, hz, v);
  EXPECT_EQ(hz[0], 0);  // preset, not written by the estimate
  EXPECT_EQ(v[1], 0);
  TScan empty;
  hz[0] = v[0] = kUnset;
  EstimateAngleStepsMany(empty.Points, idx, 1, 0, hz, v);
  EXPECT_EQ(hz[0], 0);
  EXPECT_EQ(v[0], 0);
  for (TScan* scan : {&single, &empty}) {
    hz[0] = hz[1] = v[0] = v[1] = kUnset;
    EstimateAngleStepsIndexed(scan->Points, idx, 2, 0, hz, v, 2);
    EXPECT_EQ(hz[0], 0);
    EXPECT_EQ(v[1], 0);
  }
}

}  // namespace

// The index of a large scan is built in stretches between which a cancel is noticed, so
// that Cancel ends even the pass over tens of millions of points at once; the estimates
// tell the per cent of test points done.
TEST(NeighbourIndex, BuildingStopsAtACancelAndTheEstimatesTellTheirPerCent) {
  TScan scan;
  for (int r = 0; r < 400; ++r)
    for (int c = 0; c < 400; ++c) AddPoint(scan, 100 + c * 0.01L, 80 + r * 0.01L);
  TProgress cancelled;
  cancelled.RequestCancel();
  EXPECT_THROW(TNeighbourIndex(scan.Points, &cancelled), TCancelled);
  std::vector<int32_t> idx = {5, 50000, 160000 - 1};
  std::vector<Extended> hz(idx.size()), v(idx.size());
  EXPECT_THROW(EstimateAngleStepsIndexed(scan.Points, idx.data(), 3, kUnset, hz.data(), v.data(), 2,
                                         &cancelled),
               TCancelled);
  TProgress progress;
  EstimateAngleStepsIndexed(scan.Points, idx.data(), 3, kUnset, hz.data(), v.data(), 2, &progress);
  EXPECT_EQ(progress.Percent(), 100);
  EXPECT_NEAR(static_cast<double>(hz[1]), 0.01, 1e-9);
  EXPECT_NEAR(static_cast<double>(v[1]), 0.01, 1e-9);
}
