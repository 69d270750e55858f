/*
 * Drives LiveTradeExecutor against a local Bybit server, FakeBybit, and in the suite at the end
 * against Bitget, Bybit and Gate venues, using a manual clock that tests move by hand. Each test
 * schedules signals and calls run_round at chosen times. It then reads the exchange's orders and
 * positions, the journal on disk, the allocator's reserved margin and the recorder's lines and
 * alerts. Together the tests cover entry when due, exit at the deadline or by trigger, margin
 * reserve and release, journal closes made elsewhere, closes asked for by hand through futures,
 * the moving-average scan, and recovery after a kill. Every test but the threaded one calls
 * prepare_sync before scheduling, and restore_tasks after it when a previous run's tasks are
 * wanted.
 */
#include "engine/live_trade_executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "core/text.hpp"
#include "engine/live_task_store.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "exchange/futures_trading.hpp"
#include "fakes/fake_exchanges.hpp"
#include "journal/journal_store.hpp"
#include "strategy/moving_average_cross.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/failing_writes.hpp"
#include "support/fake_venue.hpp"
#include "support/live_recorder.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::engine {
namespace {

using core::make_datetime;
using fakes::FakeBybit;
using fakes::Reply;
using settings::Exchange;
using settings::Side;
using settings::StrategyId;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Every Executor test's clock starts here, and signal times are written as offsets from it.
const core::DateTime TEN = make_datetime(2024, 6, 20, 10);

class Executor : public ::testing::Test {
 protected:
  Executor() {
    // Opens an account of 100 USDT with XRP and ABC listed at 2.0. A 70% weight then reserves 70
    // USDT, and the warning triggers sit at 2.0 × 0.8 = 1.6 and 2.0 × 1.03 = 2.06.
    test_support::open_bybit_account(bybit, 100.0, {"XRPUSDT", "ABCUSDT"}, 2.0);
    // Public and private requests go to the same local server, which records each request for the
    // checks below.
    runtime.endpoints.bybit_public = runtime.endpoints.bybit_private = bybit.base_url();
  }

  // Sets keys for Bybit only, a warning stop-loss of 3% and take-profit of 20%, and leverage 5.
  // The weight is the share of the daily basis that each entry reserves.
  ExecutorSettings settings(std::string weight = "70%") const {
    ExecutorSettings out;
    out.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
    out.timing.warning_stop_loss_pct = 0.03;
    out.timing.warning_take_profit_pct = 0.2;
    out.weight_label = std::move(weight);
    out.leverage = 5;
    out.enabled_exchanges = {Exchange::BYBIT};
    return out;
  }

  // Builds a warning short whose notice id, title form and published time are fixed, so only the
  // symbol and times vary between signals.
  static TradeSignal warning(const std::string& symbol, core::DateTime entry, core::DateTime deadline) {
    TradeSignal signal;
    signal.strategy_id = StrategyId::WARNING;
    signal.symbol = symbol;
    signal.side = Side::SHORT;
    signal.notice_event.notice.id = 42;
    signal.notice_event.notice.title = "[거래유의] " + symbol;
    signal.notice_event.notice.published_at = "2024-06-20 10:00:00";
    signal.notice_event.notice.source = "bithumb";
    signal.entry_time = entry;
    signal.exit_deadline = deadline;
    return signal;
  }

  static market::ExchangeMarket market_of(const std::string& symbol) {
    return {Exchange::BYBIT, symbol, symbol + "USDT"};
  }

  // Moves the manual clock to the given time, counted in whole seconds from now. Callers only ever
  // move it forward.
  void at(core::DateTime time) {
    const auto target = core::to_utc(time);
    const auto current = std::chrono::time_point_cast<seconds>(sleeper.now());
    sleeper.advance(core::Seconds(target - current));
  }

  // A warning short on XRP due now, deadline 10:30, entered in one round.
  void enter_xrp(LiveTradeExecutor& executor) {
    executor.prepare_sync();
    executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
    executor.run_round();
    // Asserts inside, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test when the
    // entry fails.
    ASSERT_EQ(task(executor).status, TaskStatus::ENTERED);
  }

  // Counts every order-create request, so entries and closes are both counted.
  std::size_t orders() const { return bybit.requests(FakeBybit::ORDER_CREATE_PATH).size(); }
  std::vector<journal::JournalEntry> journal() const {
    return journal::load_journal(journal::journal_path(dir.path()), runtime.sleeper);
  }
  // Returns a copy, so it shows the task as it was at this call and must be read again after each
  // round.
  const ScheduledTask task(const LiveTradeExecutor& executor, std::size_t index = 0) const {
    return executor.tasks().at(index);
  }

  FakeBybit bybit;
  test_support::TempDir dir;
  // The clock starts at TEN. The runtime holds the same sleeper, so the executor, the journal and
  // the daily basis all see whatever time at() sets.
  core::ManualSleeper sleeper{core::to_utc(TEN)};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  test_support::LiveRecorder recorder;
};

TEST_F(Executor, EntersWhenDueAndExitsAtTheDeadline) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN + minutes{1}, TEN + minutes{31}), market_of("XRP"));

  // Two seconds before the entry time nothing is sent. Three seconds after it, the round sends the
  // entry.
  at(TEN + seconds{58});
  executor.run_round();
  EXPECT_EQ(orders(), 0u);
  at(TEN + minutes{1} + seconds{3});
  executor.run_round();
  ASSERT_EQ(task(executor).status, TaskStatus::ENTERED);
  // The margin is 70% of the 100 USDT balance.
  EXPECT_EQ(task(executor).margin_usdt, 70.0);
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);
  // Take-profit 20 % below and stop-loss 3 % above the price.
  const auto triggers = bybit.triggers();
  ASSERT_EQ(triggers.size(), 2u);
  for (const auto& trigger : triggers) {
    EXPECT_DOUBLE_EQ(trigger.trigger_price, trigger.kind == "tp" ? 1.6 : 2.06) << trigger.kind;
  }
  auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, "open");
  EXPECT_EQ(entries[0].id, task(executor).journal_id);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] 진입 OK SHORT XRP @ Bybit · 마진 70 USDT · 5x"));

  // The price falls from 2.0 to 1.9 before the deadline, so the short returns (2.0 − 1.9) / 2.0 =
  // 5%. The journaled figure does not apply the 5x leverage.
  bybit.set_price("XRPUSDT", 1.9);
  at(TEN + minutes{31});
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::CLOSED);
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  // Closing returns the 70 USDT to the allocator, leaving nothing reserved on Bybit.
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 0.0);
  entries = journal();
  EXPECT_EQ(entries[0].status, "closed");
  EXPECT_EQ(entries[0].exit_reason, "time");
  EXPECT_EQ(entries[0].exit_time, "2024-06-20T10:31:00");
  EXPECT_DOUBLE_EQ(*entries[0].return_pct, 5.0);
  // Two alerts, one for the entry and one for the close. Everything else goes only to the
  // recorder's lines.
  ASSERT_EQ(recorder.alerts.size(), 2u);
  EXPECT_THAT(recorder.alerts[0], HasSubstr("[Live 진입] 거래유의전략"));
  EXPECT_THAT(recorder.alerts[1], HasSubstr("[Live 청산] 거래유의전략"));
  EXPECT_THAT(recorder.alerts[1], HasSubstr("시간 청산 · "));
}

