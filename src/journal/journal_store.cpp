/*
 * Implements the journal's changes on top of edit_journal, load_journal and save_journal. Each
 * public call takes journal_mutex, then gives edit_journal either a new entry to append, or an
 * entry id with a callback that returns keep, drop or refuse for the matching entry. The call
 * returns the edit's changed entry or its written flag. Clock text comes from journal_now(clock),
 * read once per call wherever one instant is stamped more than once. The builders assemble entries
 * from a trade signal and an order result, then append them through the same path.
 */
#include "journal/journal_store.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Takes a pointer to an optional price member, so one check serves both entry_price and
// exit_price. An absent price passes. Zero, negatives and NaN fail, since !(NaN > 0) is true. The
// throw leaves update_entry's callback before it replaces the entry.
void require_price(const JournalEntry& entry, JournalField::Real field, std::string_view name) {
  const auto& value = entry.*field;
  if (value && !(*value > 0.0)) throw journal_field_error(name, "0보다 큰 가격이어야 합니다");
}

// The notice fields, symbol, side and times every engine entry takes from its signal.
JournalEntry entry_from_signal(const strategy::TradeSignal& signal, const std::string& now) {
  const auto& notice = signal.notice_event.notice;
  JournalEntry entry;
  entry.id = new_entry_id();
  entry.source = settings::to_text(settings::JournalSource::NOTICE_ENGINE);
  entry.strategy_id = std::string(settings::to_text(signal.strategy_id));
  // A notice id of 0 is stored as empty text, not "0".
  entry.notice_id = notice.id != 0 ? std::to_string(notice.id) : "";
  entry.notice_title = notice.title;
  entry.notice_source = signal.notice_event.resolved_source();
  entry.notice_published_at = notice.published_at;
  entry.symbol = signal.symbol;
  entry.side = std::string(settings::to_text(signal.side));
  entry.entry_time = core::to_iso(signal.entry_time);
  // The signal's exit deadline fills exit_time up front; record_close overwrites it with the
  // actual exit.
  entry.exit_time = core::to_iso(signal.exit_deadline);
  entry.created_at = now;
  return entry;
}

// The order result's fields, shared by both live records.
void take_order_result(JournalEntry& entry, const exchange::ShortEntryResult& result, double margin_usdt, int leverage,
                       std::string_view weight_label) {
  entry.mode = settings::to_text(settings::TradingMode::LIVE);
  // A failed order is still journaled, as an error entry carrying the result's message. Only an ok
  // result becomes open.
  entry.status = settings::to_text(result.ok ? settings::JournalStatus::OPEN : settings::JournalStatus::ERROR);
  entry.exchange = std::string(settings::to_text(result.exchange));
  entry.market = result.market;
  entry.entry_price = result.entry_price;
  entry.quantity = result.quantity;
  entry.tp_price = result.tp_price;
  entry.sl_price = result.sl_price;
  entry.order_id = result.order_id;
  entry.message = result.message;
  entry.margin_usdt = margin_usdt;
  entry.leverage = leverage;
  entry.weight_label = std::string(weight_label);
  // Prefers the estimated notional when it is present and nonzero. An estimate of 0 with a
  // notional of 150 gives 150; an estimate of 148 gives 148.
  const bool has_estimate = result.estimated_notional_usdt && *result.estimated_notional_usdt != 0.0;
  entry.notional_usdt = has_estimate ? result.estimated_notional_usdt : result.notional_usdt;
}

}  // namespace

JournalEntry append_entry(const fs::path& path, core::Sleeper& clock, JournalEntry entry) {
  // The lock spans edit_journal's read and write. The entry is returned as built, with the id it
  // was given.
  std::lock_guard lock(journal_mutex());
  edit_journal(path, {entry, std::nullopt, true, {}}, journal_now(clock));
  return entry;
}

