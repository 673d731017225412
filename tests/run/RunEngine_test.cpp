#include "run/RunEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "grid/AngularGrid.h"
#include "lang/LanguagePack.h"
#include "output/MemorySinks.h"
#include "output/ResultStore.h"
#include "scan/PolarConversion.h"
#include "support/TempDir.h"

namespace {

TEST(TRunProgress, SplitsContiguousRangesAndComputesThePercentage) {
  struct Case {
    int32_t points, workers;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    int32_t percentWhenDone;
  } cases[] = {
      {10, 4, {{0, 2}, {3, 4}, {5, 6}, {7, 9}}, 66},
      {10, 1, {{0, 9}}, 100},
      {3, 4, {{0, 0}, {1, 0}, {1, 0}, {1, 2}}, 50},
      {1, 2, {{0, 0}, {1, 0}}, -1},  // a single point: no percentage
  };
  for (const auto& c : cases) {
    TRunProgress progress(c.workers, c.points - 1);
    progress.ResetProgress();
    progress.SplitRanges();
    ASSERT_EQ(progress.Ranges.size(), c.ranges.size()) << c.points << "/" << c.workers;
    for (size_t w = 0; w < c.ranges.size(); ++w) {
      EXPECT_EQ(progress.Ranges[w].First, c.ranges[w].first) << c.points << "/" << c.workers;
      EXPECT_EQ(progress.Ranges[w].Last, c.ranges[w].second) << c.points << "/" << c.workers;
      // A worker publishes the offset of its last point within its range.
      const int32_t last = std::max(0, progress.Ranges[w].Last - progress.Ranges[w].First);
      progress.Progress[w].store(last);
    }
    EXPECT_EQ(progress.Percent(), c.percentWhenDone) << c.points << "/" << c.workers;
  }
}

// Scans of a small raster scene with noise, each with its own offset, dropouts and a
// few points whose distance is far off.
std::vector<std::unique_ptr<TScan>> RasterScans(int scans, int rows, int cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 0.002);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::unique_ptr<TScan>> result;
  for (int s = 0; s < scans; ++s) {
    auto scan = std::make_unique<TScan>(s);
    const Extended offset = 0.0004L * s;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (s > 0 && unit(rng) < 0.05) continue;
        const Extended ze = 80 + 0.01L * r + offset;
        const Extended w = 399.7L + 0.01L * c + offset;  // crosses the 0/400 seam
        Extended dist = 20 + 0.01L * r + noise(rng);
        if (unit(rng) < 0.01) dist += 0.5;
        const Extended zeRad = ze * ExtendedPi / 200, wRad = w * ExtendedPi / 200;
        TScanPoint p;
        p.X = dist * std::sin(zeRad) * std::cos(wRad);
        p.Y = dist * std::sin(zeRad) * std::sin(wRad);
        p.Z = dist * std::cos(zeRad);
        p.I = static_cast<int32_t>(100 + 10 * unit(rng));
        Extended pd, pw, pze;
        if (!XYZToPolar(p.X, p.Y, p.Z, pd, pw, pze)) continue;  // never vertical here
        p.D = pd;
        p.W = pw;
        p.Ze = pze;
        scan->Points.push_back(p);
      }
    }
    scan->Count = scan->PointCount();
    scan->Exists = true;
    if (s > 0) scan->BuildGrid();
    result.push_back(std::move(scan));
  }
  return result;
}

struct RunOutcome {
  TAveragedPoints Records;
  std::vector<std::string> Protocol;
  bool Started = false;
};

RunOutcome RunAveraging(const std::vector<std::unique_ptr<TScan>>& scans, int32_t threads,
                        const TRunSettings& settings) {
  RunOutcome outcome;
  QueuedUiThread ui;
  TResultStore store;
  TRunProgress progress(1, 0);
  MemoryTextLines protocol;
  protocol.Add("load summary");
  TLanguagePack lang;
  int finishes = 0;
  TAveragingRun run(scans, store, progress, ui, TRunReport{protocol, lang, '.'});
  outcome.Started = run.Start(threads, settings, [&] { ++finishes; });
  if (outcome.Started) {
    ui.ServeUntil([&] { return run.Finished(); });
    run.Join();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(progress.FinishedCount, threads);
  }
  outcome.Records = store.Points;
  outcome.Protocol = protocol.Items;
  return outcome;
}

bool SameBytes(const TAveragedPoint& a, const TAveragedPoint& b) {
  const Extended av[] = {a.X, a.Y, a.Z, a.sD, a.sW, a.sZe, a.sX, a.sY, a.sZ, a.sI};
  const Extended bv[] = {b.X, b.Y, b.Z, b.sD, b.sW, b.sZe, b.sX, b.sY, b.sZ, b.sI};
  for (size_t i = 0; i < std::size(av); ++i)
    if (std::memcmp(&av[i], &bv[i], 10) != 0) return false;
  return a.I == b.I && a.pnum == b.pnum;
}

const TRunSettings Settings{0.02L, 10, 0.0025L, 0.0025L};

}  // namespace

