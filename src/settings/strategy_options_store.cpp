#include "settings/strategy_options_store.hpp"

#include "core/json_file.hpp"
#include "settings/state_files.hpp"

namespace kestovan::settings {

std::filesystem::path default_strategy_options_path() { return state_dir() / STRATEGY_OPTIONS_FILE_NAME; }

std::filesystem::path save_strategy_timing(const StrategyTiming& timing, const std::filesystem::path& path) {
  core::ordered_json document = core::ordered_json::object();
  document["timing"] = timing.to_dict();
  core::write_json_file_or_throw(path, document);
  return path;
}

std::optional<StrategyTiming> load_strategy_timing(const std::filesystem::path& path) {
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return std::nullopt;
  const auto timing = document->find("timing");
  if (timing == document->end() || !timing->is_object()) return std::nullopt;
  try {
    return StrategyTiming::from_dict(*timing);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kestovan::settings
