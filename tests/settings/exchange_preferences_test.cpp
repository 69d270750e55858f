#include "settings/exchange_preferences.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestovan::settings {
namespace {

using Order = std::vector<std::string>;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(ExchangePreferences, ReadsWhatIsStoredAndDefaultsTheRest) {
  TempDir dir;
  write_text(dir / "prefs.json", R"({"enabled": {"bybit": false, "okx": true}, "entry_mode": "simultaneous"})");
  const ExchangePreferences preferences = load_exchange_preferences(dir / "prefs.json");
  EXPECT_TRUE(preferences.is_enabled("bitget"));
  EXPECT_FALSE(preferences.is_enabled("bybit"));
  EXPECT_TRUE(preferences.is_enabled("gate"));
  EXPECT_TRUE(preferences.is_simultaneous_entry());
  EXPECT_EQ(preferences.active_order(), (Order{"bitget", "gate"}));
  EXPECT_EQ(active_exchange_order(preferences), (Order{"bitget", "gate"}));
  EXPECT_EQ(format_active_exchange_order(preferences), "Bitget → Bybit(OFF) → Gate");
  EXPECT_EQ(format_active_exchange_order(preferences, LabelMap{{"gate", "GT"}}), "Bitget → Bybit(OFF) → GT");
  EXPECT_FALSE(preferences.enabled.contains("okx"));
}

TEST(ExchangePreferences, TruthOfStoredValuesAndUnknownModes) {
  const auto preferences = ExchangePreferences::from_dict(
      nlohmann::ordered_json{{"enabled", {{"bitget", 0}, {"bybit", "yes"}, {"gate", ""}}}, {"entry_mode", "both"}});
  EXPECT_EQ(preferences.active_order(), (Order{"bybit"}));
  EXPECT_EQ(preferences.entry_mode, "priority");
  EXPECT_EQ(ExchangePreferences::from_dict(std::nullopt), ExchangePreferences::defaults());
}

TEST(ExchangePreferences, NoExchangeEnabledMeansAllThree) {
  TempDir dir;
  write_text(dir / "prefs.json", R"({"enabled": {"bitget": false, "bybit": false, "gate": false}})");
  EXPECT_EQ(load_exchange_preferences(dir / "prefs.json").active_order(), (Order{"bitget", "bybit", "gate"}));
}

TEST(ExchangePreferences, UnusableFilesReadAsDefaults) {
  TempDir dir;
  EXPECT_EQ(load_exchange_preferences(dir / "missing.json"), ExchangePreferences::defaults());
  for (const char* content : {"", "{", "[]", R"({"enabled": [false], "entry_mode": "simultaneous"})"}) {
    write_text(dir / "prefs.json", content);
    EXPECT_EQ(load_exchange_preferences(dir / "prefs.json"), ExchangePreferences::defaults()) << content;
  }
}

TEST(ExchangePreferences, WritesTheThreeKeysInPriorityOrderAndReadsThemBack) {
  TempDir dir;
  ExchangePreferences preferences;  // an empty map: every exchange counts as enabled
  preferences.entry_mode = "simultaneous";
  const auto path = dir / "nested/exchange_preferences.json";
  EXPECT_EQ(save_exchange_preferences(preferences, path), path);
  EXPECT_EQ(read_text(path),
            "{\n  \"enabled\": {\n    \"bitget\": true,\n    \"bybit\": true,\n    \"gate\": true\n  },\n"
            "  \"entry_mode\": \"simultaneous\"\n}");
  ExchangePreferences expected = ExchangePreferences::defaults();
  expected.entry_mode = "simultaneous";
  EXPECT_EQ(load_exchange_preferences(path), expected);
  EXPECT_EQ(load_exchange_preferences(save_exchange_preferences(ExchangePreferences::defaults(), path)),
            ExchangePreferences::defaults());
}

TEST(ExchangePreferences, ModeLabels) {
  EXPECT_EQ(entry_mode_label("simultaneous"), "동시진입모드");
  EXPECT_EQ(entry_mode_label("whatever"), "우선순위진입모드");
  EXPECT_EQ(option_value(ENTRY_MODE_BY_LABEL, "동시진입모드"), ENTRY_MODE_SIMULTANEOUS);
}

}  // namespace
}  // namespace kestovan::settings