TEST_F(Executor, MarginIsReservedPerEntryAndReleasedOnFailure) {
  LiveTradeExecutor executor(settings("70%"), recorder.callbacks(), runtime);
  executor.prepare_sync();
  // Only the first order is refused for insufficient balance. The orders queued after it succeed.
  bybit.queue_replies(FakeBybit::ORDER_CREATE_PATH, {FakeBybit::failure(110007, "ab not enough for new order")});
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  executor.run_round();
  // A refused entry sets the task to ERROR and frees its reservation, yet still leaves a journal
  // entry marked error.
  EXPECT_EQ(task(executor, 0).status, TaskStatus::ERROR);
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 0.0);
  EXPECT_EQ(journal().at(0).status, "error");
  EXPECT_THAT(recorder.alerts.back(), HasSubstr("[Live 진입 실패]"));

  // Two more tasks fall due together. XRP takes 70 of the 100 and leaves 30, below the 70 ABC
  // needs, so ABC is skipped without an order.
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  executor.schedule(warning("ABC", TEN, TEN + minutes{30}), market_of("ABC"));
  executor.run_round();
  EXPECT_EQ(task(executor, 1).status, TaskStatus::ENTERED);
  EXPECT_EQ(task(executor, 1).margin_usdt, 70.0);
  EXPECT_EQ(task(executor, 2).status, TaskStatus::SKIPPED);
  EXPECT_EQ(task(executor, 2).message, "마진 부족");
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] SKIP ABC — 마진 부족 (예약 70 USDT)\n"));
}

// A basis file read back from disk sizes no order beyond the account, and an exchange whose
// balance could not be read at start is asked again before its trade.
TEST_F(Executor, MarginComesFromMoneyThatExists) {
  const auto basis_file = dir.path() / "daily_trade_basis.json";
  // Saves a basis of 100000 USDT for today, far above the 100 the wallet holds.
  exchange::save_daily_basis({"2024-06-20", "2024-06-20 00:00:05", {{Exchange::BYBIT, 100000.0}}}, basis_file);
  {
    LiveTradeExecutor executor(settings("70%"), recorder.callbacks(), runtime);
    executor.prepare_sync();
    // Read back, the figure is capped at the wallet's 100, so 70% gives 70 USDT rather than 70000.
    EXPECT_EQ(executor.allocator()->basis().figure(Exchange::BYBIT), 100.0);
    executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
    executor.run_round();
    EXPECT_EQ(task(executor).margin_usdt, 70.0);
    EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] Bybit 일일기준 100000 USDT → 잔고 100 USDT로 제한"));
  }

  // With no saved basis and the wallet call refused twice, the executor starts without a Bybit
  // figure and lists Bybit as excluded.
  std::filesystem::remove(basis_file);
  const auto refused = FakeBybit::failure(10002, "invalid request, please check your server timestamp");
  bybit.queue_replies(FakeBybit::WALLET_BALANCE_PATH, {refused, refused});  // the capture and its second try
  LiveTradeExecutor executor(settings("70%"), recorder.callbacks(), runtime);
  executor.prepare_sync();
  EXPECT_FALSE(executor.allocator()->basis().figure(Exchange::BYBIT));
  EXPECT_THAT(executor.excluded_exchanges(), ElementsAre(ExcludedExchange{Exchange::BYBIT, "일일기준 없음"}));
  executor.schedule(warning("ABC", TEN, TEN + minutes{30}), market_of("ABC"));
  // Before trading, the executor asks the wallet again and gets an answer this time. It enters at
  // 70 and writes the 100 it got to the basis file.
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::ENTERED);
  EXPECT_EQ(task(executor).margin_usdt, 70.0);
  EXPECT_EQ(exchange::load_daily_basis(basis_file, sleeper).figure(Exchange::BYBIT), 100.0);
}

TEST_F(Executor, WithoutKeysOrPastItsDeadlineNothingIsSent) {
  ExecutorSettings no_keys = settings();
  // With empty credentials, the due task is skipped for missing keys and no order is sent.
  no_keys.credentials = {};
  LiveTradeExecutor executor(no_keys, recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN - minutes{40}, TEN - minutes{10}), market_of("XRP"));  // stale
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  executor.run_round();
  // The stale signal, whose deadline passed ten minutes ago, never becomes a task. Only the log
  // line records it.
  ASSERT_EQ(executor.tasks().size(), 1u);
  EXPECT_EQ(task(executor).status, TaskStatus::SKIPPED);
  EXPECT_EQ(task(executor).message, "API 키 미설정");
  EXPECT_EQ(orders(), 0u);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] 스킵 거래유의전략 XRP — 종료 시각 경과"));
}

TEST_F(Executor, AFailedDeadlineCloseKeepsThePositionTracked) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  ASSERT_NO_FATAL_FAILURE(enter_xrp(executor));

  // Queues a rate-limit refusal for the deadline close only.
  bybit.queue_replies(FakeBybit::ORDER_CREATE_PATH, {FakeBybit::failure(10006, "Too many visits!")});
  at(TEN + minutes{30});
  executor.run_round();
  // The task stays ENTERED, with its journal entry open and its 70 USDT held, so the next round
  // tries the close again.
  EXPECT_EQ(task(executor).status, TaskStatus::ENTERED);
  EXPECT_EQ(journal().at(0).status, "open");
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 70.0);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] 시간 청산 XRP · "));
  EXPECT_THAT(recorder.errors,
              ElementsAre("Live 매매|시간 청산|XRP @ Bybit 청산 실패 — 다음 라운드 재시도: Too many visits!"));

  // Five seconds later the close goes through and is journaled as a time exit.
  at(TEN + minutes{30} + seconds{5});
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::CLOSED);
  EXPECT_EQ(journal().at(0).exit_reason, "time");
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
}

