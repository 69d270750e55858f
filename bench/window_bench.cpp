// The main window: time from construction to its first paint with the resident memory after
// it, and the longest gap between the ticks of a 10 ms timer on the window's thread while the
// live engines start, trade an announcement on the loopback fakes and stop. Runs on Qt's
// offscreen platform with the real clock.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <string>

#include "app/backtest/backtest_tab.hpp"
#include "app/live/live_tab.hpp"
#include "app/main_window.hpp"
#include "backtest/backtest_sessions.hpp"
#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "generated_cases.hpp"
#include "offscreen_application.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace {

using namespace kestovan;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kilobytes = 0;
      status >> kilobytes;
      return kilobytes / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Processes events until `done` holds or `limit_ms` passed.
template <typename Done>
bool process_until(Done done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

class PaintWatcher : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// The longest gap beyond 10 ms between the ticks of a timer on the window's thread.
class StallMeter {
 public:
  StallMeter() {
    since_tick_.start();
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      longest_ms_ = std::max(longest_ms_, static_cast<double>(since_tick_.nsecsElapsed()) / 1e6 - 10.0);
      since_tick_.restart();
    });
    ticker_.start(10);
  }
  double longest_ms() const { return longest_ms_; }

 private:
  QTimer ticker_;
  QElapsedTimer since_tick_;
  double longest_ms_ = 0;
};

// Every question answered yes, every message only counted.
class YesDialogs : public app::QtDialogs {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString&) override {}
  bool ask_yes_no(QWidget*, const QString&, const QString&, bool) override { return true; }
};

void BM_StartToFirstPaint(benchmark::State& state) {
  bench::start_offscreen_application("window_bench");
  YesDialogs dialogs;
  double resident = 0;
  for (auto _ : state) {
    test_support::TempDir dir;
    const core::Runtime runtime{core::system_sleeper(), test_support::unreachable_endpoints(), dir.path(), {}};
    PaintWatcher watcher;
    const auto started = std::chrono::steady_clock::now();
    auto window = std::make_unique<app::MainWindow>(runtime, &dialogs);
    window->installEventFilter(&watcher);
    window->show();
    process_until([&] { return watcher.painted; }, 10000);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    resident = resident_mb();
    process_until([&] { return window->background().running() == 0; }, 10000);
  }
  state.counters["resident_MB"] = resident;
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LongestStallWhileEnginesTrade(benchmark::State& state) {
  bench::start_offscreen_application("window_bench");
  YesDialogs dialogs;
  double longest_gap_ms = 0;
  for (auto _ : state) {
    fakes::FakeBybit bybit;
    fakes::FakeBithumbSite bithumb;
    test_support::open_bybit_account(bybit, 1000.0, {"XRPUSDT"}, 2.0);
    auto endpoints = test_support::unreachable_endpoints();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    endpoints.bithumb_notice = bithumb.base_url();
    test_support::TempDir dir;
    const core::Runtime runtime{core::system_sleeper(), endpoints, dir.path(), {}};
    exchange::ExchangeCredentialsStore keys;
    keys.set(settings::Exchange::BYBIT, test_support::BYBIT_KEYS);
    exchange::save_exchange_credentials(keys, dir.path() / "exchange_api_keys.json");
    {
      app::MainWindow window(runtime, &dialogs);
      window.show();
      window.options().option("warning_entry").set(std::string_view("공지 직후"));
      window.options().exchange_enabled[0].set(false);
      window.options().exchange_enabled[2].set(false);
      window.live_sources().checked[1].set(false);
      window.live_tab().poll_label.set(std::string_view("5초"));
      StallMeter meter;
      window.live_tab().start_engines();
      process_until([&] { return window.live_tab().engine_status.value() == QStringLiteral("실행 중 (Live)"); }, 30000);
      const std::string now = core::to_iso(core::to_kst(std::chrono::system_clock::now()));
      bithumb.add_notice({5, 2, "[거래유의] 리플(XRP) 거래유의종목 지정 안내", std::nullopt,
                          now.substr(0, 10) + " " + now.substr(11, 8), "", ""});
      process_until([&] { return bybit.position_size("XRPUSDT", "short") > 0.0; }, 30000);
      window.live_tab().stop_engines();
      process_until([&] { return window.live_tab().engine_status.value() == QStringLiteral("중지됨"); }, 30000);
      longest_gap_ms = std::max(longest_gap_ms, meter.longest_ms());
      process_until([&] { return window.background().running() == 0; }, 30000);
    }
  }
  state.counters["longest_stall_ms"] = longest_gap_ms;
}
BENCHMARK(BM_LongestStallWhileEnginesTrade)->Unit(benchmark::kMillisecond)->Iterations(2);

// The option sweep over the generated cases (about 350 announcements, 440,000 candles) run
// from the backtest tab, with its result applied and the charts re-simulated and shown.
void BM_LongestStallWhileSweeping(benchmark::State& state) {
  bench::start_offscreen_application("window_bench");
  YesDialogs dialogs;
  const bench::CaseSet& cases = []() -> const bench::CaseSet& {
    static const bench::CaseSet made = bench::make_cases();
    return made;
  }();
  double longest_gap_ms = 0;
  for (auto _ : state) {
    test_support::TempDir dir;
    const core::Runtime runtime{core::system_sleeper(), test_support::unreachable_endpoints(), dir.path(), {}};
    app::MainWindow window(runtime, &dialogs);
    window.show();
    for (auto* flag : {&window.options().warning_short, &window.options().listing_long, &window.options().listing_short,
                       &window.options().delisting_short}) {
      flag->set(true);
    }
    app::BacktestTab& tab = window.backtest_tab();
    tab.set_loaded_cases({std::make_shared<const service::CandleCases>(
                              service::CandleCases{cases.warnings, cases.listings, cases.delistings}),
                          "all"},
                         false);
    StallMeter meter;
    tab.start_optimal_sweep();
    process_until([&] { return window.log_text().contains(QStringLiteral("차트 갱신: ")); }, 300000);
    longest_gap_ms = std::max(longest_gap_ms, meter.longest_ms());
    state.counters["charts"] = static_cast<double>(tab.charts().size());
  }
  state.counters["longest_stall_ms"] = longest_gap_ms;
}
BENCHMARK(BM_LongestStallWhileSweeping)->Unit(benchmark::kMillisecond)->Iterations(1);

// The saved session of the generated cases (about 40 MB) loaded at start-up, as selecting
// "기본 백테스트" does, until its cases are installed.
void BM_LongestStallWhileLoadingTheSavedSession(benchmark::State& state) {
  bench::start_offscreen_application("window_bench");
  YesDialogs dialogs;
  const bench::CaseSet cases = bench::make_cases();
  test_support::TempDir dir;
  backtest::save_ohlcv_session(dir.path() / "last_backtest_ohlcv.json", cases.warnings, cases.listings,
                               cases.delistings, "all", "bithumb", "한달", std::nullopt);
  double longest_gap_ms = 0;
  for (auto _ : state) {
    const core::Runtime runtime{core::system_sleeper(), test_support::unreachable_endpoints(), dir.path(), {}};
    app::MainWindow window(runtime, &dialogs);
    StallMeter meter;
    window.show();
    process_until([&] { return !window.backtest_tab().cases().warning.empty(); }, 120000);
    longest_gap_ms = std::max(longest_gap_ms, meter.longest_ms());
    process_until([&] { return window.background().running() == 0; }, 30000);
  }
  state.counters["longest_stall_ms"] = longest_gap_ms;
}
BENCHMARK(BM_LongestStallWhileLoadingTheSavedSession)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
