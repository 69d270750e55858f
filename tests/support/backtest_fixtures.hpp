#pragma once
// Small builders shared by the backtest and strategy tests.

#include <chrono>
#include <string>
#include <vector>

#include "backtest/strategy_simulator.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::test_support {

// The default options with the four strategy switches as given.
inline settings::StrategyTiming enabled(bool warning, bool listing_long, bool listing_short, bool delisting) {
  settings::StrategyTiming timing;
  timing.enable_warning_short = warning;
  timing.enable_listing_long = listing_long;
  timing.enable_listing_short = listing_short;
  timing.enable_delisting_short = delisting;
  return timing;
}

// `count` one-minute candles from `start`, every price `price`.
inline std::vector<market::Candle> flat(core::DateTime start, int count, double price = 100.0) {
  std::vector<market::Candle> candles;
  for (int i = 0; i < count; ++i) candles.push_back({start + std::chrono::minutes{i}, price, price, price, price});
  return candles;
}

struct Bar {
  double open, high, low, close;
};

// One candle a minute from `start`.
inline std::vector<market::Candle> minutes_from(core::DateTime start, const std::vector<Bar>& bars) {
  std::vector<market::Candle> candles;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    candles.push_back({start + std::chrono::minutes{i}, bars[i].open, bars[i].high, bars[i].low, bars[i].close});
  }
  return candles;
}

// Closes that rise, then fall: the 5/10 averages cross once.
inline std::vector<market::Candle> rise_then_fall(core::DateTime start, int rising, int falling) {
  std::vector<Bar> bars;
  double price = 100;
  for (int i = 0; i < rising; ++i, price += 1) bars.push_back({price, price, price, price});
  for (int i = 0; i < falling; ++i, price -= 3) bars.push_back({price, price, price, price});
  return minutes_from(start, bars);
}

// A closed trade of `strategy` from (entry, entry price) to (exit, exit price); every other
// field as a new TradeResult has it.
inline backtest::TradeResult sample_trade(const std::string& strategy, settings::Side side, core::DateTime entry,
                                          double entry_price, core::DateTime exit, double exit_price) {
  backtest::TradeResult trade;
  trade.strategy_id = strategy;
  trade.side = side;
  trade.entry_time = entry;
  trade.entry_price = entry_price;
  trade.exit_time = exit;
  trade.exit_price = exit_price;
  return trade;
}

}  // namespace kestovan::test_support
