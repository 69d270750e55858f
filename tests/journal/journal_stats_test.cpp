#include "journal/journal_stats.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/journal_fixtures.hpp"

namespace kestovan::journal {
namespace {

using test_support::closed_entry;
using test_support::make_entry;

TEST(JournalAggregates, SummaryCountsClosedEntriesOnlyForRates) {
  JournalEntry error = make_entry("err");
  error.status = "error";
  error.strategy_id = "B";
  JournalEntry open_b = make_entry("ob");
  open_b.strategy_id = "B";
  const std::vector<JournalEntry> entries{
      closed_entry("1", "B", 3.0), closed_entry("2", "A", -1.0), open_b, closed_entry("3", "B", 0.0), error,
      closed_entry("4", "B", 1.5)};
  const JournalSummary summary = summarize_journal(entries);
  EXPECT_EQ(summary.total, 6);
  EXPECT_EQ(summary.open_count, 1);
  EXPECT_EQ(summary.closed_count, 4);
  EXPECT_EQ(summary.wins, 2);
  EXPECT_EQ(summary.losses, 1);
  EXPECT_DOUBLE_EQ(summary.win_rate, 50.0);
  EXPECT_DOUBLE_EQ(summary.total_return_pct, 3.5);
  EXPECT_DOUBLE_EQ(summary.avg_return_pct, 0.875);
  ASSERT_EQ(summary.by_strategy.size(), 2u);
  EXPECT_EQ(summary.by_strategy[0].first, "B");
  EXPECT_EQ(summary.by_strategy[0].second, (StrategyStats{3, 1, 2, 0, 2.0 / 3.0 * 100.0, 4.5, 1.5}));
  EXPECT_EQ(summary.by_strategy[1].second, (StrategyStats{1, 0, 0, 1, 0.0, -1.0, -1.0}));

  const JournalSummary nothing_closed = summarize_journal({make_entry("o1"), make_entry("o2")});
  EXPECT_EQ(nothing_closed.win_rate, 0.0);
  EXPECT_EQ(nothing_closed.by_strategy[0].second.count, 0);
  EXPECT_EQ(nothing_closed.by_strategy[0].second.open, 2);
}

}  // namespace
}  // namespace kestovan::journal
