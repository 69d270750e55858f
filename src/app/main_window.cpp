#include "app/main_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "app/backtest/backtest_tab.hpp"
#include "app/journal/journal_window.hpp"
#include "app/keys/api_keys_window.hpp"
#include "app/live/live_tab.hpp"
#include "app/telegram/telegram_windows.hpp"
#include "app/theme.hpp"
#include "app/widgets.hpp"
#include "core/text.hpp"
#include "engine/engine_controller.hpp"
#include "settings/strategy_options_store.hpp"
#include "telegram/telegram_notifier.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::app {

namespace {

constexpr const char* BUSY_STATUS = "실행 중...";
constexpr const char* IDLE_STATUS = "준비";
constexpr const char* BUSY_REFUSAL = "다른 작업이 실행 중입니다.";
// How often the close handler looks whether the order flows it waits for have ended.
constexpr int CLOSE_WAIT_POLL_MS = 100;

}  // namespace

MainWindow::MainWindow(const core::Runtime& runtime, Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent),
      runtime_(runtime),
      files_(StateFiles::in(runtime.state_dir)),
      own_dialogs_(dialogs == nullptr ? std::make_unique<QtDialogs>() : nullptr),
      dialogs_(dialogs == nullptr ? own_dialogs_.get() : dialogs),
      poster_(std::make_shared<UiPoster>(this)),
      status_label_(QString::fromUtf8(IDLE_STATUS)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(qs(settings::APP_TITLE));
  resize(1100, 780);
  setMinimumSize(900, 640);

  credentials_ = exchange::load_exchange_credentials(files_.credentials);

  engine::ControllerCallbacks callbacks;
  callbacks.on_log = [this](const std::string& text) { log(text); };
  callbacks.on_notice = [this](const engine::NoticeEvent& event) { live_alert(telegram::format_notice_alert(event)); };
  callbacks.on_trade = [this](const engine::TradeSignal&, const market::ExchangeMarket&) { request_journal_refresh(); };
  callbacks.on_error = [this](const std::string& category, const std::string& context, const core::ErrorReport& error) {
    report_error(category, context, error);
  };
  callbacks.on_journal_refresh = [this] { request_journal_refresh(); };
  controller_ = std::make_unique<engine::EngineController>(std::move(callbacks), runtime_);
  controller_->set_credentials(credentials_);

  telegram::TelegramNotifier::Options notifier_options;
  notifier_options.endpoints = &runtime_.endpoints;
  notifier_options.sleeper = &runtime_.sleeper;
  notifier_options.log = runtime_.log;
  notifier_ = std::make_unique<telegram::TelegramNotifier>(files_.telegram, std::move(notifier_options));
  telegram_windows_ = new TelegramWindows(*this);
  api_keys_window_ = new ApiKeysWindow(*this);
  journal_window_ = new JournalWindow(*this);

  preferences_ = settings::load_exchange_preferences(files_.preferences);
  options_.apply_preferences(preferences_);

  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::apply(*application);
  theme::style_toplevel(this);
  build_layout();
  telegram_windows_->load_config_to_form();
  load_saved_strategy_options();
  QTimer::singleShot(300, this, [this] { live_tab_->refresh_exchange_assets(); });
  QTimer::singleShot(400, this, [this] { journal_window_->reconcile(true); });
}

MainWindow::~MainWindow() {
  poster_->close();
  // The engines' threads call back into this window; they end before its members go.
  controller_->stop();
}