TEST(AveragingRun, ResultsDoNotDependOnTheNumberOfThreads) {
  const auto scans = RasterScans(3, 40, 60, 7);
  const RunOutcome one = RunAveraging(scans, 1, Settings);
  ASSERT_TRUE(one.Started);
  ASSERT_EQ(one.Records.size(), scans[0]->Points.size());
  int averaged = 0;
  for (const auto& r : one.Records) {
    EXPECT_GE(r.pnum, 1);
    EXPECT_LE(r.pnum, 3);
    averaged += r.pnum > 1;
  }
  EXPECT_GT(averaged, static_cast<int>(one.Records.size()) / 2);
  EXPECT_EQ(one.Protocol.front(), "Accuracy characteristics of the results:");
  for (int threads : {2, 3, 8}) {
    const RunOutcome other = RunAveraging(scans, threads, Settings);
    ASSERT_EQ(other.Records.size(), one.Records.size());
    for (size_t i = 0; i < one.Records.size(); ++i)
      ASSERT_TRUE(SameBytes(one.Records[i], other.Records[i])) << threads << " threads, " << i;
    EXPECT_EQ(other.Protocol, one.Protocol) << threads;
  }
}

TEST(AveragingRun, MoreThreadsThanPointsAverageEveryPointOnce) {
  const auto scans = RasterScans(2, 1, 3, 3);
  const RunOutcome one = RunAveraging(scans, 1, Settings);
  const RunOutcome many = RunAveraging(scans, 5, Settings);
  ASSERT_EQ(many.Records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameBytes(one.Records[i], many.Records[i])) << i;
}

TEST(AveragingRun, SameScanTwiceFindsEveryTwin) {
  auto scans = RasterScans(1, 20, 20, 5);
  auto twin = std::make_unique<TScan>(1);
  twin->Points = scans[0]->Points;
  twin->Count = twin->PointCount();
  twin->BuildGrid();
  scans.push_back(std::move(twin));
  const RunOutcome outcome = RunAveraging(scans, 2, Settings);
  for (size_t i = 0; i < outcome.Records.size(); ++i) {
    const TAveragedPoint& r = outcome.Records[i];
    EXPECT_EQ(r.pnum, 2) << i;
    EXPECT_EQ(r.X, scans[0]->Points[i].X) << i;
    EXPECT_EQ(r.sD, 0) << i;
  }
}

TEST(AveragingRun, ReferenceAloneGivesPnumOneAndEmptyReferenceStartsNothing) {
  const auto alone = RasterScans(1, 3, 4, 1);
  const RunOutcome outcome = RunAveraging(alone, 2, Settings);
  ASSERT_EQ(outcome.Records.size(), 12u);
  for (const auto& r : outcome.Records) EXPECT_EQ(r.pnum, 1);
  EXPECT_EQ(outcome.Protocol.back(), "1: 12 100.000%");

  std::vector<std::unique_ptr<TScan>> empty;
  empty.push_back(std::make_unique<TScan>(0));
  empty.push_back(std::make_unique<TScan>(1));
  const RunOutcome none = RunAveraging(empty, 2, Settings);
  EXPECT_FALSE(none.Started);
  EXPECT_TRUE(none.Records.empty());
  EXPECT_EQ(none.Protocol, std::vector<std::string>{"load summary"});
}

// The records handed over in index order, block by block, and the summary and export
// written from them as they come: the same as a run into the result store.
TEST(AverageInOrder, SameRecordsSummaryAndExportAsTheStore) {
  const auto scans = RasterScans(3, 40, 60, 11);
  const RunOutcome stored = RunAveraging(scans, 2, Settings);
  ASSERT_TRUE(stored.Started);
  TResultStore store;
  store.Points = stored.Records;
  TempDir dir;
  TLanguagePack lang;
  for (int32_t threads : {1, 2, 3, 7}) {
    TRunProgress progress(threads, 0);
    TAveragedPoints records;
    TRunSummary summary(static_cast<int32_t>(scans.size()));
    const std::string path = dir.File("stream.txt");
    TExportStream out(7, path, ',', 2);
    const std::thread::id caller = std::this_thread::get_id();
    AverageInOrder(
        scans, Settings, threads, progress,
        [&](int32_t first, const TAveragedPoint* block, int32_t count) {
          ASSERT_EQ(std::this_thread::get_id(), caller);
          ASSERT_EQ(first, static_cast<int32_t>(records.size()));
          ASSERT_GE(count, 1);
          for (int32_t i = 0; i < count; ++i) {
            records.push_back(block[i]);
            summary.Add(block[i]);
            out.Add(first + i, block[i]);
          }
        },
        [&] { EXPECT_EQ(std::this_thread::get_id(), caller); }, std::chrono::milliseconds(1));
    out.Close();
    ASSERT_EQ(records.size(), stored.Records.size()) << threads;
    for (size_t i = 0; i < records.size(); ++i)
      ASSERT_TRUE(SameBytes(records[i], stored.Records[i])) << threads << " threads, " << i;
    MemoryTextLines protocol;
    summary.Write(protocol, lang, '.');
    EXPECT_EQ(protocol.Items, stored.Protocol) << threads;
    const std::string whole = dir.File("store.txt");
    store.SaveLayout(7, whole, ',', 2);
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(whole)) << threads;
  }
}

// A failure of the consumer (a full disk, say) stops the workers, even those waiting
// for a free slot, and comes out of the call.
TEST(AverageInOrder, AFailureStopsTheRunAndIsThrown) {
  const auto scans = RasterScans(2, 40, 60, 13);
  for (int32_t threads : {1, 3}) {
    TRunProgress progress(threads, 0);
    int blocks = 0;
    EXPECT_THROW(AverageInOrder(
                     scans, Settings, threads, progress,
                     [&](int32_t, const TAveragedPoint*, int32_t) {
                       if (++blocks == 2) throw std::runtime_error("disk full");
                     },
                     nullptr, std::chrono::milliseconds(50)),
                 std::runtime_error);
    EXPECT_EQ(blocks, 2);
  }
}
