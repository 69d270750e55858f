// The whole live loop over real HTTP: an announcement on the fake Bithumb board becomes a
// short on the fake Bybit with its take-profit and stop-loss, is closed at its deadline by a
// reduce-only order, is journaled, and every step reaches the fake Telegram in order. The
// clock is a ManualSleeper, so the half hour between entry and exit passes at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "engine/notice_engine.hpp"
#include "engine/trade_engine.hpp"
#include "exchange/futures_account.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "fakes/fake_telegram.hpp"
#include "journal/journal_reconcile.hpp"
#include "journal/journal_store.hpp"
#include "strategy/moving_average_cross.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_notifier.hpp"

namespace kestovan::engine {
namespace {

using core::make_datetime;
using fakes::FakeBybit;
using settings::Exchange;
using std::chrono::minutes;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr int CAUTION = 5;

fakes::BithumbNotice caution(std::int64_t id, const std::string& coin, const std::string& published_at) {
  return {CAUTION, id, fmt::format("[거래유의] {}({}) 거래유의종목 지정 안내", coin, coin), std::nullopt, published_at,
          "",      ""};
}

class LiveLoop : public ::testing::Test {
 protected:
  LiveLoop() {
    test_support::open_bybit_account(bybit, 200.0, {"XRPUSDT"}, 2.0);
    runtime.endpoints.bithumb_notice = bithumb.base_url();
    runtime.endpoints.bybit_public = runtime.endpoints.bybit_private = bybit.base_url();
    runtime.endpoints.telegram = telegram_api.base_url();
  }

  void at(core::DateTime time) {
    sleeper.advance(
        core::Seconds(core::to_utc(time) - std::chrono::time_point_cast<std::chrono::seconds>(sleeper.now())));
  }

  fakes::FakeBithumbSite bithumb;
  FakeBybit bybit;
  fakes::FakeTelegram telegram_api;
  test_support::TempDir dir;
  core::ManualSleeper sleeper{core::to_utc(make_datetime(2024, 6, 20, 10))};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  core::BlockingQueue<NoticeEvent> queue;
};

TEST_F(LiveLoop, ACautionBecomesAShortThatClosesAtItsDeadline) {
  telegram::TelegramNotifier notifier({true, fakes::FakeTelegram::TOKEN, "chat"}, {&runtime.endpoints, &sleeper, {}});
  NoticeEngine::Options notice_options;
  notice_options.sources = {settings::NoticeSource::BITHUMB};
  notice_options.state_dir = dir.path();
  notice_options.sleeper = &sleeper;
  notice_options.endpoints = &runtime.endpoints;
  NoticeEngine notices(queue, notice_options);

  TradeEngineOptions options(settings::TradingMode::LIVE);
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  options.trading.timing.warning_entry_delay_minutes = 1;
  options.trading.timing.warning_hold_minutes = 30;
  options.trading.timing.warning_stop_loss_pct = 0.03;
  options.trading.timing.warning_take_profit_pct = 0.2;
  options.trading.weight_label = "50%";
  options.trading.enabled_exchanges = {Exchange::BYBIT};
  options.callbacks.on_notify = [&](const std::string& text) { notifier.notify_live_trade(text); };
  std::vector<std::string> lines;
  options.callbacks.on_log = [&](const std::string& line) { lines.push_back(line); };
  TradeEngine trades(queue, options, runtime);
  trades.prepare();
  LiveTradeExecutor& executor = *trades.executor();

  bithumb.add_notice(caution(1, "OLD", "2024-06-19 09:00:00"));
  notices.begin_session();
  notices.poll();  // the first poll registers what is already there
  bithumb.add_notice(caution(2, "XRP", "2024-06-20 10:00:20"));
  at(make_datetime(2024, 6, 20, 10, 0, 30));
  notices.poll();
  auto event = queue.try_pop();
  ASSERT_TRUE(event);
  trades.handle_event(*event);
  ASSERT_EQ(executor.tasks().size(), 1u);

  at(make_datetime(2024, 6, 20, 10, 1, 20));
  executor.run_round();
  ASSERT_EQ(executor.tasks()[0].status, TaskStatus::ENTERED);
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_EQ(bybit.triggers().size(), 2u);
  // The entry line ends with the time from the notice engine's publication to the order.
  EXPECT_THAT(lines, Contains(AllOf(HasSubstr("[Live] 진입 OK SHORT XRP"), HasSubstr("지정 안내 · 공지→주문 "),
                                    EndsWith(" ms\n"))));
  const auto order = test_support::body_of(bybit.requests(FakeBybit::ORDER_CREATE_PATH).at(0));
  EXPECT_EQ(order["side"], "Sell");
  EXPECT_EQ(order["takeProfit"], "1.6");
  EXPECT_EQ(order["stopLoss"], "2.06");

  bybit.set_price("XRPUSDT", 1.8);
  at(make_datetime(2024, 6, 20, 10, 31, 20));
  executor.run_round();
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  const auto close = test_support::body_of(bybit.requests(FakeBybit::ORDER_CREATE_PATH).at(1));
  EXPECT_EQ(close["side"], "Buy");
  EXPECT_EQ(close["reduceOnly"], true);

  const auto entries = journal::load_journal(journal::journal_path(dir.path()), sleeper);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, "closed");
  EXPECT_EQ(entries[0].exit_reason, "time");
  EXPECT_EQ(entries[0].notice_id, "2");
  EXPECT_DOUBLE_EQ(*entries[0].return_pct, 10.0);
  // The hot path's times, to the millisecond, on the test's clock.
  EXPECT_THAT(entries[0].notice_seen_at, ::testing::StartsWith("2024-06-20T10:00:3"));
  EXPECT_EQ(entries[0].scheduled_at, entries[0].notice_seen_at);
  EXPECT_EQ(entries[0].order_sent_at, "2024-06-20T10:01:20.000");
  EXPECT_EQ(entries[0].order_answered_at.size(), 23u);

