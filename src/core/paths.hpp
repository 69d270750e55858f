#pragma once
#include <filesystem>

namespace kestovan::core {

// The directory that holds the running executable, absolute with links resolved.
const std::filesystem::path& executable_dir();
// "state" beside the executable: every state file of the program lives directly in it.
const std::filesystem::path& state_dir();

}  // namespace kestovan::core
