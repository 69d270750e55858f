#pragma once
// A clock for tests that run the engines' own threads: time stands still until the test
// moves it, and a thread waiting on it stays parked until the test has moved the time past
// the end of its wait (or its stop is requested). So a test can let the notice engine run
// its loop on its thread and still decide, step by step, what time it is.

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <stop_token>

#include "core/sleeper.hpp"

namespace kestovan::test_support {

class SteppedSleeper final : public core::Sleeper {
 public:
  explicit SteppedSleeper(std::chrono::system_clock::time_point start) : now_(start) {}

  std::chrono::system_clock::time_point now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_for(core::Seconds duration, std::stop_token stop = {}) override {
    std::unique_lock lock(mutex_);
    const auto until = now_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    const auto waiting = waits_.insert(until);
    changed_.notify_all();
    const bool elapsed = changed_.wait(lock, stop, [&] { return now_ >= until; });
    waits_.erase(waiting);
    changed_.notify_all();
    return elapsed;
  }

  void advance(core::Seconds duration) {
    const std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    changed_.notify_all();
  }

  // True once at least `count` threads wait on this clock for a time still to come (a
  // thread whose wait has ended but that has not run yet does not count); false after
  // `bound` real time.
  bool wait_parked(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      return static_cast<std::size_t>(std::distance(waits_.upper_bound(now_), waits_.end())) >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::chrono::system_clock::time_point now_;
  std::multiset<std::chrono::system_clock::time_point> waits_;  // the end of every wait under way
};

}  // namespace kestovan::test_support