// A close asked for by hand that the exchange refuses changes nothing: the task keeps its
// position, margin and deadline, and the window, which asked, reports the refusal.
TEST_F(Executor, ARefusedCloseByHandKeepsTheTaskEntered) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  ASSERT_NO_FATAL_FAILURE(enter_xrp(executor));

  bybit.queue_replies(FakeBybit::ORDER_CREATE_PATH, {FakeBybit::failure(10006, "Too many visits!")});
  // The round that handles the request answers the future, not request_close itself.
  auto answer = executor.request_close(task(executor).journal_id);
  at(TEN + minutes{5});
  executor.run_round();
  const PositionExit exit = answer.get();
  EXPECT_EQ(exit.outcome, ExitOutcome::refused);
  EXPECT_EQ(exit.message, "Too many visits!");
  EXPECT_EQ(task(executor).status, TaskStatus::ENTERED);
  EXPECT_EQ(journal().at(0).status, "open");
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 70.0);
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);
  // A refused close by hand is reported through the future and a log line, not as an error.
  EXPECT_THAT(recorder.errors, IsEmpty());
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] 수동 청산 XRP · Too many visits!"));

  // The deadline still closes the task as usual afterwards.
  at(TEN + minutes{30});
  executor.run_round();
  EXPECT_EQ(journal().at(0).exit_reason, "time");
}

// Closed in the journal (a sync by the window) before the round took the request: no order
// goes out, and the task lets its margin go.
TEST_F(Executor, ACloseByHandOfAnEntryClosedMeanwhileSendsNoOrder) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  ASSERT_NO_FATAL_FAILURE(enter_xrp(executor));
  const std::size_t orders_before = orders();

  auto answer = executor.request_close(task(executor).journal_id);
  // Closes the journal entry from outside after the request was made but before any round ran.
  ASSERT_TRUE(journal::close_entry(journal::journal_path(dir.path()), sleeper, task(executor).journal_id, 1.9,
                                   "2024-06-20T10:01:00", "sync", journal::CloseScope::only_open));
  executor.run_round();
  // The round finds the entry already closed, so it answers already_closed, sends nothing and
  // frees the margin. The journal keeps its own exit reason.
  EXPECT_EQ(answer.get().outcome, ExitOutcome::already_closed);
  EXPECT_EQ(orders(), orders_before);
  EXPECT_EQ(task(executor).status, TaskStatus::CLOSED);
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 0.0);
  EXPECT_EQ(journal().at(0).exit_reason, "sync");
}

// The caller then closes the position itself: a request is never left unanswered.
TEST_F(Executor, ACloseRequestNoRoundTookIsAnsweredNotHeld) {
  std::future<PositionExit> answer;
  {
    LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
    enter_xrp(executor);
    // An unknown journal id is answered not_held at once, without waiting for a round.
    EXPECT_EQ(executor.request_close("no-such-entry").get().outcome, ExitOutcome::not_held);
    answer = executor.request_close(task(executor).journal_id);
  }
  EXPECT_EQ(answer.get().outcome, ExitOutcome::not_held);
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);
}

TEST_F(Executor, AnEntryIsSentOnceEvenWhenTheJournalCannotBeWritten) {
  // Turns the journal path into a directory, so every journal write fails.
  std::filesystem::create_directories(journal::journal_path(dir.path()) / "blocked");  // a directory in its place
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  // run_round reports the failed journal write with false, yet the task is ENTERED, so its order
  // is not repeated.
  EXPECT_FALSE(executor.run_round());
  EXPECT_EQ(task(executor).status, TaskStatus::ENTERED);
  // Three more rounds, five seconds apart, each still unable to journal.
  for (int round = 0; round < 3; ++round) {
    at(TEN + seconds{5 * (round + 1)});
    executor.run_round();
  }
  EXPECT_EQ(orders(), 1u);
}

// A trade closed in the journal (by hand, or by the window's sync) while its task still
// waits for its deadline: a later trade now holds the same exchange position, and the old
// task's deadline must not close it.
TEST_F(Executor, ACloseRecordedInTheJournalDisarmsTheTaskWithoutAnOrder) {
  // A 30% weight reserves 30 USDT per entry, so two trades fit into the 100.
  LiveTradeExecutor executor(settings("30%"), recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  executor.run_round();
  ASSERT_EQ(task(executor, 0).status, TaskStatus::ENTERED);
  const double first_quantity = *task(executor, 0).quantity;

  // Stopped out at the exchange, and recorded by hand.
  bybit.set_price("XRPUSDT", 2.07);
  ASSERT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  // Records the close by hand in the journal at 1.5, with reason manual.
  ASSERT_TRUE(journal::close_entry(journal::journal_path(dir.path()), sleeper, task(executor, 0).journal_id, 1.5,
                                   "2024-06-20T10:10:00", "manual", journal::CloseScope::only_open));
  const std::size_t alerts_before = recorder.alerts.size();

  TradeSignal later = warning("XRP", TEN + minutes{12}, TEN + minutes{120});
  later.strategy_id = StrategyId::DELISTING_SHORT;
  executor.schedule(later, market_of("XRP"));
  at(TEN + minutes{12});
  executor.run_round();
  ASSERT_EQ(task(executor, 1).status, TaskStatus::ENTERED);  // the first task no longer holds the position
  const double later_quantity = bybit.position_size("XRPUSDT", "short");
  EXPECT_GT(later_quantity, 0.0);
  const std::size_t orders_before = orders();

  // At the first task's deadline, the task must close without an order, because the short now open
  // on XRP belongs to the later task.
  at(TEN + minutes{30});
  executor.run_round();
  EXPECT_EQ(task(executor, 0).status, TaskStatus::CLOSED);
  EXPECT_EQ(orders(), orders_before);  // no reduce-only order of the first task's quantity
  EXPECT_DOUBLE_EQ(bybit.position_size("XRPUSDT", "short"), later_quantity);
  EXPECT_EQ(task(executor, 1).status, TaskStatus::ENTERED);
  EXPECT_DOUBLE_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), task(executor, 1).margin_usdt);
  const auto entries = journal();
  // Entries are newest first: index 1 is the first trade, index 0 the later one.
  EXPECT_EQ(entries.at(1).exit_reason, "manual");
  EXPECT_EQ(entries.at(1).exit_price, 1.5);
  EXPECT_EQ(entries.at(0).status, "open");
  // The later trade's entry alert only: nothing for the first one's deadline.
  EXPECT_EQ(recorder.alerts.size(), alerts_before + 1);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] 매매일지 청산 반영 · XRP @ Bybit — 시간 청산 취소"));
  EXPECT_GT(first_quantity, 0.0);
}

