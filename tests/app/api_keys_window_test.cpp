/*
 * Drives the API keys window through its widgets, found by object name, against a fake Bybit. It
 * checks what reaches the credentials file, the per-exchange status lines, the dialogs and the
 * window log. KeysFixture opens an account on the fake Bybit and points only Bybit's endpoints at
 * it, so no other exchange can answer. It then builds the main window and opens the keys window
 * before any test touches a widget. Saving, the connection test and clearing are each checked for
 * their refusals as well as their effects, and a typed secret is checked to stay out of the log.
 */
#include "app/keys/api_keys_window.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "fakes/fake_exchanges.hpp"
#include "support/exchange_test_keys.hpp"
#include "window_fixture.hpp"

namespace {

using kestovan::settings::Exchange;
using kestovan::test_support::WindowFixture;

// The fake Bybit is declared before the window fixture, so it is constructed before the window
// that calls it and destroyed after that window is gone.
struct KeysFixture {
  KeysFixture() {
    kestovan::test_support::open_bybit_account(bybit, 500.0, {"XRPUSDT"}, 2.0);
    // Every endpoint starts unreachable and only Bybit's public and private ones are redirected to
    // the fake. Any call to another exchange therefore cannot get an answer.
    auto endpoints = kestovan::test_support::unreachable_endpoints();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    fixture = std::make_unique<WindowFixture>(endpoints);
    // Opened here so that every test can find the keys window's widgets by object name from its
    // first line.
    keys().open();
  }
  // The keys window belongs to the main window, so each test reaches it through the fixture rather
  // than owning it.
  kestovan::app::ApiKeysWindow& keys() { return fixture->window->api_keys_window(); }
  template <typename T>
  T* child(const char* name) {
    // The search runs under the keys window's top widget. A name that is not found yields null.
    return keys().window()->findChild<T*>(QString::fromUtf8(name));
  }
  void type(const char* field, const std::string& text) {
    // setText skips key events, so the leading and trailing blanks the tests type reach the window
    // unchanged for the trim checks.
    child<QLineEdit>(field)->setText(QString::fromStdString(text));
  }
  kestovan::exchange::ExchangeCredentialsStore stored() {
    // Reads the credentials file back from disk, so assertions see what the save wrote rather than
    // the window's in-memory copy.
    return kestovan::exchange::load_exchange_credentials(fixture->window->files().credentials);
  }

