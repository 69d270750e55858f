#include "backtest/strategy_simulator.hpp"

#include <gtest/gtest.h>

#include "strategy/moving_average_cross.hpp"
#include "support/backtest_fixtures.hpp"

namespace kestovan::backtest {
namespace {

using test_support::flat;
using test_support::minutes_from;
using test_support::rise_then_fall;

using core::DateTime;
using core::make_datetime;
using settings::StrategyTiming;

const TradeContext XYZ{"XYZ", "bitget", "[거래유의] 엑스(XYZ)", "bithumb"};
const DateTime T0 = make_datetime(2024, 6, 20, 14, 0);

std::optional<TradeResult> short_trade(const std::vector<Candle>& candles, DateTime entry, DateTime deadline) {
  return simulate_trade(candles, entry, deadline, Side::SHORT, settings::STRATEGY_WARNING_ID, "label", XYZ);
}

TEST(StrategySimulator, LevelsAndReturns) {
  EXPECT_EQ(sl_tp_prices(100, Side::SHORT, 0.03, 0.2), std::make_pair(103.0, 80.0));
  EXPECT_EQ(sl_tp_prices(100, Side::LONG, 0.03, 0.2), std::make_pair(97.0, 120.0));
  EXPECT_DOUBLE_EQ(return_pct(100, 90, Side::SHORT), 10.0);
  EXPECT_DOUBLE_EQ(return_pct(100, 90, Side::LONG), -10.0);
}

TEST(StrategySimulator, StopLossOnTheEntryCandleAndBeforeTakeProfit) {
  // The entry candle's own high reaches the stop-loss (103).
  auto candles = minutes_from(T0, {{100, 103.5, 99, 101}, {101, 101, 50, 60}});
  auto trade = short_trade(candles, T0, T0 + std::chrono::minutes{30});
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->exit_reason, ExitReason::STOP_LOSS);
  EXPECT_EQ(trade->exit_time, T0);
  EXPECT_DOUBLE_EQ(trade->exit_price, 103.0);
  EXPECT_DOUBLE_EQ(trade->return_pct, -3.0);

  // One candle touches both levels: the stop-loss wins.
  candles = minutes_from(T0, {{100, 100, 100, 100}, {100, 110, 70, 90}});
  trade = short_trade(candles, T0, T0 + std::chrono::minutes{30});
  EXPECT_EQ(trade->exit_reason, ExitReason::STOP_LOSS);
  EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{1});

  // A candle that opens beyond the take-profit still exits at exactly the level.
  candles = minutes_from(T0, {{100, 100, 100, 100}, {75, 76, 70, 72}});
  trade = short_trade(candles, T0, T0 + std::chrono::minutes{30});
  EXPECT_EQ(trade->exit_reason, ExitReason::TAKE_PROFIT);
  EXPECT_DOUBLE_EQ(trade->exit_price, 80.0);
  EXPECT_DOUBLE_EQ(trade->return_pct, 20.0);
}

TEST(StrategySimulator, LongStopsAtExactlyTheLevel) {
  const auto candles = minutes_from(T0, {{100, 101, 99, 100}, {100, 100, 97.0, 98}});
  const auto trade = simulate_trade(candles, T0, T0 + std::chrono::minutes{10}, Side::LONG,
                                    settings::STRATEGY_LISTING_LONG_ID, "label", XYZ);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->stop_loss_price, 97.0);
  EXPECT_EQ(trade->take_profit_price, 120.0);
  EXPECT_EQ(trade->exit_reason, ExitReason::STOP_LOSS);
  EXPECT_DOUBLE_EQ(trade->return_pct, -3.0);
}

TEST(StrategySimulator, TimeExitAtTheLastCandleAtOrBeforeTheDeadline) {
  auto candles = flat(T0, 5);
  candles[3].close = 95;  // 14:03
  candles[4].close = 90;  // 14:04, after the deadline
  auto trade = short_trade(candles, T0, T0 + std::chrono::minutes{3});
  EXPECT_EQ(trade->exit_reason, ExitReason::TIME);
  EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{3});
  EXPECT_DOUBLE_EQ(trade->exit_price, 95.0);

  // A gap at the deadline: the last candle before it counts.
  candles.erase(candles.begin() + 3);
  trade = short_trade(candles, T0, T0 + std::chrono::minutes{3});
  EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{2});

  // The deadline lies before the entry candle: exit = entry.
  trade = short_trade(candles, T0 + std::chrono::minutes{1}, T0);
  EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{1});
  EXPECT_EQ(trade->return_pct, 0.0);
  EXPECT_EQ(trade->exit_reason, ExitReason::TIME);

  EXPECT_FALSE(short_trade(candles, T0 + std::chrono::minutes{10}, T0 + std::chrono::hours{1}));
  EXPECT_FALSE(short_trade({}, T0, T0 + std::chrono::hours{1}));
}