void MainWindow::build_layout() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralWidget"));
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* panes = new QSplitter(Qt::Vertical, central);
  panes->setChildrenCollapsible(false);
  outer->addWidget(panes);

  main_tabs_ = new QTabWidget(panes);
  main_tabs_->setObjectName(QStringLiteral("mainTabs"));
  main_tabs_->setDocumentMode(true);
  panes->addWidget(main_tabs_);
  backtest_tab_ = new BacktestTab(*this, main_tabs_);
  main_tabs_->addTab(backtest_tab_, QStringLiteral("백테스트"));
  live_tab_ = new LiveTab(*this, main_tabs_);
  main_tabs_->addTab(live_tab_, QStringLiteral("실시간감시및 자동매매"));
  connect(live_tab_, &LiveTab::open_telegram, telegram_windows_, &TelegramWindows::open_settings_window);
  connect(live_tab_, &LiveTab::open_api_keys, api_keys_window_, &ApiKeysWindow::open);
  connect(live_tab_, &LiveTab::open_journal, journal_window_, &JournalWindow::open);
  main_tabs_->setCurrentIndex(0);

  QGroupBox* log_group = make_group("실시간 알람", 6, panes);
  auto* log_layout = new QVBoxLayout(log_group);
  log_view_ = new QPlainTextEdit(log_group);
  log_view_->setObjectName(QStringLiteral("log"));
  log_view_->setReadOnly(true);
  log_view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_view_->setFont(theme::log_font());
  log_view_->setFrameShape(QFrame::NoFrame);
  log_layout->addWidget(log_view_);
  auto* status_row = new QHBoxLayout();
  status_row->setContentsMargins(6, 0, 6, 6);
  status_line_ = make_label(IDLE_STATUS, log_group);
  status_line_->setObjectName(QStringLiteral("status"));
  status_row->addWidget(status_line_);
  status_row->addStretch(1);
  QPushButton* clear = make_button("로그 지우기", log_group);
  clear->setObjectName(QStringLiteral("clear_log"));
  connect(clear, &QPushButton::clicked, this, &MainWindow::clear_log);
  status_row->addWidget(clear);
  log_layout->addLayout(status_row);
  panes->addWidget(log_group);
  panes->setStretchFactor(0, 3);
  panes->setStretchFactor(1, 2);

  setCentralWidget(central);
}

// ---- log, busy state, background work ----

void MainWindow::append_log(const QString& text) {
  QScrollBar* bar = log_view_->verticalScrollBar();
  const bool at_end = bar->value() >= bar->maximum() - 2;
  const int kept = bar->value();
  QTextCursor cursor(log_view_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  // Follow new lines only when the user is at the end; otherwise keep their place.
  bar->setValue(at_end ? bar->maximum() : kept);
}

void MainWindow::post(std::function<void()> work) { poster_->post(std::move(work)); }

std::string MainWindow::task_failure_line(std::string_view label, const std::exception& error) {
  // The exception's type stands in for a trace, which a C++ exception does not carry.
  int status = 0;
  const char* mangled = typeid(error).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const std::string kind = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return fmt::format("\n[오류] {}: {}\n예외 종류: {}\n", label, error.what(), kind);
}

std::function<void(const std::string&)> MainWindow::log_sink() {
  return [this, poster = poster_](const std::string& text) {
    QString converted = qs(text);
    poster->post([this, converted = std::move(converted)] { append_log(converted); });
  };
}

void MainWindow::log(const std::string& text) {
  // On the window's own thread the line goes in at once, so it keeps its place among the
  // window's other changes; other threads post it.
  if (QThread::currentThread() == thread()) {
    append_log(qs(text));
  } else {
    log_sink()(text);
  }
}

void MainWindow::request_journal_refresh() {
  post([this] { emit journal_changed(); });
}

void MainWindow::clear_log() { log_view_->clear(); }

QString MainWindow::log_text() const { return log_view_->toPlainText(); }

void MainWindow::set_busy(bool busy, const QString& label) {
  busy_ = busy;
  status_label_ = busy ? QString::fromUtf8(BUSY_STATUS) : (label.isEmpty() ? QString::fromUtf8(IDLE_STATUS) : label);
  status_line_->setText(status_label_);
}

QString MainWindow::status_text() const { return status_line_->text(); }

bool MainWindow::refuse_while_busy(QWidget* parent) {
  if (!busy_) return false;
  dialogs_->warning(parent != nullptr ? parent : this, QStringLiteral("알림"), QString::fromUtf8(BUSY_REFUSAL));
  return true;
}

bool MainWindow::run_async(const std::string& start_label, std::function<void()> task) {
  if (refuse_while_busy()) return false;
  set_busy(true);
  log(fmt::format("\n--- {} ---\n", start_label));
  start_thread(start_label, [this, poster = poster_, start_label, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& error) {
      const std::string alert = telegram::format_error_alert(start_label, "작업 실행", error);
      const std::string line = task_failure_line(start_label, error);
      poster->post([this, alert, line] {
        append_log(qs("\n" + alert + "\n"));
        append_log(qs(line));
      });
    } catch (...) {
      const std::string line = fmt::format("\n[오류] {}: 알 수 없는 오류\n", start_label);
      poster->post([this, line] { append_log(qs(line)); });
    }
    poster->post([this] { set_busy(false, QStringLiteral("완료")); });
  });
  return true;
}

