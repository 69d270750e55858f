/*
 * Exercises the trade engine from notice to booked trade. build_trade_signals turns a notice event
 * into timed signals, one set per enabled strategy. TradeEngine finds which enabled exchanges list
 * each coin, trades all of them or only the first that can trade (depending on entry mode), and
 * hands the signal to an executor. EngineController wraps the start and stop of a whole run. Paper
 * tests run over fake Bybit and Gate servers and read the journal back, while live tests give
 * Bybit keys and leave other exchanges keyless, unreachable or failing. A ManualSleeper fixes the
 * clock, so every entry and deadline in the assertions is exact and time moves only when a test
 * advances it.
 */
#include "engine/trade_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "engine/engine_controller.hpp"
#include "fakes/fake_exchanges.hpp"
#include "journal/journal_store.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::engine {
namespace {

using core::make_datetime;
using settings::Exchange;
using settings::StrategyId;
using std::chrono::hours;
using std::chrono::minutes;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Builds a minimal notice event. The id and title are fixed, so log and queue assertions can look
// for that title, and each ticker is passed twice to form its symbol entry. Tests that need a body
// or another field set it on the returned event.
NoticeEvent event_of(NoticeKind kind, const std::string& published, std::vector<std::string> tickers) {
  NoticeEvent event;
  event.kind = kind;
  event.notice.id = 7;
  event.notice.title = "공지";
  event.notice.published_at = published;
  for (auto& ticker : tickers) event.symbols.emplace_back(ticker, ticker);
  return event;
}

// The four fields of a TradeSignal these tests check; comparing this projection lets ElementsAre
// match signals without pinning down their other fields.
struct Timed {
  StrategyId strategy;
  std::string symbol;
  core::DateTime entry;
  core::DateTime deadline;
};

// Keeps the order build_trade_signals returned, so ElementsAre also checks the order in which
// strategies and symbols come out.
std::vector<Timed> timed(const std::vector<TradeSignal>& signals) {
  std::vector<Timed> out;
  for (const auto& signal : signals) {
    out.push_back({signal.strategy_id, signal.symbol, signal.entry_time, signal.exit_deadline});
  }
  return out;
}

// ElementsAre compares each projected signal to its expected value with this.
bool operator==(const Timed& a, const Timed& b) {
  return a.strategy == b.strategy && a.symbol == b.symbol && a.entry == b.entry && a.deadline == b.deadline;
}

// gtest finds this overload to print a mismatched Timed as strategy, symbol and entry → deadline
// instead of raw bytes.
void PrintTo(const Timed& t, std::ostream* out) {
  *out << settings::to_text(t.strategy) << " " << t.symbol << " " << core::to_iso(t.entry) << " → "
       << core::to_iso(t.deadline);
}

TEST(TradeSignals, EachKindIsTimedByItsStrategy) {
  // Every strategy is switched on, so each case below shows which strategies a notice kind
  // produces rather than which ones are enabled.
  settings::StrategyTiming timing;
  timing.warning_entry_delay_minutes = 1;
  timing.warning_hold_minutes = 60;
  timing.listing_long_exit_offset_minutes = 0;
  timing.listing_short_scan_delay_minutes = 10;
  timing.listing_short_scan_hours = 6;
  timing.listing_short_hold_minutes = 60;
  timing.enable_warning_short = timing.enable_listing_long = timing.enable_listing_short = true;
  timing.enable_delisting_short = true;

  // Warning: entry is the publication time plus the 1-minute delay, 14:00 → 14:01, and the
  // deadline adds the 60-minute hold, 15:01. One signal is made per ticker, in the event's order.
  EXPECT_THAT(
      timed(build_trade_signals(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"AAA", "BBB"}), timing)),
      ElementsAre(
          Timed{StrategyId::WARNING, "AAA", make_datetime(2024, 6, 20, 14, 1), make_datetime(2024, 6, 20, 15, 1)},
          Timed{StrategyId::WARNING, "BBB", make_datetime(2024, 6, 20, 14, 1), make_datetime(2024, 6, 20, 15, 1)}));

  NoticeEvent listing = event_of(NoticeKind::LISTING, "2024-06-20 14:00:00", {"NEW"});
  listing.notice.content_text = "거래 개시 시점 : 2024.06.20 오후 4:00";
  const auto listing_signals = build_trade_signals(listing, timing);
  // Long enters at publication, 14:00, and leaves at the 16:00 trading start minus the zero
  // offset. Short starts its scan 10 minutes after trading start, 16:10, and its deadline adds the
  // 6-hour scan and the 60-minute hold: 16:10 + 6 h + 1 h = 23:10.
  EXPECT_THAT(timed(listing_signals),
              ElementsAre(Timed{StrategyId::LISTING_LONG, "NEW", make_datetime(2024, 6, 20, 14),
                                make_datetime(2024, 6, 20, 16)},
                          Timed{StrategyId::LISTING_SHORT, "NEW", make_datetime(2024, 6, 20, 16, 10),
                                make_datetime(2024, 6, 20, 23, 10)}));
  // The parsed trading start travels on the signal as well as shaping its times.
  EXPECT_EQ(listing_signals[0].trading_start, make_datetime(2024, 6, 20, 16));

  // A trading start equal to the publication time leaves no window before trading, and neither
  // listing strategy is produced; a notice with no body to read a start from gives none either.
  listing.notice.content_text = "거래 개시 시점 : 2024.06.20 오후 2:00";  // as the notice appears
  EXPECT_THAT(build_trade_signals(listing, timing), IsEmpty());
  listing.notice.content_text.reset();
  EXPECT_THAT(build_trade_signals(listing, timing), IsEmpty());

  // Only the hold changes, to the until-delisting value; every other setting stays as above.
  settings::StrategyTiming delisting_timing = timing;
  delisting_timing.delisting_short_hold_minutes = settings::DELISTING_SHORT_HOLD_UNTIL_DELIST;
  // Entry is one minute after the 23:00 Korean publication, 23:01, and with the hold running until
  // the delisting the deadline falls a day after entry here.
  const auto delisting =
      build_trade_signals(event_of(NoticeKind::DELISTING, "2024-06-20 14:00:00", {"OLD"}), delisting_timing);
  // Binance publication times are UTC: 14:00 UTC is 23:00 in Korea.
  EXPECT_THAT(timed(delisting), ElementsAre(Timed{StrategyId::DELISTING_SHORT, "OLD", make_datetime(2024, 6, 20, 23, 1),
                                                  make_datetime(2024, 6, 21, 23, 1)}));

  // A publication time that does not parse yields no signals and exactly one line on the log's
  // second sink, naming the notice by its title; the first sink is not set here.
  std::string errors;
  const core::LogSink log{{}, [&](const std::string& text) { errors += text; }};
  EXPECT_THAT(build_trade_signals(event_of(NoticeKind::WARNING, "어제", {"AAA"}), timing, log), IsEmpty());
  EXPECT_EQ(errors, "[TradeEngine] 공지 시각 파싱 실패: 공지\n");
}

