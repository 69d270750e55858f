/*
 * Tests how a JournalEntry's stored texts read as vocabulary types, and how the return and profit
 * formulas derive their numbers, using entries built by the shared fixtures.
 */
#include "journal/journal_entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/journal_fixtures.hpp"

namespace kestovan::journal {
namespace {

using test_support::closed_entry;
using test_support::make_entry;

// The stored words read as the vocabulary's types; a text the program does not know reads
// as none and stays as written.
TEST(JournalEntryWords, StoredTextsReadAsTypes) {
  JournalEntry entry = make_entry("a", "SHORT");
  EXPECT_EQ(entry.trade_side(), settings::Side::SHORT);
  EXPECT_EQ(entry.trading_mode(), settings::TradingMode::LIVE);
  EXPECT_EQ(entry.journal_source(), settings::JournalSource::NOTICE_ENGINE);
  EXPECT_EQ(entry.trade_exchange(), settings::Exchange::BYBIT);
  EXPECT_TRUE(entry.is_open());
  EXPECT_FALSE(entry.is_closed());

  entry.status = "settled";
  entry.mode = "demo";
  entry.exchange = "okx";
  EXPECT_FALSE(entry.journal_status());
  EXPECT_FALSE(entry.trading_mode());
  EXPECT_FALSE(entry.trade_exchange());
  EXPECT_FALSE(entry.is_open());
  EXPECT_EQ(entry_to_json(entry)["status"], "settled");
}

TEST(JournalFormulas, ReturnAndProfit) {
  EXPECT_EQ(compute_return_pct("short", 100.0, 90.0), 10.0);
  EXPECT_EQ(compute_return_pct("long", 100.0, 90.0), -10.0);
  // A short gains when the price falls, so 100 to 90 is (100 - 90) / 100 * 100 = 10, and a long
  // gets the opposite sign. An empty side counts as long, so 100 to 110 gives 10.
  EXPECT_EQ(compute_return_pct("", 100.0, 110.0), 10.0);
  // Older and hand-edited files write the side in capitals.
  EXPECT_EQ(compute_return_pct("SHORT", 100.0, 90.0), 10.0);
  EXPECT_EQ(compute_return_pct("Short", 100.0, 90.0), 10.0);
  // An entry price of zero returns 0 instead of dividing by zero.
  EXPECT_EQ(compute_return_pct("short", 0.0, 90.0), 0.0);

  auto closed = [](std::optional<double> margin, std::optional<int> leverage, std::optional<double> notional,
                   double ret) {
    JournalEntry entry = closed_entry("x", "s", ret);
    entry.margin_usdt = margin;
    entry.leverage = leverage;
    entry.notional_usdt = notional;
    return entry;
  };
  // Margin 100 at leverage 10 with 2.5% gives 100 * 10 * 2.5 / 100 = 25. With no margin, the
  // notional 500 is used without leverage, so -1% gives -5.
  EXPECT_EQ(compute_trade_pnl_usdt(closed(100.0, 10, std::nullopt, 2.5)), 25.0);
  EXPECT_EQ(compute_trade_pnl_usdt(closed(std::nullopt, 10, 500.0, -1.0)), -5.0);
  // When leverage is missing or 0, the margin stands alone: 100 * 2% = 2.
  EXPECT_EQ(compute_trade_pnl_usdt(closed(100.0, std::nullopt, std::nullopt, 2.0)), 2.0);
  EXPECT_EQ(compute_trade_pnl_usdt(closed(100.0, 0, std::nullopt, 2.0)), 2.0);
  // With zero margin and zero notional there is no amount, and the same holds for an entry that is
  // not closed.
  EXPECT_FALSE(compute_trade_pnl_usdt(closed(0.0, 10, 0.0, 2.0)));
  EXPECT_FALSE(compute_trade_pnl_usdt(make_entry("open")));
}

}  // namespace
}  // namespace kestovan::journal
