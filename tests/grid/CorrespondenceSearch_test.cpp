#include "grid/CorrespondenceSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid/AngularGrid.h"
#include "scan/Scan.h"
#include "support/LiteralSearch.h"
#include "support/PointDistance.h"

namespace {

struct Polar {
  Extended w, ze, d;
};

TScanPoint PointAt(const Polar& p) {
  TScanPoint r;
  r.W = p.w;
  r.Ze = p.ze;
  SetDistance(r, p.d);
  return r;
}

std::unique_ptr<TSearchableScan> BuiltScan(const std::vector<Polar>& points) {
  auto scan = std::make_unique<TSearchableScan>();
  for (const Polar& p : points) scan->Points.push_back(PointAt(p));
  scan->BuildGrid();
  return scan;
}

struct Limits {
  Extended maxDistDiff, halfStepHz, halfStepV;
};
constexpr Limits kWide{1, 0.25L, 0.25L};

struct SearchCase {
  const char* name;
  std::vector<Polar> points;
  Polar ref;
  Limits limits;
  int32_t expected;
};

// Offsets chosen as binary fractions so that the differences are exact and the
// equalities below are true equalities.
const SearchCase kCases[] = {
    {"no point near", {{100, 100, 5}}, {50, 50, 5}, kWide, -1},
    {"empty scan", {}, {50, 50, 5}, kWide, -1},
    {"inside every limit", {{10.125L, 20.125L, 5}}, {10, 20, 5.5L}, {0.75L, 0.25L, 0.25L}, 0},
    {"direction difference equal to the half step",
     {{10.125L, 20, 5}},
     {10, 20, 5},
     {1, 0.125L, 0.25L},
     -1},
    {"zenith difference equal to the half step",
     {{10, 20.125L, 5}},
     {10, 20, 5},
     {1, 0.25L, 0.125L},
     -1},
    {"distance difference equal to the limit",
     {{10, 20, 5.5L}},
     {10, 20, 5},
     {0.5L, 0.25L, 0.25L},
     -1},
    {"negative distance difference equal to the limit",
     {{10, 20, 4.5L}},
     {10, 20, 5},
     {0.5L, 0.25L, 0.25L},
     -1},
    // Ties: the reference lies on the border of columns 20 and 21, rows 40 and 41.
    {"tie: column Col - 1 before Col",
     {{10.625L, 20.25L, 5}, {10.375L, 20.25L, 5}},
     {10.5L, 20.25L, 5},
     kWide,
     1},
    {"tie: row Row - 1 before Row",
     {{10.25L, 20.625L, 5}, {10.25L, 20.375L, 5}},
     {10.25L, 20.5L, 5},
     kWide,
     1},
    {"tie: row Row - 1, column Col before row Row, column Col - 1",
     {{10.375L, 20.625L, 5}, {10.625L, 20.375L, 5}},
     {10.5L, 20.5L, 5},
     kWide,
     1},
    {"tie within a cell: the lower index",
     {{10.2L, 20.2L, 5}, {10.3L, 20.2L, 5}, {10.2L, 20.2L, 5}},
     {10.25L, 20.2L, 5},
     kWide,
     0},
    {"nearest fails the distance limit, a farther one would pass",
     {{10.125L, 20, 9}, {10.1875L, 20, 5}},
     {10, 20, 5},
     kWide,
     -1},
    {"nearest fails the direction limit, a farther one in zenith would pass",
     {{10.125L, 20, 5}, {10, 20.1875L, 5}},
     {10, 20, 5},
     {1, 0.0625L, 0.25L},
     -1},
    {"a point only 0.5 gon away in both is still a candidate",
     {{10.875L, 20.875L, 5}},
     {10.375L, 20.375L, 5},
     {1, 0.75L, 0.75L},
     0},
    {"a half step beyond 0.5 gon does not widen the search",
     {{11.125L, 20.25L, 5}},
     {10.125L, 20.25L, 5},
     {1, 2, 2},
     -1},
    {"no match across the seam: 0.1 against 399.95",
     {{399.95L, 100, 5}},
     {0.1L, 100, 5},
     {1, 1, 1},
     -1},
    {"across the seam the near side is still found",
     {{0.375L, 100, 5}, {399.95L, 100, 5}},
     {0.125L, 100, 5},
     {1, 1, 1},
     0},
    {"beyond the zenith the direction turns: no match",
     {{210, 0.1L, 5}},
     {10, 0.1L, 5},
     {1, 1, 1},
     -1},
    // Directions of exactly 400 gon and zenith angles of exactly 200 gon.
    {"reference at 400 finds a point just below 400",
     {{399.875L, 100, 5}},
     {400, 100, 5},
     kWide,
     0},
    {"reference at 400 finds a point filed at 400",
     {{399.875L, 100, 5}, {400, 100, 5}},
     {400, 100, 5},
     kWide,
     1},
    {"reference at 400 does not take a point at 0.125",
     {{0.125L, 100, 5}},
     {400, 100, 5},
     {1, 1, 1},
     -1},
    {"reference at 0 does not take a point at 400", {{400, 100, 5}}, {0, 100, 5}, {1, 1, 1}, -1},
    {"reference at the nadir finds a point just above it",
     {{30.25L, 199.875L, 5}},
     {30.25L, 200, 5},
     kWide,
     0},
    {"reference at the nadir finds a point filed at the nadir",
     {{30.25L, 199.875L, 5}, {30.25L, 200, 5}},
     {30.25L, 200, 5},
     kWide,
     1},
    {"a point at the nadir on the far side does not match",
     {{230.25L, 200, 5}},
     {30.25L, 200, 5},
     {1, 1, 1},
     -1},
    {"reference at 400 and the nadir",
     {{399.875L, 199.875L, 5}, {0.125L, 199.875L, 5}},
     {400, 200, 5},
     kWide,
     0},
    {"reference at the zenith", {{30.25L, 0.125L, 5}, {30.25L, 0, 5}}, {30.25L, 0, 5}, kWide, 1},
    {"a direction outside [0, 400] is never searched",
     {{400.125L, 100, 5}},
     {400.125L, 100, 5},
     kWide,
     -1},
    {"a negative zenith angle is never searched", {{10, 0, 5}}, {10, -0.125L, 5}, kWide, -1},
};

}  // namespace

