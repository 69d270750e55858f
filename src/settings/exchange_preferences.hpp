#pragma once
// Which futures exchanges may be traded on, and whether a signal enters on the first of
// them in priority order or on all that list the coin. Kept in exchange_preferences.json.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"

namespace kestovan::settings {

inline constexpr std::string_view ENTRY_MODE_PRIORITY = "priority";
inline constexpr std::string_view ENTRY_MODE_SIMULTANEOUS = "simultaneous";
inline constexpr OptionTable<std::string_view, 2> ENTRY_MODE_BY_LABEL{
    {{"우선순위진입모드", ENTRY_MODE_PRIORITY}, {"동시진입모드", ENTRY_MODE_SIMULTANEOUS}}};
inline constexpr auto ENTRY_MODE_OPTIONS = labels_of(ENTRY_MODE_BY_LABEL);
inline constexpr std::string_view DEFAULT_ENTRY_MODE_LABEL = "우선순위진입모드";
// The label of a mode value; the default label for a value that is no mode.
std::string_view entry_mode_label(std::string_view value);

struct ExchangePreferences {
  std::map<std::string, bool, std::less<>> enabled;  // an exchange not mentioned is enabled
  std::string entry_mode{ENTRY_MODE_PRIORITY};

  static ExchangePreferences defaults();
  // Never throws: an absent or malformed object reads as the defaults, field by field.
  static ExchangePreferences from_dict(const std::optional<nlohmann::ordered_json>& data);
  nlohmann::ordered_json to_dict() const;

  bool is_enabled(std::string_view exchange) const;
  bool is_simultaneous_entry() const;
  // The enabled exchanges in priority order; all three when none is enabled.
  std::vector<std::string> active_order() const;

  bool operator==(const ExchangePreferences&) const = default;
};

std::filesystem::path default_preferences_path();  // state/exchange_preferences.json

ExchangePreferences load_exchange_preferences(const std::filesystem::path& path = default_preferences_path());
// Writes atomically and returns the path written. Throws core::FileWriteError.
std::filesystem::path save_exchange_preferences(const ExchangePreferences& preferences,
                                                const std::filesystem::path& path = default_preferences_path());

// active_order() of the given preferences, or of the saved ones.
std::vector<std::string> active_exchange_order(const std::optional<ExchangePreferences>& preferences = std::nullopt);
// "Bitget → Bybit(OFF) → Gate"
std::string format_active_exchange_order(const std::optional<ExchangePreferences>& preferences = std::nullopt,
                                         const std::optional<LabelMap>& labels = std::nullopt);

}  // namespace kestovan::settings
