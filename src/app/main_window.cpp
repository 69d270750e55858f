/*
 * Builds and runs the main window. The constructor makes the service::Application and the services
 * over it, creates the secondary windows, lays out the tab notebook and the log panel, and
 * schedules the first balance refresh and journal reconciliation. Lines from any thread reach the
 * log through the shared UiPoster, while run_async and start_thread hand work to the
 * BackgroundWork runner and run_async marks the window busy. Closing runs in stages: closeEvent
 * stops the engines on a must-finish thread, then finish_close saves the options and polls until
 * no background work is unfinished. Only then is a fresh close accepted through may_close_.
 */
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

#include <exception>

#include "app/backtest/backtest_tab.hpp"
#include "app/journal/journal_window.hpp"
#include "app/keys/api_keys_window.hpp"
#include "app/live/live_tab.hpp"
#include "app/telegram/telegram_windows.hpp"
#include "app/theme.hpp"
#include "app/widgets.hpp"
#include "core/text.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::app {

namespace {

// Status line texts: BUSY_STATUS while busy, IDLE_STATUS when set_busy(false) gets no label, and
// BUSY_REFUSAL as the warning from refuse_while_busy.
constexpr const char* BUSY_STATUS = "실행 중...";
constexpr const char* IDLE_STATUS = "준비";
constexpr const char* BUSY_REFUSAL = "다른 작업이 실행 중입니다.";
// How often the close handler looks whether the order flows it waits for have ended.
constexpr int CLOSE_WAIT_POLL_MS = 100;

}  // namespace

// QtDialogs is owned only when no dialogs object is passed, so dialogs_ points either at the
// caller's object or at own_dialogs_. Members are built in declaration order, so application_
// exists before the services that take *application_. Its report callbacks go through log() and
// request_journal_refresh(), which may be called from engine threads.
MainWindow::MainWindow(const core::Runtime& runtime, Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent),
      own_dialogs_(dialogs == nullptr ? std::make_unique<QtDialogs>() : nullptr),
      dialogs_(dialogs == nullptr ? own_dialogs_.get() : dialogs),
      poster_(std::make_shared<UiPoster>(this)),
      application_(std::make_unique<service::Application>(
          runtime, service::ApplicationReports{[this](const std::string& text) { log(text); },
                                               [this] { request_journal_refresh(); }})),
      live_trading_(*application_),
      accounts_(*application_),
      trade_test_(*application_),
      telegram_settings_(*application_),
      journal_(*application_),
      backtest_(runtime, application_->files()),
      options_(*this, application_->strategy_settings(), runtime.log),
      status_label_(QString::fromUtf8(IDLE_STATUS)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(qs(settings::APP_TITLE));
  resize(1100, 780);
  setMinimumSize(900, 640);

  // These windows exist before build_layout because it connects the live tab's signals to them.
  // The journal window's callbacks reach live_tab_, which is only set in build_layout, so they
  // must not run before it.
  telegram_windows_ = new TelegramWindows(*this, telegram_settings_);
  api_keys_window_ = new ApiKeysWindow(*this, accounts_, options_);
  journal_window_ =
      new JournalWindow(*this, journal_, options_,
                        {[this] { return live_tab_->asset_rows(); }, [this] { return live_tab_->weight_label.text(); },
                         [this](const service::ExchangeAssetTable& table) {
                           live_tab_->apply_exchange_asset_rows(table.rows, table.basis);
                         }});

  // The theme and the wheel guard are applied only when the core application is a QApplication;
  // otherwise qobject_cast gives null and both are skipped.
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    theme::apply(*application);
    guard_wheel(*application);
  }
  theme::style_toplevel(this);
  build_layout();
  // Saved values are loaded only after build_layout, once the form widgets exist.
  telegram_windows_->load_config_to_form();
  options_.show_saved();
  // The first balance refresh at 300 ms and the reconciliation at 400 ms run from the event loop
  // after construction, so the window is shown first. The timers take this as context, so they
  // cannot fire after the window is gone.
  QTimer::singleShot(300, this, [this] { live_tab_->refresh_exchange_assets(); });
  QTimer::singleShot(400, this, [this] { journal_window_->reconcile(true); });
}

