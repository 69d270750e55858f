#pragma once
// The command line of the program kestovan: which state directory it uses, and whether it
// runs without a window. Free of Qt, so that main() reads it before anything else starts and
// tests read it without a window.
//
// Recognised: --state DIR, --headless, the headless choices --poll, --sources, --weight and
// --leverage (each also as --name=VALUE), and --help (or -h). Anything else is refused:
// parse_program_options throws ProgramOptionsError with a message that names the argument,
// and main() prints it to the error stream and exits with EXIT_USAGE.

#include <filesystem>
#include <optional>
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
  bool headless = false;
  // The live tab's choices for a run without a window, as given; the settings check them.
  std::optional<std::string> poll;
  std::optional<std::string> sources;  // comma-separated
  std::optional<std::string> weight;
  std::optional<std::string> leverage;
};

class ProgramOptionsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `arguments` are those after the program name. Without --state the state directory is
// `default_state_dir`. Throws ProgramOptionsError for an unknown argument, an option without
// its value, an empty value, an option given twice, or a headless choice without --headless.
ProgramOptions parse_program_options(std::span<const std::string> arguments,
                                     const std::filesystem::path& default_state_dir);

}  // namespace kestovan::core
