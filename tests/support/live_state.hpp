#pragma once
// A state directory as the window leaves it after the user saved strategy options, exchange
// preferences, API keys and Telegram settings: what the program needs to trade without a
// window. Only the warning short is on, entering at once and holding ten minutes.

#include <filesystem>
#include <string>

#include "engine/state_files.hpp"
#include "exchange/exchange_credentials.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/strategy_options_store.hpp"
#include "support/exchange_test_keys.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan::test_support {

inline void write_live_state(const std::filesystem::path& state_dir, const std::string& telegram_token) {
  const auto files = engine::StateFiles::in(state_dir);
  settings::StrategyTiming timing;
  timing.enable_warning_short = true;
  timing.enable_listing_long = false;
  timing.enable_listing_short = false;
  timing.enable_delisting_short = false;
  timing.warning_entry_delay_minutes = 0;
  timing.warning_hold_minutes = 10;
  settings::save_strategy_timing(timing, files.strategy_options);

  settings::ExchangePreferences preferences;
  preferences.enabled = {{"bitget", false}, {"bybit", true}, {"gate", false}};
  settings::save_exchange_preferences(preferences, files.preferences);

  exchange::ExchangeCredentialsStore keys;
  keys.set(settings::Exchange::BYBIT, BYBIT_KEYS);
  exchange::save_exchange_credentials(keys, files.credentials);

  telegram::save_telegram_config({true, telegram_token, "chat"}, files.telegram);
}

}  // namespace kestovan::test_support
