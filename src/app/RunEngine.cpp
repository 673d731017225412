#include "app/RunEngine.h"

#include <algorithm>

#include "platform/Platform.h"
#include "results/savepoints.h"

TAveragingRun::TAveragingRun(const std::vector<std::unique_ptr<TPoleO>>& scans,
                             TPointDepot& depot, Gaugman& gauge, IUiThread& ui, TRunReport report)
    : Scans(scans), Depot(depot), Gauge(gauge), Ui(ui), Report(report) {}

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
  Gauge.EnsureSlots(workerCount);
  Gauge.WorkerCount = workerCount;
  Gauge.LastIndex = n - 1;
  Gauge.ResetProgress();
  // The workers take the reference points in blocks, each the next block not yet
  // taken, rather than one fixed share each: points differ in cost (full and empty
  // parts of the scene), and fixed shares left one core idle for a fifth of a run.
  // Every record depends on its own reference point only, so the results are the
  // same whatever worker computes them; each worker's progress slot counts the
  // points it has done, so the slots still add up to the points done in all.
  NextPoint.store(0, std::memory_order_relaxed);
  // Blocks of up to 4096 points: few enough to take, small enough to share out well,
  // and on small scans at least 16 per worker.
  const int64_t block = std::clamp<int64_t>(n / (int64_t{workerCount} * 16), 1, 4096);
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
