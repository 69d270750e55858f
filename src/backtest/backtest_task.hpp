#pragma once
// One complete basic backtest, run on a background worker: announcements, candles,
// simulation, the logged result, charts, both session files and the hand-over of the
// loaded cases for a later option search. Everything it reports goes to `log`.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/backtest_charts.hpp"
#include "backtest/backtest_runner.hpp"
#include "backtest/interactive_backtest.hpp"
#include "market/candle_store.hpp"
#include "settings/config.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::backtest {

using AdvancedHandoff =
    std::function<void(std::vector<WarningBacktestCase>, std::vector<ListingBacktestCase>,
                       std::vector<DelistingBacktestCase>, InteractiveRunRecord, nlohmann::ordered_json)>;

struct BacktestTaskRequest {
  std::string strategy = "all";  // "all", "warning", "listing" or "delisting"
  settings::NoticeSources source = std::vector<std::string>{"bithumb", "upbit"};
  int pages = 5;
  std::string analysis_range = "한달";
  settings::StrategyTiming timing;
  std::optional<std::filesystem::path> output;  // the trades as JSON, when given
  TextSink log;                                 // every line of the run; called from the worker
  std::function<void(std::vector<BacktestChartItem>)> on_charts;
  AdvancedHandoff on_advanced_handoff;
  std::optional<std::vector<std::string>> enabled_exchanges;  // absent: the saved preferences
  // (announcements done, announcements collected) of the loading under way, for a progress
  // bar beside the log; called from the worker.
  std::function<void(int done, int total)> on_load_progress;
  // Candles fetched before are read from here and new ones added; absent: every candle is
  // fetched. Shared with other owners, so it outlives the run.
  market::CandleStore* candle_store = nullptr;

  // Required: where the run reaches the outside world (tests point these at loopback fakes)
  // and the folder of the session files. Without them the run logs a failure.
  core::Sleeper* sleeper = nullptr;
  const core::Endpoints* endpoints = nullptr;
  std::filesystem::path state_dir;
  std::optional<core::Date> today;
};

// Candles are fetched within each exchange's request budget (market/exchange_limits.hpp),
// several announcements at a time. Never throws: a failure that ends the run is logged.
void run_backtest_task(const BacktestTaskRequest& request);

// The result file of a run: CSV when the path's extension is ".csv" (any case) — a heading
// row of the trade row's keys, one row per trade, UTF-8 with a byte-order mark — else the
// JSON object {"generated_at", "strategy", "results"}. Atomic; throws core::FileWriteError.
void write_backtest_results(const std::filesystem::path& path, const std::vector<TradeResult>& trades,
                            const std::string& scope, const std::string& generated_at);

}  // namespace kestovan::backtest
