#pragma once
// EngineController is the one object through which the window (or the headless program)
// starts and stops live watching: it owns the event queue between the notice engine and the
// trade engine, builds both afresh at every start with the user's current choices, stops
// them in order, and writes a heartbeat line to the log every hour while they run.
//
// Threads: start and stop exclude each other and run on the caller's thread; stop waits for
// the order flow in progress. The heartbeat writes from its own thread.
//
// Failures: a failing start stops whatever it had already started before the error
// reaches the caller, so two notice engines never feed one queue.
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.hpp"
#include "core/runtime.hpp"
#include "engine/notice_engine.hpp"
#include "engine/trade_engine.hpp"
#include "exchange/exchange_credentials.hpp"
#include "settings/config.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::engine {

inline constexpr double HEARTBEAT_INTERVAL_SEC = 3600.0;

struct ControllerCallbacks {
  std::function<void(const std::string&)> on_log;
  std::function<void(const NoticeEvent&)> on_notice;
  std::function<void(const TradeSignal&, const market::ExchangeMarket&)> on_trade;
  core::ErrorCallback on_error;
  std::function<void()> on_journal_refresh;
};

struct EngineStartOptions {
  // The mode has no default: every start names it.
  explicit EngineStartOptions(settings::TradingMode trading_mode) : mode(trading_mode) {}
  settings::TradingMode mode;
  // The key sets the run trades with (copied into the run).
  exchange::ExchangeCredentialsStore credentials;
  std::string poll_label{settings::DEFAULT_NOTICE_POLL_LABEL};
  settings::NoticeSources sources = std::vector<std::string>{"bithumb", "upbit"};
  std::optional<settings::StrategyTiming> timing;
  // Absent: the saved active order of the state directory's exchange preferences.
  std::optional<std::vector<settings::Exchange>> enabled_exchanges;
  std::optional<std::string> weight_label;
  std::optional<int> leverage;
  std::string entry_mode = "priority";
  std::function<void(const std::string&)> on_notify;
  core::ErrorCallback on_error;
};

class EngineController {
 public:
  // `runtime` must outlive the controller.
  EngineController(ControllerCallbacks callbacks, const core::Runtime& runtime);
  ~EngineController();
  EngineController(const EngineController&) = delete;
  EngineController& operator=(const EngineController&) = delete;

  bool running() const;
  void start(const EngineStartOptions& options);
  void stop();

  core::BlockingQueue<NoticeEvent>& queue() { return queue_; }
  // Any thread: a close by hand of a live journal entry's position, handed to the running
  // executor (LiveTradeExecutor::request_close); answered not_held at once while the engines
  // are stopped or in paper mode. Waits for a start or stop in progress.
  std::future<PositionExit> request_close(const std::string& journal_id);

  // Any thread: the live trades of the current run still to enter, watch or close
  // (LiveTradeExecutor::tasks without the finished ones); none while stopped or in paper mode.
  std::vector<ScheduledTask> open_tasks();

  // The engines of the current run (absent while stopped), for callers that drive them.
  NoticeEngine* notice_engine() { return notice_engine_.get(); }
  TradeEngine* trade_engine() { return trade_engine_.get(); }

  // "[정상] 엔진 가동 중 ({now}) · 감시 {label} ({range}) · 공지 {sources}"
  std::string heartbeat_line() const;

 private:
  void log(const std::string& line) const;
  void stop_engines();
  void heartbeat(std::stop_token stop);

  ControllerCallbacks callbacks_;
  const core::Runtime& runtime_;
  core::BlockingQueue<NoticeEvent> queue_;

  mutable std::mutex mutex_;  // start and stop
  bool running_ = false;
  std::string weight_label_ = "30%";
  int leverage_ = 10;
  core::ErrorCallback on_error_;
  std::string poll_label_{settings::DEFAULT_NOTICE_POLL_LABEL};
  settings::NoticeSources sources_ = std::vector<std::string>{"bithumb", "upbit"};

  std::unique_ptr<NoticeEngine> notice_engine_;
  std::unique_ptr<TradeEngine> trade_engine_;

  std::mutex heartbeat_mutex_;
  std::condition_variable_any heartbeat_wake_;
  std::jthread heartbeat_;
};

}  // namespace kestovan::engine