// Without a stop, a hold is finished only when a candle starts at or after its deadline's
// minute; a series that ends before leaves the trade incomplete at the last candle there was.
TEST(StrategySimulator, AHoldThatRunsPastTheCandlesIsIncomplete) {
  auto candles = flat(T0, 31);  // 14:00 to 14:30
  candles.back().close = 90;
  const struct {
    const char* what;
    DateTime deadline;
    ExitReason reason;
  } rows[] = {
      {"the deadline an hour past the last candle", T0 + std::chrono::minutes{60}, ExitReason::OPEN},
      {"the deadline one minute past the last candle", T0 + std::chrono::minutes{31}, ExitReason::OPEN},
      {"the last candle starts at the deadline", T0 + std::chrono::minutes{30}, ExitReason::TIME},
      {"the last candle starts in the deadline's minute", T0 + std::chrono::seconds{30 * 60 + 37}, ExitReason::TIME},
  };
  for (const auto& row : rows) {
    const auto trade = short_trade(candles, T0, row.deadline);
    ASSERT_TRUE(trade) << row.what;
    EXPECT_EQ(trade->exit_reason, row.reason) << row.what;
    EXPECT_EQ(trade->is_incomplete(), row.reason == ExitReason::OPEN) << row.what;
    EXPECT_EQ(trade->has_exit(), row.reason != ExitReason::OPEN) << row.what;
    EXPECT_FALSE(trade->is_open) << row.what;  // no live position
    // Either way the last candle is what is known.
    EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{30}) << row.what;
    EXPECT_DOUBLE_EQ(trade->return_pct, 10.0) << row.what;
    EXPECT_EQ(format_return_pct(*trade), row.reason == ExitReason::OPEN ? "미완료" : "+10.00%") << row.what;
  }

  // A stop reached within the candles ends the trade, however early they stop.
  candles[10].high = 104;
  EXPECT_EQ(short_trade(candles, T0, T0 + std::chrono::hours{2})->exit_reason, ExitReason::STOP_LOSS);

  // A delisting short held until a delisting its candles never reach: not a +10 % trade.
  auto fading = flat(T0, 121);
  fading.back().close = 90;
  const auto delisting =
      run_strategy_delisting_short(fading, T0 - std::chrono::minutes{1}, XYZ, T0 + std::chrono::hours{3});
  ASSERT_TRUE(delisting);
  EXPECT_DOUBLE_EQ(delisting->return_pct, 10.0);
  EXPECT_EQ(format_return_pct(*delisting), "미완료");
  // The result row keeps every field, its exit reason "open".
  const auto row = delisting->to_row();
  EXPECT_EQ(row["exit_reason"], "open");
  EXPECT_EQ(row["exit_time"], "2024-06-20 16:00:00");
  EXPECT_EQ(row.size(), 15u);
}

TEST(StrategySimulator, WarningShortEntersAfterTheDelayAndLaterCandlesStillTrade) {
  const DateTime notice = T0 + std::chrono::seconds{37};
  auto candles = flat(T0, 90);
  candles[1].open = 101;   // 14:01
  candles[61].close = 99;  // 15:01
  const auto trade = run_strategy_a(candles, notice, XYZ);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->entry_time, T0 + std::chrono::minutes{1});
  EXPECT_EQ(trade->entry_price, 101);
  EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{61});
  EXPECT_EQ(trade->exit_price, 99);
  EXPECT_EQ(trade->strategy_label, "거래유의전략 — 공지 +1분 숏 60분");

  // Candles only from 14:05 on: entered at the first later candle.
  const auto late = flat(T0 + std::chrono::minutes{5}, 10);
  EXPECT_EQ(run_strategy_a(late, notice, XYZ)->entry_time, T0 + std::chrono::minutes{5});
}

