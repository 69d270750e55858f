// The state a program needs to run against the simulator, read back by the program's own
// loaders.

#include "simulator/program_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "exchange/exchange_credentials.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/strategy_options_store.hpp"
#include "simulator/services.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan::sim {
namespace {

using settings::Exchange;
using ::testing::ElementsAre;

TEST(ProgramState, TheProgramReadsTheScenariosKeysBotOptionsAndExchanges) {
  const Scenario scenario = parse_scenario(nlohmann::ordered_json::parse(R"({
    "exchanges": [
      {"exchange": "bitget", "keys": [{"api_key": "bk", "secret": "bs", "passphrase": "bp"},
                                      {"api_key": "second", "secret": "s", "passphrase": "p"}]},
      {"exchange": "bybit"},
      {"exchange": "gate", "keys": [{"api_key": "gk", "secret": "gs"}]}
    ],
    "telegram": {"token": "5:tok", "chat_id": "77"},
    "strategy_options": {"warning_entry_delay_minutes": 0, "warning_hold_minutes": 10}
  })"));
  test_support::TempDir dir;
  const auto written = write_program_state(scenario, dir.path());
  ASSERT_EQ(written.size(), 4u);

  const auto keys = exchange::load_exchange_credentials(dir / "exchange_api_keys.json");
  EXPECT_EQ(keys.get(Exchange::BITGET), (exchange::ExchangeCredentials{"bk", "bs", "bp"}));  // the first set
  EXPECT_FALSE(keys.is_configured(Exchange::BYBIT));
  EXPECT_EQ(keys.get(Exchange::GATE), (exchange::ExchangeCredentials{"gk", "gs", ""}));
  struct stat keys_file {};
  ASSERT_EQ(stat((dir / "exchange_api_keys.json").c_str(), &keys_file), 0);
  EXPECT_EQ(keys_file.st_mode & 0777, 0600u);

  const auto bot = telegram::load_telegram_config(telegram::telegram_config_path(dir.path()));
  EXPECT_TRUE(bot.can_notify());
  EXPECT_EQ(bot.bot_token, "5:tok");
  EXPECT_EQ(bot.chat_id, "77");

  EXPECT_EQ(settings::load_strategy_timing(dir / "strategy_options.json"), scenario.strategy_options);
  EXPECT_THAT(settings::load_exchange_preferences(dir.path() / settings::PREFERENCES_FILE_NAME).active_order(),
              ElementsAre("bitget", "gate"));
}

TEST(ProgramState, TheEndpointsFilePointsTheProgramAtEveryService) {
  Services services("1:token");
  test_support::TempDir dir;
  write_endpoints_file(services.endpoints(), dir / core::ENDPOINTS_FILE_NAME);
  const auto load = core::load_endpoints({dir / core::ENDPOINTS_FILE_NAME});
  EXPECT_TRUE(load.warnings.empty());
  EXPECT_EQ(load.endpoints, services.endpoints());
  EXPECT_EQ(load.endpoints.bybit_private, services.bybit.base_url());
  EXPECT_EQ(load.endpoints.gate_futures, services.gate.base_url(fakes::FakeGate::Host::futures));
  EXPECT_EQ(load.endpoints.telegram, services.telegram.base_url());
}

}  // namespace
}  // namespace kestovan::sim
