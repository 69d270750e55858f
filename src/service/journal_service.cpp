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

JournalService::JournalService(JournalContext context) : context_(std::move(context)) {}

journal::JournalFiles JournalService::journal_files() const { return journal::JournalFiles::in(context_.files.dir); }

exchange::ExchangeAccess JournalService::access(core::HttpSession& session) const {
  return exchange::ExchangeAccess{&session, context_.runtime.endpoints, context_.runtime.sleeper};
}

std::vector<journal::JournalEntry> JournalService::load() const {
  return journal::load_journal(context_.files.journal, context_.runtime.log);
}

journal::JournalBaseline JournalService::baseline() const {
  return journal::load_journal_baseline(journal_files().baseline);
}

bool JournalService::has_keys() const { return !context_.credentials().configured_exchanges().empty(); }

std::size_t JournalService::reconcile(const core::LogSink& log) const {
  core::HttpSession session;
  journal::ReconcileOptions options;
  options.exchanges = context_.enabled_exchanges();
  options.log = log;
  options.on_closed = [this](const journal::JournalEntry& entry) { alert_exit(entry, std::string(SYNC_CLOSE_DETAIL)); };
  return journal::reconcile_journal_positions(journal_files(), context_.credentials(), access(session), options).size();
}

std::optional<std::string> JournalService::reset_refusal() const {
  return journal::journal_reset_refusal(journal_files(), context_.controller.running());
}

JournalResetResult JournalService::reset(const std::string& weight_label) const {
  core::HttpSession session;
  const exchange::BasisContext context{access(session), {}};
  const auto credentials = context_.credentials();
  JournalResetResult result;
  result.reset = journal::reset_journal_session(journal_files(), credentials, context_.enabled_exchanges(), context);
  result.assets =
      exchange::fetch_exchange_asset_rows(credentials, exchange::parse_weight_pct(weight_label), std::nullopt, context_.files.daily_basis, context);
  return result;
}

std::optional<double> JournalService::current_total() const {
  core::HttpSession session;
  return journal::sum_available_usdt(context_.credentials(), context_.enabled_exchanges(), {access(session), {}});
}

journal::ManualClose JournalService::record_close(const journal::JournalEntry& seen, std::optional<double> entry_price,
                                                  double exit_price, const std::string& reason) const {
  auto close = journal::close_entry_as_seen(context_.files.journal, seen, entry_price, exit_price, reason);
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
    result.exit = context_.controller.request_close(entry.id).get();
    if (result.exit.outcome == engine::ExitOutcome::not_held) {
      result.direct = true;
      core::HttpSession session;
      const engine::ExitReports reports{context_.log, context_.alert};
      result.exit = engine::close_entry_position(entry, context_.credentials(), access(session), context_.files.journal,
                                                 core::to_kst(context_.runtime.sleeper.now()), reports);
    }
  } catch (const std::exception& error) {
    result.failure = error.what()[0] != '\0' ? error.what() : "알 수 없는 오류";
  }
  return result;
}

void JournalService::extend_candles_after_close(const journal::JournalEntry& entry) const {
  if (entry.symbol.empty() || entry.exchange.empty()) return;
  if (entry.notice_id.empty() && entry.source != "notice_engine") return;
  const auto market = journal::entry_market(entry);
  const auto exchange = settings::exchange_from_text(entry.exchange);
  if (!market || !exchange) return;
  try {
    market::FuturesExchangeClient client({*exchange}, nullptr, context_.runtime.sleeper, context_.runtime.endpoints);
    journal::extend_candles_at_close(journal_files().candles, entry, *market, client);
  } catch (const std::exception&) {
    // The chart keeps the candles it had.
  }
}

void JournalService::set_entry_price(const std::string& entry_id, double price) const {
  journal::update_entry(context_.files.journal, entry_id, {{"entry_price", price}});
}

void JournalService::delete_entry(const std::string& entry_id) const {
  journal::delete_entry(context_.files.journal, entry_id);
}

ExportOutcome JournalService::export_entries(const std::vector<journal::JournalEntry>& entries,
                                             const std::filesystem::path& target) const {
  if (is_state_file(target, context_.files.dir)) return ExportOutcome::into_state_directory;
  if (core::is_csv_path(target)) {
    journal::export_journal_csv(entries, target);
  } else {
    journal::save_journal(entries, target);
  }
  return ExportOutcome::saved;
}

std::vector<backtest::BacktestChartItem> JournalService::chart_items(const std::vector<journal::JournalEntry>& entries,
                                                                     const core::LogSink& log) const {
  return journal::build_journal_chart_items(entries, journal_files().candles, log);
}

void JournalService::alert_exit(const journal::JournalEntry& entry, const std::string& detail) const {
  if (entry.mode != "live" || !context_.alert) return;
  context_.alert(journal::format_entry_exit_alert(entry, detail));
}

bool is_state_file(const std::filesystem::path& target, const std::filesystem::path& state_dir) {
  std::error_code error;
  // Links and "..": the file that would really be written, and the directory it is in.
  const auto real_target = std::filesystem::weakly_canonical(target, error);
  if (error) return false;
  const auto real_state = std::filesystem::weakly_canonical(state_dir, error);
  if (error) return false;
  const auto relative = real_target.lexically_relative(real_state);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace kestovan::service