// A grid costs 320,004 cells, so the cases that allow it share one scan: those in
// directions 9 to 12 gon each moved by its own multiple of 20 gon, those at zenith
// angles 99 to 101 gon (the seam cases) each by its own multiple of 10 gon. The moves
// are whole cells and keep the binary fractions exact, and no case sees another's
// points.
enum class Move { None, InW, InZe };

Move MoveOf(const SearchCase& c) {
  auto all = [&c](auto inside) {
    if (c.points.empty() || !inside(c.ref)) return false;
    for (const Polar& p : c.points)
      if (!inside(p)) return false;
    return true;
  };
  if (all([](const Polar& p) { return p.w >= 9 && p.w <= 12 && p.ze >= 1 && p.ze <= 199; }))
    return Move::InW;
  if (all([](const Polar& p) { return p.ze >= 99 && p.ze <= 101; })) return Move::InZe;
  return Move::None;
}

Polar Moved(Polar p, Move move, int slot) {
  if (move == Move::InW) p.w += 20 * static_cast<Extended>(slot);
  if (move == Move::InZe) p.ze += 10 * static_cast<Extended>(slot);
  return p;
}

TEST(Search, EdgeCases) {
  struct Placed {
    Move move = Move::None;
    int slot = 0;
    int32_t first = 0;  // index of the case's first point in the shared scan
  };
  std::vector<Polar> shared;
  std::vector<Placed> placed;
  int slots[3] = {0, 0, 0};
  for (const SearchCase& c : kCases) {
    Placed at;
    at.move = MoveOf(c);
    if (at.move != Move::None) {
      at.slot = ++slots[static_cast<int>(at.move)];
      at.first = static_cast<int32_t>(shared.size());
      for (const Polar& p : c.points) shared.push_back(Moved(p, at.move, at.slot));
    }
    placed.push_back(at);
  }
  ASSERT_GE(slots[1], 10);
  ASSERT_GE(slots[2], 5);
  ASSERT_LE(slots[1], 17);
  ASSERT_LE(slots[2], 9);
  auto sharedScan = BuiltScan(shared);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const SearchCase& c = kCases[i];
    const Placed& at = placed[i];
    std::unique_ptr<TSearchableScan> own;
    const TSearchableScan* scan = sharedScan.get();
    int32_t expected = c.expected;
    if (at.move != Move::None) {
      if (expected >= 0) expected += at.first;
    } else {
      own = BuiltScan(c.points);
      scan = own.get();
    }
    const TScanPoint ref = PointAt(Moved(c.ref, at.move, at.slot));
    const Limits& l = c.limits;
    EXPECT_EQ(FindCorrespondingLiteral(*scan, ref, l.maxDistDiff, l.halfStepHz, l.halfStepV),
              expected)
        << "literal: " << c.name;
    EXPECT_EQ(scan->FindCorresponding(ref, l.maxDistDiff, l.halfStepHz, l.halfStepV), expected)
        << c.name;
  }
}

