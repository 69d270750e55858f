#include "settings/strategy_timing.hpp"

#include <array>
#include <stdexcept>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_convert.hpp"

namespace kestovan::settings {

using nlohmann::ordered_json;

namespace {

using FieldPointer = std::variant<bool StrategyTiming::*, int StrategyTiming::*, double StrategyTiming::*>;

struct Field {
  const char* name;
  FieldPointer member;
};

// The record's fields in their order; the order of the JSON form.
const std::array<Field, 20> FIELDS{{
    {"enable_warning_short", &StrategyTiming::enable_warning_short},
    {"enable_listing_long", &StrategyTiming::enable_listing_long},
    {"enable_listing_short", &StrategyTiming::enable_listing_short},
    {"enable_delisting_short", &StrategyTiming::enable_delisting_short},
    {"warning_entry_delay_minutes", &StrategyTiming::warning_entry_delay_minutes},
    {"warning_hold_minutes", &StrategyTiming::warning_hold_minutes},
    {"listing_long_entry_delay_minutes", &StrategyTiming::listing_long_entry_delay_minutes},
    {"listing_long_exit_offset_minutes", &StrategyTiming::listing_long_exit_offset_minutes},
    {"listing_short_hold_minutes", &StrategyTiming::listing_short_hold_minutes},
    {"listing_short_scan_hours", &StrategyTiming::listing_short_scan_hours},
    {"listing_short_scan_delay_minutes", &StrategyTiming::listing_short_scan_delay_minutes},
    {"listing_short_ma_fast", &StrategyTiming::listing_short_ma_fast},
    {"listing_short_ma_slow", &StrategyTiming::listing_short_ma_slow},
    {"delisting_short_hold_minutes", &StrategyTiming::delisting_short_hold_minutes},
    {"warning_stop_loss_pct", &StrategyTiming::warning_stop_loss_pct},
    {"warning_take_profit_pct", &StrategyTiming::warning_take_profit_pct},
    {"listing_stop_loss_pct", &StrategyTiming::listing_stop_loss_pct},
    {"listing_take_profit_pct", &StrategyTiming::listing_take_profit_pct},
    {"delisting_stop_loss_pct", &StrategyTiming::delisting_stop_loss_pct},
    {"delisting_take_profit_pct", &StrategyTiming::delisting_take_profit_pct},
}};

constexpr std::array<const char*, 6> SL_TP_FIELDS{"warning_stop_loss_pct",   "warning_take_profit_pct",
                                                  "listing_stop_loss_pct",   "listing_take_profit_pct",
                                                  "delisting_stop_loss_pct", "delisting_take_profit_pct"};

[[noreturn]] void wrong_type(const char* field, const ordered_json& value) {
  throw std::invalid_argument(fmt::format("{}: unexpected value {}", field, value.dump()));
}

// Booleans take JSON booleans or numbers; whole-number fields take whole numbers (also
// written as 60.0); fractions take any number. Everything else is refused.
void assign(StrategyTiming& timing, const Field& field, const ordered_json& value) {
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(timing.*member)>;
        if constexpr (std::is_same_v<Value, bool>) {
          if (!value.is_boolean() && !value.is_number()) wrong_type(field.name, value);
          timing.*member = core::json_truthy(value);
        } else if constexpr (std::is_same_v<Value, int>) {
          const auto number = core::json_exact_integer<int>(value);
          if (!number) wrong_type(field.name, value);
          timing.*member = *number;
        } else {
          if (!value.is_number()) wrong_type(field.name, value);
          timing.*member = value.get<double>();
        }
      },
      field.member);
}

std::string when_text(int delay_minutes) {
  return delay_minutes == 0 ? std::string("공지 직후") : fmt::format("공지 +{}분", delay_minutes);
}

}  // namespace

