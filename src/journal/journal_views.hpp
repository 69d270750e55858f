/*
 * Declares what the journal window displays: column ids and headings for the two tables, the
 * all-choice filter value, asset totals, and the formatting and row functions defined in
 * journal_views.cpp. Each id array and its heading array line up by index, both with each other
 * and with the arrays the row functions return.
 */
#pragma once
// What the journal window shows, as pure functions of journal entries: table rows, filters,
// key figures and per-strategy lines. No file or network access.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal_entry.hpp"
#include "journal/journal_records.hpp"
#include "journal/journal_stats.hpp"

namespace kestovan::journal {

// heading is a string_view over a literal, so the constexpr tables own no strings.
struct ColumnHeading {
  std::string_view heading;
  int width;  // pixels
};

// Column ids in display order. entry_tree_values fills its 14 cells in this same order, so a new
// column means changing this array, the headings and that function together.
inline constexpr std::array<std::string_view, 14> JOURNAL_TREE_COLUMNS{
    "notice_date", "source",     "notice", "strategy", "symbol",     "exchange", "side",
    "status",      "return_pct", "entry",  "exit",     "entry_time", "mode",     "margin"};
// Pairs with JOURNAL_TREE_COLUMNS by index. The notice column is the widest, at 220.
inline constexpr std::array<ColumnHeading, 14> JOURNAL_TREE_HEADINGS{{{"공지일", 84},
                                                                      {"출처", 52},
                                                                      {"공지", 220},
                                                                      {"전략", 80},
                                                                      {"심볼", 56},
                                                                      {"거래소", 64},
                                                                      {"방향", 48},
                                                                      {"상태", 56},
                                                                      {"수익률", 72},
                                                                      {"진입가", 72},
                                                                      {"청산가", 72},
                                                                      {"진입시각", 112},
                                                                      {"모드", 52},
                                                                      {"마진", 64}}};

// The notice-record table puts return_pct before status, unlike the journal table.
inline constexpr std::array<std::string_view, 9> NOTICE_RECORD_COLUMNS{
    "notice_date", "source", "notice", "strategy", "symbol", "exchange", "side", "return_pct", "status"};
// Pairs with NOTICE_RECORD_COLUMNS by index, in the order notice_record_tree_values fills its
// cells.
inline constexpr std::array<ColumnHeading, 9> NOTICE_RECORD_HEADINGS{{{"공지일", 84},
                                                                      {"출처", 52},
                                                                      {"공지", 200},
                                                                      {"전략", 80},
                                                                      {"심볼", 56},
                                                                      {"선물거래소", 72},
                                                                      {"방향", 48},
                                                                      {"수익률", 72},
                                                                      {"상태", 56}}};

// The choice meaning "no filtering".
inline constexpr std::string_view FILTER_ALL = "전체";

// Either total may be absent; the derived profit is then absent too.
struct JournalAssetStats {
  std::optional<double> start_total_usdt;
  std::optional<double> current_total_usdt;

  // Current minus start, present only when both totals are.
  std::optional<double> cumulative_pnl_usdt() const;
};

// "+1.25%" signed, "1.25%" unsigned, "-" when absent.
std::string fmt_pct(std::optional<double> value, bool is_signed = true);
// "1,234.50 USDT", "+1,234.50 USDT" signed, "-" when absent.
std::string fmt_usdt(std::optional<double> value, bool is_signed = false);

// Cells in JOURNAL_TREE_COLUMNS order.
std::array<std::string, 14> entry_tree_values(const JournalEntry& entry);
// Cells in NOTICE_RECORD_COLUMNS order. The result column shows the return only for a closed
// record that has one.
std::array<std::string, 9> notice_record_tree_values(const NoticeTradeRecord& record);

// With FILTER_ALL as the default, each filter is optional. Mode and status take the displayed
// choices, not stored values.
std::vector<JournalEntry> filter_journal_entries(const std::vector<JournalEntry>& entries,
                                                 std::string_view mode = FILTER_ALL,
                                                 std::string_view status = FILTER_ALL,
                                                 std::string_view strategy = FILTER_ALL);

JournalAssetStats asset_stats_from_entries(const std::vector<JournalEntry>& entries,
                                           std::optional<double> start_total_usdt,
                                           std::optional<double> current_total_usdt);

// (title, value) pairs: six, or nine with asset figures.
std::vector<std::pair<std::string, std::string>> dashboard_kpi_lines(const JournalSummary& summary,
                                                                     const std::optional<JournalAssetStats>& assets);
// One line per strategy, sorted by id, or a single placeholder line when the summary has no
// strategies.
std::vector<std::string> strategy_breakdown_lines(const JournalSummary& summary);

// The exit alert of a closed entry: its exchange label ("-" without one), return, USDT
// profit, prices, margin, leverage and quantity, with `detail` as the last line.
std::string format_entry_exit_alert(const JournalEntry& entry, std::string detail);

}  // namespace kestovan::journal
