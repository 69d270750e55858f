#pragma once
// The journal's changes: append, update, delete, clear and close an entry, and the builders
// of the entries the engines and the window record. Each reads the whole file, changes it
// and writes it back atomically (journal_file); nothing is cached between calls.
//
// Threads: every change holds journal_mutex() from its read to the end of its write, so
// writers on several threads never lose each other's changes.
//
// Clock: every time a change stamps (created_at, an exit now, closed_at, the file's
// updated_at) is `clock`'s now as UTC+9 wall-clock text; pass the runtime's sleeper.
//
// Failures: as journal_file; write failures throw core::FileWriteError.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sleeper.hpp"
#include "exchange/futures_account.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_file.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::journal {

JournalEntry append_entry(const std::filesystem::path& path, core::Sleeper& clock, JournalEntry entry);
// `fields`: an object of field names and new values (null clears an optional field; other
// names are dropped). A closed entry whose entry price, exit price or side is changed gets
// its return recomputed (recorded_return_pct). Absent when no entry has the id. Throws std::invalid_argument, writing
// nothing, when a value has the wrong type or an entry or exit price is not a finite number
// above 0.
std::optional<JournalEntry> update_entry(const std::filesystem::path& path, core::Sleeper& clock,
                                         std::string_view entry_id, const nlohmann::ordered_json& fields);
bool delete_entry(const std::filesystem::path& path, core::Sleeper& clock, std::string_view entry_id);
void clear_journal(const std::filesystem::path& path, core::Sleeper& clock);
// Under the journal mutex: moves the journal to "<name>.reset-<stamp>" and writes an empty
// one. The path it was kept at, or absent when there was no journal file.
std::optional<std::filesystem::path> clear_journal_keeping_copy(const std::filesystem::path& path, core::Sleeper& clock,
                                                                std::string_view stamp);

// Which entries an automatic close (deadline exit, reconciliation) may record over: only
// what is still open, so a close is recorded once. A close by hand goes through
// close_entry_as_seen.
enum class CloseScope { only_open };

// Absent, writing nothing, when no entry has the id, the entry has no entry price above 0,
// the exit price is not a finite number above 0, or the scope refuses the entry's status.
// Without `exit_time` the exit is now.
std::optional<JournalEntry> close_entry(const std::filesystem::path& path, core::Sleeper& clock,
                                        std::string_view entry_id, double exit_price,
                                        std::optional<std::string> exit_time, std::string_view exit_reason,
                                        CloseScope scope);

enum class ManualCloseOutcome {
  closed,
  changed,         // closed (or its exit changed) since the user saw it: nothing written
  no_entry_price,  // no entry price above 0, none given either: nothing written
  not_found,       // no entry with that id (deleted meanwhile): nothing written
};
struct ManualClose {
  ManualCloseOutcome outcome = ManualCloseOutcome::not_found;
  std::optional<JournalEntry> entry;  // the closed entry when `closed`
};

// A close by hand of the entry the user saw as `seen`: recorded only while the entry still
// has the status and exit (price, time, reason) it had then, checked under the journal
// mutex, so a deadline exit or a reconciliation that closed it meanwhile is never
// overwritten. `entry_price`, when given, replaces the entry price in the same write. The
// exit is now. Exit prices that are not finite numbers above 0 are refused like a missing
// entry price.
ManualClose close_entry_as_seen(const std::filesystem::path& path, core::Sleeper& clock, const JournalEntry& seen,
                                std::optional<double> entry_price, double exit_price, std::string_view exit_reason);

// Builders: each makes a new entry, appends it to the journal at `path` and returns it.
JournalEntry record_paper_signal(const std::filesystem::path& path, core::Sleeper& clock,
                                 const strategy::TradeSignal& signal, const market::ExchangeMarket& market,
                                 const settings::StrategyTiming& timing);
// With `entry_id` the entry takes that id, chosen before the order left; when the journal
// already holds an entry of that id (recorded before a crash cut its caller short), that
// entry is returned and nothing is written.
JournalEntry record_live_notice_trade(const std::filesystem::path& path, core::Sleeper& clock,
                                      const exchange::ShortEntryResult& result, const strategy::TradeSignal& signal,
                                      double margin_usdt, int leverage, std::string_view weight_label,
                                      const EntryTimings& timings = {}, std::string_view entry_id = {});
JournalEntry record_live_short(const std::filesystem::path& path, core::Sleeper& clock,
                               const exchange::ShortEntryResult& result, std::string_view symbol, double margin_usdt,
                               int leverage, std::string_view weight_label = {},
                               std::string_view strategy_id = MANUAL_SHORT_STRATEGY_ID,
                               std::string_view notice_title = {});

}  // namespace kestovan::journal