// Paper mode over the fake exchanges: the journal, the alerts and the lines.
class PaperEngine : public ::testing::Test {
 protected:
  // Lists ABC on both fakes, each in its own symbol format, and points the runtime's Bybit public
  // host and both Gate hosts at them; no keys are given, and paper mode trades without them.
  PaperEngine() {
    bybit.add_instrument("ABCUSDT");
    gate.add_contract("ABC_USDT");
    runtime.endpoints.bybit_public = bybit.base_url();
    runtime.endpoints.gate = gate.base_url(fakes::FakeGate::Host::primary);
    runtime.endpoints.gate_futures = gate.base_url(fakes::FakeGate::Host::futures);
  }

  // Paper options with Gate ahead of Bybit in the enabled order. Alerts keep only their first line
  // so assertions compare headlines, and on_trade records each market symbol the engine trades.
  TradeEngineOptions options(std::string entry_mode) {
    TradeEngineOptions out(settings::TradingMode::PAPER);
    out.trading.enabled_exchanges = {Exchange::GATE, Exchange::BYBIT};
    out.entry_mode = std::move(entry_mode);
    out.callbacks.on_notify = [this](const std::string& text) { alerts.push_back(text.substr(0, text.find('\n'))); };
    out.on_trade = [this](const TradeSignal&, const market::ExchangeMarket& market) {
      trades.push_back(market.market);
    };
    return out;
  }

