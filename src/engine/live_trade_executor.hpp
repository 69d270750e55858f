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
// Failures: an entry's or a close's outcome is recorded in its task as soon as the order
// returns, so a later failure (journal, candles, alert) never sends the order again. A task
// that fails is reported as a scheduler error and left for the next round; the other tasks
// of the round go on, and after a round with a failure the next one waits the full
// interval. An entry whose stop-loss could not be set is closed at once. A deadline close
// that fails keeps the task entered, is reported, and is tried again in later rounds.
// Stopping waits for the entry, close or reconciliation in progress: no position is left
// between its order and its journal entry.
//
// One position per task: an exchange keeps one position per contract and side, so a task
// does not enter while another task holds that exchange, coin and side ("동일 포지션 보유
// 중"); its closes, TP/SL and reconciliation then act on its own quantity only.
//
// Closes recorded elsewhere (the journal window's sync or a close by hand) reach the
// executor through the journal: before a deadline close, and before each reconciliation,
// a task whose journal entry is no longer open is closed and its margin released, without
// an order or an alert.
//
// A close of the exchange position asked for by hand (request_close) is carried out on the
// scheduler thread by the next round, which it wakes, as a deadline exit is.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error_report.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "engine/position_exit.hpp"
#include "exchange/exchange_credentials.hpp"
#include "exchange/margin_allocator.hpp"
#include "exchange/signed_request.hpp"
#include "journal/journal_reconcile.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::engine {

using settings::NoticeKind;
using settings::Side;
using settings::StrategyId;
using strategy::NoticeEvent;
using strategy::TradeSignal;

enum class TaskKind { ENTRY, MA_SCAN };
std::string_view to_text(TaskKind kind);  // "entry", "ma_scan"
std::optional<TaskKind> task_kind_from_text(std::string_view text);

// Pending until its entry order is sent; entered while its position is held; then closed,
// skipped (never entered) or error (the entry failed, or a position left without a stop
// could not be closed).
enum class TaskStatus { PENDING, ENTERED, CLOSED, SKIPPED, ERROR };
std::string_view to_text(TaskStatus status);  // "pending", "entered", "closed", "skipped", "error"
std::optional<TaskStatus> task_status_from_text(std::string_view text);

struct ScheduledTask {
  std::string task_id;
  TaskKind kind = TaskKind::ENTRY;
  TradeSignal signal;
  market::ExchangeMarket market;
  core::DateTime entry_time{};
  core::DateTime exit_deadline{};
  std::optional<core::DateTime> scan_end;
  TaskStatus status = TaskStatus::PENDING;
  std::string journal_id;  // chosen before the entry order leaves; its entry may not exist yet
  double margin_usdt = 0.0;
  std::optional<double> quantity;
  std::optional<double> entry_price;
  std::string order_id;
  // Our own id of the entry order, chosen before it leaves (with `journal_id`, the id its
  // journal entry will take); `order_in_flight` from then until its answer is recorded and,
  // for a position, journaled, so that an order cut off by a crash is asked for, not sent
  // again, and journaled once.
  std::string client_id;
  bool order_in_flight = false;
  std::string message;
  // Entered without a stop-loss: due for closing at once.
  bool unprotected = false;
  // The hot path, to the millisecond: scheduled, order sent, order answered.
  std::optional<std::chrono::system_clock::time_point> scheduled_at;
  std::optional<std::chrono::system_clock::time_point> order_sent_at;
  std::optional<std::chrono::system_clock::time_point> order_answered_at;

  bool is_final() const { return status != TaskStatus::PENDING && status != TaskStatus::ENTERED; }
};

// What the engines report to the window: log lines, journal changes, alert texts, errors
// (category, context, error text). Each may be empty.
struct LiveCallbacks {
  std::function<void(const std::string&)> on_log;
  std::function<void()> on_journal_refresh;
  std::function<void(const std::string&)> on_notify;
  core::ErrorCallback on_error;
};

