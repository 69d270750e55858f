/*
 * Tests how a headless run turns command-line options and the saved state directory into a live
 * engine start. headless_choices fills the poll, source, weight and leverage labels from the
 * options and falls back to the live tab's defaults. prepare_headless_start then reads the state
 * files through a fresh Application and either returns a LiveStart or throws HeadlessSetupError
 * naming the bad setting. The fixture writes a full saved state in its constructor, and the
 * refusal loop rewrites it before each case, so one case's damage never carries into the next.
 */
#include "service/headless_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/sleeper.hpp"
#include "settings/state_files.hpp"
#include "settings/strategy_options_store.hpp"
#include "simulator/program_state.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::service {
namespace {

using ::testing::HasSubstr;

TEST(HeadlessChoices, TheCommandLineOverridesTheLiveTabsDefaults) {
  core::ProgramOptions options;
  options.headless = true;
  const HeadlessChoices defaults = headless_choices(options);
  EXPECT_EQ(defaults.poll_label, "30초");
  EXPECT_EQ(defaults.sources, (std::vector<std::string>{"bithumb", "upbit"}));
  EXPECT_EQ(defaults.weight_label, "30%");
  EXPECT_EQ(defaults.leverage_label, "10배");

  options.poll = "5초";
  // The comma-separated list is split and its spaces trimmed, and the order given is kept at this
  // stage.
  options.sources = "bithumb, binance";
  options.weight = "50%";
  // A bare number is accepted and gains the unit suffix, as the expected leverage label below
  // shows.
  options.leverage = "5";
  const HeadlessChoices given = headless_choices(options);
  EXPECT_EQ(given.poll_label, "5초");
  EXPECT_EQ(given.sources, (std::vector<std::string>{"bithumb", "binance"}));
  EXPECT_EQ(given.weight_label, "50%");
  EXPECT_EQ(given.leverage_label, "5배");
  // A value that already carries the suffix is kept as it is, not suffixed twice.
  options.leverage = "10배";
  EXPECT_EQ(headless_choices(options).leverage_label, "10배");
}

// The state a user leaves after saving everything in the window: keys for Bybit alone,
// Telegram on, the warning short entering at once and held ten minutes.
void write_saved_state(const std::filesystem::path& dir) {
  // Static, so the JSON is parsed once and reused by every call; each call still rewrites the
  // files in the given directory.
  static const sim::Scenario scenario = sim::parse_scenario(nlohmann::ordered_json::parse(R"({
    "exchanges": [{"exchange": "bybit", "keys": [{"api_key": "key", "secret": "secret"}], "balance_usdt": 100}],
    "strategy_options": {"warning_entry_delay_minutes": 0, "warning_hold_minutes": 10}
  })"));
  // Overwrites every state file, which is what lets the refusal loop undo the previous case's
  // damage.
  sim::write_program_state(scenario, dir);
}

class HeadlessStartChecks : public ::testing::Test {
 protected:
  // The state exists before any test body runs, so prepare with default choices succeeds unless a
  // test changes the files.
  HeadlessStartChecks() { write_saved_state(dir.path()); }

  // The start an Application made now, over the state directory as it is, prepares.
  LiveStart prepare(const HeadlessChoices& choices = {}) {
    // A new Application per call reads the directory as it is at that moment, so files changed
    // after construction are seen.
    Application application(runtime, {});
    return prepare_headless_start(application, choices);
  }
  // Returns the text of the HeadlessSetupError thrown by a prepare that is expected to fail.
  std::string refusal(const HeadlessChoices& choices = {}) {
    return test_support::refusal_of<HeadlessSetupError>([&] { prepare(choices); });
  }