  fakes::FakeBybit bybit;
  fakes::FakeGate gate;
  test_support::TempDir dir;
  // The clock stands at the notices' 14:00 publication time, so the signals in these tests are
  // neither late nor past their deadlines.
  core::ManualSleeper sleeper{core::to_utc(make_datetime(2024, 6, 20, 14))};
  // The temp dir is the runtime's data directory, where the paper journal read back by the tests
  // is written.
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  core::BlockingQueue<NoticeEvent> queue;
  std::vector<std::string> alerts;
  std::vector<std::string> trades;
};

// Simultaneous mode trades each enabled exchange that lists the coin, Gate then Bybit as enabled.
// NONE is listed on neither fake and only adds the fifth alert.
TEST_F(PaperEngine, SimultaneousModeTradesEveryExchangeListingTheCoin) {
  TradeEngine engine(queue, options("simultaneous"), runtime);
  engine.handle_event(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"ABC", "NONE"}));
  EXPECT_THAT(trades, ElementsAre("ABC_USDT", "ABCUSDT"));
  EXPECT_THAT(alerts,
              ElementsAre("[선물 발견] 거래유의전략", "[매매 예약] 모의투자 · 거래유의전략", "[선물 발견] 거래유의전략",
                          "[매매 예약] 모의투자 · 거래유의전략", "[선물 미발견] 거래유의전략"));
  // Each paper trade leaves one journal entry in paper mode; the journal lists Bybit before Gate,
  // unlike the trade order above.
  const auto entries = journal::load_journal(journal::journal_path(dir.path()), sleeper);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].exchange, "bybit");
  EXPECT_EQ(entries[0].mode, "paper");
  EXPECT_EQ(entries[1].exchange, "gate");

  // Priority mode on the same runtime takes only the first enabled exchange that lists the coin,
  // which is Gate.
  TradeEngine priority(queue, options("priority"), runtime);
  trades.clear();
  priority.handle_event(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"ABC"}));
  EXPECT_THAT(trades, ElementsAre("ABC_USDT"));
}

// Bitget out of reach must not cost the trade that Bybit, next in priority, can take.
TEST(LiveEngine, ACautionBecomesABybitShortWhileBitgetCannotListItsContracts) {
  // Bitget has keys and the contract, but its contract listing fails; the engine must log that
  // failure, pass Bitget over and still book the short on Bybit.
  fakes::FakeBitget bitget;
  fakes::FakeBybit bybit;
  test_support::open_bybit_account(bybit, 100.0, {"ABCUSDT"}, 2.0);
  bitget.add_api_key(test_support::key_of(test_support::BITGET_KEYS));
  bitget.add_contract("ABCUSDT");
  // One queued reply: only the first request on the contracts path gets the 503 HTML page.
  bitget.queue_replies(fakes::FakeBitget::CONTRACTS_PATH,
                       {fakes::Reply::text("<html>503 Service Temporarily Unavailable</html>", 503)});
  test_support::TempDir dir;
  // Thirty seconds after the 14:00 notice, so the task is booked but not yet due; the minute
  // advanced below passes its entry time.
  core::ManualSleeper sleeper{core::to_utc(make_datetime(2024, 6, 20, 14, 0, 30))};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  runtime.endpoints.bitget_public = runtime.endpoints.bitget_private = bitget.base_url();
  runtime.endpoints.bybit_public = runtime.endpoints.bybit_private = bybit.base_url();
  std::string printed_errors;
  // Runtime-level errors are captured too, to check that the failure reaches them and is not
  // reported as a processing error.
  runtime.log.err = [&](const std::string& text) { printed_errors += text; };
  core::BlockingQueue<NoticeEvent> queue;

  TradeEngineOptions options(settings::TradingMode::LIVE);
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  options.trading.credentials.set(Exchange::BITGET, test_support::BITGET_KEYS);
  options.trading.enabled_exchanges = {Exchange::BITGET, Exchange::BYBIT};
  std::vector<std::string> lines;
  std::vector<std::string> alerts;
  options.callbacks.on_log = [&](const std::string& line) { lines.push_back(line); };
  options.callbacks.on_notify = [&](const std::string& text) { alerts.push_back(text.substr(0, text.find('\n'))); };
  TradeEngine engine(queue, options, runtime);
  // prepare() runs before any event is handled; it is where exchanges without keys get excluded,
  // as the fixture test below checks.
  engine.prepare();

  engine.handle_event(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"ABC"}));
  // Exactly one task is booked, on Bybit's ABCUSDT, with nothing for Bitget.
  ASSERT_EQ(engine.executor()->tasks().size(), 1u);
  EXPECT_EQ(engine.executor()->tasks()[0].market, (market::ExchangeMarket{Exchange::BYBIT, "ABC", "ABCUSDT"}));
  EXPECT_THAT(alerts, ElementsAre("[선물 발견] 거래유의전략", "[매매 예약] Live · 거래유의전략"));
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr("[TradeEngine] 계약 목록 읽기 실패: Bitget — 503")));
  EXPECT_THAT(printed_errors, HasSubstr("[TradeEngine] 계약 목록 읽기 실패: Bitget — 503"));
  EXPECT_THAT(printed_errors, ::testing::Not(HasSubstr("처리 오류")));

  // Moving the manual clock is what makes the task due; run_round then enters it and the fake
  // Bybit shows an open short.
  sleeper.advance(core::Seconds{60});
  engine.executor()->run_round();
  EXPECT_EQ(engine.executor()->tasks()[0].status, TaskStatus::ENTERED);
  EXPECT_GT(bybit.position_size("ABCUSDT", "short"), 0.0);
}

