#include "backtest/strategy_simulator.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "core/text.hpp"
#include "settings/config.hpp"
#include "strategy/moving_average_cross.hpp"

namespace kestovan::backtest {

using core::DateTime;
using nlohmann::ordered_json;

namespace {

constexpr double SAME_RETURN = 0.000001;

std::string row_time(DateTime time) { return core::format_datetime(time, "%Y-%m-%d %H:%M:%S"); }

std::string signed_pct(double value) { return core::format_signed_pct(value, 2); }

std::pair<double, double> bounds(const TradeResult& trade) {
  if (trade.return_pct_min && trade.return_pct_max) {
    return std::minmax(*trade.return_pct_min, *trade.return_pct_max);
  }
  return {trade.return_pct, trade.return_pct};
}

std::string range_text(double low, double high) {
  if (std::abs(high - low) < SAME_RETURN) return signed_pct(low);
  return fmt::format("{}~{}", signed_pct(low), signed_pct(high));
}

}  // namespace

std::string_view to_text(ExitReason reason) {
  switch (reason) {
    case ExitReason::TIME: return "time";
    case ExitReason::STOP_LOSS: return "stop_loss";
    case ExitReason::TAKE_PROFIT: return "take_profit";
    case ExitReason::OPEN: return "open";
  }
  return "time";
}

ordered_json TradeResult::to_row() const {
  ordered_json row = ordered_json::object();
  row["strategy"] = strategy_id;
  row["strategy_label"] = strategy_label;
  row["symbol"] = symbol;
  row["exchange"] = exchange;
  row["side"] = to_text(side);
  row["notice_title"] = notice_title;
  row["notice_source"] = notice_source;
  row["entry_time"] = row_time(entry_time);
  row["exit_time"] = row_time(exit_time);
  row["entry_price"] = core::round_to_decimals(entry_price, 8);
  row["exit_price"] = core::round_to_decimals(exit_price, 8);
  row["exit_reason"] = to_text(exit_reason);
  row["return_pct"] = core::round_to_decimals(return_pct, 4);
  row["stop_loss_price"] = core::round_to_decimals(stop_loss_price, 8);
  row["take_profit_price"] = core::round_to_decimals(take_profit_price, 8);
  if (return_pct_min) row["return_pct_min"] = core::round_to_decimals(*return_pct_min, 4);
  if (return_pct_max) row["return_pct_max"] = core::round_to_decimals(*return_pct_max, 4);
  return row;
}

std::pair<double, double> sl_tp_prices(double entry_price, Side side, double stop_loss_pct, double take_profit_pct) {
  if (side == Side::SHORT) return {entry_price * (1 + stop_loss_pct), entry_price * (1 - take_profit_pct)};
  return {entry_price * (1 - stop_loss_pct), entry_price * (1 + take_profit_pct)};
}

double return_pct(double entry_price, double exit_price, Side side) {
  if (side == Side::SHORT) return (entry_price - exit_price) / entry_price * 100;
  return (exit_price - entry_price) / entry_price * 100;
}

std::size_t entry_candle_index(Candles candles, DateTime entry_time) {
  const DateTime minute = std::chrono::floor<std::chrono::minutes>(entry_time);
  return static_cast<std::size_t>(
      std::lower_bound(candles.begin(), candles.end(), minute,
                       [](const Candle& candle, DateTime time) { return candle.time < time; }) -
      candles.begin());
}

TradeExit walk_to_exit(Candles candles, std::size_t entry_index, DateTime deadline, Side side, double stop_loss,
                       double take_profit) {
  TradeExit exit{entry_index, candles[entry_index].open, ExitReason::TIME};
  for (std::size_t i = entry_index; i < candles.size() && candles[i].time <= deadline; ++i) {
    const Candle& candle = candles[i];
    const bool stopped = side == Side::SHORT ? candle.high >= stop_loss : candle.low <= stop_loss;
    const bool took_profit = side == Side::SHORT ? candle.low <= take_profit : candle.high >= take_profit;
    exit.index = i;
    if (stopped) return {i, stop_loss, ExitReason::STOP_LOSS};
    if (took_profit) return {i, take_profit, ExitReason::TAKE_PROFIT};
    exit.price = candle.close;
  }
  if (candles.back().time < std::chrono::floor<std::chrono::minutes>(deadline)) exit.reason = ExitReason::OPEN;
  return exit;
}

std::optional<TradeResult> simulate_trade(Candles candles, DateTime entry_time, DateTime exit_deadline, Side side,
                                          std::string_view strategy_id, std::string_view strategy_label,
                                          const TradeContext& context, const settings::StrategyTiming& timing) {
  const std::size_t entry_index = entry_candle_index(candles, entry_time);
  if (entry_index >= candles.size()) return std::nullopt;
  const Candle& entry = candles[entry_index];
  const auto [stop_loss_pct, take_profit_pct] = timing.sl_tp_for(strategy_id);
  const auto [stop_loss, take_profit] = sl_tp_prices(entry.open, side, stop_loss_pct, take_profit_pct);
  const TradeExit exit = walk_to_exit(candles, entry_index, exit_deadline, side, stop_loss, take_profit);

  TradeResult trade;
  trade.strategy_id = strategy_id;
  trade.strategy_label = strategy_label;
  trade.symbol = context.symbol;
  trade.exchange = context.exchange;
  trade.side = side;
  trade.notice_title = context.notice_title;
  trade.notice_source = context.notice_source;
  trade.entry_time = entry.time;
  trade.exit_time = candles[exit.index].time;
  trade.entry_price = entry.open;
  trade.exit_price = exit.price;
  trade.exit_reason = exit.reason;
  trade.return_pct = return_pct(entry.open, exit.price, side);
  trade.stop_loss_price = stop_loss;
  trade.take_profit_price = take_profit;
  return trade;
}

std::optional<TradeResult> run_strategy_a(Candles candles, DateTime notice_time, const TradeContext& context,
                                          const settings::StrategyTiming& timing) {
  const DateTime entry = notice_time + std::chrono::minutes{timing.warning_entry_delay_minutes};
  const DateTime deadline = entry + std::chrono::minutes{timing.warning_hold_minutes};
  const auto id = settings::STRATEGY_WARNING_ID;
  return simulate_trade(candles, entry, deadline, Side::SHORT, id, timing.label_for(id), context, timing);
}

std::optional<TradeResult> run_strategy_delisting_short(Candles candles, DateTime notice_time,
                                                        const TradeContext& context,
                                                        std::optional<DateTime> delist_time,
                                                        const settings::StrategyTiming& timing) {
  const DateTime entry = notice_time + std::chrono::minutes{timing.warning_entry_delay_minutes};
  const DateTime deadline = timing.delisting_short_exit_deadline(entry, delist_time);
  const auto id = settings::STRATEGY_DELISTING_SHORT_ID;
  return simulate_trade(candles, entry, deadline, Side::SHORT, id, timing.label_for(id), context, timing);
}

std::optional<TradeResult> run_strategy_listing_long(Candles candles, DateTime notice_time, const TradeContext& context,
                                                     const settings::StrategyTiming& timing,
                                                     std::optional<DateTime> trading_start) {
  if (!trading_start) return std::nullopt;
  const DateTime deadline = timing.listing_long_exit_deadline(*trading_start);
  const auto id = settings::STRATEGY_LISTING_LONG_ID;
  const std::string label = timing.label_for(id);
  auto trade_at = [&](int delay) -> std::optional<TradeResult> {
    const DateTime entry = notice_time + std::chrono::minutes{delay};
    if (deadline <= entry) return std::nullopt;
    return simulate_trade(candles, entry, deadline, Side::LONG, id, label, context, timing);
  };

  auto primary = trade_at(settings::LISTING_LONG_ENTRY_FIXED_MINUTES);
  if (!primary) return std::nullopt;
  double low = primary->return_pct;
  double high = primary->return_pct;
  bool has_alternative = false;
  const auto [first_delay, last_delay] = settings::LISTING_LONG_ENTRY_RANGE_MINUTES;
  for (int delay = first_delay; delay <= last_delay; ++delay) {
    if (delay == settings::LISTING_LONG_ENTRY_FIXED_MINUTES) continue;
    if (const auto alternative = trade_at(delay)) {
      has_alternative = true;
      low = std::min(low, alternative->return_pct);
      high = std::max(high, alternative->return_pct);
    }
  }
  if (has_alternative) {
    primary->return_pct_min = low;
    primary->return_pct_max = high;
  }
  return primary;
}

std::optional<TradeResult> run_strategy_b2_death_cross_short(Candles candles, DateTime trading_start,
                                                             const TradeContext& context,
                                                             const settings::StrategyTiming& timing) {
  const DateTime scan_start = timing.listing_short_scan_start(trading_start);
  const DateTime scan_end = scan_start + std::chrono::hours{timing.listing_short_scan_hours};
  const auto signal =
      strategy::find_death_cross(candles, scan_start, scan_end, timing.listing_short_ma_fast, timing.listing_short_ma_slow);
  if (!signal) return std::nullopt;
  const auto id = settings::STRATEGY_LISTING_SHORT_ID;
  return simulate_trade(candles, *signal, *signal + std::chrono::minutes{timing.listing_short_hold_minutes},
                        Side::SHORT, id, timing.label_for(id), context, timing);
}

std::string format_return_pct(const TradeResult& trade) {
  if (trade.is_open) return "보유중";
  if (trade.is_incomplete()) return "미완료";
  const auto [low, high] = bounds(trade);
  if (std::abs(high - low) < SAME_RETURN) return signed_pct(trade.return_pct);
  return range_text(low, high);
}

std::vector<TradeResult> complete_trades(std::span<const TradeResult> trades) {
  std::vector<TradeResult> kept;
  std::copy_if(trades.begin(), trades.end(), std::back_inserter(kept),
               [](const TradeResult& trade) { return !trade.is_incomplete(); });
  return kept;
}

int count_incomplete(std::span<const TradeResult> trades) {
  return static_cast<int>(
      std::count_if(trades.begin(), trades.end(), [](const TradeResult& trade) { return trade.is_incomplete(); }));
}

std::string format_incomplete_note(int count) {
  if (count == 0) return {};
  return fmt::format(" | 미완료 {}건 제외 (캔들 부족)", count);
}

std::optional<std::pair<double, double>> sum_return_range(std::span<const TradeResult> trades) {
  if (trades.empty()) return std::nullopt;
  double low = 0.0;
  double high = 0.0;
  for (const TradeResult& trade : trades) {
    const auto [trade_low, trade_high] = bounds(trade);
    low += trade_low;
    high += trade_high;
  }
  return std::make_pair(low, high);
}

std::string format_total_return_pct(std::span<const TradeResult> trades) {
  const auto sums = sum_return_range(trades);
  if (!sums) return "+0.00%";
  return range_text(sums->first, sums->second);
}

}  // namespace kestovan::backtest
