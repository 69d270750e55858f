#include "notices/notice_dedup.hpp"

#include <gtest/gtest.h>

#include "support/test_helpers.hpp"

namespace kestovan::notices {
namespace {

using test_support::make_notice;

ListingNotice listing(std::int64_t id, std::string source, std::string symbol, std::string published_at,
                      std::optional<std::string> trading_start = std::nullopt) {
  ListingNotice n = make_notice(id, std::move(source), symbol + " 상장", std::move(published_at));
  n.symbol = std::move(symbol);
  n.trading_start = std::move(trading_start);
  return n;
}

std::vector<SymbolPair> title_pairs(const ListingNotice& n) { return title_symbol_pairs(n.title); }

TEST(NoticeDedup, Keys) {
  EXPECT_EQ(warning_dedup_key("abc", "2024-06-20 14:03:11"), "ABC:2024-06-20");
  EXPECT_EQ(warning_dedup_key("abc", ""), "ABC:");
  EXPECT_EQ(listing_dedup_key("btc", core::make_datetime(2024, 6, 20, 14, 0), "2024-06-19 10:00:00"),
            "BTC:2024-06-20 14:00");
  EXPECT_EQ(listing_dedup_key("BTC", std::nullopt, "2024-06-20 13:55:02"), "BTC:2024-06-20 13:55");
  EXPECT_EQ(listing_dedup_key("BTC", std::nullopt, "2024-06-20"), "BTC:2024-06-20");
  EXPECT_EQ(listing_dedup_key_for_notice(make_notice(1, "bithumb", "무엇", "2024-06-20 13:55:02")), std::nullopt);
  EXPECT_EQ(listing_dedup_key_for_notice(listing(1, "upbit", "XYZ", "2024-06-20 10:00:00", "6월 23일 14시 예정")),
            "XYZ:2024-06-23 14:00");
  // Without a parsable publication time the phrase cannot be dated: the minute of the text counts.
  EXPECT_EQ(listing_dedup_key_for_notice(listing(1, "upbit", "XYZ", "2024-06-20T10:00", "6월 23일 14시")),
            "XYZ:2024-06-20T10:00");
}

TEST(NoticeDedup, MergesWarningsOfBothBoardsOnTheSameDate) {
  const std::vector<ListingNotice> notices{
      make_notice(1, "bithumb", "[거래유의] 엑스(XYZ) 거래유의종목 지정", "2024-06-20 14:05:00"),
      make_notice(2, "upbit", "엑스(XYZ), 에이(ABC) 거래 유의 종목 지정", "2024-06-20 14:03:00"),
      make_notice(3, "upbit", "엑스(XYZ) 거래 유의 종목 지정", "2024-06-21 09:00:00"),
  };
  const auto merged = dedupe_warnings(notices, title_pairs);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].symbol, "XYZ");  // 2024-06-21, latest first
  EXPECT_EQ(merged[0].source_key(), "upbit");
  EXPECT_EQ(merged[0].source_label(), "업비트");
  const DedupedWarning& both = merged[1].symbol == "XYZ" ? merged[1] : merged[2];
  EXPECT_EQ(both.notice.id, 2);  // the earlier, Upbit announcement stands for the event
  EXPECT_EQ(both.sources, (std::set<std::string>{"bithumb", "upbit"}));
  EXPECT_EQ(both.source_key(), "both");
  EXPECT_EQ(both.source_label(), "빗썸+업비트");
  // Equal times keep the order in which the keys were met: XYZ (from notice 1) before ABC.
  EXPECT_EQ(merged[1].symbol, "XYZ");
  EXPECT_EQ(merged[2].symbol, "ABC");
}

TEST(NoticeDedup, OneBoardNamingATickerTwiceOnADateMergesToo) {
  const auto merged = dedupe_warnings({make_notice(1, "bithumb", "가(XYZ) 지정", "2024-06-20 09:00:00"),
                                       make_notice(2, "bithumb", "가(xyz) 다시 가(XYZ)", "2024-06-20 11:00:00")},
                                      title_pairs);
  ASSERT_EQ(merged.size(), 1u);  // "xyz" is no ticker; the second notice's XYZ joins the first entry
  EXPECT_EQ(merged[0].notice.id, 1);
  EXPECT_EQ(merged[0].sources, std::set<std::string>{"bithumb"});
}

TEST(NoticeDedup, MergesListingsByTradingStartAndDropsThoseWithoutTicker) {
  const std::vector<ListingNotice> notices{
      listing(10, "bithumb", "XYZ", "2024-06-20 10:05:00", "2024.06.23 오후 2:00"),
      listing(20, "upbit", "XYZ", "2024-06-19 09:00:00", "6월 23일 14시 예정"),  // same start, other day
      listing(30, "upbit", "ABC", "2024-06-21 09:00:00", "6월 23일 15시"),
      listing(40, "upbit", "ABC", "2024-06-21 09:00:30", "6월 23일 16시"),  // another start: another listing
      make_notice(50, "bithumb", "무엇", "2024-06-22 09:00:00"),
  };
  const auto merged = dedupe_listings(notices);
  std::vector<std::int64_t> ids;
  for (const auto& n : merged) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{40, 30, 20}));
}

}  // namespace
}  // namespace kestovan::notices