TEST(Search, FindNearestGivesDifferencesOnlyWhenFound) {
  auto scan = BuiltScan({{10.125L, 20.25L, 5}, {10.5L, 20.5L, 5}});
  Extended dW = 7, dZe = 8;
  EXPECT_EQ(scan->FindNearest(40, 20, 10, 20, dW, dZe), 0);
  EXPECT_EQ(dW, 0.125L);
  EXPECT_EQ(dZe, 0.25L);
  dW = 7;
  dZe = 8;
  EXPECT_EQ(scan->FindNearest(200, 200, 100, 100, dW, dZe), -1);
  EXPECT_EQ(scan->FindNearest(-1, 20, 10, 20, dW, dZe), -1);  // would read outside the table
  EXPECT_EQ(scan->FindNearest(40, 800, 10, 20, dW, dZe), -1);
  EXPECT_EQ(dW, 7);
  EXPECT_EQ(dZe, 8);
}

TEST(Search, UnbuiltGridFindsNothing) {
  // A scan without a grid cannot be searched.
  TSearchableScan scan;
  scan.Points.push_back(PointAt({10, 20, 5}));
  const TScanPoint ref = PointAt({10, 20, 5});
  EXPECT_EQ(scan.FindCorresponding(ref, 1, 1, 1), -1);
  EXPECT_EQ(FindCorrespondingLiteral(scan, ref, 1, 1, 1), -1);
  TSearchableScan empty;
  EXPECT_EQ(empty.FindCorresponding(ref, 1, 1, 1), -1);
}

TEST(Search, SameFileTwiceFindsTwinsOrEarlierDuplicates) {
  // A coarse raster with a few directions measured twice, across a cell border.
  std::vector<Polar> points;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j)
      points.push_back({99.8L + i * 0.01L, 49.8L + j * 0.01L, 10 + i * 0.001L + j * 0.0001L});
  const size_t duplicated[] = {5, 417, 1203};
  for (size_t k : duplicated) points.push_back(points[k]);
  auto scan = BuiltScan(points);
  for (size_t k = 0; k < points.size(); ++k) {
    const TScanPoint ref = PointAt(points[k]);
    const int32_t expected =
        k >= 1600 ? static_cast<int32_t>(duplicated[k - 1600]) : static_cast<int32_t>(k);
    ASSERT_EQ(scan->FindCorresponding(ref, 0.001L, 0.005L, 0.005L), expected) << k;
    ASSERT_EQ(FindCorrespondingLiteral(*scan, ref, 0.001L, 0.005L, 0.005L), expected) << k;
  }
}

TEST(Search, SearchCellOfAgreesWithFloorNextToEveryBorder) {
  std::vector<Extended> values = {0, 0.5L, 1, 99.5L, 100, 199.5L, 200, 399.5L, 400};
  for (Extended v : std::vector<Extended>(values)) {
    values.push_back(std::nextafter(v, -1.0L));
    values.push_back(std::nextafter(v, 1000.0L));
  }
  for (Extended w : values) {
    for (Extended ze : values) {
      int32_t row, col;
      const bool inside = SearchCellOf(w, ze, row, col);
      ASSERT_EQ(inside, w >= 0 && w <= 400 && ze >= 0 && ze <= 200) << w << " " << ze;
      if (!inside) continue;
      int32_t expectedRow = static_cast<int32_t>(std::floor(ze * 2));
      int32_t expectedCol = static_cast<int32_t>(std::floor(w * 2));
      if (expectedCol == 800) expectedCol = 0;
      if (expectedRow == 400) {
        expectedRow = 399;
        expectedCol = (expectedCol + 400) % 800;
      }
      EXPECT_EQ(row, expectedRow) << w << " " << ze;
      EXPECT_EQ(col, expectedCol) << w << " " << ze;
    }
  }
  for (Extended x : {-0.5L, -1.0L, std::nextafter(-1.0L, 0.0L), std::nextafter(-1.0L, -2.0L),
                     1e-30L, -1e-30L, 1.5e9L + 0.5L, -1.5e9L - 0.5L, 799.9999999999999999L})
    EXPECT_EQ(TAngularGrid::Floor(x), static_cast<int32_t>(std::floor(x))) << x;
}