// A journal close made outside reaches the executor before its own reconciliation: the
// margin comes back within the minute, not at the deadline.
TEST_F(Executor, ReconciliationFirstAdoptsClosesMadeInTheJournal) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN, TEN + minutes{60}), market_of("XRP"));
  executor.run_round();
  ASSERT_EQ(task(executor).status, TaskStatus::ENTERED);
  // Closes the entry from outside at 10:00:30. The round at 10:01 adopts this close before it
  // reconciles with the exchange.
  ASSERT_TRUE(journal::close_entry(journal::journal_path(dir.path()), sleeper, task(executor).journal_id, 1.9,
                                   "2024-06-20T10:00:30", "sync", journal::CloseScope::only_open));
  const std::size_t alerts_before = recorder.alerts.size();
  at(TEN + seconds{60});
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::CLOSED);
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 0.0);
  // No alert is sent for a close the executor did not make.
  EXPECT_EQ(recorder.alerts.size(), alerts_before);
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);  // left to whoever closed it
}

TEST_F(Executor, ASecondTaskOnTheSameExchangeCoinAndSideIsSkipped) {
  // At 30% all three tasks fit, so only the rule of one task per exchange, coin and side can skip
  // the delisting task.
  LiveTradeExecutor executor(settings("30%"), recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  TradeSignal delisting = warning("XRP", TEN, TEN + minutes{90});
  delisting.strategy_id = StrategyId::DELISTING_SHORT;
  executor.schedule(delisting, market_of("XRP"));
  TradeSignal long_side = warning("XRP", TEN, TEN + minutes{30});
  long_side.strategy_id = StrategyId::LISTING_LONG;
  long_side.side = Side::LONG;
  executor.schedule(long_side, market_of("XRP"));
  executor.run_round();

  EXPECT_EQ(task(executor, 0).status, TaskStatus::ENTERED);
  EXPECT_EQ(task(executor, 1).status, TaskStatus::SKIPPED);
  EXPECT_EQ(task(executor, 1).message, "동일 포지션 보유 중");
  EXPECT_EQ(task(executor, 2).status, TaskStatus::ENTERED);  // the other side is another position
  EXPECT_EQ(orders(), 2u);
  // The short side holds only the first task's quantity, so the skipped task added nothing.
  EXPECT_DOUBLE_EQ(bybit.position_size("XRPUSDT", "short"), *task(executor, 0).quantity);
  EXPECT_DOUBLE_EQ(executor.allocator()->reserved_total(Exchange::BYBIT),
                   task(executor, 0).margin_usdt + task(executor, 2).margin_usdt);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("[Live] 스킵 디리스트숏 XRP @ Bybit — 동일 포지션 보유 중 (거래유의전략)"));

  // Once the first one is closed the position is free again.
  at(TEN + minutes{30});
  executor.run_round();
  ASSERT_EQ(task(executor, 0).status, TaskStatus::CLOSED);
  // Scheduled again after the close, the same delisting signal enters as a fourth task.
  executor.schedule(delisting, market_of("XRP"));
  executor.run_round();
  EXPECT_EQ(task(executor, 3).status, TaskStatus::ENTERED);
}

// A close that went through is the task's at once: a journal that cannot be written after
// it must not send the close again every round, nor hold up the task behind it.
TEST_F(Executor, AJournalFailureAfterACloseNeitherResendsItNorStallsTheRound) {
  LiveTradeExecutor executor(settings("30%"), recorder.callbacks(), runtime);
  executor.prepare_sync();
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  executor.run_round();
  ASSERT_EQ(task(executor).status, TaskStatus::ENTERED);

  // ABC's entry falls due in the same minute as XRP's deadline.
  executor.schedule(warning("ABC", TEN + minutes{30}, TEN + minutes{60}), market_of("ABC"));
  at(TEN + minutes{30});
  const std::size_t orders_before = orders();
  {
    // Writes fail only while full_disk lives, so only this round is affected.
    const test_support::FailingWrites full_disk;
    EXPECT_FALSE(executor.run_round());
  }
  EXPECT_EQ(task(executor, 0).status, TaskStatus::CLOSED);
  EXPECT_EQ(task(executor, 1).status, TaskStatus::ENTERED);  // the due entry behind it went ahead
  // Two orders went out: XRP's close and ABC's entry.
  EXPECT_EQ(orders(), orders_before + 2);
  // The next round waits its full interval although nothing is due sooner.
  EXPECT_EQ(executor.next_round_wait(true), std::chrono::duration<double>(ROUND_WAIT_SEC));

  // Three more failing rounds, at 10:30:05, 10:30:10 and 10:30:15, must send nothing more.
  for (int round = 1; round <= 3; ++round) {
    at(TEN + minutes{30} + seconds{5 * round});
    const test_support::FailingWrites full_disk;
    executor.run_round();
  }
  EXPECT_EQ(orders(), orders_before + 2);  // one close, one entry: nothing sent again
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_DOUBLE_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), task(executor, 1).margin_usdt);
  EXPECT_THAT(recorder.errors, Contains(HasSubstr("Live 매매|스케줄러|")));
}

// A restart (the process killed between rounds) takes back what the previous run held: the
// entered short keeps its deadline and margin, the scheduled entry still ahead is kept, the
// one whose deadline passed meanwhile is dropped, and a position nothing journaled is named
// but left alone.
TEST_F(Executor, ARestartKeepsEveryDeadlineAndPositionItWasHolding) {
  {
    // Calls restore_tasks on an empty state directory before scheduling, as every run does on
    // start.
    LiveTradeExecutor before(settings("30%"), recorder.callbacks(), runtime);
    before.prepare_sync();
    before.restore_tasks();
    before.schedule(warning("XRP", TEN + minutes{1}, TEN + minutes{31}), market_of("XRP"));
    before.schedule(warning("ABC", TEN + minutes{20}, TEN + minutes{50}), market_of("ABC"));
    // ZZZ's deadline at 10:05 passes before the restart at 10:06, so it is dropped on restore.
    before.schedule(warning("ZZZ", TEN + minutes{4}, TEN + minutes{5}), market_of("ZZZ"));
    at(TEN + minutes{1} + seconds{3});
    // At 10:01:03 only XRP is due, while ABC waits for 10:20.
    before.run_round();
    ASSERT_EQ(task(before).status, TaskStatus::ENTERED);
  }  // gone without a close, as after a kill
  const double held = bybit.position_size("XRPUSDT", "short");
  bybit.set_position("XRPUSDT", "long", 3);  // opened by hand on the exchange's site

  test_support::LiveRecorder after_log;
  at(TEN + minutes{6});
  LiveTradeExecutor after(settings("30%"), after_log.callbacks(), runtime);
  after.prepare_sync();
  after.restore_tasks();
  const auto tasks = after.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].signal.symbol, "XRP");
  EXPECT_EQ(tasks[0].status, TaskStatus::ENTERED);
  EXPECT_EQ(tasks[0].quantity, held);
  EXPECT_EQ(tasks[0].journal_id, journal().at(0).id);
  EXPECT_EQ(tasks[0].exit_deadline, TEN + minutes{31});
  EXPECT_EQ(tasks[1].signal.symbol, "ABC");
  EXPECT_EQ(tasks[1].status, TaskStatus::PENDING);
  // Only XRP's 30 USDT is reserved again, because the pending ABC task reserves nothing yet.
  EXPECT_EQ(after.allocator()->reserved_total(Exchange::BYBIT), 30.0);
  EXPECT_THAT(after_log.all_lines(), HasSubstr("[Live] 스킵 거래유의전략 ZZZ — 종료 시각 경과 (종료≤10:05:00)"));
  EXPECT_THAT(after_log.all_lines(), HasSubstr("[Live] 이전 실행의 작업 복원 · 예약 1 · 보유 1"));

  after.run_round();  // reconciles at once, though no minute has passed for it
  EXPECT_THAT(bybit.requests(FakeBybit::POSITION_LIST_PATH), Not(IsEmpty()));
  EXPECT_THAT(after_log.all_lines(),
              HasSubstr("[Live] 매매일지에 없는 포지션 · LONG XRP @ Bybit 수량 3 — 자동으로 청산·관리하지 않습니다"));
  EXPECT_EQ(bybit.position_size("XRPUSDT", "long"), 3.0);
  EXPECT_EQ(task(after).status, TaskStatus::ENTERED);

  at(TEN + minutes{31});
  after.run_round();
  EXPECT_EQ(task(after).status, TaskStatus::CLOSED);
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_EQ(journal().at(1).exit_reason, "time");  // newest first: ABC entered at 10:20
  EXPECT_EQ(orders(), 3u);                         // XRP in and out, ABC in: nothing sent twice
}

