/*
 * Holds the scan's own FindCorresponding and the separate FindCorrespondingLiteral to the same
 * hand-worked indices on the same scans. A table of small cases covers limits, ties, the 0/400 gon
 * seam and the poles; further tests take FindNearest by itself, scans without a grid, and a raster
 * searched with its own points. The expected values fix the order of work: the point nearest in
 * angle is chosen first and the limits are applied to it afterwards, so a farther point that would
 * pass does not step in.
 */
#include "index/search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "index/Ugontree.h"
#include "scan/balik.h"

namespace {

// Direction, zenith angle and distance, the angles in gon with 400 to the full circle. The braced
// lists below depend on this order.
struct Polar {
  Extended w, ze, d;
};

TPoleRec PointAt(const Polar& p) {
  TPoleRec r;
  r.W = p.w;
  r.Ze = p.ze;
  r.D = p.d;
  r.Valid = true;
  return r;
}

// The grid files the points present when it is built, so Points must be complete before BuildGrid.
// Points is filled directly here, which is why Count is brought into step by hand.
std::unique_ptr<TPoleO> BuiltScan(const std::vector<Polar>& points) {
  auto scan = std::make_unique<TPoleO>(1);
  for (const Polar& p : points) scan->Points.push_back(PointAt(p));
  scan->Count = scan->PointCount();
  scan->BuildGrid();
  return scan;
}

// All three limits are exclusive: a distance of 5.5 against 5 with maxDistDiff 0.5 is a miss, and
// so is 4.5, because the size of the difference counts and not its sign.
struct Limits {
  Extended maxDistDiff, halfStepHz, halfStepV;
};
// A quarter gon is half a cell, so a match may lie in a neighbouring cell but not beyond it.
constexpr Limits kWide{1, 0.25L, 0.25L};

struct SearchCase {
  const char* name;
  std::vector<Polar> points;
  Polar ref;
  Limits limits;
  // Index into points, or -1 for no match. Among equally near points of one cell the lowest index
  // is expected.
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

// The ties pin the order in which cells are visited, row by row. With the reference at (10.5,
// 20.5), in row 41 and column 21, point 0 lies in row 41, column 20 and point 1 in row 40, column
// 21. Both are 0.125 gon away in each angle, and 1 is expected because the lower row comes first.
TEST(Search, EdgeCases) {
  for (const SearchCase& c : kCases) {
    auto scan = BuiltScan(c.points);
    const TPoleRec ref = PointAt(c.ref);
    const Limits& l = c.limits;
    EXPECT_EQ(FindCorrespondingLiteral(*scan, ref, l.maxDistDiff, l.halfStepHz, l.halfStepV),
              c.expected)
        << "literal: " << c.name;
    EXPECT_EQ(scan->FindCorresponding(ref, l.maxDistDiff, l.halfStepHz, l.halfStepV), c.expected)
        << c.name;
  }
}

TEST(Search, FindNearestGivesDifferencesOnlyWhenFound) {
  auto scan = BuiltScan({{10.125L, 20.25L, 5}, {10.5L, 20.5L, 5}});
  Extended dW = 7, dZe = 8;
  // The arguments are the row and column of the reference's cell, then its direction and zenith
  // angle: 20 * 2 = 40 and 10 * 2 = 20. Point 0 is off by 0.125 and 0.25 gon, point 1 by 0.5 in
  // both, so point 0 wins.
  EXPECT_EQ(scan->FindNearest(40, 20, 10, 20, dW, dZe), 0);
  EXPECT_EQ(dW, 0.125L);
  EXPECT_EQ(dZe, 0.25L);
  // Marker values that no search here would produce; they must survive all three failing calls
  // below.
  dW = 7;
  dZe = 8;
  EXPECT_EQ(scan->FindNearest(200, 200, 100, 100, dW, dZe), -1);
  EXPECT_EQ(scan->FindNearest(-1, 20, 10, 20, dW, dZe), -1);  // would read outside the table
  EXPECT_EQ(scan->FindNearest(40, 800, 10, 20, dW, dZe), -1);
  EXPECT_EQ(dW, 7);
  EXPECT_EQ(dZe, 8);
}

TEST(Search, UnbuiltGridFindsNothing) {
  // Before BuildGrid every cell holds its zero counter, which is not a point index.
  TPoleO scan(0);
  scan.Points.push_back(PointAt({10, 20, 5}));
  // The reference equals the stored point in every coordinate, so -1 can only come from the grid
  // not having been built.
  const TPoleRec ref = PointAt({10, 20, 5});
  EXPECT_EQ(scan.FindCorresponding(ref, 1, 1, 1), -1);
  EXPECT_EQ(FindCorrespondingLiteral(scan, ref, 1, 1, 1), -1);
  TPoleO empty(0);
  EXPECT_EQ(empty.FindCorresponding(ref, 1, 1, 1), -1);
}

TEST(Search, SameFileTwiceFindsTwinsOrEarlierDuplicates) {
  // A coarse raster with a few directions measured twice, across a cell border.
  std::vector<Polar> points;
  // Point (i, j) gets index i * 40 + j. Directions run from 99.8 to 100.19 gon and zenith angles
  // from 49.8 to 50.19, so the raster crosses a cell border in both.
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j)
      points.push_back({99.8L + i * 0.01L, 49.8L + j * 0.01L, 10 + i * 0.001L + j * 0.0001L});
  // The copies are appended as 1600, 1601 and 1602, each at zero distance from its original.
  const size_t duplicated[] = {5, 417, 1203};
  for (size_t k : duplicated) points.push_back(points[k]);
  auto scan = BuiltScan(points);
  for (size_t k = 0; k < points.size(); ++k) {
    const TPoleRec ref = PointAt(points[k]);
    // A copy must lead back to its original, so k = 1601 expects 417, and reference 417 must still
    // find itself rather than 1601.
    const int32_t expected =
        k >= 1600 ? static_cast<int32_t>(duplicated[k - 1600]) : static_cast<int32_t>(k);
    // Raster neighbours are 0.01 gon apart, twice the half step of 0.005, so only a point in the
    // same direction can match.
    ASSERT_EQ(scan->FindCorresponding(ref, 0.001L, 0.005L, 0.005L), expected) << k;
    ASSERT_EQ(FindCorrespondingLiteral(*scan, ref, 0.001L, 0.005L, 0.005L), expected) << k;
  }
}
