/*
 * Tests the strategy option panel and the options form behind it. PanelFixture builds two panels
 * over the window's one options editor, so a change in either must show in the other and in the
 * window's options. The tests cover which rows show for the ticked strategies and where they sit
 * in the grid, the checks made before saving, and the two files written. They also cover how
 * collect_timing maps labels to numbers, including fallbacks, how apply_timing_to_gui sets labels
 * and saves in the background, and that quick successive saves leave the last values on disk.
 */
#include "app/strategy_option_panel.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "settings/strategy_options_store.hpp"
#include "window_fixture.hpp"

namespace {

using kestovan::app::StrategyOptionPanel;
using kestovan::test_support::WindowFixture;

struct PanelFixture : WindowFixture {
  // Both panels take the same editor, which the copy test relies on.
  PanelFixture() : first(window->options_editor()), second(window->options_editor()) {}
  void set_strategies(bool warning, bool listing_long, bool listing_short, bool delisting) {
    auto& options = window->options();
    options.warning_short.set(warning);
    options.listing_long.set(listing_long);
    options.listing_short.set(listing_short);
    options.delisting_short.set(delisting);
  }
  StrategyOptionPanel first;
  StrategyOptionPanel second;
};

TEST(StrategyOptionPanel, RowsFollowTheStrategiesInTwoBlocks) {
  PanelFixture fixture;
  // Visible rows split into two blocks, the first holding ceil(n/2) of them. With 3 rows, two sit
  // at column 0 and one at column 2; with 12, six each, in rows 0 to 5.
  fixture.set_strategies(false, true, false, false);
  EXPECT_EQ(fixture.first.visible_row_labels(),
            (std::vector<QString>{QStringLiteral("상장전 롱 · 청산"), QStringLiteral("상장 · 손절"),
                                  QStringLiteral("상장 · 익절")}));
  EXPECT_EQ(fixture.first.row_position(QStringLiteral("상장전 롱 · 청산")), std::make_pair(0, 0));
  EXPECT_EQ(fixture.first.row_position(QStringLiteral("상장 · 손절")), std::make_pair(1, 0));
  EXPECT_EQ(fixture.first.row_position(QStringLiteral("상장 · 익절")), std::make_pair(0, 2));

  fixture.set_strategies(true, true, true, true);
  EXPECT_EQ(fixture.first.visible_row_labels().size(), 12U);
  EXPECT_EQ(fixture.first.row_position(QStringLiteral("상장후 숏 · 청산")), std::make_pair(5, 0));
  EXPECT_EQ(fixture.first.row_position(QStringLiteral("상장후 숏 · MA")), std::make_pair(0, 2));
  EXPECT_EQ(fixture.first.row_position(QStringLiteral("디리스트 · 익절")), std::make_pair(5, 2));

  // With no strategy ticked, saving is refused with a warning and no options file is written.
  fixture.set_strategies(false, false, false, false);
  EXPECT_TRUE(fixture.first.visible_row_labels().empty());
  fixture.first.findChild<QPushButton*>(QStringLiteral("save_strategy"))->click();
  EXPECT_EQ(fixture.dialogs.texts_of("warning"),
            std::vector<QString>{QStringLiteral("매매 전략을 최소 1개 이상 선택하세요.")});
  EXPECT_FALSE(std::filesystem::exists(fixture.window->files().strategy_options));
}

TEST(StrategyOptionPanel, EveryCopyShowsTheSameValues) {
  PanelFixture fixture;
  // Ticking a strategy in one panel ticks it in the other, and both show the same rows.
  fixture.first.findChild<QCheckBox*>(QStringLiteral("strategy_상장전 롱"))->click();
  EXPECT_TRUE(fixture.second.findChild<QCheckBox*>(QStringLiteral("strategy_상장전 롱"))->isChecked());
  EXPECT_EQ(fixture.second.visible_row_labels(), fixture.first.visible_row_labels());
  // A hold chosen in the second panel shows in the first and is read back as 120 minutes.
  fixture.second.findChild<QComboBox*>(QStringLiteral("option_warning_hold"))->setCurrentText(QStringLiteral("2시간"));
  EXPECT_EQ(fixture.first.findChild<QComboBox*>(QStringLiteral("option_warning_hold"))->currentText(),
            QStringLiteral("2시간"));
  EXPECT_EQ(fixture.window->options().collect_timing().warning_hold_minutes, 120);
}

TEST(StrategyOptionPanel, SavingNeedsAnExchangeAndWritesBothFiles) {
  PanelFixture fixture;
  // Unticking every exchange makes the save refuse and write no preferences file. The window's
  // enabled list keeps the three exchanges it had.
  for (auto* box : fixture.first.findChildren<QCheckBox*>()) {
    if (box->objectName().startsWith(QStringLiteral("exchange_"))) box->setChecked(false);
  }
  fixture.first.findChild<QPushButton*>(QStringLiteral("save_strategy"))->click();
  EXPECT_EQ(fixture.dialogs.texts_of("warning"),
            std::vector<QString>{QStringLiteral("최소 1개 거래소는 사용으로 체크해야 합니다.")});
  EXPECT_FALSE(std::filesystem::exists(fixture.window->files().preferences));
  EXPECT_EQ(fixture.window->active_enabled_exchanges(), (std::vector<std::string>{"bitget", "bybit", "gate"}));

  fixture.first.findChild<QCheckBox*>(QStringLiteral("exchange_bybit"))->setChecked(true);
  // The simultaneous mode chosen here is what is_simultaneous_entry reads back from the saved
  // preferences.
  fixture.first.findChild<QComboBox*>(QStringLiteral("entry_mode"))->setCurrentText(QStringLiteral("동시진입모드"));
  fixture.first.findChild<QPushButton*>(QStringLiteral("save_strategy"))->click();
  const auto& files = fixture.window->files();
  // The notice lists both written paths, the options file first.
  const QString expected = QStringLiteral("전략 옵션·거래소 설정을 저장했습니다.\n%1\n%2")
                               .arg(QString::fromStdString(files.strategy_options.string()),
                                    QString::fromStdString(files.preferences.string()));
  EXPECT_EQ(fixture.dialogs.texts_of("information"), std::vector<QString>{expected});
  const auto stored = kestovan::settings::load_exchange_preferences(files.preferences);
  EXPECT_EQ(stored.active_order(), std::vector<std::string>{"bybit"});
  EXPECT_TRUE(stored.is_simultaneous_entry());
  // The options file holds exactly what collect_timing produces from the form.
  EXPECT_EQ(kestovan::settings::load_strategy_timing(files.strategy_options),
            fixture.window->options().collect_timing());
  WAIT_TRUE(fixture.window->log_text().contains(QStringLiteral("\n전략 옵션 저장: ")));
}

TEST(StrategyOptionForm, CollectsFixedFieldsAndFallsBackForUnknownLabels) {
  WindowFixture fixture;
  auto& options = fixture.window->options();
  // Unknown labels fall back: 3분 후 gives 1 and 7/30 gives 5 and 10. The older label +1분 is still
  // read as 1.
  options.option("warning_entry").set(std::string_view("3분 후"));
  options.option("long_exit").set(std::string_view("+1분"));  // an older label
  options.option("short_hold").set(std::string_view("2시간"));
  options.option("short_ma").set(std::string_view("7/30"));
  // 99% is not accepted either and falls back to 0.2.
  options.option("warning_take_profit").set(std::string_view("99%"));
  const auto timing = options.collect_timing();
  EXPECT_EQ(timing.warning_entry_delay_minutes, 1);
  EXPECT_EQ(timing.listing_long_exit_offset_minutes, 1);
  EXPECT_EQ(timing.listing_short_hold_minutes, 120);
  EXPECT_EQ(timing.listing_short_ma_fast, 5);
  EXPECT_EQ(timing.listing_short_ma_slow, 10);
  EXPECT_DOUBLE_EQ(timing.warning_take_profit_pct, 0.2);
  // Fields never set keep their defaults, 0 and 6.
  EXPECT_EQ(timing.listing_long_entry_delay_minutes, 0);
  EXPECT_EQ(timing.listing_short_scan_hours, 6);
}

TEST(StrategyOptionForm, AppliedTimingSetsOnlyTheOnStrategiesAndTheDelistingEntry) {
  WindowFixture fixture;
  auto& options = fixture.window->options();
  // Sets a hold of 10 minutes, which must survive because the applied timing turns warning short
  // off.
  options.option("warning_hold").set(std::string_view("10분"));
  kestovan::settings::StrategyTiming timing;
  timing.enable_warning_short = false;
  timing.enable_delisting_short = true;
  timing.warning_entry_delay_minutes = 0;
  timing.warning_hold_minutes = 120;
  timing.delisting_short_hold_minutes = 180;
  // False applies the timing without saving. The default call below also saves, in the background,
  // hence the wait.
  fixture.window->apply_timing_to_gui(timing, false);
  EXPECT_EQ(options.option("warning_entry").value(), QStringLiteral("공지 직후"));
  EXPECT_EQ(options.option("warning_hold").value(), QStringLiteral("10분"));  // warning short off: kept
  EXPECT_EQ(options.option("delisting_hold").value(), QStringLiteral("3시간"));
  EXPECT_FALSE(options.warning_short.value());
  EXPECT_FALSE(std::filesystem::exists(fixture.window->files().strategy_options));
  fixture.window->apply_timing_to_gui(timing);
  WAIT_TRUE(std::filesystem::exists(fixture.window->files().strategy_options));
}

TEST(StrategyOptionForm, QuickSuccessiveSavesLeaveTheLastOptionsOnDisk) {
  WindowFixture fixture;
  kestovan::settings::StrategyTiming timing;
  // Six saves go to background work in quick succession. Once all have finished, the file must
  // hold the last value, 60.
  for (const int hold : {10, 120, 10, 120, 10, 60}) {
    timing.warning_hold_minutes = hold;
    fixture.window->apply_timing_to_gui(timing);
  }
  WAIT_EQ(fixture.window->background().unfinished(), 0);
  const auto stored = kestovan::settings::load_strategy_timing(fixture.window->files().strategy_options);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->warning_hold_minutes, 60);
}

}  // namespace
