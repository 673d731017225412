// The one way the program starts threads. A thread that cannot be started is no error:
// the work is shared among those that could, down to the caller's thread alone. The
// first exception of any thread stops the handing out of work and is thrown to the
// caller once every thread has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkers {
 public:
  TWorkers() = default;
  ~TWorkers();  // joins; an exception not collected by Join is dropped
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Starts up to n threads, each running body(its index, from `firstIndex` on); returns
  // how many started.
  int Start(int n, const std::function<void(int)>& body, int firstIndex = 0);
  // Waits for every thread; throws the first exception a body threw.
  void Join();
  // For a body run on the caller's thread beside the workers: keeps its exception as
  // theirs.
  void Keep(std::exception_ptr error);
  bool Failed() const { return Failure.load(std::memory_order_relaxed); }

 private:
  std::vector<std::thread> Threads;
  std::mutex Mutex;
  std::exception_ptr Error;
  std::atomic<bool> Failure{false};
};

namespace parallel_detail {

template <class TBody>
[[gnu::noinline]] void RunBody(TBody& body) {
  body(0);
}

// The caller's share of the work, in a frame of its own below a gap of a few cache
// lines. The other workers read what the task captured by reference from the caller's
// frame again and again; the caller's own locals, written all the time, would otherwise
// share cache lines with it, and each write would take the line from the other cores
// (two threads then ran no faster than one).
template <class TBody>
[[gnu::noinline]] void RunOnCaller(TBody& body) {
  [[maybe_unused]] alignas(64) volatile char gap[256];
  gap[0] = 0;
  RunBody(body);
  gap[255] = 0;
}

}  // namespace parallel_detail

// Runs task(i, worker) for every i below count on up to `threads` threads, the caller's
// (worker 0) among them; a free thread takes the next i in order. Workers are numbered
// 0 .. threads - 1, so a task may keep per-worker scratch in a vector of that size.
template <class TTask>
void ParallelFor(size_t count, int threads, TTask&& task) {
  if (threads < 1) threads = 1;
  if (static_cast<size_t>(threads) > count) threads = static_cast<int>(count > 0 ? count : 1);
  std::atomic<size_t> next{0};
  TWorkers workers;
  auto body = [&](int worker) {
    for (size_t i; !workers.Failed() && (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
      task(i, worker);
  };
  if (threads > 1) workers.Start(threads - 1, body, 1);
  try {
    parallel_detail::RunOnCaller(body);
  } catch (...) {
    workers.Keep(std::current_exception());
  }
  workers.Join();
}

// The threads the program uses for "every processor": the processors online, at least 1.
int DefaultThreadCount();