struct ExecutorSettings {
  exchange::ExchangeCredentialsStore credentials;
  settings::StrategyTiming timing;
  std::string weight_label = "30%";
  int leverage = 10;
  std::vector<settings::Exchange> enabled_exchanges;  // priority order, as saved
  exchange::RequestTimeouts request_timeouts{};       // of every exchange request
};

// An enabled exchange the engines do not route trades to, and why ("API 키 없음",
// "일일기준 없음").
struct ExcludedExchange {
  settings::Exchange exchange = settings::Exchange::BITGET;
  std::string reason;

  bool operator==(const ExcludedExchange&) const = default;
};

inline constexpr double MA_POLL_INTERVAL_SEC = 60.0;
inline constexpr double RECONCILE_INTERVAL_SEC = 60.0;
inline constexpr double ROUND_WAIT_SEC = 5.0;
inline constexpr int SYNC_CLOSE_ATTEMPTS = 3;
inline constexpr core::Seconds SYNC_CLOSE_PAUSE{1.0};
// How long after its scan end a post-listing short keeps asking for the window's last
// candles when that request fails.
inline constexpr std::chrono::minutes MA_FINAL_POLL_GRACE{10};

class LiveTradeExecutor {
 public:
  // `runtime` (clock, hosts, state directory) must outlive the executor.
  LiveTradeExecutor(ExecutorSettings settings, LiveCallbacks callbacks, const core::Runtime& runtime);
  ~LiveTradeExecutor();
  LiveTradeExecutor(const LiveTradeExecutor&) = delete;
  LiveTradeExecutor& operator=(const LiveTradeExecutor&) = delete;

  // Fixes the day's basis (may query the exchanges), takes back the tasks a previous run
  // left (restore_tasks) and starts the "LiveTradeExecutor" thread.
  void start();
  // Ends the wait between rounds at once and waits for the work in progress to finish.
  void stop();
  bool is_running() const;

  // Whether the signal became a task: not when its deadline has passed, nor once the
  // executor has been stopped (the caller keeps the signal for the next start).
  enum class Scheduled { kept, past_deadline, stopped };
  Scheduled schedule(const TradeSignal& signal, const market::ExchangeMarket& market);

  // The basis and a fresh allocator without the thread, for the synchronous paths. A basis
  // read back from today's file is checked against the accounts; an enabled exchange with
  // keys but no figure is asked once more.
  void prepare_sync();
  // After prepare_sync: takes back the scheduled and entered tasks a previous run left in
  // the state directory (a pending task whose deadline has passed is dropped with its skip
  // line; an entered one holds its margin again, or, cut off before it was journaled, is
  // settled again like an order in flight), and from now on keeps the task list
  // there after every change. The first round then reconciles at once and names every
  // exchange position that no open journal entry holds (never closed or adopted).
  void restore_tasks();
  // After prepare_sync: the enabled exchanges in priority order that have keys and a basis
  // figure, and those left out with the reason.
  std::vector<settings::Exchange> tradeable_exchanges() const;
  std::vector<ExcludedExchange> excluded_exchanges() const;
  // The task as it ended. A position entered without a stop-loss is closed at once, tried
  // up to SYNC_CLOSE_ATTEMPTS times; one still open ends "error" with `unprotected` set and
  // a message naming it, reported through on_error.
  ScheduledTask execute_sync(const TradeSignal& signal, const market::ExchangeMarket& market);
  ScheduledTask execute_sync_ma_watch(const TradeSignal& signal, const market::ExchangeMarket& market);

  // One round as the thread runs it: entries, MA polls and exits that are due, then the
  // reconciliation when due. A task that fails is reported and the round goes on; false
  // when anything failed.
  bool run_round();

  // Any thread: closes the position of the entered task of journal entry `journal_id` now,
  // as its deadline would (the task's quantity, reduce-only, journaled at the fill with exit
  // reason "manual", margin released, exit alert), labelled MANUAL_CLOSE_LABEL. Answered
  // not_held at once when no entered task holds the entry, and when the executor stops
  // before a round took the request: the caller then closes the position itself. A refused
  // close keeps the task entered; it is not tried again before its deadline.
  std::future<PositionExit> request_close(std::string journal_id);