// The engines are stopped here too, for a window destroyed without a close event.
MainWindow::~MainWindow() {
  poster_->close();
  // The engines' threads call back into this window; they end before its members go.
  live_trading_.stop();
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
  // The backtest tab is added first and the live tab second, so index 0 shown by setCurrentIndex
  // below is the backtest tab.
  backtest_tab_ = new BacktestTab(*this, backtest_, options_, backtest_sources_, main_tabs_);
  main_tabs_->addTab(backtest_tab_, QStringLiteral("백테스트"));
  connect(backtest_tab_, &BacktestTab::charts_shown, this, [this] { main_tabs_->setCurrentWidget(backtest_tab_); });
  live_tab_ = new LiveTab(*this, {live_trading_, accounts_, trade_test_}, options_, live_sources_, main_tabs_);
  main_tabs_->addTab(live_tab_, QStringLiteral("실시간감시및 자동매매"));
  connect(live_tab_, &LiveTab::open_telegram, telegram_windows_, &TelegramWindows::open_settings_window);
  connect(live_tab_, &LiveTab::open_api_keys, api_keys_window_, &ApiKeysWindow::open);
  connect(live_tab_, &LiveTab::open_journal, journal_window_, &JournalWindow::open);
  // Saving new keys reloads the account balances shown on the live tab.
  connect(api_keys_window_, &ApiKeysWindow::keys_changed, live_tab_, &LiveTab::refresh_exchange_assets);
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
  // Spare height is split 3:2 between the tabs and the log panel.
  panes->setStretchFactor(0, 3);
  panes->setStretchFactor(1, 2);

  setCentralWidget(central);
}

// ---- log, busy state, background work ----

void MainWindow::append_log(const QString& text) {
  // Both values are read before inserting, because the insert raises the maximum. A margin of 2
  // counts as the end: with a maximum of 500, a value of 498 still follows new lines.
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

std::function<void(const std::string&)> MainWindow::log_sink() {
  // The sink holds its own shared_ptr to the poster, so the poster lives as long as any copy of
  // the sink. The text is converted on the caller's thread, and only append_log runs on the
  // window.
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
  // Posting makes the signal fire on the window thread even when an engine thread asks for the
  // refresh.
  post([this] { emit journal_changed(); });
}

void MainWindow::on_journal_changed(QObject* receiver, std::function<void()> slot) {
  connect(this, &MainWindow::journal_changed, receiver, std::move(slot));
}

void MainWindow::clear_log() { log_view_->clear(); }

QString MainWindow::log_text() const { return log_view_->toPlainText(); }

void MainWindow::set_busy(bool busy, const QString& label) {
  // While busy the label is ignored and BUSY_STATUS is shown. status_label_ keeps the text, so
  // closeEvent can put it back after showing its own message.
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
  // Returns false without starting anything when already busy, after the warning.
  if (refuse_while_busy()) return false;
  set_busy(true);
  log(fmt::format("\n--- {} ---\n", start_label));
  start_thread(start_label, [this, poster = poster_, start_label, task = std::move(task)] {
    try {
      // Failures are caught on the worker: a std::exception yields the alert text and a failure
      // line, and anything else yields a generic line. Busy is cleared after either outcome,
      // labelled with "완료".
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
  application_->report_error(category, context, error);
}

void MainWindow::bind_tooltip(QWidget* widget, std::string_view text) {
  // Rich text lets Qt wrap the tooltip; the text itself is escaped.
  widget->setToolTip(
      QStringLiteral("<p style='white-space:pre-wrap; max-width:360px'>%1</p>").arg(qs(text).toHtmlEscaped()));
}

// ---- closing ----

void MainWindow::closeEvent(QCloseEvent* event) {
  // may_close_ is set only once every wait is over, and every other close event is ignored so
  // closing stays under this handler's control.
  if (may_close_) {
    event->accept();
    return;
  }
  event->ignore();
  if (closing_) return;  // already waiting for the engines or an order flow
  if (live_trading_.running()) {
    if (!dialogs_->ask_yes_no(this, QStringLiteral("종료"),
                              QStringLiteral("실시간 엔진이 실행 중입니다. 종료하시겠습니까?"))) {
      return;
    }
    // Set before the stop thread starts, so further close attempts return at the closing_ check
    // instead of asking again.
    closing_ = true;
    status_line_->setText(QStringLiteral("엔진 중지 중..."));
    // Stopping waits for an order flow under way; the window keeps painting meanwhile.
    start_thread(
        "EngineStop",
        [this, poster = poster_] {
          live_trading_.stop();
          poster->post([this] {
            // Reset because finish_close may stop at its own question. Left false, it lets a later
            // close start over, with the engines already stopped.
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
  // If the user declines, nothing is saved and closing_ stays as it was.
  if (busy_ &&
      !dialogs_->ask_yes_no(this, QStringLiteral("종료"), QStringLiteral("작업이 실행 중입니다. 종료하시겠습니까?"))) {
    return;
  }
  closing_ = true;
  options_.persist();
  api_keys_window_->close();
  // An entry, close or reconciliation under way is never cut: wait for it, keeping the
  // window painted and the status line saying why.
  auto* wait = new QTimer(this);
  // Polls every CLOSE_WAIT_POLL_MS. It is also called once at once below, so with no unfinished
  // work the close is scheduled without a 100 ms delay.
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
