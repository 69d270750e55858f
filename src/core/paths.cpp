#include "core/paths.hpp"

namespace kestovan::core {

const std::filesystem::path& executable_dir() {
  static const std::filesystem::path directory = [] {
    std::error_code error;
    auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::filesystem::current_path();
    return executable.parent_path();
  }();
  return directory;
}

const std::filesystem::path& state_dir() {
  static const std::filesystem::path directory = executable_dir() / "state";
  return directory;
}

}  // namespace kestovan::core
