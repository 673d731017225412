/*
 * Each thread body runs inside a catch-all that hands its exception to Keep, since one escaping a
 * std::thread would end the program. Join waits for the threads, then rethrows the kept one and
 * leaves the object ready for another Start.
 */
#include "common/Parallel.h"

#include "common/FpuState.h"
#include "common/ProcessorCount.h"

TWorkers::~TWorkers() {
  for (std::thread& t : Threads)
    if (t.joinable()) t.join();
}

int TWorkers::Start(int n, const std::function<void(int)>& body, int firstIndex) {
  int started = 0;
  // Every worker computes with the caller's floating-point settings (see TFpuState).
  const TFpuState fpu = TFpuState::OfThisThread();
  for (int i = 0; i < n; ++i) {
    try {
      // The thread owns a copy of body, but whatever body captured by reference must outlive the
      // thread.
      Threads.emplace_back([this, body, fpu, index = firstIndex + i] {
        fpu.Apply();
        try {
          body(index);
        } catch (...) {
          Keep(std::current_exception());
        }
      });
      ++started;
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others take the work
    }
  }
  return started;
}

void TWorkers::Keep(std::exception_ptr error) {
  const std::lock_guard<std::mutex> lock(Mutex);
  if (!Error) Error = error;
  Failure.store(true, std::memory_order_relaxed);
}

void TWorkers::Join() {
  for (std::thread& t : Threads)
    if (t.joinable()) t.join();
  Threads.clear();
  // The workers have ended by now, so Error is read without Mutex.
  if (Error) {
    std::exception_ptr error = Error;
    Error = nullptr;
    Failure.store(false, std::memory_order_relaxed);
    std::rethrow_exception(error);
  }
}

int DefaultThreadCount() {
  const int32_t n = GetProcessorCount();
  return n > 0 ? n : 1;
}