// Killed with the entry order in flight: the restart asks the exchange for the order by its id
// and journals what filled, once, under the id chosen before the order left; an order the
// exchange never had is sent then, once, unless a position it could have made is there.
TEST_F(Executor, AnEntryCutOffByACrashIsSettledNotSentTwice) {
  // Names how far the killed run got with its entry order, from not sent at all to journaled but
  // not marked.
  enum class Crash { never_left, answer_lost, before_journal, after_journal, unknown_with_a_position };
  struct Case {
    const char* name;
    Crash crash;
    std::size_t orders_after_restart;
    const char* status;
  };
  // Only the order that never left is sent after the restart. When no order is found but a
  // position is there, the task ends in error instead of sending.
  const Case cases[] = {{"never left", Crash::never_left, 1, "entered"},
                        {"answer lost", Crash::answer_lost, 0, "entered"},
                        {"answered, not journaled", Crash::before_journal, 0, "entered"},
                        {"journaled, not marked", Crash::after_journal, 0, "entered"},
                        {"not found, a position there", Crash::unknown_with_a_position, 0, "error"}};
  core::DateTime base = TEN;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs an hour later than the last, on a fresh state directory, so cases share the
    // server and clock but no journal or task file.
    base += std::chrono::hours{1};
    test_support::TempDir state;
    core::Runtime restarted{sleeper, runtime.endpoints, state.path(), {}};
    at(base);
    ScheduledTask task;
    task.task_id = "t1";
    task.signal = warning("XRP", base, base + minutes{30});
    task.market = market_of("XRP");
    task.entry_time = base;
    task.exit_deadline = base + minutes{30};
    // The client id is chosen before the task is saved, which lets the restart look the order up
    // by that id.
    task.client_id = exchange::new_entry_client_id(Exchange::BYBIT, Side::SHORT);
    task.journal_id = "j1";
    task.order_in_flight = true;
    core::HttpSession session;
    const exchange::ExchangeAccess access{&session, runtime.endpoints, sleeper};
    // The order reached the server in three cases, while never_left and unknown_with_a_position
    // send nothing.
    const bool reached_the_exchange = c.crash != Crash::never_left && c.crash != Crash::unknown_with_a_position;
    if (reached_the_exchange) {
      const auto sent = exchange::open_position(Exchange::BYBIT, test_support::BYBIT_KEYS, Side::SHORT, "XRP", 30.0, 5,
                                                20.0, 3.0, exchange::OrderMode::live, access, {task.client_id});
      ASSERT_TRUE(sent.ok) << sent.message;
      if (c.crash == Crash::before_journal || c.crash == Crash::after_journal) {
        // The answer was read and the task marked entered; its journal entry not yet known.
        task.status = TaskStatus::ENTERED;
        task.quantity = sent.quantity;
        task.entry_price = sent.entry_price;
        task.margin_usdt = 30.0;
      }
      if (c.crash == Crash::after_journal) {
        journal::record_live_notice_trade(journal::journal_path(state.path()), sleeper, sent, task.signal, 30.0, 5,
                                          "30%", {}, task.journal_id);
      }
    }
    // Places a 10-unit short with no order behind it, so the restart finds a position but not the
    // task's order.
    if (c.crash == Crash::unknown_with_a_position) bybit.set_position("XRPUSDT", "short", 10);
    // Saves the task with order_in_flight set, as the killed run would have left it.
    ASSERT_TRUE(save_live_tasks(live_tasks_path(state.path()), {task}));
    // Clears the recorded requests, so the order count below covers the restart only.
    bybit.server().clear_requests();

    at(base + minutes{2});
    LiveTradeExecutor executor(settings("30%"), recorder.callbacks(), restarted);
    executor.prepare_sync();
    executor.restore_tasks();
    executor.run_round();
    const ScheduledTask after = executor.tasks().at(0);
    EXPECT_EQ(to_text(after.status), c.status) << after.message;
    EXPECT_EQ(bybit.requests(FakeBybit::ORDER_CREATE_PATH).size(), c.orders_after_restart);
    const auto entries = journal::load_journal(journal::journal_path(state.path()), sleeper);
    // Every case ends with exactly one journal entry, never a duplicate.
    ASSERT_EQ(entries.size(), 1u);
    if (c.crash == Crash::unknown_with_a_position) {
      EXPECT_THAT(after.message, HasSubstr("재주문하지 않음"));
      EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 10.0);
      // Removes the short, so the next case starts flat.
      bybit.set_position("XRPUSDT", "short", 0);
      continue;
    }
    EXPECT_FALSE(after.order_in_flight);
    EXPECT_EQ(entries[0].id, "j1");
    EXPECT_EQ(after.journal_id, "j1");
    EXPECT_EQ(entries[0].status, "open");
    EXPECT_GT(*entries[0].quantity, 0.0);
    // The journaled quantity equals what the exchange holds.
    EXPECT_EQ(*entries[0].quantity, bybit.position_size("XRPUSDT", "short"));

    at(base + minutes{30});
    executor.run_round();
    EXPECT_EQ(executor.tasks().at(0).status, TaskStatus::CLOSED);
    EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  }
}