void MainWindow::start_thread(std::string name, std::function<void()> work, WorkKind kind) {
  background_.start(std::move(name), std::move(work), kind);
}

void MainWindow::report_error(std::string_view category, std::string_view context, const core::ErrorReport& error) {
  log(fmt::format("\n{}\n", telegram::format_error_alert(category, context, error)));
}

void MainWindow::live_alert(const std::string& message) {
  const std::string trimmed = core::trim(message);
  if (trimmed.empty()) return;
  log("\n" + trimmed + "\n");
  notifier_->notify_live_trade(trimmed);
}

void MainWindow::bind_tooltip(QWidget* widget, std::string_view text) {
  // Rich text lets Qt wrap the tooltip; the text itself is escaped.
  widget->setToolTip(
      QStringLiteral("<p style='white-space:pre-wrap; max-width:360px'>%1</p>").arg(qs(text).toHtmlEscaped()));
}

// ---- strategy options and exchange preferences ----

std::vector<std::string> MainWindow::active_enabled_exchanges() {
  return options_.collect_preferences().active_order();
}

void MainWindow::save_strategy_options() {
  const settings::ExchangePreferences preferences = options_.collect_preferences();
  if (std::none_of(preferences.enabled.begin(), preferences.enabled.end(), [](const auto& kv) { return kv.second; })) {
    dialogs_->warning(this, QStringLiteral("알림"), QStringLiteral("최소 1개 거래소는 사용으로 체크해야 합니다."));
    return;
  }
  const settings::StrategyTiming timing = options_.collect_timing();
  if (!timing.any_enabled()) {
    dialogs_->warning(this, QStringLiteral("알림"), QStringLiteral("매매 전략을 최소 1개 이상 선택하세요."));
    return;
  }
  try {
    std::filesystem::path strategy_path;
    std::filesystem::path preferences_path;
    {
      // Waits for a save under way rather than colliding with it, and outdates the older ones.
      const std::lock_guard lock(option_saves_->mutex);
      const std::uint64_t generation = ++option_saves_->requested;
      strategy_path = settings::save_strategy_timing(timing, files_.strategy_options);
      preferences_path = settings::save_exchange_preferences(preferences, files_.preferences);
      option_saves_->written = generation;
    }
    preferences_ = preferences;
    dialogs_->information(this, QStringLiteral("저장 완료"),
                          qs(fmt::format("전략 옵션·거래소 설정을 저장했습니다.\n{}\n{}", strategy_path.string(),
                                         preferences_path.string())));
    log(fmt::format("\n전략 옵션 저장: {}\n거래소 설정: {}\n", strategy_path.string(), preferences_path.string()));
  } catch (const std::exception& error) {
    report_error("전략 저장", "파일 저장", error.what());
    dialogs_->error(this, QStringLiteral("오류"), qs(error.what()));
  }
}

void MainWindow::persist_strategy_options() {
  settings::ExchangePreferences preferences;
  settings::StrategyTiming timing;
  try {
    preferences = options_.collect_preferences();
    timing = options_.collect_timing();
  } catch (const std::exception& error) {
    runtime_.log.error_line(fmt::format("strategy options not saved: {}", error.what()));
    return;
  }
  preferences_ = preferences;
  const std::uint64_t generation = ++option_saves_->requested;
  start_thread(
      "OptionsSave",
      [saves = option_saves_, strategy_file = files_.strategy_options, preferences_file = files_.preferences,
       log = runtime_.log, timing = std::move(timing), preferences = std::move(preferences), generation] {
        const std::lock_guard lock(saves->mutex);
        if (saves->written > generation) return;
        try {
          settings::save_strategy_timing(timing, strategy_file);
          settings::save_exchange_preferences(preferences, preferences_file);
          saves->written = generation;
        } catch (const std::exception& error) {
          log.error_line(fmt::format("strategy options not saved: {}", error.what()));
        }
      },
      WorkKind::must_finish);
}