  ASSERT_TRUE(notifier.wait_idle(std::chrono::milliseconds{30000}));
  std::vector<std::string> heads;
  for (const auto& text : telegram_api.texts()) heads.push_back(text.substr(0, text.find('\n', text.find('\n') + 1)));
  EXPECT_THAT(heads,
              ElementsAre("【Kestovan】\n[선물 발견] 거래유의전략", "【Kestovan】\n[매매 예약] Live · 거래유의전략",
                          "【Kestovan】\n[Live 진입] 거래유의전략", "【Kestovan】\n[Live 청산] 거래유의전략"));
  EXPECT_THAT(telegram_api.texts().back(), HasSubstr("수익률 +10.00%"));
}

// A listing: the long enters as the notice appears and closes when trading starts; the
// post-listing short watches completed candles from its scan start and enters on the cross.
TEST_F(LiveLoop, AListingGivesALongBeforeTradingAndAShortOnTheDeathCross) {
  bybit.add_instrument("NEWUSDT");
  bybit.set_price("NEWUSDT", 2.0);
  const core::DateTime trading = make_datetime(2024, 6, 20, 12);
  // Rising until 12:39, then falling: the averages cross some minutes later.
  std::vector<double> closes;
  for (int i = 0; i < 60; ++i) closes.push_back(2.0 + 0.01 * i);
  for (int i = 0; i < 40; ++i) closes.push_back(2.58 - 0.04 * i);
  const core::DateTime first = trading - minutes{20};
  bybit.set_candles("NEWUSDT", fakes::candles_from_prices(core::epoch_seconds(first), closes));

  TradeEngineOptions options(settings::TradingMode::LIVE);
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  auto& timing = options.trading.timing;
  timing.enable_listing_long = timing.enable_listing_short = true;
  timing.listing_long_exit_offset_minutes = 0;
  timing.listing_short_scan_delay_minutes = 10;
  timing.listing_short_scan_hours = 6;
  timing.listing_short_hold_minutes = 60;
  options.trading.weight_label = "30%";
  options.trading.enabled_exchanges = {Exchange::BYBIT};
  TradeEngine trades(queue, options, runtime);
  trades.prepare();
  LiveTradeExecutor& executor = *trades.executor();

  NoticeEvent listing;
  listing.kind = NoticeKind::LISTING;
  listing.notice.id = 9;
  listing.notice.title = "[마켓 추가] 뉴코인(NEW) 원화 마켓 추가";
  listing.notice.published_at = "2024-06-20 10:00:00";
  listing.notice.content_text = "거래 개시 시점 : 2024.06.20 오후 12:00";
  listing.symbols = {{"뉴코인", "NEW"}};
  trades.handle_event(listing);
  ASSERT_EQ(executor.tasks().size(), 2u);

  at(make_datetime(2024, 6, 20, 10, 0, 5));
  executor.run_round();
  EXPECT_EQ(executor.tasks()[0].status, TaskStatus::ENTERED);
  EXPECT_GT(bybit.position_size("NEWUSDT", "long"), 0.0);
  EXPECT_EQ(executor.tasks()[1].status, TaskStatus::PENDING);

  at(trading);
  executor.run_round();
  EXPECT_EQ(executor.tasks()[0].status, TaskStatus::CLOSED);
  EXPECT_EQ(bybit.position_size("NEWUSDT", "long"), 0.0);

  std::vector<market::Candle> same;
  for (std::size_t i = 0; i < closes.size(); ++i) {
    same.push_back({first + minutes{static_cast<int>(i)}, closes[i], closes[i], closes[i], closes[i]});
  }
  const auto cross = strategy::find_death_cross(same, trading + minutes{10}, trading + std::chrono::hours{6},
                                                timing.listing_short_ma_fast, timing.listing_short_ma_slow);
  ASSERT_TRUE(cross);
  for (core::DateTime now = trading + minutes{10}; now <= *cross + minutes{2}; now += minutes{1}) {
    at(now + std::chrono::seconds{5});
    executor.run_round();
  }
  const ScheduledTask short_task = executor.tasks()[1];
  ASSERT_EQ(short_task.status, TaskStatus::ENTERED);
  EXPECT_EQ(short_task.entry_time, *cross);
  EXPECT_GT(bybit.position_size("NEWUSDT", "short"), 0.0);

  const auto entries = journal::load_journal(journal::journal_path(dir.path()), sleeper);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].strategy_id, "상장후 숏");
  EXPECT_EQ(entries[0].status, "open");
  EXPECT_EQ(entries[1].strategy_id, "상장전 롱");
  EXPECT_EQ(entries[1].exit_reason, "time");
}

