/*
 * Drives the main window's live-trading tab through its buttons and labels. Loopback fakes play
 * the exchange and the notice board, and scripted dialogs answer every prompt. LiveFixture funds
 * the fake account, points the window's exchange and notice endpoints at the fakes, and can store
 * API keys, which the start button requires. The tests cover the start checks (keys, confirmation,
 * sources), starting and stopping as seen on the status label, and the full path from a new notice
 * to a short position, journal row and log line. They also cover closing with engines running and
 * the asset table's refresh and margin recomputation.
 */
#include "app/live/live_tab.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/journal/journal_window.hpp"
#include "app/main_window.hpp"
#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "engine/engine_controller.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "support/exchange_test_keys.hpp"
#include "window_fixture.hpp"

namespace {

using kestovan::settings::Exchange;
using kestovan::test_support::WindowFixture;

// A window whose Bybit is the loopback fake, funded, with its keys stored.
struct LiveFixture {
  // A null clock makes WindowFixture use its own manual sleeper. Pass a real sleeper when the
  // engines' threads must actually wait between polls.
  explicit LiveFixture(kestovan::core::Sleeper* clock = nullptr) {
    // Funds the fake account with 1000.0 and the single symbol XRPUSDT. The refresh test reads
    // this back as a 1,000 USDT balance and a 300 USDT margin at the default 30% weight.
    kestovan::test_support::open_bybit_account(bybit, 1000.0, {"XRPUSDT"}, 2.0);
    // Every endpoint starts unreachable, so only the endpoints redirected below lead anywhere.
    auto endpoints = kestovan::test_support::unreachable_endpoints();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    endpoints.bithumb_notice = bithumb.base_url();
    // WindowFixture takes the endpoints by value into its runtime, so they must be final before
    // this line.
    fixture = std::make_unique<WindowFixture>(endpoints, clock);
  }
  void store_bybit_keys() {
    // Keys are saved through the application's key store, so the tab's start check, which warns
    // when keys are absent, finds them.
    kestovan::exchange::ExchangeCredentialsStore store;
    store.set(Exchange::BYBIT, kestovan::test_support::BYBIT_KEYS);
    window().application().keys().save(store);
  }
  kestovan::app::MainWindow& window() { return *fixture->window; }
  kestovan::app::LiveTab& tab() { return window().live_tab(); }
  // Finds a widget by object name anywhere under the tab. findChild returns null for an unknown
  // name, and callers dereference the result directly.
  template <typename T>
  T* child(const char* name) {
    return tab().findChild<T*>(QString::fromUtf8(name));
  }
  // Reads one cell of the asset table. Rows and columns are zero-based, and the row must exist
  // because topLevelItem returns null past the end.
  QString cell(int row, int column) { return child<QTreeWidget>("asset_table")->topLevelItem(row)->text(column); }

