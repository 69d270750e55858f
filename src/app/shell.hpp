#pragma once
// Shell: what a view asks of the window around it — the log, the status line and busy state,
// the threads that do work off the window's thread and the one way they report back, the
// dialogs, tooltips, and the notice that the journal changed. MainWindow is the one Shell of
// the program; views take a Shell& and the services they use, never the main window.
//
// Threads: log(), post(), log_sink(), report_error() and request_journal_refresh() may be
// called from any thread; every other member belongs to the window's thread.
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/background_work.hpp"
#include "app/dialogs.hpp"
#include "core/error_report.hpp"

class QObject;
class QWidget;

namespace kestovan::app {

// "\n[오류] {label}: {error}\n예외 종류: {type}\n", the log line of a failed task.
std::string task_failure_line(std::string_view label, const std::exception& error);

class Shell {
 public:
  virtual ~Shell() = default;

  // The window child windows and dialogs belong to.
  virtual QWidget* shell_widget() = 0;
  virtual Dialogs& dialogs() = 0;

  // Appends the text as given (callers end their lines).
  virtual void log(const std::string& text) = 0;
  // Runs `work` on the window's thread, in the order posted.
  virtual void post(std::function<void()> work) = 0;
  virtual std::shared_ptr<UiPoster> poster() const = 0;
  // log() for threads that may outlive the window: holds the poster, not the window.
  virtual std::function<void(const std::string&)> log_sink() = 0;
  // The error alert of the category and context, on the log only.
  virtual void report_error(std::string_view category, std::string_view context, const core::ErrorReport& error) = 0;
  // The journal file changed; the journal views re-read it.
  virtual void request_journal_refresh() = 0;
  // Window thread: `slot` runs on the window's thread after every request_journal_refresh(),
  // for as long as `receiver` lives.
  virtual void on_journal_changed(QObject* receiver, std::function<void()> slot) = 0;

  virtual bool busy() const = 0;
  // Status "실행 중..." while busy, else the label, or "준비" for an empty one.
  virtual void set_busy(bool busy, const QString& label) = 0;
  // The refusal of a second flow while one runs ("다른 작업이 실행 중입니다."); true when
  // it was refused. The dialog belongs to `parent`, the window when null.
  virtual bool refuse_while_busy(QWidget* parent) = 0;
  // Refuses while busy (false); otherwise busy, runs `task` on a thread, reports an
  // exception through the log, and ends with "완료".
  virtual bool run_async(const std::string& start_label, std::function<void()> task) = 0;
  // A thread the window owns (see BackgroundWork for the two kinds).
  virtual void start_thread(std::string name, std::function<void()> work, WorkKind kind) = 0;

  virtual void bind_tooltip(QWidget* widget, std::string_view text) = 0;
};

}  // namespace kestovan::app
