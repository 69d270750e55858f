/*
 * Reconciles open live journal entries with the positions the exchanges list, and manages the
 * available-USDT baseline and the journal reset. A run loads the journal once, without the lock,
 * to pick candidates, queries every target exchange, waits RECONCILE_CONFIRM_PAUSE and asks the
 * same exchanges again. Only then does it close each entry through close_entry with
 * CloseScope::only_open, so an entry another run closed meanwhile is skipped. The exit comes from
 * the exchange's close history, else the mark price, else the entry price. The balance helpers
 * share balance_targets, and a reset keeps the old files aside before the new baseline is
 * captured.
 */
#include "journal/journal_reconcile.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"
#include "exchange/futures_trading.hpp"
#include "exchange/positions.hpp"
#include "journal/journal_candle_store.hpp"
#include "journal/journal_charts.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/state_files.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using settings::Exchange;
using settings::Side;

namespace {

// Only these entries are reconciled: a paper entry, or one that lacks a symbol or an exchange,
// never reaches the exchange queries.
bool is_open_live(const JournalEntry& entry) {
  return entry.is_open() && entry.trading_mode() == settings::TradingMode::LIVE && !entry.symbol.empty() &&
         !entry.exchange.empty();
}

// The exchanges a capture or a sum asks: the given ones, else those with keys.
std::vector<Exchange> balance_targets(const exchange::ExchangeCredentialsStore& credentials,
                                      const std::vector<Exchange>& exchanges) {
  // An empty list means every exchange with keys; with no keys configured either, callers loop
  // zero times.
  return exchanges.empty() ? credentials.configured_exchanges() : exchanges;
}

// Any exception is caught, as is the case where the entry yields no market, so a chart problem
// never interrupts a run or undoes the close already written.
void extend_closed_chart(const JournalFiles& files, const JournalEntry& entry, const exchange::ExchangeAccess& access) {
  try {
    const auto market = entry_market(entry);
    if (!market) return;
    market::FuturesExchangeClient client({market->exchange}, access.session, access.sleeper, access.endpoints);
    extend_candles_at_close(files.candles, access.sleeper, entry, *market, client);
  } catch (const std::exception&) {
    // The chart stays as it was; the close itself is recorded.
  }
}

// The entry's contract on its exchange: its market name, else the exchange's name for the coin.
std::string entry_contract(const JournalEntry& entry, Exchange exchange) {
  // When the entry stores no market name, market::to_market derives one from the symbol for that
  // exchange.
  return entry.market.empty() ? market::to_market(exchange, entry.symbol) : entry.market;
}

// When the entry's position was opened (UTC): its entry time, else the record's creation.
std::optional<std::chrono::system_clock::time_point> entry_opened_at(const JournalEntry& entry) {
  // entry_time is tried first; empty or unparseable text falls through to created_at, and if
  // neither parses the result is nullopt.
  for (const auto& text : {entry.entry_time, entry.created_at}) {
    if (const auto time = core::try_parse_iso(text)) return core::to_utc(*time);
  }
  return std::nullopt;
}

}  // namespace

std::optional<exchange::ExchangeClose> find_entry_close(const JournalEntry& entry, Exchange exchange, Side side,
                                                        const exchange::ExchangeCredentials& credentials,
                                                        const exchange::ExchangeAccess& access) {
  const auto opened = entry_opened_at(entry);
  // Without an opening time there is no window to search the history in, so no close is looked up
  // and the caller falls back to the mark price.
  if (!opened) return std::nullopt;
  return exchange::find_exchange_close(exchange, credentials, entry_contract(entry, exchange), side, *opened,
                                       entry.tp_price, entry.sl_price, access);
}

JournalFiles JournalFiles::in(const fs::path& state_dir) {
  return {journal_path(state_dir), journal_candles_path(state_dir), state_dir / settings::JOURNAL_BASELINE_FILE_NAME};
}

