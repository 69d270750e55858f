// The full option sweep (all four strategies on, 170 candidates) over a generated set of
// cases with realistic window lengths: warnings ~70 one-minute candles, listings ~8 hours,
// delistings up to 48 hours, about 440,000 candles in all. Candles are seeded random walks
// with a few designed moves (a drop after a caution notice, a pump and fade after a
// listing's trading start, a drift down into a delisting) so that every strategy trades.
//
// BM_OptionSweep is the search as the application runs it; BM_OptionSweepPlainPath scores
// every candidate by full simulation with trade records (run_simulation_on_cases), the
// reference the lean scorer must match.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "backtest/interactive_backtest.hpp"
#include "generated_cases.hpp"

namespace {

using namespace kestovan;
using backtest::Candle;
using core::DateTime;
using std::chrono::hours;
using std::chrono::minutes;

using bench::CaseSet;
using bench::make_cases;

const CaseSet& cases() {
  static const CaseSet set = make_cases();
  return set;
}

settings::StrategyTiming all_strategies() {
  settings::StrategyTiming timing;
  timing.enable_listing_long = true;
  return timing;
}

void report_size(benchmark::State& state) {
  const CaseSet& set = cases();
  state.counters["cases"] = static_cast<double>(set.warnings.size() + set.listings.size() + set.delistings.size());
  state.counters["candles"] = static_cast<double>(set.candles);
}

void BM_OptionSweep(benchmark::State& state) {
  const CaseSet& set = cases();
  const auto timing = all_strategies();
  backtest::OptimalSweepResult result;
  for (auto _ : state) {
    result = backtest::sweep_optimal_timing(set.warnings, set.listings, set.delistings, "all", timing);
    benchmark::DoNotOptimize(result);
  }
  report_size(state);
  state.counters["combinations"] = result.combinations;
  // The winner's trades per strategy family: every strategy must trade for the figure to mean much.
  if (result.best) {
    for (const auto& [id, stats] : result.best->by_strategy) state.counters[id] = stats.count;
  }
}
BENCHMARK(BM_OptionSweep)->Unit(benchmark::kMillisecond);

// The same steps with every candidate scored from full trade records.
void BM_OptionSweepPlainPath(benchmark::State& state) {
  const CaseSet& set = cases();
  for (auto _ : state) {
    settings::StrategyTiming current = all_strategies();
    int tried = 0;
    for (const auto& step : backtest::build_per_strategy_sweep_steps(current)) {
      std::optional<backtest::SweepScore> best;
      settings::StrategyTiming step_best = current;
      for (const auto& candidate : backtest::generate_sweep_step_timings(current, step.key)) {
        ++tried;
        const auto trades = backtest::filter_results_for_sweep(
            backtest::run_simulation_on_cases(set.warnings, set.listings, set.delistings, candidate, "all"), step.key);
        if (trades.empty()) continue;
        const auto score = backtest::sweep_step_score(trades);
        if (!best || score > *best) {
          best = score;
          step_best = candidate;
        }
      }
      current = step_best;
      auto record = backtest::build_run_record(
          backtest::run_simulation_on_cases(set.warnings, set.listings, set.delistings, current, "all"), current, "all",
          tried);
      benchmark::DoNotOptimize(record);
    }
  }
  report_size(state);
}
BENCHMARK(BM_OptionSweepPlainPath)->Unit(benchmark::kMillisecond);

// One full simulation with trade records and its run record (one per step of the search).
void BM_RunRecord(benchmark::State& state) {
  const CaseSet& set = cases();
  const auto timing = all_strategies();
  for (auto _ : state) {
    auto record = backtest::build_run_record(
        backtest::run_simulation_on_cases(set.warnings, set.listings, set.delistings, timing, "all"), timing, "all", 0);
    benchmark::DoNotOptimize(record);
  }
  report_size(state);
}
BENCHMARK(BM_RunRecord)->Unit(benchmark::kMillisecond);

}  // namespace
