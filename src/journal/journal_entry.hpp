#pragma once
// One journal trade: the entry record, the object it is in the journal file (its fields in
// file order), and the formulas over one entry. Pure; safe from any thread.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/sleeper.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::journal {

inline constexpr std::string_view MANUAL_SHORT_STRATEGY_ID = "수동숏";

// One trade. The texts hold what the file holds ("paper"/"live", "open"/"closed"/"error",
// "bitget", "short", …), so values written by other versions or by hand survive a rewrite;
// the program reads and compares them as the vocabulary's types (trading_mode(), …) and
// writes them with to_text.
struct JournalEntry {
  std::string id;
  std::string mode;
  std::string source;
  std::string status;
  std::string strategy_id;
  std::string notice_id;
  std::string notice_title;
  std::string notice_source;
  std::string notice_published_at;
  std::string symbol;
  std::string exchange;
  std::string market;
  std::string side;
  std::string entry_time;
  std::string exit_time;
  std::optional<double> entry_price;
  std::optional<double> exit_price;
  std::string exit_reason;
  std::optional<double> return_pct;
  std::optional<double> margin_usdt;
  std::optional<int> leverage;
  std::optional<double> notional_usdt;
  std::optional<double> quantity;
  std::optional<double> tp_price;
  std::optional<double> sl_price;
  std::string order_id;
  std::string weight_label;
  std::string message;
  std::string created_at;
  std::string closed_at;
  // A live entry's hot path, UTC+9 to the millisecond: the notice seen by the engine, the
  // signal scheduled, the order sent and answered. Written after the fields above, and only
  // when known.
  std::string notice_seen_at;
  std::string scheduled_at;
  std::string order_sent_at;
  std::string order_answered_at;

  // The stored words as types; absent for a text the program does not know.
  std::optional<settings::TradingMode> trading_mode() const;
  std::optional<settings::JournalStatus> journal_status() const;
  std::optional<settings::JournalSource> journal_source() const;
  std::optional<settings::Side> trade_side() const;  // in any letter case (entry_side)
  std::optional<settings::Exchange> trade_exchange() const;

  std::string exchange_label() const;  // "Bitget", or the key itself when unknown
  bool is_open() const;                // status open
  bool is_closed() const;              // status closed, with a return

  bool operator==(const JournalEntry&) const = default;
};

// One key of the entry object and the member that holds its value.
struct JournalField {
  using Text = std::string JournalEntry::*;
  using Real = std::optional<double> JournalEntry::*;
  using Integer = std::optional<int> JournalEntry::*;

  std::string_view name;
  std::variant<Text, Real, Integer> member;
  bool required = false;
  bool written_when_empty = true;  // false for the timing fields

  // Whether a text value goes into the entry object: most always, the timing fields only
  // when they hold a time.
  bool written(const std::string& value) const { return written_when_empty || !value.empty(); }
};

// Every field in file order: the 30 keys every entry object has, then the timing fields.
inline constexpr std::array<JournalField, 34> JOURNAL_FIELDS{{
    {"id", &JournalEntry::id, true},
    {"mode", &JournalEntry::mode, true},
    {"source", &JournalEntry::source, true},
    {"status", &JournalEntry::status, true},
    {"strategy_id", &JournalEntry::strategy_id, true},
    {"notice_id", &JournalEntry::notice_id},
    {"notice_title", &JournalEntry::notice_title},
    {"notice_source", &JournalEntry::notice_source},
    {"notice_published_at", &JournalEntry::notice_published_at},
    {"symbol", &JournalEntry::symbol},
    {"exchange", &JournalEntry::exchange},
    {"market", &JournalEntry::market},
    {"side", &JournalEntry::side},
    {"entry_time", &JournalEntry::entry_time},
    {"exit_time", &JournalEntry::exit_time},
    {"entry_price", &JournalEntry::entry_price},
    {"exit_price", &JournalEntry::exit_price},
    {"exit_reason", &JournalEntry::exit_reason},
    {"return_pct", &JournalEntry::return_pct},
    {"margin_usdt", &JournalEntry::margin_usdt},
    {"leverage", &JournalEntry::leverage},
    {"notional_usdt", &JournalEntry::notional_usdt},
    {"quantity", &JournalEntry::quantity},
    {"tp_price", &JournalEntry::tp_price},
    {"sl_price", &JournalEntry::sl_price},
    {"order_id", &JournalEntry::order_id},
    {"weight_label", &JournalEntry::weight_label},
    {"message", &JournalEntry::message},
    {"created_at", &JournalEntry::created_at},
    {"closed_at", &JournalEntry::closed_at},
    {"notice_seen_at", &JournalEntry::notice_seen_at, false, false},
    {"scheduled_at", &JournalEntry::scheduled_at, false, false},
    {"order_sent_at", &JournalEntry::order_sent_at, false, false},
    {"order_answered_at", &JournalEntry::order_answered_at, false, false},
}};

// The 30 keys every entry object has, in file order.
const std::array<std::string_view, 30>& journal_field_names();
// The keys written after them when they hold a time.
inline constexpr std::array<std::string_view, 4> JOURNAL_TIMING_FIELDS{"notice_seen_at", "scheduled_at",
                                                                       "order_sent_at", "order_answered_at"};

// When a live entry's notice was seen, scheduled, sent and answered (empty: unknown).
struct EntryTimings {
  std::string notice_seen_at;
  std::string scheduled_at;
  std::string order_sent_at;
  std::string order_answered_at;
};

// What a field value the entry cannot take throws: "매매일지 항목의 {name} 값이 올바르지
// 않습니다: {why}".
std::invalid_argument journal_field_error(std::string_view name, std::string_view why);

// The entry object of the file: every field, absent numbers as null. Throws
// std::invalid_argument for a number that is not finite (it must never reach the file).
nlohmann::ordered_json entry_to_json(const JournalEntry& entry);
// Throws std::invalid_argument when one of id, mode, source, status, strategy_id is missing
// or a value has the wrong type (null counts as missing for the other fields). Unknown keys
// are ignored; a missing created_at takes `created_at_default`.
JournalEntry entry_from_json(const nlohmann::ordered_json& object, const std::string& created_at_default);

// A fresh entry id: the first 12 hexadecimal characters of a random UUID.
std::string new_entry_id();

// Now as the journal writes times: UTC+9 ISO text to the second, from `clock` (the
// runtime's sleeper).
std::string journal_now(core::Sleeper& clock);

// An entry's side as the program reads it: "short" or "long" in any letter case (older and
// hand-edited files hold "SHORT", "Short"); absent for anything else.
std::optional<settings::Side> entry_side(std::string_view side);

// Percent of the entry price; a short (entry_side) gains when the price falls, any other side
// when it rises.
double compute_return_pct(std::string_view side, double entry_price, double exit_price);
// The return a closed entry records: compute_return_pct rounded to 4 decimals (ties to even).
double recorded_return_pct(std::string_view side, double entry_price, double exit_price);
// USDT profit of a closed entry (margin × leverage, else notional); absent otherwise.
std::optional<double> compute_trade_pnl_usdt(const JournalEntry& entry);

}  // namespace kestovan::journal
