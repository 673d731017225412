#include "run/RunEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "lang/LanguagePack.h"
#include "run/ScanLoader.h"
#include "scan/PolarConversion.h"
#include "scan/ScanSet.h"
#include "statistics/RunSummary.h"

namespace {

TEST(RunProgress, PercentOfTheWorkersCounters) {
  struct Case {
    int32_t lastIndex;
    std::vector<int32_t> counters;
    int32_t percent;
  } cases[] = {
      {9, {2, 1, 1, 2}, 66},
      {9, {9}, 100},
      {2, {0, 0, 0, 1}, 50},
      {0, {0, 0}, -1},  // a single point: no percentage
  };
  for (const auto& c : cases) {
    TRunProgress progress(static_cast<int32_t>(c.counters.size()), c.lastIndex);
    progress.ResetProgress();
    for (size_t w = 0; w < c.counters.size(); ++w) progress.Progress[w].store(c.counters[w]);
    EXPECT_EQ(progress.Percent(), c.percent) << c.lastIndex;
  }
}

// Scans of a small raster scene with noise, each with its own offset, dropouts and a
// few points whose distance is far off.
std::unique_ptr<TScanSet> RasterScans(int scans, int rows, int cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 0.002);
  std::uniform_real_distribution<double> unit(0, 1);
  auto result = std::make_unique<TScanSet>(std::vector<std::string>{});
  for (int s = 0; s < scans; ++s) {
    auto scan = std::make_unique<TScan>();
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
        p.W = pw;
        p.Ze = pze;
        scan->Points.push_back(p);
      }
    }
    scan->Exists = true;
    result->Scans.push_back(std::move(scan));
  }
  BuildScanGrids(*result, 1);
  return result;
}

struct RunOutcome {
  TAveragedPoints Records;
  std::vector<std::string> Protocol;
};

// A run as both front ends make it: the records in index order into a store and the
// summary.
RunOutcome RunAveraging(const TScanSet& scans, int32_t threads, const TRunSettings& settings) {
  RunOutcome outcome;
  TRunSummary summary(static_cast<int32_t>(scans.Count()));
  TLanguagePack lang;
  AverageInOrder(scans, settings, threads,
                 [&](int32_t first, const TAveragedPoint* block, int32_t count) {
                   EXPECT_EQ(first, static_cast<int32_t>(outcome.Records.size()));
                   outcome.Records.insert(outcome.Records.end(), block, block + count);
                   summary.Add(block, static_cast<size_t>(count));
                 });
  outcome.Protocol = summary.Lines(lang, '.');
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
  const RunOutcome one = RunAveraging(*scans, 1, Settings);
  ASSERT_EQ(one.Records.size(), scans->Reference().Points.size());
  int averaged = 0;
  TPointAverager averager(Settings.MaxDistCorr);
  for (size_t i = 0; i < one.Records.size(); ++i) {
    const TAveragedPoint& r = one.Records[i];
    EXPECT_GE(r.pnum, 1);
    EXPECT_LE(r.pnum, 3);
    averaged += r.pnum > 1;
    // Every record is the one reference point averaged on its own.
    TAveragedPoint alone;
    AverageReferencePoint(*scans, Settings, static_cast<int32_t>(i), averager, alone);
    ASSERT_TRUE(SameBytes(r, alone)) << i;
  }
  EXPECT_GT(averaged, static_cast<int>(one.Records.size()) / 2);
  EXPECT_EQ(one.Protocol.front(), "Accuracy characteristics of the results:");
  for (int threads : {2, 3, 8}) {
    const RunOutcome other = RunAveraging(*scans, threads, Settings);
    ASSERT_EQ(other.Records.size(), one.Records.size());
    for (size_t i = 0; i < one.Records.size(); ++i)
      ASSERT_TRUE(SameBytes(one.Records[i], other.Records[i])) << threads << " threads, " << i;
    EXPECT_EQ(other.Protocol, one.Protocol) << threads;
  }
}

TEST(AveragingRun, MoreThreadsThanPointsAverageEveryPointOnce) {
  const auto scans = RasterScans(2, 1, 3, 3);
  const RunOutcome one = RunAveraging(*scans, 1, Settings);
  const RunOutcome many = RunAveraging(*scans, 5, Settings);
  ASSERT_EQ(many.Records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameBytes(one.Records[i], many.Records[i])) << i;
}

TEST(AveragingRun, SameScanTwiceFindsEveryTwin) {
  auto scans = RasterScans(1, 20, 20, 5);
  auto twin = std::make_unique<TScan>();
  twin->Points = scans->Reference().Points;
  scans->Scans.push_back(std::move(twin));
  BuildScanGrids(*scans, 2);
  const RunOutcome outcome = RunAveraging(*scans, 2, Settings);
  for (size_t i = 0; i < outcome.Records.size(); ++i) {
    const TAveragedPoint& r = outcome.Records[i];
    EXPECT_EQ(r.pnum, 2) << i;
    EXPECT_EQ(r.X, scans->Reference().Points[i].X) << i;
    EXPECT_EQ(r.sD, 0) << i;
  }
}

