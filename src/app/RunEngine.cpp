#include "app/RunEngine.h"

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
  Gauge.SplitRanges();
  Workers.reserve(static_cast<size_t>(workerCount));
  for (int32_t w = 0; w < workerCount; ++w) {
    const TPointRange range = Gauge.Ranges[static_cast<size_t>(w)];
    std::atomic<int32_t>& progress = Gauge.Progress[static_cast<size_t>(w)];
    // Each worker gets its own copy of the settings.
    Workers.emplace_back([this, range, &progress, settings] {
      PoctarExecute(Scans, Depot, progress, range.First, range.Last, settings);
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
