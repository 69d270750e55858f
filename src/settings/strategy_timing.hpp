#pragma once
// Every option of the four notice strategies in one plain value. Built by the option panel,
// scheduled with by the live engines, described in the journal and alerts, simulated and
// swept by the backtest. Reads the records earlier versions stored.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "settings/config.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::settings {

struct StrategyTiming {
  bool enable_warning_short = true;
  bool enable_listing_long = false;
  bool enable_listing_short = true;
  bool enable_delisting_short = true;
  int warning_entry_delay_minutes = 1;
  int warning_hold_minutes = STRATEGY_A_HOLD_MINUTES;
  int listing_long_entry_delay_minutes =
      0;  // kept in files; the listing long always enters at LISTING_LONG_ENTRY_FIXED_MINUTES
  int listing_long_exit_offset_minutes = 0;
  int listing_short_hold_minutes = STRATEGY_B2_HOLD_MINUTES;
  int listing_short_scan_hours = STRATEGY_B2_SCAN_HOURS;
  int listing_short_scan_delay_minutes = LISTING_SHORT_SCAN_DELAY_MINUTES;
  int listing_short_ma_fast = STRATEGY_B2_MA_FAST;
  int listing_short_ma_slow = STRATEGY_B2_MA_SLOW;
  int delisting_short_hold_minutes = DELISTING_SHORT_HOLD_UNTIL_DELIST;
  double warning_stop_loss_pct = STOP_LOSS_PCT;
  double warning_take_profit_pct = TAKE_PROFIT_PCT;
  double listing_stop_loss_pct = STOP_LOSS_PCT;
  double listing_take_profit_pct = TAKE_PROFIT_PCT;
  double delisting_stop_loss_pct = STOP_LOSS_PCT;
  double delisting_take_profit_pct = TAKE_PROFIT_PCT;

  static StrategyTiming defaults() { return {}; }

  // From a stored object after migrating fields of earlier versions. Unknown keys are
  // ignored, missing fields take their defaults. Throws std::invalid_argument when a value
  // has a type its field cannot take (a text or a fraction where a whole number belongs).
  static StrategyTiming from_dict(const nlohmann::ordered_json& data);
  // The twenty fields, in declaration order.
  nlohmann::ordered_json to_dict() const;

  core::DateTime listing_long_exit_deadline(core::DateTime trading_start) const;
  core::DateTime listing_short_scan_start(core::DateTime trading_start) const;
  // `delist_time` as UTC+9 wall clock, or as a UTC instant (Binance's times).
  core::DateTime delisting_short_exit_deadline(core::DateTime entry_time,
                                               std::optional<core::DateTime> delist_time) const;
  core::DateTime delisting_short_exit_deadline(core::DateTime entry_time,
                                               std::optional<core::UtcTime> delist_time) const;

  // (stop-loss fraction, take-profit fraction)
  std::pair<double, double> sl_tp_for(StrategyId strategy) const;
  std::pair<double, double> sl_tp_for(std::string_view strategy_id) const;  // stored texts, legacy ids too
  bool is_strategy_enabled(StrategyId strategy) const;
  bool is_strategy_enabled(std::string_view strategy_id) const;  // true for an unknown id
  bool any_enabled() const;
  // "거래유의숏 · 상장후 숏 · 디리스트숏", or "(없음)".
  std::string enabled_labels_text() const;
  // One-line description of a strategy with its current options.
  std::string label_for(StrategyId strategy) const;
  std::string label_for(std::string_view strategy_id) const;  // an unknown id is its own label

  bool operator==(const StrategyTiming&) const = default;
};

// Applied by from_dict: the fields of earlier versions turned into the current ones. The
// input is not changed. Throws std::invalid_argument on a value that cannot be converted.
nlohmann::ordered_json migrate_strategy_timing(const nlohmann::ordered_json& data);

}  // namespace kestovan::settings
