/*
 * Turns a scenario into the program's state files in a given directory and returns their paths.
 * Credentials and enabled flags come from the scenario's exchanges, and the bot settings come from
 * its Telegram section. The endpoints file is written separately, by write_endpoints_file.
 */
#include "simulator/program_state.hpp"

#include "core/json_file.hpp"
#include "exchange/exchange_credentials.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/state_files.hpp"
#include "settings/strategy_options_store.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan::sim {

std::vector<std::filesystem::path> write_program_state(const Scenario& scenario, const std::filesystem::path& dir) {
  exchange::ExchangeCredentialsStore keys;
  settings::ExchangePreferences preferences;
  for (const auto exchange : settings::EXCHANGES) {
    const ScenarioExchange* entry = scenario.exchange(exchange);
    // An exchange is enabled only when the scenario lists it with at least one key set; every
    // other exchange is written as disabled.
    const bool keyed = entry != nullptr && !entry->keys.empty();
    preferences.enabled[std::string(settings::to_text(exchange))] = keyed;
    if (keyed) {
      const KeySet& first = entry->keys.front();
      // Only the first key set is stored; any further ones are not written here.
      keys.set(exchange, {first.api_key, first.secret, first.passphrase});
    }
  }
  telegram::TelegramConfig bot;
  bot.enabled = true;
  bot.bot_token = scenario.telegram.token;
  bot.chat_id = scenario.telegram.chat_id;
  const auto files = settings::StateFiles::in(dir);
  return {
      exchange::save_exchange_credentials(keys, files.credentials),
      telegram::save_telegram_config(bot, files.telegram),
      settings::save_strategy_timing(scenario.strategy_options, files.strategy_options),
      settings::save_exchange_preferences(preferences, files.preferences),
  };
}

void write_endpoints_file(const core::Endpoints& endpoints, const std::filesystem::path& path) {
  // Failures throw, and main turns them into exit code 1.
  core::write_json_file_or_throw(path, core::endpoints_json(endpoints));
}

}  // namespace kestovan::sim
