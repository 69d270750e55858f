#include "engine/state_files.hpp"

#include "engine/live_task_store.hpp"
#include "journal/journal_store.hpp"
#include "settings/exchange_preferences.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan::engine {

StateFiles StateFiles::in(const std::filesystem::path& state_dir) {
  StateFiles files;
  files.dir = state_dir;
  files.credentials = state_dir / "exchange_api_keys.json";
  files.preferences = state_dir / settings::PREFERENCES_FILE_NAME;
  files.strategy_options = state_dir / "strategy_options.json";
  files.telegram = telegram::telegram_config_path(state_dir);
  files.journal = journal::journal_path(state_dir);
  files.daily_basis = state_dir / "daily_trade_basis.json";
  files.live_tasks = live_tasks_path(state_dir);
  files.ohlcv_session = state_dir / "last_backtest_ohlcv.json";
  files.chart_session = state_dir / "last_backtest_charts.json";
  return files;
}

}  // namespace kestovan::engine
