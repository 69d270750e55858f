/*
 * Connects the strategy option form to StrategySettings. The constructor fills the form's exchange
 * choices from the saved preferences. save() checks the form, then writes both files synchronously
 * and reports the outcome in dialogs and the log. persist() collects the form and hands a save job
 * to a window-owned must_finish thread, logging any failure. show_saved() copies the saved timing
 * and preferences back into the form. Each write reads the form at the moment it is called.
 */
#include "app/options_editor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/shell.hpp"

namespace kestovan::app {

OptionsEditor::OptionsEditor(Shell& shell, service::StrategySettings& settings, const core::LogSink& log)
    : shell_(shell), settings_(settings), log_(log) {
  form_.apply_preferences(settings_.preferences());
}

std::vector<std::string> OptionsEditor::active_enabled_exchanges() {
  return form_.collect_preferences().active_order();
}

void OptionsEditor::save() {
  QWidget* parent = shell_.shell_widget();
  Dialogs& dialogs = shell_.dialogs();
  // collect_preferences() also resets an unknown entry-mode label on the form to priority mode, so
  // even a refused save changes that field.
  const settings::ExchangePreferences preferences = form_.collect_preferences();
  // The exchange check comes first, so the strategy check below only runs once at least one
  // exchange is enabled.
  if (std::none_of(preferences.enabled.begin(), preferences.enabled.end(), [](const auto& kv) { return kv.second; })) {
    dialogs.warning(parent, QStringLiteral("알림"), QStringLiteral("최소 1개 거래소는 사용으로 체크해야 합니다."));
    return;
  }
  const settings::StrategyTiming timing = form_.collect_timing();
  if (!timing.any_enabled()) {
    dialogs.warning(parent, QStringLiteral("알림"), QStringLiteral("매매 전략을 최소 1개 이상 선택하세요."));
    return;
  }
  try {
    // One call writes both files. If it throws, the message goes to both the log alert and an
    // error dialog, and nothing is reported as saved.
    const auto saved = settings_.save(timing, preferences);
    dialogs.information(parent, QStringLiteral("저장 완료"),
                        qs(fmt::format("전략 옵션·거래소 설정을 저장했습니다.\n{}\n{}", saved.strategy_options.string(),
                                       saved.preferences.string())));
    shell_.log(fmt::format("\n전략 옵션 저장: {}\n거래소 설정: {}\n", saved.strategy_options.string(),
                           saved.preferences.string()));
  } catch (const std::exception& error) {
    shell_.report_error("전략 저장", "파일 저장", error.what());
    dialogs.error(parent, QStringLiteral("오류"), qs(error.what()));
  }
}

void OptionsEditor::persist() {
  settings::ExchangePreferences preferences;
  settings::StrategyTiming timing;
  // Collection errors are caught here on the calling thread and only logged, so no thread is
  // started for a form that cannot be read. For example, option() throws out_of_range for an
  // unknown key.
  try {
    preferences = form_.collect_preferences();
    timing = form_.collect_timing();
  } catch (const std::exception& error) {
    log_.error_line(fmt::format("strategy options not saved: {}", error.what()));
    return;
  }
  // The work runs on a window-owned thread of the must_finish kind. Its failures go to log_ rather
  // than to a dialog.
  shell_.start_thread("OptionsSave", settings_.save_job(timing, preferences, log_), WorkKind::must_finish);
}

void OptionsEditor::show_saved() {
  // timing() may hold nothing. In that case the form keeps its current switches and labels.
  // persist_after is false so that showing saved values never writes them straight back.
  if (const auto timing = settings_.timing()) apply_timing(*timing, false);
  apply_preferences(settings_.preferences());
}

void OptionsEditor::apply_timing(const settings::StrategyTiming& timing, bool persist_after) {
  form_.apply_timing(timing);
  // With persist_after true, each applied timing is saved quietly without checks, including a
  // timing with no strategy on.
  if (persist_after) persist();
}

void OptionsEditor::apply_preferences(const settings::ExchangePreferences& preferences) {
  form_.apply_preferences(preferences);
}

}  // namespace kestovan::app
