/*
 * Serves the journal views: it reads and edits the journal file, reconciles and resets it against
 * the exchanges, closes positions and exports or charts entries, all through the Application's
 * files, keys, runtime and controller. Each call that reaches an exchange makes its own HTTP
 * session and builds an ExchangeAccess over it, and the jobs capture what they need so they can
 * run on a worker. Exits found by reconciling or recorded by hand are alerted through alert_exit,
 * which passes on live entries only.
 */
#include "service/journal_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/clock.hpp"
#include "core/csv.hpp"
#include "core/http.hpp"
#include "engine/engine_controller.hpp"
#include "journal/journal_charts.hpp"
#include "journal/journal_views.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::service {

namespace {

// The access holds a pointer to the session, so the session must outlive every use of the returned
// access.
exchange::ExchangeAccess access_of(const core::Runtime& runtime, core::HttpSession& session) {
  return exchange::ExchangeAccess{&session, runtime.endpoints, runtime.sleeper};
}

}  // namespace

journal::JournalFiles JournalService::journal_files() const {
  return journal::JournalFiles::in(application_.files().dir);
}

exchange::ExchangeAccess JournalService::access(core::HttpSession& session) const {
  return access_of(application_.runtime(), session);
}

core::Sleeper& JournalService::sleeper() const { return application_.runtime().sleeper; }

core::DateTime JournalService::now() const { return core::to_kst(application_.runtime().sleeper.now()); }

std::vector<journal::JournalEntry> JournalService::load() const {
  return journal::load_journal(application_.files().journal, sleeper(), application_.runtime().log);
}

journal::JournalBaseline JournalService::baseline() const {
  return journal::load_journal_baseline(journal_files().baseline);
}

// True when at least one exchange has keys configured in the current store.
bool JournalService::has_keys() const { return !application_.keys().current().configured_exchanges().empty(); }

std::size_t JournalService::reconcile(const std::vector<settings::Exchange>& exchanges,
                                      const core::LogSink& log) const {
  core::HttpSession session;
  journal::ReconcileOptions options;
  options.exchanges = exchanges;
  options.log = log;
  // Each position reconciling closes is alerted with the sync detail; the count returned is the
  // number of entries reconciling reports.
  options.on_closed = [this](const journal::JournalEntry& entry) { alert_exit(entry, std::string(SYNC_CLOSE_DETAIL)); };
  return journal::reconcile_journal_positions(journal_files(), application_.keys().current(), access(session), options)
      .size();
}

std::optional<std::string> JournalService::reset_refusal() const {
  // The controller's running state goes into the refusal check.
  return journal::journal_reset_refusal(journal_files(), sleeper(), application_.controller().running());
}

JournalResetResult JournalService::reset(const std::vector<settings::Exchange>& exchanges,
                                         const std::string& weight_label) const {
  core::HttpSession session;
  // One session serves both the reset and the asset fetch that follows it.
  const exchange::BasisContext context{access(session), {}};
  const auto credentials = application_.keys().current();
  JournalResetResult result;
  result.reset = journal::reset_journal_session(journal_files(), credentials, exchanges, context);
  // Balances are fetched after the reset, with the weight parsed from its label and the day's
  // basis file passed along.
  result.assets = exchange::fetch_exchange_asset_rows(credentials, exchange::parse_weight_pct(weight_label),
                                                      std::nullopt, application_.files().daily_basis, context);
  return result;
}

std::function<std::optional<double>()> JournalService::current_total_job(
    std::vector<settings::Exchange> exchanges) const {
  // Keys are copied when the job is made, so a later key change leaves a job already handed out as
  // it was; the runtime is held by reference and must outlive the job.
  return [&runtime = application_.runtime(), credentials = application_.keys().current(),
          exchanges = std::move(exchanges)]() -> std::optional<double> {
    core::HttpSession session;
    return journal::sum_available_usdt(credentials, exchanges, {access_of(runtime, session), {}});
  };
}

journal::ManualClose JournalService::record_close(const journal::JournalEntry& seen, std::optional<double> entry_price,
                                                  double exit_price, const std::string& reason) const {
  auto close =
      journal::close_entry_as_seen(application_.files().journal, sleeper(), seen, entry_price, exit_price, reason);
  // Only an entry actually closed by this call is alerted, with the detail "수동 청산 (" plus the
  // reason and ")".
  if (close.outcome == journal::ManualCloseOutcome::closed && close.entry) {
    alert_exit(*close.entry, fmt::format("수동 청산 ({})", reason));
  }
  return close;
}