TEST_F(Executor, ReconciliationFollowsEnteredTasksOnly) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  // With no entered task, a round makes no position request.
  executor.run_round();
  EXPECT_THAT(bybit.requests(FakeBybit::POSITION_LIST_PATH), IsEmpty());

  executor.schedule(warning("XRP", TEN, TEN + minutes{60}), market_of("XRP"));
  executor.run_round();  // enters, then the first reconciliation sees the position
  ASSERT_EQ(task(executor).status, TaskStatus::ENTERED);
  ASSERT_EQ(bybit.requests(FakeBybit::POSITION_LIST_PATH).size(), 1u);

  bybit.set_price("XRPUSDT", 2.07);  // through the stop-loss at 2.06
  at(TEN + seconds{30});
  executor.run_round();  // within the minute: no request
  EXPECT_EQ(bybit.requests(FakeBybit::POSITION_LIST_PATH).size(), 1u);
  at(TEN + seconds{60});
  // A minute after the last check, the position list shows the short gone, and the close is
  // journaled as stop_loss.
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::CLOSED);
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::BYBIT), 0.0);
  EXPECT_EQ(journal().at(0).exit_reason, "stop_loss");
  EXPECT_THAT(recorder.alerts.back(), HasSubstr("거래소 청산 (stop_loss)"));
}

TEST_F(Executor, TheDeathCrossIsReadFromCompletedCandles) {
  // Rising for 50 minutes from 09:30, then falling: the averages cross soon after 10:20.
  std::vector<double> closes;
  // Closes rise by 0.01 a minute for 50 minutes from 09:30, up to 2.49, then fall by 0.05 a minute
  // from 2.44.
  for (int i = 0; i < 50; ++i) closes.push_back(2.0 + 0.01 * i);
  for (int i = 0; i < 30; ++i) closes.push_back(2.44 - 0.05 * i);
  const core::DateTime first = TEN - minutes{30};
  bybit.set_candles("XRPUSDT", fakes::candles_from_prices(core::epoch_seconds(first), closes));
  // Builds the same prices as candles, so find_death_cross gives the minute the executor must
  // match.
  std::vector<market::Candle> same;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    same.push_back({first + minutes{static_cast<int>(i)}, closes[i], closes[i], closes[i], closes[i]});
  }
  const auto& timing = settings().timing;
  const auto cross = strategy::find_death_cross(same, TEN, TEN + minutes{60}, timing.listing_short_ma_fast,
                                                timing.listing_short_ma_slow);
  ASSERT_TRUE(cross);

  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  TradeSignal signal = warning("XRP", TEN, TEN + minutes{420});
  signal.strategy_id = StrategyId::LISTING_SHORT;
  executor.schedule(signal, market_of("XRP"));

  at(*cross + seconds{30});  // the crossing candle is still moving
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::PENDING);
  EXPECT_EQ(orders(), 0u);

  // A minute later the crossing candle is complete. The entry is stamped at the cross, and the
  // deadline is the cross plus the listing-short hold.
  at(*cross + minutes{1} + seconds{30});
  executor.run_round();
  ASSERT_EQ(task(executor).status, TaskStatus::ENTERED);
  EXPECT_EQ(task(executor).entry_time, *cross);
  EXPECT_EQ(task(executor).exit_deadline, *cross + minutes{timing.listing_short_hold_minutes});
}

// Rounds every five seconds over the whole window enter at the cross the backtest finds,
// wherever in the window it falls, its last minute included.
TEST_F(Executor, TheLiveDeathCrossAgreesWithTheBacktestOnEveryMinuteOfTheWindow) {
  // Every case shares one balance, and a 10% weight keeps all six entries within it.
  ExecutorSettings trading = settings("10%");
  trading.timing.listing_short_scan_hours = 1;
  const auto& timing = trading.timing;
  int day = 0;
  // The cross falls at the window's first minute, its second, its middle, its last two minutes,
  // and the minute the window ends.
  for (const int cross_minute : {0, 1, 30, 58, 59, 60}) {
    SCOPED_TRACE(cross_minute);
    ++day;  // each case on a day of its own: the clock only moves forward
    const std::string symbol = fmt::format("C{}", cross_minute);
    const core::DateTime scan_start = TEN + std::chrono::days{day};
    const core::DateTime scan_end = scan_start + std::chrono::hours{1};
    const core::DateTime cross_at = scan_start + minutes{cross_minute};
    // The candles start three slow-average lengths plus five minutes before the window.
    const core::DateTime first = scan_start - minutes{3 * timing.listing_short_ma_slow + 5};
    // Rising steadily, then one sharp fall at the chosen minute.
    std::vector<double> closes;
    std::vector<market::Candle> same;
    for (core::DateTime t = first; t <= scan_end + minutes{30}; t += minutes{1}) {
      // Before the cross, closes climb by 0.001 a candle from 2.0. From the cross on, every close
      // is 1.0.
      const double close = t < cross_at ? 2.0 + 0.001 * static_cast<double>(closes.size()) : 1.0;
      closes.push_back(close);
      same.push_back({t, close, close, close, close});
    }
    bybit.add_instrument(symbol + "USDT");
    // A price of 1.0 matches the closes after the fall.
    bybit.set_price(symbol + "USDT", 1.0);
    bybit.set_candles(symbol + "USDT", fakes::candles_from_prices(core::epoch_seconds(first), closes));
    const auto expected = strategy::find_death_cross(same, scan_start, scan_end, timing.listing_short_ma_fast,
                                                     timing.listing_short_ma_slow);
    // The backtest's cross must be exactly the chosen minute, minute 60 at the window's end
    // included.
    ASSERT_EQ(expected, cross_at);

    LiveTradeExecutor executor(trading, recorder.callbacks(), runtime);
    executor.prepare_sync();
    TradeSignal signal = warning(symbol, scan_start, scan_end + minutes{timing.listing_short_hold_minutes});
    signal.strategy_id = StrategyId::LISTING_SHORT;
    at(scan_start - minutes{1});
    executor.schedule(signal, market_of(symbol));
    // Runs a round every five seconds, from a minute before the window to three minutes past its
    // end, and stops at the first change of status.
    for (core::DateTime t = scan_start - minutes{1}; t <= scan_end + minutes{3}; t += seconds{5}) {
      at(t);
      executor.run_round();
      if (task(executor).status != TaskStatus::PENDING) break;
    }
    EXPECT_EQ(task(executor).status, TaskStatus::ENTERED);
    EXPECT_EQ(task(executor).entry_time, cross_at);
  }
}