std::optional<JournalEntry> update_entry(const fs::path& path, core::Sleeper& clock, std::string_view entry_id,
                                         const ordered_json& fields) {
  // Checked before the lock is taken, so a malformed request fails without touching the file.
  if (!fields.is_object()) throw std::invalid_argument("매매일지 변경 값은 객체여야 합니다");
  // Decided from the request's keys, not from whether the values differ, so resending the same
  // entry price still recomputes the return.
  const bool return_inputs_change =
      fields.contains("entry_price") || fields.contains("exit_price") || fields.contains("side");
  std::lock_guard lock(journal_mutex());
  const auto& names = journal_field_names();
  return edit_journal(
             path,
             {std::nullopt, entry_id, true,
              [&](JournalEntry& entry) {
                // Merges by round-tripping through JSON: the entry is serialized, the known names
                // are overwritten, and the object is parsed back with the stored created_at passed
                // along. Type errors therefore surface in entry_from_json.
                ordered_json object = entry_to_json(entry);
                for (const auto& [name, value] : fields.items()) {
                  // Keys outside journal_field_names are skipped, so a request cannot add fields.
                  if (std::find(names.begin(), names.end(), name) != names.end()) object[name] = value;
                }
                JournalEntry updated = entry_from_json(object, entry.created_at);
                require_price(updated, &JournalEntry::entry_price, "entry_price");
                require_price(updated, &JournalEntry::exit_price, "exit_price");
                // Only a closed entry with both prices gets a recomputed return. Any other entry
                // keeps whatever return_pct the merge left.
                if (return_inputs_change && updated.journal_status() == settings::JournalStatus::CLOSED &&
                    updated.entry_price && updated.exit_price) {
                  updated.return_pct = recorded_return_pct(updated.side, *updated.entry_price, *updated.exit_price);
                }
                entry = std::move(updated);
                return EntryFate::keep;
              }},
             journal_now(clock))
      .changed;
}

bool delete_entry(const fs::path& path, core::Sleeper& clock, std::string_view entry_id) {
  std::lock_guard lock(journal_mutex());
  // Returns edit_journal's written flag, not an entry.
  return edit_journal(path, {std::nullopt, entry_id, false, [](JournalEntry&) { return EntryFate::drop; }},
                      journal_now(clock))
      .written;
}

void clear_journal(const fs::path& path, core::Sleeper& clock) {
  std::lock_guard lock(journal_mutex());
  // Writes an empty list over the journal; unlike clear_journal_keeping_copy, nothing is kept
  // aside.
  save_journal({}, path, clock);
}

std::optional<fs::path> clear_journal_keeping_copy(const fs::path& path, core::Sleeper& clock, std::string_view stamp) {
  std::lock_guard lock(journal_mutex());
  // The move aside and the empty save run under one lock, so no other change can be written
  // between them.
  auto kept = core::keep_file_aside(path, "reset", stamp);
  save_journal({}, path, clock);
  return kept;
}

namespace {

// Records the close of an entry that has an entry price above 0, at `now` unless the exit
// time is given.
void record_close(JournalEntry& entry, double exit_price, std::optional<std::string> exit_time,
                  std::string_view exit_reason, const std::string& now) {
  entry.status = settings::to_text(settings::JournalStatus::CLOSED);
  entry.exit_price = exit_price;
  // A given exit time, such as a deadline, is kept. Otherwise the exit is stamped with the same
  // now as closed_at.
  entry.exit_time = exit_time ? std::move(*exit_time) : now;
  entry.exit_reason = std::string(exit_reason);
  // entry_price is dereferenced without a check; both callers test has_entry_price before reaching
  // this.
  entry.return_pct = recorded_return_pct(entry.side, *entry.entry_price, exit_price);
  entry.closed_at = now;
}

// A stored price of 0 or below counts as no price.
bool has_entry_price(const JournalEntry& entry) { return entry.entry_price && *entry.entry_price > 0.0; }

}  // namespace

std::optional<JournalEntry> close_entry(const fs::path& path, core::Sleeper& clock, std::string_view entry_id,
                                        double exit_price, std::optional<std::string> exit_time,
                                        std::string_view exit_reason, CloseScope scope) {
  // Refused before locking: NaN and infinities fail isfinite, and 0 or negative prices fail the
  // second test.
  if (!std::isfinite(exit_price) || !(exit_price > 0.0)) return std::nullopt;
  std::lock_guard lock(journal_mutex());
  // One reading serves as closed_at, the default exit time and the edit's timestamp, so all three
  // agree exactly.
  const std::string now = journal_now(clock);
  return edit_journal(path,
                      {std::nullopt, entry_id, true,
                       [&](JournalEntry& entry) {
                         if (!has_entry_price(entry)) return EntryFate::refuse;
                         // With only_open, an entry that is already closed or in error is never
                         // closed again by an automatic exit.
                         if (scope == CloseScope::only_open && !entry.is_open()) return EntryFate::refuse;
                         record_close(entry, exit_price, exit_time, exit_reason, now);
                         return EntryFate::keep;
                       }},
                      now)
      .changed;
}

