#pragma once
// The files the program keeps in its state directory, each name spelled here and nowhere
// else. The runtime's own files (endpoints.json, the instance lock, the candle store
// folder) are named in core, which reads them before anything above it runs.
#include <filesystem>
#include <string_view>

namespace kestovan::settings {

inline constexpr std::string_view CREDENTIALS_FILE_NAME = "exchange_api_keys.json";
inline constexpr std::string_view PREFERENCES_FILE_NAME = "exchange_preferences.json";
inline constexpr std::string_view STRATEGY_OPTIONS_FILE_NAME = "strategy_options.json";
inline constexpr std::string_view TELEGRAM_CONFIG_FILE_NAME = "telegram_config.json";
inline constexpr std::string_view JOURNAL_FILE_NAME = "trade_journal.json";
inline constexpr std::string_view JOURNAL_CANDLES_FILE_NAME = "journal_candles.json";
inline constexpr std::string_view JOURNAL_BASELINE_FILE_NAME = "journal_baseline.json";
inline constexpr std::string_view DAILY_BASIS_FILE_NAME = "daily_trade_basis.json";
inline constexpr std::string_view LIVE_TASKS_FILE_NAME = "live_tasks.json";
inline constexpr std::string_view OHLCV_SESSION_FILE_NAME = "last_backtest_ohlcv.json";
inline constexpr std::string_view CHART_SESSION_FILE_NAME = "last_backtest_charts.json";
// The notice engine's sets of handled announcements, per kind.
inline constexpr std::string_view WARNING_SEEN_FILE_NAME = "warning_seen.json";
inline constexpr std::string_view WARNING_DEDUP_FILE_NAME = "warning_dedup.json";
inline constexpr std::string_view LISTING_SEEN_FILE_NAME = "listing_seen.json";
inline constexpr std::string_view LISTING_DEDUP_FILE_NAME = "listing_dedup.json";
inline constexpr std::string_view DELISTING_SEEN_FILE_NAME = "delisting_seen.json";
inline constexpr std::string_view DELISTING_DEDUP_FILE_NAME = "delisting_dedup.json";

// The paths of the files above that the window and the engines hand around, in one state
// directory.
struct StateFiles {
  std::filesystem::path dir;
  std::filesystem::path credentials;
  std::filesystem::path preferences;
  std::filesystem::path strategy_options;
  std::filesystem::path telegram;
  std::filesystem::path journal;
  std::filesystem::path journal_candles;
  std::filesystem::path journal_baseline;
  std::filesystem::path daily_basis;
  std::filesystem::path live_tasks;
  std::filesystem::path ohlcv_session;
  std::filesystem::path chart_session;

  static StateFiles in(const std::filesystem::path& state_dir);
};

}  // namespace kestovan::settings
