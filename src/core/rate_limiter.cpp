#include "core/rate_limiter.hpp"

#include <stdexcept>

namespace kestovan::core {

namespace {

// A wait goes through the sleeper as a real number of seconds and may come back a hair
// short of a whole window; a slot that old counts as expired, so every wait ends the next.
constexpr std::chrono::microseconds SLACK{1};

}  // namespace

RateLimiter::RateLimiter(Sleeper& sleeper, int limit, Seconds window)
    : sleeper_(sleeper), limit_(limit), window_(window) {
  if (limit < 1 || !(window.count() > 0.0)) throw std::invalid_argument("a request budget needs a limit and a window");
}

bool RateLimiter::acquire(std::stop_token stop) {
  for (;;) {
    if (stop.stop_requested()) return false;
    Seconds wait{};
    {
      const std::lock_guard lock(mutex_);
      const auto now = sleeper_.now();
      // A clock set back makes the slots taken so far meaningless.
      if (!taken_.empty() && now < taken_.back()) taken_.clear();
      // A slot a whole window old no longer counts.
      while (!taken_.empty() && now - taken_.front() + SLACK >= window_) taken_.pop_front();
      if (static_cast<int>(taken_.size()) < limit_) {
        taken_.push_back(now);
        return true;
      }
      wait = window_ - (now - taken_.front());
    }
    if (!sleeper_.sleep_for(wait, stop)) return false;
  }
}

}  // namespace kestovan::core
