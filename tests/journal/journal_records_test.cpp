#include "journal/journal_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/journal_fixtures.hpp"

namespace kestovan::journal {
namespace {

using test_support::closed_entry;
using test_support::JournalFile;
using test_support::make_entry;
using test_support::read_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(JournalAggregates, NoticeRecordsLeaveOutErrorsAndUntitledManualEntriesAndSortNewestFirst) {
  JournalEntry error = closed_entry("err", "A", 1.0, "2024-06-22 00:00:00");
  error.status = "error";
  JournalEntry manual = closed_entry("man", "수동숏", 1.0);
  manual.source = "manual";
  JournalEntry manual_titled = manual;
  manual_titled.id = "mt";
  manual_titled.notice_title = "직접 기록";
  manual_titled.entry_time = "2024-06-19T10:00:00";
  JournalEntry no_symbol = closed_entry("nosym", "A", 1.0, "2024-06-23 00:00:00");
  no_symbol.symbol.clear();
  const std::vector<JournalEntry> entries{closed_entry("old", "A", 1.0, "2024-06-18 09:00:00"),
                                          error,
                                          closed_entry("same1", "A", 1.0, "2024-06-20 09:00:00"),
                                          manual,
                                          closed_entry("same2", "A", 1.0, "2024-06-20 09:00:00"),
                                          manual_titled,
                                          no_symbol,
                                          closed_entry("newer", "B", 1.0, "2024-06-21 09:00:00")};
  std::vector<std::string> ids;
  for (const auto& record : notice_trade_records(entries)) ids.push_back(record.entry_id);
  EXPECT_THAT(ids, ElementsAre("newer", "same1", "same2", "mt", "old"));
}

TEST(JournalAggregates, CumulativeReturnsRunInTimeOrder) {
  JournalEntry titled = closed_entry("t", "A", 2.0, "2024-06-21 09:00:00");
  titled.notice_title = "가나다라마바사아자차카타파하가나다라마바사아자차카타";  // 28 characters
  JournalEntry by_exit = closed_entry("x", "B", -0.5);
  by_exit.exit_time = "2024-06-20T10:00:00";
  const std::vector<JournalEntry> entries{titled, make_entry("open"), by_exit,
                                          closed_entry("first", "A", 1.0, "2024-06-19 09:00:00")};
  const auto points = cumulative_returns(entries);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (std::pair<std::string, double>{"A · XRP", 1.0}));
  EXPECT_EQ(points[1], (std::pair<std::string, double>{"B · XRP", 0.5}));
  EXPECT_EQ(points[2].first, "A · 가나다라마바사아자차카타파하가나다라마바사아자차");  // 24 of them
  EXPECT_EQ(points[2].second, 2.5);
}

TEST_F(JournalFile, CsvExportHoldsEveryFieldSafely) {
  JournalEntry entry = closed_entry("e1", "거래유의전략", -1.25);
  entry.notice_title = "=HYPERLINK(\"x\"), 제목";
  entry.leverage = 10;
  const auto csv = dir / "journal.csv";
  export_journal_csv({entry}, csv);
  const std::string text = read_text(csv);
  ASSERT_TRUE(
      text.starts_with("\xEF\xBB\xBF"
                       "id,mode,source,status,strategy_id,notice_id,"));
  EXPECT_THAT(text, HasSubstr("\r\ne1,live,notice_engine,closed,거래유의전략,,\"'=HYPERLINK(\"\"x\"\"), 제목\","));
  EXPECT_THAT(text, HasSubstr(",100.0,,,-1.25,,10,"));
}

}  // namespace
}  // namespace kestovan::journal
