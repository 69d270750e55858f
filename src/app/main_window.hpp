#pragma once
// The application's one main window and the Shell of every view: the notebook with the
// backtest and live tabs, the log panel with its status line, the busy state, the background
// runner, the dialogs and closing. The program's live objects (keys, saved options, engines,
// notifier) belong to the service::Application it makes; the views get the Shell and the
// services they use.
//
// Threads: widgets and form values belong to the window's thread. log(), post() and
// report_error() may be called from any thread; they post to the window.
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/background_work.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/notice_source_values.hpp"
#include "app/options_editor.hpp"
#include "app/shell.hpp"
#include "app/strategy_option_form.hpp"
#include "core/error_report.hpp"
#include "core/runtime.hpp"
#include "settings/state_files.hpp"
#include "service/accounts.hpp"
#include "service/application.hpp"
#include "service/backtest_service.hpp"
#include "service/journal_service.hpp"
#include "service/live_trading.hpp"
#include "service/telegram_settings.hpp"
#include "service/trade_test.hpp"

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace kestovan::app {

using settings::StateFiles;

class ApiKeysWindow;
class BacktestTab;
class JournalWindow;
class LiveTab;
class TelegramWindows;

class MainWindow : public QMainWindow, public Shell {
  Q_OBJECT

 public:
  // `runtime` (clock, hosts, state directory, printed lines) must outlive the window.
  // `dialogs` answers every message box and question; the real ones when null.
  explicit MainWindow(const core::Runtime& runtime, Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  const StateFiles& files() const { return application_->files(); }
  service::Application& application() { return *application_; }

  // ---- the Shell ----
  QWidget* shell_widget() override { return this; }
  Dialogs& dialogs() override { return *dialogs_; }
  void log(const std::string& text) override;
  void post(std::function<void()> work) override;
  std::shared_ptr<UiPoster> poster() const override { return poster_; }
  std::function<void(const std::string&)> log_sink() override;
  void report_error(std::string_view category, std::string_view context, const core::ErrorReport& error) override;
  void request_journal_refresh() override;
  void on_journal_changed(QObject* receiver, std::function<void()> slot) override;
  bool busy() const override { return busy_; }
  void set_busy(bool busy, const QString& label = {}) override;
  bool refuse_while_busy(QWidget* parent = nullptr) override;
  bool run_async(const std::string& start_label, std::function<void()> task) override;
  void start_thread(std::string name, std::function<void()> work, WorkKind kind = WorkKind::may_abandon) override;
  void bind_tooltip(QWidget* widget, std::string_view text) override;

  void clear_log();
  QString log_text() const;
  QString status_text() const;
  const BackgroundWork& background() const { return background_; }

  // ---- shared objects ----
  exchange::ExchangeCredentialsStore credentials() const { return application_->keys().current(); }
  engine::EngineController& controller() { return application_->controller(); }
  telegram::TelegramNotifier& notifier() { return application_->notifier(); }
  NoticeSourceValues& live_sources() { return live_sources_; }
  NoticeSourceValues& backtest_sources() { return backtest_sources_; }

  // ---- strategy options and exchange preferences ----
  OptionsEditor& options_editor() { return options_; }
  StrategyOptionForm& options() { return options_.form(); }
  std::vector<std::string> active_enabled_exchanges() { return options_.active_enabled_exchanges(); }
  void apply_timing_to_gui(const settings::StrategyTiming& timing, bool persist = true) {
    options_.apply_timing(timing, persist);
  }

  QTabWidget* main_tabs() const { return main_tabs_; }
  BacktestTab& backtest_tab() { return *backtest_tab_; }
  LiveTab& live_tab() { return *live_tab_; }
  TelegramWindows& telegram_windows() { return *telegram_windows_; }
  ApiKeysWindow& api_keys_window() { return *api_keys_window_; }
  JournalWindow& journal_window() { return *journal_window_; }

 signals:
  void journal_changed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_layout();
  void append_log(const QString& text);
  // The steps of closing after the engines are stopped; waits for order flows first.
  void finish_close();

  std::unique_ptr<Dialogs> own_dialogs_;
  Dialogs* dialogs_;
  std::shared_ptr<UiPoster> poster_;

  std::unique_ptr<service::Application> application_;
  service::LiveTrading live_trading_;
  service::Accounts accounts_;
  service::TradeTest trade_test_;
  service::TelegramSettings telegram_settings_;
  service::JournalService journal_;
  service::BacktestService backtest_;
  // After the objects its threads use, so it is destroyed (must-finish threads joined) first.
  BackgroundWork background_;
  OptionsEditor options_;
  NoticeSourceValues live_sources_;
  NoticeSourceValues backtest_sources_;

  bool busy_ = false;
  bool closing_ = false;    // the close handler has decided to close
  bool may_close_ = false;  // every wait is over: the next close event is accepted
  QString status_label_;
  QTabWidget* main_tabs_ = nullptr;
  BacktestTab* backtest_tab_ = nullptr;
  LiveTab* live_tab_ = nullptr;
  TelegramWindows* telegram_windows_ = nullptr;
  ApiKeysWindow* api_keys_window_ = nullptr;
  JournalWindow* journal_window_ = nullptr;
  QPlainTextEdit* log_view_ = nullptr;
  QLabel* status_line_ = nullptr;
};

}  // namespace kestovan::app
