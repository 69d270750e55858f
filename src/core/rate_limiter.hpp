#pragma once
// A request budget shared by threads: at most `limit` requests in any span of `window`.
// Every caller takes a slot before its request and waits, through the sleeper, while the
// last `limit` slots all lie within the window. Thread-safe; the waits are the sleeper's,
// so a ManualSleeper runs them in no time and a stop request ends them at once.

#include <chrono>
#include <deque>
#include <mutex>
#include <stop_token>

#include "core/sleeper.hpp"

namespace kestovan::core {

class RateLimiter {
 public:
  // `limit` ≥ 1 requests per `window` (> 0); throws std::invalid_argument otherwise.
  RateLimiter(Sleeper& sleeper, int limit, Seconds window);

  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes a slot, waiting until one is free. False, with no slot taken, when `stop` was
  // requested before or during the wait.
  bool acquire(std::stop_token stop = {});

  int limit() const noexcept { return limit_; }
  Seconds window() const noexcept { return window_; }

 private:
  Sleeper& sleeper_;
  const int limit_;
  const Seconds window_;
  std::mutex mutex_;
  std::deque<std::chrono::system_clock::time_point> taken_;  // the last `limit_` slots, oldest first
};

}  // namespace kestovan::core
