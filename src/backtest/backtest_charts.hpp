#pragma once
// The chart data of one announcement and coin (backtest cases and journal trades alike),
// and the candle windows fetched or stored around each kind of announcement.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/strategy_simulator.hpp"
#include "core/clock.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::backtest {

struct BacktestChartItem {
  std::string symbol;
  std::string exchange;
  std::string notice_title;
  std::string notice_source;
  core::DateTime notice_time{};
  std::string kind;  // "warning", "listing" or "delisting"
  std::optional<core::DateTime> trading_start;
  std::optional<core::DateTime> delist_time;
  std::vector<Candle> candles;  // ascending by time
  std::vector<TradeResult> trades;

  // "{symbol} | {MM-DD HH:MM} | [{source label}] {title cut to 36 characters…}"
  std::string label() const;
  // One candle per time, the given one winning; ascending.
  void merge_candles(const std::vector<Candle>& more);
  // Ignored when a trade of the same strategy and entry time is already there.
  void add_trade(const TradeResult& trade);

  bool operator==(const BacktestChartItem&) const = default;
};

// "{symbol} @ {exchange label} | {kind label} [{source label}] {title cut to 42 characters}"
std::string chart_title(const BacktestChartItem& item);

// Closed (start, end) windows, UTC+9 like the notice time.
using TimeWindow = std::pair<core::DateTime, core::DateTime>;
TimeWindow chart_window_for_warning(core::DateTime notice_time, const settings::StrategyTiming& timing = {});
TimeWindow chart_window_for_listing(core::DateTime notice_time, std::optional<core::DateTime> trading_start,
                                    const settings::StrategyTiming& timing = {});
TimeWindow chart_window_for_delisting(core::DateTime notice_time, std::optional<core::DateTime> delist_time,
                                      const settings::StrategyTiming& timing = {});

}  // namespace kestovan::backtest