  test_support::TempDir dir;
  core::ManualSleeper sleeper;
  // The runtime's state root is the temporary directory, the same one the file paths below are
  // built over, and it has unreachable endpoints and a manual sleeper.
  core::Runtime runtime{sleeper, test_support::unreachable_endpoints(), dir.path(), {}};
  // Paths of the individual state files, which tests remove or overwrite to damage one setting at
  // a time.
  settings::StateFiles files = settings::StateFiles::in(dir.path());
};

TEST_F(HeadlessStartChecks, TheSavedSettingsBecomeTheEngineStart) {
  HeadlessChoices choices;
  choices.poll_label = "10초";
  choices.sources = {"upbit", "bithumb"};
  choices.weight_label = "50%";
  choices.leverage_label = "5배";
  const LiveStart start = prepare(choices);
  EXPECT_EQ(start.options.poll_label, "10초");
  // Sources given as upbit then bithumb come back as bithumb then upbit, so the start does not
  // keep the order they were given in.
  EXPECT_EQ(std::get<std::vector<std::string>>(start.options.sources), (std::vector<std::string>{"bithumb", "upbit"}));
  ASSERT_TRUE(start.options.timing);
  // The hold time comes from the saved strategy options, not from the choices.
  EXPECT_EQ(start.options.timing->warning_hold_minutes, 10);
  // Only Bybit has keys in the saved state, so it is the only enabled exchange.
  EXPECT_EQ(start.options.enabled_exchanges, (std::vector<settings::Exchange>{settings::Exchange::BYBIT}));
  EXPECT_EQ(start.options.mode, settings::TradingMode::LIVE);
  EXPECT_EQ(start.options.weight_label, "50%");
  EXPECT_EQ(start.options.leverage, 5);
  EXPECT_TRUE(start.options.credentials.is_configured(settings::Exchange::BYBIT));
  // The summary line joins the weight, the leverage written as "5x", the entry mode and the
  // trading exchange.
  EXPECT_THAT(format_start_summary(start.summary),
              HasSubstr("비중 50% · 5x · 진입 우선순위진입모드 | 거래소: Bybit | 전략: "));
}

// Each broken setting refuses the start and says which one it is.
TEST_F(HeadlessStartChecks, AMissingOrUnusableSettingRefusesTheStart) {
  // Each case has a name for the trace, a damage step applied after a fresh write, and a substring
  // the refusal must contain.
  const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases{
      {"no strategy file", [&] { std::filesystem::remove(files.strategy_options); }, "전략 옵션 파일이 없습니다"},
      {"strategy file not JSON", [&] { test_support::write_text(files.strategy_options, "{\"timing\": "); },
       "전략 옵션 파일을 읽을 수 없습니다"},
      {"strategy file without options", [&] { test_support::write_text(files.strategy_options, "[]"); },
       "쓸 수 있는 옵션이 없습니다"},
      {"no strategy on",
       [&] {
         // Every strategy is switched off and saved, so the file is valid JSON that enables
         // nothing.
         settings::StrategyTiming timing;
         timing.enable_warning_short = timing.enable_listing_long = timing.enable_listing_short =
             timing.enable_delisting_short = false;
         settings::save_strategy_timing(timing, files.strategy_options);
       },
       "매매 전략을 최소 1개 이상 선택하세요."},
      {"no preferences", [&] { std::filesystem::remove(files.preferences); }, "거래소 설정 파일이 없습니다"},
      {"no key file", [&] { std::filesystem::remove(files.credentials); }, "API 키 파일이 없습니다"},
      {"keys only for a disabled exchange",
       [&] {
         // Replacing the key file with Gate's keys alone leaves no enabled exchange in the saved
         // state with keys.
         exchange::ExchangeCredentialsStore keys;
         keys.set(settings::Exchange::GATE, test_support::GATE_KEYS);
         exchange::save_exchange_credentials(keys, files.credentials);
       },
       "API 키가 저장된 거래소가 없습니다"},
      {"Telegram file not JSON", [&] { test_support::write_text(files.telegram, "enabled"); },
       "텔레그램 설정 파일을 읽을 수 없습니다"},
  };
  for (const auto& [name, damage, message] : cases) {
    SCOPED_TRACE(name);
    // Rewrite first, so each case starts from the full saved state with only its own damage added.
    write_saved_state(dir.path());
    damage();
    EXPECT_THAT(refusal(), HasSubstr(message));
  }
}

TEST_F(HeadlessStartChecks, ChoicesOutsideTheLiveTabsListsAreRefused) {
  // Each case moves one choice off its default and leaves every other choice valid.
  const std::vector<std::tuple<std::function<void(HeadlessChoices&)>, std::string>> cases{
      {[](HeadlessChoices& c) { c.poll_label = "1초"; }, "감시간격 \"1초\""},
      {[](HeadlessChoices& c) { c.weight_label = "100%"; }, "비중 \"100%\""},
      {[](HeadlessChoices& c) { c.leverage_label = "50배"; }, "레버리지 \"50배\""},
      {[](HeadlessChoices& c) {
         c.sources = {"bithumb", "coinbase"};
       },
       "공지 출처 \"coinbase\""},
      {[](HeadlessChoices& c) { c.sources.clear(); }, "공지 출처를 최소 1개 이상 선택하세요."},
  };
  for (const auto& [change, message] : cases) {
    HeadlessChoices choices;
    change(choices);
    EXPECT_THAT(refusal(choices), HasSubstr(message));
  }
  // A missing Telegram file only turns alerts off.
  std::filesystem::remove(files.telegram);
  // Unlike an unreadable Telegram file, which refuses the start above, a missing one still lets
  // the start be prepared.
  EXPECT_NO_THROW(prepare());
}

}  // namespace
}  // namespace kestovan::service
