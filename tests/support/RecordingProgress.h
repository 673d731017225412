// A progress object that keeps every status text it is given, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/Progress.h"

class TRecordingProgress : public TProgress {
 public:
  std::vector<std::string> History() const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return Texts;
  }

 protected:
  void StatusChanged(const std::string& text) override {
    const std::lock_guard<std::mutex> lock(Mutex);
    Texts.push_back(text);
  }

 private:
  mutable std::mutex Mutex;
  std::vector<std::string> Texts;
};
