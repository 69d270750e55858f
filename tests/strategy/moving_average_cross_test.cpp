/*
 * Tests find_death_cross, which reports the time at which a fast simple moving average of closes
 * drops below a slow one. The results are checked against a direct mean over candle positions, on
 * a rise-then-fall series, on one with missing minutes, at the smallest series that can cross, on
 * flat series at awkward prices, and on seeded random walks measured in exchange ticks.
 */
#include "strategy/moving_average_cross.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/backtest_fixtures.hpp"

namespace kestovan::strategy {
namespace {

using core::DateTime;
using market::Candle;
using test_support::minutes_from;
using test_support::rise_then_fall;

const DateTime T0 = core::make_datetime(2024, 6, 20, 14, 0);

// The cross by the definition: each average is the plain mean of its own window of closes.
std::optional<DateTime> by_positions(const std::vector<Candle>& series, int fast = 5, int slow = 10) {
  // Mean of the p closes ending at position i, inclusive. Because it counts positions, not clock
  // minutes, missing minutes do not change the window.
  auto sma = [&](std::size_t i, int p) {
    double sum = 0;
    for (std::size_t k = i + 1 - static_cast<std::size_t>(p); k <= i; ++k) sum += series[k].close;
    return sum / p;
  };
  // Starting at max(fast, slow) gives the position before i a full slow window. A cross is fast at
  // or above slow one position earlier and below it now, reported at the later candle's time.
  for (auto i = static_cast<std::size_t>(std::max(fast, slow)); i < series.size(); ++i) {
    if (sma(i - 1, fast) >= sma(i - 1, slow) && sma(i, fast) < sma(i, slow)) return series[i].time;
  }
  return std::nullopt;
}

// One-minute bars whose open, high, low and close all equal the given close.
std::vector<Candle> closes_from(DateTime start, const std::vector<double>& closes) {
  std::vector<test_support::Bar> bars;
  for (const double close : closes) bars.push_back({close, close, close, close});
  return minutes_from(start, bars);
}

TEST(MovingAverageCross, DeathCrossOnPositions) {
  const auto candles = rise_then_fall(T0, 20, 10);
  const auto cross = find_death_cross(candles, T0, T0 + std::chrono::hours{1});
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross, by_positions(candles));

  // Outside the scan window: not found.
  EXPECT_FALSE(find_death_cross(candles, T0, *cross - std::chrono::minutes{1}));
  // Moving either end of the scan window one minute past the cross makes it unfound, so the window
  // decides where a cross may be reported.
  EXPECT_FALSE(find_death_cross(candles, *cross + std::chrono::minutes{1}, T0 + std::chrono::hours{1}));

  // Gaps are not filled: a series missing minutes right before the fall still crosses where
  // its positions say.
  auto gapped = rise_then_fall(T0, 20, 10);
  // Removes positions 14 to 18, five candles, so the minutes are no longer contiguous.
  gapped.erase(gapped.begin() + 14, gapped.begin() + 19);
  ASSERT_TRUE(by_positions(gapped));
  EXPECT_EQ(find_death_cross(gapped, T0, T0 + std::chrono::hours{1}), by_positions(gapped));

  // Exactly `slow` candles: nothing; slow + 1 candles: only the last position can cross.
  const std::vector<Candle> ten(candles.begin() + 11, candles.begin() + 21);
  // Ten candles equal the slow window, leaving no earlier position with full windows to compare
  // against.
  EXPECT_FALSE(find_death_cross(ten, T0, T0 + std::chrono::hours{1}));
  const auto down = minutes_from(T0, {{9, 9, 9, 9},
                                      {9, 9, 9, 9},
                                      {9, 9, 9, 9},
                                      {9, 9, 9, 9},
                                      {9, 9, 9, 9},
                                      {10, 10, 10, 10},
                                      {10, 10, 10, 10},
                                      {10, 10, 10, 10},
                                      {10, 10, 10, 10},
                                      {10, 10, 10, 10},
                                      {1, 1, 1, 1}});
  // At position 9 the fast mean of 10 is at or above the slow mean of 9.5. At position 10 the fast
  // mean is (4*10+1)/5 = 8.2 and the slow mean is (4*9+5*10+1)/10 = 8.7, so the cross falls at T0
  // plus 10 minutes.
  EXPECT_EQ(find_death_cross(down, T0, T0 + std::chrono::hours{1}), T0 + std::chrono::minutes{10});
}

// Equal windows must give equal averages: rounding noise is no cross.
TEST(MovingAverageCross, FlatMarketsNeverCross) {
  const DateTime end = T0 + std::chrono::hours{24};
  // Because "at or above" counts equality as no cross, equal windows must give exactly equal
  // means; summing the same price in different orders or counts must not drift.
  for (const double close : {0.0123, 0.1, 0.3, 1.7, 2.06, 12.34}) {
    const auto candles = closes_from(T0, std::vector<double>(400, close));
    // {10, 5} passes a fast period longer than the slow one, which must not cross on a flat series
    // either.
    for (const auto& [fast, slow] : {std::pair{5, 10}, {3, 20}, {7, 30}, {10, 5}}) {
      EXPECT_FALSE(find_death_cross(candles, T0, end, fast, slow)) << close << " " << fast << "/" << slow;
    }
  }
}

TEST(MovingAverageCross, DeathCrossOnTickSizedPathsMatchesThePlainMean) {
  // The fixed seed makes every path repeat from run to run, so a failing path number can be
  // replayed.
  std::mt19937 random(20240620);
  std::uniform_int_distribution<int> step(-2, 2);
  const DateTime end = T0 + std::chrono::hours{24};
  for (const double tick : {0.0001, 0.001, 0.01}) {
    for (int path = 0; path < 100; ++path) {
      std::vector<double> closes;
      long ticks = 1000;
      for (int i = 0; i < 300; ++i) {
        // Prices move at most two ticks per minute and never fall below one tick, so every close
        // is a positive multiple of the tick size.
        ticks = std::max(1L, ticks + step(random));
        closes.push_back(static_cast<double>(ticks) * tick);
      }
      const auto candles = closes_from(T0, closes);
      // The comparison covers both the time and the no-cross case, since nullopt must match
      // nullopt.
      ASSERT_EQ(find_death_cross(candles, T0, end, 5, 10), by_positions(candles, 5, 10)) << tick << " #" << path;
      ASSERT_EQ(find_death_cross(candles, T0, end, 3, 20), by_positions(candles, 3, 20)) << tick << " #" << path;
    }
  }
}

}  // namespace
}  // namespace kestovan::strategy