TEST(AveragingRun, ReferenceAloneGivesPnumOne) {
  const auto alone = RasterScans(1, 3, 4, 1);
  const RunOutcome outcome = RunAveraging(*alone, 2, Settings);
  ASSERT_EQ(outcome.Records.size(), 12u);
  for (const auto& r : outcome.Records) EXPECT_EQ(r.pnum, 1);
  EXPECT_EQ(outcome.Protocol.back(), "1: 12 100.000%");
}

// A progress object that records the per cents it is told, and on which thread.
class PercentLog : public TProgress {
 public:
  std::vector<int> Percents;
  std::vector<std::thread::id> Threads;

 protected:
  void PercentChanged(int percent) override {
    Percents.push_back(percent);
    Threads.push_back(std::this_thread::get_id());
  }
};

// The records come on the calling thread in index order, block by block, and the per
// cent of the points done on the calling thread too, never falling back.
TEST(AverageInOrder, RecordsComeOnTheCallingThreadInIndexOrder) {
  const auto scans = RasterScans(3, 40, 60, 11);
  const RunOutcome reference = RunAveraging(*scans, 1, Settings);
  for (int32_t threads : {1, 2, 3, 7}) {
    PercentLog progress;
    TAveragedPoints records;
    const std::thread::id caller = std::this_thread::get_id();
    AverageInOrder(
        *scans, Settings, threads,
        [&](int32_t first, const TAveragedPoint* block, int32_t count) {
          ASSERT_EQ(std::this_thread::get_id(), caller);
          ASSERT_EQ(first, static_cast<int32_t>(records.size()));
          ASSERT_GE(count, 1);
          records.insert(records.end(), block, block + count);
        },
        &progress, std::chrono::milliseconds(0));
    ASSERT_FALSE(progress.Percents.empty());
    for (const std::thread::id id : progress.Threads) EXPECT_EQ(id, caller);
    EXPECT_TRUE(std::is_sorted(progress.Percents.begin(), progress.Percents.end()));
    EXPECT_GE(progress.Percents.front(), 0);
    // The last block's workers have counted nearly every point.
    EXPECT_GE(progress.Percents.back(), 90) << threads;
    EXPECT_LE(progress.Percents.back(), 100);
    ASSERT_EQ(records.size(), reference.Records.size()) << threads;
    for (size_t i = 0; i < records.size(); ++i)
      ASSERT_TRUE(SameBytes(records[i], reference.Records[i])) << threads << " threads, " << i;
  }
}

// A failure of the consumer (a full disk, say) stops the workers, even those waiting
// for a free slot, and comes out of the call.
TEST(AverageInOrder, AFailureStopsTheRunAndIsThrown) {
  const auto scans = RasterScans(2, 40, 60, 13);
  for (int32_t threads : {1, 3}) {
    int blocks = 0;
    EXPECT_THROW(AverageInOrder(*scans, Settings, threads,
                                [&](int32_t, const TAveragedPoint*, int32_t) {
                                  if (++blocks == 2) throw std::runtime_error("disk full");
                                }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 2);
  }
}

// A cancel, from the consumer or from another thread, ends the run with TCancelled after
// the workers are joined; no block is handed over after it.
TEST(AverageInOrder, ACancelledRunJoinsItsWorkersAndHandsOverNothingMore) {
  const auto scans = RasterScans(2, 60, 80, 17);
  for (int32_t threads : {1, 2, 4}) {
    TProgress progress;
    int blocks = 0, afterCancel = 0;
    EXPECT_THROW(AverageInOrder(
                     *scans, Settings, threads,
                     [&](int32_t, const TAveragedPoint*, int32_t) {
                       if (progress.CancelRequested()) ++afterCancel;
                       if (++blocks == 2) progress.RequestCancel();
                     },
                     &progress),
                 TCancelled);
    EXPECT_EQ(blocks, 2) << threads;
    EXPECT_EQ(afterCancel, 0);
  }
  // From another thread, while the run goes on.
  TProgress progress;
  std::atomic<int> blocks{0};
  std::thread canceller([&] {
    while (blocks.load() < 3) std::this_thread::yield();
    progress.RequestCancel();
  });
  EXPECT_THROW(AverageInOrder(
                   *scans, Settings, 2,
                   [&](int32_t, const TAveragedPoint*, int32_t) {
                     ++blocks;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   },
                   &progress),
               TCancelled);
  canceller.join();
  EXPECT_LT(blocks.load(), 32);  // blocks of 150 points
}
