/*
 * Turns journal entries into chart items drawn only from the local candle store. At entry and at
 * close, a window of candles around the notice and the trade is fetched and merged into the store
 * under the entry's chart key. When charts are built, entries are grouped by that same key,
 * matched to their stored record, and turned into trades. A group with no stored candles, no
 * readable notice time or no usable trade gives no item, so the capture calls must have stored
 * candles before a chart can show the trade.
 */
#include "journal/journal_charts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "journal/journal_candle_store.hpp"
#include "notices/binance_delisting_crawler.hpp"
#include "notices/notice_parsers.hpp"
#include "settings/config.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using backtest::BacktestChartItem;
using backtest::ExitReason;
using backtest::TimeWindow;
using backtest::TradeResult;
using core::DateTime;
using std::chrono::minutes;

namespace {

bool is_warning_strategy(std::string_view strategy_id) { return strategy_id == settings::STRATEGY_WARNING_ID; }

// The chart record's identity and texts as an entry gives them.
StoredNoticeChart metadata_from_entry(const JournalEntry& entry) {
  StoredNoticeChart metadata;
  metadata.notice_id = entry.notice_id.empty() ? entry.id : entry.notice_id;
  metadata.symbol = entry.symbol;
  metadata.exchange = entry.exchange;
  metadata.notice_title = entry.notice_title;
  metadata.notice_source = entry.notice_source;
  metadata.notice_published_at = entry.notice_published_at;
  metadata.kind = is_warning_strategy(entry.strategy_id) ? "warning" : "listing";
  return metadata;
}

// Returns the number of candles fetched, not the number newly stored; the merge's result is
// dropped. Metadata is always passed, so a missing record is created rather than skipped.
int store_candles(const fs::path& store_path, core::Sleeper& clock, const JournalEntry& entry,
                  const std::vector<market::Candle>& candles, StoredNoticeChart metadata) {
  if (candles.empty()) return 0;
  merge_stored_candles(store_path, clock, entry_chart_key(entry), candles, metadata);
  return static_cast<int>(candles.size());
}

// Short forms "sl" and "tp" are accepted; any other text, empty included, is a time exit.
ExitReason journal_exit_reason(std::string_view reason) {
  if (reason == "open") return ExitReason::OPEN;
  if (reason == "stop_loss" || reason == "sl") return ExitReason::STOP_LOSS;
  if (reason == "take_profit" || reason == "tp") return ExitReason::TAKE_PROFIT;
  return ExitReason::TIME;
}

// A stored kind of "listing" or "warning" wins; otherwise the group's strategies decide, warning
// first, and only then the first entry's title.
std::string chart_kind(const StoredNoticeChart& stored, const std::vector<JournalEntry>& group) {
  if (stored.kind == "listing" || stored.kind == "warning") return stored.kind;
  auto any_strategy = [&](std::initializer_list<std::string_view> ids) {
    return std::any_of(group.begin(), group.end(), [&](const JournalEntry& entry) {
      return std::find(ids.begin(), ids.end(), entry.strategy_id) != ids.end();
    });
  };
  if (any_strategy({settings::STRATEGY_WARNING_ID})) return "warning";
  if (any_strategy({settings::STRATEGY_LISTING_LONG_ID, settings::STRATEGY_LISTING_SHORT_ID, "상장롱", "상장숏"})) {
    return "listing";
  }
  // A title containing either text is a warning chart; everything else, unknown titles included,
  // is listed as "listing".
  const std::string title = core::to_lower_ascii(group.front().notice_title);
  if (title.find("거래유의") != std::string::npos || title.find("유의") != std::string::npos) return "warning";
  return "listing";
}

}  // namespace

// Tries the parsers in turn: a " UTC" suffix goes to the Binance parser, then the notice parser,
// then ISO text cut to 19 characters, so "2024-06-20 12:01:00.5" reads as "2024-06-20T12:01:00".
std::optional<DateTime> read_journal_time(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A Binance notice keeps Binance's own text, in UTC with a " UTC" suffix.
  if (const std::string trimmed = core::trim(text); trimmed.ends_with(" UTC")) {
    return notices::parse_binance_published_at(trimmed);
  }
  if (auto published = notices::parse_published_at(text)) return published;
  const std::string iso = core::utf8_truncate(core::replace_all(core::trim(text), " ", "T"), 19);
  return core::try_parse_iso(iso);
}

std::string entry_chart_key(const JournalEntry& entry) {
  return chart_storage_key(entry.notice_id.empty() ? entry.id : entry.notice_id, entry.symbol, entry.exchange);
}