// The accelerated FindCorresponding against the literal nine-cell search, index for
// index, on scans full of the cases where pruning could go wrong.
namespace {

struct Raster {
  Extended w0, ze0, step;
  int nW, nZe;
  Extended noise;  // in steps, uniform in +-noise
};

void AddRaster(std::vector<Polar>& points, const Raster& r, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int i = 0; i < r.nZe; ++i) {
    for (int j = 0; j < r.nW; ++j) {
      Extended w = r.w0 + j * r.step + r.noise * r.step * unit(rng);
      Extended ze = r.ze0 + i * r.step + r.noise * r.step * unit(rng);
      if (w >= 400) w -= 400;
      if (w < 0) w += 400;
      ze = std::clamp(ze, 0.0L, 200.0L);
      points.push_back({w, ze, 10 + 0.002L * unit(rng)});
    }
  }
}

const std::vector<Limits> kLimitSets = {
    {1, 0.00035L, 0.00035L},  // sqrt(hz^2 + v^2) = 0.0005
    {1, 0.0025L, 0.0025L},
    {0.001L, 0.0025L, 0.0025L},  // some nearest fail the distance
    {1, 0.01L, 0.005L},
    {1, 0.025L, 0.025L},
    {1, 0.1L, 0.3L},
    {1, 0.4L, 0.4L},
    {1, 2, 2},
    {1, 0.0025L, 1},
    {0.001L, 0.5L, 0.5L},
};

// Returns how many references found a point, so that callers can check that the
// comparison was not made on -1 alone.
int ExpectSameAsLiteral(const TSearchableScan& scan, const std::vector<Polar>& refs,
                        const char* what) {
  int found = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const Limits& l = kLimitSets[i % kLimitSets.size()];
    const TScanPoint ref = PointAt(refs[i]);
    const int32_t literal =
        FindCorrespondingLiteral(scan, ref, l.maxDistDiff, l.halfStepHz, l.halfStepV);
    const int32_t fast = scan.FindCorresponding(ref, l.maxDistDiff, l.halfStepHz, l.halfStepV);
    EXPECT_EQ(fast, literal) << what << ": reference " << i << " at W " << ref.W << " Ze " << ref.Ze
                             << ", half steps " << l.halfStepHz << " " << l.halfStepV;
    if (fast != literal) return found;
    found += literal >= 0;
  }
  return found;
}

std::vector<Polar> RefsFrom(const std::vector<Raster>& rasters, std::mt19937_64& rng) {
  std::vector<Polar> refs;
  for (const Raster& r : rasters) AddRaster(refs, r, rng);
  for (Polar& p : refs) p.d = 10;
  return refs;
}

}  // namespace

TEST(SearchDifferential, SimulatedRasters) {
  struct Case {
    Extended step;
    int n;  // raster points per side; the scan covers n * step gon from (100.1, 80.1)
    int refsPerSide;
  } cases[] = {{0.005L, 300, 10}, {0.02L, 150, 20}, {0.05L, 70, 20}};
  for (const Case& c : cases) {
    std::mt19937_64 rng(7);
    std::vector<Polar> points;
    AddRaster(points, {100.1L, 80.1L, c.step, c.n, c.n, 0.3L}, rng);
    auto scan = BuiltScan(points);
    // References of a second raster with an offset, thinned to keep the literal search
    // affordable; the first rows and columns reach beyond the scan's edge.
    const Extended refStep = c.step * c.n / c.refsPerSide;
    const auto refs = RefsFrom({{100.1L - 0.3L + 0.37L * c.step, 80.1L - 0.3L + 0.61L * c.step,
                                 refStep, c.refsPerSide + 2, c.refsPerSide + 2, 0.05L}},
                               rng);
    const int found = ExpectSameAsLiteral(*scan, refs, "raster");
    EXPECT_GT(found, static_cast<int>(refs.size()) / 4) << c.step;
    EXPECT_LT(found, static_cast<int>(refs.size())) << c.step;
  }
}

TEST(SearchDifferential, LatticeOfEqualDistancesAndDuplicateDirections) {
  // A lattice of binary fractions across cell borders: references on lattice points
  // meet duplicates, on midpoints two or four points at one distance, on cell borders
  // candidates of neighbouring cells at one distance.
  std::mt19937_64 rng(11);
  std::vector<Polar> points;
  const Extended step = 0.0625L;
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j)
      for (int copies = 1 + (i + j) % 3; copies > 0; --copies)
        points.push_back({99.75L + j * step, 49.75L + i * step, 10 + 0.0005L * copies});
  std::shuffle(points.begin(), points.end(), rng);
  auto scan = BuiltScan(points);
  std::vector<Polar> refs;
  for (int i = 0; i < 52; ++i)
    for (int j = 0; j < 52; ++j)
      refs.push_back({99.75L - step + j * step / 2, 49.75L - step + i * step / 2, 10});
  const int found = ExpectSameAsLiteral(*scan, refs, "lattice");
  EXPECT_GT(found, 100);
}

