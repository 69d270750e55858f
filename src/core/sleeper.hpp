#pragma once
// The injectable clock and waiting seam. Every bounded wait of the engines and readers
// (page pauses, back-off, polling intervals) goes through a Sleeper, so tests run them in
// no time with ManualSleeper and stop requests end a wait at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kestovan::core {

using Seconds = std::chrono::duration<double>;

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // The current instant (UTC); callers turn it into UTC+9 with to_kst().
  virtual std::chrono::system_clock::time_point now() = 0;
  // Waits `duration`, or less when `stop` is requested. Returns true when the whole wait
  // elapsed, false when it was cut short by a stop request.
  virtual bool sleep_for(Seconds duration, std::stop_token stop = {}) = 0;
};

// The real clock; waits on a condition variable woken by the stop token.
class SystemSleeper final : public Sleeper {
 public:
  std::chrono::system_clock::time_point now() override;
  bool sleep_for(Seconds duration, std::stop_token stop = {}) override;
};

// The process's real sleeper, for callers that were given none.
Sleeper& system_sleeper();

// For tests: time stands still until a wait or advance() moves it. Every wait is recorded
// and returns at once. Thread-safe.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                             std::chrono::seconds{1'700'000'000}});
  std::chrono::system_clock::time_point now() override;
  bool sleep_for(Seconds duration, std::stop_token stop = {}) override;
  void advance(Seconds duration);
  std::vector<Seconds> waits() const;
  Seconds total_waited() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
  std::vector<Seconds> waits_;
};

}  // namespace kestovan::core
