#include "settings/strategy_timing.hpp"

#include <gtest/gtest.h>

#include "settings/strategy_options_store.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::settings {
namespace {

using core::make_datetime;
using nlohmann::ordered_json;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(StrategyTiming, DefaultsAndSwitches) {
  const StrategyTiming timing = StrategyTiming::defaults();
  EXPECT_FALSE(timing.enable_listing_long);
  EXPECT_TRUE(timing.any_enabled());
  EXPECT_EQ(timing.enabled_labels_text(), "거래유의숏 · 상장후 숏 · 디리스트숏");
  EXPECT_TRUE(timing.is_strategy_enabled("무엇이든"));
  EXPECT_FALSE(timing.is_strategy_enabled(STRATEGY_LISTING_LONG_LEGACY_ID));
  EXPECT_TRUE(timing.is_strategy_enabled(STRATEGY_LISTING_SHORT_LEGACY_ID));

  StrategyTiming off = timing;
  off.enable_warning_short = off.enable_listing_short = off.enable_delisting_short = false;
  EXPECT_FALSE(off.any_enabled());
  EXPECT_EQ(off.enabled_labels_text(), "(없음)");
  EXPECT_TRUE(timing.enable_warning_short);  // a copy is independent
}

TEST(StrategyTiming, StopLossAndTakeProfitByStrategy) {
  StrategyTiming timing;
  timing.warning_stop_loss_pct = 0.05;
  timing.listing_take_profit_pct = 0.1;
  timing.delisting_stop_loss_pct = 0.04;
  EXPECT_EQ(timing.sl_tp_for(STRATEGY_WARNING_ID), std::make_pair(0.05, 0.2));
  EXPECT_EQ(timing.sl_tp_for(STRATEGY_LISTING_SHORT_LEGACY_ID), std::make_pair(0.03, 0.1));
  EXPECT_EQ(timing.sl_tp_for("알 수 없음"), std::make_pair(0.03, 0.1));
  EXPECT_EQ(timing.sl_tp_for(STRATEGY_DELISTING_SHORT_ID), std::make_pair(0.04, 0.2));
}

TEST(StrategyTiming, Deadlines) {
  StrategyTiming timing;
  const auto entry = make_datetime(2024, 6, 20, 12, 1);
  // Binance's UTC delisting time, 03:00 UTC, is noon in Seoul.
  const core::UtcTime delist_utc = core::to_utc(make_datetime(2024, 6, 25, 12, 0));
  EXPECT_EQ(timing.delisting_short_exit_deadline(entry, std::optional<core::UtcTime>(delist_utc)),
            make_datetime(2024, 6, 25, 12, 0));
  EXPECT_EQ(timing.delisting_short_exit_deadline(entry, std::optional<core::DateTime>()),
            make_datetime(2024, 6, 21, 12, 1));
  EXPECT_EQ(timing.delisting_short_exit_deadline(entry, std::optional(make_datetime(2024, 6, 20, 11, 0))),
            make_datetime(2024, 6, 20, 13, 1));  // delisting before the entry: one hour

  timing.delisting_short_hold_minutes = 60;
  EXPECT_EQ(timing.delisting_short_exit_deadline(entry, std::optional(make_datetime(2024, 6, 20, 12, 11))),
            make_datetime(2024, 6, 20, 12, 11));
  EXPECT_EQ(timing.delisting_short_exit_deadline(entry, std::optional(make_datetime(2024, 6, 21, 0, 0))),
            make_datetime(2024, 6, 20, 13, 1));
  timing.delisting_short_hold_minutes = 0;
  EXPECT_EQ(timing.delisting_short_exit_deadline(entry, std::optional<core::DateTime>()),
            make_datetime(2024, 6, 20, 13, 1));

  timing.listing_long_exit_offset_minutes = -1;
  EXPECT_EQ(timing.listing_long_exit_deadline(make_datetime(2024, 6, 20, 14, 0)), make_datetime(2024, 6, 20, 13, 59));
  timing.listing_short_scan_delay_minutes = 15;
  EXPECT_EQ(timing.listing_short_scan_start(make_datetime(2024, 6, 20, 14, 0)), make_datetime(2024, 6, 20, 14, 15));
}

TEST(StrategyTiming, Descriptions) {
  StrategyTiming timing;
  EXPECT_EQ(timing.label_for(STRATEGY_WARNING_ID), "거래유의전략 — 공지 +1분 숏 60분");
  EXPECT_EQ(timing.label_for(STRATEGY_LISTING_SHORT_ID),
            "상장후 숏 — 거래개시+10분부터 MA(5↓10) 감시 → 진입후 1시간 청산");
  EXPECT_EQ(timing.label_for(STRATEGY_LISTING_LONG_LEGACY_ID), "상장전 롱 — 공지직후 진입 → 거래개시직후 청산");
  EXPECT_EQ(timing.label_for(STRATEGY_DELISTING_SHORT_ID),
            "디리스트숏 — 공지 +1분 진입 → 폐지시점까지 청산 (SL/TP 적용)");
  EXPECT_EQ(timing.label_for("기타"), "기타");
  timing.warning_entry_delay_minutes = 0;
  timing.delisting_short_hold_minutes = 180;
  EXPECT_EQ(timing.label_for(STRATEGY_WARNING_ID), "거래유의전략 — 공지 직후 숏 60분");
  EXPECT_EQ(timing.label_for(STRATEGY_DELISTING_SHORT_ID), "디리스트숏 — 공지 직후 진입 → 3시간 청산 (SL/TP 적용)");
}

TEST(StrategyTiming, JsonFormHasTheTwentyFieldsInOrderAndRoundTrips) {
  StrategyTiming timing;
  timing.listing_short_ma_slow = 20;
  timing.delisting_take_profit_pct = 0.15;
  const ordered_json data = timing.to_dict();
  std::vector<std::string> keys;
  for (const auto& item : data.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enable_warning_short",
                                            "enable_listing_long",
                                            "enable_listing_short",
                                            "enable_delisting_short",
                                            "warning_entry_delay_minutes",
                                            "warning_hold_minutes",
                                            "listing_long_entry_delay_minutes",
                                            "listing_long_exit_offset_minutes",
                                            "listing_short_hold_minutes",
                                            "listing_short_scan_hours",
                                            "listing_short_scan_delay_minutes",
                                            "listing_short_ma_fast",
                                            "listing_short_ma_slow",
                                            "delisting_short_hold_minutes",
                                            "warning_stop_loss_pct",
                                            "warning_take_profit_pct",
                                            "listing_stop_loss_pct",
                                            "listing_take_profit_pct",
                                            "delisting_stop_loss_pct",
                                            "delisting_take_profit_pct"}));
  EXPECT_TRUE(data["warning_hold_minutes"].is_number_integer());
  EXPECT_TRUE(data["warning_stop_loss_pct"].is_number_float());
  EXPECT_EQ(StrategyTiming::from_dict(data), timing);
}

