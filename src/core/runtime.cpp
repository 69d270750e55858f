#include "core/runtime.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace kestovan::core {

void LogSink::text(const std::string& text) const {
  if (out) out(text);
}

void LogSink::line(const std::string& text) const { this->text(text + "\n"); }

void LogSink::error_text(const std::string& text) const {
  if (err) err(text);
}

void LogSink::error_line(const std::string& text) const { error_text(text + "\n"); }

Runtime load_runtime(Sleeper& sleeper, std::filesystem::path state_dir, LogSink log) {
  std::vector<std::filesystem::path> files{state_dir / ENDPOINTS_FILE_NAME};
  bool named_file_missing = false;
  if (const char* named = std::getenv(ENDPOINTS_ENV); named != nullptr && *named != '\0') {
    files.emplace_back(named);
    std::error_code error;
    named_file_missing = !std::filesystem::exists(files.back(), error);
  }
  EndpointsLoad load = load_endpoints(files);
  if (named_file_missing) {
    load.warnings.push_back(fmt::format("{} names {}, which does not exist", ENDPOINTS_ENV, files.back().string()));
  }
  for (const auto& warning : load.warnings) log.error_line("[endpoints] " + warning);
  std::optional<std::filesystem::path> candle_store_dir;
  if (const char* store = std::getenv(CANDLE_STORE_ENV); store == nullptr || std::string_view(store) != "off") {
    candle_store_dir = state_dir / CANDLE_STORE_DIR_NAME;
  }
  return Runtime{sleeper, std::move(load.endpoints), std::move(state_dir), std::move(log), std::move(candle_store_dir)};
}

}  // namespace kestovan::core
