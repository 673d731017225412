/*
 * Keeps what a front end would show in plain memory, and carries calls from workers to the thread
 * that built the QueuedUiThread. A worker queues a Request from its own stack and sleeps on
 * Finished until the owner has run the function and set Done.
 */
#include "output/MemorySinks.h"

#include <thread>

void MemoryStatusLine::SetText(const std::string& text) {
  Text = text;
  History.push_back(text);
}

int MemoryTree::AddTop(const std::string& text, int image) {
  Nodes.push_back({text, image, -1});
  return static_cast<int>(Nodes.size()) - 1;
}

int MemoryTree::AddChild(int parent, const std::string& text, int image) {
  Nodes.push_back({text, image, parent});
  return static_cast<int>(Nodes.size()) - 1;
}

QueuedUiThread::QueuedUiThread() : Owner(std::this_thread::get_id()) {}

void QueuedUiThread::RunAndWait(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == Owner) {
    fn();
    return;
  }
  Request request{&fn};
  std::unique_lock lock(Mutex);
  Queue.push_back(&request);
  Queued.notify_all();
  Finished.wait(lock, [&] { return request.Done; });
}

int QueuedUiThread::ServePending() {
  int served = 0;
  std::unique_lock lock(Mutex);
  while (!Queue.empty()) {
    Request* request = Queue.front();
    Queue.pop_front();
    lock.unlock();
    (*request->Fn)();
    lock.lock();
    // Set under the lock and the request not touched afterwards: once the lock is free its worker
    // may return, and the Request is gone.
    request->Done = true;
    Finished.notify_all();
    ++served;
  }
  return served;
}

void QueuedUiThread::ServeUntil(const std::function<bool()>& done) {
  for (;;) {
    ServePending();
    if (done()) return;
    std::unique_lock lock(Mutex);
    // Only a queued request ends this wait, so whatever makes done() true must happen in a served
    // function or be followed by a request.
    Queued.wait(lock, [&] { return !Queue.empty(); });
  }
}

void QueuedUiThread::WaitForRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(Mutex);
  Queued.wait_for(lock, timeout, [&] { return !Queue.empty(); });
}
