#include "grid/AngularGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "grid/CorrespondenceSearch.h"
#include "scan/Scan.h"
#include "support/LiteralSearch.h"

namespace {

TScanPoint PointAt(Extended w, Extended ze) {
  TScanPoint p;
  p.W = w;
  p.Ze = ze;
  return p;
}

// The cell's indices, sorted: a cell lists them in its sub-cells' order.
std::vector<int32_t> Items(const TGridCell& cell) {
  std::vector<int32_t> items(cell.Items.begin(), cell.Items.end());
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace

TEST(AngularGrid, CellOfMapsHalfGonCells) {
  struct Case {
    Extended w, ze;
    int32_t row, col;
  } cases[] = {
      {0, 0, 0, 0},         {399.9L, 199.9L, 399, 799}, {0.5L, 10, 20, 1},
      {0.4999L, 10, 20, 0}, {400, 100, 200, 800},       {100, 200, 400, 200},
  };
  for (const auto& c : cases) {
    int32_t row, col;
    TAngularGrid::CellOf(c.w, c.ze, row, col);
    EXPECT_EQ(row, c.row) << c.w << " " << c.ze;
    EXPECT_EQ(col, c.col) << c.w << " " << c.ze;
  }
}

TEST(AngularGrid, BorderEntriesReferToInteriorCellsAndCornersStayEmpty) {
  const TScanPoints none;
  const TAngularGrid grid(none);
  EXPECT_EQ(grid.Cell(5, -1).Id, grid.Cell(5, 799).Id);
  EXPECT_EQ(grid.Cell(5, 800).Id, grid.Cell(5, 0).Id);
  EXPECT_EQ(grid.Cell(-1, 10).Id, grid.Cell(0, 410).Id);
  EXPECT_EQ(grid.Cell(400, 450).Id, grid.Cell(399, 50).Id);
  EXPECT_EQ(grid.Cell(-1, 799).Id, grid.Cell(0, 399).Id);
  EXPECT_EQ(grid.Cell(400, 0).Id, grid.Cell(399, 400).Id);
  // Every interior entry is a cell of its own.
  EXPECT_EQ(grid.Cell(0, 0).Id, 0);
  EXPECT_EQ(grid.Cell(399, 799).Id, TAngularGrid::InteriorCount - 1);
  EXPECT_EQ(grid.Cell(7, 11).Id, 7 * TAngularGrid::ColCount + 11);
  const TGridCell corners[] = {grid.Cell(-1, -1), grid.Cell(-1, 800), grid.Cell(400, -1),
                               grid.Cell(400, 800)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].Size(), 0);
    EXPECT_EQ(TAngularGrid::InteriorId(i < 2 ? -1 : 400, i % 2 == 0 ? -1 : 800), -1);
    EXPECT_GE(corners[i].Id, TAngularGrid::InteriorCount);
    for (int j = 0; j < i; ++j) EXPECT_NE(corners[i].Id, corners[j].Id);
  }
}

// Through every kind of border entry a built grid shows the very points of the
// interior cell referred to; the corners stay empty though the cells beside them are not.
TEST(AngularGrid, BorderEntriesShowTheCellsTheyReferTo) {
  TSearchableScan scan;
  scan.Points = {PointAt(399.75L, 2.25L),  PointAt(0.25L, 2.25L),    PointAt(205.25L, 0.25L),
                 PointAt(25.25L, 199.75L), PointAt(399.75L, 0.25L),  PointAt(0.25L, 199.75L),
                 PointAt(199.75L, 0.25L),  PointAt(200.25L, 199.75L)};
  scan.BuildGrid();
  const TAngularGrid& grid = *scan.Grid;
  EXPECT_EQ(Items(grid.Cell(4, -1)), (std::vector<int32_t>{0}));
  EXPECT_EQ(Items(grid.Cell(4, 800)), (std::vector<int32_t>{1}));
  EXPECT_EQ(Items(grid.Cell(-1, 10)), (std::vector<int32_t>{2}));
  EXPECT_EQ(Items(grid.Cell(400, 450)), (std::vector<int32_t>{3}));
  for (const auto& corner : {std::pair{-1, -1}, {-1, 800}, {400, -1}, {400, 800}})
    EXPECT_EQ(grid.Cell(corner.first, corner.second).Size(), 0);
}

