/*
 * Builds the display label and title of one announcement's chart item, merges candles and trades
 * into that item, and computes the candle window fetched around each kind of announcement. Each
 * window function starts from the notice time and the timing's delays and holds, then widens the
 * span by fixed margins so the candles reach past the last entry or exit that timing can produce.
 * merge_candles and add_trade let candles and trades gathered at different times build up on one
 * item without duplicates.
 */
#include "backtest/backtest_charts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "settings/config.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::backtest {

using core::DateTime;
using std::chrono::hours;
using std::chrono::minutes;

namespace {

// The first `count` characters and "…" when the text is longer.
std::string cut(const std::string& text, std::size_t count) {
  // Length and cut count UTF-8 characters rather than bytes, so Korean titles are not split inside
  // a character; a text of exactly `count` characters comes back unchanged.
  if (core::utf8_length(text) <= count) return text;
  return core::utf8_truncate(text, count) + "…";
}

std::string kind_label(const std::string& kind) {
  // Kind texts the vocabulary knows are shown by their display label; any other kind text is shown
  // as given.
  if (const auto known = settings::notice_kind_from_text(kind)) return std::string(settings::display_label(*known));
  return kind;
}

}  // namespace

std::string BacktestChartItem::label() const {
  return fmt::format("{} | {} | [{}] {}", symbol, core::format_datetime(notice_time, "%m-%d %H:%M"),
                     settings::notice_source_label(notice_source), cut(notice_title, 36));
}

void BacktestChartItem::merge_candles(const std::vector<Candle>& more) {
  candles = market::merge_candles(candles, more);
}

void BacktestChartItem::add_trade(const TradeResult& trade) {
  // A trade counts as already present when its strategy id and entry time match one on the item,
  // so recording the same simulation onto the item twice leaves a single copy.
  const bool known = std::any_of(trades.begin(), trades.end(), [&](const TradeResult& existing) {
    return existing.entry_time == trade.entry_time && existing.strategy_id == trade.strategy_id;
  });
  if (!known) trades.push_back(trade);
}

std::string chart_title(const BacktestChartItem& item) {
  // "\r\n" is replaced before "\n" so a CRLF pair becomes one space rather than two; lone "\r"
  // follows, and only then is the cut applied, so a title over 42 characters keeps 41 plus "…",
  // never more than 42.
  std::string title = core::trim(core::replace_all(core::replace_all(item.notice_title, "\r\n", " "), "\n", " "));
  title = core::replace_all(std::move(title), "\r", " ");
  if (core::utf8_length(title) > 42) title = core::utf8_truncate(title, 41) + "…";
  return fmt::format("{} @ {} | {} [{}] {}", item.symbol, settings::exchange_label(item.exchange),
                     kind_label(item.kind), settings::notice_source_label(item.notice_source), title);
}

TimeWindow chart_window_for_warning(DateTime notice_time, const settings::StrategyTiming& timing) {
  // Example: entry delay 1 and hold 60 give notice−4m to notice+66m, five minutes of margin on
  // each side of entry and exit.
  return {notice_time + minutes{timing.warning_entry_delay_minutes - 5},
          notice_time + minutes{timing.warning_entry_delay_minutes + timing.warning_hold_minutes + 5}};
}

TimeWindow chart_window_for_listing(DateTime notice_time, std::optional<DateTime> trading_start,
                                    const settings::StrategyTiming& timing) {
  // The window covers the whole configured range of long entry delays, not only this timing's own
  // delay, so candles fetched once serve every delay in that range.
  const auto [first_delay, last_delay] = settings::LISTING_LONG_ENTRY_RANGE_MINUTES;
  const DateTime earliest_entry = notice_time + minutes{first_delay};
  const DateTime latest_entry = notice_time + minutes{last_delay};
  // Taking the minimum keeps the start correct even if the range's first delay is the larger one.
  DateTime start = std::min(earliest_entry, latest_entry) - minutes{5};
  DateTime end = latest_entry + minutes{15};
  if (trading_start) {
    const DateTime scan_end =
        *trading_start + minutes{timing.listing_short_scan_delay_minutes} + hours{timing.listing_short_scan_hours};
    // With a known trading start, the window reaches at least 60 minutes before it, whatever the
    // notice time.
    start = std::min({start, *trading_start - minutes{5}, *trading_start - minutes{60}});
    // The end is the latest of the long's exit offset plus 5 minutes and the short's scan end plus
    // its hold plus 30 minutes, so both listing strategies' exits fall inside.
    end = std::max({end, *trading_start + minutes{timing.listing_long_exit_offset_minutes} + minutes{5},
                    scan_end + minutes{timing.listing_short_hold_minutes + 30}});
  }
  return {start, end};
}

TimeWindow chart_window_for_delisting(DateTime notice_time, std::optional<DateTime> delist_time,
                                      const settings::StrategyTiming& timing) {
  const DateTime entry = notice_time + minutes{timing.warning_entry_delay_minutes};
  DateTime end = entry + minutes{10};
  // Holding until delisting ends 10 minutes after the delist time when it is known, or 48 hours
  // after entry when it is not.
  if (timing.delisting_short_hold_minutes == settings::DELISTING_SHORT_HOLD_UNTIL_DELIST) {
    end = std::max(end, delist_time ? *delist_time + minutes{10} : entry + hours{48});
  } else {
    // A fixed hold ends 10 minutes after entry plus hold, yet still stretches to 10 minutes past a
    // known delist time so the chart shows the delisting itself.
    end = std::max(end, entry + minutes{timing.delisting_short_hold_minutes + 10});
    if (delist_time) end = std::max(end, *delist_time + minutes{10});
  }
  // The start is always 5 minutes before the notice, not before the entry, whatever the entry
  // delay.
  return {notice_time - minutes{5}, end};
}

}  // namespace kestovan::backtest
