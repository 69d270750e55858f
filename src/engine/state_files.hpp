#pragma once
// The files the window reads and writes, all inside the runtime's state directory.
#include <filesystem>

namespace kestovan::engine {

struct StateFiles {
  std::filesystem::path dir;
  std::filesystem::path credentials;       // exchange_api_keys.json
  std::filesystem::path preferences;       // exchange_preferences.json
  std::filesystem::path strategy_options;  // strategy_options.json
  std::filesystem::path telegram;          // telegram_config.json
  std::filesystem::path journal;           // trade_journal.json
  std::filesystem::path daily_basis;       // daily_trade_basis.json
  std::filesystem::path live_tasks;        // live_tasks.json
  std::filesystem::path ohlcv_session;     // last_backtest_ohlcv.json
  std::filesystem::path chart_session;     // last_backtest_charts.json

  static StateFiles in(const std::filesystem::path& state_dir);
};

}  // namespace kestovan::engine
