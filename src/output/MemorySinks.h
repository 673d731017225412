// In-memory implementations of the platform interfaces, for tests and for the
// command-line front end. QueuedUiThread lets one thread (the "UI thread") serve the
// RunAndWait requests of workers from a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "output/ReportSinks.h"

class MemoryStatusLine : public IStatusLine {
 public:
  void SetText(const std::string& text) override;
  void ProcessMessages() override { ++MessagePumps; }
  std::string Text;
  std::vector<std::string> History;  // every text set, in order
  int MessagePumps = 0;
};

class MemoryTextLines : public ITextLines {
 public:
  void Clear() override { Items.clear(); }
  void Add(const std::string& line) override { Items.push_back(line); }
  std::vector<std::string> Lines() const override { return Items; }
  std::vector<std::string> Items;
};

class MemoryTree : public ITreeView {
 public:
  struct Node {
    std::string Text;
    int Image = 0;
    int Parent = -1;  // -1 for a top-level node
  };
  void Clear() override { Nodes.clear(); }
  int AddTop(const std::string& text, int image) override;
  int AddChild(int parent, const std::string& text, int image) override;
  // Nodes in insertion order (top node, its children, next top node, ...).
  std::vector<Node> Nodes;
};

// RunAndWait from any thread queues the function and blocks until the serving thread
// (the thread that constructed the object) has run it; called on the serving thread
// itself it runs fn at once.
class QueuedUiThread : public IUiThread {
 public:
  QueuedUiThread();
  void RunAndWait(const std::function<void()>& fn) override;
  // On the serving thread: runs queued functions until done() is true (checked after
  // every function and whenever the queue is empty). Waits without spinning.
  void ServeUntil(const std::function<bool()>& done);
  // Runs what is queued now, without waiting; returns the number of functions run.
  int ServePending();
  // Waits until a request is queued or the timeout has passed.
  void WaitForRequest(std::chrono::milliseconds timeout);

 private:
  struct Request {
    const std::function<void()>* Fn;
    bool Done = false;
  };
  std::mutex Mutex;
  std::condition_variable Queued;
  std::condition_variable Finished;
  std::deque<Request*> Queue;
  std::thread::id Owner;
};
