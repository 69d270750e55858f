#pragma once
// TradeEngine consumes the notice engine's events on a thread of its own: it turns each into
// trade signals of the enabled strategies, finds the coin's perpetual contract on the
// enabled exchanges, and records a paper trade in the journal or hands the signal to the
// live executor, which it owns in live mode. It never blocks the notice engine.
//
// Threads: one engine thread (named "TradeEngine"); callbacks run on it. The executor has
// its own scheduler thread.
//
// Failures: any failure while handling an event is reported ("[TradeEngine] 처리 오류")
// and drops the rest of that event; the loop goes on.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.hpp"
#include "core/runtime.hpp"
#include "engine/live_trade_executor.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/vocabulary.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::engine {

using settings::NoticeKind;
using settings::Side;
using settings::StrategyId;
using strategy::NoticeEvent;
using strategy::TradeSignal;

struct TradeEngineOptions {
  // The mode has no default: whoever builds the engine names it.
  explicit TradeEngineOptions(settings::TradingMode trading_mode) : mode(trading_mode) {}
  settings::TradingMode mode;
  // Credentials, timing, weight, leverage and the enabled exchanges in priority order.
  ExecutorSettings trading;
  std::string entry_mode = "priority";  // or "simultaneous"
  std::function<void(const TradeSignal&, const market::ExchangeMarket&)> on_trade;
  LiveCallbacks callbacks;
};

// The signals of one event under `timing`, in the event's ticker order (pure: no network).
// Notes that an event cannot be timed go to `log` as the engine prints them.
std::vector<TradeSignal> build_trade_signals(const NoticeEvent& event, const settings::StrategyTiming& timing,
                                             const core::LogSink& log = {});

class TradeEngine {
 public:
  // `queue` and `runtime` must outlive the engine.
  TradeEngine(core::BlockingQueue<NoticeEvent>& queue, TradeEngineOptions options, const core::Runtime& runtime);
  ~TradeEngine();
  TradeEngine(const TradeEngine&) = delete;
  TradeEngine& operator=(const TradeEngine&) = delete;

  // In live mode creates the executor and fixes its day's basis, without starting threads
  // (start does it when needed; tests that drive rounds themselves call it alone).
  void prepare();
  // In live mode starts the executor first; nothing when already running.
  void start();
  // Stops the engine thread (an event in hand goes back to the front of the queue), then
  // the executor (waiting for its work in progress).
  void stop();
  // In live mode once prepared or started: the enabled exchanges trades are not routed to.
  std::vector<ExcludedExchange> excluded_exchanges() const;
  bool is_running() const { return thread_.joinable(); }

  // What the thread does with one event; throws what ends its handling.
  void handle_event(const NoticeEvent& event);

  LiveTradeExecutor* executor() { return executor_.get(); }
  market::FuturesExchangeClient& client() { return *client_; }

 private:
  void run(std::stop_token stop);
  void preload_contract_lists();
  void report_contract_list_failure(settings::Exchange exchange, const std::string& error) const;
  void route_to(const std::vector<settings::Exchange>& exchanges);
  void execute_signal(const TradeSignal& signal, const std::vector<market::ExchangeMarket>& markets);
  void execute_on_market(const TradeSignal& signal, const market::ExchangeMarket& market);
  void log(const std::string& line) const;
  void notify(const std::string& text) const;

  core::BlockingQueue<NoticeEvent>& queue_;
  TradeEngineOptions options_;
  const core::Runtime& runtime_;
  std::unique_ptr<market::FuturesExchangeClient> client_;
  std::unique_ptr<LiveTradeExecutor> executor_;
  std::jthread thread_;
};

}  // namespace kestovan::engine
