#include "notices/notice_parsers.hpp"

#include <gtest/gtest.h>

namespace kestovan::notices {
namespace {

using core::DateTime;
using core::make_datetime;

TEST(NoticeParsers, PublicationTimesNeedTheFullForm) {
  EXPECT_EQ(parse_published_at("2024-06-20 14:00:00"), make_datetime(2024, 6, 20, 14, 0, 0));
  EXPECT_EQ(parse_published_at("2024-06-20T14:00:00+09:00"), make_datetime(2024, 6, 20, 14, 0, 0));
  for (const char* text : {"", "2024-06-20 14:00 UTC", "2024-06-20", "2024-13-01 10:00:00", "2024/06/20 14:00:00",
                           "2024-02-30 10:00:00"}) {
    EXPECT_EQ(parse_published_at(text), std::nullopt) << text;
  }
}

TEST(NoticeParsers, BithumbTradingStarts) {
  const struct {
    const char* text;
    DateTime expected;
  } cases[] = {
      {"거래 개시 시점 : 2024.06.20(목) 오후 2:00", make_datetime(2024, 6, 20, 14, 0)},
      {"2024.06.20 오전 12:30 예정", make_datetime(2024, 6, 20, 0, 30)},
      {"2024.06.20(목) 오후 12:10", make_datetime(2024, 6, 20, 12, 10)},
      {"2024.6.2 오전 9:05", make_datetime(2024, 6, 2, 9, 5)},
      {"2024. 6. 20. 14:00", make_datetime(2024, 6, 20, 14, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_trading_start(c.text), c.expected) << c.text;
  EXPECT_EQ(parse_trading_start(""), std::nullopt);
  EXPECT_EQ(parse_trading_start("6월 23일 14시"), std::nullopt);
  // Matches whose numbers make no valid time are errors for the caller.
  EXPECT_THROW(parse_trading_start("2024.06.20 오후 13:00"), core::InvalidDateTime);
  EXPECT_THROW(parse_trading_start("2024.02.30 오전 10:00"), core::InvalidDateTime);
}

TEST(NoticeParsers, UpbitTradingStartsTakeTheReferenceYearOrTheNext) {
  const auto published = make_datetime(2024, 6, 20, 10, 0);
  const struct {
    const char* text;
    DateTime published;
    DateTime expected;
  } cases[] = {
      {"6월 23일 14시 예정", published, make_datetime(2024, 6, 23, 14, 0)},
      {"1월 2일 9시", make_datetime(2024, 12, 30, 10, 0), make_datetime(2025, 1, 2, 9, 0)},
      {"12월 31일 9시", make_datetime(2024, 12, 30, 10, 0), make_datetime(2024, 12, 31, 9, 0)},
      // A start a few days before the notice stays in its year; more than a week before is next year's.
      {"6월 13일 9시", published, make_datetime(2024, 6, 13, 9, 0)},
      {"6월 12일 9시", published, make_datetime(2025, 6, 12, 9, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_upbit_trading_start(c.text, c.published), c.expected) << c.text;
  EXPECT_EQ(resolve_trading_start("1월 2일 14시 예정", std::nullopt, make_datetime(2024, 12, 30, 18, 0)),
            make_datetime(2025, 1, 2, 14, 0));
  EXPECT_EQ(parse_upbit_trading_start("6월 23일 14시", std::nullopt), std::nullopt);
  EXPECT_EQ(parse_upbit_trading_start("", published), std::nullopt);
  EXPECT_THROW(parse_upbit_trading_start("2월 30일 14시", published), core::InvalidDateTime);
  EXPECT_EQ(extract_upbit_trading_start_text("거래지원 개시 시점: 6월 23일 14시 예정 (KST)"), "6월 23일 14시 예정");
  EXPECT_EQ(extract_upbit_trading_start_text("개시: 6월 23일14시"), "6월 23일14시");
  EXPECT_EQ(extract_upbit_trading_start_text("곧 개시"), std::nullopt);
}

TEST(NoticeParsers, OnlyAsciiDigitsAreNumbers) {
  // Full-width digits (U+FF10..U+FF19) are Unicode digits but no numbers of these forms.
  for (const char* text :
       {"2024.1２.20 오후 2:00", "２０２４.06.20 오후 2:00", "2024.06.20 오후 ２:00", "2024. 6. ２0. 14:00"}) {
    EXPECT_EQ(parse_trading_start(text), std::nullopt) << text;
  }
  const auto published = make_datetime(2024, 6, 20, 10, 0);
  for (const char* text : {"６월 23일 14시", "6월 2３일 14시", "6월 23일 1４시"}) {
    EXPECT_EQ(parse_upbit_trading_start(text, published), std::nullopt) << text;
    EXPECT_EQ(extract_upbit_trading_start_text(text), std::nullopt) << text;
  }
  EXPECT_EQ(whole_number("2024"), 2024);
  for (const char* text : {"", "1２", "２", "12a"}) EXPECT_EQ(whole_number(text), std::nullopt) << text;
}

TEST(NoticeParsers, ResolvesTradingStartsStepByStep) {
  const auto published = make_datetime(2024, 6, 20, 10, 0);
  const auto none = std::optional<std::string>{};
  const struct {
    const char* name;
    std::optional<std::string> trading_start;
    std::optional<std::string> body;
    std::optional<DateTime> published;
    std::optional<DateTime> expected;
  } cases[] = {
      {"bithumb field", "2024.06.20(목) 오후 2:00", none, std::nullopt, make_datetime(2024, 6, 20, 14, 0)},
      {"upbit phrase", "6월 23일 14시 예정", none, published, make_datetime(2024, 6, 23, 14, 0)},
      {"upbit phrase without publication", "6월 23일 14시", none, std::nullopt, std::nullopt},
      {"phrase without publication, full date in body", "6월 23일 14시", "공지\n2024. 6. 24. 15:00 개시", std::nullopt,
       make_datetime(2024, 6, 24, 15, 0)},
      {"body line", none, "지원 마켓 : KRW\n거래 개시 시점 : 2024.06.21 오전 11:00\n기준가 : 100", published,
       make_datetime(2024, 6, 21, 11, 0)},
      {"month-day phrase beats a full date elsewhere", none, "6월 25일 9시 개시\n참고: 2024. 7. 1. 10:00", published,
       make_datetime(2024, 6, 25, 9, 0)},
      {"nothing", none, none, published, std::nullopt},
      // A malformed start in one place does not hide a valid one later.
      {"bad field, good body line", "2024.06.20 오후 14:00", "거래 개시 시점 : 2024.06.20 오후 2:00", published,
       make_datetime(2024, 6, 20, 14, 0)},
      {"bad body line, good phrase", none, "거래 개시 시점 : 2024.06.20 오후 14:00\n6월 21일 10시 예정", published,
       make_datetime(2024, 6, 21, 10, 0)},
      {"only malformed", "2월 30일 14시", "거래 개시 시점 : 2024.02.30 오후 2:00", published, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_trading_start(c.trading_start, c.body, c.published), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestovan::notices
