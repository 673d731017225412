// The run in sectors against the run in memory, record for record, on scans whose points
// crowd the places where a sector's cells meet others: the 0/400-gon seam (with points at
// exactly 400 and 0 gon), the zenith and the nadir (with points at exactly 0 and 200 gon,
// whose cells refer to the opposite direction), and sector borders, under narrow and wide
// steps and any number of sectors.
#include "sector/SectorRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "run/RunEngine.h"
#include "run/ScanLoader.h"
#include "scan/ScanSet.h"
#include "support/PointDistance.h"
#include "support/TempDir.h"

namespace {

TScanPoint PointAt(Extended w, Extended ze, Extended d, int32_t intensity) {
  TScanPoint p;
  p.W = w;
  p.Ze = ze;
  SetDistance(p, d);
  p.I = intensity;
  return p;
}

// A scan of rasters at the seam, the zenith and the nadir and across the whole circle
// near the horizon, each point moved a little by the scan's own noise.
TScanPoints MakeScan(unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  TScanPoints points;
  auto raster = [&](Extended w0, Extended ze0, Extended step, int cols, int rows) {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        Extended w = w0 + j * step + 0.3L * step * unit(rng);
        Extended ze = ze0 + i * step + 0.3L * step * unit(rng);
        if (w >= 400) w -= 400;
        if (w < 0) w += 400;
        ze = std::clamp(ze, 0.0L, 200.0L);
        points.push_back(PointAt(w, ze, 10 + 0.004L * unit(rng), static_cast<int32_t>(j % 97)));
      }
  };
  raster(399.0L, 99.0L, 0.02L, 100, 20);  // the seam
  raster(10.0L, 0, 0.02L, 60, 40);        // the zenith
  raster(210.2L, 0, 0.05L, 30, 12);       // the zenith, from the opposite direction
  raster(30.0L, 198.8L, 0.02L, 60, 60);   // the nadir
  raster(230.2L, 199.0L, 0.05L, 30, 20);
  raster(0, 120.0L, 0.5L, 800, 2);  // every column, points on the columns' borders
  // At the zenith the reference alone looks one way and the other scans the opposite way:
  // only the cells beyond the zenith hold their partners.
  if (seed == 1)
    raster(50.0L, 0.01L, 0.05L, 10, 4);
  else
    raster(250.0L, 0.01L, 0.05L, 10, 4);
  for (int i = 0; i < 20; ++i) {
    points.push_back(PointAt(400, 99.0L + i * 0.02L, 10, 1));
    points.push_back(PointAt(0, 99.01L + i * 0.02L, 10, 2));
    points.push_back(PointAt(30.0L + i * 0.03L, 200, 10, 3));
    points.push_back(PointAt(230.0L + i * 0.03L, 200, 10, 4));
    points.push_back(PointAt(10.0L + i * 0.03L, 0, 10, 5));
  }
  points.push_back(PointAt(400, 200, 10, 6));
  std::shuffle(points.begin(), points.end(), rng);
  return points;
}