TEST(StrategyTiming, MigratesRecordsOfEarlierVersions) {
  const ordered_json old_record = {{"listing_long1_hold_until_trading_start", true},
                                   {"listing_long1_entry_delay_minutes", 1},
                                   {"listing_long1_hold_minutes", 30},
                                   {"stop_loss_pct", 0.05},
                                   {"unknown", "ignored"}};
  const StrategyTiming migrated = StrategyTiming::from_dict(old_record);
  EXPECT_EQ(migrated.listing_long_exit_offset_minutes, 0);
  EXPECT_EQ(migrated.listing_long_entry_delay_minutes, 1);
  for (const auto& id : {STRATEGY_WARNING_ID, STRATEGY_LISTING_LONG_ID, STRATEGY_DELISTING_SHORT_ID}) {
    EXPECT_EQ(migrated.sl_tp_for(id), std::make_pair(0.05, 0.2)) << id;
  }
  EXPECT_TRUE(old_record.contains("stop_loss_pct"));  // the input is not changed

  const struct {
    ordered_json after;
    int offset;
  } exits[] = {{3, 1}, {1, 1}, {0, 0}, {-2, 0}, {"2", 1}, {1.5, 1}};
  for (const auto& c : exits) {
    EXPECT_EQ(
        StrategyTiming::from_dict({{"listing_long2_exit_after_minutes", c.after}}).listing_long_exit_offset_minutes,
        c.offset)
        << c.after;
  }
  // Present current fields win over old ones; old keys are dropped.
  const ordered_json migrated_json = migrate_strategy_timing({{"listing_long_exit_offset_minutes", -1},
                                                              {"listing_long2_exit_after_minutes", 3},
                                                              {"take_profit_pct", 0.1},
                                                              {"warning_stop_loss_pct", 0.05}});
  EXPECT_EQ(migrated_json["listing_long_exit_offset_minutes"], -1);
  EXPECT_FALSE(migrated_json.contains("listing_long2_exit_after_minutes"));
  EXPECT_FALSE(migrated_json.contains("take_profit_pct"));
  EXPECT_FALSE(migrated_json.contains("listing_take_profit_pct"));
}

