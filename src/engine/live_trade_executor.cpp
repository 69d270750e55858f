/*
 * Runs live trades from signals on one background thread: schedule() adds a task, and each round
 * the thread serves manual close requests, enters due tasks, polls moving-average scans, closes
 * positions at their deadlines and at times reconciles the journal with the exchanges. Tasks live
 * in tasks_ under mutex_; a round works on copies and writes every change back through replace(),
 * which also saves the list once restore_tasks has turned saving on. The MarginAllocator built by
 * prepare_sync reserves margin per exchange on entry, and release() hands it back when a task
 * closes or its order fails. start() comes before scheduled tasks are carried out; stop() ends the
 * thread and answers waiting close requests as not held. The *_sync methods run the same steps on
 * the caller's thread.
 */
#include "engine/live_trade_executor.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "engine/live_task_store.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "exchange/futures_trading.hpp"
#include "exchange/positions.hpp"
#include "journal/journal_charts.hpp"
#include "journal/journal_store.hpp"
#include "journal/journal_views.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"
#include "strategy/moving_average_cross.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::engine {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {


std::string clock_text(core::DateTime time) { return core::format_datetime(time, "%H:%M:%S"); }

std::string upper_side(settings::Side side) { return core::to_upper_ascii(settings::to_text(side)); }

std::string exchange_label(settings::Exchange exchange) { return std::string(settings::display_label(exchange)); }

std::string source_label(const TradeSignal& signal) {
  return settings::notice_source_label(signal.notice_event.resolved_source());
}

std::string new_task_id() { return journal::new_entry_id(); }

// A zero time_point counts as unset just like an absent one, so both give empty text.
std::string iso_ms_or_empty(const std::optional<std::chrono::system_clock::time_point>& time) {
  return time && *time != std::chrono::system_clock::time_point{} ? core::to_iso_ms(*time) : "";
}

// The four timing stages for the journal: notice seen, task scheduled, order sent and order
// answered.
journal::EntryTimings entry_timings(const TradeSignal& signal, const ScheduledTask& task) {
  return {iso_ms_or_empty(signal.notice_event.seen_at), iso_ms_or_empty(task.scheduled_at),
          iso_ms_or_empty(task.order_sent_at), iso_ms_or_empty(task.order_answered_at)};
}

// " · 공지→주문 {n} ms" from the announcement's publication by the notice engine to the order
// leaving; empty for a signal that did not come from the engine.
std::string notice_to_order_text(const NoticeEvent& event, const ScheduledTask& task) {
  // For example, seen at 12:00:00.000 and sent at 12:00:00.350 gives a suffix reporting 350 ms.
  if (event.seen_at == std::chrono::system_clock::time_point{} || !task.order_sent_at) return "";
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(*task.order_sent_at - event.seen_at);
  return fmt::format(" · 공지→주문 {} ms", elapsed.count());
}

}  // namespace

// Every kind other than MA_SCAN is "entry"; task_kind_from_text reverses this for the task file.
std::string_view to_text(TaskKind kind) { return kind == TaskKind::MA_SCAN ? "ma_scan" : "entry"; }