// Simultaneous entry: one signal, two exchanges, two orders with their own margins.
TEST_F(LiveLoop, SimultaneousModeEntersOnEveryExchangeListingTheCoin) {
  fakes::FakeBitget bitget;
  bitget.add_api_key(test_support::key_of(test_support::BITGET_KEYS));
  fakes::FakeUsdtAccount account;
  account.wallet_balance = 300.0;
  bitget.set_account(account);
  bitget.add_contract("XRPUSDT");
  bitget.set_price("XRPUSDT", 2.0);
  runtime.endpoints.bitget_public = runtime.endpoints.bitget_private = bitget.base_url();

  TradeEngineOptions options(settings::TradingMode::LIVE);
  options.trading.credentials.set(Exchange::BITGET, test_support::BITGET_KEYS);
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  options.trading.weight_label = "50%";
  options.trading.enabled_exchanges = {Exchange::BITGET, Exchange::BYBIT};
  options.entry_mode = "simultaneous";
  TradeEngine trades(queue, options, runtime);
  trades.prepare();

  NoticeEvent caution_event;
  caution_event.kind = NoticeKind::WARNING;
  caution_event.notice.id = 3;
  caution_event.notice.title = "[거래유의] 엑스알피(XRP) 거래유의종목 지정 안내";
  caution_event.notice.published_at = "2024-06-20 09:58:30";  // due at once
  caution_event.symbols = {{"엑스알피", "XRP"}};
  trades.handle_event(caution_event);
  trades.executor()->run_round();

  const auto tasks = trades.executor()->tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].market.exchange, Exchange::BITGET);
  EXPECT_EQ(tasks[0].status, TaskStatus::ENTERED);
  EXPECT_EQ(tasks[0].margin_usdt, 150.0);
  EXPECT_EQ(tasks[1].market.exchange, Exchange::BYBIT);
  EXPECT_EQ(tasks[1].status, TaskStatus::ENTERED);
  EXPECT_EQ(tasks[1].margin_usdt, 100.0);
  EXPECT_GT(bitget.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);
}