// Live engines over a Bybit account (keys, 100 USDT) and a Gate that lists the coin too.
class LiveEngines : public ::testing::Test {
 protected:
  LiveEngines() {
    // Every endpoint starts unreachable and only Bybit and Gate are pointed at fakes, so any other
    // exchange the engine contacted would fail. Runtime-level log output is discarded.
    runtime.endpoints = test_support::unreachable_endpoints();
    test_support::open_bybit_account(bybit, 100.0, {"ABCUSDT"}, 2.0);
    gate.add_contract("ABC_USDT");
    runtime.endpoints.bybit_public = runtime.endpoints.bybit_private = bybit.base_url();
    runtime.endpoints.gate = gate.base_url(fakes::FakeGate::Host::primary);
    runtime.endpoints.gate_futures = gate.base_url(fakes::FakeGate::Host::futures);
    runtime.log = {[](const std::string&) {}, [](const std::string&) {}};
  }

  // Only Bybit gets keys; each test chooses which exchanges are enabled and in what order. The
  // callbacks lock the fixture's mutex because an engine started with start() calls them from its
  // own thread while the test reads the results.
  TradeEngineOptions live_options(std::vector<Exchange> enabled) {
    TradeEngineOptions out(settings::TradingMode::LIVE);
    out.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
    out.trading.enabled_exchanges = std::move(enabled);
    out.callbacks.on_log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines += line + "\n";
    };
    out.callbacks.on_notify = [this](const std::string& text) {
      std::lock_guard lock(mutex);
      alerts.push_back(text.substr(0, text.find('\n')));
    };
    out.on_trade = [this](const TradeSignal&, const market::ExchangeMarket& market) {
      std::lock_guard lock(mutex);
      trades.push_back(market.market);
    };
    return out;
  }

  fakes::FakeBybit bybit;
  fakes::FakeGate gate;
  test_support::TempDir dir;
  // Half a minute after the notices' 14:00 publication, as in the Bitget test above.
  core::ManualSleeper sleeper{core::to_utc(make_datetime(2024, 6, 20, 14, 0, 30))};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  core::BlockingQueue<NoticeEvent> queue;
  std::mutex mutex;
  std::string lines;
  std::vector<std::string> alerts;
  std::vector<std::string> trades;
};

