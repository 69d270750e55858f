#pragma once
// The command line of kestovan-sim:
//   kestovan-sim SCENARIO [--port-base N] [--endpoints-out FILE]
//   kestovan-sim SCENARIO --write-demo-state DIR
// parse_sim_options throws SimOptionsError with a message naming the bad argument.

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace kestovan::sim {

std::string sim_usage();

struct SimOptions {
  std::filesystem::path scenario;
  int port_base = 0;  // 0: ephemeral ports
  std::filesystem::path endpoints_out = "endpoints.json";
  // Write the program's state files for the scenario into this directory and exit.
  std::optional<std::filesystem::path> write_demo_state;
  bool help = false;
};

class SimOptionsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// `arguments` are those after the program name.
SimOptions parse_sim_options(std::span<const std::string> arguments);

}  // namespace kestovan::sim
