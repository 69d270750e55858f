#include "core/program_options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_helpers.hpp"

namespace kestovan::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path DEFAULT_STATE = "/opt/kestovan/state";

ProgramOptions parse(const std::vector<std::string>& arguments) {
  return parse_program_options(arguments, DEFAULT_STATE);
}

TEST(ProgramOptions, TheStateDirectoryComesFromStateOrTheDefault) {
  struct Case {
    std::vector<std::string> arguments;
    fs::path state_dir;
    bool help;
  };
  const std::vector<Case> cases{
      {{}, DEFAULT_STATE, false},
      {{"--state", "/tmp/demo-state"}, "/tmp/demo-state", false},
      {{"--state=/tmp/demo state"}, "/tmp/demo state", false},
      {{"--state", "relative/dir"}, fs::current_path() / "relative/dir", false},
      {{"--help"}, DEFAULT_STATE, true},
      {{"-h", "--state", "/s"}, "/s", true},
  };
  for (const auto& c : cases) {
    const ProgramOptions options = parse(c.arguments);
    EXPECT_EQ(options.state_dir, c.state_dir) << ::testing::PrintToString(c.arguments);
    EXPECT_TRUE(options.state_dir.is_absolute());
    EXPECT_EQ(options.help, c.help) << ::testing::PrintToString(c.arguments);
  }
}

TEST(ProgramOptions, HeadlessTakesTheLiveTabsChoicesAsGiven) {
  const ProgramOptions window = parse({"--state", "/srv/kestovan"});
  EXPECT_FALSE(window.headless);
  EXPECT_FALSE(window.poll || window.sources || window.weight || window.leverage);

  const ProgramOptions headless = parse({"--headless", "--poll", "5초", "--sources=bithumb, binance", "--weight", "50%",
                                         "--leverage", "5", "--state", "/srv/kestovan"});
  EXPECT_TRUE(headless.headless);
  EXPECT_EQ(headless.state_dir, fs::path("/srv/kestovan"));
  EXPECT_EQ(headless.poll, "5초");
  EXPECT_EQ(headless.sources, "bithumb, binance");
  EXPECT_EQ(headless.weight, "50%");
  EXPECT_EQ(headless.leverage, "5");
}

TEST(ProgramOptions, RefusalsNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--headles"}, "unknown argument: --headles"},
      {{"state"}, "unknown argument: state"},
      {{"--state"}, "--state needs a directory"},
      {{"--state="}, "--state needs a directory"},
      {{"--state", "--help"}, "--state needs a directory"},
      {{"--state", "/a", "--state=/b"}, "--state is given more than once"},
      {{"--state", "/a", "extra"}, "unknown argument: extra"},
      {{"--weight", "50%"}, "--weight is a choice for --headless only"},
      {{"--headless", "--weight"}, "--weight needs a weight"},
      {{"--headless", "--poll="}, "--poll needs an interval"},
      {{"--headless", "--leverage", "5", "--leverage=10"}, "--leverage is given more than once"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(test_support::refusal_of<ProgramOptionsError>([&] { parse(c.arguments); }), HasSubstr(c.message))
        << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace kestovan::core