// An empty market defaults to the symbol plus "USDT", e.g. "ABC" gives "ABCUSDT"; an unknown
// exchange text gives no market.
std::optional<market::ExchangeMarket> entry_market(const JournalEntry& entry) {
  const auto exchange = settings::exchange_from_text(entry.exchange);
  if (!exchange) return std::nullopt;
  return market::ExchangeMarket{*exchange, entry.symbol, entry.market.empty() ? entry.symbol + "USDT" : entry.market};
}

int capture_candles_at_entry(const fs::path& store_path, core::Sleeper& clock, const JournalEntry& entry,
                             const strategy::TradeSignal& signal, const market::ExchangeMarket& market,
                             market::FuturesExchangeClient& client, const settings::StrategyTiming& timing) {
  // Entries with no notice id are captured only when they come from the notice engine.
  if (entry.notice_id.empty() && entry.journal_source() != settings::JournalSource::NOTICE_ENGINE) return 0;
  // An unreadable published time falls back to the signal's entry time rather than skipping the
  // capture.
  const DateTime notice_time =
      notices::parse_published_at(signal.notice_event.notice.published_at).value_or(signal.entry_time);
  const TimeWindow window = signal.strategy_id == settings::StrategyId::WARNING
                                ? backtest::chart_window_for_warning(notice_time, timing)
                                : backtest::chart_window_for_listing(notice_time, signal.trading_start, timing);
  const auto candles = client.fetch_candles(market, window.first, window.second);
  StoredNoticeChart metadata = metadata_from_entry(entry);
  // Only this path sets trading_start; the merge keeps a stored value when the given one is empty.
  if (signal.trading_start) metadata.trading_start = core::to_iso(*signal.trading_start);
  return store_candles(store_path, clock, entry, candles, std::move(metadata));
}

int extend_candles_at_close(const fs::path& store_path, core::Sleeper& clock, const JournalEntry& entry,
                            const market::ExchangeMarket& market, market::FuturesExchangeClient& client) {
  // Without a readable notice or entry time no window can be placed, so nothing is fetched.
  if (entry.symbol.empty() || entry.exchange.empty()) return 0;
  const auto notice_time = read_journal_time(core::first_non_empty(entry.notice_published_at, entry.entry_time));
  if (!notice_time) return 0;
  TimeWindow window = chart_window_for_journal_entries({entry}, *notice_time);
  // Extends to 15 minutes past the exit even when only closed_at is set, which the window function
  // would pad by just 10.
  if (const auto exit = read_journal_time(core::first_non_empty(entry.exit_time, entry.closed_at))) {
    window.second = std::max(window.second, *exit + minutes{15});
  }
  const auto candles = client.fetch_candles(market, window.first, window.second);
  return store_candles(store_path, clock, entry, candles, metadata_from_entry(entry));
}

// Starts at notice minus 10 and ends at notice plus 30, then widens per entry: a notice at 12:00
// with entry 12:05 and exit 13:00 gives 11:50 to 14:05, since entry plus 120 outruns exit plus 15.
TimeWindow chart_window_for_journal_entries(const std::vector<JournalEntry>& entries, DateTime notice_time) {
  DateTime start = notice_time - minutes{10};
  DateTime end = notice_time + minutes{30};
  auto widen = [&](const std::string& text, minutes before, minutes after, bool is_start) {
    const auto time = read_journal_time(text);
    if (!time) return;
    // Only entry times can move the start earlier; exits and closes only push the end later.
    if (is_start) start = std::min(start, *time - before);
    end = std::max(end, *time + after);
  };
  for (const auto& entry : entries) {
    widen(entry.entry_time, minutes{10}, minutes{120}, true);
    widen(entry.exit_time, {}, minutes{15}, false);
    widen(entry.closed_at, {}, minutes{10}, false);
  }
  return {start, end};
}

std::optional<TradeResult> journal_entry_to_trade(const JournalEntry& entry) {
  const auto entry_time = read_journal_time(entry.entry_time);
  // A trade needs a readable entry time and a positive entry price; a NaN price fails the
  // comparison and is dropped too.
  if (!entry_time || !entry.entry_price || !(*entry.entry_price > 0.0)) return std::nullopt;
  TradeResult trade;
  trade.strategy_id = entry.strategy_id;
  trade.strategy_label = entry.strategy_id;
  trade.symbol = entry.symbol;
  trade.exchange = entry.exchange;
  // Any side that is not long is drawn as short.
  trade.side = entry_side(entry.side) == settings::Side::LONG ? settings::Side::LONG : settings::Side::SHORT;
  trade.notice_title = entry.notice_title;
  trade.notice_source = entry.notice_source;
  trade.entry_time = *entry_time;
  trade.entry_price = *entry.entry_price;
  trade.take_profit_price = entry.tp_price.value_or(0.0);
  trade.stop_loss_price = entry.sl_price.value_or(0.0);
  // An open trade is drawn with exit equal to its entry, time and price, and no return.
  if (entry.is_open()) {
    trade.exit_time = *entry_time;
    trade.exit_price = *entry.entry_price;
    trade.exit_reason = ExitReason::OPEN;
    trade.is_open = true;
    return trade;
  }
  // Only closed entries with an exit price are kept; other statuses give no trade.
  if (entry.journal_status() != settings::JournalStatus::CLOSED || !entry.exit_price) return std::nullopt;
  // An unreadable exit and close time places the exit at the entry time.
  trade.exit_time = read_journal_time(core::first_non_empty(entry.exit_time, entry.closed_at)).value_or(*entry_time);
  trade.exit_price = *entry.exit_price;
  trade.return_pct = entry.return_pct.value_or(0.0);
  trade.exit_reason = journal_exit_reason(entry.exit_reason);
  return trade;
}

