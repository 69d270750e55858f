/*
 * Builds read-only views of journal entries: notice trade records sorted newest first, a running
 * sum of closed returns for a chart, and a CSV export of every field in JOURNAL_FIELDS. Each
 * function works on a vector that is already loaded and never touches the journal file; only the
 * export writes, atomically, to its own path.
 */
#include "journal/journal_records.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "core/csv.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;

std::vector<NoticeTradeRecord> notice_trade_records(const std::vector<JournalEntry>& entries) {
  std::vector<NoticeTradeRecord> records;
  for (const auto& entry : entries) {
    // Error entries and entries without a symbol are dropped.
    if (entry.journal_status() == settings::JournalStatus::ERROR || entry.symbol.empty()) continue;
    // An entry is kept if it came from the notice engine or carries a notice title, whatever its
    // source.
    if (entry.journal_source() != settings::JournalSource::NOTICE_ENGINE && entry.notice_title.empty()) continue;
    records.push_back({entry.id, entry.notice_id, entry.notice_title, entry.notice_source, entry.notice_published_at,
                       entry.strategy_id, entry.symbol, entry.exchange, entry.side, entry.mode, entry.status,
                       entry.return_pct, entry.entry_time, entry.exit_time, entry.exit_reason});
  }
  // Sort key: the first non-empty of published, entry and exit time, then notice_id and
  // strategy_id; the times are compared as text.
  auto key = [](const NoticeTradeRecord& record) {
    return std::tie(core::first_non_empty(record.notice_published_at, record.entry_time, record.exit_time),
                    record.notice_id, record.strategy_id);
  };
  // Descending and stable, so records with equal keys keep their journal order.
  std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
  return records;
}

std::vector<std::pair<std::string, double>> cumulative_returns(const std::vector<JournalEntry>& entries) {
  std::vector<const JournalEntry*> closed;
  for (const auto& entry : entries) {
    if (entry.is_closed()) closed.push_back(&entry);
  }
  // Ascending order, so the running sum builds from the oldest close forward.
  auto key = [](const JournalEntry* entry) {
    return std::tie(
        core::first_non_empty(entry->notice_published_at, entry->exit_time, entry->closed_at, entry->created_at),
        entry->strategy_id);
  };
  std::stable_sort(closed.begin(), closed.end(), [&](const auto* a, const auto* b) { return key(a) < key(b); });
  std::vector<std::pair<std::string, double>> points;
  double running = 0.0;
  for (const auto* entry : closed) {
    // Each point is the sum so far; for example, returns 2.0, -0.5 and 1.0 give 2.0, 1.5 and 2.5.
    running += *entry->return_pct;
    // The label falls back from notice title to symbol to id, cut to 24 characters by
    // utf8_truncate.
    const std::string& title = core::first_non_empty(entry->notice_title, entry->symbol, entry->id);
    points.emplace_back(fmt::format("{} · {}", entry->strategy_id, core::utf8_truncate(title, 24)), running);
  }
  return points;
}

fs::path export_journal_csv(const std::vector<JournalEntry>& entries, const fs::path& path) {
  // The file starts with a byte-order mark, and rows end in CRLF.
  std::string out(core::CSV_BOM);
  for (std::size_t i = 0; i < JOURNAL_FIELDS.size(); ++i) out += (i ? "," : "") + std::string(JOURNAL_FIELDS[i].name);
  out += "\r\n";
  for (const auto& entry : entries) {
    for (std::size_t i = 0; i < JOURNAL_FIELDS.size(); ++i) {
      if (i) out += ',';
      std::visit(
          [&](auto member) {
            const auto& value = entry.*member;
            // Text goes through csv_cell, while an absent integer or decimal leaves its cell empty
            // between the commas.
            if constexpr (std::is_same_v<decltype(member), JournalField::Text>) {
              out += core::csv_cell(value);
            } else if constexpr (std::is_same_v<decltype(member), JournalField::Integer>) {
              if (value) out += std::to_string(*value);
            } else if (value) {
              out += core::shortest_decimal(*value);
            }
          },
          JOURNAL_FIELDS[i].member);
    }
    out += "\r\n";
  }
  // Writes atomically, and a failed write throws FileWriteError with the writer's error.
  if (auto written = core::write_file_atomically(path, out); !written) throw core::FileWriteError(written.error);
  return path;
}

}  // namespace kestovan::journal
