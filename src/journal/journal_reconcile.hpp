#pragma once
// Services around the journal: reconciliation of open live entries with the positions the
// exchanges report, the baseline of available USDT captured at each journal reset, and the
// reset itself.
//
// Threads: reconciliation runs on its caller's thread (the live executor's, or a short-lived
// one of the window); runs may overlap, since each close goes through the journal mutex and
// closes only an entry that is still open. `on_closed` is called on the reconciling thread.
//
// Failures: an exchange that could not be checked (no key set, a failed request) has its
// entries left open and named in the log; a failed price request closes at the entry price;
// candle extension never fails a run. Journal store errors and position replies that cannot
// be read propagate. Baseline reading never fails.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "exchange/exchange_credentials.hpp"
#include "exchange/positions.hpp"
#include "exchange/signed_request.hpp"
#include "journal/journal_store.hpp"

namespace kestovan::journal {

// The journal's files in one state directory.
struct JournalFiles {
  std::filesystem::path journal;
  std::filesystem::path candles;
  std::filesystem::path baseline;

  static JournalFiles in(const std::filesystem::path& state_dir);
};

struct ReconcileOptions {
  // Exchanges whose positions are queried; absent or empty: every exchange with keys.
  std::optional<std::vector<settings::Exchange>> exchanges;
  // One text per line, each ending with a line break.
  core::LogSink log;
  std::function<void(const JournalEntry&)> on_closed;
  // When set, told of every position an answering exchange lists that no open live entry
  // holds (the exchanges are then asked even when no entry is open).
  std::function<void(const exchange::OpenPosition&)> on_untracked;
  bool extend_candles = true;
};

// The exchange's record of how the entry's position closed: find_exchange_close for the
// entry's contract and side since it was opened (its entry time, else its creation). Absent
// when it has none, or when the entry tells no opening time. Throws RequestError when the
// history cannot be read.
std::optional<exchange::ExchangeClose> find_entry_close(const JournalEntry& entry, settings::Exchange exchange,
                                                        settings::Side side,
                                                        const exchange::ExchangeCredentials& credentials,
                                                        const exchange::ExchangeAccess& access);

// A position missing from an exchange's list is looked for once more after this pause
// before its entry is closed.
inline constexpr core::Seconds RECONCILE_CONFIRM_PAUSE{1.0};

// The entries this run closed ("sync"), in journal order. An entry is closed only when two
// listings of its exchange, one after the other, both lack its position.
std::vector<JournalEntry> reconcile_journal_positions(const JournalFiles& files,
                                                      const exchange::ExchangeCredentialsStore& credentials,
                                                      const exchange::ExchangeAccess& access,
                                                      const ReconcileOptions& options = {});

struct JournalBaseline {
  std::string captured_at;  // UTC+9 "YYYY-MM-DD HH:MM:SS"; empty when none was captured
  exchange::ExchangeFigures exchanges;

  double total_usdt() const;

  bool operator==(const JournalBaseline&) const = default;
};

JournalBaseline load_journal_baseline(const std::filesystem::path& path);
std::filesystem::path save_journal_baseline(const JournalBaseline& baseline, const std::filesystem::path& path);
void clear_journal_baseline(const std::filesystem::path& path);

// Available USDT of the given exchanges (or of those with keys) now, saved as the baseline.
JournalBaseline capture_journal_baseline(const exchange::ExchangeCredentialsStore& credentials,
                                         const std::vector<settings::Exchange>& exchanges,
                                         const std::filesystem::path& path, const exchange::BasisContext& context);
// The total available USDT of the given exchanges (or of those with keys); absent when none
// gave a figure.
std::optional<double> sum_available_usdt(const exchange::ExchangeCredentialsStore& credentials,
                                         const std::vector<settings::Exchange>& exchanges,
                                         const exchange::BasisContext& context);

// Why the journal may not be reset now, in Korean for a message box; absent when it may. A
// reset never wipes what is still running: not while the engines run (they record entries),
// not while live entries are open (their closes still have to be recorded).
std::optional<std::string> journal_reset_refusal(const JournalFiles& files, core::Sleeper& clock, bool engines_running);

struct JournalReset {
  JournalBaseline baseline;
  // Exchanges asked for the new baseline whose balance could not be read (left out of it).
  std::vector<settings::Exchange> unread;
  // Where the old journal and the old charts were kept ("<name>.reset-<UTC+9 time>"), when
  // there were any.
  std::optional<std::filesystem::path> journal_kept;
  std::optional<std::filesystem::path> candles_kept;
};

// Keeps the journal and the stored charts aside (the same ".reset-<UTC+9 time>" suffix for
// both), writes an empty journal and captures a new baseline, in that order; a failing step
// throws and leaves the earlier ones done. The caller checks journal_reset_refusal first.
JournalReset reset_journal_session(const JournalFiles& files, const exchange::ExchangeCredentialsStore& credentials,
                                   const std::vector<settings::Exchange>& exchanges,
                                   const exchange::BasisContext& context);
// "잔고를 읽지 못한 거래소: Gate, Bybit — 시작자산에서 제외됨", or empty when every balance was read.
std::string unread_balances_text(const std::vector<settings::Exchange>& unread);

}  // namespace kestovan::journal
