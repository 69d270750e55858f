#pragma once
// The Telegram bot settings and their file, telegram_config.json in the state directory:
// {"enabled": …, "bot_token": …, "chat_id": …}, two-blank indent, owner read/write only
// from its first byte (it holds the bot token). Callers name the path; nothing here knows
// where the program keeps its state. Free functions; safe from any thread.

#include <filesystem>
#include <string>

namespace kestovan::telegram {

struct TelegramConfig {
  bool enabled = false;  // alerts go out only when set
  std::string bot_token;
  std::string chat_id;

  // Token and chat id both non-blank after trimming.
  bool is_configured() const;
  // enabled and configured.
  bool can_notify() const;

  bool operator==(const TelegramConfig&) const = default;
};

std::filesystem::path telegram_config_path(const std::filesystem::path& state_dir);

// Never throws. A missing, unreadable or invalid file, or one whose top level is no object,
// reads as the defaults; so does each missing member. `enabled` is set by a true value
// (true, a non-zero number, a non-empty text); the token and chat id are read from texts or
// whole numbers and trimmed.
TelegramConfig load_telegram_config(const std::filesystem::path& path);
// Creates the parent directories, writes atomically and returns the path. Throws
// core::FileWriteError.
std::filesystem::path save_telegram_config(const TelegramConfig& config, const std::filesystem::path& path);

}  // namespace kestovan::telegram
