#pragma once
// What the fuzz targets share: the input as text, parsed as JSON without throwing, and
// written to a private file for the readers that take a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"

namespace kestovan::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Parsed as the program parses outside text (nesting bounded); discarded when refused.
template <typename Json = nlohmann::ordered_json>
Json json_of(std::string_view text) {
  return core::parse_json_or_discarded<Json>(text);
}

// The only file of a directory of this process's own, made afresh (readers may set a file
// they refuse aside next to it).
inline std::filesystem::path file_with(std::string_view text, const char* name) {
  static const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("kestovan-fuzz-" + std::to_string(::getpid()));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  const auto path = directory / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  return path;
}

}  // namespace kestovan::fuzz
