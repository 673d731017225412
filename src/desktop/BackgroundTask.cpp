/*
 * Runs one piece of work at a time on a single worker and reports its end through the event queue
 * of this object's thread.
 */
#include "desktop/BackgroundTask.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "common/Parallel.h"

TBackgroundTask::TBackgroundTask() = default;

TBackgroundTask::~TBackgroundTask() {
  Thread.reset();  // joins
}

void TBackgroundTask::Start(std::function<void()> work,
                            std::function<void(std::exception_ptr)> done) {
  Wait();
  Running = true;
  auto finish = [this, done](std::exception_ptr error) {
    if (Thread) Thread->Join();
    // Cleared before the callback, so that `done` can start new work without waiting for itself.
    Running = false;
    done(error);
  };
  auto body = [this, work, finish](int) {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this, [finish, error] { finish(error); }, Qt::QueuedConnection);
  };
  Thread = std::make_unique<TWorkers>();
  // No worker started: the work runs here, but `done` still comes later as an event.
  if (Thread->Start(1, body) == 0) body(0);
}

void TBackgroundTask::Wait() {
  // The end of the work is an event of its own, so the loop can sleep until it comes.
  while (Running)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                    QEventLoop::ExcludeUserInputEvents);
}
