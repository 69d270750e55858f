#pragma once
// A generated set of backtest cases with realistic window lengths: warnings ~70 one-minute
// candles, listings ~8 hours, delistings up to 48 hours, about 440,000 candles in all.
// Candles are seeded random walks with a few designed moves (a drop after a caution notice, a
// pump and fade after a listing's trading start, a drift down into a delisting) so that every
// strategy trades.
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "backtest/backtest_runner.hpp"
#include "core/clock.hpp"

namespace kestovan::bench {

using backtest::Candle;
using core::DateTime;
using std::chrono::hours;
using std::chrono::minutes;

struct CaseSet {
  std::vector<backtest::WarningBacktestCase> warnings;
  std::vector<backtest::ListingBacktestCase> listings;
  std::vector<backtest::DelistingBacktestCase> delistings;
  std::size_t candles = 0;
};

class Walk {
 public:
  explicit Walk(std::uint64_t seed) : random_(seed) {}

  // `count` candles from `start`, each close moving by `drift` plus noise of `sigma`
  // (fractions per minute); `shape(i)` adds a designed move.
  template <typename Shape>
  std::vector<Candle> candles(DateTime start, int count, double price, double sigma, Shape shape) {
    std::normal_distribution<double> step(0.0, sigma);
    std::normal_distribution<double> wick(0.0, sigma / 2);
    std::vector<Candle> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const double open = price;
      price *= 1.0 + step(random_) + shape(i);
      const double close = price;
      const double high = std::max(open, close) * (1.0 + std::abs(wick(random_)));
      const double low = std::min(open, close) * (1.0 - std::abs(wick(random_)));
      out.push_back({start + minutes{i}, open, high, low, close});
    }
    return out;
  }

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  std::mt19937_64 random_;
};

inline CaseSet make_cases() {
  CaseSet set;
  Walk walk(20240620);
  const DateTime first_notice = core::make_datetime(2024, 6, 1, 9, 0, 17);

  for (int n = 0; n < 100; ++n) {
    backtest::WarningBacktestCase item;
    item.entry.symbol = fmt::format("W{}", n);
    item.entry.notice.title = fmt::format("[거래유의] W{}", n);
    item.entry.notice.published_at = "2024-06-01 09:00:17";
    item.entry.sources = {n % 3 == 0 ? "upbit" : "bithumb"};
    item.notice_time = first_notice + hours{7 * n};
    item.market_info = {settings::Exchange::GATE, item.entry.symbol, item.entry.symbol + "_USDT"};
    // A caution notice often starts a slide a few minutes in.
    item.candles = walk.candles(item.notice_time - minutes{4}, 71, 1.0 + n % 7, 0.003,
                                [&](int i) { return (i > 6 && i < 30 && n % 2 == 0) ? -0.004 : 0.0; });
    set.warnings.push_back(std::move(item));
  }

  for (int n = 0; n < 100; ++n) {
    backtest::ListingBacktestCase item;
    item.notice.symbol = fmt::format("L{}", n);
    item.notice.title = fmt::format("[마켓 추가] L{}(L{})", n, n);
    item.notice.published_at = "2024-06-01 10:00:00";
    item.notice_time = first_notice + hours{5 * n} + minutes{3};
    const int lead = walk.uniform(20, 60);
    item.trading_start = item.notice_time + minutes{lead};
    item.market_info = {settings::Exchange::BITGET, *item.notice.symbol, *item.notice.symbol + "USDT"};
    // Pump into the trading start, then fade: the fast average crosses below the slow one.
    const int start_offset = lead + 5;
    item.candles = walk.candles(item.notice_time - minutes{5}, 480, 0.5 + n % 5, 0.002, [&](int i) {
      if (i < start_offset) return 0.002;
      if (i < start_offset + 25) return 0.004;
      if (i < start_offset + 60) return -0.005;
      return 0.0;
    });
    set.listings.push_back(std::move(item));
  }

  for (int n = 0; n < 150; ++n) {
    backtest::DelistingBacktestCase item;
    item.entry.symbol = fmt::format("D{}", n);
    item.entry.notice.title = fmt::format("Binance Will Delist D{}", n);
    item.entry.notice.published_at = "2024-06-01 03:00 UTC";
    item.notice_time = first_notice + hours{3 * n} + minutes{1};
    int length = 0;
    if (n % 10 == 9) {
      length = 48 * 60 + 15;  // delisting time unknown: held 24 hours, fetched for 48
    } else {
      const int hours_to_delist = walk.uniform(38, 47);
      item.delist_time = item.notice_time + hours{hours_to_delist};
      length = hours_to_delist * 60 + 15;
    }
    item.market_info = {settings::Exchange::BYBIT, item.entry.symbol, item.entry.symbol + "USDT"};
    item.candles = walk.candles(item.notice_time - minutes{5}, length, 2.0 + n % 9, 0.0015,
                                [](int i) { return i < 600 ? -0.0001 : 0.0; });
    set.delistings.push_back(std::move(item));
  }

  for (const auto& item : set.warnings) set.candles += item.candles.size();
  for (const auto& item : set.listings) set.candles += item.candles.size();
  for (const auto& item : set.delistings) set.candles += item.candles.size();
  return set;
}

}  // namespace kestovan::bench
