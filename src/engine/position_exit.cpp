#include "engine/position_exit.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "exchange/futures_trading.hpp"
#include "exchange/positions.hpp"
#include "journal/journal_reconcile.hpp"
#include "journal/journal_views.hpp"

namespace kestovan::engine {

namespace {

PositionExit refusal(std::string message) {
  return PositionExit::without_order(ExitOutcome::refused, std::move(message));
}

// The entry as the journal holds it now; absent when it is gone.
std::optional<journal::JournalEntry> current_entry(const std::filesystem::path& journal, core::Sleeper& clock,
                                                   const std::string& id) {
  for (auto& entry : journal::load_journal(journal, clock)) {
    if (entry.id == id) return std::move(entry);
  }
  return std::nullopt;
}

// The exchange's own record of how the journal entry's position closed, when our close order
// reported no fill of its own: the position may have been gone before the order came (its
// take-profit or stop-loss fired), or only the question about the fill went unanswered.
// Absent when there is no entry to date the record by, or the history has none or cannot
// be read.
std::optional<exchange::ExchangeClose> exchange_record(const PositionToClose& position,
                                                       const exchange::ExchangeCredentials& credentials,
                                                       const exchange::ExchangeAccess& access,
                                                       const std::filesystem::path& journal) {
  if (position.journal_id.empty()) return std::nullopt;
  const auto entry = current_entry(journal, access.sleeper, position.journal_id);
  if (!entry) return std::nullopt;
  try {
    return journal::find_entry_close(*entry, position.exchange, position.side, credentials, access);
  } catch (const core::RequestError&) {
    return std::nullopt;
  }
}

}  // namespace

PositionExit close_and_record(const PositionToClose& position, const exchange::ExchangeCredentials& credentials,
                              const exchange::ExchangeAccess& access, const std::filesystem::path& journal,
                              core::DateTime exit_time, std::string_view exit_reason,
                              const std::function<void(const std::string&)>& note,
                              const std::function<void(const exchange::CloseResult&)>& on_closed) {
  const exchange::CloseResult close = exchange::close_position(
      position.exchange, credentials, position.symbol, position.side, position.quantity, position.market, access);
  if (!close.ok) return refusal(close.message);
  if (on_closed) on_closed(close);

  PositionExit exit;
  exit.outcome = ExitOutcome::closed;
  exit.message = close.message;
  exit.exit_price = close.fill_price;
  exit.priced_by_fill = close.fill_price.has_value();
  if (!position.entry_price) return exit;
  std::optional<std::string> exit_time_text;
  std::string reason(exit_reason);
  if (!exit.exit_price) {
    if (const auto record = exchange_record(position, credentials, access, journal)) {
      exit.exit_price = record->exit_price;
      exit_time_text = core::to_iso(core::to_kst(record->closed_at));
      // Closed by its own take-profit or stop-loss before our order: that is the exit.
      if (record->exit_reason == "take_profit" || record->exit_reason == "stop_loss") reason = record->exit_reason;
      note(fmt::format("체결가 미확인 · {} — 거래소 청산 기록 {}로 기록", position.symbol,
                       core::shortest_decimal(*exit.exit_price)));
    }
  }
  if (!exit.exit_price) {
    try {
      exit.exit_price = exchange::fetch_mark_price(position.exchange, position.symbol, access);
      note(fmt::format("체결가 미확인 · {} — 최근가 {}로 기록", position.symbol,
                       core::shortest_decimal(*exit.exit_price)));
    } catch (const std::exception& error) {
      // The close is done; only its price is unknown.
      exit.exit_price = position.entry_price;
      note(fmt::format("청산가 조회 실패 · {} — {} (진입가로 기록)", position.symbol, error.what()));
    }
  }
  if (position.journal_id.empty()) return exit;
  exit.entry =
      journal::close_entry(journal, access.sleeper, position.journal_id, *exit.exit_price,
                           exit_time_text.value_or(core::to_iso(exit_time)), reason, journal::CloseScope::only_open);
  // Closed meanwhile (a reconciliation that saw the position go, a close by hand): that
  // close stands.
  if (!exit.entry) exit.outcome = ExitOutcome::already_closed;
  return exit;
}

std::string exit_log_text(std::string_view label, const PositionToClose& position, const PositionExit& exit) {
  const std::optional<double> return_pct = exit.entry ? exit.entry->return_pct : std::nullopt;
  return fmt::format("{} {} {} @ {} · 수량 {} · {} · {}", label, core::to_upper_ascii(settings::to_text(position.side)),
                     position.symbol, settings::display_label(position.exchange),
                     core::format_general(position.quantity), return_pct ? core::format_signed_pct(*return_pct) : "-",
                     exit.message);
}

std::string exit_alert_text(std::string_view label, const PositionExit& exit) {
  return exit.entry ? journal::format_entry_exit_alert(*exit.entry, fmt::format("{} · {}", label, exit.message)) : "";
}

PositionExit close_entry_position(const journal::JournalEntry& entry,
                                  const exchange::ExchangeCredentialsStore& credentials,
                                  const exchange::ExchangeAccess& access, const std::filesystem::path& journal,
                                  core::DateTime now, const ExitReports& reports) {
  // Read again: a deadline exit or a reconciliation may have closed it since it was shown,
  // and the exchange position of its coin and side may by now be another trade's.
  const auto current = current_entry(journal, access.sleeper, entry.id);
  if (!current || !current->is_open()) return PositionExit::without_order(ExitOutcome::already_closed);
  const auto exchange = settings::exchange_from_text(current->exchange);
  const auto side = journal::entry_side(current->side);
  if (!exchange) return refusal(fmt::format("거래소를 알 수 없는 기록입니다: {}", current->exchange));
  if (!side) return refusal(fmt::format("방향을 알 수 없는 기록입니다: {}", current->side));
  if (!current->quantity || !(*current->quantity > 0.0)) return refusal("수량이 없어 청산할 수 없습니다.");
  if (!current->entry_price || !(*current->entry_price > 0.0)) {
    return refusal("진입가가 없어 청산 기록을 저장할 수 없습니다.");
  }
  if (!credentials.is_configured(*exchange)) return refusal("API 키가 설정되어 있지 않습니다.");

  const PositionToClose position{*exchange,       current->symbol,      *side,      *current->quantity,
                                 current->market, current->entry_price, current->id};
  const auto log = [&reports](const std::string& text) {
    if (reports.log) reports.log("[매매일지] " + text + "\n");
  };
  const PositionExit exit =
      close_and_record(position, credentials.get(*exchange), access, journal, now, MANUAL_EXIT_REASON, log);
  if (exit.outcome != ExitOutcome::closed) return exit;
  log(exit_log_text(MANUAL_CLOSE_LABEL, position, exit));
  if (reports.notify) reports.notify(exit_alert_text(MANUAL_CLOSE_LABEL, exit));
  return exit;
}

}  // namespace kestovan::engine
