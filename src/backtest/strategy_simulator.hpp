#pragma once
// Simulated trades over the one-minute candles around one announcement: the intrabar
// stop-loss / take-profit rule and one runner per notice strategy (the listing short enters
// at the moving-average death cross). Pure computation; candles are read in place, never
// copied.
//
// Every time is a UTC+9 wall-clock value; candles are in ascending time order, one per
// minute start.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::backtest {

using market::Candle;
using Candles = std::span<const Candle>;

using Side = settings::Side;
using settings::to_text;  // "long", "short"

enum class ExitReason { TIME, STOP_LOSS, TAKE_PROFIT, OPEN };
std::string_view to_text(ExitReason reason);  // "time", "stop_loss", "take_profit", "open"

struct TradeResult {
  std::string strategy_id;
  std::string strategy_label;
  std::string symbol;
  std::string exchange;
  Side side = Side::SHORT;
  std::string notice_title;
  std::string notice_source;
  core::DateTime entry_time{};
  core::DateTime exit_time{};
  double entry_price = 0.0;
  double exit_price = 0.0;
  ExitReason exit_reason = ExitReason::TIME;
  double return_pct = 0.0;
  double stop_loss_price = 0.0;
  double take_profit_price = 0.0;
  std::optional<double> return_pct_min;
  std::optional<double> return_pct_max;
  bool is_open = false;

  // A simulated hold whose candles end before its deadline: exit reason "open" on a trade
  // that is no live position. Its exit fields hold the last candle there was, not an exit;
  // backtest scores and summaries leave it out and count it apart.
  bool is_incomplete() const { return exit_reason == ExitReason::OPEN && !is_open; }
  // Ended by a stop, a take-profit or its deadline: neither open nor incomplete.
  bool has_exit() const { return exit_reason != ExitReason::OPEN && !is_open; }

  // The flat row of the backtest result file.
  nlohmann::ordered_json to_row() const;

  bool operator==(const TradeResult&) const = default;
};

// Who and what a simulated trade is about.
struct TradeContext {
  std::string symbol;
  std::string exchange;
  std::string notice_title;
  std::string notice_source;
};

// (stop-loss price, take-profit price) for the fractions (0.03 is 3 %).
std::pair<double, double> sl_tp_prices(double entry_price, Side side, double stop_loss_pct, double take_profit_pct);
// Percent of the entry price, without leverage or fees.
double return_pct(double entry_price, double exit_price, Side side);

// Index of the first candle at or after the minute of `entry_time` (candles.size() when
// there is none).
std::size_t entry_candle_index(Candles candles, core::DateTime entry_time);

// How a position entered at the open of candles[entry_index] ends: the candles up to the
// deadline are walked in order, the stop-loss tested before the take-profit within each;
// without either, the close of the last candle starting at or before the deadline. When no
// candle starts at or after the deadline's minute the hold runs past the candles there are:
// without a stop the exit is the last candle's close with reason OPEN (incomplete).
struct TradeExit {
  std::size_t index;  // the exit candle
  double price;
  ExitReason reason;
};
TradeExit walk_to_exit(Candles candles, std::size_t entry_index, core::DateTime deadline, Side side, double stop_loss,
                       double take_profit);

// One trade entered at the open of the first candle at or after `entry_time` and held to
// `exit_deadline`, ended earlier by the stop-loss (tested first within a candle) or the
// take-profit. Absent when no candle starts at or after the entry minute.
std::optional<TradeResult> simulate_trade(Candles candles, core::DateTime entry_time, core::DateTime exit_deadline,
                                          Side side, std::string_view strategy_id, std::string_view strategy_label,
                                          const TradeContext& context, const settings::StrategyTiming& timing = {});

std::optional<TradeResult> run_strategy_a(Candles candles, core::DateTime notice_time, const TradeContext& context,
                                          const settings::StrategyTiming& timing = {});
std::optional<TradeResult> run_strategy_delisting_short(Candles candles, core::DateTime notice_time,
                                                        const TradeContext& context,
                                                        std::optional<core::DateTime> delist_time,
                                                        const settings::StrategyTiming& timing = {});
std::optional<TradeResult> run_strategy_listing_long(Candles candles, core::DateTime notice_time,
                                                     const TradeContext& context,
                                                     const settings::StrategyTiming& timing = {},
                                                     std::optional<core::DateTime> trading_start = std::nullopt);
std::optional<TradeResult> run_strategy_b2_death_cross_short(Candles candles, core::DateTime trading_start,
                                                             const TradeContext& context,
                                                             const settings::StrategyTiming& timing = {});

// "+1.25%", "-0.50%~+2.10%" for a range, "보유중" for an open trade, "미완료" for an
// incomplete one.
std::string format_return_pct(const TradeResult& trade);

// The trades in order without the incomplete ones: what backtest scores and summaries count.
std::vector<TradeResult> complete_trades(std::span<const TradeResult> trades);
int count_incomplete(std::span<const TradeResult> trades);
// What a score or summary that left incomplete trades out appends to its line:
// " | 미완료 {count}건 제외 (캔들 부족)", nothing for 0.
std::string format_incomplete_note(int count);
// (sum of lower bounds, sum of upper bounds); absent for no trades.
std::optional<std::pair<double, double>> sum_return_range(std::span<const TradeResult> trades);
std::string format_total_return_pct(std::span<const TradeResult> trades);

}  // namespace kestovan::backtest
