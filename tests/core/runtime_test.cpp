#include "core/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"

namespace kestovan::core {
namespace {

using test_support::TempDir;
using test_support::write_text;
using ::testing::HasSubstr;

// The state directory's endpoints file first, then the file the environment names; every
// warning reaches the log's error stream, nothing else is printed.
TEST(Runtime, LoadsEndpointsFromTheStateDirectoryThenTheEnvironmentFile) {
  TempDir dir;
  write_text(dir / "endpoints.json", R"({"gate": "http://127.0.0.1:9002", "nonsense": "http://x"})");
  write_text(dir / "env.json", R"({"gate": "http://127.0.0.1:9003"})");
  std::string out;
  std::string err;
  const LogSink log{[&](const std::string& text) { out += text; }, [&](const std::string& text) { err += text; }};
  ManualSleeper sleeper;

  ::setenv(ENDPOINTS_ENV, (dir / "env.json").c_str(), 1);
  const Runtime runtime = load_runtime(sleeper, dir.path(), log);
  EXPECT_EQ(runtime.endpoints.gate, "http://127.0.0.1:9003");
  EXPECT_EQ(runtime.state_dir, dir.path());
  EXPECT_EQ(&runtime.sleeper, &sleeper);
  EXPECT_THAT(err, HasSubstr("[endpoints] "));
  EXPECT_THAT(err, HasSubstr("nonsense"));

  err.clear();
  ::setenv(ENDPOINTS_ENV, (dir / "missing.json").c_str(), 1);
  EXPECT_EQ(load_runtime(sleeper, dir.path(), log).endpoints.gate, "http://127.0.0.1:9002");
  EXPECT_THAT(err, HasSubstr("names " + (dir / "missing.json").string() + ", which does not exist"));
  ::unsetenv(ENDPOINTS_ENV);
  EXPECT_TRUE(out.empty());
}

TEST(Runtime, KeepsCandlesInTheStateDirectoryUnlessTheEnvironmentTurnsTheStoreOff) {
  TempDir dir;
  ManualSleeper sleeper;
  struct Case {
    const char* value;  // null: unset
    std::optional<std::filesystem::path> store;
  };
  for (const Case& row : {Case{nullptr, dir / "candles"}, Case{"on", dir / "candles"}, Case{"off", std::nullopt}}) {
    if (row.value) {
      ::setenv(CANDLE_STORE_ENV, row.value, 1);
    } else {
      ::unsetenv(CANDLE_STORE_ENV);
    }
    EXPECT_EQ(load_runtime(sleeper, dir.path(), {}).candle_store_dir, row.store) << (row.value ? row.value : "unset");
  }
  ::unsetenv(CANDLE_STORE_ENV);
}

}  // namespace
}  // namespace kestovan::core