ordered_json migrate_strategy_timing(const ordered_json& data) {
  ordered_json migrated = data;
  if (!migrated.contains("listing_long_entry_delay_minutes")) {
    ordered_json delay = 0;
    if (migrated.contains("listing_long1_entry_delay_minutes")) {
      delay = migrated["listing_long1_entry_delay_minutes"];
      migrated.erase("listing_long1_entry_delay_minutes");
    }
    migrated["listing_long_entry_delay_minutes"] = delay;
  }
  if (!migrated.contains("listing_long_exit_offset_minutes")) {
    bool held_until_start = false;
    if (migrated.contains("listing_long1_hold_until_trading_start")) {
      held_until_start = core::json_truthy(migrated["listing_long1_hold_until_trading_start"]);
      migrated.erase("listing_long1_hold_until_trading_start");
    }
    int offset = 0;
    if (!held_until_start && migrated.contains("listing_long2_exit_after_minutes")) {
      // A real counts by its whole part, and a whole part of 1 or more is a real of 1 or more.
      const ordered_json& after = migrated["listing_long2_exit_after_minutes"];
      const bool at_least_one = after.is_number_float()
                                    ? after.get<double>() >= 1
                                    : core::json_to_whole_number(after, "listing_long2_exit_after_minutes") >= 1;
      migrated.erase("listing_long2_exit_after_minutes");
      offset = at_least_one ? 1 : 0;
    }
    migrated["listing_long_exit_offset_minutes"] = offset;
  }
  for (const char* old_key :
       {"listing_long1_hold_minutes", "listing_long1_hold_until_trading_start", "listing_long2_entry_before_minutes",
        "listing_long2_exit_after_minutes", "stop_loss_pct", "take_profit_pct"}) {
    migrated.erase(old_key);
  }
  if (!migrated.contains("warning_stop_loss_pct")) {
    const double stop_loss =
        data.contains("stop_loss_pct") ? core::json_to_real(data["stop_loss_pct"], "stop_loss_pct") : STOP_LOSS_PCT;
    const double take_profit = data.contains("take_profit_pct")
                                   ? core::json_to_real(data["take_profit_pct"], "take_profit_pct")
                                   : TAKE_PROFIT_PCT;
    for (std::size_t i = 0; i < SL_TP_FIELDS.size(); ++i) {
      migrated[SL_TP_FIELDS[i]] = i % 2 == 0 ? stop_loss : take_profit;
    }
  }
  return migrated;
}

StrategyTiming StrategyTiming::from_dict(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("strategy options: not an object");
  const ordered_json migrated = migrate_strategy_timing(data);
  StrategyTiming timing;
  for (const Field& field : FIELDS) {
    if (auto found = migrated.find(field.name); found != migrated.end()) assign(timing, field, *found);
  }
  return timing;
}

ordered_json StrategyTiming::to_dict() const {
  ordered_json data = ordered_json::object();
  for (const Field& field : FIELDS) {
    std::visit([&](auto member) { data[field.name] = this->*member; }, field.member);
  }
  return data;
}

core::DateTime StrategyTiming::listing_long_exit_deadline(core::DateTime trading_start) const {
  return trading_start + std::chrono::minutes{listing_long_exit_offset_minutes};
}

core::DateTime StrategyTiming::listing_short_scan_start(core::DateTime trading_start) const {
  return trading_start + std::chrono::minutes{listing_short_scan_delay_minutes};
}

core::DateTime StrategyTiming::delisting_short_exit_deadline(core::DateTime entry_time,
                                                             std::optional<core::DateTime> delist_time) const {
  core::DateTime deadline;
  if (delisting_short_hold_minutes == DELISTING_SHORT_HOLD_UNTIL_DELIST) {
    deadline = delist_time.value_or(entry_time + std::chrono::hours{24});
  } else {
    deadline = entry_time + std::chrono::minutes{delisting_short_hold_minutes};
    if (delist_time && *delist_time < deadline) deadline = *delist_time;
  }
  if (deadline <= entry_time) deadline = entry_time + std::chrono::hours{1};
  return deadline;
}

