#pragma once
// The moving-average death cross that times the listing short, in the backtest and in live
// trading alike. Pure computation over one-minute candles in ascending time order (UTC+9
// wall-clock times); the candles are read in place.

#include <optional>
#include <span>

#include "core/clock.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::strategy {

// The time of the first candle within [scan_start, scan_end] at which the fast simple
// moving average falls below the slow one (averages over positions, gaps not filled).
std::optional<core::DateTime> find_death_cross(std::span<const market::Candle> candles, core::DateTime scan_start,
                                               core::DateTime scan_end, int fast = 5, int slow = 10);

}  // namespace kestovan::strategy