std::vector<JournalEntry> reconcile_journal_positions(const JournalFiles& files,
                                                      const exchange::ExchangeCredentialsStore& credentials,
                                                      const exchange::ExchangeAccess& access,
                                                      const ReconcileOptions& options) {
  // The journal is read without journal_mutex; this snapshot only picks candidates, and every
  // close below goes through close_entry.
  std::vector<JournalEntry> open_entries = load_journal(files.journal, access.sleeper);
  std::erase_if(open_entries, [](const JournalEntry& entry) { return !is_open_live(entry); });
  // When on_untracked is set, the exchanges are queried even if no live entry is open, so
  // untracked positions can still be reported.
  if (open_entries.empty() && !options.on_untracked) return {};
  // Without keys nothing can be checked; the skip is logged only when there were entries to
  // reconcile.
  if (credentials.configured_exchanges().empty()) {
    if (!open_entries.empty()) options.log.text("[매매일지] 거래소 동기화 스킵 — API 키 없음\n");
    return {};
  }

  // Only an exchange that answered in this run can show that a position is gone.
  std::set<Exchange> checked;
  // Each failed exchange's error text is kept so that it can be named in the log below.
  std::map<Exchange, std::string> failed;
  std::vector<exchange::OpenPosition> positions;
  for (auto& query : exchange::query_open_positions(credentials, options.exchanges, access)) {
    if (!query.checked()) {
      failed.emplace(query.exchange, *query.error);
      continue;
    }
    checked.insert(query.exchange);
    positions.insert(positions.end(), query.positions.begin(), query.positions.end());
  }
  // Keys combine exchange, symbol and side; the second listing is merged into this same set.
  auto open_keys = exchange::open_position_keys(positions);
  if (options.on_untracked) {
    std::set<exchange::PositionKey> journaled;
    for (const auto& entry : open_entries) {
      const auto exchange = settings::exchange_from_text(entry.exchange);
      const auto side = entry_side(entry.side);
      if (exchange && side) journaled.insert(exchange::position_key(*exchange, entry.symbol, *side));
    }
    for (const auto& position : positions) {
      // Written as !(x > 0) so that a NaN quantity is skipped along with zero and negative ones.
      if (!(position.quantity > 0.0)) continue;
      if (!journaled.contains(exchange::position_key(position.exchange, position.symbol, position.side))) {
        options.on_untracked(position);
      }
    }
  }
  // With no open entries there is nothing to close once untracked positions have been reported.
  if (open_entries.empty()) return {};

  // The entries whose position the answering exchanges did not list.
  std::vector<std::pair<const JournalEntry*, Exchange>> missing;
  std::set<std::string> reported;
  for (const auto& entry : open_entries) {
    const auto side = entry_side(entry.side);
    if (!side) {
      // Without a side there is no position key: whether the position is held is unknown.
      options.log.text(
          fmt::format("[매매일지] 거래소 동기화 · {} {} 포지션 방향 \"{}\"을(를) 읽을 수 없어 "
                      "보유 기록 유지 — 기록의 side 를 확인하세요\n",
                      entry.symbol, entry.exchange_label(), entry.side));
      continue;
    }
    const auto exchange = settings::exchange_from_text(entry.exchange);
    // An unrecognised exchange, or one that did not answer, proves nothing about absence, so the
    // entry stays open.
    if (!exchange || !checked.contains(*exchange)) {
      const auto why = exchange ? failed.find(*exchange) : failed.end();
      // reported keeps this to one log line per exchange text, however many entries use it; an
      // unrecognised exchange has no recorded failure and is skipped silently.
      if (why != failed.end() && reported.insert(entry.exchange).second) {
        options.log.text(fmt::format("[매매일지] 거래소 동기화 · {} 포지션 확인 실패 — 보유 기록 유지 ({})\n",
                                     entry.exchange_label(), why->second));
      }
      continue;
    }
    // The position is still listed, so the entry stays open.
    if (open_keys.contains(exchange::position_key(*exchange, entry.symbol, *side))) continue;
    // The entry price is the last-resort exit price, so an entry without a positive price
    // (missing, zero, negative or NaN) is never closed here.
    if (!entry.entry_price || !(*entry.entry_price > 0.0)) continue;
    missing.emplace_back(&entry, *exchange);
  }
  if (missing.empty()) return {};

  // One list without the position is not proof: an exchange can answer a well-formed empty
  // list for a moment. Only a position that a second listing also lacks is closed.
  std::set<Exchange> to_confirm;
  // The set removes duplicates, so each exchange is asked only once in the second listing, however
  // many entries it has.
  for (const auto& [entry, exchange] : missing) to_confirm.insert(exchange);
  access.sleeper.sleep_for(RECONCILE_CONFIRM_PAUSE);
  std::set<Exchange> confirmed;
  for (auto& query : exchange::query_open_positions(
           credentials, std::vector<Exchange>(to_confirm.begin(), to_confirm.end()), access)) {
    // An exchange that fails the second listing stays unconfirmed, and its entries remain open
    // until a later run.
    if (!query.checked()) continue;
    confirmed.insert(query.exchange);
    const auto again = exchange::open_position_keys(query.positions);
    // Merging means a position that reappears in the second listing keeps its entry open.
    open_keys.insert(again.begin(), again.end());
  }

  std::vector<JournalEntry> closed;
  for (const auto& [entry_ptr, exchange] : missing) {
    const JournalEntry& entry = *entry_ptr;
    if (!confirmed.contains(exchange)) continue;
    // Every entry in missing passed the side check above, so this optional holds a value.
    const Side side = *entry_side(entry.side);
    if (open_keys.contains(exchange::position_key(exchange, entry.symbol, side))) continue;

    // The exchange's own record of the close: its price, time and trigger.
    std::optional<exchange::ExchangeClose> record;
    std::string unread;
    // Only RequestError is caught; any other exception ends the run, and closes already written
    // stay written.
    try {
      record = find_entry_close(entry, exchange, side, credentials.get(exchange), access);
    } catch (const core::RequestError& error) {
      unread = fmt::format(" ({})", error.what());
    }
    // Defaults used when there is no close record: the entry price, the current time in UTC+9, and
    // the reason "sync".
    double exit_price = *entry.entry_price;
    std::string exit_time = core::to_iso(core::to_kst(access.sleeper.now()));
    std::string exit_reason = "sync";
    if (record) {
      exit_price = record->exit_price;
      exit_time = core::to_iso(core::to_kst(record->closed_at));
      exit_reason = record->exit_reason;
    } else {
      // unread appends the request error text when the history could not be read at all.
      options.log.text(fmt::format("[매매일지] 거래소 동기화 · {} {} 청산 기록 없음 — 현재가로 기록{}\n",
                                   entry.exchange_label(), entry.symbol, unread));
      try {
        exit_price = exchange::fetch_mark_price(exchange, entry.symbol, access);
      } catch (const std::exception& error) {
        // Closed at the entry price: the position is gone, its exit price unknown.
        options.log.text(fmt::format("[매매일지] 거래소 동기화 · {} {} 현재가 조회 실패 — 진입가로 청산 ({})\n",
                                     entry.exchange_label(), entry.symbol, error.what()));
      }
    }
    // With only_open, close_entry returns nothing for an entry that is no longer open, for example
    // one closed by an overlapping run, so it is neither returned nor logged.
    auto done =
        close_entry(files.journal, access.sleeper, entry.id, exit_price, exit_time, exit_reason, CloseScope::only_open);
    if (!done) continue;
    closed.push_back(*done);
    // The return is shown as a signed percent, or "-" when the closed entry has none.
    const std::string ret = done->return_pct ? core::format_signed_pct(*done->return_pct) : "-";
    options.log.text(fmt::format("[매매일지] 거래소 동기화 · {} {} @ {} 청산 반영 · {}\n",
                                 core::to_upper_ascii(done->side), done->symbol, done->exchange, ret));
    if (options.on_closed) options.on_closed(*done);
    // This runs after on_closed, and its failures are swallowed inside extend_closed_chart.
    if (options.extend_candles) extend_closed_chart(files, *done, access);
  }
  return closed;
}

