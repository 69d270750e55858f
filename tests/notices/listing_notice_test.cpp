#include "notices/listing_notice.hpp"

#include <gtest/gtest.h>

namespace kestovan::notices {
namespace {

TEST(ListingNoticeRecord, JsonFormRoundTripsAndRefusesForeignKeys) {
  ListingNotice notice;
  notice.id = 42;
  notice.title = "[마켓 추가] 엑스(XYZ)";
  notice.source = "upbit";
  notice.symbol = "XYZ";
  notice.content_text = "본문";
  const auto data = notice.to_json();
  EXPECT_EQ(data.dump(),
            R"j({"id":42,"title":"[마켓 추가] 엑스(XYZ)","category":"","published_at":"","modified_at":"","url":"",)j"
            R"j("source":"upbit","coin_name":null,"symbol":"XYZ","market":null,"network":null,"trading_start":null,)j"
            R"j("reference_price":null,"content_text":"본문"})j");
  EXPECT_EQ(ListingNotice::from_json(data), notice);

  auto foreign = data;
  foreign["extra"] = 1;
  EXPECT_THROW(ListingNotice::from_json(foreign), std::invalid_argument);
  auto wrong = data;
  wrong["symbol"] = 5;
  EXPECT_THROW(ListingNotice::from_json(wrong), std::invalid_argument);
  auto beyond = data;  // an id beyond 64 bits is refused, not wrapped onto another notice's
  beyond["id"] = nlohmann::ordered_json::parse("18446744073709551615");
  EXPECT_THROW(ListingNotice::from_json(beyond), std::invalid_argument);
}

TEST(ListingNoticeRecord, TitleSymbolsAndBodyText) {
  EXPECT_EQ(title_symbol_pairs("비트코인(BTC) 원화 마켓 추가"), (std::vector<SymbolPair>{{"비트코인", "BTC"}}));
  EXPECT_TRUE(title_symbol_pairs("비트코인(btc) 추가").empty());
  EXPECT_EQ(title_symbol_pairs("에이(AAA), 비(BBB) 지정"), (std::vector<SymbolPair>{{"에이", "AAA"}, {", 비", "BBB"}}));
  EXPECT_EQ(html_to_text("<p>지원&nbsp;마켓 : KRW</p><p></p><br>&lt;b&gt;기준가&lt;/b&gt; : 1,000원"),
            "지원 마켓 : KRW\n기준가\n : 1,000원");
  EXPECT_EQ(html_to_text("a\r\n\r\nb", true), "a\nb");
  EXPECT_EQ(clean_field(" 원화(KRW)&nbsp;마켓 &amp; BTC "), "원화(KRW) 마켓 & BTC");
}

TEST(ListingNoticeRecord, PublishedTextsShowInKoreanTime) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      // Binance: UTC, shown in UTC+9 to the minute.
      {"2026-12-14 21:28 UTC", "2026-12-15 06:28"},
      {"2024-06-20 03:00:30 UTC", "2024-06-20 12:00"},
      {"2024-12-31 15:00 UTC", "2025-01-01 00:00"},
      {" 2024-06-20 03:00 UTC ", "2024-06-20 12:00"},
      {"2024-06-20", "2024-06-20"},  // a title date: the same day in either zone
      // The Korean boards write UTC+9 already.
      {"2024-06-20 21:28:05", "2024-06-20 21:28:05"},
      {"2024-06-20T21:28:05", "2024-06-20T21:28:05"},
      // Nothing to read.
      {"", ""},
      {"-", "-"},
      {"2024-13-01 03:00 UTC", "2024-13-01 03:00 UTC"},
      {"soon UTC", "soon UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(published_display_time(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace kestovan::notices