PositionCloseResult JournalService::close_position(const journal::JournalEntry& entry) const {
  PositionCloseResult result;
  try {
    // The executor closes what one of its tasks holds, on its own thread; anything else is
    // closed from here.
    result.exit = application_.controller().request_close(entry.id).get();
    // not_held means no executor task holds the entry; only then is the close made directly from
    // here, with result.direct set.
    if (result.exit.outcome == engine::ExitOutcome::not_held) {
      result.direct = true;
      core::HttpSession session;
      const engine::ExitReports reports{[this](const std::string& text) { application_.log(text); },
                                        [this](const std::string& text) { application_.live_alert(text); }};
      result.exit = engine::close_entry_position(entry, application_.keys().current(), access(session),
                                                 application_.files().journal,
                                                 core::to_kst(application_.runtime().sleeper.now()), reports);
    }
  } catch (const std::exception& error) {
    // An exception whose what() text is empty gets a generic message, so failure is never empty
    // after a throw.
    result.failure = error.what()[0] != '\0' ? error.what() : "알 수 없는 오류";
  }
  return result;
}

std::function<void()> JournalService::extend_candles_job(const journal::JournalEntry& entry) const {
  const auto market = journal::entry_market(entry);
  const auto exchange = entry.trade_exchange();
  const bool from_notice = !entry.notice_id.empty() || entry.journal_source() == settings::JournalSource::NOTICE_ENGINE;
  // Entries without a symbol, not from a notice, or without a known market or exchange get a job
  // that does nothing.
  if (entry.symbol.empty() || !from_notice || !market || !exchange) return [] {};
  return [&runtime = application_.runtime(), store = journal_files().candles, entry, market = *market,
          exchange = *exchange] {
    try {
      market::FuturesExchangeClient client({exchange}, nullptr, runtime.sleeper, runtime.endpoints);
      journal::extend_candles_at_close(store, runtime.sleeper, entry, market, client);
    } catch (const std::exception&) {
      // The chart keeps the candles it had.
    }
  };
}

void JournalService::set_entry_price(const std::string& entry_id, double price) const {
  journal::update_entry(application_.files().journal, sleeper(), entry_id, {{"entry_price", price}});
}

void JournalService::delete_entry(const std::string& entry_id) const {
  journal::delete_entry(application_.files().journal, sleeper(), entry_id);
}

ExportOutcome JournalService::export_entries(const std::vector<journal::JournalEntry>& entries,
                                             const std::filesystem::path& target) const {
  // A target inside the state directory is refused before anything is written.
  if (is_state_file(target, application_.files().dir)) return ExportOutcome::into_state_directory;
  // A CSV path gets the CSV export; any other path gets the journal's own format.
  if (core::is_csv_path(target)) {
    journal::export_journal_csv(entries, target);
  } else {
    journal::save_journal(entries, target, sleeper());
  }
  return ExportOutcome::saved;
}

std::vector<backtest::BacktestChartItem> JournalService::chart_items(const std::vector<journal::JournalEntry>& entries,
                                                                     const core::LogSink& log) const {
  return journal::build_journal_chart_items(entries, journal_files().candles, log);
}

void JournalService::alert_exit(const journal::JournalEntry& entry, const std::string& detail) const {
  // Only live-mode entries are alerted; an exit in any other mode sends nothing.
  if (entry.trading_mode() != settings::TradingMode::LIVE) return;
  application_.live_alert(journal::format_entry_exit_alert(entry, detail));
}

bool is_state_file(const std::filesystem::path& target, const std::filesystem::path& state_dir) {
  std::error_code error;
  // Links and "..": the file that would really be written, and the directory it is in.
  const auto real_target = std::filesystem::weakly_canonical(target, error);
  // If either path cannot be resolved, the target is not treated as a state file.
  if (error) return false;
  const auto real_state = std::filesystem::weakly_canonical(state_dir, error);
  if (error) return false;
  const auto relative = real_target.lexically_relative(real_state);
  // With state directory /s, /s/journal.json gives "journal.json" and counts; /x/out.csv gives
  // "../x/out.csv" and does not; paths with different roots give an empty result and do not.
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace kestovan::service
