#pragma once
// LiveTradeExecutor carries out live trade signals with real orders: it keeps each signal as
// a scheduled task, enters at the task's entry time (the post-listing short at the first
// death cross of completed one-minute candles inside its scan window), exits at the
// deadline with a reduce-only order, and every minute while a position is held reconciles
// the journal with the positions the exchanges report. Margin per entry comes from the
// day's basis through a margin allocator.
//
// Threads: a scheduler thread runs rounds; `schedule` is called from the trade engine's
// thread; the synchronous paths run on their caller's thread. One mutex guards the task
// list and is never held across a request. Callbacks run on the thread doing the work.
//
// Failures: an entry's outcome is recorded in its task as soon as the order returns, so a
// later failure (journal, candles, alert) never sends the order again; such failures end the
// round and are reported as scheduler errors. An entry whose stop-loss could not be set is
// closed at once. A deadline close that fails keeps the task entered, is reported, and is
// tried again in later rounds. Stopping waits for the entry, close or
// reconciliation in progress: no position is left between its order and its journal entry.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "engine/notice_events.hpp"
#include "exchange/exchange_credentials.hpp"
#include "exchange/margin_allocator.hpp"
#include "exchange/signed_request.hpp"
#include "journal/journal_reconcile.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::engine {

enum class TaskKind { ENTRY, MA_SCAN };

struct ScheduledTask {
  std::string task_id;
  TaskKind kind = TaskKind::ENTRY;
  TradeSignal signal;
  market::ExchangeMarket market;
  core::DateTime entry_time{};
  core::DateTime exit_deadline{};
  std::optional<core::DateTime> scan_end;
  std::string status = "pending";  // "pending", "entered", "closed", "skipped", "error"
  std::string journal_id;
  double margin_usdt = 0.0;
  std::optional<double> quantity;
  std::optional<double> entry_price;
  std::string order_id;
  std::string message;
  // The hot path, to the millisecond: scheduled, order sent, order answered.
  std::optional<std::chrono::system_clock::time_point> scheduled_at;
  std::optional<std::chrono::system_clock::time_point> order_sent_at;
  std::optional<std::chrono::system_clock::time_point> order_answered_at;

  bool is_final() const { return status == "closed" || status == "skipped" || status == "error"; }
};

// What the engines report to the window: log lines, journal changes, alert texts, errors
// (category, context, error text). Each may be empty.
struct LiveCallbacks {
  std::function<void(const std::string&)> on_log;
  std::function<void()> on_journal_refresh;
  std::function<void(const std::string&)> on_notify;
  std::function<void(const std::string&, const std::string&, const std::string&)> on_error;
};

struct ExecutorSettings {
  exchange::ExchangeCredentialsStore credentials;
  settings::StrategyTiming timing;
  std::string weight_label = "30%";
  int leverage = 10;
  std::vector<settings::Exchange> enabled_exchanges;  // priority order, as saved
  exchange::RequestTimeouts request_timeouts{};       // of every exchange request
};

inline constexpr double MA_POLL_INTERVAL_SEC = 60.0;
inline constexpr double RECONCILE_INTERVAL_SEC = 60.0;
inline constexpr double ROUND_WAIT_SEC = 5.0;

class LiveTradeExecutor {
 public:
  // `runtime` (clock, hosts, state directory) must outlive the executor.
  LiveTradeExecutor(ExecutorSettings settings, LiveCallbacks callbacks, const core::Runtime& runtime);
  ~LiveTradeExecutor();
  LiveTradeExecutor(const LiveTradeExecutor&) = delete;
  LiveTradeExecutor& operator=(const LiveTradeExecutor&) = delete;

  // Fixes the day's basis (may query the exchanges) and starts the "LiveTradeExecutor" thread.
  void start();
  // Ends the wait between rounds at once and waits for the work in progress to finish.
  void stop();
  bool is_running() const;

  void schedule(const TradeSignal& signal, const market::ExchangeMarket& market);

  // The basis and a fresh allocator without the thread, for the synchronous paths.
  void prepare_sync();
  std::string execute_sync(const TradeSignal& signal, const market::ExchangeMarket& market);
  std::string execute_sync_ma_watch(const TradeSignal& signal, const market::ExchangeMarket& market);

  // One round as the thread runs it: entries, MA polls and exits that are due, then the
  // reconciliation when due. Throws what ended the round.
  void run_round();

  std::vector<ScheduledTask> tasks() const;
  void log(const std::string& message) const;
  market::FuturesExchangeClient& client() { return *client_; }
  const exchange::MarginAllocator* allocator() const { return allocator_.get(); }

 private:
  core::DateTime now() const;
  void run(std::stop_token stop);
  void run_round_until(std::stop_token stop);
  // Waits until the next round is due: at most ROUND_WAIT_SEC, less when a pending entry
  // comes due sooner; `schedule` and `stop` end the wait at once.
  void wait_for_next_round(std::stop_token stop);
  void replace(const ScheduledTask& task);
  void ma_poll(ScheduledTask& task, core::DateTime now);
  void enter(ScheduledTask& task);
  // Closes an entered task's position; `label` names the exit in the log and the alert.
  void deadline_exit(ScheduledTask& task, core::DateTime now, std::string_view label = "시간 청산");
  void reconcile_if_due(core::DateTime now);
  void on_reconciled_close(const journal::JournalEntry& entry);
  void release(const ScheduledTask& task);
  void notify(const std::string& text) const;
  void journal_refresh() const;
  ScheduledTask make_task(const TradeSignal& signal, const market::ExchangeMarket& market) const;

  ExecutorSettings settings_;
  LiveCallbacks callbacks_;
  const core::Runtime& runtime_;
  journal::JournalFiles files_;
  core::HttpSession session_;
  exchange::ExchangeAccess access_;
  std::unique_ptr<market::FuturesExchangeClient> client_;
  std::unique_ptr<exchange::MarginAllocator> allocator_;

  mutable std::mutex mutex_;  // tasks_ and wake_
  std::vector<ScheduledTask> tasks_;
  bool wake_ = false;
  std::condition_variable_any round_due_;

  std::map<std::string, core::DateTime> last_ma_poll_;  // scheduler thread only
  std::optional<core::DateTime> last_reconcile_;        // scheduler thread only
  std::jthread thread_;
};

}  // namespace kestovan::engine
