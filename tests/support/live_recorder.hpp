#pragma once
// Everything a live executor reports through its callbacks, in order, for tests to read.

#include <mutex>
#include <string>
#include <vector>

#include "engine/live_trade_executor.hpp"

namespace kestovan::test_support {

struct LiveRecorder {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> alerts;
  std::vector<std::string> errors;  // "category|context|error"
  std::vector<core::ErrorReport> error_reports;
  int refreshes = 0;

  engine::LiveCallbacks callbacks() {
    return {[this](const std::string& line) {
              std::lock_guard lock(mutex);
              lines.push_back(line);
            },
            [this] {
              std::lock_guard lock(mutex);
              ++refreshes;
            },
            [this](const std::string& text) {
              std::lock_guard lock(mutex);
              alerts.push_back(text);
            },
            [this](const std::string& category, const std::string& context, const core::ErrorReport& error) {
              std::lock_guard lock(mutex);
              errors.push_back(category + "|" + context + "|" + error.text);
              error_reports.push_back(error);
            }};
  }
  std::string all_lines() const {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& line : lines) out += line;
    return out;
  }
};

}  // namespace kestovan::test_support
