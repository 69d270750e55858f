#pragma once
// OptionsEditor: the window's one strategy option form and what the user does with it —
// "전략 저장" with its checks and messages, the quiet save after a change, and showing the
// saved values. The saved values belong to service::StrategySettings; the form is the copy
// the user edits. Window thread only.
#include <filesystem>
#include <string>
#include <vector>

#include "app/strategy_option_form.hpp"
#include "core/runtime.hpp"
#include "service/strategy_settings.hpp"

namespace kestovan::app {

class Shell;

class OptionsEditor {
 public:
  // `shell`, `settings` and `log` must outlive the editor.
  OptionsEditor(Shell& shell, service::StrategySettings& settings, const core::LogSink& log);

  StrategyOptionForm& form() { return form_; }
  const std::filesystem::path& preferences_file() const { return settings_.preferences_file(); }
  const std::filesystem::path& strategy_file() const { return settings_.strategy_file(); }
  // The enabled exchanges of the form in catalogue order, all of them when none is enabled.
  std::vector<std::string> active_enabled_exchanges();

  // "전략 저장": checks, saves both files, tells and logs.
  void save();
  // Saves both files without checks or messages, on a thread of its own; failures are logged.
  void persist();
  // Shows the saved values (the defaults where none is saved).
  void show_saved();
  void apply_timing(const settings::StrategyTiming& timing, bool persist_after = true);
  void apply_preferences(const settings::ExchangePreferences& preferences);

 private:
  Shell& shell_;
  service::StrategySettings& settings_;
  const core::LogSink& log_;
  StrategyOptionForm form_;
};

}  // namespace kestovan::app
