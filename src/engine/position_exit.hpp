#pragma once
// Closing one position at its exchange and recording the exit in the journal: a reduce-only
// market order of the position's own quantity, the exit priced at that order's fill, and the
// journal entry closed at it only while it is still open. The live executor closes its tasks
// this way (at the deadline, or at once when asked by hand), and a close by hand goes the
// same way when no executor task holds the position (the engines stopped, or the entry is
// from an earlier run).
//
// Threads: no shared state; runs on its caller's thread (the executor's scheduler, a window
// worker) and makes its requests there. Journal writes go through the journal mutex.
//
// Failures: a close the exchange refuses is a result ("refused", with the exchange's words)
// and leaves the journal as it was. Journal write failures throw.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "exchange/exchange_credentials.hpp"
#include "exchange/futures_account.hpp"
#include "exchange/signed_request.hpp"
#include "journal/journal_store.hpp"

namespace kestovan::engine {

// The log and alert label of a close asked for by hand, and its journal exit reason.
inline constexpr std::string_view MANUAL_CLOSE_LABEL = "수동 청산";
inline constexpr std::string_view MANUAL_EXIT_REASON = "manual";

// One position to close and the journal entry that records it. The quantity is in the
// exchange's unit (coins on Bitget and Bybit, contracts on Gate): the unit entries fill and
// the journal records, and the one close orders take.
struct PositionToClose {
  settings::Exchange exchange = settings::Exchange::BITGET;
  std::string symbol;
  settings::Side side = settings::Side::SHORT;
  double quantity = 0.0;
  std::string market;  // the contract name; empty: the market-name rule
  std::optional<double> entry_price;
  std::string journal_id;
};

enum class ExitOutcome {
  closed,          // the order went through; `entry` is the journal entry closed at its price
  refused,         // the exchange refused the order, or it was never sent: the entry stays open
  already_closed,  // the journal entry was no longer open: its close stands, as recorded
  not_held,        // no executor task holds the entry's position (the executor's answer only)
};

struct PositionExit {
  ExitOutcome outcome = ExitOutcome::not_held;
  std::string message;  // the exchange's words on the close order, or why none was sent
  std::optional<double> exit_price;
  bool priced_by_fill = false;  // the exit price is the close order's own average fill
  // The closed entry; absent for `closed` only when there was no entry price to record a
  // return against.
  std::optional<journal::JournalEntry> entry;

  // An outcome reached without a close order going through.
  static PositionExit without_order(ExitOutcome outcome, std::string message = {}) {
    PositionExit exit;
    exit.outcome = outcome;
    exit.message = std::move(message);
    return exit;
  }
};

// Sends the reduce-only close of `position`. When the exchange takes it, `on_closed` runs at
// once (the position is gone, whatever fails next); then the exit is priced — the order's
// fill; when the exchange did not report one (the position was already gone, closed by its
// take-profit or stop-loss, or the fill went unasked) the exchange's record of the close,
// at its time and, when it names the trigger, with take_profit or stop_loss as the reason;
// without a record the last price, and when that fails too the entry price, each fallback
// told to `note` — and the journal entry is closed at that price, `exit_time` and
// `exit_reason`, only while it is still open (else `already_closed`).
PositionExit close_and_record(const PositionToClose& position, const exchange::ExchangeCredentials& credentials,
                              const exchange::ExchangeAccess& access, const std::filesystem::path& journal,
                              core::DateTime exit_time, std::string_view exit_reason,
                              const std::function<void(const std::string&)>& note,
                              const std::function<void(const exchange::CloseResult&)>& on_closed = {});

// "{label} {SIDE} {symbol} @ {exchange} · 수량 {quantity} · {return} · {message}", the log text of
// a recorded exit (callers add their prefix).
std::string exit_log_text(std::string_view label, const PositionToClose& position, const PositionExit& exit);
// The exit alert of a recorded exit, with the detail "{label} · {message}".
std::string exit_alert_text(std::string_view label, const PositionExit& exit);

// Where a close by hand reports: log texts (each ending with a line break) and alert texts.
struct ExitReports {
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> notify;
};

// A close by hand of an open live entry's position, for when no executor task holds it. The
// journal is read first: an entry that is no longer open is left alone, without an order
// (`already_closed`). Otherwise the entry's journaled quantity, exchange, market and side are
// closed and recorded as close_and_record does, exit reason "manual" at `now`, with the log
// line and the exit alert the executor gives ("[매매일지] 수동 청산 …"). An entry that names no
// known exchange or side, has no quantity or entry price, or whose exchange has no API keys
// is refused before any order.
PositionExit close_entry_position(const journal::JournalEntry& entry,
                                  const exchange::ExchangeCredentialsStore& credentials,
                                  const exchange::ExchangeAccess& access, const std::filesystem::path& journal,
                                  core::DateTime now, const ExitReports& reports);

}  // namespace kestovan::engine
