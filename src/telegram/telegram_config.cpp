/*
 * Reads and writes the Telegram alert settings as one JSON object with the members enabled,
 * bot_token and chat_id. Loading starts from a default TelegramConfig and overlays only the
 * members it finds, so a partial or malformed file still yields defaults. Saving always writes all
 * three members back and lets the write helper throw. is_configured and can_notify are the checks
 * the notifier makes before sending.
 */
#include "telegram/telegram_config.hpp"

#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"
#include "settings/state_files.hpp"

namespace kestovan::telegram {

namespace {

using nlohmann::ordered_json;

// A text member as written, or a whole number's digits (a chat id stored as a number).
std::string text_member(const ordered_json& document, const char* name) {
  const auto found = document.find(name);
  if (found == document.end()) return {};
  if (found->is_string()) return core::trim(found->get_ref<const std::string&>());
  // A number counts only when it is whole and not stored as a float: -100123 comes back as
  // "-100123", while 12.0 or 1.5 gives an empty text.
  if (const auto number = core::json_exact_whole_number(*found); number && !found->is_number_float()) {
    return std::to_string(*number);
  }
  return {};
}

}  // namespace

// Trims again here because update_config can supply values that never passed through
// load_telegram_config.
bool TelegramConfig::is_configured() const { return !core::trim(bot_token).empty() && !core::trim(chat_id).empty(); }

bool TelegramConfig::can_notify() const { return enabled && is_configured(); }

std::filesystem::path telegram_config_path(const std::filesystem::path& state_dir) {
  return state_dir / settings::TELEGRAM_CONFIG_FILE_NAME;
}

TelegramConfig load_telegram_config(const std::filesystem::path& path) {
  TelegramConfig config;
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return config;
  if (const auto enabled = document->find("enabled"); enabled != document->end()) {
    config.enabled = core::json_truthy(*enabled);
  }
  config.bot_token = text_member(*document, "bot_token");
  config.chat_id = text_member(*document, "chat_id");
  return config;
}

std::filesystem::path save_telegram_config(const TelegramConfig& config, const std::filesystem::path& path) {
  ordered_json document = ordered_json::object();
  document["enabled"] = config.enabled;
  document["bot_token"] = config.bot_token;
  document["chat_id"] = config.chat_id;
  core::write_json_file_or_throw(path, document, core::JsonStyle::indented, core::FileAccess::secret);
  return path;
}

}  // namespace kestovan::telegram