// Sums the per-exchange figures; an empty baseline totals 0.0.
double JournalBaseline::total_usdt() const {
  return std::accumulate(exchanges.begin(), exchanges.end(), 0.0,
                         [](double sum, const auto& figure) { return sum + figure.second; });
}

JournalBaseline load_journal_baseline(const fs::path& path) {
  JournalBaseline baseline;
  const auto document = core::read_json_file(path);
  // A missing, unreadable or non-object file gives the default baseline, whose captured_at is
  // empty.
  if (!document || !document->is_object()) return baseline;
  // A captured_at of any type other than string is ignored rather than failing the load.
  if (const auto found = document->find("captured_at"); found != document->end() && found->is_string()) {
    baseline.captured_at = found->get<std::string>();
  }
  if (const auto found = document->find("exchanges"); found != document->end()) {
    baseline.exchanges = exchange::read_exchange_figures(*found);
  }
  return baseline;
}

fs::path save_journal_baseline(const JournalBaseline& baseline, const fs::path& path) {
  // Throws on a failed write, so the path is returned only when the file is in place.
  core::write_json_file_or_throw(path,
                                 ordered_json{{"captured_at", baseline.captured_at},
                                              {"exchanges", exchange::exchange_figures_json(baseline.exchanges)}});
  return path;
}

