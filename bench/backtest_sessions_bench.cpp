// Saving and loading the backtest sessions at the size of a month's backtest: 430 cases,
// about 440,000 one-minute candles (warning windows of 70 minutes, listing windows of
// 8 hours, delisting windows of 33 to 48 hours). The nlohmann benchmarks parse and dump
// the same case file as one JSON tree, for comparison with the session reader and writer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "backtest/backtest_sessions.hpp"
#include "core/json_file.hpp"

namespace {

using namespace kestovan;
using backtest::Candle;
using core::DateTime;
using std::chrono::minutes;

constexpr int WARNING_CASES = 180;
constexpr int LISTING_CASES = 90;
constexpr int DELISTING_CASES = 160;

// Prices as an exchange sends them: whole ticks of 10^-decimals, read from short texts.
std::vector<Candle> random_walk(std::mt19937_64& random, DateTime start, int count) {
  std::uniform_int_distribution<int> decimals_of(2, 7);
  std::uniform_int_distribution<std::int64_t> first_tick(1'000, 900'000);
  std::normal_distribution<double> step(0.0, 0.004);
  const int decimals = decimals_of(random);
  const double scale = std::pow(10.0, decimals);
  std::int64_t tick = first_tick(random);
  const auto price = [&](std::int64_t ticks) { return static_cast<double>(std::max<std::int64_t>(ticks, 1)) / scale; };
  std::vector<Candle> candles;
  candles.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::int64_t open = tick;
    const std::int64_t close = open + static_cast<std::int64_t>(static_cast<double>(open) * step(random));
    const std::int64_t spread = 1 + static_cast<std::int64_t>(static_cast<double>(open) * std::abs(step(random)));
    candles.push_back({start + minutes{i}, price(open), price(std::max(open, close) + spread),
                       price(std::min(open, close) - spread), price(close)});
    tick = close;
  }
  return candles;
}

notices::ListingNotice notice(int id, const std::string& title, const std::string& source) {
  notices::ListingNotice item;
  item.id = id;
  item.title = title;
  item.category = "거래유의";
  item.published_at = "2024-06-20 14:00:00";
  item.url = fmt::format("https://example.test/notice/{}", id);
  item.source = source;
  item.symbol = fmt::format("C{}", id);
  item.content_text = "안내 본문 " + std::string(400, 'x');
  return item;
}

struct Fixture {
  std::filesystem::path directory;
  std::vector<backtest::WarningBacktestCase> warnings;
  std::vector<backtest::ListingBacktestCase> listings;
  std::vector<backtest::DelistingBacktestCase> delistings;
  std::vector<backtest::BacktestChartItem> charts;
  std::size_t candles = 0;