// Gate first in priority but without keys: the coin goes to Bybit, which can trade it.
TEST_F(LiveEngines, PriorityGoesToTheFirstExchangeThatCanTrade) {
  // Gate comes first but has no keys, so prepare() excludes it with a reason and priority falls
  // through to Bybit.
  TradeEngine engine(queue, live_options({Exchange::GATE, Exchange::BYBIT}), runtime);
  engine.prepare();
  EXPECT_THAT(engine.excluded_exchanges(), ElementsAre(ExcludedExchange{Exchange::GATE, "API 키 없음"}));
  engine.handle_event(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"ABC"}));
  ASSERT_EQ(engine.executor()->tasks().size(), 1u);
  EXPECT_EQ(engine.executor()->tasks()[0].market.exchange, Exchange::BYBIT);
  EXPECT_THAT(trades, ElementsAre("ABCUSDT"));
}

// A signal the executor drops (its deadline passed while it waited) is not announced.
TEST_F(LiveEngines, ASignalPastItsDeadlineIsNeitherAnnouncedNorReported) {
  // The notice is from the previous day, so its warning deadline has passed. The market is still
  // found and announced, but the executor drops the signal, books no task and on_trade is never
  // called.
  TradeEngine engine(queue, live_options({Exchange::BYBIT}), runtime);
  engine.prepare();
  engine.handle_event(event_of(NoticeKind::WARNING, "2024-06-19 09:00:00", {"ABC"}));
  EXPECT_THAT(engine.executor()->tasks(), IsEmpty());
  EXPECT_THAT(alerts, ElementsAre("[선물 발견] 거래유의전략"));
  EXPECT_THAT(trades, IsEmpty());
  EXPECT_THAT(lines, HasSubstr("[Live] 스킵 거래유의전략 ABC — 종료 시각 경과"));
}

// A stop while the coin's market is being looked up leaves the event at the head of the
// queue for the next start: nothing scheduled on a stopped executor, nothing announced.
TEST_F(LiveEngines, AStopDuringTheMarketLookupKeepsTheEventForTheNextStart) {
  // Gate is made fully tradable (keys, balance and price), so the only thing holding the engine
  // back is the slow contract reply.
  gate.add_api_key(test_support::key_of(test_support::GATE_KEYS));
  fakes::FakeUsdtAccount account;
  account.wallet_balance = 100.0;
  gate.set_account(account);
  gate.set_price("ABC_USDT", 2.0);
  const std::string contract_path = fakes::FakeGate::contract_path("ABC_USDT");
  core::HttpSession session;
  core::HttpRequest ask;
  // The test fetches the contract row itself, from the primary host's base plus the path without
  // its /api/v4 prefix. It then queues that row as a reply delayed three seconds, so the engine
  // gets a valid row, but late.
  ask.url = gate.base_url(fakes::FakeGate::Host::primary) + contract_path.substr(std::string("/api/v4").size());
  const std::string row = session.send(ask).body;
  gate.queue_replies(fakes::FakeGate::Host::primary, contract_path,
                     {fakes::Reply::json(row).with_delay(std::chrono::seconds{3})});

  TradeEngineOptions options = live_options({Exchange::GATE});
  options.trading.credentials.set(Exchange::GATE, test_support::GATE_KEYS);
  TradeEngine engine(queue, options, runtime);
  engine.start();
  queue.push(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"ABC"}));
  // The test's own fetch was the first request on this path, so a second one means the engine's
  // lookup is under way.
  const auto asked = [&] { return gate.requests(fakes::FakeGate::Host::primary, contract_path).size() >= 2; };
  ASSERT_TRUE(test_support::eventually(asked));
  // Stop lands while the delayed reply is still outstanding.
  engine.stop();

  // Once stopped, executor() returns null.
  EXPECT_EQ(engine.executor(), nullptr);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.try_pop()->notice.title, "공지");
  EXPECT_THAT(alerts, IsEmpty());
  EXPECT_THAT(trades, IsEmpty());
  EXPECT_THAT(lines, HasSubstr("[TradeEngine] 중지 — 처리 중이던 공지는 다음 시작에 처리: 공지"));
}

// ---- Controller -----------------------------------------------------------------------------

