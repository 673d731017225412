#include "anglesteps/GridSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "formats/ScanReader.h"
#include "scan/PolarConversion.h"

namespace {

// A grid of rows x columns cells, 0.3 gon between columns (direction falling with the
// column, across the 0/400 seam) and 0.07 gon between rows, some cells empty.
TScan GridScan(int rows, int columns) {
  TScan scan;
  for (int c = 0; c < columns; ++c)
    for (int r = 0; r < rows; ++r) {
      if ((r * 7 + c * 3) % 5 == 0) continue;  // no return
      const long double w = (1.0L - 0.3L * c) * ExtendedPi / 200;
      const long double ze = (90 + 0.07L * r) * ExtendedPi / 200;
      scan.Add(20 * std::sin(ze) * std::cos(w), 20 * std::sin(ze) * std::sin(w), 20 * std::cos(ze),
               0, TGridIndex{r, c});
    }
  return scan;
}

}  // namespace

TEST(GridSteps, MedianDifferencesBetweenNeighbouringColumnsAndRows) {
  const auto steps = GridSteps(GridScan(12, 9));
  ASSERT_TRUE(steps.has_value());
  EXPECT_NEAR(steps->dW, 0.3L, 1e-9L);
  EXPECT_NEAR(steps->dZe, 0.07L, 1e-9L);
}

TEST(GridSteps, NoneWithoutAGridOrWithoutNeighbours) {
  TScan plain = GridScan(4, 4);
  plain.GridIndex.clear();
  EXPECT_FALSE(GridSteps(plain).has_value());
  EXPECT_FALSE(GridSteps(GridScan(1, 6)).has_value());  // one row: no row neighbours
  EXPECT_FALSE(GridSteps(TScan{}).has_value());
}

// The pump scan's columns lie 4.362 mrad apart and its rows 1.179 mrad (in gons 0.2777 and
// 0.0751); the four nearest neighbours of its points all lie in one column.
TEST(GridSteps, ThePumpScansGrid) {
  const std::string pump = REALDATA_DIR "/e57/olv_pumpARowColumnIndexNoInvalidPoints.e57";
  if (!std::filesystem::exists(pump))
    GTEST_SKIP() << "the sample files of ../shared/realdata are not here";
  TScan scan;
  OpenScanFile(pump, TReadOptions{})->ReadScan(0, scan);
  const auto steps = GridSteps(scan);
  ASSERT_TRUE(steps.has_value());
  EXPECT_NEAR(steps->dW, 0.2777L, 0.002L);
  EXPECT_NEAR(steps->dZe, 0.0751L, 0.0005L);
}
