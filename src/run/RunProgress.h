// How far a run is: one counter per worker of the reference points it has averaged,
// written by the worker alone, added up by whoever shows the progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class TRunProgress {
 public:
  TRunProgress(int32_t workerCount, int32_t lastIndex);

  void ResetProgress();
  // Floor(100 * sum of progress / LastIndex); -1 when it cannot be computed (LastIndex 0).
  int32_t Percent() const;
  // Makes room for up to n workers.
  void EnsureSlots(int32_t n);

  int32_t WorkerCount;
  int32_t LastIndex;
  // One counter a worker, each on a cache line of its own: a worker writes its counter
  // after every point, and counters sharing a line (or a line with anything a search
  // reads) slow every worker down.
  struct alignas(64) TCounter : std::atomic<int32_t> {};
  std::unique_ptr<TCounter[]> Progress;
  int32_t ProgressSlots = 0;
};
