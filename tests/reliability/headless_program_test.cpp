// The built program, started without a window against the simulator: an announcement on
// the simulated Bithumb board becomes a short with its stop-loss on the simulated Bybit, a
// journal entry and a Telegram alert; SIGTERM then stops it cleanly. The program runs on the
// real clock, so the waits are bounded conditions (a minute each), never fixed sleeps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include "core/sleeper.hpp"
#include "journal/journal_store.hpp"
#include "simulator/program_state.hpp"
#include "simulator/scenario_player.hpp"
#include "support/child_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// The built program with its output in `log`.
class Program : public test_support::ChildProgram {
 public:
  Program(const std::vector<std::string>& arguments, const std::filesystem::path& log)
      : ChildProgram(KESTOVAN_PROGRAM, arguments, log) {}
};

TEST(HeadlessProgram, TradesAnAnnouncementAndStopsCleanlyOnSigterm) {
  // The caution comes two seconds after the program's first poll, which only registers
  // what the boards already show.
  const sim::Scenario scenario = sim::parse_scenario(nlohmann::ordered_json::parse(R"({
    "start": "first_board_request",
    "exchanges": [{"exchange": "bybit", "keys": [{"api_key": "sim-key", "secret": "sim-secret"}], "balance_usdt": 200}],
    "coins": [{"coin": "XRP", "exchanges": ["bybit"], "path": [{"at_seconds": 0, "price": 2.0}]}],
    "announcements": [{"board": "bithumb", "kind": "caution", "coin": "XRP", "name": "엑스알피", "at_seconds": 2}],
    "strategy_options": {"warning_entry_delay_minutes": 0, "warning_hold_minutes": 10}
  })"));
  sim::Services services(scenario.telegram.token);
  sim::ScenarioPlayer player(scenario, services, core::system_sleeper());
  player.start();
  test_support::TempDir state;
  sim::write_program_state(scenario, state.path());
  sim::write_endpoints_file(services.endpoints(), state / "endpoints.json");

  const auto log = state / "program.log";
  Program program({"--headless", "--state", state.path().string(), "--poll", "5초", "--sources", "bithumb"}, log);

  auto& bybit = services.exchange(settings::Exchange::BYBIT);
  ASSERT_TRUE(test_support::eventually([&] { return bybit.position_size("XRPUSDT", "short") > 0.0; }))
      << test_support::read_text(log);
  const auto triggers = bybit.triggers();
  EXPECT_THAT(triggers, Contains(Field(&fakes::FakeTrigger::kind, "sl")));
  const auto journal_file = journal::journal_path(state.path());
  ASSERT_TRUE(test_support::eventually(
      [&] { return journal::load_journal(journal_file, core::system_sleeper()).size() == 1; }));
  ASSERT_TRUE(test_support::eventually([&] {
    for (const auto& text : services.telegram.texts()) {
      if (text.find("[Live 진입] 거래유의전략") != std::string::npos) return true;
    }
    return false;
  }));

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << test_support::read_text(log);
  const std::string output = test_support::read_text(log);
  EXPECT_THAT(output, HasSubstr("화면 없이 실행 (Live) | 비중 30% · 10x"));
  EXPECT_THAT(output, HasSubstr("[Live] 진입 OK SHORT XRP"));
  EXPECT_THAT(output, HasSubstr("엔진 종료"));
  const auto entries = journal::load_journal(journal_file, core::system_sleeper());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].symbol, "XRP");
  EXPECT_EQ(entries[0].status, "open");
  // The position stays on the exchange under its own stop-loss; nothing was sent twice.
  EXPECT_EQ(bybit.orders().size(), 1u);
}

TEST(HeadlessProgram, RefusesToStartWithoutSavedSettings) {
  test_support::TempDir state;
  const auto log = state / "program.log";
  Program program({"--headless", "--state", state.path().string()}, log);
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_THAT(test_support::read_text(log), HasSubstr("시작하지 않았습니다: 전략 옵션 파일이 없습니다"));

  Program unknown({"--headless", "--weight"}, state / "unknown.log");
  EXPECT_EQ(unknown.wait_exit(), 2);
  EXPECT_THAT(test_support::read_text(state / "unknown.log"), HasSubstr("--weight needs a weight"));
}

}  // namespace
}  // namespace kestovan