void MainWindow::load_saved_strategy_options() {
  try {
    if (const auto timing = settings::load_strategy_timing(files_.strategy_options))
      apply_timing_to_gui(*timing, false);
  } catch (const std::exception& error) {
    // An unreadable file leaves the defaults in the form.
    runtime_.log.error_line(fmt::format("stored strategy options not read: {}", error.what()));
  }
  apply_exchange_preferences_to_form(settings::load_exchange_preferences(files_.preferences));
}

void MainWindow::apply_timing_to_gui(const settings::StrategyTiming& timing, bool persist) {
  options_.apply_timing(timing);
  if (persist) persist_strategy_options();
}

void MainWindow::apply_exchange_preferences_to_form(const settings::ExchangePreferences& preferences) {
  options_.apply_preferences(preferences);
  preferences_ = preferences;
}

// ---- notice sources ----

std::vector<std::string> MainWindow::collect_notice_sources(const NoticeSourceValues& values) {
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < settings::NOTICE_SOURCE_ORDER.size(); ++i) {
    if (values.checked[i].value()) sources.emplace_back(settings::NOTICE_SOURCE_ORDER[i]);
  }
  return sources;
}

std::optional<std::vector<std::string>> MainWindow::validate_notice_sources(NoticeSourceValues& values,
                                                                            QWidget* parent) {
  auto sources = collect_notice_sources(values);
  if (!sources.empty()) return sources;
  dialogs_->warning(parent != nullptr ? parent : this, QStringLiteral("알림"),
                    QStringLiteral("공지 출처를 최소 1개 이상 선택하세요."));
  return std::nullopt;
}

void MainWindow::load_notice_sources(NoticeSourceValues& values, const std::vector<std::string>& sources) {
  const auto normalized = settings::normalize_notice_sources(sources);
  for (std::size_t i = 0; i < settings::NOTICE_SOURCE_ORDER.size(); ++i) {
    values.checked[i].set(std::find(normalized.begin(), normalized.end(), settings::NOTICE_SOURCE_ORDER[i]) !=
                          normalized.end());
  }
}

// ---- closing ----

void MainWindow::closeEvent(QCloseEvent* event) {
  if (may_close_) {
    event->accept();
    return;
  }
  event->ignore();
  if (closing_) return;  // already waiting for the engines or an order flow
  if (controller_->running()) {
    if (!dialogs_->ask_yes_no(this, QStringLiteral("종료"),
                              QStringLiteral("실시간 엔진이 실행 중입니다. 종료하시겠습니까?"))) {
      return;
    }
    closing_ = true;
    status_line_->setText(QStringLiteral("엔진 중지 중..."));
    // Stopping waits for an order flow under way; the window keeps painting meanwhile.
    start_thread(
        "EngineStop",
        [this, poster = poster_] {
          controller_->stop();
          poster->post([this] {
            closing_ = false;
            status_line_->setText(status_label_);
            finish_close();
          });
        },
        WorkKind::must_finish);
    return;
  }
  finish_close();
}

void MainWindow::finish_close() {
  if (busy_ &&
      !dialogs_->ask_yes_no(this, QStringLiteral("종료"), QStringLiteral("작업이 실행 중입니다. 종료하시겠습니까?"))) {
    return;
  }
  closing_ = true;
  persist_strategy_options();
  api_keys_window_->close();
  // An entry, close or reconciliation under way is never cut: wait for it, keeping the
  // window painted and the status line saying why.
  auto* wait = new QTimer(this);
  auto close_when_done = [this, wait] {
    if (background_.unfinished() > 0) {
      status_line_->setText(QStringLiteral("진행 중인 주문·동기화 완료 대기 중..."));
      return;
    }
    wait->stop();
    wait->deleteLater();
    may_close_ = true;
    // Out of the close handler: a close asked for inside it would be ignored.
    QTimer::singleShot(0, this, &QWidget::close);
  };
  connect(wait, &QTimer::timeout, this, close_when_done);
  wait->start(CLOSE_WAIT_POLL_MS);
  close_when_done();
}

}  // namespace kestovan::app
