#pragma once
// Small builders shared by the backtest tests.

#include <chrono>
#include <vector>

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

}  // namespace kestovan::test_support
