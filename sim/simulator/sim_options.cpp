/*
 * Turns kestovan-sim's arguments into SimOptions in one pass. Options that take a value read the
 * next argument, and the single positional argument is the scenario. The checks that depend on
 * several options run after the loop, so their order on the command line does not matter.
 */
#include "simulator/sim_options.hpp"

#include <charconv>

#include <fmt/format.h>

#include "simulator/services.hpp"

namespace kestovan::sim {

std::string sim_usage() {
  return "usage: kestovan-sim SCENARIO [--port-base N] [--endpoints-out FILE]\n"
         "       kestovan-sim SCENARIO --write-demo-state DIR\n"
         "  --port-base N           listen on ports N to N+7 instead of ports the system picks\n"
         "  --endpoints-out FILE    where to write the endpoints file (default: endpoints.json here)\n"
         "  --write-demo-state DIR  write the program's state files for the scenario into DIR and exit\n"
         "  --help                  print this text\n";
}

SimOptions parse_sim_options(std::span<const std::string> arguments) {
  SimOptions options;
  bool scenario_given = false;
  bool endpoints_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto value = [&]() -> const std::string& {
      // The value must be the next argument and may not be empty or start with a dash, so
      // "--port-base --help" fails here instead of taking "--help" as the port.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty() || arguments[i + 1].starts_with("-")) {
        throw SimOptionsError(fmt::format("{} needs a value", argument));
      }
      return arguments[++i];
    };
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--port-base") {
      const std::string& text = value();
      int port = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      // from_chars must consume the whole text ("80x" fails), and the top port is 65535 - 8 + 1 =
      // 65528, so N+7 is still at most 65535.
      if (error != std::errc() || end != text.data() + text.size() || port < 1024 ||
          port > 65535 - Services::PORTS_USED + 1) {
        throw SimOptionsError(
            fmt::format("--port-base {}: expected a port from 1024 to {}", text, 65535 - Services::PORTS_USED + 1));
      }
      options.port_base = port;
    } else if (argument == "--endpoints-out") {
      options.endpoints_out = value();
      endpoints_given = true;
    } else if (argument == "--write-demo-state") {
      options.write_demo_state = value();
    } else if (argument.starts_with("-") || scenario_given) {
      throw SimOptionsError(fmt::format("unknown argument: {}", argument));
    } else {
      options.scenario = argument;
      scenario_given = true;
    }
  }
  // --help on its own needs no scenario.
  if (!scenario_given && !options.help) throw SimOptionsError("no scenario file given");
  // endpoints_given is needed because the default endpoints_out cannot tell an explicit
  // endpoints.json from none; a parsed port base is at least 1024, so nonzero means one was given.
  if (options.write_demo_state && (endpoints_given || options.port_base != 0)) {
    throw SimOptionsError("--write-demo-state starts no services: it takes no --port-base or --endpoints-out");
  }
  return options;
}

}  // namespace kestovan::sim
