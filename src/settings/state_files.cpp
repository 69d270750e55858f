#include "settings/state_files.hpp"

namespace kestovan::settings {

StateFiles StateFiles::in(const std::filesystem::path& state_dir) {
  StateFiles files;
  files.dir = state_dir;
  files.credentials = state_dir / CREDENTIALS_FILE_NAME;
  files.preferences = state_dir / PREFERENCES_FILE_NAME;
  files.strategy_options = state_dir / STRATEGY_OPTIONS_FILE_NAME;
  files.telegram = state_dir / TELEGRAM_CONFIG_FILE_NAME;
  files.journal = state_dir / JOURNAL_FILE_NAME;
  files.journal_candles = state_dir / JOURNAL_CANDLES_FILE_NAME;
  files.journal_baseline = state_dir / JOURNAL_BASELINE_FILE_NAME;
  files.daily_basis = state_dir / DAILY_BASIS_FILE_NAME;
  files.live_tasks = state_dir / LIVE_TASKS_FILE_NAME;
  files.ohlcv_session = state_dir / OHLCV_SESSION_FILE_NAME;
  files.chart_session = state_dir / CHART_SESSION_FILE_NAME;
  return files;
}

}  // namespace kestovan::settings
