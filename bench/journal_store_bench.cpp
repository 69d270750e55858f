// The journal's whole-file changes at the size of years of trading: a journal of 10,000
// entries and a journal candle store of 1,000 charts of 600 candles each. The nlohmann
// benchmarks parse and dump the same files as one JSON tree, the yardstick for the store's
// own reading and writing.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "journal/journal_candle_store.hpp"
#include "journal/journal_store.hpp"

namespace {

using namespace kestovan;
using journal::JournalEntry;
using std::chrono::minutes;

constexpr int ENTRIES = 10'000;
constexpr int CHARTS = 1'000;
constexpr int CANDLES = 600;

const std::filesystem::path& bench_dir() {
  static const auto dir = [] {
    auto path = std::filesystem::temp_directory_path() / fmt::format("kestovan-journal-bench-{}", ::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

JournalEntry sample_entry(int i, std::mt19937_64& random) {
  std::uniform_real_distribution<double> price(0.01, 500.0);
  JournalEntry entry;
  entry.id = fmt::format("{:012x}", i);
  entry.mode = i % 3 == 0 ? "paper" : "live";
  entry.source = "notice_engine";
  entry.status = i % 5 == 0 ? "open" : "closed";
  entry.strategy_id = i % 2 == 0 ? "거래유의전략" : "상장후 숏";
  entry.notice_id = std::to_string(100'000 + i);
  entry.notice_title = fmt::format("[거래유의] 코인{}(C{}) 거래유의종목 지정 안내", i, i);
  entry.notice_source = "bithumb";
  entry.notice_published_at = "2024-06-20 12:00:05";
  entry.symbol = fmt::format("C{}", i);
  entry.exchange = "bybit";
  entry.market = fmt::format("C{}USDT", i);
  entry.side = "short";
  entry.entry_time = "2024-06-20T12:01:00";
  entry.exit_time = "2024-06-20T12:31:00";
  entry.entry_price = price(random);
  if (entry.status == "closed") {
    entry.exit_price = price(random);
    entry.exit_reason = "time";
    entry.return_pct = 1.2345;
    entry.closed_at = "2024-06-20T12:31:02";
  }
  entry.margin_usdt = 30.0;
  entry.leverage = 10;
  entry.notional_usdt = 300.0;
  entry.quantity = 123.0;
  entry.tp_price = price(random);
  entry.sl_price = price(random);
  entry.order_id = fmt::format("ord-{}", i);
  entry.weight_label = "30%";
  entry.message = "주문 완료";
  entry.created_at = "2024-06-20T12:01:01";
  return entry;
}

const std::filesystem::path& journal_file() {
  static const auto path = [] {
    std::mt19937_64 random(7);
    std::vector<JournalEntry> entries;
    for (int i = 0; i < ENTRIES; ++i) entries.push_back(sample_entry(i, random));
    return journal::save_journal(entries, journal::journal_path(bench_dir()), core::system_sleeper());
  }();
  return path;
}

// Written in one go in the store's format; saving the charts one by one would rewrite the
// growing file a thousand times.
const std::filesystem::path& candle_file() {
  static const auto path = [] {
    std::mt19937_64 random(11);
    std::normal_distribution<double> step(0.0, 0.004);
    nlohmann::ordered_json charts = nlohmann::ordered_json::object();
    for (int c = 0; c < CHARTS; ++c) {
      nlohmann::ordered_json candles = nlohmann::ordered_json::array();
      double close = 1.0 + c;
      const auto start = core::make_datetime(2024, 6, 20, 11);
      for (int i = 0; i < CANDLES; ++i) {
        const double open = close;
        close = open * (1.0 + step(random));
        candles.push_back({{"time", core::to_iso(start + minutes{i})},
                           {"open", open},
                           {"high", std::max(open, close) * 1.001},
                           {"low", std::min(open, close) * 0.999},
                           {"close", close}});
      }
      const std::string symbol = fmt::format("C{}", c);
      charts[journal::chart_storage_key(std::to_string(c), symbol, "bybit")] = {
          {"notice_id", std::to_string(c)},
          {"symbol", symbol},
          {"exchange", "bybit"},
          {"notice_title", "[거래유의] 제목"},
          {"notice_source", "bithumb"},
          {"notice_published_at", "2024-06-20 12:00:05"},
          {"kind", "warning"},
          {"trading_start", ""},
          {"candles", std::move(candles)},
          {"updated_at", "2024-06-20T12:00:00"}};
    }
    const auto file = journal::journal_candles_path(bench_dir());
    core::write_json_file_or_throw(file, {{"updated_at", "2024-06-20T12:00:00"}, {"charts", std::move(charts)}});
    return file;
  }();
  return path;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_LoadJournal(benchmark::State& state) {
  const auto& path = journal_file();
  for (auto _ : state) benchmark::DoNotOptimize(journal::load_journal(path, core::system_sleeper()));
}
BENCHMARK(BM_LoadJournal)->Unit(benchmark::kMillisecond);

void BM_AppendEntry(benchmark::State& state) {
  const auto& path = journal_file();
  std::mt19937_64 random(3);
  int i = ENTRIES;
  for (auto _ : state) journal::append_entry(path, core::system_sleeper(), sample_entry(i++, random));
}
BENCHMARK(BM_AppendEntry)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CloseEntry(benchmark::State& state) {
  const auto& path = journal_file();
  // Every fifth entry is open; each iteration closes another one, so each writes the file.
  int i = 5'000;
  for (auto _ : state) {
    journal::close_entry(path, core::system_sleeper(), fmt::format("{:012x}", i), 42.0, std::nullopt, "manual",
                         journal::CloseScope::only_open);
    i += 5;
  }
}
BENCHMARK(BM_CloseEntry)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MergeStoredCandles(benchmark::State& state) {
  const auto& path = candle_file();
  const std::vector<market::Candle> more{{core::make_datetime(2024, 6, 20, 21), 1, 1, 1, 1}};
  for (auto _ : state) {
    journal::merge_stored_candles(path, core::system_sleeper(), journal::chart_storage_key("500", "C500", "bybit"),
                                  more, std::nullopt);
  }
}
BENCHMARK(BM_MergeStoredCandles)->Unit(benchmark::kMillisecond)->Iterations(5);

// The yardstick: one nlohmann parse and one dump of the same file.
void nlohmann_round_trip(benchmark::State& state, const std::filesystem::path& path) {
  const std::string text = read_all(path);
  for (auto _ : state) {
    const auto tree = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(tree.dump(2));
  }
}

void BM_NlohmannJournalRoundTrip(benchmark::State& state) { nlohmann_round_trip(state, journal_file()); }
BENCHMARK(BM_NlohmannJournalRoundTrip)->Unit(benchmark::kMillisecond);

void BM_NlohmannCandleStoreRoundTrip(benchmark::State& state) { nlohmann_round_trip(state, candle_file()); }
BENCHMARK(BM_NlohmannCandleStoreRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
