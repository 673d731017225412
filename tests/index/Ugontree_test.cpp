/*
 * Checks how directions in gon are filed into a table of half-gon cells, 400 rows of zenith angle
 * by 800 columns of direction, and how the ring of border entries around it leads back to interior
 * cells. CellOf may give an index on that ring, and points at exactly 400 or 200 gon must still
 * end up in an interior cell. The scans get their Points first and BuildGrid after that; the cells
 * are then read back as lists of point indices.
 */
#include "index/Ugontree.h"

#include <gtest/gtest.h>

#include "scan/balik.h"

namespace {

TPoleRec PointAt(Extended w, Extended ze) {
  TPoleRec p;
  p.W = w;
  p.Ze = ze;
  return p;
}

}  // namespace

// Row is ze * 2 and column w * 2, both rounded down and not wrapped: 0.4999 gon gives column 0,
// 0.5 gives 1, and 400 gives 800, one past the last interior column.
TEST(Ugontree, CellOfMapsHalfGonCells) {
  struct Case {
    Extended w, ze;
    int32_t row, col;
  } cases[] = {
      {0, 0, 0, 0},          {399.9L, 199.9L, 399, 799}, {0.5L, 10, 20, 1},
      {0.4999L, 10, 20, 0},  {400, 100, 200, 800},       {100, 200, 400, 200},
  };
  for (const auto& c : cases) {
    int32_t row, col;
    TSPole::CellOf(c.w, c.ze, row, col);
    EXPECT_EQ(row, c.row) << c.w << " " << c.ze;
    EXPECT_EQ(col, c.col) << c.w << " " << c.ze;
  }
}

TEST(Ugontree, BorderEntriesReferToInteriorCellsAndCornersStayEmpty) {
  TSPole grid;
  // Addresses are compared because a border entry must be the very same cell, not an equal one.
  // Crossing a pole turns the direction by 200 gon, or 400 columns, so column 10 above row 0 is
  // column 410 of row 0.
  EXPECT_EQ(&grid.Cell(5, -1), &grid.Cell(5, 799));
  EXPECT_EQ(&grid.Cell(5, 800), &grid.Cell(5, 0));
  EXPECT_EQ(&grid.Cell(-1, 10), &grid.Cell(0, 410));
  EXPECT_EQ(&grid.Cell(400, 450), &grid.Cell(399, 50));
  const TCell* corners[] = {&grid.Cell(-1, -1), &grid.Cell(-1, 800), &grid.Cell(400, -1),
                            &grid.Cell(400, 800)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i]->Size(), 0);
    for (int j = 0; j < i; ++j) EXPECT_NE(corners[i], corners[j]);
  }
}

TEST(Ugontree, BuildGridFilesEveryPointOnceInAscendingOrder) {
  TPoleO scan(1);
  scan.Points = {PointAt(10.1L, 50.2L), PointAt(100, 100), PointAt(10.3L, 50.4L),
                 PointAt(400, 100.1L),  // exactly 400 gon: filed through the wrap into column 0
                 PointAt(30.2L, 200)};  // exactly 200 gon: turned by 200 gon into row 399
  scan.BuildGrid();
  EXPECT_EQ(scan.Grid->Cell(100, 20).Items, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(scan.Grid->Cell(200, 200).Items, (std::vector<int32_t>{1}));
  EXPECT_EQ(scan.Grid->Cell(200, 0).Items, (std::vector<int32_t>{3}));
  EXPECT_EQ(scan.Grid->Cell(399, 460).Items, (std::vector<int32_t>{4}));
  // The sum over the interior catches a point filed a second time in a cell not looked at above.
  int64_t total = 0;
  for (int32_t r = 0; r < TSPole::RowCount; ++r)
    for (int32_t c = 0; c < TSPole::ColCount; ++c) total += scan.Grid->Cell(r, c).Size();
  EXPECT_EQ(total, 5);
}

TEST(Ugontree, EmptyScanBuildsAnEmptyGrid) {
  TPoleO scan(1);
  EXPECT_EQ(scan.PointCount(), 0);
  scan.BuildGrid();
  for (int32_t r = 0; r < TSPole::RowCount; r += 37)
    for (int32_t c = 0; c < TSPole::ColCount; c += 41) EXPECT_EQ(scan.Grid->Cell(r, c).Size(), 0);
}

TEST(Ugontree, PointAtWrapAndNadirTogetherIsFiledInsideTheTable) {
  TPoleO scan(1);
  // This lands on the corner at row 400, column 800, and corners stay empty. Both corrections must
  // apply: column 800 wraps to 0, then the turn at the nadir adds 400.
  scan.Points = {PointAt(400, 200)};
  scan.BuildGrid();
  EXPECT_EQ(scan.Grid->Cell(399, 400).Items, (std::vector<int32_t>{0}));
}

TEST(Ugontree, GridIsMadeByBuildGridAndABuildStartsAfresh) {
  TPoleO scan(1);
  EXPECT_EQ(scan.Grid, nullptr);  // the reference scan is never indexed and pays nothing
  scan.Points = {PointAt(10.1L, 50.2L), PointAt(10.3L, 50.4L), PointAt(100, 100)};
  scan.BuildGrid();
  ASSERT_NE(scan.Grid, nullptr);
  EXPECT_TRUE(scan.Grid->IsBuilt());
  // A second build must not count on top of the first.
  scan.BuildGrid();
  EXPECT_EQ(scan.Grid->Cell(100, 20).Items, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(scan.Grid->Cell(200, 200).Items, (std::vector<int32_t>{2}));
  int64_t total = 0;
  for (int32_t r = 0; r < TSPole::RowCount; ++r)
    for (int32_t c = 0; c < TSPole::ColCount; ++c) total += scan.Grid->Cell(r, c).Size();
  EXPECT_EQ(total, 3);
  EXPECT_EQ(scan.FindCorresponding(PointAt(10.3L, 50.4L), 1, 0.01L, 0.01L), 1);
}
