#include "core/program_options.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

namespace kestovan::core {

namespace {

// The values given on the command line, before --state becomes a path.
struct Given {
  std::optional<std::string> state;
  std::optional<std::string> poll;
  std::optional<std::string> sources;
  std::optional<std::string> weight;
  std::optional<std::string> leverage;
};

struct ValueOption {
  std::string_view name;
  std::string_view value_name;  // for the refusal "--state needs a directory: --state DIR"
  std::optional<std::string> Given::*member;
  bool headless_only;
};

const std::array<ValueOption, 5> VALUE_OPTIONS{{
    {"--state", "a directory: --state DIR", &Given::state, false},
    {"--poll", "an interval: --poll 5초|10초|30초", &Given::poll, true},
    {"--sources", "a list: --sources bithumb,upbit,binance", &Given::sources, true},
    {"--weight", "a weight: --weight 10%|30%|50%|70%", &Given::weight, true},
    {"--leverage", "a leverage: --leverage 1|5|10", &Given::leverage, true},
}};

}  // namespace

std::string program_usage() {
  return "usage: kestovan [--state DIR]\n"
         "       kestovan --headless [--state DIR] [--poll 5초|10초|30초] [--sources bithumb,upbit,binance]\n"
         "                [--weight 10%|30%|50%|70%] [--leverage 1|5|10]\n"
         "  --state DIR   keep every state file in DIR (default: the folder state beside the program)\n"
         "  --headless    watch and trade without a window, with the settings saved in the state folder;\n"
         "                SIGINT or SIGTERM stops it (defaults: --poll 30초 --sources bithumb,upbit\n"
         "                --weight 30% --leverage 10)\n"
         "  --help        print this text\n";
}

ProgramOptions parse_program_options(std::span<const std::string> arguments,
                                     const std::filesystem::path& default_state_dir) {
  ProgramOptions options;
  Given given;
  std::optional<std::string_view> headless_choice;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--headless") {
      options.headless = true;
      continue;
    }
    const auto option = std::find_if(VALUE_OPTIONS.begin(), VALUE_OPTIONS.end(), [&](const ValueOption& o) {
      return argument == o.name || argument.starts_with(std::string(o.name) + "=");
    });
    if (option == VALUE_OPTIONS.end()) throw ProgramOptionsError(fmt::format("unknown argument: {}", argument));
    const auto refuse_missing = [&] {
      throw ProgramOptionsError(fmt::format("{} needs {}", option->name, option->value_name));
    };
    std::string value;
    if (argument == option->name) {
      // "--state --help" is a forgotten directory, not a directory named --help.
      if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-")) refuse_missing();
      value = arguments[++i];
    } else {
      value = argument.substr(option->name.size() + 1);
    }
    if (value.empty()) refuse_missing();
    std::optional<std::string>& target = given.*(option->member);
    if (target) throw ProgramOptionsError(fmt::format("{} is given more than once", option->name));
    target = std::move(value);
    if (option->headless_only) headless_choice = option->name;
  }
  if (headless_choice && !options.headless) {
    throw ProgramOptionsError(fmt::format("{} is a choice for --headless only", *headless_choice));
  }
  options.state_dir = given.state ? std::filesystem::absolute(*given.state) : default_state_dir;
  options.poll = std::move(given.poll);
  options.sources = std::move(given.sources);
  options.weight = std::move(given.weight);
  options.leverage = std::move(given.leverage);
  return options;
}

}  // namespace kestovan::core