  std::vector<ScheduledTask> tasks() const;
  // How long the scheduler waits after a round (ended well or not) before the next one.
  std::chrono::duration<double> next_round_wait(bool round_failed) const;
  void log(const std::string& message) const;
  market::FuturesExchangeClient& client() { return *client_; }
  const exchange::MarginAllocator* allocator() const { return allocator_.get(); }

 private:
  core::DateTime now() const;
  void run(std::stop_token stop);
  bool run_round_until(std::stop_token stop);
  void report_scheduler_error(const std::exception& error) const;
  // Waits until the next round is due: at most ROUND_WAIT_SEC, less when a pending entry
  // comes due sooner (not after a failed round); `schedule` and `stop` end the wait at once.
  void wait_for_next_round(std::stop_token stop, bool round_failed);
  void replace(const ScheduledTask& task);
  // Writes the unfinished tasks to the state directory once restore_tasks has run; a failed
  // write is reported and the next change tries again.
  void persist_tasks();
  // Logs and reports an exchange position that no open live journal entry holds.
  void report_untracked(const exchange::OpenPosition& position) const;
  // Whether the exchange shows a position of the task's contract and side (or cannot say).
  bool holds_position(const ScheduledTask& task) const;
  void ma_poll(ScheduledTask& task, core::DateTime now);
  void enter(ScheduledTask& task);
  // The other task that holds the task's exchange, coin and side, if any.
  std::optional<ScheduledTask> holder_of_position(const ScheduledTask& task) const;
  // Closes an entered task's position; `label` names the exit in the log and the alert. A
  // refused close is reported and tried again in the next round.
  void deadline_exit(ScheduledTask& task, core::DateTime now, std::string_view label = "시간 청산");
  // The close itself, for the deadline and for a request: not_held (no order) when the task
  // has no quantity, already_closed when its journal entry was closed elsewhere.
  PositionExit exit_position(ScheduledTask& task, core::DateTime now, std::string_view label,
                             std::string_view exit_reason);
  // Carries out the close requests that have come in; false when one failed.
  bool serve_close_requests(core::DateTime now);
  // Answers every waiting close request not_held.
  void decline_close_requests();
  // The sync path's close of a position entered without a stop-loss, tried again a few times.
  void close_unprotected_sync(ScheduledTask& task);
  // Whether the task's journal entry was closed (or failed) outside the executor.
  bool closed_in_journal(const ScheduledTask& task) const;
  // Closes the entered tasks whose journal entries are no longer open, without an order.
  void adopt_journal_closes();
  // Closes the entered task of a journal entry that is closed, releasing its margin; true
  // when a task matched.
  bool close_task_of_entry(const std::string& journal_id, const std::string& message);
  // Ends a task whose journal entry was closed elsewhere: margin released, no order.
  void end_closed_elsewhere(ScheduledTask& task);
  // Asks the exchange's available USDT again when the day's basis has no figure for it.
  void refetch_basis_figure(settings::Exchange exchange);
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

  mutable std::mutex mutex_;  // tasks_, close_requests_ and wake_
  std::vector<ScheduledTask> tasks_;
  struct CloseRequest {
    std::string journal_id;
    std::promise<PositionExit> answer;
  };
  std::vector<CloseRequest> close_requests_;
  bool wake_ = false;
  std::condition_variable_any round_due_;

  std::map<std::string, core::DateTime> last_ma_poll_;  // scheduler thread only
  // The last candle minute each MA scan task has read, by task id (scheduler thread only).
  std::map<std::string, core::DateTime> ma_read_until_;
  bool stopped_ = false;  // under mutex_: set by stop(), refuses new tasks
  std::atomic<bool> persisting_ = false;
  std::mutex persist_mutex_;  // one save at a time, each of the latest list
  bool first_reconcile_due_ = false;  // scheduler thread only, after restore_tasks
  std::optional<core::DateTime> last_reconcile_;        // scheduler thread only
  std::jthread thread_;
};

}  // namespace kestovan::engine