TEST(StrategySimulator, DelistingShortHoldsUntilTheDelisting) {
  const auto candles = flat(T0, 200);
  const auto trade = run_strategy_delisting_short(candles, T0, XYZ, T0 + std::chrono::minutes{120});
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->strategy_id, "디리스트숏");
  EXPECT_EQ(trade->exit_time, T0 + std::chrono::minutes{120});
}

TEST(StrategySimulator, ListingLongReturnRange) {
  StrategyTiming timing;
  const DateTime start = T0 + std::chrono::minutes{10};
  auto candles = flat(T0, 15);
  candles[1].open = 98;  // the +1 minute entry is cheaper: a better return at the same exit
  candles[10].close = 102;
  auto trade = run_strategy_listing_long(candles, T0, XYZ, timing, start);
  ASSERT_TRUE(trade);
  EXPECT_DOUBLE_EQ(trade->return_pct, 2.0);
  EXPECT_DOUBLE_EQ(*trade->return_pct_min, 2.0);
  EXPECT_NEAR(*trade->return_pct_max, 4.0 / 98 * 100, 1e-9);
  EXPECT_EQ(format_return_pct(*trade), "+2.00%~+4.08%");

  candles[1].open = 100;
  trade = run_strategy_listing_long(candles, T0, XYZ, timing, start);
  EXPECT_EQ(format_return_pct(*trade), "+2.00%");

  // Trading start one minute after the notice with exit offset -1: the deadline is the notice.
  timing.listing_long_exit_offset_minutes = -1;
  EXPECT_FALSE(run_strategy_listing_long(candles, T0, XYZ, timing, T0 + std::chrono::minutes{1}));
  EXPECT_FALSE(run_strategy_listing_long(candles, T0, XYZ, timing, std::nullopt));
}

TEST(StrategySimulator, ListingShortEntersAtTheCrossingCandle) {
  const DateTime start = T0 - std::chrono::minutes{10};  // the scan begins at T0
  const auto candles = rise_then_fall(T0 - std::chrono::minutes{5}, 20, 40);
  const auto cross = strategy::find_death_cross(candles, T0, T0 + std::chrono::hours{6});
  ASSERT_TRUE(cross);
  const auto trade = run_strategy_b2_death_cross_short(candles, start, XYZ);
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->entry_time, *cross);
  EXPECT_EQ(trade->strategy_id, "상장후 숏");
}

TEST(StrategySimulator, ReturnTextsAndRows) {
  TradeResult a;
  a.return_pct = 1.25;
  TradeResult b;
  b.return_pct = -0.5;
  b.return_pct_min = 2.1;
  b.return_pct_max = -0.5;
  EXPECT_EQ(format_return_pct(a), "+1.25%");
  EXPECT_EQ(format_return_pct(b), "-0.50%~+2.10%");
  TradeResult same_range = a;  // range fields that agree show the trade's own return
  same_range.return_pct_min = 1.0;
  same_range.return_pct_max = 1.0000001;
  EXPECT_EQ(format_return_pct(same_range), "+1.25%");
  TradeResult open = a;
  open.is_open = true;
  EXPECT_EQ(format_return_pct(open), "보유중");
  const std::vector<TradeResult> trades{a, b};
  EXPECT_EQ(sum_return_range(trades), std::make_pair(0.75, 3.35));
  EXPECT_EQ(format_total_return_pct(trades), "+0.75%~+3.35%");
  EXPECT_EQ(format_total_return_pct({}), "+0.00%");
  TradeResult c;
  c.return_pct = -1.25;
  EXPECT_EQ(format_total_return_pct(std::vector<TradeResult>{a, c}), "+0.00%");

  TradeResult row_trade;
  row_trade.strategy_id = "거래유의전략";
  row_trade.entry_time = make_datetime(2024, 6, 5, 7, 8, 9);
  row_trade.exit_time = make_datetime(2024, 6, 5, 8, 8, 9);
  row_trade.entry_price = 0.123456789123;
  row_trade.return_pct = 1.00005;  // ties go to even at the 4th decimal of the exact value
  row_trade.return_pct_max = 2.5;
  const auto row = row_trade.to_row();
  EXPECT_EQ(row["entry_time"], "2024-06-05 07:08:09");
  EXPECT_EQ(row["entry_price"], 0.12345679);
  EXPECT_FALSE(row.contains("return_pct_min"));
  EXPECT_EQ(row["return_pct_max"], 2.5);
  EXPECT_EQ(row.begin().key(), "strategy");
}

}  // namespace
}  // namespace kestovan::backtest