void clear_journal_baseline(const fs::path& path) { core::remove_file_or_throw(path); }

namespace {

// The baseline of the targets' available USDT, and the targets that gave no figure.
JournalReset capture_baseline(const exchange::ExchangeCredentialsStore& credentials,
                              const std::vector<Exchange>& exchanges, const fs::path& path,
                              const exchange::BasisContext& context) {
  JournalReset capture;
  for (const auto exchange : balance_targets(credentials, exchanges)) {
    const auto available = exchange::fetch_available_usdt(credentials, exchange, context);
    // An absent or negative figure goes to unread and is left out of the baseline, so total_usdt
    // covers only the balances that were read.
    if (available && *available >= 0.0) {
      capture.baseline.exchanges.emplace_back(exchange, *available);
    } else {
      capture.unread.push_back(exchange);
    }
  }
  // The baseline is stamped and saved even when every exchange went unread, in which case it holds
  // no figures.
  capture.baseline.captured_at = core::format_datetime(context.now_kst(), "%Y-%m-%d %H:%M:%S");
  save_journal_baseline(capture.baseline, path);
  return capture;
}

}  // namespace

JournalBaseline capture_journal_baseline(const exchange::ExchangeCredentialsStore& credentials,
                                         const std::vector<Exchange>& exchanges, const fs::path& path,
                                         const exchange::BasisContext& context) {
  return capture_baseline(credentials, exchanges, path, context).baseline;
}

std::optional<double> sum_available_usdt(const exchange::ExchangeCredentialsStore& credentials,
                                         const std::vector<Exchange>& exchanges,
                                         const exchange::BasisContext& context) {
  std::optional<double> total;
  for (const auto exchange : balance_targets(credentials, exchanges)) {
    if (const auto available = exchange::fetch_available_usdt(credentials, exchange, context)) {
      // value_or(0.0) starts the sum at the first figure, so the total stays absent only when no
      // exchange answered; unlike a capture, a negative figure is added.
      total = total.value_or(0.0) + *available;
    }
  }
  return total;
}

std::optional<std::string> journal_reset_refusal(const JournalFiles& files, core::Sleeper& clock,
                                                 bool engines_running) {
  if (engines_running) {
    return std::string("엔진이 실행 중이라 매매일지를 초기화할 수 없습니다.\n엔진을 중지한 뒤 다시 시도하세요.");
  }
  const auto entries = load_journal(files.journal, clock);
  // Any open live entry blocks a reset, even one too incomplete to reconcile.
  const auto open_live = std::count_if(entries.begin(), entries.end(), [](const JournalEntry& entry) {
    return entry.is_open() && entry.trading_mode() == settings::TradingMode::LIVE;
  });
  if (open_live > 0) {
    return fmt::format(
        "보유중인 실매매 기록이 {}건 있어 매매일지를 초기화할 수 없습니다.\n"
        "포지션을 청산하고 기록이 청산된 뒤 다시 시도하세요.",
        open_live);
  }
  return std::nullopt;
}

JournalReset reset_journal_session(const JournalFiles& files, const exchange::ExchangeCredentialsStore& credentials,
                                   const std::vector<Exchange>& exchanges, const exchange::BasisContext& context) {
  // One stamp is shared by the kept journal and the kept charts, so both copies carry the same
  // suffix.
  const std::string stamp = core::format_datetime(context.now_kst(), "%Y%m%d-%H%M%S");
  // The journal is kept aside before the charts and the baseline; a throw here stops the reset
  // before anything else is touched.
  const auto journal_kept = clear_journal_keeping_copy(files.journal, context.access.sleeper, stamp);
  const auto candles_kept = keep_stored_charts_aside(files.candles, stamp);
  // The baseline is captured last, after the old journal is gone, so it starts the new session.
  JournalReset reset = capture_baseline(credentials, exchanges, files.baseline, context);
  reset.journal_kept = journal_kept;
  reset.candles_kept = candles_kept;
  return reset;
}

std::string unread_balances_text(const std::vector<Exchange>& unread) {
  // No unread exchanges gives empty text, which callers can skip showing.
  if (unread.empty()) return {};
  std::vector<std::string> labels;
  for (const auto exchange : unread) labels.emplace_back(settings::display_label(exchange));
  return fmt::format("잔고를 읽지 못한 거래소: {} — 시작자산에서 제외됨", fmt::join(labels, ", "));
}

}  // namespace kestovan::journal
