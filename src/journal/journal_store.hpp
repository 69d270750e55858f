#pragma once
// The trade journal: one JSON file holding every trade the engines or the user opened, newest
// first. Every change reads the whole file, changes it and writes it back atomically under
// one process-wide mutex; nothing is cached between calls.
//
// Threads: the changing operations (append, update, delete, clear, close) hold the journal
// mutex from their read to the end of their write, so writers on several threads never lose
// each other's changes. load_journal and save_journal take no lock; writes are atomic, so a
// reader sees the old or the new file, never half of one.
//
// Clock: every time the journal stamps (created_at, an exit now, closed_at, the file's
// updated_at, and created_at for an entry read without one) is `clock`'s now as UTC+9
// wall-clock text; pass the runtime's sleeper.
//
// Failures: a missing or unreadable file reads as an empty journal; the next write keeps an
// unparseable file aside (".corrupt-<time>") before replacing it. An entry object the
// program cannot use (a required field missing, a value of the wrong type) is left out of
// what the operations return and written back unchanged, in its place. Write failures throw
// core::FileWriteError.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "exchange/futures_account.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::journal {

std::filesystem::path journal_path(const std::filesystem::path& state_dir);

inline constexpr std::string_view MANUAL_SHORT_STRATEGY_ID = "수동숏";

// One trade. The texts hold what the file holds ("paper"/"live", "open"/"closed"/"error",
// "bitget", "short", …), so values written by other versions or by hand survive a rewrite.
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

  std::string exchange_label() const;  // "Bitget", or the key itself when unknown
  bool is_closed() const;              // status "closed" with a return

  bool operator==(const JournalEntry&) const = default;
};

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

// The entry object of the file: every field, absent numbers as null. Throws
// std::invalid_argument for a number that is not finite (it must never reach the file).
nlohmann::ordered_json entry_to_json(const JournalEntry& entry);
// Throws std::invalid_argument when one of id, mode, source, status, strategy_id is missing
// or a value has the wrong type (null counts as missing for the other fields). Unknown keys
// are ignored; a missing created_at takes `created_at_default`.
JournalEntry entry_from_json(const nlohmann::ordered_json& object, const std::string& created_at_default);

// A fresh entry id: the first 12 hexadecimal characters of a random UUID.
std::string new_entry_id();

// `log` receives one warning line when some entry objects could not be used.
std::vector<JournalEntry> load_journal(const std::filesystem::path& path, core::Sleeper& clock,
                                       const core::LogSink& log = {});
std::filesystem::path save_journal(const std::vector<JournalEntry>& entries, const std::filesystem::path& path,
                                   core::Sleeper& clock);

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

// Statistics of one strategy (or of the whole journal): "count" closed entries, "open",
// "wins", "losses", "win_rate", "total_return_pct", "avg_return_pct".
struct StrategyStats {
  int count = 0;
  int open = 0;
  int wins = 0;
  int losses = 0;
  double win_rate = 0.0;
  double total_return_pct = 0.0;
  double avg_return_pct = 0.0;

  bool operator==(const StrategyStats&) const = default;
};

struct JournalSummary {
  int total = 0;
  int open_count = 0;
  int closed_count = 0;
  int wins = 0;
  int losses = 0;
  double win_rate = 0.0;
  double total_return_pct = 0.0;
  double avg_return_pct = 0.0;
  // In the order the strategies are first met.
  std::vector<std::pair<std::string, StrategyStats>> by_strategy;
};

JournalSummary summarize_journal(const std::vector<JournalEntry>& entries);

struct NoticeTradeRecord {
  std::string entry_id;
  std::string notice_id;
  std::string notice_title;
  std::string notice_source;
  std::string notice_published_at;
  std::string strategy_id;
  std::string symbol;
  std::string exchange;
  std::string side;
  std::string mode;
  std::string status;
  std::optional<double> return_pct;
  std::string entry_time;
  std::string exit_time;
  std::string exit_reason;

  bool operator==(const NoticeTradeRecord&) const = default;
};

// Notice trades newest first; error entries, entries without a symbol and manual entries
// without a title are left out.
std::vector<NoticeTradeRecord> notice_trade_records(const std::vector<JournalEntry>& entries);

// (label, running sum of returns) over the closed entries in time order.
std::vector<std::pair<std::string, double>> cumulative_returns(const std::vector<JournalEntry>& entries);

// The entries as a spreadsheet file: UTF-8 with a byte-order mark, a heading row of the
// field names (the timing fields too), one row per entry. Text that a spreadsheet would
// run as a formula is written with a leading apostrophe. Atomic; throws core::FileWriteError.
std::filesystem::path export_journal_csv(const std::vector<JournalEntry>& entries, const std::filesystem::path& path);

}  // namespace kestovan::journal
