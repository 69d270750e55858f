/*
 * Tests how the simulator's command-line arguments are read into SimOptions and what each refusal
 * says.
 */
#include "simulator/sim_options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_helpers.hpp"

namespace kestovan::sim {
namespace {

using ::testing::HasSubstr;

// One positional scenario file is required. Options may come before or after it. Without options
// the port base is 0 and the endpoints file is endpoints.json.
TEST(SimOptions, TheCommandLineReadsIntoItsOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string scenario;
    int port_base;
    std::string endpoints_out;
    std::optional<std::string> demo_state;
  };
  const std::vector<Case> cases{
      {{"demo.json"}, "demo.json", 0, "endpoints.json", std::nullopt},
      {{"--port-base", "18000", "s.json", "--endpoints-out", "/tmp/e.json"},
       "s.json",
       18000,
       "/tmp/e.json",
       std::nullopt},
      {{"s.json", "--write-demo-state", "/tmp/state"}, "s.json", 0, "endpoints.json", "/tmp/state"},
  };
  for (const auto& c : cases) {
    const SimOptions options = parse_sim_options(c.arguments);
    EXPECT_EQ(options.scenario, c.scenario);
    EXPECT_EQ(options.port_base, c.port_base);
    EXPECT_EQ(options.endpoints_out, c.endpoints_out);
    EXPECT_EQ(options.write_demo_state,
              c.demo_state ? std::optional<std::filesystem::path>(*c.demo_state) : std::nullopt);
  }
  // --help alone is accepted and sets help, even though no scenario file is given.
  EXPECT_TRUE(parse_sim_options(std::vector<std::string>{"--help"}).help);
}

// Each message names the bad argument and its value, so a user can see which flag to change.
TEST(SimOptions, RefusalsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Ports from 1024 to 65528 are accepted, and text such as 18k is refused. A value that starts
  // with an option name counts as missing. --write-demo-state cannot be combined with --port-base
  // because it starts no services.
  const std::vector<Case> cases{
      {{}, "no scenario file given"},
      {{"a.json", "b.json"}, "unknown argument: b.json"},
      {{"a.json", "--ports", "1"}, "unknown argument: --ports"},
      {{"a.json", "--port-base"}, "--port-base needs a value"},
      {{"a.json", "--port-base", "80"}, "--port-base 80: expected a port from 1024 to 65528"},
      {{"a.json", "--port-base", "65529"}, "--port-base 65529: expected a port"},
      {{"a.json", "--port-base", "18k"}, "--port-base 18k: expected a port"},
      {{"a.json", "--endpoints-out", "--port-base"}, "--endpoints-out needs a value"},
      {{"a.json", "--write-demo-state", "d", "--port-base", "18000"}, "--write-demo-state starts no services"},
  };
  // PrintToString shows the whole argument list of a failing case.
  for (const auto& c : cases) {
    EXPECT_THAT(test_support::refusal_of<SimOptionsError>([&] { parse_sim_options(c.arguments); }),
                HasSubstr(c.message))
        << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace kestovan::sim