TEST(AngularGrid, BuildGridFilesEveryPointOnce) {
  TSearchableScan scan;
  scan.Points = {PointAt(10.1L, 50.2L), PointAt(100, 100), PointAt(10.3L, 50.4L),
                 PointAt(400, 100.1L),  // exactly 400 gon: filed through the wrap into column 0
                 PointAt(30.2L, 200)};  // exactly 200 gon: turned by 200 gon into row 399
  scan.BuildGrid();
  EXPECT_EQ(Items(scan.Grid->Cell(100, 20)), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Items(scan.Grid->Cell(200, 200)), (std::vector<int32_t>{1}));
  EXPECT_EQ(Items(scan.Grid->Cell(200, 0)), (std::vector<int32_t>{3}));
  EXPECT_EQ(Items(scan.Grid->Cell(399, 460)), (std::vector<int32_t>{4}));
  int64_t total = 0;
  for (int32_t r = 0; r < TAngularGrid::RowCount; ++r)
    for (int32_t c = 0; c < TAngularGrid::ColCount; ++c) total += scan.Grid->Cell(r, c).Size();
  EXPECT_EQ(total, 5);
}

TEST(AngularGrid, EmptyScanBuildsAnEmptyGrid) {
  TSearchableScan scan;
  EXPECT_EQ(scan.PointCount(), 0);
  scan.BuildGrid();
  for (int32_t r = 0; r < TAngularGrid::RowCount; r += 37)
    for (int32_t c = 0; c < TAngularGrid::ColCount; c += 41)
      EXPECT_EQ(scan.Grid->Cell(r, c).Size(), 0);
}

TEST(AngularGrid, PointAtWrapAndNadirTogetherIsFiledInsideTheTable) {
  TSearchableScan scan;
  scan.Points = {PointAt(400, 200)};
  scan.BuildGrid();
  EXPECT_EQ(Items(scan.Grid->Cell(399, 400)), (std::vector<int32_t>{0}));
}

TEST(AngularGrid, GridFilesEachPointOnceAndFindsIt) {
  TSearchableScan scan;
  scan.Points = {PointAt(10.1L, 50.2L), PointAt(10.3L, 50.4L), PointAt(100, 100)};
  scan.BuildGrid();
  EXPECT_EQ(Items(scan.Grid->Cell(100, 20)), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Items(scan.Grid->Cell(200, 200)), (std::vector<int32_t>{2}));
  int64_t total = 0;
  for (int32_t r = 0; r < TAngularGrid::RowCount; ++r)
    for (int32_t c = 0; c < TAngularGrid::ColCount; ++c) total += scan.Grid->Cell(r, c).Size();
  EXPECT_EQ(total, 3);
  EXPECT_EQ(scan.FindCorresponding(PointAt(10.3L, 50.4L), 1, 0.01L, 0.01L), 1);
}

// Building files every point by the bits of its stored values; the cell must be the
// one FileCellOf gives for the same values, at cell borders, at 0, 200 and 400 gon,
// for values the bits leave to Floor (negative, huge, infinite, NaN) and at random.
TEST(Grid, FileCellOfPointAgreesWithFileCellOf) {
  std::vector<Extended> values = {0.0L,
                                  -0.0L,
                                  0.5L,
                                  1.0L,
                                  199.5L,
                                  200.0L,
                                  399.5L,
                                  400.0L,
                                  1e-4940L,
                                  1e-300L,
                                  0.25L,
                                  0.75L,
                                  1e8L,
                                  5.4e8L,
                                  1e9L,
                                  3e9L,
                                  -0.25L,
                                  -1.0L,
                                  -400.0L,
                                  std::numeric_limits<Extended>::infinity(),
                                  -std::numeric_limits<Extended>::infinity(),
                                  std::numeric_limits<Extended>::quiet_NaN()};
  for (int k = 0; k <= 800; ++k) {
    const Extended border = static_cast<Extended>(k) / 2;
    values.push_back(border);
    values.push_back(std::nextafter(border, 1000.0L));
    values.push_back(std::nextafter(border, -1000.0L));
  }
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 200000; ++i)
    values.push_back(static_cast<Extended>(unit(random)) * 400 +
                     static_cast<Extended>(unit(random)) * 1e-16L);
  int mismatches = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    TScanPoint p;
    p.W = values[i];
    p.Ze = values[(i * 7919) % values.size()];
    const Extended w = p.W, ze = p.Ze;
    if (!(w >= -1e9L && w <= 1e9L && ze >= -1e9L && ze <= 1e9L)) continue;  // Floor's own limits
    int32_t r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    TAngularGrid::FileCellOf(w, ze, r1, c1);
    TAngularGrid::FileCellOfPoint(p, r2, c2);
    if (r1 != r2 || c1 != c2) {
      ++mismatches;
      ADD_FAILURE() << static_cast<double>(w) << " " << static_cast<double>(ze);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

namespace {

// Point sets whose rows hold one cell, a few cells, every cell; with points at exactly
// 400 and 200 gon, which spill out of their cells.
std::vector<std::pair<const char*, TScanPoints>> FilingCases() {
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::pair<const char*, TScanPoints>> cases;
  cases.push_back({"no point", {}});
  cases.push_back({"one point", {PointAt(123.4L, 87.6L)}});
  TScanPoints scattered;
  for (int i = 0; i < 3000; ++i)
    scattered.push_back(PointAt(static_cast<Extended>(unit(random)) * 400,
                                static_cast<Extended>(unit(random)) * 200));
  cases.push_back({"scattered", scattered});
  TScanPoints band;  // full rows around the horizon, then a few sparse rows above
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 1600; ++j)
      band.push_back(PointAt(j * 0.25L + 0.1L * static_cast<Extended>(unit(random)),
                             99 + i * 0.25L + 0.1L * static_cast<Extended>(unit(random))));
  for (int j = 0; j < 40; ++j) band.push_back(PointAt(j * 0.75L, 50.2L));
  cases.push_back({"full rows", band});
  TScanPoints seam;
  for (int i = 0; i < 200; ++i) {
    seam.push_back(PointAt(400, 99 + i * 0.01L));
    seam.push_back(PointAt(399.99L - i * 0.001L, 200));
    seam.push_back(PointAt(i * 0.01L, 0));
  }
  seam.push_back(PointAt(400, 200));
  cases.push_back({"seam and poles", seam});
  return cases;
}

}  // namespace

