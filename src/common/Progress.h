// How long work (reading, the grids, a run, the neighbour index, the angle-step analysis,
// an export) tells how far it is and learns that the user wants it stopped: the one
// progress/cancel object of every piece of work. The front end owns the object and reads
// it (a timer of the window) or is told (the progress bar of the command line); the work
// writes it from any thread and polls CancelRequested() between blocks. A cancelled
// piece of work throws TCancelled once its threads are joined and its temporary files
// removed, so the caller's previous state stays as it was.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

class TCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

class TProgress {
 public:
  virtual ~TProgress() = default;

  // Any thread. A status text replaces the previous one; StatusChanged runs on the
  // thread that set it.
  void SetStatus(const std::string& text) {
    {
      const std::lock_guard<std::mutex> lock(Mutex);
      Text = text;
    }
    Percent_.store(-1, std::memory_order_relaxed);
    StatusChanged(text);
  }
  std::string Status() const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return Text;
  }
  // Per cent of the current step, 0..100, wherever the work knows its size (the bytes of
  // a file, the points of a run); -1 while it cannot be told. A new status text starts a
  // new step without a per cent. PercentChanged runs on the thread that set a new value.
  // Work that may only poll (a const progress) may still tell how far it is.
  void SetPercent(int percent) const {
    if (Percent_.exchange(percent, std::memory_order_relaxed) != percent) PercentChanged(percent);
  }
  int Percent() const { return Percent_.load(std::memory_order_relaxed); }

  void RequestCancel() { Cancel.store(true, std::memory_order_relaxed); }
  bool CancelRequested() const {
    return Cancel.load(std::memory_order_relaxed) || (Parent && Parent->CancelRequested());
  }
  // A part of a larger piece of work: a cancel of `parent` cancels this one too.
  void FollowCancelOf(const TProgress* parent) { Parent = parent; }
  void ThrowIfCancelled() const {
    if (CancelRequested()) throw TCancelled();
  }
  // Ready for the next piece of work: no cancel pending, no per cent.
  void Reset() {
    Cancel.store(false, std::memory_order_relaxed);
    Percent_.store(-1, std::memory_order_relaxed);
  }

 protected:
  virtual void StatusChanged(const std::string& /*text*/) {}
  virtual void PercentChanged(int /*percent*/) const {}

 private:
  mutable std::mutex Mutex;
  std::string Text;
  mutable std::atomic<int> Percent_{-1};
  std::atomic<bool> Cancel{false};
  const TProgress* Parent = nullptr;
};

// Work that takes a progress may be given none.
inline bool CancelRequested(const TProgress* progress) {
  return progress && progress->CancelRequested();
}
inline void ThrowIfCancelled(const TProgress* progress) {
  if (progress) progress->ThrowIfCancelled();
}