  Fixture() {
    std::random_device seed;
    directory = std::filesystem::temp_directory_path() / fmt::format("kestovan-bench-{}", seed());
    std::filesystem::create_directories(directory);
    std::mt19937_64 random(42);
    const DateTime base = core::make_datetime(2024, 6, 1, 9, 0);
    for (int i = 0; i < WARNING_CASES; ++i) {
      backtest::WarningBacktestCase item;
      item.entry.notice = notice(i, fmt::format("[거래유의] 코인{}(C{})", i, i), i % 3 == 0 ? "bithumb" : "upbit");
      item.entry.symbol = fmt::format("C{}", i);
      item.entry.sources = i % 5 == 0 ? std::set<std::string>{"bithumb", "upbit"} : std::set{item.entry.notice.source};
      item.notice_time = base + std::chrono::hours{i};
      item.market_info = {settings::Exchange::GATE, item.entry.symbol, item.entry.symbol + "_USDT"};
      item.candles = random_walk(random, item.notice_time - minutes{4}, 70);
      warnings.push_back(std::move(item));
    }
    for (int i = 0; i < LISTING_CASES; ++i) {
      backtest::ListingBacktestCase item;
      item.notice = notice(1000 + i, fmt::format("[마켓 추가] 코인{}(L{})", i, i), "upbit");
      item.notice_time = base + std::chrono::hours{3 * i};
      item.trading_start = item.notice_time + std::chrono::hours{2};
      item.market_info = {settings::Exchange::BITGET, fmt::format("L{}", i), fmt::format("L{}USDT", i)};
      item.candles = random_walk(random, item.notice_time - minutes{5}, 480);
      listings.push_back(std::move(item));
    }
    for (int i = 0; i < DELISTING_CASES; ++i) {
      backtest::DelistingBacktestCase item;
      item.entry.notice.id = 5000 + i;
      item.entry.notice.code = fmt::format("code{}", i);
      item.entry.notice.title = fmt::format("Binance Will Delist D{} on 2024-06-25", i);
      item.entry.notice.published_at = "2024-06-20 03:00 UTC";
      item.entry.notice.symbols = {fmt::format("D{}", i)};
      item.entry.notice.body_text = std::string(1500, 'b');
      item.entry.notice.published_ts = 1718852400000;
      item.entry.symbol = fmt::format("D{}", i);
      item.notice_time = base + std::chrono::hours{4 * i};
      item.delist_time = item.notice_time + std::chrono::hours{48};
      item.market_info = {settings::Exchange::BYBIT, item.entry.symbol, item.entry.symbol + "USDT"};
      item.candles = random_walk(random, item.notice_time - minutes{5}, 2000 + (i * 37) % 900);
      delistings.push_back(std::move(item));
    }
    for (const auto& item : warnings) candles += item.candles.size();
    for (const auto& item : listings) candles += item.candles.size();
    for (const auto& item : delistings) candles += item.candles.size();

    // One chart per case, one trade each.
    const auto add_chart = [&](const std::string& kind, const auto& item, const std::string& symbol) {
      backtest::BacktestChartItem chart;
      chart.symbol = symbol;
      chart.exchange = std::string(settings::to_text(item.market_info.exchange));
      chart.notice_title = "title " + symbol;
      chart.notice_source = "upbit";
      chart.notice_time = item.notice_time;
      chart.kind = kind;
      chart.candles = item.candles;
      backtest::TradeResult trade;
      trade.strategy_id = kind;
      trade.symbol = symbol;
      trade.entry_time = item.notice_time + minutes{1};
      trade.exit_time = item.notice_time + minutes{61};
      trade.entry_price = item.candles[5].open;
      trade.exit_price = item.candles[60].close;
      trade.return_pct = backtest::return_pct(trade.entry_price, trade.exit_price, trade.side);
      chart.trades.push_back(trade);
      charts.push_back(std::move(chart));
    };
    for (const auto& item : warnings) add_chart("warning", item, item.entry.symbol);
    for (const auto& item : listings) add_chart("listing", item, item.market_info.symbol);
    for (const auto& item : delistings) add_chart("delisting", item, item.entry.symbol);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  std::filesystem::path ohlcv_path() const { return directory / "last_backtest_ohlcv.json"; }
  std::filesystem::path chart_path() const { return directory / "last_backtest_charts.json"; }

  void save_ohlcv() const {
    backtest::save_ohlcv_session(ohlcv_path(), warnings, listings, delistings, "all", "bithumb,upbit,binance", "한달",
                                 settings::StrategyTiming{});
  }
  void save_charts() const {
    backtest::save_chart_session(chart_path(), charts, settings::StrategyTiming{}, "all", "bithumb,upbit,binance",
                                 "한달");
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void set_size_counters(benchmark::State& state, const std::filesystem::path& path) {
  const auto bytes = static_cast<double>(std::filesystem::file_size(path));
  state.counters["candles"] = static_cast<double>(fixture().candles);
  state.counters["file_MB"] = bytes / 1048576.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_SaveOhlcvSession(benchmark::State& state) {
  for (auto _ : state) fixture().save_ohlcv();
  set_size_counters(state, fixture().ohlcv_path());
  state.counters["cases"] = WARNING_CASES + LISTING_CASES + DELISTING_CASES;
}
BENCHMARK(BM_SaveOhlcvSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadOhlcvSession(benchmark::State& state) {
  fixture().save_ohlcv();
  for (auto _ : state) {
    auto session = backtest::load_ohlcv_session(fixture().ohlcv_path());
    benchmark::DoNotOptimize(session);
    if (session.delisting_cases.size() != DELISTING_CASES) state.SkipWithError("cases lost");
  }
  set_size_counters(state, fixture().ohlcv_path());
}
BENCHMARK(BM_LoadOhlcvSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveChartSession(benchmark::State& state) {
  for (auto _ : state) fixture().save_charts();
  set_size_counters(state, fixture().chart_path());
}
BENCHMARK(BM_SaveChartSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadChartSession(benchmark::State& state) {
  fixture().save_charts();
  for (auto _ : state) {
    auto session = backtest::load_chart_session(fixture().chart_path());
    benchmark::DoNotOptimize(session);
  }
  set_size_counters(state, fixture().chart_path());
}
BENCHMARK(BM_LoadChartSession)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: the same case file as one nlohmann tree (parse only, no conversion to cases).
void BM_NlohmannParseOhlcvFile(benchmark::State& state) {
  fixture().save_ohlcv();
  const std::string text = read_file(fixture().ohlcv_path());
  for (auto _ : state) {
    auto tree = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  set_size_counters(state, fixture().ohlcv_path());
}
BENCHMARK(BM_NlohmannParseOhlcvFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: the compact dump of that tree (no building of it, no file write).
void BM_NlohmannDumpOhlcvTree(benchmark::State& state) {
  fixture().save_ohlcv();
  const auto tree = nlohmann::ordered_json::parse(read_file(fixture().ohlcv_path()));
  for (auto _ : state) {
    auto text = core::dump_json(tree, core::JsonStyle::compact);
    benchmark::DoNotOptimize(text);
  }
  set_size_counters(state, fixture().ohlcv_path());
}
BENCHMARK(BM_NlohmannDumpOhlcvTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
