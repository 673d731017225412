// Long work of the core run on a thread of its own, so that the windows stay responsive;
// its end is reported on the window's thread.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>

class TWorkers;

class TBackgroundTask : public QObject {
 public:
  TBackgroundTask();
  ~TBackgroundTask() override;  // waits for the work

  // Runs `work` on a thread of its own (on this one when no thread can be had), then
  // `done` on this object's thread with the exception the work threw, or null.
  void Start(std::function<void()> work, std::function<void(std::exception_ptr)> done);
  bool Busy() const { return Running; }
  // Waits until the work has ended and `done` has run.
  void Wait();

 private:
  std::unique_ptr<TWorkers> Thread;
  bool Running = false;
};
