/*
 * Exercises the backtest tab of the main window. It covers a full run against fake notice boards
 * and a fake Bitget, and the optimal-timing sweep with its question declined and then accepted. It
 * also covers the sweep's and the run's refusals, chart browsing, PNG export, and loading saved
 * chart and OHLCV sessions. BacktestFixture serves one caution designation, one market listing and
 * one delisting with candles for each coin, moves the window's clock forward, and leaves only
 * Bitget enabled. The small builders make cases and chart items directly, so the refusal and
 * browsing tests need no network. Steps that finish off the window's thread are awaited with
 * WAIT_EQ or WAIT_TRUE before the next check.
 */
#include "app/backtest/backtest_tab.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/charts/backtest_chart_figure.hpp"
#include "app/main_window.hpp"
#include "backtest/backtest_sessions.hpp"
#include "fakes/fake_binance_cms.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "settings/strategy_options_store.hpp"
#include "support/backtest_fixtures.hpp"
#include "window_fixture.hpp"

namespace {

using namespace kestovan;
using app::BacktestTab;
using test_support::WindowFixture;

// The notice time shared by every hand-built case and chart item.
const core::DateTime NOTICE = core::make_datetime(2024, 6, 20, 14, 0);

// Epoch seconds for a day, hour and minute in the same month as NOTICE. Used to start the fake
// Bitget's candle series.
std::int64_t utc_seconds(int day, int hour, int minute = 0) {
  return core::epoch_seconds(core::make_datetime(2024, 6, day, hour, minute));
}

template <typename T>
T* child(BacktestTab& tab, const char* name) {
  // A missing widget records a failure naming it, but null is still returned and the caller goes
  // on with it.
  T* found = tab.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A warning case on Gate with flat candles from the notice. The refusal tests only load it and
// never run a sweep over it.
backtest::WarningBacktestCase warning_case() {
  backtest::WarningBacktestCase item;
  item.entry.symbol = "XYZ";
  item.notice_time = NOTICE;
  item.market_info = {settings::Exchange::GATE, "XYZ", "XYZ_USDT"};
  item.candles = test_support::flat(NOTICE, 30);
  return item;
}

backtest::ListingBacktestCase listing_case() {
  backtest::ListingBacktestCase item;
  item.notice_time = NOTICE;
  // The listing's trading starts one hour after its notice.
  item.trading_start = NOTICE + std::chrono::minutes{60};
  item.market_info = {settings::Exchange::BITGET, "ABC", "ABCUSDT"};
  item.candles = test_support::flat(NOTICE, 30);
  return item;
}

backtest::DelistingBacktestCase delisting_case() {
  backtest::DelistingBacktestCase item;
  // Carries a whole notice record with its symbol. The OHLCV session test later reads its market
  // to get the "Bybit 1건" part of the status line.
  item.entry.notice.id = 991;
  item.entry.notice.title = "Binance Will Delist DEF on 2024-06-25";
  item.entry.notice.published_at = "2024-06-20 05:00 UTC";
  item.entry.notice.symbols = {"DEF"};
  item.entry.symbol = "DEF";
  item.notice_time = NOTICE;
  item.market_info = {settings::Exchange::BYBIT, "DEF", "DEFUSDT"};
  item.candles = test_support::flat(NOTICE, 30, 0.5);
  return item;
}

// A warning chart item whose notice time is offset by `minute` minutes and whose 40 candles start
// at that time. Distinct symbols give distinct labels for the browsing checks.
backtest::BacktestChartItem chart_item(const std::string& symbol, int minute) {
  backtest::BacktestChartItem item;
  item.symbol = symbol;
  item.exchange = "bitget";
  item.notice_title = "[거래유의] " + symbol + " 지정";
  item.notice_source = "bithumb";
  item.notice_time = NOTICE + std::chrono::minutes{minute};
  item.kind = "warning";
  item.candles = test_support::flat(item.notice_time, 40);
  return item;
}

// Charts are compared by label, so a reload can be checked without comparing every candle.
std::vector<std::string> labels_of(const std::vector<backtest::BacktestChartItem>& charts) {
  std::vector<std::string> labels;
  for (const auto& item : charts) labels.push_back(item.label());
  return labels;
}

// Fake boards with one caution designation, one listing and one Binance delisting, and a
// fake Bitget with candles for all three coins; the window's clock stands on the next day.
struct BacktestFixture {
  BacktestFixture() {
    auto endpoints = test_support::unreachable_endpoints();
    endpoints.bithumb_notice = bithumb.base_url();
    endpoints.upbit_api = endpoints.upbit_web = upbit.base_url();
    endpoints.binance_web = binance.base_url();
    endpoints.bitget_public = bitget.base_url();
    // The Binance fake answers in its articles list shape.
    binance.set_list_shape(fakes::FakeBinanceCms::ListShape::articles);
    // Bithumb serves the caution designation at 14:00 and a market addition at 15:00. The
    // addition's body gives a trading start of 5 PM (17:00).
    bithumb.add_notice(
        {5, 101, "[거래유의] 엑스와이지(XYZ) 거래유의종목 지정 안내", std::nullopt, "2024-06-20 14:00:00", "", ""});
    bithumb.add_notice({9, 201, "[마켓 추가] 에이비씨(ABC) 원화 마켓 추가", std::nullopt, "2024-06-20 15:00:00", "",
                        "<p>거래 개시 시점 : 2024.06.20 오후 5:00</p>"});
    // The delisting article's publish time is given in epoch milliseconds of 11:00.
    binance.add_article({301, "c301", "Binance Will Delist DEF on 2024-06-20",
                         core::epoch_ms(core::make_datetime(2024, 6, 20, 11, 0)), std::nullopt, ""});
    std::vector<double> xyz;
    // XYZ closes fall by 0.01 each minute from 100 over 400 minutes, beginning 30 minutes before
    // its 14:00 notice.
    for (int i = 0; i < 400; ++i) xyz.push_back(100.0 - i * 0.01);
    bitget.add_contract("XYZUSDT");
    bitget.set_candles("XYZUSDT", fakes::candles_from_prices(utc_seconds(20, 13, 30), xyz));
    bitget.add_contract("ABCUSDT");
    // The ABC and DEF series start at 14:00 and 10:50, ahead of their 15:00 and 11:00 notices.
    bitget.set_candles("ABCUSDT", fakes::minute_candles(utc_seconds(20, 14, 0), 900, 10.0, 0.001));
    bitget.add_contract("DEFUSDT");
    bitget.set_candles("DEFUSDT", fakes::minute_candles(utc_seconds(20, 10, 50), 400, 5.0, -0.001));

    fixture = std::make_unique<WindowFixture>(endpoints);
    // Advances the sleeper clock by exactly the gap to 18:00 on the following day. The chart save
    // stamp checked later reads that time.
    fixture->sleeper.advance(core::to_utc(core::make_datetime(2024, 6, 21, 18, 0)) - fixture->sleeper.now());
    // Only Bitget answers; the sources of the three kinds.
    window().options().exchange_enabled[1].set(false);
    window().options().exchange_enabled[2].set(false);
    // Sources are indexed Bithumb, Upbit, Binance: Upbit is turned off and Binance on, which gives
    // the run's source meta "bithumb,binance".
    auto& sources = window().backtest_sources().checked;
    sources[1].set(false);
    sources[2].set(true);
  }
  app::MainWindow& window() { return *fixture->window; }
  BacktestTab& tab() { return window().backtest_tab(); }

  fakes::FakeBithumbSite bithumb;
  fakes::FakeUpbitApi upbit;
  fakes::FakeBinanceCms binance;
  fakes::FakeBitget bitget;
  std::unique_ptr<WindowFixture> fixture;
};

TEST(SaveDialogs, AChosenFileTypeGivesItsExtension) {
  using kestovan::app::suffix_of_filter;
  // The extension comes from the filter's pattern. A bare "*" or "*.*" gives an empty suffix, so
  // nothing is appended to the chosen name.
  EXPECT_EQ(suffix_of_filter(QStringLiteral("CSV (*.csv)")), QStringLiteral("csv"));
  EXPECT_EQ(suffix_of_filter(QStringLiteral("JSON (*.json)")), QStringLiteral("json"));
  EXPECT_EQ(suffix_of_filter(QStringLiteral("모든 파일 (*)")), QString());
  EXPECT_EQ(suffix_of_filter(QStringLiteral("모든 파일 (*.*)")), QString());
}

TEST(BacktestTab, RunFillsTheChartsAndCasesThenTheSweepIsDeclinedAndAccepted) {
  BacktestFixture fx;
  BacktestTab& tab = fx.tab();
  auto& dialogs = fx.fixture->dialogs;
  // The backtest tab is main tab 0. The test switches to tab 1 so it can see that a run brings the
  // backtest tab forward.
  ASSERT_EQ(fx.window().main_tabs()->widget(0), &tab);
  ASSERT_EQ(fx.window().main_tabs()->tabText(0), QStringLiteral("백테스트"));
  fx.window().main_tabs()->setCurrentIndex(1);
  // Before any run, the candle status asks for the analysis first and only then the sweep.
  EXPECT_EQ(tab.candle_status.value(), QStringLiteral("OHLCV: 미로드 — 「분석 시작」 실행 후 「최적옵션구하기」 사용"));

  child<QPushButton>(tab, "run_backtest")->click();
  // The run is complete once the status bar reads "완료".
  WAIT_EQ(fx.window().status_text(), QStringLiteral("완료"));
  const QString log = fx.window().log_text();
  EXPECT_TRUE(log.contains(QStringLiteral("\n--- 백테스트 ---\n"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("[오류]"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral(
      "\nOHLCV 메모리 로드 완료 — 거래유의 1 · 상장 1 · 디리스트 1건 | 「최적옵션구하기」 사용 가능\n")));
  EXPECT_FALSE(log.contains(QStringLiteral("OHLCV 로드 완료")));  // the hand-off has no detail line

  // The charts went to the chart sub-tab, which is shown.
  EXPECT_EQ(fx.window().main_tabs()->currentWidget(), &tab);
  // Sub-tab 1 is the chart page. A run switches to it, unlike a plain load.
  EXPECT_EQ(tab.sub_tabs()->currentIndex(), 1);
  ASSERT_EQ(tab.charts().size(), 3U);
  EXPECT_EQ(tab.chart_status.value(), QStringLiteral("차트 3건"));
  EXPECT_EQ(child<QComboBox>(tab, "chart_choice")->count(), 3);
  ASSERT_NE(tab.chart_figure(), nullptr);
  EXPECT_EQ(tab.chart_index(), 0);

  // The cases are installed with the run's meta.
  EXPECT_EQ(tab.cases().warning.size(), 1U);
  EXPECT_EQ(tab.cases().listing.size(), 1U);
  EXPECT_EQ(tab.cases().delisting.size(), 1U);
  // A run over all three kinds records strategy "all", and its source meta lists the enabled
  // sources in index order.
  EXPECT_EQ(tab.case_strategy(), "all");
  EXPECT_EQ(tab.case_meta().value("source", ""), "bithumb,binance");
  EXPECT_EQ(tab.candle_status.value(), QStringLiteral("OHLCV: 거래유의 1 · 상장 1 · 디리스트 1건 | Bitget 3건"));

  // Declined: the form and the charts stay as they were.
  const settings::StrategyTiming before = fx.window().options().collect_timing();
  // The expected winner is computed separately from the same installed cases and starting timing,
  // so the question text and the applied timing can be compared exactly.
  const backtest::OptimalSweepResult expected =
      backtest::sweep_optimal_timing(tab.cases().warning, tab.cases().listing, tab.cases().delisting, "all", before);
  ASSERT_TRUE(expected.best);
  ASSERT_NE(expected.best->timing, before) << "the sweep must have something to change";
  const auto charts_before = tab.charts();
  tab.sub_tabs()->setCurrentIndex(0);
  // The queued no answers the sweep's question.
  dialogs.answers = {false};
  child<QPushButton>(tab, "optimal_sweep")->click();
  // The sweep runs off the window's thread, so the window is already busy right after the click.
  EXPECT_TRUE(fx.window().busy());
  WAIT_TRUE(fx.window().log_text().contains(QStringLiteral("\n최적 옵션 반영을 취소했습니다.\n")));
  // The question shows the combination count and the best result, formatted as
  // format_optimal_combo_message formats them.
  ASSERT_EQ(dialogs.shown.back().kind, "question");
  EXPECT_EQ(dialogs.shown.back().title, QStringLiteral("최적 옵션"));
  EXPECT_EQ(app::utf8(dialogs.shown.back().text),
            backtest::format_optimal_combo_message(*expected.best, expected.combinations, "all"));
  EXPECT_TRUE(fx.window().log_text().contains(QStringLiteral("\n--- 최적 옵션 탐색 ---\n")));
  // Declining leaves the timing form, the charts and the selected sub-tab exactly as before.
  EXPECT_EQ(fx.window().options().collect_timing(), before);
  EXPECT_EQ(tab.charts(), charts_before);
  EXPECT_EQ(tab.sub_tabs()->currentIndex(), 0);
  // Waits for the declined sweep to finish before the second click.
  WAIT_EQ(fx.window().status_text(), QStringLiteral("완료"));

  // Accepted: the form takes the winner, saves it, and the charts are redrawn with it.
  dialogs.answers = {true};
  child<QPushButton>(tab, "optimal_sweep")->click();
  // The redraw's log line marks the end of the accepted path.
  WAIT_TRUE(fx.window().log_text().contains(QStringLiteral("\n차트 갱신: 3건 (옵션: ")));
  // The form holds the winning timing before the saved file is checked.
  EXPECT_EQ(fx.window().options().collect_timing(), expected.best->timing);
  // The options are saved off the window's thread.
  WAIT_TRUE(settings::load_strategy_timing(fx.window().files().strategy_options) == expected.best->timing);
  // The log line gives the combination count, the winner's total and its label.
  EXPECT_TRUE(fx.window().log_text().contains(
      app::qs(fmt::format("\n최적 옵션 반영 ({}개 조합) | 합계 {} | {}\n", expected.combinations,
                          expected.best->total_text(), expected.best->label))));
  // Redrawing after acceptance switches to the chart sub-tab, which was left on the settings page.
  EXPECT_EQ(tab.sub_tabs()->currentIndex(), 1);
  EXPECT_EQ(tab.charts().size(), 3U);
  // The status carries the save stamp taken from the advanced clock.
  EXPECT_TRUE(tab.chart_status.value().startsWith(QStringLiteral("차트 3건 | 저장 2024-06-21T18:")));
  const auto session = backtest::load_chart_session(fx.window().files().chart_session);
  // The chart session file records the winning timing as a dict and the run's sources next to the
  // redrawn charts.
  EXPECT_EQ(session.meta.timing, expected.best->timing.to_dict());
  EXPECT_EQ(session.meta.source, "bithumb,binance");
  EXPECT_EQ(session.charts, tab.charts());
}

TEST(BacktestTab, SweepRefusalsNameTheFirstMissingPiece) {
  struct Case {
    const char* name;
    bool load;  // the warning and listing cases, under strategy mode `mode`
    const char* mode;
    settings::StrategyTiming timing;
    const char* warning;
  };
  // Each row names one missing piece and the single warning the sweep shows for it. Only the first
  // check that fails is reported.
  const Case cases[] = {
      {"nothing loaded", false, "all", test_support::enabled(true, false, true, true),
       "먼저 「분석 시작」을 실행한 후 「최적옵션구하기」를 사용하세요."},
      {"no strategy", true, "all", test_support::enabled(false, false, false, false), "선택된 거래전략 없음"},
      {"two kinds need all three", true, "all", test_support::enabled(true, true, false, false), "디리스트 OHLCV 없음"},
      {"kinds do not match", true, "delisting", test_support::enabled(true, false, false, false),
       "체크된 전략과 OHLCV 유형 불일치"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window per row keeps loaded cases and timing from leaking between rows.
    WindowFixture fixture;
    BacktestTab& tab = fixture.window->backtest_tab();
    if (c.load) {
      // Warning and listing cases are installed directly, with no delisting cases, under the row's
      // mode.
      tab.set_loaded_cases(
          {std::make_shared<const service::CandleCases>(service::CandleCases{{warning_case()}, {listing_case()}, {}}),
           c.mode},
          false);
    }
    fixture.window->apply_timing_to_gui(c.timing, false);
    child<QPushButton>(tab, "optimal_sweep")->click();
    // A refusal shows exactly one warning, leaves the window idle and writes no sweep header to
    // the log.
    EXPECT_EQ(fixture.dialogs.texts_of("warning"), std::vector<QString>{QString::fromUtf8(c.warning)});
    EXPECT_FALSE(fixture.window->busy());
    EXPECT_FALSE(fixture.window->log_text().contains(QStringLiteral("최적 옵션 탐색")));
  }
}

TEST(BacktestTab, RunIsRefusedWithoutSourcesAndWhileBusy) {
  WindowFixture fixture;
  BacktestTab& tab = fixture.window->backtest_tab();
  // With every source unchecked, the run is refused before the busy check is reached.
  for (auto& flag : fixture.window->backtest_sources().checked) flag.set(false);
  child<QPushButton>(tab, "run_backtest")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("warning"),
            std::vector<QString>{QStringLiteral("공지 출처를 최소 1개 이상 선택하세요.")});

  fixture.window->backtest_sources().checked[0].set(true);
  // The busy flag is set by hand, and the dialog record is cleared so only the busy warning is
  // compared.
  fixture.window->set_busy(true);
  fixture.dialogs.shown.clear();
  child<QPushButton>(tab, "run_backtest")->click();
  EXPECT_EQ(fixture.dialogs.texts_of("warning"), std::vector<QString>{QStringLiteral("다른 작업이 실행 중입니다.")});
  // Neither refusal writes the run header to the log.
  EXPECT_FALSE(fixture.window->log_text().contains(QStringLiteral("--- 백테스트 ---")));
}

TEST(BacktestTab, ChartBrowsingClampsAtTheEndsAndReplacesTheFigure) {
  WindowFixture fixture;
  BacktestTab& tab = fixture.window->backtest_tab();
  auto* prev = child<QPushButton>(tab, "chart_prev");
  auto* next = child<QPushButton>(tab, "chart_next");
  auto* choice = child<QComboBox>(tab, "chart_choice");
  next->click();  // no charts: nothing happens
  EXPECT_EQ(tab.chart_figure(), nullptr);

  // Loading charts directly with false keeps sub-tab 0 selected, and the first chart is shown at
  // once.
  tab.load_backtest_charts({chart_item("AAA", 0), chart_item("BBB", 10), chart_item("CCC", 20)}, std::nullopt, false);
  EXPECT_EQ(tab.sub_tabs()->currentIndex(), 0);
  const std::vector<std::string> labels = labels_of(tab.charts());
  // A QPointer turns null when its widget is deleted, which shows that moving between charts
  // replaces the figure rather than redrawing it.
  QPointer<QWidget> first = tab.chart_figure();
  ASSERT_FALSE(first.isNull());
  // Prev at the first chart and next past the last chart both clamp the index.
  prev->click();
  EXPECT_EQ(tab.chart_index(), 0);
  next->click();
  next->click();
  next->click();
  EXPECT_EQ(tab.chart_index(), 2);
  EXPECT_EQ(choice->currentText(), app::qs(labels[2]));
  EXPECT_TRUE(first.isNull()) << "the previous figure is deleted";
  // After three moves only one figure remains among the tab's children.
  EXPECT_EQ(tab.findChildren<app::charts::BacktestChartFigure*>().size(), 1);

  choice->setCurrentIndex(1);
  // setCurrentIndex does not emit activated in Qt, so the signal is emitted here to stand for a
  // user's choice.
  emit choice->activated(1);
  EXPECT_EQ(tab.chart_index(), 1);
  EXPECT_EQ(choice->currentText(), app::qs(labels[1]));

  // "PNG 저장" writes the shown chart at the figure's natural size.
  const auto png = fixture.state.path() / "shown.png";
  // The queued text is the path the save dialog returns.
  fixture.dialogs.texts = {QString::fromStdString(png.string())};
  child<QPushButton>(tab, "save_chart_png")->click();
  ASSERT_EQ(fixture.dialogs.shown.back().kind, "save");
  EXPECT_EQ(fixture.dialogs.shown.back().text, QStringLiteral("PNG (*.png)"));
  const QImage image(QString::fromStdString(png.string()));
  // The image has the fixed figure size, whatever size the figure has on screen.
  EXPECT_EQ(image.size(), app::charts::BACKTEST_FIGURE_SIZE);

  // An empty load removes the figure, empties the choice box and shows the nothing-to-show status.
  tab.load_backtest_charts({}, std::nullopt, false);
  EXPECT_EQ(tab.chart_figure(), nullptr);
  EXPECT_EQ(tab.chart_status.value(), QStringLiteral("표시할 차트 없음 (선물 미상장 또는 캔들 데이터 없음)"));
  EXPECT_EQ(choice->count(), 0);
}

TEST(BacktestTab, LoadingSavedChartsFromTheDefaultFileAndItsTwoFailures) {
  WindowFixture fixture;
  BacktestTab& tab = fixture.window->backtest_tab();
  auto& dialogs = fixture.dialogs;
  const std::vector<backtest::BacktestChartItem> saved{chart_item("AAA", 0), chart_item("BBB", 5)};
  // The blank-path test relies on this file name in the state directory being the default chart
  // file.
  backtest::save_chart_session(fixture.state.path() / "last_backtest_charts.json", saved);

  // A path of only blanks counts as empty, so the default file is read.
  tab.chart_path.set(std::string_view("   "));
  child<QPushButton>(tab, "load_charts")->click();
  WAIT_EQ(labels_of(tab.charts()), labels_of(saved));  // read off the window's thread
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(tab.chart_status.value().startsWith(QStringLiteral("차트 2건 | 저장 ")));
  EXPECT_EQ(tab.sub_tabs()->currentIndex(), 0);  // a load does not switch

  // A missing file is refused at once with a warning naming the path, before any work off the
  // thread, so no wait is needed.
  const auto missing = fixture.state.path() / "missing.json";
  tab.chart_path.set(std::string_view(missing.string()));
  child<QPushButton>(tab, "load_charts")->click();
  ASSERT_EQ(dialogs.shown.size(), 1U);
  EXPECT_EQ(dialogs.shown[0].kind, "warning");
  EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("저장 파일이 없습니다.\n") + app::qs(missing.string()));

  const auto broken = fixture.state.path() / "broken.json";
  // Truncated JSON fails when read off the window's thread and is shown as an error.
  std::ofstream(broken) << "{\"charts\": [";
  tab.chart_path.set(std::string_view(broken.string()));
  child<QPushButton>(tab, "load_charts")->click();
  WAIT_EQ(dialogs.shown.size(), 2U);
  EXPECT_EQ(dialogs.shown[1].kind, "error");
  EXPECT_TRUE(dialogs.shown[1].text.startsWith(QStringLiteral("차트 데이터를 불러올 수 없습니다.\n")));
  EXPECT_EQ(labels_of(tab.charts()), labels_of(saved));  // the shown charts stay
}

TEST(BacktestTab, SelectingTheChartSubTabLoadsTheSavedChartsSilently) {
  WindowFixture fixture;
  BacktestTab& tab = fixture.window->backtest_tab();
  // With nothing saved, selecting the chart page shows only the placeholder status and no dialog.
  tab.sub_tabs()->setCurrentIndex(1);  // nothing saved yet: no message
  EXPECT_TRUE(fixture.dialogs.shown.empty());
  EXPECT_EQ(tab.chart_status.value(), QStringLiteral("기본 백테스트 실행 후 차트가 표시됩니다."));

  backtest::save_chart_session(fixture.window->files().chart_session, {chart_item("AAA", 0)});
  // Leaving the chart page and coming back reselects it, which loads the session saved in between.
  tab.sub_tabs()->setCurrentIndex(0);
  tab.sub_tabs()->setCurrentIndex(1);
  WAIT_EQ(tab.charts().size(), 1U);
  EXPECT_TRUE(fixture.dialogs.shown.empty());
}

TEST(BacktestTab, SavedCandleSessionLoadsAtStartAndSetsItsSources) {
  WindowFixture fixture;
  BacktestTab& tab = fixture.window->backtest_tab();
  // Written before the event loop runs the start-up selection of "기본 백테스트".
  backtest::save_ohlcv_session(fixture.window->files().ohlcv_session, {}, {}, {delisting_case()}, "delisting",
                               "binance", "1주", std::nullopt);
  WAIT_EQ(tab.cases().delisting.size(), 1U);
  EXPECT_EQ(tab.case_strategy(), "delisting");
  const auto& sources = fixture.window->backtest_sources().checked;
  EXPECT_FALSE(sources[0].value());
  EXPECT_FALSE(sources[1].value());
  EXPECT_TRUE(sources[2].value());
  auto* settings_page = tab.sub_tabs()->widget(0);
  EXPECT_TRUE(settings_page->findChild<QCheckBox*>(QStringLiteral("source_binance"))->isChecked());
  EXPECT_FALSE(settings_page->findChild<QCheckBox*>(QStringLiteral("source_bithumb"))->isChecked());
  EXPECT_EQ(tab.candle_status.value(), QStringLiteral("OHLCV: 디리스트 1건 | Bybit 1건"));
  // The load logs its detail line with the counts of all three kinds, zeros included.
  WAIT_TRUE(fixture.window->log_text().contains(QStringLiteral("\nOHLCV 로드 완료 (")));
  EXPECT_TRUE(fixture.window->log_text().contains(QStringLiteral("): 거래유의 0 · 상장 0 · 디리스트 1건\n")));
}

TEST(BacktestTab, PageCountGivesWayToTheAutomaticNoteForBothRanges) {
  WindowFixture fixture;
  BacktestTab& tab = fixture.window->backtest_tab();
  auto* range = child<QComboBox>(tab, "backtest_range");
  // The range combo has two entries, and each one hides the page spin box and shows the automatic
  // note.
  ASSERT_EQ(range->count(), 2);
  for (int i = 0; i < range->count(); ++i) {
    range->setCurrentIndex(i);
    EXPECT_TRUE(child<QSpinBox>(tab, "backtest_pages")->isHidden());
    EXPECT_FALSE(child<QLabel>(tab, "backtest_pages_auto")->isHidden());
  }
  // The page count still reads 5 while the spin box is hidden.
  EXPECT_EQ(tab.page_count(), 5);

  // "찾기" writes the chosen path into the result entry.
  fixture.dialogs.texts = {QStringLiteral("/tmp/result.csv")};
  child<QPushButton>(tab, "browse_result")->click();
  // The browse dialog offers JSON, CSV and all files, in that order.
  EXPECT_EQ(fixture.dialogs.shown.back().text, QStringLiteral("JSON (*.json);;CSV (*.csv);;모든 파일 (*)"));
  EXPECT_EQ(tab.result_path.value(), QStringLiteral("/tmp/result.csv"));
}

}  // namespace