TEST(SearchDifferential, SeamZenithAndNadir) {
  std::mt19937_64 rng(13);
  std::vector<Polar> points;
  // Across the 0/400-gon seam, with points at exactly 400 and 0 gon.
  AddRaster(points, {399.0L, 99.0L, 0.02L, 100, 50, 0.3L}, rng);
  for (int i = 0; i < 50; ++i) {
    points.push_back({400, 99.0L + i * 0.02L, 10});
    points.push_back({0, 99.01L + i * 0.02L, 10});
  }
  // Around the zenith from both sides of the turn, and at the nadir with points at
  // exactly 200 gon, among them at 400 gon.
  AddRaster(points, {10.0L, 0, 0.02L, 60, 60, 0.3L}, rng);
  AddRaster(points, {210.2L, 0, 0.05L, 30, 20, 0.3L}, rng);
  AddRaster(points, {30.0L, 198.8L, 0.02L, 60, 60, 0.3L}, rng);
  AddRaster(points, {230.2L, 199.0L, 0.05L, 30, 20, 0.3L}, rng);
  for (int i = 0; i < 40; ++i) {
    points.push_back({30.0L + i * 0.03L, 200, 10});
    points.push_back({230.0L + i * 0.03L, 200, 10});
    points.push_back({10.0L + i * 0.03L, 0, 10});
  }
  points.push_back({400, 200, 10});
  points.push_back({399.99L, 199.99L, 10});
  std::shuffle(points.begin(), points.end(), rng);
  auto scan = BuiltScan(points);

  auto refs = RefsFrom({{398.8L, 98.8L, 0.047L, 52, 30, 0.2L},
                        {9.8L, 0, 0.043L, 35, 35, 0.2L},
                        {29.8L, 198.6L, 0.043L, 35, 34, 0.2L}},
                       rng);
  for (int i = 0; i < 30; ++i) {
    refs.push_back({400, 99.0L + i * 0.05L, 10});
    refs.push_back({0, 99.0L + i * 0.05L, 10});
    refs.push_back({30.0L + i * 0.04L, 200, 10});
    refs.push_back({10.0L + i * 0.04L, 0, 10});
  }
  refs.push_back({400, 200, 10});
  refs.push_back({400, 0, 10});
  const int found = ExpectSameAsLiteral(*scan, refs, "seam and poles");
  EXPECT_GT(found, 300);
}

// The grid keeps every column of a row in wide use and only the occupied cells of one
// in little use: searches across both kinds of rows and between them.
TEST(SearchDifferential, FullRowsBesideRowsOfFewCells) {
  std::mt19937_64 rng(19);
  std::vector<Polar> points;
  AddRaster(points, {0.05L, 99.6L, 0.1L, 4000, 8, 0.3L}, rng);  // every column of two rows
  AddRaster(points, {120.1L, 100.4L, 0.1L, 20, 6, 0.3L}, rng);  // a few cells of the next
  for (int j = 0; j < 30; ++j) points.push_back({j * 13.3L + 0.2L, 101.3L, 10});
  auto scan = BuiltScan(points);
  auto refs =
      RefsFrom({{0.1L, 99.55L, 0.77L, 520, 4, 0.2L}, {119.9L, 100.3L, 0.13L, 20, 12, 0.3L}}, rng);
  for (int j = 0; j < 30; ++j) refs.push_back({j * 13.3L + 0.21L, 101.29L, 10});
  const int found = ExpectSameAsLiteral(*scan, refs, "full and sparse rows");
  EXPECT_GT(found, 300);
}

TEST(SearchDifferential, ManyThreadsAtOnceGiveTheSameIndices) {
  std::mt19937_64 rng(17);
  std::vector<Polar> points;
  AddRaster(points, {200.2L, 100.2L, 0.02L, 60, 60, 0.3L}, rng);
  auto scan = BuiltScan(points);
  const auto refs = RefsFrom({{200.1L, 100.1L, 0.031L, 40, 40, 0.3L}}, rng);
  std::vector<int32_t> expected;
  for (const Polar& p : refs)
    expected.push_back(FindCorrespondingLiteral(*scan, PointAt(p), 1, 0.01L, 0.01L));
  std::vector<std::vector<int32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& out : got)
    threads.emplace_back([&] {
      for (const Polar& p : refs)
        out.push_back(scan->FindCorresponding(PointAt(p), 1, 0.01L, 0.01L));
    });
  for (auto& t : threads) t.join();
  for (const auto& out : got) EXPECT_EQ(out, expected);
  EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](int32_t k) { return k >= 0; }), 500);
}