std::string BytesOf(const TAveragedPoint& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// The reference scan in three orders: shuffled; column by column from 200 gon round to
// 200 gon (a scanner starting there), where every record goes straight to the consumer,
// some after a wait; column by column up to 200 gon and shuffled beyond, where the records
// beyond go through result files and the merge unless they may wait.
enum class TOrder { Shuffled, FromHalfRound, HalfOrdered };

TScanPoints InOrder(TScanPoints points, TOrder order) {
  if (order == TOrder::Shuffled) return points;
  auto column = [&](const TScanPoint& p) {
    const int32_t c = SectorColumnOf(p);
    return order == TOrder::FromHalfRound ? (c + kSectorColumns / 2) % kSectorColumns : c;
  };
  const auto end = order == TOrder::FromHalfRound
                       ? points.end()
                       : std::stable_partition(
                             points.begin(), points.end(),
                             [&](const TScanPoint& p) { return column(p) < kSectorColumns / 2; });
  std::stable_sort(points.begin(), end,
                   [&](const TScanPoint& a, const TScanPoint& b) { return column(a) < column(b); });
  return points;
}

TEST(SectorRun, EveryRecordIsTheInMemoryRunsWhateverTheSectors) {
  for (const TOrder order : {TOrder::Shuffled, TOrder::FromHalfRound, TOrder::HalfOrdered}) {
    SCOPED_TRACE("reference order " + std::to_string(static_cast<int>(order)));
    const std::vector<TScanPoints> scans = {InOrder(MakeScan(1), order), MakeScan(2), MakeScan(3)};
    const std::vector<TRunSettings> settingsList = {
        {0.02L, 1, 0.01L, 0.01L},   // narrow: within a cell
        {0.002L, 1, 0.25L, 0.25L},  // half a cell: neighbours read
        {0.02L, 0.001L, 2, 2},      // far beyond a cell; most fail the distance
        // Half steps beyond 200 gon: a point in the border row of the opposite direction,
        // which the cells beyond the zenith and the nadir refer to, may then be the partner.
        {0.02L, 1, 250, 250},
    };
    for (const TRunSettings& settings : settingsList) {
      SCOPED_TRACE("half steps " + std::to_string(static_cast<double>(settings.HalfStepHz)));
      // In memory.
      TScanSet set({});
      for (const TScanPoints& points : scans) {
        auto scan = std::make_unique<TScan>();
        scan->Exists = true;
        scan->Points = points;
        set.AddScan(std::move(scan), "");
      }
      BuildScanGrids(set, 2);
      std::vector<std::string> memory;
      AverageInOrder(set, settings, 2, [&](int32_t, const TAveragedPoint* records, int32_t count) {
        for (int32_t i = 0; i < count; ++i) memory.push_back(BytesOf(records[i]));
      });
      int partners = 0;
      for (const std::string& b : memory) {
        TAveragedPoint r;
        std::memcpy(&r, b.data(), sizeof r);
        partners += r.pnum > 1;
      }
      EXPECT_GT(partners, static_cast<int>(memory.size()) / 10);

      // The same scans filed into shards, as a streaming read hands them on.
      TempDir dir;
      TSectorShards shards(dir.Path(), settings);
      for (size_t j = 0; j < scans.size(); ++j) {
        IScanPointSink& sink = shards.Begin(j);
        for (size_t first = 0; first < scans[j].size(); first += 1000)
          sink.AddPoints(scans[j].data() + first, nullptr,
                         std::min<size_t>(1000, scans[j].size() - first));
        shards.End(j);
      }
      for (int n : {1, 3, 800}) {
        SCOPED_TRACE(std::to_string(n) + " sectors");
        const std::vector<TSectorRange> sectors = PlanSectors(shards, n, 0);
        ASSERT_EQ(sectors.size(), static_cast<size_t>(n));
        std::vector<std::string> merged;
        bool samePoints = true;
        // Shuffled, a few records wait and the rest go through files, the waiting ones too.
        const size_t pending = n == 800 ? 0 : order == TOrder::Shuffled ? 100 : 65536;
        TSectorRunStats stats;
        AverageInSectors(
            shards, sectors, settings, 2,
            [&](const TMergedRecord* records, size_t count) {
              for (size_t i = 0; i < count; ++i) {
                const TMergedRecord& r = records[i];
                ASSERT_EQ(r.Index, static_cast<int64_t>(merged.size()));
                samePoints = samePoints &&
                             std::memcmp(&r.Point, &scans[0][r.Index], sizeof(TScanPoint)) == 0;
                merged.push_back(BytesOf(r.Record));
              }
            },
            nullptr, true, &stats, pending);
        EXPECT_TRUE(samePoints);
        EXPECT_EQ(stats.Direct + stats.Merged, sectors.size());
        if (order == TOrder::Shuffled && n == 3) {
          EXPECT_GT(stats.Filed, 0u);
        }
        // One sector a column, no record waits: those beyond 200 gon go through files when
        // they are shuffled. Three sectors: the records of the third that belong at the end
        // wait in memory.
        if (order == TOrder::FromHalfRound) {
          EXPECT_EQ(stats.Filed, 0u);
        }
        if (order == TOrder::HalfOrdered) {
          EXPECT_EQ(stats.Merged > 1, n == 800);
        }
        ASSERT_EQ(merged.size(), memory.size());
        size_t differing = 0;
        for (size_t i = 0; i < memory.size(); ++i) differing += merged[i] != memory[i];
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

// Filing goes on beside the reader, a queue of batches at a time: each column's shard holds
// its points in the order they came, and a scan dropped half-way leaves no shard behind.
TEST(SectorShards, FileManyBatchesInOrderAndDropWhatWasFiled) {
  TRunSettings settings;
  settings.HalfStepHz = settings.HalfStepV = 0.0025L;
  TScanPoints points;
  for (int32_t i = 0; i < 1200000; ++i)
    points.push_back(PointAt((i * 7 % 800) * 0.5L + 0.25L, 100.25L, 10, i));
  TempDir dir;
  TSectorShards shards(dir.Path(), settings);
  for (size_t j : {size_t{0}, size_t{1}}) {
    IScanPointSink& sink = shards.Begin(j);
    for (size_t first = 0; first < points.size(); first += 777)
      sink.AddPoints(points.data() + first, nullptr, std::min<size_t>(777, points.size() - first));
    shards.End(j);
  }
  for (int32_t column : {0, 7, 799}) {
    const auto shard = dir.Path() / TSectorShards::ColumnFile(1, column);
    std::vector<int32_t> expected, filed;
    for (const TScanPoint& p : points)
      if (SectorColumnOf(p) == column) expected.push_back(p.I);
    ASSERT_EQ(shards.Columns(1)[static_cast<size_t>(column)], expected.size());
    std::ifstream in(shard, std::ios::binary);
    TScanPoint p;
    while (in.read(reinterpret_cast<char*>(&p), sizeof p)) filed.push_back(p.I);
    EXPECT_EQ(filed, expected) << "column " << column;
  }

  // A third scan read to its middle, then failing.
  IScanPointSink& sink = shards.Begin(2);
  for (size_t first = 0; first < points.size() / 2; first += 777)
    sink.AddPoints(points.data() + first, nullptr, 777);
  shards.Drop(2);
  for (int32_t column = 0; column < kSectorColumns; ++column)
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / TSectorShards::ColumnFile(2, column)));
  EXPECT_EQ(shards.Columns(2)[7], 0u);
  EXPECT_EQ(shards.Columns(1)[7], shards.Columns(0)[7]);
}

}  // namespace
