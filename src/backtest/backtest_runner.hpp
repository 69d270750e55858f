#pragma once
// A backtest in two phases. Loading collects the past announcements of a period, finds each
// coin's perpetual market and fetches the candles around it (slow, network-bound, once).
// Simulation runs the enabled strategies over the loaded cases with one StrategyTiming
// (pure, repeated for every combination of the option sweep; cases are never changed).

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "backtest/backtest_charts.hpp"
#include "backtest/strategy_simulator.hpp"
#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "core/sleeper.hpp"
#include "market/futures_exchanges.hpp"
#include "notices/delisting_fetch.hpp"
#include "notices/notice_dedup.hpp"
#include "settings/config.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::backtest {

struct WarningBacktestCase {
  notices::DedupedWarning entry;
  core::DateTime notice_time{};
  market::ExchangeMarket market_info;
  std::vector<Candle> candles;
  bool operator==(const WarningBacktestCase&) const = default;
};

struct ListingBacktestCase {
  notices::ListingNotice notice;
  core::DateTime notice_time{};
  std::optional<core::DateTime> trading_start;
  market::ExchangeMarket market_info;
  std::vector<Candle> candles;
  bool operator==(const ListingBacktestCase&) const = default;
};

struct DelistingBacktestCase {
  notices::DelistingBacktestEntry entry;
  core::DateTime notice_time{};
  std::optional<core::DateTime> delist_time;  // UTC+9
  market::ExchangeMarket market_info;
  std::vector<Candle> candles;
  bool operator==(const DelistingBacktestCase&) const = default;
};

// Receives text as it is written; pieces carry their own line breaks.
using TextSink = std::function<void(const std::string&)>;

// Where a run writes: its text output and its error output (the backtest task routes both
// into its log).
using RunOutput = core::LogSink;

// What loading needs besides the market-data client: the notice boards' hosts, the sleeper
// of their pauses, and the day the analysis range counts back from. The pauses that keep
// the exchanges' limits are the client's (its sleeper, or its request budgets).
struct LoadEnvironment {
  core::Sleeper& sleeper;
  const core::Endpoints& endpoints;
  core::Date today;
  TextSink warnings{};  // the notice readers' warnings (dropped when empty)
  // (announcements done, announcements collected) once the candles' turn begins and after
  // each announcement's lines; called on the loading thread.
  std::function<void(int done, int total)> on_progress{};
};

template <typename Case>
struct LoadedCases {
  std::vector<Case> cases;
  std::string range_note;  // "공지 날짜 기준 자동 수집" or "최대 {pages}페이지"
  int collected = 0;       // announcements collected before markets and candles
};

// Announcement-level problems are skipped with their progress line; other failures
// (collecting announcements, resolving a market) reach the caller. With a client that has
// request budgets the candles of several announcements are fetched at once, on workers of
// the loader's own; the lines, their order and the cases are those of fetching one after
// another.
LoadedCases<WarningBacktestCase> load_warning_backtest_cases(market::FuturesExchangeClient& client,
                                                             const settings::NoticeSources& source, int pages,
                                                             const std::string& analysis_range,
                                                             const settings::StrategyTiming& fetch_timing,
                                                             const TextSink& progress,
                                                             const LoadEnvironment& environment);
LoadedCases<ListingBacktestCase> load_listing_backtest_cases(market::FuturesExchangeClient& client,
                                                             const settings::NoticeSources& source, int pages,
                                                             const std::string& analysis_range,
                                                             const settings::StrategyTiming& fetch_timing,
                                                             const TextSink& progress,
                                                             const LoadEnvironment& environment);
LoadedCases<DelistingBacktestCase> load_delisting_backtest_cases(
    market::FuturesExchangeClient& client, const std::string& source, int pages, const std::string& analysis_range,
    const settings::StrategyTiming& fetch_timing, const TextSink& progress, const LoadEnvironment& environment);

// Trades of the enabled strategies; with `charts`, one chart item per case with candles is
// appended, carrying that case's trades. Not quiet: two lines per case on `output.out`.
std::vector<TradeResult> simulate_warning_backtest_cases(const std::vector<WarningBacktestCase>& cases,
                                                         const settings::StrategyTiming& timing = {},
                                                         std::vector<BacktestChartItem>* charts = nullptr,
                                                         bool quiet = false, const RunOutput& output = {});
std::vector<TradeResult> simulate_listing_backtest_cases(const std::vector<ListingBacktestCase>& cases,
                                                         const settings::StrategyTiming& timing = {},
                                                         std::vector<BacktestChartItem>* charts = nullptr,
                                                         bool quiet = false, const RunOutput& output = {});
// Also catches a failure per case (reported, case skipped).
std::vector<TradeResult> simulate_delisting_backtest_cases(const std::vector<DelistingBacktestCase>& cases,
                                                           const settings::StrategyTiming& timing = {},
                                                           std::vector<BacktestChartItem>* charts = nullptr,
                                                           bool quiet = false, const TextSink& progress = {},
                                                           const RunOutput& output = {});

// The timing whose candle windows cover every given timing.
settings::StrategyTiming timing_max_bounds(const std::vector<settings::StrategyTiming>& timings);

using ExchangeCounts = std::map<std::string, int>;
ExchangeCounts summarize_cases_by_exchange(const std::vector<WarningBacktestCase>& warning_cases,
                                           const std::vector<ListingBacktestCase>& listing_cases,
                                           const std::vector<DelistingBacktestCase>& delisting_cases = {});
ExchangeCounts summarize_results_by_exchange(const std::vector<TradeResult>& trades);
// "선물 거래소: Gate 5건, Bitget 2건, Bybit 2건"
std::string format_exchange_counts(const ExchangeCounts& counts, const std::string& prefix = "선물 거래소");
std::string format_ohlcv_exchange_report(const std::vector<WarningBacktestCase>& warning_cases,
                                         const std::vector<ListingBacktestCase>& listing_cases,
                                         const std::vector<DelistingBacktestCase>& delisting_cases = {},
                                         bool details = true);

// Trades grouped by strategy id, in code-point order of the id.
std::vector<std::pair<std::string, std::vector<TradeResult>>> group_by_strategy(const std::vector<TradeResult>& trades);

void print_summary(const std::vector<TradeResult>& trades, const RunOutput& output = {});
std::string format_strategy_return_summary(const std::vector<TradeResult>& trades);

}  // namespace kestovan::backtest
