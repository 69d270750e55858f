#pragma once
// The user's last strategy options, kept in strategy_options.json as {"timing": {...}}.

#include <filesystem>
#include <optional>

#include "core/json_file.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::settings {

std::filesystem::path default_strategy_options_path();  // state/strategy_options.json

// Writes atomically and returns the path written. Throws core::FileWriteError.
std::filesystem::path save_strategy_timing(const StrategyTiming& timing,
                                           const std::filesystem::path& path = default_strategy_options_path());

// The saved record, or nothing when there is no usable one (missing, unreadable, not JSON,
// no "timing" object, or a value its field cannot take). Never throws.
std::optional<StrategyTiming> load_strategy_timing(const std::filesystem::path& path = default_strategy_options_path());

}  // namespace kestovan::settings