// The window and the terminal choose their advice by the error's kind: a refused connection
// stays one on its way out of the executor.
TEST_F(Executor, ASchedulerErrorKeepsItsKind) {
  runtime.endpoints.bybit_public = "http://127.0.0.1:9";  // the candles cannot be read
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  TradeSignal signal = warning("XRP", TEN - minutes{5}, TEN + minutes{420});
  signal.strategy_id = StrategyId::LISTING_SHORT;
  executor.schedule(signal, market_of("XRP"));
  // run_round returns false. The single error report keeps its connection kind, and the task stays
  // PENDING for a later round.
  EXPECT_FALSE(executor.run_round());
  ASSERT_EQ(recorder.error_reports.size(), 1u);
  EXPECT_EQ(recorder.error_reports[0].kind, core::RequestErrorKind::connection);
  EXPECT_EQ(task(executor).status, TaskStatus::PENDING);
}

TEST_F(Executor, AScanWithoutACrossEndsSkippedWithoutAnOrder) {
  // Candles rise steadily from 09:30, so the averages never cross.
  bybit.set_candles("XRPUSDT", fakes::minute_candles(core::epoch_seconds(TEN - minutes{30}), 500, 2.0, 0.001));
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  executor.prepare_sync();
  TradeSignal signal = warning("XRP", TEN, TEN + minutes{420});
  signal.strategy_id = StrategyId::LISTING_SHORT;
  executor.schedule(signal, market_of("XRP"));
  // scan_end is the entry time plus the configured scan hours.
  const core::DateTime scan_end = TEN + std::chrono::hours{settings().timing.listing_short_scan_hours};
  at(scan_end + seconds{5});
  executor.run_round();
  EXPECT_EQ(task(executor).status, TaskStatus::PENDING);  // the window's last candle is still moving
  at(scan_end + minutes{1} + seconds{5});
  executor.run_round();
  // Once the window's last candle has closed with no cross, the task is skipped without an order
  // or a journal entry.
  EXPECT_EQ(task(executor).status, TaskStatus::SKIPPED);
  EXPECT_EQ(task(executor).message, "MA 데드크로스 없음(스캔 종료)");
  EXPECT_EQ(orders(), 0u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(Executor, TheThreadEntersAtOnceWhenADueSignalArrivesAndStopsCleanly) {
  LiveTradeExecutor executor(settings(), recorder.callbacks(), runtime);
  // start runs rounds on its own thread without a prepare_sync call here, and its start line still
  // names the daily basis.
  executor.start();
  executor.schedule(warning("XRP", TEN, TEN + minutes{30}), market_of("XRP"));
  // Polls for the first order for at most 2000 × 5 ms, which is ten seconds.
  for (int i = 0; i < 2000 && orders() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds{5});
  // The thread is stopped before the checks, so they read a settled executor.
  executor.stop();
  EXPECT_FALSE(executor.is_running());
  EXPECT_EQ(orders(), 1u);
  EXPECT_EQ(task(executor).status, TaskStatus::ENTERED);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("Live 매매 시작 · 비중 70% · 5x · 일일기준 2024-06-20"));
}

}  // namespace
}  // namespace kestovan::engine

namespace kestovan::engine {
namespace {

// The journal says what the exchange did, on every venue: market orders fill a few ticks off
// the last price (the fakes' slippage), and the exchange's own TP/SL closes are read back
// from its closed-position history.
class AtTheFills : public ::testing::TestWithParam<settings::Exchange> {
 protected:
  AtTheFills() : venue(GetParam()) {
    venue.point(runtime.endpoints);
    venue.state().set_slippage(fakes::FakeBook::TYPICAL_SLIPPAGE);
    // The venue stamps its history with the manual clock in milliseconds, so trigger times read
    // back line up with the sleeper's time.
    venue.state().set_clock([this] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(sleeper.now().time_since_epoch()).count();
    });
    // Uses the same trigger levels and leverage as the Bybit tests, a 30% weight, and keys for the
    // venue under test only.
    ExecutorSettings settings;
    settings.credentials.set(GetParam(), test_support::keys_for(GetParam()));
    settings.timing.warning_stop_loss_pct = 0.03;
    settings.timing.warning_take_profit_pct = 0.2;
    settings.weight_label = "30%";
    settings.leverage = 5;
    settings.enabled_exchanges = {GetParam()};
    executor = std::make_unique<LiveTradeExecutor>(settings, recorder.callbacks(), runtime);
    executor->prepare_sync();
  }

  void at(core::DateTime time) {
    sleeper.advance(core::Seconds(core::to_utc(time) - std::chrono::time_point_cast<seconds>(sleeper.now())));
  }

  // An entered short on XRP, entered at the last price 2.0.
  journal::JournalEntry enter_short() {
    TradeSignal signal;
    signal.strategy_id = StrategyId::WARNING;
    signal.symbol = "XRP";
    signal.side = Side::SHORT;
    signal.notice_event.notice.id = 7;
    signal.notice_event.notice.title = "[거래유의] XRP";
    signal.notice_event.notice.source = "bithumb";
    signal.entry_time = TEN;
    signal.exit_deadline = TEN + minutes{30};
    executor->schedule(signal, {GetParam(), "XRP", venue.market("XRP")});
    executor->run_round();
    EXPECT_EQ(executor->tasks().at(0).status, TaskStatus::ENTERED) << recorder.all_lines();
    return journal().at(0);
  }

  std::vector<journal::JournalEntry> journal() const {
    return journal::load_journal(journal::journal_path(dir.path()), runtime.sleeper);
  }

  // `past` > 1 moves the price that fires the trigger beyond its level by that factor.
  void close_by_trigger(bool take_profit, double past = 1.0);

