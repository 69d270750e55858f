/*
 * Drives the API keys dialog: one group of key fields per exchange, each edit bound to the
 * FormText values in `fields`, with keys moved between those values and the accounts service.
 * Opening builds the dialog once, shows it and then fills the form from the stored keys. Save
 * collects the form into a credentials store and writes it together with the option form's timing
 * and exchange choices; clearing empties the stored keys first and the form after. The connection
 * test takes the form's values, runs the service's job on the shell's background runner and posts
 * its message back to that exchange's status line. Every reload and each successful save emit
 * keys_changed.
 */
#include "app/keys/api_keys_window.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/options_editor.hpp"
#include "app/shell.hpp"
#include "app/strategy_option_panel.hpp"
#include "app/widgets.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"

namespace kestovan::app {

namespace {

// The exchange's enum value is used directly as its slot in the three-element `fields` array, so
// every exchange in the catalogue must map to an index below three.
std::size_t index_of(settings::Exchange exchange) { return static_cast<std::size_t>(exchange); }

}  // namespace

ApiKeysWindow::ApiKeysWindow(Shell& shell, service::Accounts& accounts, OptionsEditor& options)
    : QObject(shell.shell_widget()), shell_(shell), accounts_(accounts), options_(options) {
  // Before any store is loaded, each status line shows what key_status reports for empty
  // credentials.
  for (const auto exchange : settings::EXCHANGES) {
    fields_of(exchange).status.set(std::string_view(service::Accounts::key_status(exchange, {})));
  }
}

ApiKeysWindow::KeyFields& ApiKeysWindow::fields_of(settings::Exchange exchange) { return fields[index_of(exchange)]; }

// Message boxes sit over the keys dialog while it exists; once it is gone the QPointer reads null
// and they fall back to the shell's widget.
QWidget* ApiKeysWindow::dialog_parent() const { return window_widget_ ? window_widget_.data() : shell_.shell_widget(); }

service::ExchangeCredentials ApiKeysWindow::credentials_from_form(settings::Exchange exchange) const {
  const KeyFields& form = fields[index_of(exchange)];
  // Each field goes through core::trim here, so what is saved or tested can differ from the edit's
  // text until show_store writes the trimmed values back.
  return {core::trim(form.api_key.text()), core::trim(form.secret_key.text()), core::trim(form.passphrase.text())};
}

// Every exchange is written, including ones whose fields are blank and the passphrase values of
// groups that show no passphrase row.
service::ExchangeCredentialsStore ApiKeysWindow::store_from_form() const {
  service::ExchangeCredentialsStore store;
  for (const auto exchange : settings::EXCHANGES) store.set(exchange, credentials_from_form(exchange));
  return store;
}

void ApiKeysWindow::show_store(const service::ExchangeCredentialsStore& store) {
  for (const auto exchange : settings::EXCHANGES) {
    const auto& credentials = store.get(exchange);
    KeyFields& form = fields_of(exchange);
    form.api_key.set(std::string_view(credentials.api_key));
    form.secret_key.set(std::string_view(credentials.secret_key));
    form.passphrase.set(std::string_view(credentials.passphrase));
    // The status is recomputed from the credentials just shown, replacing any earlier
    // connection-test message.
    form.status.set(std::string_view(service::Accounts::key_status(exchange, credentials)));
  }
}

void ApiKeysWindow::open() {
  // Only one dialog exists at a time: a second open raises the existing one instead of building
  // another.
  if (window_widget_) {
    bring_forward(window_widget_);
    return;
  }
  QDialog* dialog = make_child_window(shell_.shell_widget(), "선물API키입력", {960, 720}, {820, 560});
  dialog->setObjectName(QStringLiteral("apiKeysWindow"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(make_label(fmt::format("{} 선물 API 키를 입력합니다. 저장 위치: {}",
                                           settings::exchange_order_text(), accounts_.keys_file().string()),
                               dialog, 900));
  layout->addSpacing(4);
  layout->addWidget(
      make_muted_label("키는 로컬 JSON 파일에만 저장됩니다. 실제 주문 연동 전 연결 테스트를 권장합니다.", dialog, 900));
  layout->addSpacing(8);
  layout->addWidget(make_exchange_section(options_, false, dialog));
  layout->addSpacing(10);

  QWidget* page = nullptr;
  // The scroll page gets stretch 1, so the key groups take the spare height of the dialog.
  layout->addWidget(make_scroll_page(&page, 0, dialog), 1);
  auto* groups = new QVBoxLayout(page);
  groups->setContentsMargins(0, 0, 4, 0);
  groups->setSpacing(10);
  // Collects the secret and passphrase edits of every group so the show-secrets flag can switch
  // their echo mode together; API key edits always stay readable.
  std::vector<QLineEdit*> secret_fields;
  for (const auto exchange : settings::EXCHANGES) add_key_group(exchange, page, groups, secret_fields);
  groups->addStretch(1);

  auto mask = [secret_fields](bool shown) {
    for (QLineEdit* edit : secret_fields) edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  };
  // Applied once now so the initial echo mode matches the flag, then on every change; the
  // connection uses the dialog as context, so it ends when the dialog is destroyed.
  mask(show_secrets.value());
  connect(&show_secrets, &FormFlag::changed, dialog, mask);

  layout->addSpacing(10);
  add_actions(dialog, layout);
  window_widget_ = dialog;
  dialog->show();
  // The form is filled from disk only after the dialog is shown, without a log line; this reload
  // also emits keys_changed.
  reload(false);
}

void ApiKeysWindow::add_key_group(settings::Exchange exchange, QWidget* page, QVBoxLayout* groups,
                                  std::vector<QLineEdit*>& secret_fields) {
  KeyFields& form = fields_of(exchange);
  const std::string key(settings::to_text(exchange));
  QGroupBox* group = make_group(settings::display_label(exchange), 10, page);
  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(1, 1);
  grid->setVerticalSpacing(6);
  int row = 0;
  // Each call puts one caption and edit on the next grid row; `row` is captured by reference so
  // the status label and test button land below the last field added. Object names are the
  // exchange text plus a suffix, e.g. "_api_key".
  auto add_field = [&](const char* label, FormText& value, const char* name, bool secret) {
    QLabel* caption = make_label(label, group);
    caption->setMinimumWidth(char_width(caption, 12));
    auto* edit = new QLineEdit(group);
    edit->setObjectName(QString::fromStdString(key + "_" + name));
    edit->setMinimumWidth(char_width(edit, 64) / 2);
    bind(edit, value);
    if (secret) secret_fields.push_back(edit);
    grid->addWidget(caption, row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  };
  add_field("API Key", form.api_key, "api_key", false);
  add_field("Secret Key", form.secret_key, "secret_key", true);
  // Only Bitget gets a passphrase row; the other exchanges' passphrase values remain in `fields`
  // and are still saved.
  if (exchange == settings::Exchange::BITGET) add_field("Passphrase", form.passphrase, "passphrase", true);
  QLabel* status = make_muted_label("", group);
  status->setObjectName(QString::fromStdString(key + "_status"));
  bind(status, form.status);
  // The status label spans both columns, on the row after the last field.
  grid->addWidget(status, row++, 0, 1, 2);
  QPushButton* test_button = make_button("연결 테스트", group);
  test_button->setObjectName(QString::fromStdString(key + "_test"));
  // The exchange is captured by value, so each group's button tests only its own fields.
  connect(test_button, &QPushButton::clicked, this, [this, exchange] { test(exchange); });
  grid->addWidget(test_button, row, 0, Qt::AlignLeft);
  groups->addWidget(group);
}

void ApiKeysWindow::add_actions(QWidget* dialog, QVBoxLayout* layout) {
  auto* actions = new QHBoxLayout();
  actions->setSpacing(6);
  QPushButton* save_button = make_button("저장", dialog);
  save_button->setObjectName(QStringLiteral("keys_save"));
  connect(save_button, &QPushButton::clicked, this, &ApiKeysWindow::save);
  QPushButton* reload_button = make_button("불러오기", dialog);
  reload_button->setObjectName(QStringLiteral("keys_reload"));
  connect(reload_button, &QPushButton::clicked, this, [this] { reload(true); });
  QPushButton* clear_button = make_button("전체 지우기", dialog);
  clear_button->setObjectName(QStringLiteral("keys_clear"));
  connect(clear_button, &QPushButton::clicked, this, &ApiKeysWindow::clear_all);
  actions->addWidget(save_button);
  actions->addWidget(reload_button);
  actions->addWidget(clear_button);
  actions->addStretch(1);
  auto* reveal = new QCheckBox(QStringLiteral("키 표시"), dialog);
  reveal->setObjectName(QStringLiteral("keys_show"));
  bind(reveal, show_secrets);
  actions->addWidget(reveal);
  layout->addLayout(actions);
}

void ApiKeysWindow::close() {
  if (window_widget_) window_widget_->close();
}

void ApiKeysWindow::reload(bool log_message) {
  show_store(accounts_.reload());
  // A reload covers the option form as well, and the log line names all three files it draws from.
  options_.show_saved();
  if (log_message) {
    shell_.log(fmt::format("\n설정 불러옴: {}, {}, {}\n", accounts_.keys_file().string(),
                           options_.preferences_file().string(), options_.strategy_file().string()));
  }
  // Emitted on every reload, whether or not the loaded values differ from what was shown.
  emit keys_changed();
}

void ApiKeysWindow::save() {
  QWidget* parent = dialog_parent();
  const settings::ExchangePreferences preferences = options_.form().collect_preferences();
  // Nothing is written when no exchange is checked as used: e.g. three exchanges all false stop
  // here with a warning.
  if (std::none_of(preferences.enabled.begin(), preferences.enabled.end(), [](const auto& kv) { return kv.second; })) {
    shell_.dialogs().warning(parent, QStringLiteral("알림"),
                             QStringLiteral("최소 1개 거래소는 사용으로 체크해야 합니다."));
    return;
  }
  const service::ExchangeCredentialsStore store = store_from_form();
  try {
    // Keys, timing and preferences go to the service in one call, which returns the three file
    // paths reported below. If it throws, none of the following steps run: the form keeps its
    // untrimmed text, the preferences are not applied and keys_changed is not emitted.
    const auto saved = accounts_.save(store, options_.form().collect_timing(), preferences);
    show_store(store);
    options_.apply_preferences(preferences);
    const std::string active = settings::format_active_exchange_order(preferences);
    std::vector<std::string> keyed;
    for (const auto exchange : store.configured_exchanges()) keyed.emplace_back(settings::display_label(exchange));
    // Only the labels of the exchanges the store reports as configured are listed, joined by ", ";
    // key values never appear in the message or the log.
    const std::string summary = keyed.empty() ? "설정된 API 키 없음" : fmt::format("{}", fmt::join(keyed, ", "));
    shell_.dialogs().information(
        parent, QStringLiteral("저장 완료"),
        qs(fmt::format("API 키·거래소·전략 옵션을 저장했습니다.\n{}\n{}\n{}\n\n사용 거래소: {}\n{}",
                       saved.credentials.string(), saved.preferences.string(), saved.strategy_options.string(), active,
                       summary)));
    shell_.log(fmt::format("\nAPI 키 저장: {}\n거래소 설정: {} ({})\n전략 옵션: {}\n", saved.credentials.string(),
                           saved.preferences.string(), active, saved.strategy_options.string()));
    emit keys_changed();
  } catch (const std::exception& error) {
    shell_.report_error("API 키", "저장", error.what());
    shell_.dialogs().error(parent, QStringLiteral("오류"), qs(error.what()));
  }
}

void ApiKeysWindow::clear_all() {
  QWidget* parent = dialog_parent();
  if (!shell_.dialogs().ask_yes_no(parent, QStringLiteral("확인"), QStringLiteral("모든 거래소 API 키를 지울까요?")))
    return;
  try {
    // The form is blanked only after the service has cleared the keys, so a failure here leaves
    // the fields as they were.
    accounts_.clear_keys();
  } catch (const std::exception& error) {
    shell_.report_error("API 키", "삭제", error.what());
    shell_.dialogs().error(parent, QStringLiteral("오류"), qs(error.what()));
    return;
  }
  // An empty store shows blank fields and each exchange's status for empty credentials.
  show_store({});
  shell_.log("\nAPI 키 전체 삭제\n");
}

void ApiKeysWindow::test(settings::Exchange exchange) {
  // The test uses the form's current, possibly unsaved, values, read here on the window thread
  // before the job is built.
  const service::ExchangeCredentials credentials = credentials_from_form(exchange);
  const std::string label(settings::display_label(exchange));
  shell_.run_async(
      fmt::format("{} API 연결 테스트", label),
      [this, poster = shell_.poster(), job = accounts_.connection_test_job(exchange, credentials), label, exchange] {
        const service::ConnectionTest outcome = job();
        poster->post([this, outcome, label, exchange] {
          // The outcome replaces the group's status line, then a dialog and a log line follow; the
          // log carries only the label and the message.
          fields_of(exchange).status.set(std::string_view(fmt::format("{}: {}", label, outcome.message)));
          const QString text = qs(fmt::format("{}\n{}", label, outcome.message));
          if (outcome.ok) {
            shell_.dialogs().information(dialog_parent(), QStringLiteral("연결 테스트"), text);
            shell_.log(fmt::format("\n[{}] API 연결 성공\n", label));
          } else {
            shell_.dialogs().error(dialog_parent(), QStringLiteral("연결 테스트"), text);
            shell_.log(fmt::format("\n[{}] API 연결 실패: {}\n", label, outcome.message));
          }
        });
      });
}

}  // namespace kestovan::app
