/*
 * Tests the alert settings window and the guide window against a fake bot server reached over
 * loopback. TelegramFixture points only the bot endpoint at the fake, opens the settings window,
 * and finds its fields by object name. The tests cover when saving checks the fields, and what the
 * saved config, the notifier and the status label become. They also cover the test message, both
 * normally and while the window is busy, the masked token, reopening, and the text shown for a
 * missing guide.
 */
#include "app/telegram/telegram_windows.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "fakes/fake_telegram.hpp"
#include "telegram/telegram_config.hpp"
#include "telegram/telegram_notifier.hpp"
#include "window_fixture.hpp"

namespace {

using kestovan::fakes::FakeTelegram;
using kestovan::test_support::WindowFixture;

struct TelegramFixture {
  // The endpoints are set before the window is built, since WindowFixture copies them into its
  // runtime.
  TelegramFixture() {
    auto endpoints = kestovan::test_support::unreachable_endpoints();
    endpoints.telegram = bot.base_url();
    fixture = std::make_unique<WindowFixture>(endpoints);
    // Every test starts with the settings window open, so child() can find its fields.
    windows().open_settings_window();
  }
  kestovan::app::TelegramWindows& windows() { return fixture->window->telegram_windows(); }
  template <typename T>
  T* child(const char* name) {
    return windows().settings_window()->findChild<T*>(QString::fromUtf8(name));
  }
  void type(const char* field, const QString& text) { child<QLineEdit>(field)->setText(text); }

  FakeTelegram bot;
  std::unique_ptr<WindowFixture> fixture;
};

TEST(TelegramWindows, SavingChecksTheFieldsOnlyWhenAlertsAreOn) {
  TelegramFixture telegram;
  auto& dialogs = telegram.fixture->dialogs;
  const auto path = telegram.fixture->window->files().telegram;
  // With alerts on and no chat id, the save is refused and no file is written.
  telegram.child<QCheckBox>("telegram_enabled")->setChecked(true);
  telegram.type("telegram_token", QString::fromUtf8(FakeTelegram::TOKEN));
  telegram.child<QPushButton>("telegram_save")->click();
  EXPECT_EQ(dialogs.texts_of("warning"),
            std::vector<QString>{QStringLiteral("알림 사용 시 봇 토큰과 채팅 ID를 모두 입력하세요.")});
  EXPECT_FALSE(std::filesystem::exists(path));

  // With alerts off, the same incomplete fields do save, and the status reads OFF.
  telegram.child<QCheckBox>("telegram_enabled")->setChecked(false);
  telegram.child<QPushButton>("telegram_save")->click();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(telegram.windows().status.value(), QStringLiteral("알림 OFF"));
  EXPECT_EQ(dialogs.texts_of("information").back(),
            QStringLiteral("텔레그램 설정을 저장했습니다.\n") + QString::fromStdString(path.string()));

  telegram.child<QCheckBox>("telegram_enabled")->setChecked(true);
  // The chat id is stored trimmed: "  4242 " becomes "4242".
  telegram.type("telegram_chat", QStringLiteral("  4242 "));
  telegram.child<QPushButton>("telegram_save")->click();
  const auto stored = kestovan::telegram::load_telegram_config(path);
  EXPECT_TRUE(stored.can_notify());
  EXPECT_EQ(stored.chat_id, "4242");
  EXPECT_EQ(telegram.windows().status.value(), QStringLiteral("알림 ON"));
  // The notifier holds the saved config straight after the save.
  EXPECT_EQ(telegram.fixture->window->notifier().config(), stored);
}

TEST(TelegramWindows, TheTestMessageGoesOutWithAlertsOffAndIsRefusedWhileBusy) {
  TelegramFixture telegram;
  auto& dialogs = telegram.fixture->dialogs;
  telegram.type("telegram_token", QString::fromUtf8(FakeTelegram::TOKEN));
  // The test message needs both token and chat id, even with alerts off.
  telegram.child<QPushButton>("telegram_test")->click();
  EXPECT_EQ(dialogs.texts_of("warning"), std::vector<QString>{QStringLiteral("봇 토큰과 채팅 ID를 입력하세요.")});

  telegram.type("telegram_chat", QStringLiteral("4242"));
  // A busy window refuses the test with a warning and leaves the busy state as it was.
  telegram.fixture->window->set_busy(true);
  telegram.child<QPushButton>("telegram_test")->click();
  EXPECT_EQ(dialogs.texts_of("warning").back(), QStringLiteral("다른 작업이 실행 중입니다."));
  EXPECT_TRUE(telegram.fixture->window->busy());  // the other flow keeps its busy state
  telegram.fixture->window->set_busy(false);

  // The sending label shows at once. On success the main status is back to ready and the fake has
  // exactly one text.
  telegram.child<QPushButton>("telegram_test")->click();
  EXPECT_EQ(telegram.windows().status.value(), QStringLiteral("테스트 전송 중..."));
  WAIT_EQ(telegram.windows().status.value(), QStringLiteral("테스트 전송 성공"));
  EXPECT_EQ(telegram.fixture->window->status_text(), QStringLiteral("준비"));
  EXPECT_EQ(dialogs.texts_of("information").back(), QStringLiteral("텔레그램으로 테스트 메시지를 보냈습니다."));
  ASSERT_EQ(telegram.bot.texts().size(), 1U);

  // A wrong token makes the send fail: the status starts with the failure prefix and an error
  // dialog is shown.
  telegram.type("telegram_token", QStringLiteral("1:wrong"));
  telegram.child<QPushButton>("telegram_test")->click();
  WAIT_TRUE(telegram.windows().status.value().startsWith(QStringLiteral("실패: ")));
  EXPECT_FALSE(dialogs.texts_of("error").empty());
}

TEST(TelegramWindows, ReopeningShowsTheStoredValuesAndTheTokenIsMaskedUnlessShown) {
  TelegramFixture telegram;
  // The token is masked until the show box is ticked.
  EXPECT_EQ(telegram.child<QLineEdit>("telegram_token")->echoMode(), QLineEdit::Password);
  telegram.child<QCheckBox>("telegram_show_token")->setChecked(true);
  EXPECT_EQ(telegram.child<QLineEdit>("telegram_token")->echoMode(), QLineEdit::Normal);
  // Unsaved text is gone after reopening. The window is destroyed on close, so the test waits for
  // the pointer to become null.
  telegram.type("telegram_chat", QStringLiteral("unsaved"));
  telegram.windows().close_settings_window();
  WAIT_TRUE(telegram.windows().settings_window() == nullptr);
  telegram.windows().open_settings_window();
  EXPECT_EQ(telegram.child<QLineEdit>("telegram_chat")->text(), QString());
  QWidget* first = telegram.windows().settings_window();
  // Opening again while the window is open reuses the same window.
  telegram.windows().open_settings_window();
  EXPECT_EQ(telegram.windows().settings_window(), first);
}

TEST(TelegramWindows, AMissingGuideSaysWhereItWasLookedFor) {
  TelegramFixture telegram;
  // The path points into the fresh state directory, where no guide file exists.
  telegram.windows().guide_path = telegram.fixture->state.path() / "telegram_setup_guide.md";
  telegram.windows().open_guide_window();
  const QString text = telegram.windows()
                           .guide_window()
                           ->findChild<QPlainTextEdit*>(QStringLiteral("telegram_guide_text"))
                           ->toPlainText();
  EXPECT_EQ(text, QStringLiteral("연동 가이드 파일을 찾을 수 없습니다.\n") +
                      QString::fromStdString(telegram.windows().guide_path.string()));
}

}  // namespace