TEST(StrategyTiming, RefusesValuesOfTheWrongType) {
  EXPECT_THROW(StrategyTiming::from_dict({{"warning_hold_minutes", "60"}}), std::invalid_argument);
  EXPECT_THROW(StrategyTiming::from_dict({{"warning_hold_minutes", 60.5}}), std::invalid_argument);
  EXPECT_THROW(StrategyTiming::from_dict({{"enable_listing_long", "yes"}}), std::invalid_argument);
  EXPECT_THROW(StrategyTiming::from_dict({{"stop_loss_pct", "abc"}}), std::invalid_argument);
  // Whole numbers beyond an int are refused, not wrapped or cast out of range.
  EXPECT_THROW(StrategyTiming::from_dict({{"warning_hold_minutes", 1e20}}), std::invalid_argument);
  EXPECT_THROW(StrategyTiming::from_dict({{"warning_hold_minutes", 5'000'000'000LL}}), std::invalid_argument);
  EXPECT_EQ(StrategyTiming::from_dict({{"warning_hold_minutes", 120.0}}).warning_hold_minutes, 120);
}

TEST(StrategyOptionsStore, SavesAndLoadsTheTimingObject) {
  TempDir dir;
  StrategyTiming timing;
  timing.enable_listing_long = true;
  timing.warning_take_profit_pct = 0.1;
  const auto path = dir / "state/strategy_options.json";
  EXPECT_EQ(save_strategy_timing(timing, path), path);
  const std::string text = read_text(path);
  EXPECT_TRUE(text.starts_with("{\n  \"timing\": {\n    \"enable_warning_short\": true,\n")) << text;
  EXPECT_EQ(load_strategy_timing(path), timing);
}

TEST(StrategyOptionsStore, UnusableFilesLoadAsNothing) {
  TempDir dir;
  EXPECT_EQ(load_strategy_timing(dir / "missing.json"), std::nullopt);
  const char* bad_contents[] = {"not json", "[1, 2]", R"({"timing": [1]})", R"({"other": {}})",
                                R"({"timing": {"warning_hold_minutes": "sixty"}})"};
  for (const char* content : bad_contents) {
    write_text(dir / "options.json", content);
    EXPECT_EQ(load_strategy_timing(dir / "options.json"), std::nullopt) << content;
  }
  write_text(dir / "options.json", R"({"timing": {"extra": 1, "warning_hold_minutes": 10}})");
  ASSERT_TRUE(load_strategy_timing(dir / "options.json"));
  EXPECT_EQ(load_strategy_timing(dir / "options.json")->warning_hold_minutes, 10);
}

TEST(StrategyOptionsStore, SavingThroughAFileInTheWayFails) {
  TempDir dir;
  write_text(dir / "state", "not a directory");
  EXPECT_THROW(save_strategy_timing(StrategyTiming{}, dir / "state/strategy_options.json"), core::FileWriteError);
}

}  // namespace
}  // namespace kestovan::settings
