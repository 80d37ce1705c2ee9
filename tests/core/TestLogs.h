// A log that keeps its lines, for tests that check what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/cxLog.h"

namespace cvtest {

class TCaptureLog : public cv::TLog {
 public:
  void WriteText(const std::u16string& line) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(line);
  }
  std::vector<std::u16string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> lines_;
};

}  // namespace cvtest