// Two trades on one coin and exchange, a close that the window's sync records in between,
// and Gate filling one order in part and another not at all. At the end every position on
// the exchanges is an open journal entry's with the entry's own quantity, no trigger order
// waits without its position, and no alert tells of a trade that did not happen.
TEST_F(LiveLoop, OverlappingTradesASyncCloseAndThinGateFillsLeaveTheBooksMatchingTheJournal) {
  fakes::FakeGate gate;
  gate.add_api_key(test_support::key_of(test_support::GATE_KEYS));
  fakes::FakeUsdtAccount account;
  account.wallet_balance = 200.0;
  gate.set_account(account);
  gate.set_dual_mode(true);
  for (const char* contract : {"ABC_USDT", "DEF_USDT"}) {
    gate.add_contract(contract);
    gate.set_price(contract, 2.0);
  }
  gate.set_depth("ABC_USDT", 12, 2.0);  // 12 of the 30 contracts asked for
  gate.set_depth("DEF_USDT", 0, 2.0);   // nothing at all
  runtime.endpoints.gate = gate.base_url(fakes::FakeGate::Host::primary);
  runtime.endpoints.gate_futures = gate.base_url(fakes::FakeGate::Host::futures);

  TradeEngineOptions options(settings::TradingMode::LIVE);
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  options.trading.credentials.set(Exchange::GATE, test_support::GATE_KEYS);
  options.trading.timing.warning_entry_delay_minutes = 1;
  options.trading.timing.warning_hold_minutes = 30;
  options.trading.timing.warning_stop_loss_pct = 0.03;
  options.trading.timing.warning_take_profit_pct = 0.2;
  options.trading.timing.enable_delisting_short = true;
  options.trading.weight_label = "30%";
  options.trading.enabled_exchanges = {Exchange::BYBIT, Exchange::GATE};
  std::vector<std::string> alerts;
  options.callbacks.on_notify = [&](const std::string& text) { alerts.push_back(text); };
  TradeEngine trades(queue, options, runtime);
  trades.prepare();
  LiveTradeExecutor& executor = *trades.executor();
  const auto event = [](NoticeKind kind, int id, const std::string& ticker, const std::string& published) {
    NoticeEvent out;
    out.kind = kind;
    out.notice.id = id;
    out.notice.title = fmt::format("공지 {} ({})", id, ticker);
    out.notice.published_at = published;
    out.symbols = {{ticker, ticker}};
    return out;
  };
  const auto round_at = [&](core::DateTime time) {
    at(time);
    executor.run_round();
  };

  // A caution short on Bybit, then a delisting short of the same coin there: one position.
  trades.handle_event(event(NoticeKind::WARNING, 1, "XRP", "2024-06-20 09:59:00"));
  round_at(make_datetime(2024, 6, 20, 10, 0, 5));
  trades.handle_event(event(NoticeKind::DELISTING, 2, "XRP", "2024-06-20 01:00:00"));  // UTC: 10:00 in Korea
  round_at(make_datetime(2024, 6, 20, 10, 1, 5));
  ASSERT_EQ(executor.tasks().size(), 2u);
  EXPECT_EQ(executor.tasks()[0].status, TaskStatus::ENTERED);
  EXPECT_EQ(executor.tasks()[1].status, TaskStatus::SKIPPED);

  // The first short is stopped out, and the window's sync records it.
  bybit.set_price("XRPUSDT", 2.07);
  ASSERT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  at(make_datetime(2024, 6, 20, 10, 5));
  core::HttpSession window_session;
  const auto synced = journal::reconcile_journal_positions(
      journal::JournalFiles::in(dir.path()), options.trading.credentials,
      exchange::ExchangeAccess{&window_session, runtime.endpoints, runtime.sleeper}, {});
  ASSERT_EQ(synced.size(), 1u);

  // A new caution on the same coin takes the free position; two more go to Gate.
  trades.handle_event(event(NoticeKind::WARNING, 3, "XRP", "2024-06-20 10:05:00"));
  trades.handle_event(event(NoticeKind::WARNING, 4, "ABC", "2024-06-20 10:05:00"));
  trades.handle_event(event(NoticeKind::WARNING, 5, "DEF", "2024-06-20 10:05:00"));
  round_at(make_datetime(2024, 6, 20, 10, 6, 5));
  // The first short's deadline passes without an order; the second keeps its position.
  const std::size_t bybit_orders = bybit.requests(FakeBybit::ORDER_CREATE_PATH).size();
  round_at(make_datetime(2024, 6, 20, 10, 31, 5));
  EXPECT_EQ(bybit.requests(FakeBybit::ORDER_CREATE_PATH).size(), bybit_orders);

  const auto tasks = executor.tasks();
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(tasks[0].status, TaskStatus::CLOSED);
  EXPECT_EQ(tasks[2].status, TaskStatus::ENTERED);
  EXPECT_EQ(tasks[3].status, TaskStatus::ENTERED);
  EXPECT_EQ(tasks[3].quantity, 12.0);
  EXPECT_EQ(tasks[4].status, TaskStatus::ERROR);
  EXPECT_EQ(executor.allocator()->reserved_total(Exchange::GATE), tasks[3].margin_usdt);

  // Every position is an open entry's, with its quantity, and every open entry has one.
  const auto entries = journal::load_journal(journal::journal_path(dir.path()), sleeper);
  std::vector<std::string> open_entries;
  for (const auto& entry : entries) {
    if (entry.status == "open") open_entries.push_back(fmt::format("{} {} {} {}", entry.exchange, entry.symbol, entry.side, *entry.quantity));
  }
  std::vector<std::string> held;
  for (const auto& position : bybit.positions()) {
    held.push_back(fmt::format("bybit {} {} {}", exchange::normalize_position_symbol({}, position.symbol), position.side, position.size));
  }
  for (const auto& position : gate.positions()) {
    held.push_back(fmt::format("gate {} {} {}", exchange::normalize_position_symbol({}, position.symbol), position.side, position.size));
  }
  EXPECT_THAT(held, ::testing::UnorderedElementsAreArray(open_entries));
  EXPECT_EQ(held.size(), 2u);

  // No trigger order without its position.
  const auto has_position = [](const auto& positions, const fakes::FakeTrigger& trigger) {
    return std::any_of(positions.begin(), positions.end(), [&](const fakes::FakePosition& position) {
      return position.symbol == trigger.symbol && position.side == trigger.side;
    });
  };
  for (const auto& trigger : bybit.triggers()) EXPECT_TRUE(has_position(bybit.positions(), trigger)) << trigger.symbol;
  for (const auto& trigger : gate.triggers()) EXPECT_TRUE(has_position(gate.positions(), trigger)) << trigger.symbol;

  // Entry alerts for the three trades that happened; for DEF only its failure.
  std::vector<std::string> entry_alerts;
  for (const auto& alert : alerts) {
    if (alert.starts_with("[Live 진입]")) entry_alerts.push_back(alert);
    EXPECT_FALSE(alert.starts_with("[Live 청산]")) << alert;  // nothing the executor closed itself
  }
  ASSERT_EQ(entry_alerts.size(), 3u);
  EXPECT_THAT(entry_alerts[0], HasSubstr("XRP"));
  EXPECT_THAT(entry_alerts[1], HasSubstr("XRP"));
  EXPECT_THAT(entry_alerts[2], HasSubstr("ABC"));
  EXPECT_THAT(alerts, Contains(AllOf(HasSubstr("[Live 진입 실패]"), HasSubstr("DEF"))));
}

}  // namespace
}  // namespace kestovan::engine
