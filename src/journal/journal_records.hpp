#pragma once
// Records derived from journal entries for the window and exports: the notice trades, the
// running sum of returns, the spreadsheet file. Pure but for the export's write.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal_entry.hpp"

namespace kestovan::journal {

struct NoticeTradeRecord {
  std::string entry_id;
  std::string notice_id;
  std::string notice_title;
  std::string notice_source;
  std::string notice_published_at;
  std::string strategy_id;
  std::string symbol;
  std::string exchange;
  std::string side;
  std::string mode;
  std::string status;
  std::optional<double> return_pct;
  std::string entry_time;
  std::string exit_time;
  std::string exit_reason;

  bool operator==(const NoticeTradeRecord&) const = default;
};

// Notice trades newest first; error entries, entries without a symbol and manual entries
// without a title are left out.
std::vector<NoticeTradeRecord> notice_trade_records(const std::vector<JournalEntry>& entries);

// (label, running sum of returns) over the closed entries in time order.
std::vector<std::pair<std::string, double>> cumulative_returns(const std::vector<JournalEntry>& entries);

// The entries as a spreadsheet file: UTF-8 with a byte-order mark, a heading row of the
// field names (the timing fields too), one row per entry. Text that a spreadsheet would
// run as a formula is written with a leading apostrophe. Atomic; throws core::FileWriteError.
std::filesystem::path export_journal_csv(const std::vector<JournalEntry>& entries, const std::filesystem::path& path);

}  // namespace kestovan::journal
