/*
 * Builds and tears down the program's shared live objects and routes their reports to the face
 * that made them. The constructor wires the engine controller's callbacks to this object's own
 * report methods, so engine logs, notices, trades and errors all pass through log, live_alert,
 * journal_changed and report_error. The destructor stops the controller before the notifier.
 */
#include "service/application.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::service {

namespace {

// The notifier keeps pointers into the runtime, so the runtime must outlive it, as the header
// requires.
std::unique_ptr<telegram::TelegramNotifier> make_notifier(const core::Runtime& runtime,
                                                          const std::filesystem::path& config) {
  telegram::TelegramNotifier::Options options;
  options.endpoints = &runtime.endpoints;
  options.sleeper = &runtime.sleeper;
  options.log = runtime.log;
  return std::make_unique<telegram::TelegramNotifier>(config, std::move(options));
}

}  // namespace

// Members start in declaration order: files_ comes before keys_ and strategy_settings_, which take
// their paths from it.
Application::Application(const core::Runtime& runtime, ApplicationReports reports)
    : runtime_(runtime),
      files_(settings::StateFiles::in(runtime.state_dir)),
      reports_(std::move(reports)),
      keys_(files_.credentials),
      strategy_settings_(files_.strategy_options, files_.preferences),
      notifier_(make_notifier(runtime, files_.telegram)) {
  engine::ControllerCallbacks callbacks;
  callbacks.on_log = [this](const std::string& text) { log(text); };
  callbacks.on_notice = [this](const engine::NoticeEvent& event) { live_alert(telegram::format_notice_alert(event)); };
  // A trade only marks the journal as changed; the signal and market are not used here.
  callbacks.on_trade = [this](const engine::TradeSignal&, const market::ExchangeMarket&) { journal_changed(); };
  callbacks.on_error = error_reporter();
  callbacks.on_journal_refresh = [this] { journal_changed(); };
  // The controller is made last, so a callback it fires already finds the notifier built.
  controller_ = std::make_unique<engine::EngineController>(std::move(callbacks), runtime_);
}

Application::~Application() {
  // Engines stop first, so an alert raised while they wind down still reaches a running notifier.
  controller_->stop();
  notifier_->stop();
}

void Application::log(const std::string& text) const {
  if (reports_.log) reports_.log(text);
}

void Application::journal_changed() const {
  if (reports_.journal_changed) reports_.journal_changed();
}

void Application::live_alert(const std::string& message) {
  const std::string trimmed = core::trim(message);
  // A blank or whitespace-only message is dropped: nothing is logged or sent.
  if (trimmed.empty()) return;
  log("\n" + trimmed + "\n");
  notifier_->notify_live_trade(trimmed);
}

void Application::report_error(std::string_view category, std::string_view context,
                               const core::ErrorReport& error) const {
  log(fmt::format("\n{}\n", telegram::format_error_alert(category, context, error)));
}

core::ErrorCallback Application::error_reporter() {
  return [this](const std::string& category, const std::string& context, const core::ErrorReport& error) {
    report_error(category, context, error);
  };
}

}  // namespace kestovan::service
