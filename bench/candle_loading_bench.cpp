// Loading a month's backtest (150 caution designations, 100 listings, 60 Binance delistings)
// against the loopback fake boards and exchanges, every exchange answer 50 ms late:
//
//   OneAfterAnother  the client without request budgets: one page after another with the
//                    fixed pauses between pages and after each announcement
//   AtOnce           request budgets and workers, an empty candle store
//   FromStore        the same, a second time over a store the first load filled (the
//                    filling load runs untimed)
//
// The exchanges count what they receive: candle requests and the most requests any one
// exchange received within one second, to hold against its budget; the other requests are
// the market lookups (contract lists, Gate per-contract queries). The coins are spread
// over the three exchanges (a third each; Gate only where its 10 000-minute history reaches),
// each listed on one of them, with all three enabled in the order Bitget, Bybit, Gate. The
// notice boards answer at once and their pauses are skipped: what is measured is the
// candles' part.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backtest/advanced_backtest.hpp"
#include "backtest/backtest_runner.hpp"
#include "fakes/fake_binance_cms.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "market/candle_store.hpp"
#include "market/exchange_limits.hpp"

namespace {

using namespace kestovan;
using core::DateTime;
using fakes::FakeGate;
using settings::Exchange;
using std::chrono::hours;
using std::chrono::minutes;

constexpr int WARNINGS = 150;
constexpr int LISTINGS = 100;
constexpr int DELISTINGS = 60;
constexpr std::chrono::milliseconds ANSWER_DELAY{50};

const DateTime MONTH_START = core::make_datetime(2024, 6, 1, 0, 0);
const DateTime MONTH_END = core::make_datetime(2024, 7, 1, 0, 0);
const core::Date TODAY = core::make_date(2024, 7, 1);

// Two letters after the prefix: WAA, WAB, …
std::string ticker(char prefix, int index) {
  return fmt::format("{}{}{}", prefix, static_cast<char>('A' + index / 26), static_cast<char>('A' + index % 26));
}

std::string board_time(DateTime time) { return core::format_datetime(time, "%Y-%m-%d %H:%M:%S"); }

// "2024.06.20 오후 5:00"
std::string trading_start_text(DateTime time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const int hour = static_cast<int>(std::chrono::duration_cast<hours>(time - day).count());
  const int minute = static_cast<int>(std::chrono::duration_cast<minutes>(time - day).count() % 60);
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{} {} {}:{:02}", core::format_datetime(time, "%Y.%m.%d"), hour < 12 ? "오전" : "오후", twelve,
                     minute);
}

// The boards and exchanges of the month, and the loaders' inputs.
struct Month {
  fakes::FakeBithumbSite bithumb;
  fakes::FakeBinanceCms binance;
  fakes::FakeBitget bitget;
  fakes::FakeBybit bybit;
  fakes::FakeGate gate;
  core::Endpoints endpoints;
  settings::StrategyTiming fetch_timing;
  std::mt19937_64 random{7};

  Month() {
    endpoints.bithumb_notice = bithumb.base_url();
    endpoints.binance_web = binance.base_url();
    endpoints.bitget_public = bitget.base_url();
    endpoints.bybit_public = bybit.base_url();
    endpoints.gate = gate.base_url(FakeGate::Host::primary);
    endpoints.gate_futures = gate.base_url(FakeGate::Host::futures);
    binance.set_list_shape(fakes::FakeBinanceCms::ListShape::articles);
    gate.set_now(core::epoch_seconds(MONTH_END));

    std::vector<settings::StrategyTiming> covered{settings::StrategyTiming{}};
    for (const auto& coverage : backtest::generate_advanced_timings()) covered.push_back(coverage);
    fetch_timing = backtest::timing_max_bounds(covered);

    // Oldest first, so that the boards list them newest first.
    for (int i = 0; i < WARNINGS; ++i) {
      const DateTime notice = MONTH_START + minutes{i * 30 * 24 * 60 / WARNINGS + 13};
      const std::string symbol = ticker('W', i);
      bithumb.add_notice({5, 10'000 + i, fmt::format("[거래유의] 코인({}) 거래유의종목 지정 안내", symbol),
                          std::nullopt, board_time(notice), "", ""});
      list(symbol, i, backtest::chart_window_for_warning(notice, fetch_timing));
    }
    for (int i = 0; i < LISTINGS; ++i) {
      const DateTime notice = MONTH_START + minutes{i * 30 * 24 * 60 / LISTINGS + 7};
      const DateTime trading_start = notice + hours{2};
      const std::string symbol = ticker('L', i);
      bithumb.add_notice({9, 20'000 + i, fmt::format("[마켓 추가] 코인({}) 원화 마켓 추가", symbol), std::nullopt,
                          board_time(notice), "",
                          fmt::format("<p>거래 개시 시점 : {}</p>", trading_start_text(trading_start))});
      list(symbol, i, backtest::chart_window_for_listing(notice, trading_start, fetch_timing));
    }
    for (int i = 0; i < DELISTINGS; ++i) {
      const DateTime notice = MONTH_START + minutes{i * 29 * 24 * 60 / DELISTINGS + 11};
      // Binance delists at 03:00 UTC, one to two days after the announcement.
      const DateTime delist = std::chrono::floor<std::chrono::days>(notice) + hours{24 * (1 + i % 2) + 12};
      const std::string symbol = ticker('D', i);
      const std::int64_t published_ms = core::epoch_ms(notice);
      binance.add_article(
          {30'000 + i, fmt::format("c{}", i),
           fmt::format("Binance Will Delist {} on {}", symbol, core::format_datetime(delist, "%Y-%m-%d")), published_ms,
           published_ms, ""});
      list(symbol, i, backtest::chart_window_for_delisting(notice, delist, fetch_timing));
    }
    for (auto* server : {&bitget.server(), &bybit.server(), &gate.server(FakeGate::Host::primary),
                         &gate.server(FakeGate::Host::futures)}) {
      server->set_answer_delay(ANSWER_DELAY);
    }
  }