std::optional<TaskKind> task_kind_from_text(std::string_view text) {
  for (const auto kind : {TaskKind::ENTRY, TaskKind::MA_SCAN}) {
    if (to_text(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string_view to_text(TaskStatus status) {
  switch (status) {
    case TaskStatus::PENDING: return "pending";
    case TaskStatus::ENTERED: return "entered";
    case TaskStatus::CLOSED: return "closed";
    case TaskStatus::SKIPPED: return "skipped";
    case TaskStatus::ERROR: return "error";
  }
  // Reached only for a value outside the enumeration; it reads as an error status.
  return "error";
}

std::optional<TaskStatus> task_status_from_text(std::string_view text) {
  for (const auto status :
       {TaskStatus::PENDING, TaskStatus::ENTERED, TaskStatus::CLOSED, TaskStatus::SKIPPED, TaskStatus::ERROR}) {
    if (to_text(status) == text) return status;
  }
  return std::nullopt;
}

// access_ and client_ read settings_, which holds the moved settings, and both are handed
// session_, so every request shares one session.
LiveTradeExecutor::LiveTradeExecutor(ExecutorSettings settings, LiveCallbacks callbacks, const core::Runtime& runtime)
    : settings_(std::move(settings)),
      callbacks_(std::move(callbacks)),
      runtime_(runtime),
      files_(journal::JournalFiles::in(runtime.state_dir)),
      access_{&session_, runtime.endpoints, runtime.sleeper, settings_.request_timeouts},
      client_(std::make_unique<market::FuturesExchangeClient>(settings_.enabled_exchanges, &session_, runtime.sleeper,
                                                              runtime.endpoints)) {}

LiveTradeExecutor::~LiveTradeExecutor() {
  // stop() answers waiting close requests only when a thread was running; the second call also
  // covers an executor that was driven round by round.
  stop();
  decline_close_requests();  // an executor driven round by round, never started
}

core::DateTime LiveTradeExecutor::now() const { return core::to_kst(runtime_.sleeper.now()); }

void LiveTradeExecutor::log(const std::string& message) const {
  if (!callbacks_.on_log) return;
  // Every log line ends with a newline, added when the message has none.
  callbacks_.on_log(message.ends_with('\n') ? message : message + "\n");
}

void LiveTradeExecutor::notify(const std::string& text) const {
  if (callbacks_.on_notify) callbacks_.on_notify(text);
}

void LiveTradeExecutor::journal_refresh() const {
  if (callbacks_.on_journal_refresh) callbacks_.on_journal_refresh();
}

// Builds the allocator from the daily basis: today's figures, checked against balances when they
// came from the file, then a fresh fetch for every enabled keyed exchange still without a figure.
void LiveTradeExecutor::prepare_sync() {
  const exchange::BasisContext context{access_, {}};
  const auto path = runtime_.state_dir / settings::DAILY_BASIS_FILE_NAME;
  const auto stored = exchange::load_daily_basis(path, runtime_.sleeper);
  // Read before get_daily_basis, so it tells whether today's figures were already on disk at the
  // start.
  const bool from_file = stored.date == exchange::kst_today(runtime_.sleeper) && !stored.exchanges.empty();
  auto basis = exchange::get_daily_basis(settings_.credentials, path, context);
  if (from_file) {
    // A figure read back from disk is checked against the money there is.
    std::vector<std::string> notes;
    basis = exchange::bound_by_balances(std::move(basis), settings_.credentials, context, notes);
    for (const auto& note : notes) log("[Live] " + note);
  }
  allocator_ =
      std::make_unique<exchange::MarginAllocator>(std::move(basis), exchange::parse_weight_pct(settings_.weight_label));
  for (const auto exchange : settings_.enabled_exchanges) {
    if (settings_.credentials.is_configured(exchange) && !allocator_->basis().figure(exchange)) {
      refetch_basis_figure(exchange);
    }
  }
}

void LiveTradeExecutor::restore_tasks() {
  // Restoring needs an allocator, because entered tasks reserve their margin again.
  if (!allocator_) prepare_sync();
  const LoadedTasks loaded = load_live_tasks(live_tasks_path(runtime_.state_dir));
  for (const auto& problem : loaded.problems) log("[Live] " + problem);
  const core::DateTime current = now();
  std::vector<ScheduledTask> kept;
  for (const auto& task : loaded.tasks) {
    // An order that may have left is settled whatever the time: it may hold a position.
    if (task.status == TaskStatus::PENDING && !task.order_in_flight && task.exit_deadline <= current) {
      log(fmt::format("[Live] 스킵 {} {} — 종료 시각 경과 (종료≤{})", settings::to_text(task.signal.strategy_id),
                      task.signal.symbol, clock_text(task.exit_deadline)));
      continue;
    }
    if (task.status == TaskStatus::ENTERED && task.order_in_flight) {
      // Filled, but cut off before its journal entry was surely written: the first round asks
      // the exchange for the order again and finds the entry, or writes it.
      ScheduledTask unsettled = task;
      // Goes back to pending with its client id and in-flight flag kept, so enter() asks the
      // exchange for the earlier order; its margin is zeroed because nothing was reserved for it
      // in this run.
      unsettled.status = TaskStatus::PENDING;
      unsettled.margin_usdt = 0.0;
      kept.push_back(unsettled);
      continue;
    }
    // Entered tasks reserve their margin again, so new allocations count the money already in
    // positions.
    if (task.status == TaskStatus::ENTERED) allocator_->reserve(task.market.exchange, task.margin_usdt);
    kept.push_back(task);
  }
  const auto count = [&](TaskStatus status) {
    return std::count_if(kept.begin(), kept.end(), [&](const ScheduledTask& task) { return task.status == status; });
  };
  if (!kept.empty()) {
    log(fmt::format("[Live] 이전 실행의 작업 복원 · 예약 {} · 보유 {}", count(TaskStatus::PENDING),
                    count(TaskStatus::ENTERED)));
    for (const auto& task : kept) {
      if (task.status != TaskStatus::ENTERED) continue;
      log(fmt::format("[Live] 보유 복원 · {} {} @ {} · 수량 {} · 종료≤{}", upper_side(task.signal.side),
                      task.signal.symbol, exchange_label(task.market.exchange),
                      core::format_general_or_dash(task.quantity),
                      core::format_datetime(task.exit_deadline, "%m-%d %H:%M:%S")));
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Restored tasks go in front of any already in the list.
    tasks_.insert(tasks_.begin(), kept.begin(), kept.end());
  }
  // The first reconcile runs even with nothing held, and it is the only one that reports exchange
  // positions missing from the journal.
  first_reconcile_due_ = true;
  // Until now persist_tasks did nothing, so no save could replace the file before its tasks were
  // read back.
  persisting_ = true;
  persist_tasks();
}

void LiveTradeExecutor::persist_tasks() {
  if (!persisting_) return;
  // schedule() saves from the caller's thread and rounds from the executor's; this lock keeps the
  // two writes from overlapping, and tasks() takes its own snapshot under mutex_.
  std::lock_guard save(persist_mutex_);
  const auto result = save_live_tasks(live_tasks_path(runtime_.state_dir), tasks());
  if (result) return;
  const std::string why = fmt::format("작업 파일 저장 실패 — 재시작 후 복원되지 않을 수 있음: {}", result.error);
  log("[Live] " + why);
  // A failed save is reported, not thrown; the tasks in memory stay as they are.
  if (callbacks_.on_error) callbacks_.on_error("Live 매매", "작업 저장", why);
}

// An exchange without keys gets one reason; one with keys but no basis figure, or with no
// allocator built yet, gets the other.
std::vector<ExcludedExchange> LiveTradeExecutor::excluded_exchanges() const {
  std::vector<ExcludedExchange> out;
  for (const auto exchange : settings_.enabled_exchanges) {
    if (!settings_.credentials.is_configured(exchange)) {
      out.push_back({exchange, "API 키 없음"});
    } else if (!allocator_ || !allocator_->basis().figure(exchange)) {
      out.push_back({exchange, "일일기준 없음"});
    }
  }
  return out;
}

// Enabled exchanges minus the excluded ones, in the enabled order.
std::vector<settings::Exchange> LiveTradeExecutor::tradeable_exchanges() const {
  const auto excluded = excluded_exchanges();
  std::vector<settings::Exchange> out;
  for (const auto exchange : settings_.enabled_exchanges) {
    const bool left_out = std::any_of(excluded.begin(), excluded.end(),
                                      [&](const ExcludedExchange& item) { return item.exchange == exchange; });
    if (!left_out) out.push_back(exchange);
  }
  return out;
}

void LiveTradeExecutor::start() {
  // Calling start() while the thread runs does nothing.
  if (thread_.joinable()) return;
  // prepare_sync comes before restore_tasks, so restored entries reserve their margin on a freshly
  // built allocator.
  prepare_sync();
  log(fmt::format("Live 매매 시작 · 비중 {} · {}x · 일일기준 {}", settings_.weight_label, settings_.leverage,
                  allocator_->basis().date));
  restore_tasks();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// stopped_ is set under mutex_ so that schedule() and request_close() refuse from here on; the
// notify wakes a waiting thread, and join waits for a round in progress, including an order flow.
void LiveTradeExecutor::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  thread_.request_stop();
  round_due_.notify_all();
  thread_.join();
  decline_close_requests();
}

bool LiveTradeExecutor::is_running() const { return thread_.joinable(); }

// A copy taken under the lock; rounds iterate copies so network calls and callbacks run without
// holding mutex_.
std::vector<ScheduledTask> LiveTradeExecutor::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

ScheduledTask LiveTradeExecutor::make_task(const TradeSignal& signal, const market::ExchangeMarket& market) const {
  ScheduledTask task;
  task.task_id = new_task_id();
  task.signal = signal;
  task.market = market;
  task.entry_time = signal.entry_time;
  task.exit_deadline = signal.exit_deadline;
  // A listing short waits for a moving-average cross: with a 6-hour scan and entry at 10:00,
  // scan_end is 16:00.
  if (signal.strategy_id == settings::StrategyId::LISTING_SHORT) {
    task.kind = TaskKind::MA_SCAN;
    task.scan_end = signal.entry_time + hours{settings_.timing.listing_short_scan_hours};
  }
  return task;
}

LiveTradeExecutor::Scheduled LiveTradeExecutor::schedule(const TradeSignal& signal,
                                                         const market::ExchangeMarket& market) {
  // A signal whose deadline has passed (it waited in the queue over a stop, or was found
  // late) would open a position only to close it at once.
  if (signal.exit_deadline <= now()) {
    log(fmt::format("[Live] 스킵 {} {} — 종료 시각 경과 (종료≤{})", settings::to_text(signal.strategy_id),
                    signal.symbol, clock_text(signal.exit_deadline)));
    return Scheduled::past_deadline;
  }
  ScheduledTask task = make_task(signal, market);
  task.scheduled_at = runtime_.sleeper.now();
  {
    std::lock_guard lock(mutex_);
    // Nothing would run the task any more.
    if (stopped_) return Scheduled::stopped;
    tasks_.push_back(task);
    // wake_ makes the waiting thread start a round now instead of after its wait.
    wake_ = true;
  }
  // Saved after the lock is released, since persist_tasks reads the list through tasks().
  persist_tasks();
  round_due_.notify_all();
  log(fmt::format("[Live] 예약 {} · {} {} @ {} · 진입≤{} · 종료≤{} · 공지:{}", settings::to_text(signal.strategy_id),
                  upper_side(signal.side), signal.symbol, exchange_label(market.exchange), clock_text(task.entry_time),
                  clock_text(task.exit_deadline), source_label(signal)));
  return Scheduled::kept;
}

// Tasks are matched by task_id; an id not in the list (a *_sync task) changes nothing, but the
// list is still saved.
void LiveTradeExecutor::replace(const ScheduledTask& task) {
  {
    std::lock_guard lock(mutex_);
    for (auto& stored : tasks_) {
      if (stored.task_id == task.task_id) stored = task;
    }
  }
  persist_tasks();
}

void LiveTradeExecutor::release(const ScheduledTask& task) {
  // Only a positive margin is handed back; callers zero task.margin_usdt or close the task after
  // this, so the same margin is not returned twice.
  if (task.margin_usdt > 0.0 && allocator_) allocator_->release(task.market.exchange, task.margin_usdt);
}

void LiveTradeExecutor::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "LiveTradeExec");  // the system keeps 15 characters
  while (!stop.stop_requested()) {
    bool failed = false;
    try {
      // A round that ends with a failed task, or throws, counts as failed for the wait that
      // follows.
      failed = !run_round_until(stop);
    } catch (const std::exception& error) {
      report_scheduler_error(error);
      failed = true;
    }
    wait_for_next_round(stop, failed);
  }
}

void LiveTradeExecutor::report_scheduler_error(const std::exception& error) const {
  log(fmt::format("[Live] 스케줄러 오류: {}", error.what()));
  if (callbacks_.on_error) callbacks_.on_error("Live 매매", "스케줄러", core::ErrorReport::of(error));
}

// A default stop_token never asks to stop, so the round runs to its end; for callers that drive
// rounds by hand.
bool LiveTradeExecutor::run_round() { return run_round_until({}); }

bool LiveTradeExecutor::run_round_until(std::stop_token stop) {
  const core::DateTime current = now();
  // Manual closes are served before deadlines and entries in the same round.
  bool all_went_well = serve_close_requests(current);
  // Works on a snapshot: tasks scheduled during the round wait for the next one, and changes reach
  // the list through replace().
  for (ScheduledTask task : tasks()) {
    if (stop.stop_requested()) return all_went_well;
    if (task.is_final()) continue;
    // A task that fails is left as it is for the next round; the others still run now.
    try {
      // A pending scan is polled whatever its entry time; ma_poll returns by itself before the
      // entry time.
      if (task.kind == TaskKind::MA_SCAN && task.status == TaskStatus::PENDING) {
        ma_poll(task, current);
      } else if (task.status == TaskStatus::PENDING && task.entry_time <= current) {
        enter(task);
      } else if (task.status == TaskStatus::ENTERED && task.exit_deadline <= current) {
        deadline_exit(task, current, task.unprotected ? "손절 미설정 청산" : "시간 청산");
      }
    } catch (const std::exception& error) {
      report_scheduler_error(error);
      all_went_well = false;
    }
  }
  // Reconciliation is skipped once a stop is asked for, so stopping does not wait on the
  // exchanges.
  if (!stop.stop_requested()) reconcile_if_due(current);
  return all_went_well;
}

// For example, with a pending entry due in 2 s the wait is 2 s, and with one already due it is 0;
// scans and entered tasks keep the full ROUND_WAIT_SEC.
std::chrono::duration<double> LiveTradeExecutor::next_round_wait(bool round_failed) const {
  auto wait = std::chrono::duration<double>(ROUND_WAIT_SEC);
  // After a failure a due entry would come round at once, over and over.
  if (round_failed) return wait;
  const core::DateTime current = now();
  std::lock_guard lock(mutex_);
  for (const auto& task : tasks_) {
    if (task.status == TaskStatus::PENDING && task.kind == TaskKind::ENTRY) {
      wait = std::min(wait, std::chrono::duration<double>(std::max(task.entry_time - current, seconds{0})));
    }
  }
  return wait;
}

void LiveTradeExecutor::wait_for_next_round(std::stop_token stop, bool round_failed) {
  const auto wait = next_round_wait(round_failed);
  std::unique_lock lock(mutex_);
  // The wait ends at the timeout, at a stop request or when wake_ is set; resetting wake_ makes
  // one wake give one early round.
  round_due_.wait_for(lock, stop, wait, [this] { return wake_; });
  wake_ = false;
}

// Polls one pending scan: it skips once the window is read to its end with no cross, or enters at
// a cross whose hold is still ahead.
void LiveTradeExecutor::ma_poll(ScheduledTask& task, core::DateTime current) {
  const auto& timing = settings_.timing;
  const auto skip = [&] {
    task.status = TaskStatus::SKIPPED;
    task.message = "MA 데드크로스 없음(스캔 종료)";
    replace(task);
    log(fmt::format("[Live] 스킵 {} 상장후 숏 — 데드크로스 미발생", task.signal.symbol));
  };
  if (current < task.entry_time) return;

  // Only completed candles: the candle of the current minute is still moving. The window
  // ends with the candle that opens at the scan end, as the backtest reads it, so the last
  // poll comes once that candle is complete, whenever the previous poll was.
  const core::DateTime last_completed = std::chrono::floor<minutes>(current) - minutes{1};
  // For example, at 10:05:30 the last complete candle opens at 10:04; with scan_end at 10:04 the
  // window is complete.
  const bool window_complete = task.scan_end && last_completed >= *task.scan_end;
  const auto read = ma_read_until_.find(task.task_id);
  // The window has been read up to scan_end already and no cross turned up then: the scan is over.
  if (window_complete && read != ma_read_until_.end() && read->second >= *task.scan_end) return skip();
  // A last poll that keeps failing gives up after a while.
  if (window_complete && current > *task.scan_end + minutes{1} + MA_FINAL_POLL_GRACE) return skip();
  const auto last = last_ma_poll_.find(task.task_id);
  // The final poll is due once the window is complete and no poll has happened since the candle
  // opening at scan_end closed, at scan_end plus one minute.
  const bool final_poll_due =
      window_complete && (last == last_ma_poll_.end() || last->second < *task.scan_end + minutes{1});
  // Other polls are spaced one second under MA_POLL_INTERVAL_SEC, so a caller that sleeps exactly
  // the interval between polls, as execute_sync_ma_watch does, is not turned away.
  if (!final_poll_due && last != last_ma_poll_.end() &&
      current - last->second < seconds{static_cast<int>(MA_POLL_INTERVAL_SEC) - 1}) {
    return;
  }
  // Recorded before fetching, so that a failed fetch is not retried within the interval.
  last_ma_poll_[task.task_id] = current;

  // Reads never go past scan_end, so a late poll sees the same window as the backtest.
  const core::DateTime end = task.scan_end ? std::min(last_completed, *task.scan_end) : last_completed;
  // No complete candle since the entry time yet.
  if (end < task.entry_time) return;
  // Candles from three slow periods before the entry are fetched as well: with a slow period of 20
  // the fetch starts 60 minutes before the entry time.
  const auto candles =
      client_->fetch_candles(task.market, task.entry_time - minutes{3 * timing.listing_short_ma_slow}, end);
  // Recorded only after the fetch succeeded; check 952 depends on it.
  ma_read_until_[task.task_id] = end;
  const auto cross = strategy::find_death_cross(candles, task.entry_time, end, timing.listing_short_ma_fast,
                                                timing.listing_short_ma_slow);
  if (!cross) {
    if (window_complete) skip();
    return;
  }
  // For example, a cross at 10:00 with a 30-minute hold read at 10:31 is skipped instead of
  // entered.
  if (*cross + minutes{timing.listing_short_hold_minutes} <= current) {
    // Read late (the task came after a stop): its hold is already over.
    task.status = TaskStatus::SKIPPED;
    task.message = "MA 데드크로스 보유 시간 경과";
    replace(task);
    log(fmt::format("[Live] 스킵 {} 상장후 숏 — 데드크로스 {} 이후 보유 시간 경과", task.signal.symbol,
                    clock_text(*cross)));
    return;
  }
  // The scan becomes an entry timed at the cross and is entered in this same poll.
  task.kind = TaskKind::ENTRY;
  task.entry_time = *cross;
  task.exit_deadline = *cross + minutes{timing.listing_short_hold_minutes};
  replace(task);
  log(fmt::format("[Live] MA 데드크로스 {} @ {} → 숏 진입", task.signal.symbol, clock_text(*cross)));
  enter(task);
}

void LiveTradeExecutor::enter(ScheduledTask& task) {
  // Any status but pending means this task was already entered or ended.
  if (task.status != TaskStatus::PENDING) return;
  const TradeSignal& signal = task.signal;
  const settings::Exchange exchange = task.market.exchange;
  if (!settings_.credentials.is_configured(exchange)) {
    task.status = TaskStatus::SKIPPED;
    task.message = "API 키 미설정";
    replace(task);
    log(fmt::format("[Live] SKIP {} — API 키 미설정", signal.symbol));
    return;
  }
  // A holder whose journal entry was closed elsewhere is ended first, which frees the position for
  // this task.
  if (auto holder = holder_of_position(task); holder && closed_in_journal(*holder)) {
    end_closed_elsewhere(*holder);
  }
  if (const auto holder = holder_of_position(task)) {
    // One exchange position per contract and side: a second task there would close, protect
    // and reconcile the first one's quantity as its own.
    task.status = TaskStatus::SKIPPED;
    task.message = "동일 포지션 보유 중";
    replace(task);
    log(fmt::format("[Live] 스킵 {} {} @ {} — 동일 포지션 보유 중 ({})", settings::to_text(signal.strategy_id),
                    signal.symbol, exchange_label(exchange), settings::to_text(holder->signal.strategy_id)));
    return;
  }
  if (!allocator_) prepare_sync();
  // An exchange that lacked a figure at start gets one more fetch before the allocation.
  if (!allocator_->basis().figure(exchange)) refetch_basis_figure(exchange);
  const auto margin = allocator_->allocate(exchange);
  // An absent, zero, negative or NaN margin skips the task without an order.
  if (!margin || !(*margin > 0.0)) {
    task.status = TaskStatus::SKIPPED;
    task.message = "마진 부족";
    replace(task);
    log(fmt::format("[Live] SKIP {} — 마진 부족 (예약 {} USDT)", signal.symbol,
                    core::format_general(allocator_->reserved_total(exchange))));
    return;
  }
  task.margin_usdt = *margin;

  // The timing gives fractions and the order takes percentages: 0.05 becomes 5.
  const auto [sl, tp] = settings_.timing.sl_tp_for(signal.strategy_id);
  // The order's id is on disk before the order leaves: after a crash the exchange is asked
  // for it instead of a second order being sent.
  const bool resume = task.order_in_flight && !task.client_id.empty();
  if (!resume) task.client_id = exchange::new_entry_client_id(exchange, signal.side);
  // So is its journal entry's id: an entry recorded before a crash is found again, not
  // recorded twice.
  if (task.journal_id.empty()) task.journal_id = journal::new_entry_id();
  // An order the exchange no longer shows is sent again only while its deadline is ahead and
  // no position it could have made is there (an order ended a while ago drops out of some
  // venues' lookups).
  const bool may_resend = resume && task.exit_deadline > now() && !holds_position(task);
  // The flag, client id and journal id are saved by replace() before the order leaves.
  task.order_in_flight = true;
  exchange::ShortEntryResult result;
  task.order_sent_at = runtime_.sleeper.now();
  replace(task);
  try {
    result = exchange::open_position(exchange, settings_.credentials.get(exchange), signal.side, signal.symbol, *margin,
                                     settings_.leverage, tp * 100.0, sl * 100.0, exchange::OrderMode::live, access_,
                                     {task.client_id, resume, may_resend});
  } catch (...) {
    // Whether the order left is unknown: the next attempt asks for it first.
    release(task);
    task.margin_usdt = 0.0;
    replace(task);
    // Rethrown: the round reports it, and the task stays pending and in flight, so the next round
    // asks for the order first.
    throw;
  }

  // The outcome is the task's before anything else can fail: the order is never sent twice.
  // A position stays "in flight" on disk until its journal entry is written: a crash in
  // between leaves it to be asked for at the restart (restore_tasks), which then finds that
  // entry or writes it. A refusal is final at once.
  task.order_answered_at = runtime_.sleeper.now();
  const std::string exchange_text = exchange_label(exchange);
  for (const auto& warning : result.warnings) {
    log(fmt::format("[Live] 경고 · {} @ {} — {}", signal.symbol, exchange_text, warning));
  }
  task.message = result.message;
  if (result.ok) {
    task.status = TaskStatus::ENTERED;
    task.quantity = result.quantity;
    task.entry_price = result.entry_price;
    task.order_id = result.order_id;
    // Without a stop-loss the position is due for closing at once, whatever fails next.
    if (result.stop_loss_missing) {
      task.unprotected = true;
      // The deadline moves to now, so the next round closes the position even if the immediate
      // close below fails.
      task.exit_deadline = now();
    }
  } else {
    // A refusal is final: the order is no longer in flight, its margin is handed back and the task
    // ends as an error.
    task.order_in_flight = false;
    release(task);
    task.status = TaskStatus::ERROR;
  }
  replace(task);

  // The journal gets an entry for a refusal as well as a fill, under the journal id saved before
  // the order.
  const journal::JournalEntry entry =
      journal::record_live_notice_trade(files_.journal, runtime_.sleeper, result, signal, *margin, settings_.leverage,
                                        settings_.weight_label, entry_timings(signal, task), task.journal_id);
  // Cleared only once the journal entry exists, so a crash before this line still finds the order
  // in flight at the restart.
  task.order_in_flight = false;
  replace(task);
  journal_refresh();

  const std::string title = core::trim(signal.notice_event.notice.title);
  if (!result.ok) {
    log(fmt::format("[Live] FAIL {} {} @ {} — {}", settings::to_text(signal.strategy_id), signal.symbol, exchange_text,
                    result.message));
    notify(telegram::format_live_entry_fail_alert(signal.strategy_id, signal.symbol, exchange, result.message) +
           fmt::format("\n공지: {}\n제목: {}", source_label(signal),
                       core::utf8_truncate(title.empty() ? "-" : title, 80)));
    return;
  }

  // Chart candles are extra: failing to store them is logged and the entry stands.
  try {
    const int stored = journal::capture_candles_at_entry(files_.candles, runtime_.sleeper, entry, signal, task.market,
                                                         *client_, settings_.timing);
    if (stored > 0) log(fmt::format("[Live] 차트 캔들 저장 · {} · {}개 1분봉", signal.symbol, stored));
  } catch (const std::exception& error) {
    log(fmt::format("[Live] 차트 캔들 저장 실패 · {} — {}", signal.symbol, error.what()));
  }

  // The estimated notional is preferred when there is one and it is not zero; otherwise the
  // notional reported with the fill is shown.
  const bool has_estimate = result.estimated_notional_usdt && *result.estimated_notional_usdt != 0.0;
  const std::optional<double> notional = has_estimate ? result.estimated_notional_usdt : result.notional_usdt;
  const auto price_text = [](const std::optional<double>& price) {
    return price ? core::shortest_decimal(*price) : std::string("-");
  };
  log(fmt::format("[Live] 진입 OK {} {} @ {} · 마진 {} USDT · {}x · 명목 {} USDT · 수량 {} · 진입가 {} · 기준가 {} · "
                  "공지:{} · {}",
                  upper_side(signal.side), signal.symbol, exchange_text, core::format_general(*margin),
                  settings_.leverage, core::format_general_or_dash(notional),
                  core::format_general_or_dash(result.quantity), price_text(result.entry_price),
                  price_text(result.reference_price), source_label(signal), core::utf8_truncate(title, 40)) +
      notice_to_order_text(signal.notice_event, task));
  notify(telegram::format_live_entry_alert({.strategy = signal.strategy_id,
                                            .side = signal.side,
                                            .symbol = signal.symbol,
                                            .exchange = exchange,
                                            .margin = *margin,
                                            .leverage = settings_.leverage,
                                            .entry_price = result.entry_price,
                                            .quantity = result.quantity,
                                            .notional = notional,
                                            .notice_source = signal.notice_event.resolved_source(),
                                            .notice_title = title}));

  if (result.stop_loss_missing) {
    // Nothing on the exchange bounds this position's loss: close it now rather than at the
    // deadline (already moved to the entry). A close that fails is tried every round.
    const std::string why =
        fmt::format("{} @ {} 손절 미설정 — 즉시 청산: {}", signal.symbol, exchange_text, result.message);
    log("[Live] " + why);
    if (callbacks_.on_error) callbacks_.on_error("Live 매매", "손절 설정", why);
    // The moved deadline is passed as the current time for the close.
    deadline_exit(task, task.exit_deadline, "손절 미설정 청산");
  }
}

// A failed close is only reported here; the task stays entered, and since its deadline has passed,
// every round tries again.
void LiveTradeExecutor::deadline_exit(ScheduledTask& task, core::DateTime current, std::string_view label) {
  const PositionExit exit = exit_position(task, current, label, "time");
  // Still open on the exchange as far as we know: the task keeps its margin and its journal
  // entry, and the next round tries again (reconciliation closes it if it disappears).
  if (exit.outcome == ExitOutcome::refused && callbacks_.on_error) {
    callbacks_.on_error("Live 매매", std::string(label),
                        fmt::format("{} @ {} 청산 실패 — 다음 라운드 재시도: {}", task.signal.symbol,
                                    exchange_label(task.market.exchange), exit.message));
  }
}

PositionExit LiveTradeExecutor::exit_position(ScheduledTask& task, core::DateTime current, std::string_view label,
                                              std::string_view exit_reason) {
  const TradeSignal& signal = task.signal;
  const settings::Exchange exchange = task.market.exchange;
  // No quantity means nothing to close: the task ends without an order and its margin is handed
  // back.
  if (!task.quantity || !(*task.quantity > 0.0)) {
    release(task);
    task.status = TaskStatus::CLOSED;
    task.message = "수량 없음 — 시간 청산 스킵";
    replace(task);
    return PositionExit::without_order(ExitOutcome::not_held);
  }
  // Closed elsewhere (a sync or a close by hand in the journal): the exchange position of
  // this coin and side may by now be another trade's.
  if (closed_in_journal(task)) {
    end_closed_elsewhere(task);
    return PositionExit::without_order(ExitOutcome::already_closed);
  }
  const PositionToClose position{exchange,           signal.symbol,    signal.side,    *task.quantity,
                                 task.market.market, task.entry_price, task.journal_id};
  // close_and_record sends the close and writes the journal; the last callback marks the task
  // closed as soon as the close succeeds.
  const PositionExit exit = close_and_record(
      position, settings_.credentials.get(exchange), access_, files_.journal, current, exit_reason,
      [this](const std::string& note) { log("[Live] " + note); },
      [this, &task](const exchange::CloseResult& close) {
        // The position is closed: the task is, before anything that can fail (price, journal).
        release(task);
        task.status = TaskStatus::CLOSED;
        task.message = close.message;
        replace(task);
      });
  // No journal entry means the close did not happen or was not recorded; the message is logged and
  // the outcome returned as it is.
  if (!exit.entry) {
    log(fmt::format("[Live] {} {} · {}", label, signal.symbol, exit.message));
    return exit;
  }
  journal_refresh();
  try {
    // Extends the entry's chart candles past the close; a failure leaves the chart as it was.
    journal::extend_candles_at_close(files_.candles, runtime_.sleeper, *exit.entry, task.market, *client_);
  } catch (const std::exception&) {
    // The chart keeps what it has; the close is recorded.
  }
  log("[Live] " + exit_log_text(label, position, exit));
  notify(exit_alert_text(label, exit));
  return exit;
}

// The answer comes later from the executor thread; only an entered task of a running executor is
// queued, every other request gets not_held at once.
std::future<PositionExit> LiveTradeExecutor::request_close(std::string journal_id) {
  std::promise<PositionExit> answer;
  std::future<PositionExit> answered = answer.get_future();
  {
    std::lock_guard lock(mutex_);
    const bool held = std::any_of(tasks_.begin(), tasks_.end(), [&](const ScheduledTask& task) {
      return task.journal_id == journal_id && task.status == TaskStatus::ENTERED;
    });
    if (held && !stopped_) {
      close_requests_.push_back({std::move(journal_id), std::move(answer)});
      wake_ = true;
      round_due_.notify_all();
      return answered;
    }
  }
  answer.set_value(PositionExit::without_order(ExitOutcome::not_held));
  return answered;
}

// Requests are swapped out under the lock, so one made while closing waits for the next round.
bool LiveTradeExecutor::serve_close_requests(core::DateTime current) {
  std::vector<CloseRequest> requests;
  {
    std::lock_guard lock(mutex_);
    requests.swap(close_requests_);
  }
  bool all_went_well = true;
  for (CloseRequest& request : requests) {
    std::optional<ScheduledTask> task;
    // When several entered tasks carry the same journal id, the last one in the list is closed.
    for (const auto& candidate : tasks()) {
      if (candidate.journal_id == request.journal_id && candidate.status == TaskStatus::ENTERED) task = candidate;
    }
    if (!task) {
      // Closed since it was asked (its deadline, a reconciliation): nothing of it is held.
      request.answer.set_value(PositionExit::without_order(ExitOutcome::not_held));
      continue;
    }
    try {
      request.answer.set_value(exit_position(*task, current, MANUAL_CLOSE_LABEL, MANUAL_EXIT_REASON));
    } catch (const std::exception& error) {
      report_scheduler_error(error);
      // The caller's future carries the exception, and the round counts as failed.
      request.answer.set_exception(std::current_exception());
      all_went_well = false;
    }
  }
  return all_went_well;
}

void LiveTradeExecutor::decline_close_requests() {
  std::vector<CloseRequest> requests;
  {
    std::lock_guard lock(mutex_);
    requests.swap(close_requests_);
  }
  // Every waiting future gets an answer, so no caller waits forever after a stop.
  for (CloseRequest& request : requests) request.answer.set_value(PositionExit::without_order(ExitOutcome::not_held));
}

bool LiveTradeExecutor::closed_in_journal(const ScheduledTask& task) const {
  if (task.journal_id.empty()) return false;
  // An entry that cannot be found (a journal that cannot be read) proves nothing: the
  // task's own deadline stands.
  for (const auto& entry : journal::load_journal(files_.journal, runtime_.sleeper)) {
    if (entry.id == task.journal_id) return !entry.is_open();
  }
  return false;
}

// Works in the list under mutex_ itself because it runs from reconciliation callbacks, not on a
// round's copy; it returns false when no entered task has that journal id.
bool LiveTradeExecutor::close_task_of_entry(const std::string& journal_id, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    const auto task = std::find_if(tasks_.begin(), tasks_.end(), [&](const ScheduledTask& candidate) {
      return candidate.journal_id == journal_id && candidate.status == TaskStatus::ENTERED;
    });
    if (task == tasks_.end()) return false;
    release(*task);
    task->status = TaskStatus::CLOSED;
    task->message = message;
  }
  persist_tasks();
  return true;
}

void LiveTradeExecutor::end_closed_elsewhere(ScheduledTask& task) {
  release(task);
  task.status = TaskStatus::CLOSED;
  task.message = "매매일지에서 청산됨";
  replace(task);
  log(fmt::format("[Live] 매매일지 청산 반영 · {} @ {} — 시간 청산 취소", task.signal.symbol,
                  exchange_label(task.market.exchange)));
}

void LiveTradeExecutor::adopt_journal_closes() {
  // Keyed by journal id; when ids repeat, the first task kept wins.
  std::map<std::string, ScheduledTask> entered;
  for (auto& task : tasks()) {
    if (task.status == TaskStatus::ENTERED && !task.journal_id.empty()) entered.emplace(task.journal_id, task);
  }
  if (entered.empty()) return;
  for (const auto& entry : journal::load_journal(files_.journal, runtime_.sleeper)) {
    const auto task = entered.find(entry.id);
    if (task != entered.end() && !entry.is_open()) end_closed_elsewhere(task->second);
  }
}

// Another entered task on the same exchange, symbol and side holds the position; the task itself
// and tasks not entered never count.
std::optional<ScheduledTask> LiveTradeExecutor::holder_of_position(const ScheduledTask& task) const {
  const auto key = exchange::position_key(task.market.exchange, task.signal.symbol, task.signal.side);
  std::lock_guard lock(mutex_);
  for (const auto& other : tasks_) {
    if (other.task_id == task.task_id || other.status != TaskStatus::ENTERED) continue;
    if (exchange::position_key(other.market.exchange, other.signal.symbol, other.signal.side) == key) return other;
  }
  return std::nullopt;
}

void LiveTradeExecutor::refetch_basis_figure(settings::Exchange exchange) {
  const exchange::BasisContext context{access_, {}};
  // The money free now becomes the exchange's figure; none, or zero, leaves the figure absent, and
  // the exchange stays excluded.
  const auto available = exchange::fetch_available_usdt(settings_.credentials, exchange, context);
  if (!available || !(*available > 0.0)) {
    log(fmt::format("[Live] 일일기준 재조회 실패 · {} — 사용 가능 USDT 없음", exchange_label(exchange)));
    return;
  }
  allocator_->set_figure(exchange, *available);
  try {
    // Saving the new figure is extra; a failure is logged and the figure stays in memory.
    exchange::save_daily_basis(allocator_->basis(), runtime_.state_dir / settings::DAILY_BASIS_FILE_NAME);
  } catch (const std::exception& error) {
    log(fmt::format("[Live] 일일기준 저장 실패 — {}", error.what()));
  }
  log(fmt::format("[Live] 일일기준 재조회 · {} · {} USDT", exchange_label(exchange),
                  core::format_general(*available)));
}

void LiveTradeExecutor::reconcile_if_due(core::DateTime current) {
  {
    std::lock_guard lock(mutex_);
    const bool holding = std::any_of(tasks_.begin(), tasks_.end(),
                                     [](const ScheduledTask& task) { return task.status == TaskStatus::ENTERED; });
    // With nothing held there is nothing to reconcile, except the first time after start.
    if (!holding && !first_reconcile_due_) return;
  }
  if (!first_reconcile_due_ && last_reconcile_ &&
      current - *last_reconcile_ < seconds{static_cast<int>(RECONCILE_INTERVAL_SEC)}) {
    return;
  }
  // Cleared before the attempt, so the report of untracked positions runs once per start even when
  // this reconcile throws.
  const bool first = std::exchange(first_reconcile_due_, false);
  // Also set before the attempt, so a failing reconcile waits the full interval before the next
  // try.
  last_reconcile_ = current;
  try {
    adopt_journal_closes();
    journal::ReconcileOptions options;
    options.exchanges = client_->enabled_exchanges();
    options.log.out = callbacks_.on_log;
    options.on_closed = [this](const journal::JournalEntry& entry) { on_reconciled_close(entry); };
    if (first) options.on_untracked = [this](const exchange::OpenPosition& position) { report_untracked(position); };
    journal::reconcile_journal_positions(files_, settings_.credentials, access_, options);
  } catch (const std::exception& error) {
    log(fmt::format("[Live] 거래소 동기화 오류: {}", error.what()));
    if (callbacks_.on_error) callbacks_.on_error("Live 매매", "거래소 동기화", core::ErrorReport::of(error));
  }
}

bool LiveTradeExecutor::holds_position(const ScheduledTask& task) const {
  const auto key = exchange::position_key(task.market.exchange, task.signal.symbol, task.signal.side);
  // Only this task's exchange is asked; a query that could not be checked counts as holding, which
  // keeps enter() from sending the order again.
  for (const auto& query : exchange::query_open_positions(settings_.credentials, {{task.market.exchange}}, access_)) {
    if (!query.checked()) return true;  // unknown counts as there
    if (exchange::open_position_keys(query.positions).contains(key)) return true;
  }
  return false;
}

void LiveTradeExecutor::report_untracked(const exchange::OpenPosition& position) const {
  const std::string why = fmt::format("매매일지에 없는 포지션 · {} {} @ {} 수량 {} — 자동으로 청산·관리하지 않습니다",
                                      upper_side(position.side), position.symbol, exchange_label(position.exchange),
                                      core::format_general(position.quantity));
  log("[Live] " + why);
  if (callbacks_.on_error) callbacks_.on_error("Live 매매", "포지션 확인", why);
}

void LiveTradeExecutor::on_reconciled_close(const journal::JournalEntry& entry) {
  // Ends the task of a journal entry that reconciliation found closed on the exchange; without a
  // message the task keeps a fixed text.
  close_task_of_entry(entry.id, entry.message.empty() ? "거래소 청산" : entry.message);
  notify(journal::format_entry_exit_alert(
      entry, fmt::format("거래소 청산 ({})", entry.exit_reason.empty() ? "sync" : entry.exit_reason)));
  journal_refresh();
}

// Runs one signal on the caller's thread, without the round loop: an entry is sent now, and a scan
// reads only what is complete now.
ScheduledTask LiveTradeExecutor::execute_sync(const TradeSignal& signal, const market::ExchangeMarket& market) {
  if (!allocator_) prepare_sync();
  const core::DateTime current = now();
  ScheduledTask task = make_task(signal, market);
  if (task.kind == TaskKind::MA_SCAN) {
    // The scan window is cut at now: with entry at 08:00, a 6-hour scan and now 10:00, it ends at
    // 10:00 and is read once.
    task.scan_end = std::min(current, signal.entry_time + hours{settings_.timing.listing_short_scan_hours});
    ma_poll(task, current);
  } else {
    task.entry_time = current;
    enter(task);
  }
  close_unprotected_sync(task);
  return task;
}

// Blocks the caller, polling every MA_POLL_INTERVAL_SEC until the scan enters or skips, which can
// take the whole scan window and the final poll's grace.
ScheduledTask LiveTradeExecutor::execute_sync_ma_watch(const TradeSignal& signal,
                                                       const market::ExchangeMarket& market) {
  if (!allocator_) prepare_sync();
  const auto& timing = settings_.timing;
  const core::DateTime start = now();
  ScheduledTask task = make_task(signal, market);
  task.kind = TaskKind::MA_SCAN;
  task.entry_time = start;
  task.scan_end = start + hours{timing.listing_short_scan_hours};
  // The deadline lies past the latest cross that could still be found, here the scan end plus the
  // hold.
  task.exit_deadline = *task.scan_end + minutes{timing.listing_short_hold_minutes};
  log(fmt::format("[Live] MA 감시 시작 · {} @ {} · 1분봉 · {}초 간격 · 최대 {}시간", signal.symbol,
                  exchange_label(market.exchange), static_cast<int>(MA_POLL_INTERVAL_SEC),
                  timing.listing_short_scan_hours));
  while (task.status == TaskStatus::PENDING) {
    const core::DateTime current = now();
    ma_poll(task, current);
    if (task.status != TaskStatus::PENDING) break;
    log(fmt::format("[Live] MA 확인 · {} · {} · 데드크로스 대기", signal.symbol, clock_text(current)));
    runtime_.sleeper.sleep_for(core::Seconds{MA_POLL_INTERVAL_SEC});
  }
  close_unprotected_sync(task);
  return task;
}

// No round will close an unprotected position for a *_sync task, so the remaining attempts happen
// here with growing pauses: with 3 attempts, two more tries after one and then two pauses.
void LiveTradeExecutor::close_unprotected_sync(ScheduledTask& task) {
  // enter() made the first attempt; nothing else will make another once this returns.
  for (int attempt = 1; attempt < SYNC_CLOSE_ATTEMPTS && task.unprotected && task.status == TaskStatus::ENTERED;
       ++attempt) {
    runtime_.sleeper.sleep_for(SYNC_CLOSE_PAUSE * attempt);
    deadline_exit(task, now(), "손절 미설정 청산");
  }
  if (!task.unprotected || task.status != TaskStatus::ENTERED) return;
  // Still open without a stop-loss after every attempt: the task ends as an error and the position
  // is reported.
  task.status = TaskStatus::ERROR;
  task.message = fmt::format("보호되지 않은 포지션: {} {} @ {} 수량 {} — 손절 미설정, 청산 {}회 실패",
                             upper_side(task.signal.side), task.signal.symbol, exchange_label(task.market.exchange),
                             core::format_general_or_dash(task.quantity), SYNC_CLOSE_ATTEMPTS);
  log("[Live] " + task.message);
  if (callbacks_.on_error) callbacks_.on_error("Live 매매", "손절 설정", task.message);
}

}  // namespace kestovan::engine
