#include "core/sleeper.hpp"

namespace kestovan::core {

using std::chrono::system_clock;

system_clock::time_point SystemSleeper::now() { return system_clock::now(); }

bool SystemSleeper::sleep_for(Seconds duration, std::stop_token stop) {
  if (duration <= Seconds::zero()) return !stop.stop_requested();
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
  // Nothing notifies `wake`: only the deadline or a stop request ends the wait.
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

Sleeper& system_sleeper() {
  static SystemSleeper sleeper;
  return sleeper;
}

ManualSleeper::ManualSleeper(system_clock::time_point start) : now_(start) {}

system_clock::time_point ManualSleeper::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualSleeper::sleep_for(Seconds duration, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  waits_.push_back(duration);
  if (stop.stop_requested()) return false;
  if (duration > Seconds::zero()) {
    now_ += std::chrono::duration_cast<system_clock::duration>(duration);
  }
  return true;
}

void ManualSleeper::advance(Seconds duration) {
  std::lock_guard lock(mutex_);
  now_ += std::chrono::duration_cast<system_clock::duration>(duration);
}

std::vector<Seconds> ManualSleeper::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

Seconds ManualSleeper::total_waited() const {
  std::lock_guard lock(mutex_);
  Seconds total{0};
  for (const auto& wait : waits_) total += wait;
  return total;
}

}  // namespace kestovan::core
