// The small interfaces the core reports through: the status line, the protocol's
// text lines, the tree of loaded scans and "run on the UI thread and wait". The
// desktop program implements them on Qt widgets; tests and the command line use the
// in-memory versions of MemoryPlatform.h. The core takes them by reference and never
// owns them.
#pragma once

#include <functional>
#include <string>
#include <vector>

class IStatusLine {
 public:
  virtual ~IStatusLine() = default;
  virtual void SetText(const std::string& text) = 0;
  // Lets pending window messages run (repaint during long work on the UI thread).
  virtual void ProcessMessages() = 0;
};

class ITextLines {
 public:
  virtual ~ITextLines() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& line) = 0;
  virtual std::vector<std::string> Lines() const = 0;
};

class ITreeView {
 public:
  virtual ~ITreeView() = default;
  virtual void Clear() = 0;
  // Adds a top-level node and returns its handle.
  virtual int AddTop(const std::string& text, int image) = 0;
  // Adds a child under the node `parent` (a handle from AddTop) and returns its handle.
  virtual int AddChild(int parent, const std::string& text, int image) = 0;
};

class IUiThread {
 public:
  virtual ~IUiThread() = default;
  // Runs fn on the user-interface thread and returns once it has run.
  virtual void RunAndWait(const std::function<void()>& fn) = 0;
};
