// From an announcement to its order: the time from the notice engine putting a due caution
// event on the queue to the fake Bybit receiving the entry order, in process over loopback,
// with the live trade engine and executor running on their own threads as in the program.
// Each repetition starts fresh engines (their start, with its basis and contract list, is
// not timed) and measures one event.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "engine/trade_engine.hpp"
#include "fakes/fake_exchanges.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestovan;
using fakes::FakeBybit;

struct Venue {
  Venue() {
    bybit.add_api_key(test_support::key_of(test_support::BYBIT_KEYS));
    fakes::FakeUsdtAccount account;
    account.wallet_balance = 1'000'000.0;
    bybit.set_account(account);
    bybit.add_instrument("XRPUSDT");
    bybit.set_price("XRPUSDT", 2.0);
    runtime.endpoints.bybit_public = runtime.endpoints.bybit_private = bybit.base_url();
  }

  FakeBybit bybit;
  test_support::TempDir dir;
  core::Runtime runtime{core::system_sleeper(), {}, dir.path(), {}};
};

engine::NoticeEvent due_caution(int id) {
  engine::NoticeEvent event;
  event.kind = settings::NoticeKind::WARNING;
  event.notice.id = id;
  event.notice.title = "[거래유의] 엑스알피(XRP) 거래유의종목 지정 안내";
  event.notice.source = "bithumb";
  // Published two minutes ago: with a one-minute delay the entry is due at once.
  event.notice.published_at = core::format_datetime(core::now_kst() - std::chrono::minutes{2}, "%Y-%m-%d %H:%M:%S");
  event.symbols = {{"엑스알피", "XRP"}};
  return event;
}

void BM_NoticeToOrder(benchmark::State& state) {
  static Venue venue;
  static int next_id = 1;
  for (auto _ : state) {
    core::BlockingQueue<engine::NoticeEvent> queue;
    engine::TradeEngineOptions options(settings::TradingMode::LIVE);
    options.trading.credentials.set(settings::Exchange::BYBIT, test_support::BYBIT_KEYS);
    options.trading.timing.warning_entry_delay_minutes = 1;
    options.trading.timing.warning_hold_minutes = 60;
    options.trading.weight_label = "10%";
    options.trading.enabled_exchanges = {settings::Exchange::BYBIT};
    engine::TradeEngine trades(queue, options, venue.runtime);
    const std::size_t lists = venue.bybit.requests(FakeBybit::INSTRUMENTS_PATH).size();
    trades.start();
    while (venue.bybit.requests(FakeBybit::INSTRUMENTS_PATH).size() == lists) {
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});  // let the engine reach its queue wait

    const std::size_t orders = venue.bybit.requests(FakeBybit::ORDER_CREATE_PATH).size();
    const auto published = std::chrono::steady_clock::now();
    queue.push(due_caution(next_id++));
    std::vector<fakes::RecordedRequest> sent;
    while ((sent = venue.bybit.requests(FakeBybit::ORDER_CREATE_PATH)).size() == orders) {
      std::this_thread::sleep_for(std::chrono::microseconds{200});
      if (std::chrono::steady_clock::now() - published > std::chrono::seconds{30}) {
        state.SkipWithError("no order within 30 s");
        break;
      }
    }
    if (sent.size() > orders) {
      state.SetIterationTime(std::chrono::duration<double>(sent[orders].received - published).count());
    }
    trades.stop();
  }
}
BENCHMARK(BM_NoticeToOrder)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(25)
    ->ReportAggregatesOnly(true);

}  // namespace