  // The fakes are declared before the fixture, so they are destroyed after it. WindowFixture's
  // destructor first waits for the window's threads, which may still be talking to the fakes.
  kestovan::fakes::FakeBybit bybit;
  kestovan::fakes::FakeBithumbSite bithumb;
  std::unique_ptr<WindowFixture> fixture;
};

TEST(LiveTab, StartRefusesWithoutKeysStrategiesOrSourcesAndStartsNothing) {
  LiveFixture live;
  auto& dialogs = live.fixture->dialogs;
  live.child<QPushButton>("start_engines")->click();
  // Without stored keys the keys warning is the only dialog, and no confirmation question is
  // asked.
  EXPECT_EQ(
      dialogs.texts_of("warning"),
      std::vector<QString>{QStringLiteral("Live 자동매매는 API 키가 필요합니다.\n「선물API키입력」에서 저장하세요.")});
  EXPECT_TRUE(dialogs.texts_of("question").empty());

  live.store_bybit_keys();
  // Clearing the record keeps each later check to the dialogs of this click.
  dialogs.shown.clear();
  // No answer is queued and ScriptedDialogs answers no by default, so the confirmation is declined
  // and the status stays stopped.
  live.child<QPushButton>("start_engines")->click();  // answered no
  ASSERT_EQ(dialogs.texts_of("question").size(), 1U);
  // The question sums up the default settings: 30% weight, 10x leverage, the priority entry mode,
  // one exchange and three strategies.
  EXPECT_EQ(
      dialogs.texts_of("question")[0],
      QStringLiteral("실제 선물 주문이 실행됩니다.\n\n비중 30% · 10x · 진입 우선순위진입모드\n거래소: Bybit\n전략: "
                     "거래유의숏 · 상장후 숏 · 디리스트숏\n\n계속하시겠습니까?"));
  EXPECT_EQ(live.tab().engine_status.value(), QStringLiteral("중지됨"));

  // With no source ticked the warning comes after the yes.
  for (auto& flag : live.window().live_sources().checked) flag.set(false);
  dialogs.shown.clear();
  dialogs.answers = {true};
  live.child<QPushButton>("start_engines")->click();
  EXPECT_EQ(dialogs.texts_of("warning"), std::vector<QString>{QStringLiteral("공지 출처를 최소 1개 이상 선택하세요.")});
  EXPECT_FALSE(live.window().controller().running());
  EXPECT_EQ(live.tab().engine_status.value(), QStringLiteral("중지됨"));

  // Stop while stopped: the status only.
  live.window().clear_log();
  live.child<QPushButton>("stop_engines")->click();
  // The zero wait lets any queued log line arrive, so an empty log proves a stop while stopped
  // writes nothing.
  QTest::qWait(0);
  EXPECT_TRUE(live.window().log_text().isEmpty());
}

TEST(LiveTab, EnginesStartAndStopWithoutFreezingTheWindow) {
  LiveFixture live;
  live.store_bybit_keys();
  live.fixture->dialogs.answers = {true};
  live.child<QPushButton>("start_engines")->click();
  // The running label appears only once the engines have started on their threads, so the test
  // waits for it.
  WAIT_EQ(live.tab().engine_status.value(), QStringLiteral("실행 중 (Live)"));
  EXPECT_TRUE(live.window().controller().running());
  // A second start while running only shows an information dialog.
  live.child<QPushButton>("start_engines")->click();
  EXPECT_EQ(live.fixture->dialogs.texts_of("information"), std::vector<QString>{QStringLiteral("이미 실행 중입니다.")});

  live.child<QPushButton>("stop_engines")->click();
  // The stopping label is set at once on the click; the stopped label comes only after the engines
  // finish.
  EXPECT_EQ(live.tab().engine_status.value(), QStringLiteral("중지 중..."));
  WAIT_EQ(live.tab().engine_status.value(), QStringLiteral("중지됨"));
  EXPECT_FALSE(live.window().controller().running());
  EXPECT_TRUE(live.window().log_text().contains(QStringLiteral("\n--- 중지명령실행중 ---\n")));
}

// The whole loop from the window, on the real clock: an announcement on the fake board after
// the engines started becomes a short on the fake Bybit, a journal entry the open journal
// window shows, and log lines; then the engines stop.
TEST(LiveTab, AnAnnouncementBecomesAJournalEntryAndALogLine) {
  // The real sleeper is needed because the engines poll the notice board on their own threads and
  // must actually wait.
  LiveFixture live(&kestovan::core::system_sleeper());
  live.store_bybit_keys();
  auto& window = live.window();
  // Entry right after the notice, so the short opens without a delay the test would have to wait
  // out.
  window.options().option("warning_entry").set(std::string_view("공지 직후"));
  window.live_sources().checked[1].set(false);      // Bithumb only
  window.options().exchange_enabled[0].set(false);  // Bybit only
  window.options().exchange_enabled[2].set(false);
  // A 5-second poll keeps the wait for the second poll short.
  live.tab().poll_label.set(std::string_view("5초"));
  // This notice is already on the board at start, so the first poll only registers it and no trade
  // follows from it.
  live.bithumb.add_notice(
      {5, 1, "[거래유의] 옛코인(OLD) 거래유의종목 지정 안내", std::nullopt, "2024-01-01 09:00:00", "", ""});
  window.journal_window().open();
  live.fixture->dialogs.answers = {true};
  live.child<QPushButton>("start_engines")->click();
  WAIT_EQ(live.tab().engine_status.value(), QStringLiteral("실행 중 (Live)"));
  // The first poll only registers what is there.
  WAIT_TRUE(live.bithumb.requests().size() >= 1);

  // Stamps the new notice with the current Korea time, so it is fresh after the start. From the
  // ISO text it takes characters 0–9, a space, then characters 11–18, which drops the separator
  // between date and time.
  const std::string now = kestovan::core::to_iso(kestovan::core::to_kst(std::chrono::system_clock::now()));
  live.bithumb.add_notice({5, 2, "[거래유의] 리플(XRP) 거래유의종목 지정 안내", std::nullopt,
                           now.substr(0, 10) + " " + now.substr(11, 8), "", ""});
  // The journal window was opened before start, so its trade table must update while open.
  auto* trades = window.journal_window().window()->findChild<QTreeWidget*>(QStringLiteral("trade_table"));
  // One journal row with the symbol in column 4 and an open short on the fake show that the notice
  // became a trade.
  WAIT_EQ(trades->topLevelItemCount(), 1);
  EXPECT_EQ(trades->topLevelItem(0)->text(4), QStringLiteral("XRP"));
  EXPECT_GT(live.bybit.position_size("XRPUSDT", "short"), 0.0);
  WAIT_TRUE(window.log_text().contains(QStringLiteral("[Live] 진입 OK SHORT XRP")));

  live.child<QPushButton>("stop_engines")->click();
  WAIT_EQ(live.tab().engine_status.value(), QStringLiteral("중지됨"));
}

TEST(LiveTab, ClosingTheWindowWithEnginesRunningAsksAndStopsThemOnYes) {
  LiveFixture live;
  live.store_bybit_keys();
  auto& window = live.window();
  window.show();
  live.fixture->dialogs.answers = {true};
  live.child<QPushButton>("start_engines")->click();
  WAIT_TRUE(window.controller().running());

  // Answered no, the close is refused: the window stays visible and the engines keep running.
  live.fixture->dialogs.answers = {false};
  window.close();
  EXPECT_EQ(live.fixture->dialogs.texts_of("question").back(),
            QStringLiteral("실시간 엔진이 실행 중입니다. 종료하시겠습니까?"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.controller().running());

  // Answered yes, the engines stop and the window hides only after that, hence the wait.
  live.fixture->dialogs.answers = {true};
  window.close();
  WAIT_TRUE(!window.isVisible());
  EXPECT_FALSE(window.controller().running());
}

TEST(LiveTab, RefreshFillsTheAccountsAndAWeightChangeRecomputesTheMarginWithoutARequest) {
  LiveFixture live;
  live.store_bybit_keys();
  live.child<QPushButton>("refresh_assets")->click();
  // Refresh sets the querying label at once and fills the table later from a background request.
  EXPECT_EQ(live.tab().asset_status.value(), QStringLiteral("조회 중..."));
  WAIT_TRUE(live.tab().asset_status.value().startsWith(QStringLiteral("갱신 ")));
  // Three rows, one per exchange. Only row 1 has keys, so row 0 shows the keys-not-set text.
  ASSERT_EQ(live.child<QTreeWidget>("asset_table")->topLevelItemCount(), 3);
  EXPECT_EQ(live.cell(1, 0), QStringLiteral("Bybit"));
  EXPECT_EQ(live.cell(1, 3), QStringLiteral("1,000 USDT"));
  // Margin is balance × weight: 1000 × 30% = 300 USDT.
  EXPECT_EQ(live.cell(1, 4), QStringLiteral("300 USDT"));
  EXPECT_EQ(live.cell(0, 5), QStringLiteral("키 미설정"));
  EXPECT_TRUE(live.tab().basis_status.value().endsWith(QStringLiteral("진입마진 = 일일기준 × 30%")));

  // The request count taken here proves that the recomputation below uses the balances already
  // fetched.
  const auto requests = live.bybit.requests().size();
  // 1000 × 50% = 500 USDT, while the balance column keeps 1,000.
  live.tab().weight_label.set(std::string_view("50%"));
  live.tab().on_trade_weight_changed();
  EXPECT_EQ(live.cell(1, 4), QStringLiteral("500 USDT"));
  EXPECT_EQ(live.cell(1, 2), QStringLiteral("1,000 USDT"));
  EXPECT_EQ(live.bybit.requests().size(), requests);
}

TEST(LiveTab, AWeightChangeBeforeAnyRefreshRefreshesAndAStrangeLeverageIsReset) {
  LiveFixture live;
  // With no refresh done yet, a weight change starts a refresh instead of recomputing.
  live.tab().on_trade_weight_changed();
  EXPECT_EQ(live.tab().asset_status.value(), QStringLiteral("조회 중..."));
  // 7x is not one of the choices, so selected_leverage falls back to 10 and rewrites the label to
  // match.
  live.tab().leverage_label.set(std::string_view("7배"));
  EXPECT_EQ(live.tab().selected_leverage(), 10);
  EXPECT_EQ(live.tab().leverage_label.value(), QStringLiteral("10배"));
  // Waits for the refresh started above to finish.
  WAIT_TRUE(live.tab().asset_status.value().startsWith(QStringLiteral("갱신 ")));
}

}  // namespace
