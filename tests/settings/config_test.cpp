#include "settings/config.hpp"

#include <gtest/gtest.h>

namespace kestovan::settings {
namespace {

using Keys = std::vector<std::string>;

TEST(Config, NormalisesOneTextOfSources) {
  const struct {
    const char* text;
    Keys keys;
  } cases[] = {
      {"BOTH", {"bithumb", "upbit"}},
      {"  All  ", {"bithumb", "upbit", "binance"}},
      {"upbit", {"upbit"}},
      {"binance+bithumb", {"bithumb", "binance"}},
      {"bithumb, upbit", {"bithumb", "upbit"}},
      {"binance,upbit,binance", {"upbit", "binance"}},
      {"", {"bithumb", "upbit"}},
      {"kraken", {"bithumb", "upbit"}},
      {",,", {}},
      {"foo+bar", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_notice_sources(std::string(c.text)), c.keys) << c.text;
    EXPECT_EQ(resolve_notice_sources(std::string(c.text)), c.keys) << c.text;
  }
}

TEST(Config, NormalisesASequenceOfSources) {
  EXPECT_EQ(normalize_notice_sources(Keys{"Upbit", " bithumb", "upbit"}), (Keys{"bithumb", "upbit"}));
  EXPECT_EQ(normalize_notice_sources(Keys{"both"}), Keys{});
  EXPECT_EQ(normalize_notice_sources(Keys{}), Keys{});
  EXPECT_EQ(format_notice_sources_label(Keys{"both"}), "(없음)");
  EXPECT_EQ(format_notice_sources_label(std::string("all")), "빗썸+업비트+바이낸스");
  EXPECT_EQ(format_notice_sources_label(std::string("upbit+bithumb")), "빗썸+업비트");
}

TEST(Config, DedupeAndDelistingSourceFollowTheSelection) {
  EXPECT_FALSE(domestic_notice_dedupe_enabled(std::string("upbit")));
  EXPECT_FALSE(domestic_notice_dedupe_enabled(Keys{"bithumb", "binance"}));
  EXPECT_TRUE(domestic_notice_dedupe_enabled(std::string("all")));
  EXPECT_EQ(resolve_delisting_backtest_source(std::string("all")), "binance");
  EXPECT_EQ(resolve_delisting_backtest_source(std::string("both")), std::nullopt);
}

TEST(Config, ExchangeAndSourceLabelsFallBackToTheKey) {
  EXPECT_EQ(exchange_order_text(), "Bitget → Bybit → Gate");
  EXPECT_EQ(exchange_order_text(LabelMap{}), "Bitget → Bybit → Gate");
  EXPECT_EQ(exchange_order_text(LabelMap{{"bitget", "BG"}, {"bybit", "BB"}, {"gate", "GT"}}), "BG → BB → GT");
  EXPECT_THROW(exchange_order_text(LabelMap{{"bitget", "BG"}}), std::out_of_range);
  EXPECT_EQ(exchange_label("okx"), "okx");
  EXPECT_EQ(notice_source_label("both"), "빗썸+업비트");
  EXPECT_EQ(notice_source_label("kraken"), "kraken");
}

TEST(Config, NormalisesOptionLabelsOfEarlierVersions) {
  EXPECT_EQ(normalize_listing_long_exit_label("0분"), "거래개시직후");
  EXPECT_EQ(normalize_listing_long_exit_label("+1분"), "거래개시1분후");
  EXPECT_EQ(normalize_listing_long_exit_label("-1분"), "거래개시 1분전");
  EXPECT_EQ(normalize_listing_long_exit_label("거래개시 1분전"), "거래개시 1분전");
  EXPECT_EQ(normalize_listing_long_exit_label("아무거나"), "거래개시직후");
  EXPECT_EQ(normalize_listing_long_entry_label("0분"), "공지직후");
  EXPECT_EQ(normalize_listing_long_entry_label("+1분"), "공지후 1분");
  EXPECT_EQ(normalize_listing_long_entry_label("공지 직후"), "공지직후");  // the warning table's label
  EXPECT_EQ(normalize_listing_short_hold_label("2시간"), "진입후 2시간");
  EXPECT_EQ(normalize_listing_short_hold_label("3시간"), "진입후 1시간");
  EXPECT_EQ(normalize_delisting_short_hold_label("3시간"), "3시간");
  EXPECT_EQ(normalize_delisting_short_hold_label("2시간"), "폐지시점까지");
}

TEST(Config, LabelsOfNumbersFallBackToTheDefault) {
  EXPECT_EQ(listing_long_exit_label(5), "거래개시직후");
  EXPECT_EQ(listing_long_exit_label(-1), "거래개시 1분전");
  EXPECT_EQ(listing_long_entry_label(1), "공지후 1분");
  EXPECT_EQ(listing_short_hold_label(120), "진입후 2시간");
  EXPECT_EQ(listing_short_hold_label(45), "진입후 1시간");
  EXPECT_EQ(delisting_short_hold_label(-1), "폐지시점까지");
  EXPECT_EQ(delisting_short_hold_label(90), "폐지시점까지");
  EXPECT_EQ(delisting_short_hold_label(180), "3시간");
  EXPECT_EQ(option_value(LISTING_SHORT_MA_PERIODS, "5/15"), (MaPeriods{5, 15}));
  EXPECT_EQ(option_value(TAKE_PROFIT_PCT_BY_LABEL, "15%"), 0.15);
  EXPECT_EQ(option_value(WARNING_ENTRY_MINUTES, "공지직후"), std::nullopt);  // the listing table's label
}

TEST(Config, PollingRanges) {
  for (int i = 0; i < 500; ++i) {
    const double wait = sample_notice_poll_wait("5초");
    ASSERT_GE(wait, 3.0);
    ASSERT_LE(wait, 5.0);
  }
  EXPECT_EQ(notice_poll_wait_max("30초"), 30.0);
  EXPECT_EQ(notice_poll_range_text("5초"), "3~5초 랜덤");
  EXPECT_EQ(notice_poll_range_text("10초"), "8~10초 랜덤");
  EXPECT_EQ(notice_poll_range_text("30초"), "28~30초 랜덤");
  EXPECT_THROW(sample_notice_poll_wait("1분"), std::invalid_argument);
  EXPECT_THROW(notice_poll_wait_max("1분"), std::invalid_argument);
  EXPECT_THROW(notice_poll_range_text(""), std::invalid_argument);
}

TEST(Config, ParsesLeverageLabels) {
  EXPECT_EQ(parse_leverage_label("10배"), 10);
  EXPECT_EQ(parse_leverage_label("  5x "), 5);
  EXPECT_EQ(parse_leverage_label("10X"), 10);
  EXPECT_EQ(parse_leverage_label("1"), 1);
  try {
    parse_leverage_label("3배");
    FAIL() << "3배 accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "지원하지 않는 레버리지: 3배");
  }
  EXPECT_THROW(parse_leverage_label("열배"), std::invalid_argument);
  EXPECT_THROW(parse_leverage_label("배"), std::invalid_argument);
}

}  // namespace
}  // namespace kestovan::settings
