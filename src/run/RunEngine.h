// The averaging run without windows: the run settings, the progress bookkeeping
// (TRunProgress), the workers (Poctar, one std::thread each) and the run that starts them,
// collects their ends on the UI thread and writes the summary when the last has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/Extended.h"
#include "scan/Scan.h"

class ITextLines;
class IUiThread;
class TLanguagePack;
class TResultStore;
struct TAveragedPoint;

struct TRunSettings {
  Extended MaxDistCorr = 0;
  Extended MaxDistDiff = 0;
  Extended HalfStepHz = 0;
  Extended HalfStepV = 0;
};

struct TPointRange {
  int32_t First = 0;
  int32_t Last = -1;
};

class TRunProgress {
 public:
  TRunProgress(int32_t workerCount, int32_t lastIndex);

  int32_t ChunkSize() const;
  // One fixed share of the reference points per worker. A run does not use them: its
  // workers take blocks of points as they go (TAveragingRun::Start).
  void SplitRanges();
  void ResetProgress();
  // Floor(100 * sum of progress / LastIndex); -1 when it cannot be computed (LastIndex 0).
  int32_t Percent() const;
  // Makes room for up to n workers (the desktop program creates it with the processor count).
  void EnsureSlots(int32_t n);

  int32_t WorkerCount;
  int32_t FinishedCount = 0;  // changed on the UI thread only
  int32_t LastIndex;
  std::vector<TPointRange> Ranges;
  std::unique_ptr<std::atomic<int32_t>[]> Progress;
  int32_t ProgressSlots = 0;
};

// Where the run writes its summary when the last worker has ended.
struct TRunReport {
  ITextLines& Protocol;
  const TLanguagePack& Lang;
  char RegionalSeparator = '.';
};

// One averaging run over the reference scan (scans[0]). Start is called on the UI
// thread; the workers hand their ends to the UI thread through `ui`, where the last
// one's end writes the summary and calls onFinish.
class TAveragingRun {
 public:
  TAveragingRun(const std::vector<std::unique_ptr<TScan>>& scans, TResultStore& store,
                TRunProgress& progress, IUiThread& ui, TRunReport report);
  ~TAveragingRun();  // joins the workers
  TAveragingRun(const TAveragingRun&) = delete;
  TAveragingRun& operator=(const TAveragingRun&) = delete;

  // Starts workerCount (at least 1) workers; false, with nothing started and the store
  // untouched, when the reference scan has no point.
  bool Start(int32_t workerCount, const TRunSettings& settings, std::function<void()> onFinish);
  // True once the summary has been written (read it on the UI thread).
  bool Finished() const { return Done; }
  // Waits for the worker threads to end; call after Finished() (or let the destructor).
  void Join();

 private:
  void WorkerDone();
  void CountFinished();
  void FinishRun();

  const std::vector<std::unique_ptr<TScan>>& Scans;
  TResultStore& Depot;
  TRunProgress& Gauge;
  IUiThread& Ui;
  TRunReport Report;
  std::function<void()> OnFinish;
  std::vector<std::thread> Workers;
  // The first reference point no worker has taken yet.
  std::atomic<int64_t> NextPoint{0};  // 64 bits: taking past the end cannot wrap
  bool Done = false;
};

// Averages the reference scan (scans[0], at least one point) on workerCount (at least
// 1) threads like a TAveragingRun, but hands the records to `consume` on the calling
// thread in index order, a block at a time (first index, records, count), instead of
// keeping them: only a few blocks per worker are held at once, so a run's records
// never are. Between blocks, and while it waits for one, the calling thread calls
// `onTick` (may be empty) about every `tick`, for a progress display. An exception
// of `consume`, `onTick` or a worker stops the others and is thrown here once all
// have ended.
void AverageInOrder(
    const std::vector<std::unique_ptr<TScan>>& scans, const TRunSettings& settings,
    int32_t workerCount, TRunProgress& progress,
    const std::function<void(int32_t first, const TAveragedPoint* records, int32_t count)>& consume,
    const std::function<void()>& onTick, std::chrono::milliseconds tick);

// The worker body: averages reference points first..last into store records. After
// point a it stores progressBase + (a - firstPoint) into `progress`.
void PoctarExecute(const std::vector<std::unique_ptr<TScan>>& scans, TResultStore& store,
                   std::atomic<int32_t>& progress, int32_t firstPoint, int32_t lastPoint,
                   const TRunSettings& settings, int32_t progressBase = 0);
// The same into records[0 .. lastPoint - firstPoint].
void AveragePoints(const std::vector<std::unique_ptr<TScan>>& scans, TAveragedPoint* records,
                   std::atomic<int32_t>& progress, int32_t firstPoint, int32_t lastPoint,
                   const TRunSettings& settings, int32_t progressBase = 0);
