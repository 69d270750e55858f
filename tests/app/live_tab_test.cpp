#include "app/live/live_tab.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "engine/engine_controller.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/fake_exchanges.hpp"
#include "support/fake_notice_boards.hpp"
#include "window_fixture.hpp"

namespace {

using kestovan::settings::Exchange;
using kestovan::test_support::WindowFixture;

// A window whose Bybit is the loopback fake, funded, with its keys stored.
struct LiveFixture {
  LiveFixture() {
    kestovan::test_support::open_bybit_account(bybit, 1000.0, {"XRPUSDT"}, 2.0);
    auto endpoints = kestovan::test_support::unreachable_endpoints();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    endpoints.bithumb_notice = bithumb.base_url();
    fixture = std::make_unique<WindowFixture>(endpoints);
  }
  void store_bybit_keys() {
    kestovan::exchange::ExchangeCredentialsStore store;
    store.set(Exchange::BYBIT, kestovan::test_support::BYBIT_KEYS);
    kestovan::exchange::save_exchange_credentials(store, window().files().credentials);
  }
  kestovan::app::MainWindow& window() { return *fixture->window; }
  kestovan::app::LiveTab& tab() { return window().live_tab(); }
  template <typename T>
  T* child(const char* name) {
    return tab().findChild<T*>(QString::fromUtf8(name));
  }
  QString cell(int row, int column) { return child<QTreeWidget>("asset_table")->topLevelItem(row)->text(column); }

  kestovan::test_support::FakeBybit bybit;
  kestovan::test_support::FakeBithumbSite bithumb;
  std::unique_ptr<WindowFixture> fixture;
};

TEST(LiveTab, StartRefusesWithoutKeysStrategiesOrSourcesAndStartsNothing) {
  LiveFixture live;
  auto& dialogs = live.fixture->dialogs;
  live.child<QPushButton>("start_engines")->click();
  EXPECT_EQ(
      dialogs.texts_of("warning"),
      std::vector<QString>{QStringLiteral("Live 자동매매는 API 키가 필요합니다.\n「선물API키입력」에서 저장하세요.")});
  EXPECT_TRUE(dialogs.texts_of("question").empty());

  live.store_bybit_keys();
  dialogs.shown.clear();
  live.child<QPushButton>("start_engines")->click();  // answered no
  ASSERT_EQ(dialogs.texts_of("question").size(), 1U);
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
  QTest::qWait(0);
  EXPECT_TRUE(live.window().log_text().isEmpty());
}

TEST(LiveTab, EnginesStartAndStopWithoutFreezingTheWindow) {
  LiveFixture live;
  live.store_bybit_keys();
  live.fixture->dialogs.answers = {true};
  live.child<QPushButton>("start_engines")->click();
  QTRY_COMPARE_WITH_TIMEOUT(live.tab().engine_status.value(), QStringLiteral("실행 중 (Live)"), 30000);
  EXPECT_TRUE(live.window().controller().running());
  live.child<QPushButton>("start_engines")->click();
  EXPECT_EQ(live.fixture->dialogs.texts_of("information"), std::vector<QString>{QStringLiteral("이미 실행 중입니다.")});

  live.child<QPushButton>("stop_engines")->click();
  EXPECT_EQ(live.tab().engine_status.value(), QStringLiteral("중지 중..."));
  QTRY_COMPARE_WITH_TIMEOUT(live.tab().engine_status.value(), QStringLiteral("중지됨"), 30000);
  EXPECT_FALSE(live.window().controller().running());
  EXPECT_TRUE(live.window().log_text().contains(QStringLiteral("\n--- 중지명령실행중 ---\n")));
}

TEST(LiveTab, RefreshFillsTheAccountsAndAWeightChangeRecomputesTheMarginWithoutARequest) {
  LiveFixture live;
  live.store_bybit_keys();
  live.child<QPushButton>("refresh_assets")->click();
  EXPECT_EQ(live.tab().asset_status.value(), QStringLiteral("조회 중..."));
  QTRY_VERIFY_WITH_TIMEOUT(live.tab().asset_status.value().startsWith(QStringLiteral("갱신 ")), 30000);
  ASSERT_EQ(live.child<QTreeWidget>("asset_table")->topLevelItemCount(), 3);
  EXPECT_EQ(live.cell(1, 0), QStringLiteral("Bybit"));
  EXPECT_EQ(live.cell(1, 3), QStringLiteral("1,000 USDT"));
  EXPECT_EQ(live.cell(1, 4), QStringLiteral("300 USDT"));
  EXPECT_EQ(live.cell(0, 5), QStringLiteral("키 미설정"));
  EXPECT_TRUE(live.tab().basis_status.value().endsWith(QStringLiteral("진입마진 = 일일기준 × 30%")));

  const auto requests = live.bybit.requests().size();
  live.tab().weight_label.set(std::string_view("50%"));
  live.tab().on_trade_weight_changed();
  EXPECT_EQ(live.cell(1, 4), QStringLiteral("500 USDT"));
  EXPECT_EQ(live.cell(1, 2), QStringLiteral("1,000 USDT"));
  EXPECT_EQ(live.bybit.requests().size(), requests);
}

TEST(LiveTab, AWeightChangeBeforeAnyRefreshRefreshesAndAStrangeLeverageIsReset) {
  LiveFixture live;
  live.tab().on_trade_weight_changed();
  EXPECT_EQ(live.tab().asset_status.value(), QStringLiteral("조회 중..."));
  live.tab().leverage_label.set(std::string_view("7배"));
  EXPECT_EQ(live.tab().selected_leverage(), 10);
  EXPECT_EQ(live.tab().leverage_label.value(), QStringLiteral("10배"));
  QTRY_VERIFY_WITH_TIMEOUT(live.tab().asset_status.value().startsWith(QStringLiteral("갱신 ")), 30000);
}

}  // namespace