  kestovan::fakes::FakeBybit bybit;
  std::unique_ptr<WindowFixture> fixture;
};

TEST(ApiKeysWindow, SavingNeedsAnExchangeAndStoresTrimmedKeysWithTheirSummary) {
  KeysFixture keys;
  auto& dialogs = keys.fixture->dialogs;
  // With all three exchanges unchecked, the save must be refused with a single warning, and no
  // credentials file may be created.
  for (const char* name : {"exchange_bitget", "exchange_bybit", "exchange_gate"})
    keys.child<QCheckBox>(name)->setChecked(false);
  keys.child<QPushButton>("keys_save")->click();
  EXPECT_EQ(dialogs.texts_of("warning"),
            std::vector<QString>{QStringLiteral("최소 1개 거래소는 사용으로 체크해야 합니다.")});
  EXPECT_FALSE(std::filesystem::exists(keys.fixture->window->files().credentials));

  // With one exchange enabled and no keys typed, the save goes through, and the summary ends by
  // saying no API key is set.
  keys.child<QCheckBox>("exchange_bybit")->setChecked(true);
  keys.child<QPushButton>("keys_save")->click();
  EXPECT_TRUE(dialogs.texts_of("information").back().endsWith(QStringLiteral("\n설정된 API 키 없음")));

  keys.type("bitget_api_key", "  bg-key ");
  keys.type("bitget_secret_key", "bg-secret");  // no passphrase: stored, but not configured
  // A leading space and a trailing tab around the Bybit keys must be trimmed so the stored pair
  // equals the test keys exactly.
  keys.type("bybit_api_key", " " + kestovan::test_support::BYBIT_KEYS.api_key);
  keys.type("bybit_secret_key", kestovan::test_support::BYBIT_KEYS.secret_key + "\t");
  keys.child<QPushButton>("keys_save")->click();
  const auto store = keys.stored();
  EXPECT_EQ(store.get(Exchange::BITGET).api_key, "bg-key");
  EXPECT_EQ(store.get(Exchange::BYBIT), kestovan::test_support::BYBIT_KEYS);
  // The status fields follow the exchange order Bitget, Bybit, Gate, the same order the summary
  // lists them in.
  EXPECT_EQ(keys.keys().fields[0].status.value(), QStringLiteral("Bitget: 미설정"));
  EXPECT_EQ(keys.keys().fields[1].status.value(), QStringLiteral("Bybit: 설정됨"));
  const QString message = dialogs.texts_of("information").back();
  EXPECT_TRUE(message.startsWith(QStringLiteral("API 키·거래소·전략 옵션을 저장했습니다.\n"))) << message.toStdString();
  // The summary marks unchecked exchanges with OFF and ends with a line naming only the exchanges
  // whose keys are configured.
  EXPECT_TRUE(message.endsWith(QStringLiteral("\n\n사용 거래소: Bitget(OFF) → Bybit → Gate(OFF)\nBybit")))
      << message.toStdString();
  // The window's own credentials must match the file just written.
  EXPECT_EQ(keys.fixture->window->credentials(), store);
  // The log line is awaited rather than checked at once, and the Bitget secret must not appear
  // anywhere in the log.
  WAIT_TRUE(keys.fixture->window->log_text().contains(QStringLiteral("\nAPI 키 저장: ")));
  EXPECT_FALSE(keys.fixture->window->log_text().contains(QStringLiteral("bg-secret")));
}

TEST(ApiKeysWindow, ConnectionTestUsesTheKeysAsTyped) {
  KeysFixture keys;
  auto& dialogs = keys.fixture->dialogs;
  keys.type("bybit_api_key", kestovan::test_support::BYBIT_KEYS.api_key);
  keys.type("bybit_secret_key", kestovan::test_support::BYBIT_KEYS.secret_key);
  // The test button uses the keys in the fields as they stand. Nothing is saved, as the missing
  // file afterwards shows.
  keys.child<QPushButton>("bybit_test")->click();
  WAIT_EQ(keys.keys().fields[1].status.value(), QStringLiteral("Bybit: 연결 성공"));
  EXPECT_EQ(dialogs.texts_of("information").back(), QStringLiteral("Bybit\n연결 성공"));
  WAIT_TRUE(keys.fixture->window->log_text().contains(QStringLiteral("\n[Bybit] API 연결 성공\n")));
  EXPECT_FALSE(std::filesystem::exists(keys.fixture->window->files().credentials));  // nothing saved
  // Waits for the window to be idle before the second click.
  WAIT_TRUE(!keys.fixture->window->busy());

  // Only the secret is changed, so the failure can come from nothing but the wrong secret.
  keys.type("bybit_secret_key", "wrong-secret");
  keys.child<QPushButton>("bybit_test")->click();
  WAIT_TRUE(!dialogs.texts_of("error").empty());
  // Only the exchange prefix of the failure status is fixed, together with the fact that it is not
  // the success text.
  EXPECT_TRUE(keys.keys().fields[1].status.value().startsWith(QStringLiteral("Bybit: ")));
  EXPECT_NE(keys.keys().fields[1].status.value(), QStringLiteral("Bybit: 연결 성공"));
  WAIT_TRUE(keys.fixture->window->log_text().contains(QStringLiteral("\n[Bybit] API 연결 실패: ")));
}

TEST(ApiKeysWindow, ClearingAsksFirstAndSecretsAreMaskedUntilShown) {
  KeysFixture keys;
  keys.type("bybit_api_key", kestovan::test_support::BYBIT_KEYS.api_key);
  keys.type("bybit_secret_key", kestovan::test_support::BYBIT_KEYS.secret_key);
  keys.child<QPushButton>("keys_save")->click();
  // Secret fields are masked by default while API key fields are shown as typed. The show box
  // unmasks the secrets, the Bitget passphrase included.
  EXPECT_EQ(keys.child<QLineEdit>("bybit_secret_key")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(keys.child<QLineEdit>("bybit_api_key")->echoMode(), QLineEdit::Normal);
  keys.child<QCheckBox>("keys_show")->setChecked(true);
  EXPECT_EQ(keys.child<QLineEdit>("bitget_passphrase")->echoMode(), QLineEdit::Normal);

  keys.child<QPushButton>("keys_clear")->click();  // answered no
  EXPECT_TRUE(keys.stored().is_configured(Exchange::BYBIT));
  // The queued yes answers the next confirmation, so the second click clears the store to its
  // default, empties the fields and resets Bybit's status.
  keys.fixture->dialogs.answers = {true};
  keys.child<QPushButton>("keys_clear")->click();
  EXPECT_EQ(keys.stored(), kestovan::exchange::ExchangeCredentialsStore{});
  EXPECT_EQ(keys.child<QLineEdit>("bybit_api_key")->text(), QString());
  EXPECT_EQ(keys.keys().fields[1].status.value(), QStringLiteral("Bybit: 미설정"));
  WAIT_TRUE(keys.fixture->window->log_text().contains(QStringLiteral("\nAPI 키 전체 삭제\n")));

  // Opening again must reuse the same top widget rather than build a second window.
  QWidget* first = keys.keys().window();
  keys.keys().open();
  EXPECT_EQ(keys.keys().window(), first);
}

}  // namespace
