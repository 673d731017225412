#include "run/RunEngine.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "common/Parallel.h"
#include "grid/AngularGrid.h"
#include "grid/CorrespondenceSearch.h"
#include "scan/ScanSet.h"

namespace {

void PrepareCounters(TRunProgress& counters, int32_t n, int32_t workerCount) {
  counters.EnsureSlots(workerCount);
  counters.WorkerCount = workerCount;
  counters.LastIndex = n - 1;
  counters.ResetProgress();
}

// The workers take the reference points in blocks, each the next block not yet taken,
// rather than one fixed share each: points differ in cost (full and empty parts of the
// scene), and fixed shares left one core idle for a fifth of a run. Every record
// depends on its own reference point only, so the results are the same whatever
// worker computes them; each worker's progress slot counts the points it has done, so
// the slots still add up to the points done in all. Blocks of up to 4096 points: few
// enough to take, small enough to share out well, and on small scans at least 16 per
// worker.
int64_t BlockSize(int32_t n, int32_t workerCount) {
  return std::clamp<int64_t>(n / (int64_t{workerCount} * 16), 1, 4096);
}

}  // namespace

namespace {

TSearchLimits SearchLimitsOf(const TRunSettings& settings) {
  return TSearchLimits(settings.MaxDistDiff, settings.HalfStepHz, settings.HalfStepV);
}

void AverageReferencePoint(const TScanSet& set, const TSearchLimits& limits, int32_t index,
                           TPointAverager& averager, TAveragedPoint& result) {
  const TScanPoint& p = set.Reference().Points[static_cast<size_t>(index)];
  // Each distance is computed once: the reference's here, a partner's by the search.
  const Extended refD = p.D();
  averager.AddScanPoint(p, refD);
  for (size_t j = 1; j < set.Count(); ++j) {
    const TAngularGrid* grid = set.Grid(j);
    if (!grid) continue;
    Extended d;
    const int32_t k = FindCorresponding(*grid, p, refD, limits, d);
    if (k >= 0) averager.AddScanPoint(set.Scan(j).Points[static_cast<size_t>(k)], d);
  }
  averager.ComputeResult(result);
  averager.Reset();
}

}  // namespace

void AverageReferencePoint(const TScanSet& set, const TRunSettings& settings, int32_t index,
                           TPointAverager& averager, TAveragedPoint& result) {
  AverageReferencePoint(set, SearchLimitsOf(settings), index, averager, result);
}

namespace {

// Reference points first..last into records[0 ..], the worker's counter at
// progressBase + the points done.
void AverageBlock(const TScanSet& set, const TRunSettings& settings, TPointAverager& averager,
                  TAveragedPoint* records, std::atomic<int32_t>& counter, int32_t first,
                  int32_t last, int32_t progressBase) {
  const TSearchLimits limits = SearchLimitsOf(settings);
  for (int32_t a = first; a <= last; ++a) {
    AverageReferencePoint(set, limits, a, averager, records[a - first]);
    counter.store(progressBase + (a - first), std::memory_order_relaxed);
  }
}

}  // namespace

void AverageInOrder(const TScanSet& set, const TRunSettings& settings, int32_t workerCount,
                    const TRecordConsumer& consume, TProgress* progress,
                    std::chrono::milliseconds tick) {
  const int32_t n = set.Reference().PointCount();
  // Each worker counts the points it has done in a counter of its own.
  TRunProgress counters(workerCount, 0);
  PrepareCounters(counters, n, workerCount);
  auto tellPercent = [&] {
    if (progress) progress->SetPercent(std::max(0, counters.Percent()));
  };
  const int64_t block = BlockSize(n, workerCount);
  const int64_t blocks = (n + block - 1) / block;
  // Block b is computed into slot b % window once block b - window has been consumed.
  // The lowest block not yet consumed can always go on (its slot's block before it is
  // consumed), so the run cannot lock up however the workers are scheduled.
  const int64_t window = std::min<int64_t>(blocks, int64_t{workerCount} * 4);
  std::vector<TAveragedPoint> slots(static_cast<size_t>(window * block));
  // Block b: its first reference point, its number of points and its slot's records.
  auto firstOf = [block](int64_t b) { return static_cast<int32_t>(b * block); };
  auto countOf = [block, n](int64_t b) {
    return static_cast<int32_t>(std::min<int64_t>((b + 1) * block, n) - b * block);
  };
  auto slotOf = [&](int64_t b) { return slots.data() + (b % window) * block; };
  std::vector<int64_t> held(static_cast<size_t>(window), -1);  // block in the slot, done
  int64_t consumed = 0;
  std::atomic<int64_t> next{0};
  bool stop = false;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable slotFree, blockDone;
  auto fail = [&](std::exception_ptr e) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!error) error = e;
    stop = true;
    slotFree.notify_all();
    blockDone.notify_all();
  };
  auto worker = [&](int w) {
    std::atomic<int32_t>& counter = counters.Progress[static_cast<size_t>(w)];
    TPointAverager averager(settings.MaxDistCorr);
    averager.Points.reserve(set.Count());
    int32_t done = 0;
    for (;;) {
      if (CancelRequested(progress)) return;
      const int64_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        slotFree.wait(lock, [&] { return stop || b - consumed < window; });
        if (stop) return;
      }
      const int32_t first = firstOf(b);
      try {
        AverageBlock(set, settings, averager, slotOf(b), counter, first, first + countOf(b) - 1,
                     done);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      done += countOf(b);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        held[static_cast<size_t>(b % window)] = b;
      }
      blockDone.notify_all();
    }
  };
  TWorkers workers;
  if (workers.Start(workerCount, worker) == 0) {
    // Not one thread to be had: the calling thread averages each block, then hands it on.
    TPointAverager averager(settings.MaxDistCorr);
    for (int64_t b = 0; b < blocks; ++b) {
      ThrowIfCancelled(progress);
      AverageBlock(set, settings, averager, slotOf(b), counters.Progress[0], firstOf(b),
                   firstOf(b) + countOf(b) - 1, firstOf(b));
      consume(firstOf(b), slotOf(b), countOf(b));
      tellPercent();
    }
    return;
  }
  auto shown = std::chrono::steady_clock::now();
  auto showProgress = [&] {  // call without the lock
    if (!progress || std::chrono::steady_clock::now() - shown < tick) return;
    shown = std::chrono::steady_clock::now();
    try {
      tellPercent();
    } catch (...) {
      fail(std::current_exception());
    }
  };
  for (int64_t b = 0; b < blocks; ++b) {
    const size_t slot = static_cast<size_t>(b % window);
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stop && (held[slot] != b || CancelRequested(progress))) {
        if (CancelRequested(progress)) {
          stop = true;
          slotFree.notify_all();
          break;
        }
        blockDone.wait_for(lock, tick);
        lock.unlock();
        showProgress();
        lock.lock();
      }
      if (stop) break;
    }
    try {
      consume(firstOf(b), slotOf(b), countOf(b));
    } catch (...) {
      fail(std::current_exception());
      break;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      held[slot] = -1;
      ++consumed;
    }
    slotFree.notify_all();
    showProgress();
  }
  workers.Join();
  if (error) std::rethrow_exception(error);
  ThrowIfCancelled(progress);
}