ManualClose close_entry_as_seen(const fs::path& path, core::Sleeper& clock, const JournalEntry& seen,
                                std::optional<double> entry_price, double exit_price, std::string_view exit_reason) {
  // Starts as not_found. The callback overwrites the outcome only when it reaches the entry, so an
  // id missing from the journal keeps this value.
  ManualClose result{ManualCloseOutcome::not_found, std::nullopt};
  // A bad exit price is reported with the same outcome as a missing entry price.
  if (!std::isfinite(exit_price) || !(exit_price > 0.0)) {
    result.outcome = ManualCloseOutcome::no_entry_price;
    return result;
  }
  std::lock_guard lock(journal_mutex());
  const std::string now = journal_now(clock);
  result.entry = edit_journal(path,
                              {std::nullopt, seen.id, true,
                               [&](JournalEntry& entry) {
                                 // Compares only status and the exit fields against the copy the
                                 // user saw. Edits to other fields since then, the entry price
                                 // among them, do not block the close.
                                 const bool as_seen =
                                     entry.status == seen.status && entry.exit_price == seen.exit_price &&
                                     entry.exit_time == seen.exit_time && entry.exit_reason == seen.exit_reason;
                                 if (!as_seen) {
                                   result.outcome = ManualCloseOutcome::changed;
                                   return EntryFate::refuse;
                                 }
                                 // The given price is applied before the has_entry_price check, so
                                 // the user can supply a price the entry lacked. On refusal,
                                 // nothing is written.
                                 if (entry_price) entry.entry_price = *entry_price;
                                 if (!has_entry_price(entry)) {
                                   result.outcome = ManualCloseOutcome::no_entry_price;
                                   return EntryFate::refuse;
                                 }
                                 record_close(entry, exit_price, std::nullopt, exit_reason, now);
                                 result.outcome = ManualCloseOutcome::closed;
                                 return EntryFate::keep;
                               }},
                              now)
                     .changed;
  return result;
}

JournalEntry record_paper_signal(const fs::path& path, core::Sleeper& clock, const strategy::TradeSignal& signal,
                                 const market::ExchangeMarket& market, const settings::StrategyTiming& timing) {
  // The same now is used for created_at and for the append.
  JournalEntry entry = entry_from_signal(signal, journal_now(clock));
  entry.mode = settings::to_text(settings::TradingMode::PAPER);
  entry.status = settings::to_text(settings::JournalStatus::OPEN);
  entry.exchange = std::string(settings::to_text(market.exchange));
  entry.market = market.market;
  const auto [sl, tp] = timing.sl_tp_for(signal.strategy_id);
  // The sl and tp fractions are multiplied by 100 for display, so 0.03 is shown from 3.
  entry.message = fmt::format("모의투자 진입 예정 · SL {}% / TP {}%", core::format_general(sl * 100.0),
                              core::format_general(tp * 100.0));
  return append_entry(path, clock, std::move(entry));
}

JournalEntry record_live_notice_trade(const fs::path& path, core::Sleeper& clock,
                                      const exchange::ShortEntryResult& result, const strategy::TradeSignal& signal,
                                      double margin_usdt, int leverage, std::string_view weight_label,
                                      const EntryTimings& timings, std::string_view entry_id) {
  // Read once, for created_at and for the edit's timestamp on the preset-id path.
  const std::string now = journal_now(clock);
  JournalEntry entry = entry_from_signal(signal, now);
  take_order_result(entry, result, margin_usdt, leverage, weight_label);
  entry.notice_seen_at = timings.notice_seen_at;
  entry.scheduled_at = timings.scheduled_at;
  entry.order_sent_at = timings.order_sent_at;
  entry.order_answered_at = timings.order_answered_at;
  // Without a preset id, the entry keeps the fresh id from entry_from_signal and takes the
  // ordinary append.
  if (entry_id.empty()) return append_entry(path, clock, std::move(entry));
  entry.id = std::string(entry_id);
  // The lookup and the append share one lock, so a concurrent call with the same id cannot append
  // a duplicate between them.
  std::lock_guard lock(journal_mutex());
  for (auto& recorded : load_journal(path, clock)) {
    // A matching id returns the entry already recorded, not the one built from this result.
    if (recorded.id == entry.id) return std::move(recorded);
  }
  edit_journal(path, {entry, std::nullopt, true, {}}, now);
  return entry;
}

JournalEntry record_live_short(const fs::path& path, core::Sleeper& clock, const exchange::ShortEntryResult& result,
                               std::string_view symbol, double margin_usdt, int leverage, std::string_view weight_label,
                               std::string_view strategy_id, std::string_view notice_title) {
  JournalEntry entry;
  entry.id = new_entry_id();
  entry.source = settings::to_text(settings::JournalSource::MANUAL);
  entry.strategy_id = std::string(strategy_id);
  entry.notice_title = std::string(notice_title);
  entry.symbol = std::string(symbol);
  // The side is always short, whatever the result says.
  entry.side = settings::to_text(settings::Side::SHORT);
  // entry_time and created_at share one clock reading.
  entry.entry_time = journal_now(clock);
  entry.created_at = entry.entry_time;
  take_order_result(entry, result, margin_usdt, leverage, weight_label);
  return append_entry(path, clock, std::move(entry));
}

}  // namespace kestovan::journal
