#pragma once
// The optimal-combination search over cases already in memory (no network): which kinds
// of cases take part, the sweep steps run one after the other (each fixing the best
// options of one strategy before the next starts), the run record of a simulation, and
// the texts that present the winner and the option labels that set the panel to it.
//
// The search runs on one background worker and only reads the cases; they must not change
// while it runs. Its log callback is called on that worker.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/advanced_backtest.hpp"
#include "backtest/backtest_runner.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::backtest {

// Scope of a run: "warning", "listing", "delisting", "all" or "none". "all" includes every
// kind of case, "none" none.
bool scope_includes_warning(std::string_view scope);
bool scope_includes_listing(std::string_view scope);
bool scope_includes_delisting(std::string_view scope);

struct InteractiveRunRecord {
  int run_index = 0;      // in the sweep: candidate timings tried so far
  std::string timestamp;  // UTC+9, "2024-06-20T12:01:00"
  settings::StrategyTiming timing;
  std::string label;                 // advanced_timing_label
  std::vector<TradeResult> results;  // every trade, the incomplete ones too
  // The figures below count the complete trades only.
  double total = 0.0;  // percent
  double avg = 0.0;
  int count = 0;
  double win_rate = 0.0;
  StrategyStats by_strategy;  // the families of the run's scope
  double total_min = 0.0;
  double total_max = 0.0;
  int incomplete = 0;  // the incomplete trades left out

  // "+1.25%", or "{total_min}%~{total_max}%" when the two sums differ.
  std::string total_text() const;

  bool operator==(const InteractiveRunRecord&) const = default;
};

// Quiet, chart-less simulation of the cases the scope includes: warnings, listings, then
// delistings.
std::vector<TradeResult> run_simulation_on_cases(const std::vector<WarningBacktestCase>& warning_cases,
                                                 const std::vector<ListingBacktestCase>& listing_cases,
                                                 const std::vector<DelistingBacktestCase>& delisting_cases,
                                                 const settings::StrategyTiming& timing, std::string_view scope);

// Statistics of the trades, stamped with the current UTC+9 time.
InteractiveRunRecord build_run_record(std::vector<TradeResult> trades, const settings::StrategyTiming& timing,
                                      std::string_view scope, int run_index);

// The kinds of loaded cases whose strategies the timing enables; "none" when nothing fits.
std::string resolve_optimal_strategy_scope(std::string_view case_scope, const settings::StrategyTiming& timing);

// Scores sweep candidates exactly as
//   sweep_step_score(filter_results_for_sweep(run_simulation_on_cases(..., candidate, scope), step_key))
// does (same trades, same order, same sums to the last bit), but simulates only the
// strategies the step scores and builds no trade records or labels. Absent when the step's
// strategies make no trade. Keeps references to the cases, which must outlive it and stay
// unchanged; candles are read in place. Not for concurrent use.
class SweepScorer {
 public:
  SweepScorer(const std::vector<WarningBacktestCase>& warning_cases,
              const std::vector<ListingBacktestCase>& listing_cases,
              const std::vector<DelistingBacktestCase>& delisting_cases, std::string_view scope);

  std::optional<SweepScore> score(const settings::StrategyTiming& candidate, std::string_view step_key);

 private:
  // Death-cross signal of one listing case for one set of scan options.
  struct CrossMemo {
    int fast = 0;
    int slow = 0;
    core::DateTime scan_start{};
    core::DateTime scan_end{};
    std::optional<core::DateTime> signal;
  };

  const std::optional<core::DateTime>& death_cross(std::size_t listing_index, const settings::StrategyTiming& timing);

  const std::vector<WarningBacktestCase>& warning_cases_;
  const std::vector<ListingBacktestCase>& listing_cases_;
  const std::vector<DelistingBacktestCase>& delisting_cases_;
  bool warnings_ = false;
  bool listings_ = false;
  bool delistings_ = false;
  std::vector<std::vector<CrossMemo>> crosses_;  // per listing case
};

struct OptimalSweepResult {
  std::optional<InteractiveRunRecord> best;  // absent when no step produced a record
  int combinations = 0;                      // candidate timings over all steps
};

// Runs the steps of build_per_strategy_sweep_steps on the cases of the search scope and
// returns the record of the last step. Every problem is logged, never thrown.
OptimalSweepResult sweep_optimal_timing(const std::vector<WarningBacktestCase>& warning_cases,
                                        const std::vector<ListingBacktestCase>& listing_cases,
                                        const std::vector<DelistingBacktestCase>& delisting_cases,
                                        std::string_view case_scope, const settings::StrategyTiming& timing,
                                        const TextSink& log = {});

// The log block that presents the winner.
std::string format_optimal_combo_log(const InteractiveRunRecord& record, std::string_view scope, int combinations);
// The question whether to apply the winner, with its option labels.
std::string format_optimal_combo_message(const InteractiveRunRecord& record, int combinations,
                                         std::string_view scope = "all");

// Option key ("warning_entry", "short_ma", "listing_take_profit", …) -> drop-down label.
std::map<std::string, std::string, std::less<>> timing_to_gui_labels(const settings::StrategyTiming& timing);

}  // namespace kestovan::backtest
