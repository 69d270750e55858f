#pragma once
// The last backtest on disk, so the backtest tab comes back after a restart without the
// network: the case session (the loaded cases with their candles, everything the option
// sweep needs) and the chart session (the chart items with their trades as last drawn).
//
// Both files are compact UTF-8 JSON (no blanks, non-ASCII written as it is), rewritten
// whole and atomically on every save. Date-times are UTC+9 wall-clock ISO text to the
// second. A session of a month's backtest holds some 440,000 candles (tens of megabytes),
// so the candle arrays are written and read without building a JSON tree for them; the
// bytes are the same as nlohmann's compact dump of the whole document.
//
// Free functions without shared state: any thread may call them, one save of a path at a
// time (the atomic writer refuses a second concurrent save of the same file).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/backtest_charts.hpp"
#include "backtest/backtest_runner.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::backtest {

// state/last_backtest_ohlcv.json and state/last_backtest_charts.json.
std::filesystem::path DEFAULT_OHLCV_CACHE();
std::filesystem::path DEFAULT_CHART_CACHE();

// An unreadable file, invalid JSON, a missing required key, a value of the wrong type or
// an unknown value, an announcement field map with a key that is not a field of its record,
// an unreadable date-time. Nothing is partly loaded.
class SessionLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OhlcvSessionMeta {
  std::string generated_at;  // as written (UTC+9 ISO text), empty when missing
  std::string strategy = "all";
  std::string source;  // comma-joined source keys
  std::string analysis_range;
  std::optional<nlohmann::ordered_json> fetch_timing;  // StrategyTiming field map

  bool operator==(const OhlcvSessionMeta&) const = default;
};

struct OhlcvSession {
  std::vector<WarningBacktestCase> warning_cases;
  std::vector<ListingBacktestCase> listing_cases;
  std::vector<DelistingBacktestCase> delisting_cases;
  OhlcvSessionMeta meta;
};

struct ChartSessionMeta {
  std::string generated_at;
  std::string strategy;
  std::string source;
  std::string analysis_range;
  nlohmann::ordered_json timing = nlohmann::ordered_json::object();  // StrategyTiming field map
  std::string path;                                                  // the file read

  bool operator==(const ChartSessionMeta&) const = default;
};

struct ChartSession {
  std::vector<BacktestChartItem> charts;
  ChartSessionMeta meta;
};

// Creates the parent directory when needed; "generated_at" is now (UTC+9). Throws
// core::FileWriteError when the file system refuses.
void save_ohlcv_session(const std::filesystem::path& path, const std::vector<WarningBacktestCase>& warning_cases,
                        const std::vector<ListingBacktestCase>& listing_cases,
                        const std::vector<DelistingBacktestCase>& delisting_cases, const std::string& strategy,
                        const std::string& source, const std::string& analysis_range,
                        const std::optional<settings::StrategyTiming>& fetch_timing);

// Throws SessionLoadError.
OhlcvSession load_ohlcv_session(const std::filesystem::path& path);

// Creates the parent directory when needed; without a timing "timing" is an empty object.
// Throws core::FileWriteError when the file system refuses.
void save_chart_session(const std::filesystem::path& path, const std::vector<BacktestChartItem>& charts,
                        const std::optional<settings::StrategyTiming>& timing = std::nullopt,
                        const std::string& strategy = {}, const std::string& source = {},
                        const std::string& analysis_range = {});

// Every trade reads as not open. Throws SessionLoadError.
ChartSession load_chart_session(const std::filesystem::path& path);

}  // namespace kestovan::backtest