  // Lists the coin on one exchange, with candles reaching an hour beyond its window.
  void list(const std::string& symbol, int index, const backtest::TimeWindow& window) {
    const DateTime first = window.first - hours{1};
    const int count = static_cast<int>((window.second - first) / minutes{1}) + 60;
    std::vector<double> closes;
    double price = 1.0 + static_cast<double>(random() % 1000) / 100.0;
    std::normal_distribution<double> step(0.0, 0.003);
    for (int i = 0; i < count; ++i) closes.push_back(price *= 1.0 + step(random));
    auto candles = fakes::candles_from_prices(core::epoch_seconds(first), closes);

    const bool gate_reaches = first > MONTH_END - minutes{FakeGate::MAX_CANDLE_AGE_POINTS - 60};
    switch (index % 3 == 2 && !gate_reaches ? 1 : index % 3) {
      case 0:
        bitget.add_contract(symbol + "USDT");
        bitget.set_candles(symbol + "USDT", std::move(candles));
        break;
      case 1:
        bybit.add_instrument(symbol + "USDT");
        bybit.set_candles(symbol + "USDT", std::move(candles));
        break;
      default:
        gate.add_contract(symbol + "_USDT");
        gate.set_candles(symbol + "_USDT", std::move(candles));
        break;
    }
  }

  void forget_requests() {
    bitget.server().clear_requests();
    bybit.server().clear_requests();
    gate.server(FakeGate::Host::primary).clear_requests();
    gate.server(FakeGate::Host::futures).clear_requests();
  }

  std::vector<fakes::RecordedRequest> gate_requests() const {
    auto requests = gate.requests(FakeGate::Host::primary);
    for (auto& request : gate.requests(FakeGate::Host::futures)) requests.push_back(std::move(request));
    return requests;
  }

  // Loads the three kinds; the number of cases loaded.
  std::size_t load(const market::SharedFetching& shared) {
    core::ManualSleeper boards;  // the boards' pauses are not what is measured
    market::FuturesExchangeClient client({Exchange::BITGET, Exchange::BYBIT, Exchange::GATE}, nullptr,
                                         core::system_sleeper(), endpoints, {}, shared);
    const backtest::LoadEnvironment environment{boards, endpoints, TODAY};
    const backtest::TextSink quiet = [](const std::string&) {};
    const std::vector<std::string> bithumb_only{"bithumb"};
    return backtest::load_warning_backtest_cases(client, bithumb_only, 10, "한달", fetch_timing, quiet, environment)
               .cases.size() +
           backtest::load_listing_backtest_cases(client, bithumb_only, 10, "한달", fetch_timing, quiet, environment)
               .cases.size() +
           backtest::load_delisting_backtest_cases(client, "binance", 10, "한달", fetch_timing, quiet, environment)
               .cases.size();
  }

  void count(benchmark::State& state, std::size_t cases) {
    const auto bitget_requests = bitget.requests();
    const auto bybit_requests = bybit.requests();
    const auto all_gate = gate_requests();
    state.counters["cases"] = static_cast<double>(cases);
    state.counters["requests"] = static_cast<double>(bitget_requests.size() + bybit_requests.size() + all_gate.size());
    state.counters["candle_requests"] = static_cast<double>(
        bitget.requests(fakes::FakeBitget::CANDLES_PATH).size() + bybit.requests(fakes::FakeBybit::KLINE_PATH).size() +
        gate.requests(FakeGate::Host::primary, FakeGate::CANDLES_PATH).size() +
        gate.requests(FakeGate::Host::futures, FakeGate::CANDLES_PATH).size());
    state.counters["bitget_peak_per_s"] = static_cast<double>(fakes::peak_requests_per_second(bitget_requests));
    state.counters["bybit_peak_per_s"] = static_cast<double>(fakes::peak_requests_per_second(bybit_requests));
    state.counters["gate_peak_per_s"] = static_cast<double>(fakes::peak_requests_per_second(all_gate));
  }
};

Month& month() {
  static Month instance;
  return instance;
}

struct StoreFolder {
  std::filesystem::path path;
  StoreFolder() {
    std::random_device seed;
    path = std::filesystem::temp_directory_path() / fmt::format("kestovan-candles-bench-{}", seed());
  }
  ~StoreFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The one timed iteration of a load; what comes before is not timed.
void timed_load(benchmark::State& state, const market::SharedFetching& shared) {
  Month& fakes = month();
  fakes.forget_requests();
  std::size_t cases = 0;
  for (auto _ : state) cases = fakes.load(shared);
  fakes.count(state, cases);
}

void OneAfterAnother(benchmark::State& state) { timed_load(state, {}); }

void AtOnce(benchmark::State& state) {
  const StoreFolder folder;
  market::CandleStore store(folder.path);
  market::ExchangeLimiters limiters(core::system_sleeper());
  timed_load(state, {&limiters, &store});
}

void FromStore(benchmark::State& state) {
  const StoreFolder folder;
  market::CandleStore store(folder.path);
  {
    market::ExchangeLimiters filling(core::system_sleeper());
    month().load({&filling, &store});
  }
  market::ExchangeLimiters limiters(core::system_sleeper());
  timed_load(state, {&limiters, &store});
}

BENCHMARK(OneAfterAnother)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(AtOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(FromStore)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
