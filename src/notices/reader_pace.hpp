#pragma once
// How a notice reader waits and stops. Every pause of a reader (retry waits, page and
// detail pauses) goes through the injected sleeper; a requested stop ends a pause at once,
// and from then on the reader sends no further request: ReadStopped leaves its call.
// Without a stop (the default) nothing ever stops.

#include <stop_token>
#include <utility>

#include "core/sleeper.hpp"

namespace kestovan::notices {

// Thrown out of a reader whose stop was requested. On purpose no std::exception: the
// handlers that report a failed read and carry on let it pass, so the caller's whole round
// of reads ends.
struct ReadStopped {};

class ReaderPace {
 public:
  explicit ReaderPace(core::Sleeper& sleeper) : sleeper_(&sleeper) {}

  core::Sleeper& sleeper() const { return *sleeper_; }
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

  // Before each request: throws ReadStopped once the stop is requested.
  void check() const {
    if (stop_.stop_requested()) throw ReadStopped{};
  }
  // Waits `duration`; throws ReadStopped when the stop was or gets requested.
  void pause(core::Seconds duration) const {
    if (!sleeper_->sleep_for(duration, stop_)) throw ReadStopped{};
  }

 private:
  core::Sleeper* sleeper_;
  std::stop_token stop_;
};

}  // namespace kestovan::notices