TEST_F(LiveEngines, TheStartLineNamesTheExchangesLeftOut) {
  // The controller builds its own engine from EngineStartOptions. Only Bybit has keys, so the
  // start line must end by naming Gate as left out, with its reason.
  std::vector<std::string> started;
  ControllerCallbacks callbacks;
  callbacks.on_log = [&](const std::string& line) { started.push_back(line); };
  EngineController controller(callbacks, runtime);
  exchange::ExchangeCredentialsStore keys;
  keys.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  EngineStartOptions start(settings::TradingMode::LIVE);
  start.credentials = keys;
  start.enabled_exchanges = std::vector{Exchange::GATE, Exchange::BYBIT};
  controller.start(start);
  // Stopping at once is enough, since start() itself logs the start line.
  controller.stop();
  EXPECT_THAT(started, Contains(AllOf(HasSubstr("엔진 시작 | LIVE"), EndsWith("x | 제외 Gate (API 키 없음)"))));
}

// The open trades are the running executor's unfinished tasks; a stopped controller has none.
TEST_F(LiveEngines, TheControllerListsTheOpenTradesOfItsRun) {
  // No callbacks are given; only open_tasks() is observed. Before start there is no executor, and
  // so no open trade.
  EngineController controller({}, runtime);
  EngineStartOptions start(settings::TradingMode::LIVE);
  start.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  start.enabled_exchanges = std::vector{Exchange::BYBIT};
  EXPECT_THAT(controller.open_tasks(), IsEmpty());
  controller.start(start);
  controller.queue().push(event_of(NoticeKind::WARNING, "2024-06-20 14:00:00", {"ABC"}));
  // The event is processed off the test thread, so the test polls until the task appears.
  ASSERT_TRUE(test_support::eventually([&] { return controller.open_tasks().size() == 1; }));
  const ScheduledTask task = controller.open_tasks()[0];
  EXPECT_EQ(task.market.market, "ABCUSDT");
  EXPECT_EQ(task.status, TaskStatus::PENDING);  // the entry is a minute after the notice; the clock stands
  controller.stop();
  // After stop, the finished run's tasks are no longer listed.
  EXPECT_THAT(controller.open_tasks(), IsEmpty());
}

TEST_F(PaperEngine, TheControllerStartsOnceStopsInOrderAndCleansUpAFailedStart) {
  std::vector<std::string> lines;
  ControllerCallbacks callbacks;
  callbacks.on_log = [&](const std::string& line) { lines.push_back(line); };
  EngineController controller(callbacks, runtime);
  // A stop before any start logs nothing.
  controller.stop();
  EXPECT_THAT(lines, IsEmpty());

  EngineStartOptions start(settings::TradingMode::PAPER);
  start.enabled_exchanges = std::vector{Exchange::BYBIT};
  start.entry_mode = "simultaneous";
  start.weight_label = "50%";
  // The start line names the mode, polling interval, entry mode, weight label and leverage. No
  // poll label or leverage is set here, and the line shows 30 seconds and 10x.
  controller.start(start);
  ASSERT_TRUE(controller.running());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("엔진 시작 | 모의투자 | 감시 30초 ("));
  EXPECT_THAT(lines[0], HasSubstr("| 진입 동시진입모드 | 비중 50% · 10x"));

  EngineStartOptions again = start;
  again.weight_label = "10%";
  // A second start while running is refused with a log line and changes nothing; the 10% label is
  // checked after the restart below.
  controller.start(again);
  EXPECT_EQ(lines.back(), "이미 실행 중입니다.");
  controller.stop();
  EXPECT_EQ(lines.back(), "엔진 종료");
  EXPECT_FALSE(controller.running());

  // A start that fails leaves nothing running and the next start works.
  EngineStartOptions bad = start;
  // An unaccepted poll label makes start throw, and the controller must come back with nothing
  // running and no notice engine left.
  bad.poll_label = "7초";
  EXPECT_ANY_THROW(controller.start(bad));
  EXPECT_FALSE(controller.running());
  EXPECT_EQ(controller.notice_engine(), nullptr);
  // The original options start normally after the failed attempt.
  controller.start(start);
  EXPECT_THAT(lines.back(), HasSubstr("비중 50% · 10x"));  // the refused "10%" never took hold
  controller.stop();
}

}  // namespace
}  // namespace kestovan::engine
