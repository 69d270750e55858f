#pragma once
// Application: the program's one set of live objects, made once by the window and once by
// the headless run. It owns the key store, the saved strategy options and exchange
// preferences, the engine controller and the Telegram notifier; the services and the
// window's views read them here and nowhere else.
//
// Reports go to the face that made it: `log` takes text as the engines write it (pieces;
// the caller ends its lines) and `journal_changed` says the journal file changed. Both may
// be called from any thread, and must stay callable until the Application is gone.
//
// Threads: the accessors may be called from any thread; what they return states its own
// rules. The destructor stops the engines (waiting for an order flow under way) and the
// notifier (sending what is queued, within its bound).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error_report.hpp"
#include "core/runtime.hpp"
#include "engine/engine_controller.hpp"
#include "settings/state_files.hpp"
#include "service/key_store.hpp"
#include "service/strategy_settings.hpp"
#include "telegram/telegram_notifier.hpp"

namespace kestovan::service {

struct ApplicationReports {
  std::function<void(const std::string&)> log;
  std::function<void()> journal_changed;
};

class Application {
 public:
  // `runtime` must outlive the Application.
  Application(const core::Runtime& runtime, ApplicationReports reports);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const core::Runtime& runtime() const { return runtime_; }
  const settings::StateFiles& files() const { return files_; }
  KeyStore& keys() { return keys_; }
  StrategySettings& strategy_settings() { return strategy_settings_; }
  engine::EngineController& controller() { return *controller_; }
  telegram::TelegramNotifier& notifier() { return *notifier_; }

  // Any thread: the text to the face's log.
  void log(const std::string& text) const;
  // Any thread: the journal views re-read the journal.
  void journal_changed() const;
  // Any thread: a trimmed non-empty message to the log and to Telegram (when enabled).
  void live_alert(const std::string& message);
  // Any thread: the error alert of the category and context, on the log only.
  void report_error(std::string_view category, std::string_view context, const core::ErrorReport& error) const;
  // report_error as a callback for the engines.
  core::ErrorCallback error_reporter();

 private:
  const core::Runtime& runtime_;
  const settings::StateFiles files_;
  const ApplicationReports reports_;
  KeyStore keys_;
  StrategySettings strategy_settings_;
  std::unique_ptr<telegram::TelegramNotifier> notifier_;
  // After the notifier: its threads alert through it, so it stops first.
  std::unique_ptr<engine::EngineController> controller_;
};

}  // namespace kestovan::service
