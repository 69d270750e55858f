#include "app/keys/api_keys_window.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/live/live_tab.hpp"
#include "app/main_window.hpp"
#include "app/strategy_option_panel.hpp"
#include "app/widgets.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "exchange/balances.hpp"
#include "settings/strategy_options_store.hpp"

namespace kestovan::app {

namespace {

std::size_t index_of(settings::Exchange exchange) { return static_cast<std::size_t>(exchange); }

}  // namespace

ApiKeysWindow::ApiKeysWindow(MainWindow& window) : QObject(&window), main_(window) {
  for (const auto exchange : settings::EXCHANGES) {
    fields_of(exchange).status.set(std::string_view(exchange::exchange_status_label(exchange, {})));
  }
}

ApiKeysWindow::KeyFields& ApiKeysWindow::fields_of(settings::Exchange exchange) { return fields[index_of(exchange)]; }

exchange::ExchangeCredentials ApiKeysWindow::credentials_from_form(settings::Exchange exchange) const {
  const KeyFields& form = fields[index_of(exchange)];
  return {core::trim(form.api_key.text()), core::trim(form.secret_key.text()), core::trim(form.passphrase.text())};
}

exchange::ExchangeCredentialsStore ApiKeysWindow::store_from_form() const {
  exchange::ExchangeCredentialsStore store;
  for (const auto exchange : settings::EXCHANGES) store.set(exchange, credentials_from_form(exchange));
  return store;
}

void ApiKeysWindow::show_store(const exchange::ExchangeCredentialsStore& store) {
  for (const auto exchange : settings::EXCHANGES) {
    const auto& credentials = store.get(exchange);
    KeyFields& form = fields_of(exchange);
    form.api_key.set(std::string_view(credentials.api_key));
    form.secret_key.set(std::string_view(credentials.secret_key));
    form.passphrase.set(std::string_view(credentials.passphrase));
    form.status.set(std::string_view(exchange::exchange_status_label(exchange, credentials)));
  }
}

void ApiKeysWindow::open() {
  if (window_widget_) {
    bring_forward(window_widget_);
    return;
  }
  QDialog* dialog = make_child_window(&main_, "선물API키입력", {960, 720}, {820, 560});
  dialog->setObjectName(QStringLiteral("apiKeysWindow"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(make_label(fmt::format("{} 선물 API 키를 입력합니다. 저장 위치: {}",
                                           settings::exchange_order_text(), main_.files().credentials.string()),
                               dialog, 900));
  layout->addSpacing(4);
  layout->addWidget(
      make_muted_label("키는 로컬 JSON 파일에만 저장됩니다. 실제 주문 연동 전 연결 테스트를 권장합니다.", dialog, 900));
  layout->addSpacing(8);
  layout->addWidget(make_exchange_section(main_, false, dialog));
  layout->addSpacing(10);

  QWidget* page = nullptr;
  layout->addWidget(make_scroll_page(&page, 0, dialog), 1);
  auto* groups = new QVBoxLayout(page);
  groups->setContentsMargins(0, 0, 4, 0);
  groups->setSpacing(10);
  std::vector<QLineEdit*> secret_fields;
  for (const auto exchange : settings::EXCHANGES) {
    KeyFields& form = fields_of(exchange);
    const std::string key(settings::to_text(exchange));
    QGroupBox* group = make_group(settings::display_label(exchange), 10, page);
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(6);
    int row = 0;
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
    if (exchange == settings::Exchange::BITGET) add_field("Passphrase", form.passphrase, "passphrase", true);
    QLabel* status = make_muted_label("", group);
    status->setObjectName(QString::fromStdString(key + "_status"));
    bind(status, form.status);
    grid->addWidget(status, row++, 0, 1, 2);
    QPushButton* test_button = make_button("연결 테스트", group);
    test_button->setObjectName(QString::fromStdString(key + "_test"));
    connect(test_button, &QPushButton::clicked, this, [this, exchange] { test(exchange); });
    grid->addWidget(test_button, row, 0, Qt::AlignLeft);
    groups->addWidget(group);
  }
  groups->addStretch(1);

  auto mask = [secret_fields](bool shown) {
    for (QLineEdit* edit : secret_fields) edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  };
  mask(show_secrets.value());
  connect(&show_secrets, &FormFlag::changed, dialog, mask);

  layout->addSpacing(10);
  auto* actions = new QHBoxLayout();
  actions->setSpacing(6);
  const std::pair<const char*, void (ApiKeysWindow::*)()> buttons[] = {{"저장", &ApiKeysWindow::save},
                                                                       {"전체 지우기", &ApiKeysWindow::clear_all}};
  QPushButton* save_button = make_button(buttons[0].first, dialog);
  save_button->setObjectName(QStringLiteral("keys_save"));
  connect(save_button, &QPushButton::clicked, this, buttons[0].second);
  QPushButton* reload_button = make_button("불러오기", dialog);
  reload_button->setObjectName(QStringLiteral("keys_reload"));
  connect(reload_button, &QPushButton::clicked, this, [this] { reload(true); });
  QPushButton* clear_button = make_button(buttons[1].first, dialog);
  clear_button->setObjectName(QStringLiteral("keys_clear"));
  connect(clear_button, &QPushButton::clicked, this, buttons[1].second);
  actions->addWidget(save_button);
  actions->addWidget(reload_button);
  actions->addWidget(clear_button);
  actions->addStretch(1);
  auto* reveal = new QCheckBox(QStringLiteral("키 표시"), dialog);
  reveal->setObjectName(QStringLiteral("keys_show"));
  bind(reveal, show_secrets);
  actions->addWidget(reveal);
  layout->addLayout(actions);

  window_widget_ = dialog;
  dialog->show();
  reload(false);
}

void ApiKeysWindow::close() {
  if (window_widget_) window_widget_->close();
}

void ApiKeysWindow::reload(bool log_message) {
  const StateFiles& files = main_.files();
  main_.set_credentials(exchange::load_exchange_credentials(files.credentials));
  show_store(main_.credentials());
  main_.apply_exchange_preferences_to_form(settings::load_exchange_preferences(files.preferences));
  main_.load_saved_strategy_options();
  if (log_message) {
    main_.log(fmt::format("\n설정 불러옴: {}, {}, {}\n", files.credentials.string(), files.preferences.string(),
                          files.strategy_options.string()));
  }
  main_.live_tab().refresh_exchange_assets();
}

void ApiKeysWindow::save() {
  QWidget* parent = window_widget_ ? window_widget_.data() : &main_;
  const settings::ExchangePreferences preferences = main_.options().collect_preferences();
  if (std::none_of(preferences.enabled.begin(), preferences.enabled.end(), [](const auto& kv) { return kv.second; })) {
    main_.dialogs().warning(parent, QStringLiteral("알림"),
                            QStringLiteral("최소 1개 거래소는 사용으로 체크해야 합니다."));
    return;
  }
  const exchange::ExchangeCredentialsStore store = store_from_form();
  const StateFiles& files = main_.files();
  try {
    const auto credentials_path = exchange::save_exchange_credentials(store, files.credentials);
    const auto preferences_path = settings::save_exchange_preferences(preferences, files.preferences);
    const auto strategy_path = settings::save_strategy_timing(main_.options().collect_timing(), files.strategy_options);
    main_.set_credentials(store);
    show_store(store);
    main_.apply_exchange_preferences_to_form(preferences);
    const std::string active = settings::format_active_exchange_order(preferences);
    std::vector<std::string> keyed;
    for (const auto exchange : store.configured_exchanges()) keyed.emplace_back(settings::display_label(exchange));
    const std::string summary = keyed.empty() ? "설정된 API 키 없음" : fmt::format("{}", fmt::join(keyed, ", "));
    main_.dialogs().information(
        parent, QStringLiteral("저장 완료"),
        qs(fmt::format("API 키·거래소·전략 옵션을 저장했습니다.\n{}\n{}\n{}\n\n사용 거래소: {}\n{}",
                       credentials_path.string(), preferences_path.string(), strategy_path.string(), active, summary)));
    main_.log(fmt::format("\nAPI 키 저장: {}\n거래소 설정: {} ({})\n전략 옵션: {}\n", credentials_path.string(),
                          preferences_path.string(), active, strategy_path.string()));
    main_.live_tab().refresh_exchange_assets();
  } catch (const std::exception& error) {
    main_.report_error("API 키", "저장", error.what());
    main_.dialogs().error(parent, QStringLiteral("오류"), qs(error.what()));
  }
}

void ApiKeysWindow::clear_all() {
  QWidget* parent = window_widget_ ? window_widget_.data() : &main_;
  if (!main_.dialogs().ask_yes_no(parent, QStringLiteral("확인"), QStringLiteral("모든 거래소 API 키를 지울까요?")))
    return;
  const exchange::ExchangeCredentialsStore empty;
  try {
    exchange::save_exchange_credentials(empty, main_.files().credentials);
  } catch (const std::exception& error) {
    main_.report_error("API 키", "삭제", error.what());
    main_.dialogs().error(parent, QStringLiteral("오류"), qs(error.what()));
    return;
  }
  main_.set_credentials(empty);
  show_store(empty);
  main_.log("\nAPI 키 전체 삭제\n");
}

void ApiKeysWindow::test(settings::Exchange exchange) {
  const exchange::ExchangeCredentials credentials = credentials_from_form(exchange);
  const std::string label(settings::display_label(exchange));
  const core::Runtime& runtime = main_.runtime();
  main_.run_async(fmt::format("{} API 연결 테스트", label),
                  [this, poster = main_.poster(), &runtime, exchange, credentials, label] {
                    core::HttpSession session;
                    const exchange::Outcome outcome = exchange::verify_exchange_credentials(
                        exchange, credentials, exchange::ExchangeAccess{&session, runtime.endpoints, runtime.sleeper});
                    poster->post([this, outcome, label, exchange] {
                      fields_of(exchange).status.set(std::string_view(fmt::format("{}: {}", label, outcome.message)));
                      QWidget* parent = window_widget_ ? window_widget_.data() : &main_;
                      const QString text = qs(fmt::format("{}\n{}", label, outcome.message));
                      if (outcome.ok) {
                        main_.dialogs().information(parent, QStringLiteral("연결 테스트"), text);
                        main_.log(fmt::format("\n[{}] API 연결 성공\n", label));
                      } else {
                        main_.dialogs().error(parent, QStringLiteral("연결 테스트"), text);
                        main_.log(fmt::format("\n[{}] API 연결 실패: {}\n", label, outcome.message));
                      }
                    });
                  });
}

}  // namespace kestovan::app
