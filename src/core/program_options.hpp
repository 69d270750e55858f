#pragma once
// The command line of the program kestovan: which state directory it uses. Free of Qt, so
// that main() reads it before anything else starts and tests read it without a window.
//
// Recognised: --state DIR (or --state=DIR) and --help (or -h). Anything else is refused:
// parse_program_options throws ProgramOptionsError with a message that names the argument,
// and main() prints it to the error stream and exits with EXIT_USAGE.

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

namespace kestovan::core {

inline constexpr int EXIT_USAGE = 2;

// "usage: kestovan [--state DIR]" and one line per option.
std::string program_usage();

struct ProgramOptions {
  // Absolute: a relative --state is taken from the working directory at start.
  std::filesystem::path state_dir;
  bool help = false;  // print program_usage() and exit with 0
};

class ProgramOptionsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `arguments` are those after the program name. Without --state the state directory is
// `default_state_dir`. Throws ProgramOptionsError for an unknown argument, an option without
// its value, an empty value or an option given twice.
ProgramOptions parse_program_options(std::span<const std::string> arguments,
                                     const std::filesystem::path& default_state_dir);

}  // namespace kestovan::core
