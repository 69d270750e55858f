#pragma once
// ScenarioPlayer plays a scenario on the simulated services: on construction it gives the
// exchanges their key sets, balances, contracts, first prices and candle history, and each
// board a few announcements of the days before (a program trusts a board only once it has
// answered with announcements, and registers what its first poll finds); then each
// round (run_due) it starts the scenario clock when due, publishes the announcements whose
// time has come on their boards (dated with the clock's UTC+9 time), queues the faults
// whose time has come, moves every coin's price along its path (which fires the take-profit
// and stop-loss triggers the new price reaches) and rebuilds its one-minute candles, and
// reports what happened: announcements, faults, positions opened and closed, triggers set,
// and every message the Telegram Bot API received.
//
// Time comes from the given Sleeper: the real clock in kestovan-sim, where start() runs a
// round every TICK_SECONDS on a thread of its own; a manual one in tests, which call
// run_due() themselves. Reports go to the given callback, on the thread that runs the
// round. run_due() may be called from any thread; rounds never overlap.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "simulator/scenario.hpp"
#include "simulator/services.hpp"

namespace kestovan::sim {

class ScenarioPlayer {
 public:
  using Report = std::function<void(const std::string&)>;

  static constexpr double TICK_SECONDS = 0.5;
  // Candles are served from this long before the scenario clock's start (or before now,
  // while it waits for the first board request).
  static constexpr int HISTORY_MINUTES = 180;

  // `services` and `clock` must outlive the player.
  ScenarioPlayer(Scenario scenario, Services& services, core::Sleeper& clock, Report report = {});
  ~ScenarioPlayer();  // stops the thread
  ScenarioPlayer(const ScenarioPlayer&) = delete;
  ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

  void run_due();
  void start();
  void stop();

  // Seconds of the scenario clock; absent while it waits for the first board request.
  std::optional<double> elapsed() const;
  // Announcements published so far.
  std::size_t published() const;
  // The id a board gives the scenario's announcement at `index`.
  std::int64_t notice_id(std::size_t index) const { return id_base_ + static_cast<std::int64_t>(index) + 1; }

 private:
  using Instant = std::chrono::system_clock::time_point;
  using PositionKey = std::tuple<settings::Exchange, std::string, std::string>;  // exchange, contract, side
  using TriggerKey = std::tuple<settings::Exchange, std::string, std::string, std::string, double>;

  void set_up_exchanges();
  void seed_boards();
  double scenario_seconds(Instant instant) const;
  void publish(std::size_t index, Instant now);
  void queue_fault(const Fault& fault);
  void move_prices(Instant now);
  void report_positions();
  void report_messages();
  void say(const std::string& text) const;

  const Scenario scenario_;
  Services& services_;
  core::Sleeper& clock_;
  Report report_;
  const std::int64_t id_base_;

  mutable std::mutex mutex_;  // one round at a time; guards everything below
  std::optional<Instant> started_at_;
  Instant now_{};                                // of the round under way
  std::vector<std::size_t> announcement_order_;  // by time, then as listed
  std::size_t next_announcement_ = 0;
  std::vector<std::size_t> fault_order_;
  std::size_t next_fault_ = 0;
  std::map<std::pair<settings::Exchange, std::string>, double> prices_set_;
  std::map<std::pair<settings::Exchange, std::string>, std::int64_t> candles_minute_;
  std::map<PositionKey, double> positions_;
  std::set<TriggerKey> triggers_;
  std::size_t messages_seen_ = 0;

  std::jthread thread_;
};

}  // namespace kestovan::sim
