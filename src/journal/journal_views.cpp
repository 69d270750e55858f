/*
 * Turns journal entries, notice records and summaries into display text for the journal window and
 * for exit alerts. Table rows are fixed-size string arrays whose order follows the column arrays
 * in the header. Filter choices, given as shown in the window, are mapped back to stored values
 * before comparing. Empty or absent values in most cells show as "-".
 */
#include "journal/journal_views.hpp"

#include "telegram/telegram_texts.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "notices/listing_notice.hpp"
#include "settings/config.hpp"

namespace kestovan::journal {

namespace {

// An empty key shows a dash without calling the label function, so the label function never sees
// an empty key.
std::string label_or_dash(const std::string& key, std::string (*label)(std::string_view)) {
  return key.empty() ? "-" : label(key);
}

// The status's label, or the stored text when the program does not know it.
std::string status_label(std::string_view status) {
  const auto known = settings::journal_status_from_text(status);
  return std::string(known ? settings::display_label(*known) : status);
}

std::string cut_or_dash(const std::string& text, std::size_t count) {
  return text.empty() ? "-" : core::utf8_truncate(text, count);
}

// A filter choice as the stored value it stands for.
std::string mode_value(std::string_view choice) {
  // Both display labels of paper mode map to "paper". Any other choice is lower-cased, so "LIVE"
  // becomes "live".
  if (choice == "모의투자" || choice == "Paper") return "paper";
  return core::to_lower_ascii(choice);
}

std::string status_value(std::string_view choice) {
  // Localized status labels map to stored values. Any other choice, a stored value included,
  // passes through unchanged.
  if (choice == "보유중") return "open";
  if (choice == "청산") return "closed";
  if (choice == "오류") return "error";
  return std::string(choice);
}

std::string win_rate_text(double rate, int wins, int losses, int decimals) {
  // decimals sets the precision at run time: rate 66.666 with 2 wins and 1 loss gives "66.7%
  // (2W/1L)" at 1 and "67% (2W/1L)" at 0.
  return fmt::format("{:.{}f}% ({}W/{}L)", rate, decimals, wins, losses);
}

}  // namespace

std::optional<double> JournalAssetStats::cumulative_pnl_usdt() const {
  // Absent unless both totals are known: a start of 1000 and a current of 1050 give 50.
  if (!start_total_usdt || !current_total_usdt) return std::nullopt;
  return *current_total_usdt - *start_total_usdt;
}

std::string fmt_pct(std::optional<double> value, bool is_signed) {
  if (!value) return "-";
  return is_signed ? core::format_signed_pct(*value) : fmt::format("{:.2f}%", *value);
}

std::string fmt_usdt(std::optional<double> value, bool is_signed) {
  return value ? core::format_usdt_amount(*value, is_signed) : "-";
}

std::array<std::string, 14> entry_tree_values(const JournalEntry& entry) {
  // The notice date falls back to the entry time and the notice text to the message, so entries
  // without a notice still fill both cells.
  const std::string& notice_time = core::first_non_empty(entry.notice_published_at, entry.entry_time);
  const std::string& notice = core::first_non_empty(entry.notice_title, entry.message);
  // Cell order must match JOURNAL_TREE_COLUMNS. The entry time is cut to 16 characters and its "T"
  // replaced with a space, leaving date, hours and minutes.
  return {cut_or_dash(notices::published_display_time(notice_time), 10),
          label_or_dash(entry.notice_source, settings::notice_source_label),
          cut_or_dash(notice, 48),
          entry.strategy_id,
          entry.symbol,
          label_or_dash(entry.exchange, settings::exchange_label),
          core::to_upper_ascii(entry.side),
          status_label(entry.status),
          fmt_pct(entry.return_pct),
          core::format_general_or_dash(entry.entry_price),
          core::format_general_or_dash(entry.exit_price),
          core::replace_all(core::utf8_truncate(entry.entry_time, 16), "T", " "),
          entry.trading_mode() == settings::TradingMode::PAPER
              ? std::string(settings::display_label(settings::TradingMode::PAPER))
              : core::to_upper_ascii(entry.mode),
          core::format_general_or_dash(entry.margin_usdt)};
}

std::array<std::string, 9> notice_record_tree_values(const NoticeTradeRecord& record) {
  std::string result = status_label(record.status);
  // A closed record with a return shows that return in the result column. Otherwise the column
  // repeats the status label, so the status appears twice.
  if (settings::journal_status_from_text(record.status) == settings::JournalStatus::CLOSED && record.return_pct) {
    result = fmt_pct(record.return_pct);
  }
  return {cut_or_dash(notices::published_display_time(record.notice_published_at), 10),
          label_or_dash(record.notice_source, settings::notice_source_label),
          cut_or_dash(record.notice_title, 36),
          record.strategy_id,
          record.symbol,
          label_or_dash(record.exchange, settings::exchange_label),
          core::to_upper_ascii(record.side),
          result,
          status_label(record.status)};
}

std::vector<JournalEntry> filter_journal_entries(const std::vector<JournalEntry>& entries, std::string_view mode,
                                                 std::string_view status, std::string_view strategy) {
  std::vector<JournalEntry> kept;
  for (const auto& entry : entries) {
    // Each filter is skipped when set to FILTER_ALL. The strategy choice is compared as given,
    // with no mapping.
    if (mode != FILTER_ALL && entry.mode != mode_value(mode)) continue;
    if (status != FILTER_ALL && entry.status != status_value(status)) continue;
    if (strategy != FILTER_ALL && entry.strategy_id != strategy) continue;
    kept.push_back(entry);
  }
  return kept;
}

// The entries are not read; the stats hold only the two totals passed in.
JournalAssetStats asset_stats_from_entries(const std::vector<JournalEntry>& /*entries*/,
                                           std::optional<double> start_total_usdt,
                                           std::optional<double> current_total_usdt) {
  return {start_total_usdt, current_total_usdt};
}

std::vector<std::pair<std::string, std::string>> dashboard_kpi_lines(const JournalSummary& summary,
                                                                     const std::optional<JournalAssetStats>& assets) {
  std::vector<std::pair<std::string, std::string>> lines{
      {"전체", fmt::format("{}건", summary.total)},
      {"보유중", fmt::format("{}건", summary.open_count)},
      {"청산", fmt::format("{}건", summary.closed_count)},
      {"승률", win_rate_text(summary.win_rate, summary.wins, summary.losses, 1)},
      {"누적 수익률", fmt_pct(summary.total_return_pct)},
      {"평균 수익률", fmt_pct(summary.avg_return_pct)},
  };
  if (assets) {
    lines.emplace_back("시작자산 합계", fmt_usdt(assets->start_total_usdt));
    lines.emplace_back("현재자산 합계", fmt_usdt(assets->current_total_usdt));
    // The only signed money figure; a dash when either total is missing.
    lines.emplace_back("누적수익", fmt_usdt(assets->cumulative_pnl_usdt(), true));
  }
  return lines;
}

std::vector<std::string> strategy_breakdown_lines(const JournalSummary& summary) {
  if (summary.by_strategy.empty()) return {"(기록 없음)"};
  // Sorted on a copy, so the summary keeps first-met order while the lines go by strategy id.
  auto buckets = summary.by_strategy;
  std::sort(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (const auto& [strategy, stats] : buckets) {
    // The closed count leads every line, even at zero. Open count joins only with open entries,
    // and rate and returns only with closed ones, so a strategy with only open trades shows no
    // zero rate.
    std::vector<std::string> parts{fmt::format("{}: 청산 {}건", strategy, stats.count)};
    if (stats.open > 0) parts.push_back(fmt::format("보유 {}건", stats.open));
    if (stats.count > 0) {
      // Rounded to a whole percent before formatting. nearbyint follows the current rounding mode,
      // ties to even by default, so 62.5 shows as 62.
      parts.push_back("승률 " + win_rate_text(std::nearbyint(stats.win_rate), stats.wins, stats.losses, 0));
      parts.push_back("합계 " + fmt_pct(stats.total_return_pct));
      parts.push_back("평균 " + fmt_pct(stats.avg_return_pct));
    }
    std::string line;
    // Parts are joined with " · ", with nothing before the first.
    for (const auto& part : parts) line += (line.empty() ? "" : " · ") + part;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string format_entry_exit_alert(const JournalEntry& entry, std::string detail) {
  return telegram::format_live_exit_alert({.strategy = entry.strategy_id,
                                           .symbol = entry.symbol,
                                           .exchange = entry.exchange.empty() ? "-" : entry.exchange_label(),
                                           .side = entry_side(entry.side),
                                           .return_pct = entry.return_pct,
                                           .pnl_usdt = compute_trade_pnl_usdt(entry),
                                           .exit_price = entry.exit_price,
                                           .entry_price = entry.entry_price,
                                           .margin = entry.margin_usdt,
                                           .leverage = entry.leverage,
                                           .quantity = entry.quantity,
                                           .detail = std::move(detail)});
}

}  // namespace kestovan::journal
