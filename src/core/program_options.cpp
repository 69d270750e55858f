#include "core/program_options.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace kestovan::core {

namespace {

constexpr std::string_view STATE_OPTION = "--state";

}  // namespace

std::string program_usage() {
  return "usage: kestovan [--state DIR]\n"
         "  --state DIR   keep every state file in DIR (default: the folder state beside the program)\n"
         "  --help        print this text\n";
}

ProgramOptions parse_program_options(std::span<const std::string> arguments,
                                     const std::filesystem::path& default_state_dir) {
  ProgramOptions options;
  std::optional<std::string> state;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    std::optional<std::string> value;
    if (argument == STATE_OPTION) {
      // "--state --help" is a forgotten directory, not a directory named --help.
      if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-")) {
        throw ProgramOptionsError("--state needs a directory: --state DIR");
      }
      value = arguments[++i];
    } else if (argument.starts_with(std::string(STATE_OPTION) + "=")) {
      value = argument.substr(STATE_OPTION.size() + 1);
    } else {
      throw ProgramOptionsError(fmt::format("unknown argument: {}", argument));
    }
    if (value->empty()) throw ProgramOptionsError("--state needs a directory: --state DIR");
    if (state) throw ProgramOptionsError("--state is given more than once");
    state = std::move(value);
  }
  options.state_dir = state ? std::filesystem::absolute(*state) : default_state_dir;
  return options;
}

}  // namespace kestovan::core
