#include "settings/exchange_preferences.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_convert.hpp"
#include "core/json_file.hpp"

namespace kestovan::settings {

using nlohmann::ordered_json;

std::string_view entry_mode_label(std::string_view value) {
  for (const auto& row : ENTRY_MODE_BY_LABEL) {
    if (row.value == value) return row.label;
  }
  return DEFAULT_ENTRY_MODE_LABEL;
}

ExchangePreferences ExchangePreferences::defaults() {
  ExchangePreferences preferences;
  for (const auto exchange : EXCHANGE_ORDER) preferences.enabled.emplace(exchange, true);
  return preferences;
}

ExchangePreferences ExchangePreferences::from_dict(const std::optional<ordered_json>& data) {
  ExchangePreferences preferences = defaults();
  if (!data || !data->is_object()) return preferences;
  if (auto enabled = data->find("enabled"); enabled != data->end() && enabled->is_object()) {
    for (const auto exchange : EXCHANGE_ORDER) {
      if (auto value = enabled->find(exchange); value != enabled->end()) {
        preferences.enabled[std::string(exchange)] = core::json_truthy(*value);
      }
    }
  }
  if (auto mode = data->find("entry_mode"); mode != data->end() && mode->is_string()) {
    const auto& text = mode->get_ref<const std::string&>();
    if (text == ENTRY_MODE_PRIORITY || text == ENTRY_MODE_SIMULTANEOUS) preferences.entry_mode = text;
  }
  return preferences;
}

ordered_json ExchangePreferences::to_dict() const {
  ordered_json flags = ordered_json::object();
  for (const auto exchange : EXCHANGE_ORDER) flags[std::string(exchange)] = is_enabled(exchange);
  ordered_json data = ordered_json::object();
  data["enabled"] = std::move(flags);
  data["entry_mode"] = entry_mode;
  return data;
}

bool ExchangePreferences::is_enabled(std::string_view exchange) const {
  const auto found = enabled.find(exchange);
  return found == enabled.end() || found->second;
}

bool ExchangePreferences::is_simultaneous_entry() const { return entry_mode == ENTRY_MODE_SIMULTANEOUS; }

std::vector<std::string> ExchangePreferences::active_order() const {
  std::vector<std::string> order;
  for (const auto exchange : EXCHANGE_ORDER) {
    if (is_enabled(exchange)) order.emplace_back(exchange);
  }
  if (order.empty()) order.assign(EXCHANGE_ORDER.begin(), EXCHANGE_ORDER.end());
  return order;
}

std::filesystem::path default_preferences_path() { return state_dir() / PREFERENCES_FILE_NAME; }

ExchangePreferences load_exchange_preferences(const std::filesystem::path& path) {
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return ExchangePreferences::defaults();
  if (auto enabled = document->find("enabled"); enabled != document->end() && !enabled->is_object()) {
    return ExchangePreferences::defaults();
  }
  return ExchangePreferences::from_dict(document);
}

std::filesystem::path save_exchange_preferences(const ExchangePreferences& preferences,
                                                const std::filesystem::path& path) {
  core::write_json_file_or_throw(path, preferences.to_dict());
  return path;
}

std::vector<std::string> active_exchange_order(const std::optional<ExchangePreferences>& preferences) {
  return (preferences ? *preferences : load_exchange_preferences()).active_order();
}

std::string format_active_exchange_order(const std::optional<ExchangePreferences>& preferences,
                                         const std::optional<LabelMap>& labels) {
  const ExchangePreferences chosen = preferences ? *preferences : load_exchange_preferences();
  std::vector<std::string> parts;
  for (const auto exchange : EXCHANGE_ORDER) {
    std::string label = exchange_label(exchange);
    if (labels && !labels->empty()) {
      if (auto found = labels->find(exchange); found != labels->end()) label = found->second;
    }
    if (!chosen.is_enabled(exchange)) label += "(OFF)";
    parts.push_back(std::move(label));
  }
  return fmt::format("{}", fmt::join(parts, " → "));
}

}  // namespace kestovan::settings