  test_support::FakeVenue venue;
  test_support::TempDir dir;
  core::ManualSleeper sleeper{core::to_utc(TEN)};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  test_support::LiveRecorder recorder;
  // The executor is built in the constructor after the venue is set up, so it uses the venue's
  // endpoints.
  std::unique_ptr<LiveTradeExecutor> executor;
};

TEST_P(AtTheFills, EntryAndDeadlineCloseAreJournaledAtTheirFills) {
  const auto entry = enter_short();
  const auto orders = venue.state().orders();
  ASSERT_EQ(orders.size(), 1u);
  // The entry is journaled at the order's fill price, not at the last price of 2.0.
  const double entry_fill = orders[0].fill_price;
  ASSERT_NE(entry_fill, 2.0);  // sold below the last price
  EXPECT_DOUBLE_EQ(*entry.entry_price, entry_fill);
  EXPECT_DOUBLE_EQ(*entry.quantity, orders[0].filled);
  EXPECT_EQ(executor->tasks().at(0).entry_price, entry_fill);
  EXPECT_THAT(recorder.all_lines(), HasSubstr(fmt::format("진입가 {} · 기준가 2", core::shortest_decimal(entry_fill))));
  EXPECT_THAT(recorder.alerts.at(0), HasSubstr(core::shortest_decimal(entry_fill)));

  venue.state().set_price(venue.market("XRP"), 1.9);
  at(TEN + minutes{30});
  executor->run_round();
  ASSERT_EQ(executor->tasks().at(0).status, TaskStatus::CLOSED);
  // The close's fill comes from the last order, a buy above 1.9.
  const double exit_fill = venue.state().orders().back().fill_price;
  ASSERT_NE(exit_fill, 1.9);  // bought back above the last price
  const auto closed = journal().at(0);
  EXPECT_EQ(closed.exit_reason, "time");
  EXPECT_DOUBLE_EQ(*closed.exit_price, exit_fill);
  // The return is computed from the two fills and must match within 1e-4.
  EXPECT_NEAR(*closed.return_pct, journal::compute_return_pct("short", entry_fill, exit_fill), 1e-4);
}

// The exchange's trigger closes the position; reconciliation journals it at the trigger's
// own fill and time, and names the trigger. The price moves on before the next round.
void AtTheFills::close_by_trigger(bool take_profit, double past) {
  const auto entry = enter_short();
  // The levels come from the journal entry. For a short, the take-profit sits below entry and the
  // stop above, so a `past` above 1 pushes the price further down for one and further up for the
  // other.
  const double level = take_profit ? *entry.tp_price : *entry.sl_price;
  const double trigger = take_profit ? level / past : level * past;
  at(TEN + minutes{2} + seconds{17});
  // The fire time is taken before the price moves, and the journal must show this time.
  const auto fired_at = core::to_iso(core::to_kst(sleeper.now()));
  venue.state().set_price(venue.market("XRP"), trigger);
  // Setting the price at the trigger closes the position on the venue at once.
  ASSERT_EQ(venue.state().position_size(venue.market("XRP"), "short"), 0.0);
  // The price then moves another 10%, so a journal that used the current price would differ from
  // the fill.
  venue.state().set_price(venue.market("XRP"), take_profit ? trigger * 0.9 : trigger * 1.1);

  // The round reconciles at 10:04, well after the trigger fired at 10:02:17.
  at(TEN + minutes{4});
  executor->run_round();
  const auto closed = journal().at(0);
  EXPECT_EQ(closed.status, "closed");
  EXPECT_EQ(closed.exit_reason, take_profit ? "take_profit" : "stop_loss") << recorder.all_lines();
  ASSERT_EQ(venue.state().closed_positions().size(), 1u);
  EXPECT_DOUBLE_EQ(*closed.exit_price, venue.state().closed_positions()[0].exit_price);
  EXPECT_DOUBLE_EQ(*closed.exit_price, trigger);
  EXPECT_EQ(closed.exit_time, fired_at);
  EXPECT_EQ(executor->tasks().at(0).status, TaskStatus::CLOSED);
}

TEST_P(AtTheFills, TakeProfitFiredByTheExchangeIsJournaledFromItsHistory) { close_by_trigger(true); }
TEST_P(AtTheFills, StopLossFiredByTheExchangeIsJournaledFromItsHistory) { close_by_trigger(false); }
// A stop at market fills where the price jumped to, past its level: still the stop-loss.
TEST_P(AtTheFills, AStopLossFilledPastItsLevelIsStillTheStopLoss) { close_by_trigger(false, 1.02); }

// Asked by hand, the executor closes its task's position in its next round, as at the
// deadline: the task's quantity, journaled at the close's fill.
TEST_P(AtTheFills, ACloseAskedByHandIsMadeByTheNextRound) {
  const auto entry = enter_short();
  const double quantity = *executor->tasks().at(0).quantity;
  venue.state().set_price(venue.market("XRP"), 1.9);
  at(TEN + minutes{5});
  auto answer = executor->request_close(entry.id);
  // The future has no answer yet, because only run_round makes the close.
  EXPECT_EQ(answer.wait_for(seconds{0}), std::future_status::timeout);  // the round makes it
  executor->run_round();
  const PositionExit exit = answer.get();
  ASSERT_EQ(exit.outcome, ExitOutcome::closed) << exit.message;

  // The close is reduce-only and sized to the task's quantity.
  const auto order = venue.state().orders().back();
  EXPECT_TRUE(order.reduce_only);
  EXPECT_DOUBLE_EQ(order.size, quantity);
  EXPECT_EQ(venue.state().position_size(venue.market("XRP"), "short"), 0.0);
  ASSERT_NE(order.fill_price, 1.9);
  const auto closed = journal().at(0);
  EXPECT_EQ(closed.exit_reason, "manual");
  // The exit time is the round's time, 10:05, not the time of the request.
  EXPECT_EQ(closed.exit_time, "2024-06-20T10:05:00");
  EXPECT_DOUBLE_EQ(*closed.exit_price, order.fill_price);
  EXPECT_EQ(exit.entry, closed);
  EXPECT_EQ(executor->tasks().at(0).status, TaskStatus::CLOSED);
  EXPECT_EQ(executor->allocator()->reserved_total(GetParam()), 0.0);
  EXPECT_THAT(recorder.alerts.back(), HasSubstr("[Live 청산] 거래유의전략"));
  EXPECT_THAT(recorder.alerts.back(), HasSubstr("수동 청산 · "));
  // Nothing of it is held any more.
  EXPECT_EQ(executor->request_close(entry.id).get().outcome, ExitOutcome::not_held);
}

TEST_P(AtTheFills, WithoutAReadableHistoryTheCurrentPriceIsJournaled) {
  const auto entry = enter_short();
  // Touching the stop closes the position, and the price then jumps to 2.5.
  venue.state().set_price(venue.market("XRP"), *entry.sl_price);
  venue.state().set_price(venue.market("XRP"), 2.5);
  // Both reads of the closed-position history are rate limited, so no fill is known. The journal
  // records the current 2.5 with reason sync.
  venue.queue(venue.closed_positions_path(), {venue.rate_limited(), venue.rate_limited()});
  at(TEN + minutes{4});
  executor->run_round();
  const auto closed = journal().at(0);
  EXPECT_EQ(closed.status, "closed");
  EXPECT_EQ(closed.exit_reason, "sync");
  EXPECT_DOUBLE_EQ(*closed.exit_price, 2.5);
  EXPECT_THAT(recorder.all_lines(), HasSubstr("XRP 청산 기록 없음 — 현재가로 기록"));
}

// Each instance is named by its venue's display label.
INSTANTIATE_TEST_SUITE_P(Venues, AtTheFills,
                         ::testing::Values(settings::Exchange::BITGET, settings::Exchange::BYBIT,
                                           settings::Exchange::GATE),
                         [](const auto& info) { return std::string(settings::display_label(info.param)); });

}  // namespace
}  // namespace kestovan::engine
