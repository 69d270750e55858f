#pragma once
// The journal as the user works with it: reading it, the reconciliation with the exchanges,
// the reset with its new baseline, a close recorded by hand or sent to the exchange, the
// price edit, the delete, the export and the charts of the journal's trades.
//
// Threads: every member may be called from any thread; the ones that make requests
// (reconcile, reset, close_position) block for them and belong on a worker the program waits
// for before the Application goes. The jobs (current_total_job, extend_candles_job) hold what
// they need and may run on a worker that is abandoned. Journal writes go through the
// journal's own lock.
//
// Failures: reconcile, reset and the row writes throw what the journal or the exchanges
// threw; close_position reports its failures in its result.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backtest/backtest_charts.hpp"
#include "engine/position_exit.hpp"
#include "exchange/asset_rows.hpp"
#include "journal/journal_reconcile.hpp"
#include "journal/journal_store.hpp"
#include "service/application.hpp"

namespace kestovan::service {

using exchange::ExchangeAssetTable;

// The alert detail of an entry the reconciliation closed.
inline constexpr std::string_view SYNC_CLOSE_DETAIL = "거래소 동기화 (TP/SL·외부 청산)";

// The reset's outcome: the new baseline, where the old files went, and the balances read
// for it, as asset rows.
struct JournalResetResult {
  journal::JournalReset reset;
  ExchangeAssetTable assets;
};

// A close by hand at the exchange: the exit, whether it was sent from here rather than by the
// executor, and what was thrown, empty when nothing was.
struct PositionCloseResult {
  engine::PositionExit exit;
  bool direct = false;
  std::string failure;
};

enum class ExportOutcome { saved, into_state_directory };

class JournalService {
 public:
  // `application` must outlive the service and the flows it runs.
  explicit JournalService(Application& application) : application_(application) {}

  const std::filesystem::path& journal_path() const { return application_.files().journal; }
  std::vector<journal::JournalEntry> load() const;
  journal::JournalBaseline baseline() const;
  bool has_keys() const;
  // The program's clock, UTC+9.
  core::DateTime now() const;

  // Closes the open live entries whose positions `exchanges` no longer hold; each closed
  // entry gets its exit alert. Returns how many were closed.
  std::size_t reconcile(const std::vector<settings::Exchange>& exchanges, const core::LogSink& log) const;

  // Why a reset may not run now; absent when it may.
  std::optional<std::string> reset_refusal() const;
  // Keeps the old journal and charts aside, captures the new baseline of `exchanges` and
  // reads the asset rows with the margin of the weight choice (a label such as "30%").
  JournalResetResult reset(const std::vector<settings::Exchange>& exchanges, const std::string& weight_label) const;

  // The available USDT of `exchanges` with the keys held now; absent when none answered.
  std::function<std::optional<double>()> current_total_job(std::vector<settings::Exchange> exchanges) const;

  // Records a close in the journal only, if the entry is still as `seen`; a recorded close
  // of a live entry gets its exit alert.
  journal::ManualClose record_close(const journal::JournalEntry& seen, std::optional<double> entry_price,
                                    double exit_price, const std::string& reason) const;
  // Closes the entry's position at its exchange: through the running executor when one of
  // its tasks holds it, else from here.
  PositionCloseResult close_position(const journal::JournalEntry& entry) const;
  // Adds the candles up to the close to the entry's stored chart; a failure leaves it as it was.
  std::function<void()> extend_candles_job(const journal::JournalEntry& entry) const;

  void set_entry_price(const std::string& entry_id, double price) const;
  void delete_entry(const std::string& entry_id) const;
  // Saves the entries as CSV (a ".csv" target) or JSON; never into the state directory.
  ExportOutcome export_entries(const std::vector<journal::JournalEntry>& entries,
                               const std::filesystem::path& target) const;

  // The charts of the entries from the stored candles; what could not be drawn is told to `log`.
  std::vector<backtest::BacktestChartItem> chart_items(const std::vector<journal::JournalEntry>& entries,
                                                       const core::LogSink& log) const;

  // The exit alert of a live entry; nothing for a paper one.
  void alert_exit(const journal::JournalEntry& entry, const std::string& detail) const;

 private:
  core::Sleeper& sleeper() const;
  journal::JournalFiles journal_files() const;
  exchange::ExchangeAccess access(core::HttpSession& session) const;

  Application& application_;
};

// Whether writing `target` would write into the state directory (the journal, its charts or
// any other state file), following links and "..".
bool is_state_file(const std::filesystem::path& target, const std::filesystem::path& state_dir);

}  // namespace kestovan::service
