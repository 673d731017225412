// Files of many small scans: every scan gets a grid of its own, which must cost in step
// with its points, not with the sphere's table of cells.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "grid/AngularGrid.h"
#include "grid/CorrespondenceSearch.h"
#include "lang/LanguagePack.h"
#include "run/ScanLoader.h"
#include "scan/ScanSet.h"
#include "support/TempDir.h"

TEST(ManyScanGrids, AThousandScansOfOnePointCostKilobytesEachAndFindTheirPoints) {
  constexpr int kScans = 1000;
  std::string ptx;
  for (int k = 0; k < kScans; ++k) {
    // One point a scan, each in a direction of its own around the station.
    const double a = k * 0.0061;
    ptx += "1\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" +
           std::to_string(10 * std::cos(a)) + " " + std::to_string(10 * std::sin(a)) + " " +
           std::to_string(k % 7 - 3) + " 0.5\n";
  }
  TempDir dir;
  const std::unique_ptr<TScanSet> loaded =
      LoadScanSet({dir.Write("many.ptx", ptx)}, TLoadOptions{}, TLanguagePack{}, nullptr);
  TScanSet& set = *loaded;
  ASSERT_EQ(set.Count(), static_cast<size_t>(kScans));
  BuildScanGrids(set, 2);
  size_t bytes = 0;
  for (size_t k = 1; k < set.Count(); ++k) {
    ASSERT_TRUE(set.ReadErrors[k].empty()) << set.ReadErrors[k];
    const TAngularGrid* grid = set.Grid(k);
    ASSERT_NE(grid, nullptr);
    bytes += grid->MemoryBytes();
    ASSERT_EQ(set.Scan(k).PointCount(), 1);
    const TScanPoint& own = set.Scan(k).Points[0];
    EXPECT_EQ(FindCorresponding(*grid, own, 1, 0.01L, 0.01L), 0) << k;
    // The next scan's point lies in another direction: nothing corresponds.
    if (k + 1 < set.Count()) {
      EXPECT_EQ(FindCorresponding(*grid, set.Scan(k + 1).Points[0], 1, 0.01L, 0.01L), -1) << k;
    }
  }
  EXPECT_LE(bytes, (kScans - 1) * size_t{8192});
}
