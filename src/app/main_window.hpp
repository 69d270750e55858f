#pragma once
// The application's one main window: the notebook with the backtest and live tabs, the log
// panel with its status line, and everything the tabs and child windows share — the busy
// state, the background runner, the key store, the engine controller, the Telegram
// notifier, the strategy option values and the exchange preferences.
//
// Threads: widgets and form values belong to the window's thread. log(), post(),
// report_error() and live_alert() may be called from any thread; they post to the window.
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/background_work.hpp"
#include "app/dialogs.hpp"
#include "app/form_values.hpp"
#include "app/strategy_option_form.hpp"
#include "core/error_report.hpp"
#include "core/runtime.hpp"
#include "exchange/exchange_credentials.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/state_files.hpp"

class QLabel;
class QPlainTextEdit;
class QTabWidget;

namespace kestovan::engine {
class EngineController;
}
namespace kestovan::telegram {
class TelegramNotifier;
}

namespace kestovan::app {

using settings::StateFiles;

// One check value per notice source, in NOTICE_SOURCE_ORDER.
struct NoticeSourceValues {
  std::array<FormFlag, 3> checked{FormFlag{true}, FormFlag{true}, FormFlag{false}};
};

class ApiKeysWindow;
class BacktestTab;
class JournalWindow;
class LiveTab;
class TelegramWindows;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `runtime` (clock, hosts, state directory, printed lines) must outlive the window.
  // `dialogs` answers every message box and question; the real ones when null.
  explicit MainWindow(const core::Runtime& runtime, Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  const core::Runtime& runtime() const { return runtime_; }
  const StateFiles& files() const { return files_; }
  Dialogs& dialogs() { return *dialogs_; }

  // ---- log, busy state, background work ----
  // Any thread: appends the text as given (callers end their lines) and scrolls to the end
  // unless the user has scrolled up.
  void log(const std::string& text);
  // Any thread: runs `work` on the window's thread, in the order posted.
  void post(std::function<void()> work);
  std::shared_ptr<UiPoster> poster() const { return poster_; }
  // log() for threads that may outlive the window: holds the poster, not the window.
  std::function<void(const std::string&)> log_sink();
  // Any thread: the journal file changed; the journal views re-read it (journal_changed).
  void request_journal_refresh();
  void clear_log();
  QString log_text() const;
  bool busy() const { return busy_; }
  // Status "실행 중..." while busy, else the label, or "준비" for an empty one.
  void set_busy(bool busy, const QString& label = {});
  QString status_text() const;
  // Refuses with "다른 작업이 실행 중입니다." while busy (false); otherwise runs `task` on a
  // thread, reports an exception through report_error and the log, and ends with "완료".
  bool run_async(const std::string& start_label, std::function<void()> task);
  // A thread the window owns (see BackgroundWork for the two kinds).
  void start_thread(std::string name, std::function<void()> work, WorkKind kind = WorkKind::may_abandon);
  const BackgroundWork& background() const { return background_; }
  // The refusal of a second flow while one runs; true when it was refused.
  bool refuse_while_busy(QWidget* parent = nullptr);
  // "\n[오류] {label}: {error}\n예외 종류: {type}\n", the log line of a failed task.
  static std::string task_failure_line(std::string_view label, const std::exception& error);
  // Any thread: the error alert of the category and context, on the log only.
  void report_error(std::string_view category, std::string_view context, const core::ErrorReport& error);
  // Any thread: a trimmed non-empty message to the log and to Telegram (when enabled).
  void live_alert(const std::string& message);
  void bind_tooltip(QWidget* widget, std::string_view text);

  // ---- shared objects ----
  exchange::ExchangeCredentialsStore& credentials() { return credentials_; }
  void set_credentials(exchange::ExchangeCredentialsStore store) { credentials_ = std::move(store); }
  engine::EngineController& controller() { return *controller_; }
  telegram::TelegramNotifier& notifier() { return *notifier_; }
  NoticeSourceValues& live_sources() { return live_sources_; }
  NoticeSourceValues& backtest_sources() { return backtest_sources_; }

  // ---- strategy options and exchange preferences ----
  StrategyOptionForm& options() { return options_; }
  const settings::ExchangePreferences& preferences() const { return preferences_; }
  // The enabled exchanges in catalogue order, all of them when none is enabled.
  std::vector<std::string> active_enabled_exchanges();
  // "전략 저장": checks, saves both files, tells and logs.
  void save_strategy_options();
  // Saves both files without checks or messages, on a thread of its own; failures are logged.
  void persist_strategy_options();
  void load_saved_strategy_options();
  void apply_timing_to_gui(const settings::StrategyTiming& timing, bool persist = true);
  void apply_exchange_preferences_to_form(const settings::ExchangePreferences& preferences);

  // ---- notice sources ----
  // The checked source keys in catalogue order; with none, the warning and absent.
  std::optional<std::vector<std::string>> validate_notice_sources(NoticeSourceValues& values,
                                                                  QWidget* parent = nullptr);
  static std::vector<std::string> collect_notice_sources(const NoticeSourceValues& values);
  static void load_notice_sources(NoticeSourceValues& values, const std::vector<std::string>& sources);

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

  const core::Runtime& runtime_;
  const StateFiles files_;
  std::unique_ptr<Dialogs> own_dialogs_;
  Dialogs* dialogs_;
  std::shared_ptr<UiPoster> poster_;

  exchange::ExchangeCredentialsStore credentials_;
  std::unique_ptr<engine::EngineController> controller_;
  std::unique_ptr<telegram::TelegramNotifier> notifier_;
  // After the objects its threads use, so it is destroyed (must-finish threads joined) first.
  BackgroundWork background_;
  StrategyOptionForm options_;
  settings::ExchangePreferences preferences_;
  // Option saves fsync two files, so they run off the window's thread, one at a time; a save
  // that a newer one has overtaken writes nothing. Shared with the saving threads.
  struct OptionSaves {
    std::mutex mutex;
    std::uint64_t requested = 0;  // the window's thread only
    std::uint64_t written = 0;    // under mutex
  };
  std::shared_ptr<OptionSaves> option_saves_ = std::make_shared<OptionSaves>();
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
