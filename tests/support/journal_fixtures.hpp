#pragma once
// Entries and a journal file fixture shared by the journal tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "journal/journal_entry.hpp"
#include "journal/journal_file.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::test_support {

// An open live short of XRP at Bybit, entered at `entry_price`.
inline journal::JournalEntry make_entry(std::string id, std::string side = "short",
                                        std::optional<double> entry_price = 100.0) {
  journal::JournalEntry entry;
  entry.id = std::move(id);
  entry.mode = "live";
  entry.source = "notice_engine";
  entry.status = "open";
  entry.strategy_id = "거래유의전략";
  entry.symbol = "XRP";
  entry.exchange = "bybit";
  entry.side = std::move(side);
  entry.entry_price = entry_price;
  entry.created_at = "2024-06-20T12:00:00";
  return entry;
}

inline journal::JournalEntry closed_entry(std::string id, std::string strategy, double return_pct,
                                          std::string published = {}) {
  journal::JournalEntry entry = make_entry(std::move(id));
  entry.strategy_id = std::move(strategy);
  entry.status = "closed";
  entry.return_pct = return_pct;
  entry.notice_published_at = std::move(published);
  return entry;
}

inline nlohmann::ordered_json file_json(const std::filesystem::path& path) {
  return nlohmann::ordered_json::parse(read_text(path));
}

inline std::vector<std::string> ids_in(const std::vector<journal::JournalEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  return ids;
}

// The journal's clock stands at 2024-06-20 12:00:00 UTC+9.
inline const std::string JOURNAL_CLOCK_NOW = "2024-06-20T12:00:00";

// A journal file in a fresh directory, and its clock.
class JournalFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = journal::journal_path(dir.path());
  core::ManualSleeper clock{core::to_utc(core::parse_iso(JOURNAL_CLOCK_NOW))};
};

}  // namespace kestovan::test_support