// Every cell lists exactly the points filed in it, whichever way the grid filed them, and
// the search agrees: a scan too small for the count table is sorted instead.
TEST(AngularGrid, CountingAndSortingFileEveryPointInItsCellAlike) {
  for (const auto& [what, points] : FilingCases()) {
    SCOPED_TRACE(what);
    std::vector<std::vector<int32_t>> expected(TAngularGrid::InteriorCount);
    for (size_t k = 0; k < points.size(); ++k) {
      int32_t row, col;
      TAngularGrid::FileCellOfPoint(points[k], row, col);
      expected[static_cast<size_t>(row * TAngularGrid::ColCount + col)].push_back(
          static_cast<int32_t>(k));
    }
    const TAngularGrid counted(points, TAngularGrid::TFiling::Counting);
    const TAngularGrid sorted(points, TAngularGrid::TFiling::Sorting);
    int mismatches = 0;
    for (int32_t r = 0; r < TAngularGrid::RowCount; ++r)
      for (int32_t c = 0; c < TAngularGrid::ColCount; ++c) {
        const auto& want = expected[static_cast<size_t>(r * TAngularGrid::ColCount + c)];
        const TGridCell a = counted.Cell(r, c), b = sorted.Cell(r, c);
        if (Items(a) != want ||
            !std::equal(a.Items.begin(), a.Items.end(), b.Items.begin(), b.Items.end()))
          ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    for (size_t k = 0; k < points.size(); k += 7) {
      const Extended half = 0.2L;
      EXPECT_EQ(FindCorresponding(counted, points[k], 1, half, half),
                FindCorresponding(sorted, points[k], 1, half, half));
    }
  }
}

// A grid costs in step with its points and the cells they occupy: a scan of one point a
// few kilobytes, not the table of all 320,000 cells.
TEST(AngularGrid, MemoryFollowsThePointsAndTheCellsInUse) {
  for (const auto& [what, points] : FilingCases()) {
    SCOPED_TRACE(what);
    for (const auto filing : {TAngularGrid::TFiling::Counting, TAngularGrid::TFiling::Sorting}) {
      const TAngularGrid grid(points, filing);
      EXPECT_LE(grid.MemoryBytes(), 4096 + 200 * points.size());
    }
  }
  // Every row of a whole sphere in use: no more than a table of every cell would take.
  TScanPoints sphere;
  for (int i = 0; i < 400; ++i)
    for (int j = 0; j < 800; ++j) sphere.push_back(PointAt(j * 0.5L + 0.25L, i * 0.5L + 0.25L));
  const TAngularGrid full(sphere);
  EXPECT_LE(full.MemoryBytes(), 4096 + 30 * sphere.size());
  EXPECT_EQ(Items(full.Cell(399, 799)), (std::vector<int32_t>{399 * 800 + 799}));
}