core::DateTime StrategyTiming::delisting_short_exit_deadline(core::DateTime entry_time,
                                                             std::optional<core::UtcTime> delist_time) const {
  std::optional<core::DateTime> local;
  if (delist_time) local = core::to_kst(*delist_time);
  return delisting_short_exit_deadline(entry_time, local);
}

std::pair<double, double> StrategyTiming::sl_tp_for(StrategyId strategy) const {
  switch (strategy) {
    case StrategyId::WARNING: return {warning_stop_loss_pct, warning_take_profit_pct};
    case StrategyId::DELISTING_SHORT: return {delisting_stop_loss_pct, delisting_take_profit_pct};
    case StrategyId::LISTING_LONG:
    case StrategyId::LISTING_SHORT: break;
  }
  return {listing_stop_loss_pct, listing_take_profit_pct};
}

std::pair<double, double> StrategyTiming::sl_tp_for(std::string_view strategy_id) const {
  return sl_tp_for(strategy_from_text(strategy_id).value_or(StrategyId::LISTING_LONG));
}

bool StrategyTiming::is_strategy_enabled(StrategyId strategy) const {
  switch (strategy) {
    case StrategyId::WARNING: return enable_warning_short;
    case StrategyId::LISTING_LONG: return enable_listing_long;
    case StrategyId::LISTING_SHORT: return enable_listing_short;
    case StrategyId::DELISTING_SHORT: return enable_delisting_short;
  }
  return true;
}

bool StrategyTiming::is_strategy_enabled(std::string_view strategy_id) const {
  const auto strategy = strategy_from_text(strategy_id);
  return !strategy || is_strategy_enabled(*strategy);
}

bool StrategyTiming::any_enabled() const {
  return enable_warning_short || enable_listing_long || enable_listing_short || enable_delisting_short;
}

std::string StrategyTiming::enabled_labels_text() const {
  std::vector<std::string_view> names;
  if (enable_warning_short) names.emplace_back("거래유의숏");
  if (enable_listing_long) names.push_back(STRATEGY_LISTING_LONG_ID);
  if (enable_listing_short) names.push_back(STRATEGY_LISTING_SHORT_ID);
  if (enable_delisting_short) names.push_back(STRATEGY_DELISTING_SHORT_ID);
  if (names.empty()) return "(없음)";
  return fmt::format("{}", fmt::join(names, " · "));
}

std::string StrategyTiming::label_for(StrategyId strategy) const {
  switch (strategy) {
    case StrategyId::WARNING:
      return fmt::format("거래유의전략 — {} 숏 {}분", when_text(warning_entry_delay_minutes), warning_hold_minutes);
    case StrategyId::LISTING_LONG:
      return fmt::format("상장전 롱 — {} 진입 → {} 청산", listing_long_entry_label(LISTING_LONG_ENTRY_FIXED_MINUTES),
                         listing_long_exit_label(listing_long_exit_offset_minutes));
    case StrategyId::LISTING_SHORT:
      return fmt::format("상장후 숏 — 거래개시+{}분부터 MA({}↓{}) 감시 → {} 청산", listing_short_scan_delay_minutes,
                         listing_short_ma_fast, listing_short_ma_slow,
                         listing_short_hold_label(listing_short_hold_minutes));
    case StrategyId::DELISTING_SHORT:
      return fmt::format("디리스트숏 — {} 진입 → {} 청산 (SL/TP 적용)", when_text(warning_entry_delay_minutes),
                         delisting_short_hold_label(delisting_short_hold_minutes));
  }
  return std::string(to_text(strategy));
}

std::string StrategyTiming::label_for(std::string_view strategy_id) const {
  const auto strategy = strategy_from_text(strategy_id);
  return strategy ? label_for(*strategy) : std::string(strategy_id);
}

}  // namespace kestovan::settings
