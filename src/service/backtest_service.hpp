#pragma once
// Backtests as the user runs them: the basic run over past announcements, the candle cases it
// leaves behind for the option sweep, the sweep itself, the charts re-simulated with chosen
// options, and the saved sessions read back.
//
// Threads: the service holds only the candle store, shared by its copies (a worker keeps a
// copy, so the store outlives whoever started the run); every member may be called from any
// thread. run, sweep, simulate_charts and the session loads
// take long and belong on a worker.
//
// Failures: run never throws (a failure that ends it is logged); the session loads throw
// what reading the file threw.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/backtest_charts.hpp"
#include "backtest/backtest_runner.hpp"
#include "backtest/interactive_backtest.hpp"
#include "core/runtime.hpp"
#include "settings/state_files.hpp"
#include "notices/notice_period.hpp"
#include "settings/config.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::market {
class CandleStore;
}

namespace kestovan::service {

// The three kinds of candle cases, shared read-only with a sweep that runs on them.
struct CandleCases {
  std::vector<backtest::WarningBacktestCase> warning;
  std::vector<backtest::ListingBacktestCase> listing;
  std::vector<backtest::DelistingBacktestCase> delisting;
  bool empty() const { return warning.empty() && listing.empty() && delisting.empty(); }
};

// Cases in memory with the strategy scope and the session facts they came with
// ("generated_at", "strategy", "source", "analysis_range").
struct LoadedCases {
  std::shared_ptr<const CandleCases> cases = std::make_shared<const CandleCases>();
  std::string strategy = "all";
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
};

// A basic backtest as the form asks for it.
struct BacktestRun {
  std::string strategy = "all";  // "all", "warning", "listing" or "delisting"
  settings::NoticeSources sources;
  int pages = 5;
  std::string analysis_range;
  settings::StrategyTiming timing;
  std::optional<std::filesystem::path> output;
  std::vector<std::string> enabled_exchanges;
  // Called from the worker: the run's log lines, its charts and the cases it leaves behind.
  std::function<void(const std::string&)> log;
  std::function<void(std::vector<backtest::BacktestChartItem>)> on_charts;
  std::function<void(LoadedCases)> on_cases;
};

// Charts re-simulated with chosen options, with the facts to show beside them.
struct ChartRefresh {
  std::vector<backtest::BacktestChartItem> charts;
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  std::string save_error;  // why the chart session could not be saved; empty when it was
};

// A chart session read back, with its facts.
struct LoadedCharts {
  std::vector<backtest::BacktestChartItem> charts;
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
};

// A meta value as text; empty when it is missing or not a text.
std::string meta_text(const nlohmann::ordered_json& meta, const char* key);
// The analysis range choices, and whether one names a period rather than a number of board
// pages.
using notices::ANALYSIS_RANGE_OPTIONS;
bool is_period_range(std::string_view range);

class BacktestService {
 public:
  BacktestService(const core::Runtime& runtime, settings::StateFiles files);

  const settings::StateFiles& files() const { return files_; }

  // Runs one basic backtest to its end (blocking).
  void run(BacktestRun request) const;

  // Why the sweep cannot run over `loaded` with `timing`, for a message box; absent when it can.
  static std::optional<std::string> sweep_refusal(const LoadedCases& loaded, const settings::StrategyTiming& timing);
  // Every option combination around `timing` over the loaded cases; a failure is logged and
  // gives no result.
  backtest::OptimalSweepResult sweep(const LoadedCases& loaded, const settings::StrategyTiming& timing,
                                     const std::function<void(const std::string&)>& log) const;
  // The loaded cases simulated with `timing`, saved as the chart session.
  ChartRefresh simulate_charts(const LoadedCases& loaded, const settings::StrategyTiming& timing) const;

  // The saved candle session; absent when there is none, it cannot be read or holds no case.
  std::optional<LoadedCases> load_saved_cases() const;
  // The chart session at `path`. Throws what reading it threw.
  LoadedCharts load_charts(const std::filesystem::path& path) const;

  // "OHLCV: 거래유의 3 · 상장 1건 | Bybit 2 · Gate 2", or the hint while none is loaded.
  static std::string candle_status(const CandleCases& cases);
  // The log lines of cases read back from a session.
  static std::string loaded_cases_report(const LoadedCases& loaded);

 private:
  const core::Runtime& runtime_;
  settings::StateFiles files_;
  std::shared_ptr<market::CandleStore> candle_store_;
};

}  // namespace kestovan::service
