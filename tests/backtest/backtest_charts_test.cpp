#include "backtest/backtest_charts.hpp"

#include <gtest/gtest.h>

namespace kestovan::backtest {
namespace {

using core::make_datetime;
using std::chrono::hours;
using std::chrono::minutes;

const core::DateTime NOTICE = make_datetime(2024, 6, 20, 14, 0);

TEST(BacktestCharts, Windows) {
  EXPECT_EQ(chart_window_for_warning(NOTICE), std::make_pair(NOTICE - minutes{4}, NOTICE + minutes{66}));

  EXPECT_EQ(chart_window_for_listing(NOTICE, std::nullopt), std::make_pair(NOTICE - minutes{5}, NOTICE + minutes{16}));
  const auto start = NOTICE + hours{3};
  EXPECT_EQ(chart_window_for_listing(NOTICE, start),
            std::make_pair(NOTICE - minutes{5}, start + hours{7} + minutes{40}));
  const auto soon = NOTICE + minutes{30};
  EXPECT_EQ(chart_window_for_listing(NOTICE, soon).first, soon - minutes{60});

  settings::StrategyTiming timing;  // hold until delisting
  const auto entry = NOTICE + minutes{1};
  EXPECT_EQ(chart_window_for_delisting(NOTICE, std::nullopt, timing),
            std::make_pair(NOTICE - minutes{5}, entry + hours{48}));
  EXPECT_EQ(chart_window_for_delisting(NOTICE, NOTICE + hours{30}, timing).second, NOTICE + hours{30} + minutes{10});
  timing.delisting_short_hold_minutes = 60;
  EXPECT_EQ(chart_window_for_delisting(NOTICE, entry + minutes{20}, timing).second, entry + minutes{70});
}

TEST(BacktestCharts, LabelAndTitle) {
  BacktestChartItem item;
  item.symbol = "XYZ";
  item.exchange = "gate";
  item.notice_source = "both";
  item.kind = "warning";
  item.notice_time = NOTICE;
  item.notice_title = std::string(36, 'a');
  EXPECT_EQ(item.label(), "XYZ | 06-20 14:00 | [빗썸+업비트] " + std::string(36, 'a'));
  item.notice_title = "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자";  // 37
  EXPECT_EQ(
      item.label(),
      "XYZ | 06-20 14:00 | [빗썸+업비트] 가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아…");

  item.notice_title = std::string(42, 'b');
  EXPECT_EQ(chart_title(item), "XYZ @ Gate | 거래유의 [빗썸+업비트] " + std::string(42, 'b'));
  item.notice_title = " line\n" + std::string(38, 'c') + " ";  // 43 characters once the break is a blank
  EXPECT_EQ(chart_title(item), "XYZ @ Gate | 거래유의 [빗썸+업비트] line " + std::string(36, 'c') + "…");
  item.kind = "other";
  item.notice_source = "kraken";
  item.exchange = "okx";
  item.notice_title = "t";
  EXPECT_EQ(chart_title(item), "XYZ @ okx | other [kraken] t");
}

TEST(BacktestCharts, MergeAndTrades) {
  BacktestChartItem item;
  item.candles = {{NOTICE, 1, 1, 1, 1}, {NOTICE + minutes{1}, 2, 2, 2, 2}};
  item.merge_candles(
      {{NOTICE + minutes{2}, 3, 3, 3, 3}, {NOTICE + minutes{1}, 9, 9, 9, 9}, {NOTICE - minutes{1}, 0, 0, 0, 0}});
  ASSERT_EQ(item.candles.size(), 4u);
  EXPECT_EQ(item.candles[0].time, NOTICE - minutes{1});
  EXPECT_EQ(item.candles[2].close, 9);  // the newer candle of 14:01 wins
  EXPECT_EQ(item.candles[3].time, NOTICE + minutes{2});

  TradeResult trade;
  trade.strategy_id = "거래유의전략";
  trade.entry_time = NOTICE;
  item.add_trade(trade);
  trade.return_pct = 5;
  item.add_trade(trade);  // same strategy and entry time: ignored
  trade.entry_time = NOTICE + minutes{1};
  item.add_trade(trade);
  trade.strategy_id = "상장후 숏";
  item.add_trade(trade);
  ASSERT_EQ(item.trades.size(), 3u);
  EXPECT_EQ(item.trades[0].return_pct, 0);
}

}  // namespace
}  // namespace kestovan::backtest
