#pragma once
// The option sweep: instead of the full cross product of every option, one strategy is
// optimised at a time (a step), each step trying every combination of that strategy's own
// options while the others keep their current values. This module holds the steps, the
// candidate timings in generation order, the combination counts and their formula texts,
// which trades a step scores and how, the one-line option label of a timing, the
// statistics and breakdown texts of the result, and the coverage timings whose widest
// windows the loader fetches so that any later sweep finds its candles.
//
// Everything here is stateless and safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backtest/strategy_simulator.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::backtest {

// Step keys.
inline constexpr std::string_view SWEEP_STEP_WARNING = "warning";
inline constexpr std::string_view SWEEP_STEP_LISTING_LONG = "listing_long";
inline constexpr std::string_view SWEEP_STEP_LISTING_SHORT = "listing_short";
inline constexpr std::string_view SWEEP_STEP_DELISTING = "delisting";
inline constexpr std::string_view SWEEP_STEP_ENTRY_SHARED = "entry_shared";

struct SweepStep {
  std::string key;
  std::string label;  // "거래유의숏", "상장전 롱", "상장후 숏", "디리스트숏", "진입시점(유의·디리스트)"
  bool operator==(const SweepStep&) const = default;
};

struct SweepPlanRow {
  std::string label;
  int count = 0;
  std::string formula;  // "진입2×보유3×손절2×익절4=48"; empty for an unknown step
  bool operator==(const SweepPlanRow&) const = default;
};

// (total, avg, count) of the scored trades, compared in that order, higher is better.
struct SweepScore {
  double total = 0.0;
  double avg = 0.0;
  int count = 0;
  auto operator<=>(const SweepScore&) const = default;
};

// Statistics of a group of trades; all zero for none. Returns are percent. Incomplete
// trades (TradeResult::is_incomplete) are counted apart and nowhere else.
struct TradeStats {
  int count = 0;
  int wins = 0;  // return above 0
  double win_rate = 0.0;
  double avg = 0.0;
  double total = 0.0;
  // Set (per-strategy statistics only) when a trade of the group carries a return range.
  std::optional<double> total_min;
  std::optional<double> total_max;
  int incomplete = 0;  // incomplete trades, left out of every figure above
  bool operator==(const TradeStats&) const = default;
};

// Strategy id -> statistics, in the order they were built.
using StrategyStats = std::vector<std::pair<std::string, TradeStats>>;
const TradeStats* find_stats(const StrategyStats& stats, std::string_view strategy_id);

// The strategy ids whose trades a step scores; nothing for a key without its own row.
std::optional<std::span<const std::string_view>> sweep_step_strategy_ids(std::string_view step_key);

// The steps of a base timing, in order, each only when its strategies are enabled.
std::vector<SweepStep> build_per_strategy_sweep_steps(const settings::StrategyTiming& base);
// Copies of `current` with only the step's fields replaced, the last option varying
// fastest. An unknown key gives `current` alone.
std::vector<settings::StrategyTiming> generate_sweep_step_timings(const settings::StrategyTiming& current,
                                                                  std::string_view step_key);
std::string describe_sweep_step_detail(std::string_view step_key, const settings::StrategyTiming& timing);
std::vector<SweepPlanRow> describe_per_strategy_sweep_plan(const settings::StrategyTiming& base);
int count_per_strategy_sweep_combinations(const settings::StrategyTiming& base);

// The complete trades of the step's strategies.
std::vector<TradeResult> filter_results_for_sweep(std::span<const TradeResult> trades, std::string_view step_key);
SweepScore sweep_step_score(std::span<const TradeResult> trades);

// "유의(1m→60m) | 숏MA5/10 진입후 1시간 | 디리스트(1m진입→폐지시점까지) | 유의SL3%/TP20% · …"
std::string advanced_timing_label(const settings::StrategyTiming& timing);

// The 28 timings whose widest candle windows (timing_max_bounds) the loader fetches.
std::vector<settings::StrategyTiming> generate_advanced_timings();

TradeStats summarize_results(std::span<const TradeResult> trades);
// As summarize_results, plus the two sums of sum_return_range when a trade has a range.
TradeStats stats_from_trades(std::span<const TradeResult> trades);
// Per strategy family, for the included families only (an included family without trades
// gets all-zero statistics): "거래유의전략", "상장전 롱", "상장후 숏", "디리스트숏".
StrategyStats summarize_display_groups(std::span<const TradeResult> trades, bool include_warning, bool include_listing,
                                       bool include_delisting);
// "{indent}{label}: {count}건 | 합계 {total} | 승률 {win_rate}%", then the incomplete note.
std::string format_stats_line(std::string_view label, const TradeStats& stats, std::string_view indent);
// One line per included family (listings under "[상장]" when warnings are included too),
// ending in a line break; "{indent}(거래 없음)\n" without any statistics.
std::string format_combo_breakdown(const StrategyStats& by_strategy, bool include_warning, bool include_listing,
                                   bool include_delisting, std::string_view indent = "      ");

}  // namespace kestovan::backtest
