// Browsing the chart tab: each step drops the shown figure, builds the next backtest chart
// (600 one-minute candles, four trades) into the same area, lays it out and paints it, as
// "다음 ▶" does across 300 charts. Runs on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/charts/backtest_chart_figure.hpp"
#include "core/clock.hpp"
#include "offscreen_application.hpp"
#include "support/backtest_fixtures.hpp"

namespace {

using namespace kestovan;
using std::chrono::minutes;

constexpr int CHARTS = 300;
constexpr int CANDLES = 600;

// Take-profit 10 % above and stop-loss 5 % below the entry, whatever the side.
backtest::TradeResult trade(const std::string& strategy, settings::Side side, core::DateTime entry, double entry_price,
                            core::DateTime exit, double exit_price, bool open) {
  backtest::TradeResult trade = test_support::sample_trade(strategy, side, entry, entry_price, exit, exit_price);
  trade.return_pct = backtest::return_pct(entry_price, exit_price, side);
  trade.take_profit_price = entry_price * 1.1;
  trade.stop_loss_price = entry_price * 0.95;
  trade.is_open = open;
  return trade;
}

std::vector<backtest::BacktestChartItem> sample_charts() {
  std::vector<backtest::BacktestChartItem> charts;
  for (int c = 0; c < CHARTS; ++c) {
    backtest::BacktestChartItem item;
    item.symbol = "COIN" + std::to_string(c);
    item.exchange = "bybit";
    item.notice_title = "코인" + std::to_string(c) + " 원화 마켓 디지털 자산 추가";
    item.notice_source = "upbit";
    item.kind = "listing";
    const core::DateTime start = core::make_datetime(2024, 6, 1) + minutes(c * 1440);
    item.notice_time = start + minutes(55);
    item.trading_start = start + minutes(60);
    for (int i = 0; i < CANDLES; ++i) {
      const double close = 1.0 + 0.2 * std::sin((i + c) / 40.0) + 0.0005 * i;
      item.candles.push_back({start + minutes(i), close, close, close, close});
    }
    auto close_at = [&](int minute) { return item.candles[static_cast<std::size_t>(minute)].close; };
    item.trades = {
        trade("listing_long", settings::Side::LONG, start + minutes(56), close_at(56), start + minutes(65),
              close_at(65), false),
        trade("listing_short", settings::Side::SHORT, start + minutes(120), close_at(120), start + minutes(300),
              close_at(300), false),
        trade("b2_short", settings::Side::SHORT, start + minutes(200), close_at(200), start + minutes(420),
              close_at(420), false),
        trade("warning_short", settings::Side::SHORT, start + minutes(500), close_at(500), {}, 0.0, true),
    };
    charts.push_back(std::move(item));
  }
  return charts;
}

void BM_SwitchBacktestChart(benchmark::State& state) {
  bench::start_offscreen_application("chart_switch_bench");
  const auto charts = sample_charts();
  QWidget area;
  auto* layout = new QVBoxLayout(&area);
  area.resize(app::charts::BACKTEST_FIGURE_SIZE);
  area.show();
  QImage screen(area.size(), QImage::Format_ARGB32_Premultiplied);
  QWidget* shown = nullptr;
  std::size_t index = 0;
  for (auto _ : state) {
    delete shown;
    shown = app::charts::create_backtest_chart_figure(charts[index++ % charts.size()], &area);
    layout->addWidget(shown);
    layout->activate();
    area.render(&screen);
  }
  delete shown;
}
BENCHMARK(BM_SwitchBacktestChart)->Unit(benchmark::kMillisecond)->Iterations(CHARTS);

}  // namespace
