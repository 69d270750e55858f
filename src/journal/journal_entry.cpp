/*
 * Converts journal entries to and from their JSON objects and computes ids, times, returns and
 * profit for one entry. entry_to_json and entry_from_json both walk JOURNAL_FIELDS in file order
 * and use std::visit on each row's member pointer to pick text, integer or real handling, so a new
 * field needs only a new row in that table. The typed accessors parse the stored texts on every
 * call, so a word the program does not know stays in the entry unchanged and only reads as absent.
 */
#include "journal/journal_entry.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/json_convert.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"

namespace kestovan::journal {

using nlohmann::ordered_json;

std::string JournalEntry::exchange_label() const { return settings::exchange_label(exchange); }

std::optional<settings::TradingMode> JournalEntry::trading_mode() const {
  return settings::trading_mode_from_text(mode);
}
std::optional<settings::JournalStatus> JournalEntry::journal_status() const {
  return settings::journal_status_from_text(status);
}
std::optional<settings::JournalSource> JournalEntry::journal_source() const {
  return settings::journal_source_from_text(source);
}
std::optional<settings::Side> JournalEntry::trade_side() const { return entry_side(side); }
std::optional<settings::Exchange> JournalEntry::trade_exchange() const {
  return settings::exchange_from_text(exchange);
}

bool JournalEntry::is_open() const { return journal_status() == settings::JournalStatus::OPEN; }

// Requiring return_pct here is what lets compute_trade_pnl_usdt dereference it without a further
// check.
bool JournalEntry::is_closed() const {
  return journal_status() == settings::JournalStatus::CLOSED && return_pct.has_value();
}

// Copies only the first 30 names, the keys every object has, leaving out the timing fields after
// them; the lambda runs once, on the first call.
const std::array<std::string_view, 30>& journal_field_names() {
  static const auto names = [] {
    std::array<std::string_view, 30> out{};
    std::transform(JOURNAL_FIELDS.begin(), JOURNAL_FIELDS.begin() + out.size(), out.begin(),
                   [](const JournalField& field) { return field.name; });
    return out;
  }();
  return names;
}

ordered_json entry_to_json(const JournalEntry& entry) {
  ordered_json object = ordered_json::object();
  for (const auto& field : JOURNAL_FIELDS) {
    std::visit(
        [&](auto member) {
          const auto& value = entry.*member;
          // Texts are written even when empty, except the timing fields, whose empty text is left
          // out of the object.
          if constexpr (std::is_same_v<decltype(member), JournalField::Text>) {
            if (field.written(value)) object[std::string(field.name)] = value;
          } else if (!value) {
            object[std::string(field.name)] = nullptr;
          } else {
            if constexpr (std::is_same_v<decltype(member), JournalField::Real>) {
              if (!std::isfinite(*value)) throw journal_field_error(field.name, "유한한 숫자가 아닙니다");
            }
            object[std::string(field.name)] = *value;
          }
        },
        field.member);
  }
  return object;
}

JournalEntry entry_from_json(const ordered_json& object, const std::string& created_at_default) {
  if (!object.is_object()) throw std::invalid_argument("매매일지 항목이 객체가 아닙니다");
  JournalEntry entry;
  // Set before the loop so that an object without created_at, or with null, keeps the default,
  // while a present value overwrites it.
  entry.created_at = created_at_default;
  for (const auto& field : JOURNAL_FIELDS) {
    const auto found = object.find(field.name);
    // Null counts as missing, so a null required field throws the missing-field error and not a
    // type error.
    const bool missing = found == object.end() || found->is_null();
    if (missing) {
      if (field.required) throw journal_field_error(field.name, "필수 항목이 없습니다");
      continue;
    }
    const ordered_json& value = *found;
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, JournalField::Text>) {
            if (!value.is_string()) throw journal_field_error(field.name, "문자열이 아닙니다");
            entry.*member = value.template get<std::string>();
          } else if constexpr (std::is_same_v<Member, JournalField::Integer>) {
            // An integer field takes only what core::json_exact_integer accepts as an int;
            // anything else throws.
            const auto number = core::json_exact_integer<int>(value);
            if (!number) throw journal_field_error(field.name, "정수가 아닙니다");
            entry.*member = *number;
          } else {
            if (!value.is_number()) throw journal_field_error(field.name, "숫자가 아닙니다");
            const double number = value.template get<double>();
            if (!std::isfinite(number)) throw journal_field_error(field.name, "유한한 숫자가 아닙니다");
            entry.*member = number;
          }
        },
        field.member);
  }
  return entry;
}

std::invalid_argument journal_field_error(std::string_view name, std::string_view why) {
  return std::invalid_argument(fmt::format("매매일지 항목의 {} 값이 올바르지 않습니다: {}", name, why));
}

std::string new_entry_id() {
  std::string hex = core::uuid4();
  // The dashes are removed before cutting, so all 12 characters come from the hexadecimal digits.
  std::erase(hex, '-');
  return core::to_lower_ascii(hex.substr(0, 12));
}

std::string journal_now(core::Sleeper& clock) { return core::to_iso(core::to_kst(clock.now())); }

std::optional<settings::Side> entry_side(std::string_view side) {
  return settings::side_from_text(core::to_lower_ascii(side));
}

double compute_return_pct(std::string_view side, double entry_price, double exit_price) {
  // The negated comparison also catches NaN, so a zero, negative or NaN entry price returns 0
  // instead of dividing by it.
  if (!(entry_price > 0.0)) return 0.0;
  // Example: a short with entry 100 and exit 90 gives (100 − 90) / 100 × 100 = 10; a long at the
  // same prices gives −10.
  if (entry_side(side) == settings::Side::SHORT) return (entry_price - exit_price) / entry_price * 100.0;
  return (exit_price - entry_price) / entry_price * 100.0;
}

double recorded_return_pct(std::string_view side, double entry_price, double exit_price) {
  return core::round_to_decimals(compute_return_pct(side, entry_price, exit_price), 4);
}

std::optional<double> compute_trade_pnl_usdt(const JournalEntry& entry) {
  if (!entry.is_closed()) return std::nullopt;
  // An absent or zero leverage counts as 1. Example: margin 50, leverage 10 and return 2 give 50 ×
  // 10 × 2 / 100 = 10 USDT.
  const double leverage = entry.leverage && *entry.leverage != 0 ? *entry.leverage : 1.0;
  if (entry.margin_usdt && *entry.margin_usdt > 0.0) return *entry.margin_usdt * leverage * *entry.return_pct / 100.0;
  // The notional is used as it is, without the leverage factor; without a positive margin or
  // notional the profit is absent.
  if (entry.notional_usdt && *entry.notional_usdt > 0.0) return *entry.notional_usdt * *entry.return_pct / 100.0;
  return std::nullopt;
}

}  // namespace kestovan::journal
