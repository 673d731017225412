#include "run/RunEngine.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "averaging/PointAverager.h"
#include "output/ReportSinks.h"
#include "output/ResultStore.h"

namespace {

void PrepareGauge(TRunProgress& progress, int32_t n, int32_t workerCount) {
  progress.EnsureSlots(workerCount);
  progress.WorkerCount = workerCount;
  progress.LastIndex = n - 1;
  progress.ResetProgress();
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

TAveragingRun::TAveragingRun(const std::vector<std::unique_ptr<TScan>>& scans, TResultStore& store,
                             TRunProgress& progress, IUiThread& ui, TRunReport report)
    : Scans(scans), Depot(store), Gauge(progress), Ui(ui), Report(report) {}

TAveragingRun::~TAveragingRun() { Join(); }

void TAveragingRun::Join() {
  for (std::thread& worker : Workers)
    if (worker.joinable()) worker.join();
  Workers.clear();
}

bool TAveragingRun::Start(int32_t workerCount, const TRunSettings& settings,
                          std::function<void()> onFinish) {
  Join();
  if (Scans.empty() || Scans[0]->Count < 1 || workerCount < 1) return false;
  const int32_t n = Scans[0]->Count;
  Done = false;
  OnFinish = std::move(onFinish);
  Depot.SetCount(n, workerCount);
  PrepareGauge(Gauge, n, workerCount);
  NextPoint.store(0, std::memory_order_relaxed);
  const int64_t block = BlockSize(n, workerCount);
  Workers.reserve(static_cast<size_t>(workerCount));
  for (int32_t w = 0; w < workerCount; ++w) {
    std::atomic<int32_t>& progress = Gauge.Progress[static_cast<size_t>(w)];
    // Each worker gets its own copy of the settings.
    Workers.emplace_back([this, n, block, &progress, settings] {
      int32_t done = 0;
      for (;;) {
        const int64_t first = NextPoint.fetch_add(block, std::memory_order_relaxed);
        if (first >= n) break;
        const auto last = static_cast<int32_t>(std::min<int64_t>(first + block - 1, n - 1));
        PoctarExecute(Scans, Depot, progress, static_cast<int32_t>(first), last, settings, done);
        done += last - static_cast<int32_t>(first) + 1;
      }
      Ui.RunAndWait([this] { WorkerDone(); });
    });
  }
  return true;
}

void TAveragingRun::WorkerDone() {
  CountFinished();
  if (Gauge.FinishedCount == Gauge.WorkerCount) FinishRun();
}

void TAveragingRun::CountFinished() { ++Gauge.FinishedCount; }

void TAveragingRun::FinishRun() {
  Depot.WriteSummary(Report.Protocol, static_cast<int32_t>(Scans.size()), Report.Lang,
                     Report.RegionalSeparator);
  Done = true;
  if (OnFinish) OnFinish();
}

void AverageInOrder(
    const std::vector<std::unique_ptr<TScan>>& scans, const TRunSettings& settings,
    int32_t workerCount, TRunProgress& progress,
    const std::function<void(int32_t first, const TAveragedPoint* records, int32_t count)>& consume,
    const std::function<void()>& onTick, std::chrono::milliseconds tick) {
  const int32_t n = scans[0]->Count;
  PrepareGauge(progress, n, workerCount);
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
  auto worker = [&](std::atomic<int32_t>& progress) {
    int32_t done = 0;
    for (;;) {
      const int64_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= blocks) return;
      {
        std::unique_lock<std::mutex> lock(mutex);
        slotFree.wait(lock, [&] { return stop || b - consumed < window; });
        if (stop) return;
      }
      const int32_t first = firstOf(b);
      try {
        AveragePoints(scans, slotOf(b), progress, first, first + countOf(b) - 1, settings, done);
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
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(workerCount));
  try {
    for (int32_t w = 0; w < workerCount; ++w)
      workers.emplace_back(worker, std::ref(progress.Progress[static_cast<size_t>(w)]));
  } catch (...) {
    fail(std::current_exception());
  }
  auto shown = std::chrono::steady_clock::now();
  auto showProgress = [&] {  // call without the lock
    if (!onTick || std::chrono::steady_clock::now() - shown < tick) return;
    shown = std::chrono::steady_clock::now();
    try {
      onTick();
    } catch (...) {
      fail(std::current_exception());
    }
  };
  for (int64_t b = 0; b < blocks; ++b) {
    const size_t slot = static_cast<size_t>(b % window);
    {
      std::unique_lock<std::mutex> lock(mutex);
      while (!stop && held[slot] != b) {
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
  for (std::thread& t : workers) t.join();
  if (error) std::rethrow_exception(error);
}