// Groups keep first-seen order; each entry is matched by linear search over the groups found so
// far.
std::vector<std::pair<std::string, std::vector<JournalEntry>>> group_journal_entries(
    const std::vector<JournalEntry>& entries) {
  std::vector<std::pair<std::string, std::vector<JournalEntry>>> groups;
  for (const auto& entry : entries) {
    // Entries missing symbol or exchange, or in error status, are left out of every group.
    const bool drawable = !entry.symbol.empty() && !entry.exchange.empty() &&
                          entry.journal_status() != settings::JournalStatus::ERROR;
    if (!drawable) continue;
    const std::string key = entry_chart_key(entry);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& item) { return item.first == key; });
    if (group == groups.end()) group = groups.insert(groups.end(), {key, {}});
    group->second.push_back(entry);
  }
  return groups;
}

std::vector<BacktestChartItem> build_journal_chart_items(const std::vector<JournalEntry>& entries,
                                                         const fs::path& store_path, const core::LogSink& log) {
  // All records are loaded once, under the store's lock only for this read, so later merges do not
  // change this build.
  const StoredCharts stored_charts = load_all_stored_charts(store_path);
  std::vector<BacktestChartItem> items;
  for (auto& [key, group] : group_journal_entries(entries)) {
    const auto found = std::find_if(stored_charts.begin(), stored_charts.end(),
                                    [&key = key](const auto& item) { return item.first == key; });
    // The skip is logged only for a missing record or one without candles; later skips below are
    // silent.
    if (found == stored_charts.end() || found->second.candles.empty()) {
      const JournalEntry& first = group.front();
      log.text(fmt::format("  SKIP {} — 저장된 캔들 없음 (공지 {})\n", first.symbol,
                           first.notice_id.empty() ? first.id : first.notice_id));
      continue;
    }
    const StoredNoticeChart& stored = found->second;
    // Earliest entry first by its time text, falling back to created_at; the stable sort keeps
    // journal order for equal texts.
    std::stable_sort(group.begin(), group.end(), [](const JournalEntry& a, const JournalEntry& b) {
      return core::first_non_empty(a.entry_time, a.created_at) < core::first_non_empty(b.entry_time, b.created_at);
    });
    const JournalEntry& primary = group.front();
    // The stored record's published time is preferred over the primary entry's own texts.
    const auto notice_time = read_journal_time(core::first_non_empty(
        stored.notice_published_at, primary.notice_published_at, primary.entry_time, primary.created_at));
    if (!notice_time) continue;
    std::vector<TradeResult> trades;
    for (const auto& entry : group) {
      if (auto trade = journal_entry_to_trade(entry)) trades.push_back(std::move(*trade));
    }
    if (trades.empty()) continue;

    BacktestChartItem item;
    item.symbol = core::first_non_empty(stored.symbol, primary.symbol);
    item.exchange = core::first_non_empty(stored.exchange, primary.exchange);
    const std::string fallback_title = fmt::format("{} 실매매", item.symbol);
    item.notice_title = core::first_non_empty(stored.notice_title, primary.notice_title, fallback_title);
    item.notice_source = core::first_non_empty(stored.notice_source, primary.notice_source, std::string("live"));
    item.notice_time = *notice_time;
    item.kind = chart_kind(stored, group);
    if (!stored.trading_start.empty()) item.trading_start = read_journal_time(stored.trading_start);
    item.candles = stored.candles;
    item.trades = std::move(trades);
    items.push_back(std::move(item));
  }
  // Newest notice first; the stable sort keeps group order among equal notice times.
  std::stable_sort(items.begin(), items.end(), [](const BacktestChartItem& a, const BacktestChartItem& b) {
    return a.notice_time > b.notice_time;
  });
  return items;
}

}  // namespace kestovan::journal
