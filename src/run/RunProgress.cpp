/*
 * Keeps the workers' counters and turns their sum into a per cent. EnsureSlots replaces the
 * counter array when it grows, so it has to run before a worker takes a reference to its counter.
 */
#include "run/RunProgress.h"

#include <cmath>

#include "common/Extended.h"

TRunProgress::TRunProgress(int32_t workerCount, int32_t lastIndex)
    : WorkerCount(workerCount), LastIndex(lastIndex) {
  EnsureSlots(workerCount);
}

void TRunProgress::EnsureSlots(int32_t n) {
  if (n <= ProgressSlots) return;
  auto slots = std::make_unique<TCounter[]>(static_cast<size_t>(n));
  // Existing counts are carried over and the added slots start at 0.
  for (int32_t i = 0; i < n; ++i)
    slots[static_cast<size_t>(i)].store(
        i < ProgressSlots ? Progress[static_cast<size_t>(i)].load(std::memory_order_relaxed) : 0,
        std::memory_order_relaxed);
  Progress = std::move(slots);
  ProgressSlots = n;
}

void TRunProgress::ResetProgress() {
  for (int32_t w = 0; w < WorkerCount && w < ProgressSlots; ++w)
    Progress[static_cast<size_t>(w)].store(0, std::memory_order_relaxed);
}

int32_t TRunProgress::Percent() const {
  // With a single reference point (LastIndex 0) there is nothing to divide by.
  if (LastIndex <= 0) return -1;
  // With LastIndex 199 and 50 points counted, 100 * 50 / 199 is 25.1, shown as 25. An int32_t
  // product would overflow from about 21 million points on.
  Extended sum = 0;
  for (int32_t w = 0; w < WorkerCount && w < ProgressSlots; ++w)
    sum += Progress[static_cast<size_t>(w)].load(std::memory_order_relaxed);
  return static_cast<int32_t>(std::floor(100 * sum / LastIndex));
}
