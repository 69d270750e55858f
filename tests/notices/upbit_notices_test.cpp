/*
 * Tests the Upbit notice readers: which titles count as caution designations or new listings,
 * symbol extraction compared with the Bithumb reader, time formatting, records built from JSON
 * items, and fetching from a loopback fake board. The UpbitApi fixture gives the caution and
 * listing readers one HTTP session, the fake API and a ManualSleeper, which records pauses instead
 * of sleeping. Tests then check the fake's recorded request targets and headers and the sleeper's
 * waits. Faults are injected on list or detail pages to see how each reader reports errors to its
 * caller.
 */
#include "notices/upbit_notices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_notice_boards.hpp"
#include "notices/bithumb_notices.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::notices::upbit {
namespace {

using namespace std::chrono_literals;
using fakes::BoardPage;
using fakes::FakeUpbitApi;
using fakes::UpbitNotice;
using nlohmann::ordered_json;
using Fault = fakes::FakeUpbitApi::Fault;
using test_support::capture_error;
using test_support::ids_of;
using test_support::read_fixture;
using test_support::waits_of;
using ::testing::ElementsAre;

constexpr const char* WEB = "https://www.upbit.test";

// Fake notice in category 거래 with a fixed +09:00 listing time; the body stays empty unless a
// listing-body test supplies one.
UpbitNotice notice(std::int64_t id, std::string title, std::string body = {}) {
  return {.id = id,
          .title = std::move(title),
          .category = "거래",
          .listed_at = "2024-06-20T14:00:00+09:00",
          .body_html = std::move(body)};
}

// Title that passes is_designation_notice with ticker C<id>, so id 45 yields symbol "C45".
UpbitNotice designation(std::int64_t id) {
  return notice(id, "코인" + std::to_string(id) + "(C" + std::to_string(id) + ") 거래 유의 종목 지정 안내");
}

// --- titles and times ------------------------------------------------------------------------

TEST(UpbitTitles, DesignationRule) {
  // Only a plain designation title counts, with or without spaces. Extensions, releases, a
  // designation joined with a caution call, and a new listing that also designates all fail.
  const struct {
    const char* title;
    bool designation;
  } cases[] = {
      {"디이에프(DEF) 거래 유의 종목 지정 안내", true},
      {"디이에프(DEF) 거래유의종목 지정 안내", true},
      {"디이에프(DEF) 거래 유의 종목 지정 기간 연장 안내", false},
      {"디이에프(DEF) 거래 유의 종목 지정 해제 안내", false},
      {"디이에프(DEF) 거래 유의 종목 지정 및 유의 촉구 안내", false},
      {"디이에프(DEF) 투자 유의 촉구 안내", false},
      {"디이에프(DEF) 신규 거래지원 및 거래 유의 종목 지정 안내", false},
      {"디이에프(DEF) 신규거래지원 및 거래 유의 종목 지정 안내", false},
      {"디이에프(DEF) 거래지원 종료 안내", false},
  };
  // The title is streamed so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(is_designation_notice(c.title), c.designation) << c.title;
}

// Only a new-support announcement counts. Postponement, schedule change, suspension, resumption,
// end, release, a listing joined with a caution, and "거래지원 안내" without 신규 all fail.
TEST(UpbitTitles, ListingRule) {
  const struct {
    const char* title;
    bool listing;
  } cases[] = {
      {"비트코인(BTC) 신규 거래지원 안내", true},
      {"에이비씨(ABC) 신규거래지원 안내 (KRW, USDT 마켓)", true},
      {"비트코인(BTC) 신규 거래지원 연기 안내", false},
      {"비트코인(BTC) 신규 거래지원 일정 변경 안내", false},
      {"비트코인(BTC) 신규 거래지원 중단 안내", false},
      {"비트코인(BTC) 신규 거래지원 재개 안내", false},
      {"비트코인(BTC) 신규 거래지원 종료 안내", false},
      {"비트코인(BTC) 신규 거래지원 해제 안내", false},
      {"비트코인(BTC) 신규 거래지원 및 거래 유의 종목 지정 안내", false},
      {"비트코인(BTC) 신규 거래지원 및 거래유의 안내", false},
      {"비트코인(BTC) 거래지원 안내", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_listing_notice(c.title), c.listing) << c.title;
}

TEST(UpbitTitles, SymbolsAreReadAsOnBithumb) {
  for (const char* title : {"에이비씨(ABC) 신규 거래지원 안내", "엠엔오(MNO), 피큐알(PQR) 신규 거래지원 안내",
                            "소문자(abc) 신규 거래지원 안내", "티커 없음 거래 유의 종목 지정 안내"}) {
    // Upbit extraction must match Bithumb's for one ticker, several tickers, a lowercase ticker
    // and no ticker.
    EXPECT_EQ(extract_symbols(title), bithumb::extract_symbols(title)) << title;
  }
  // In the second pair the text between the two symbols, including the leading ", ", becomes the
  // coin name.
  EXPECT_EQ(extract_symbols("엠엔오(MNO), 피큐알(PQR) 신규 거래지원 안내"),
            (std::vector<SymbolPair>{{"엠엔오", "MNO"}, {", 피큐알", "PQR"}}));
}

TEST(UpbitTitles, PublicationTimesDropTheOffset) {
  // The offset and any fractional seconds are dropped and 'T' becomes a space. Text without 'T'
  // passes through unchanged, and empty stays empty.
  EXPECT_EQ(parse_upbit_datetime("2024-06-20T14:00:00+09:00"), "2024-06-20 14:00:00");
  EXPECT_EQ(parse_upbit_datetime("2024-06-20T14:00:00.123+09:00"), "2024-06-20 14:00:00");
  EXPECT_EQ(parse_upbit_datetime("2024-06-20 14:00"), "2024-06-20 14:00");
  EXPECT_EQ(parse_upbit_datetime(""), "");
}

// --- records ---------------------------------------------------------------------------------

TEST(UpbitRecords, BothReadersBuildTheSameRecordButOnlyTheCautionReaderNamesTheCoin) {
  // from_item does not use the network, so neither reader needs a fake server here.
  core::HttpSession session;
  core::ManualSleeper sleeper;
  const UpbitWarningNoticeCrawler warnings(&session, sleeper, "https://api.upbit.test", WEB);
  const UpbitListingNoticeCrawler listings(&session, sleeper, "https://api.upbit.test", WEB);
  const auto item =
      ordered_json::parse(R"json({"id":5118,"category":"거래","title":"디이에프(DEF) 거래 유의 종목 지정 안내",
      "listed_at":"2025-06-20T11:30:12+09:00","first_listed_at":"2025-06-19T09:00:00+09:00"})json");

  // published_at and modified_at both come from listed_at, and first_listed_at is not used. The
  // URL is the site base plus "/service_center/notice?id=" and the id.
  ListingNotice expected;
  expected.id = 5118;
  expected.title = "디이에프(DEF) 거래 유의 종목 지정 안내";
  expected.category = "거래";
  expected.published_at = "2025-06-20 11:30:12";
  expected.modified_at = "2025-06-20 11:30:12";
  expected.url = "https://www.upbit.test/service_center/notice?id=5118";
  expected.source = "upbit";
  EXPECT_EQ(listings.from_item(item), expected);
  // Only the caution reader fills coin_name and symbol from the title; the listing reader leaves
  // them empty.
  expected.coin_name = "디이에프";
  expected.symbol = "DEF";
  EXPECT_EQ(warnings.from_item(item), expected);

  // Without a category the caution reader uses "거래유의" and the listing reader uses "거래". Without
  // listed_at both times are empty, and an item without an id throws invalid_argument.
  const auto bare = ordered_json::parse(R"({"id":7,"title":"가(GA) 신규 거래지원 안내"})");
  EXPECT_EQ(warnings.from_item(bare).category, "거래유의");
  EXPECT_EQ(listings.from_item(bare).category, "거래");
  EXPECT_EQ(listings.from_item(bare).published_at, "");
  EXPECT_EQ(listings.from_item(bare).modified_at, "");
  EXPECT_THROW((void)listings.from_item(ordered_json::parse(R"json({"title":"가(GA)"})json")), std::invalid_argument);
}

// --- the interface over loopback -------------------------------------------------------------

class UpbitApi : public ::testing::Test {
 protected:
  FakeUpbitApi api;
  core::ManualSleeper sleeper;
  core::HttpSession session;

  // Both readers share the fixture's session and sleeper, so headers set on the session and waits
  // made while paging are visible to the test.
  UpbitWarningNoticeCrawler warning_reader() {
    return UpbitWarningNoticeCrawler(&session, sleeper, api.base_url(), WEB);
  }
  UpbitListingNoticeCrawler listing_reader() {
    return UpbitListingNoticeCrawler(&session, sleeper, api.base_url(), WEB);
  }
  // Request targets in the order the fake received them.
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const auto& request : api.requests()) seen.push_back(request.target);
    return seen;
  }
};

// The reader sends its own Accept and browser-like headers over the session's Accept, while other
// session headers such as X-Trace still go out.
TEST_F(UpbitApi, SendsTheWebSitesHeadersAndTheListQuery) {
  session.set_header("X-Trace", "kept");
  session.set_header("Accept", "text/html");
  api.set_notices({designation(1)});
  auto reader = warning_reader();
  ASSERT_EQ(reader.fetch_designation_notices(1).size(), 1U);

  const auto request = api.requests().at(0);
  EXPECT_EQ(request.target, "/api/v1/announcements?os=web&page=1&per_page=20&category=all");
  EXPECT_EQ(request.header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Accept-Language"), "ko-KR,ko;q=0.9");
  EXPECT_EQ(request.header("Origin"), "https://www.upbit.test");
  EXPECT_EQ(request.header("Referer"), "https://www.upbit.test/service_center/notice");
  EXPECT_EQ(request.header("X-Trace"), "kept");

  auto listings = listing_reader();
  // Cleared so that only the listing reader's request is checked. That reader asks for
  // category=trade, the caution reader for category=all.
  api.server().clear_requests();
  (void)listings.fetch_listing_notices(1);
  EXPECT_THAT(targets(), ElementsAre("/api/v1/announcements?os=web&page=1&per_page=20&category=trade"));
}

TEST_F(UpbitApi, PagesThroughDesignationsWithAPauseAfterEachPage) {
  std::vector<UpbitNotice> board;
  // Ids 40, 30, 20 and 10 get release titles, leaving 41 designations. At 20 per page, pages 1–3
  // hold 20, 20 and 5 notices, and page 4 is empty.
  for (int id = 45; id >= 1; --id) {
    board.push_back(id % 10 == 0 ? notice(id, "코인(C" + std::to_string(id) + ") 거래 유의 종목 지정 해제 안내")
                                 : designation(id));
  }
  api.set_notices(board);
  auto reader = warning_reader();
  const auto notices = reader.fetch_designation_notices();  // five pages by default

  EXPECT_EQ(notices.size(), 41U);
  EXPECT_EQ(notices.front().id, 45);
  EXPECT_EQ(notices.back().id, 1);
  EXPECT_EQ(notices.front().symbol, "C45");
  // Page 4 is empty: paging stops there without a pause.
  EXPECT_THAT(targets(), ElementsAre("/api/v1/announcements?os=web&page=1&per_page=20&category=all",
                                     "/api/v1/announcements?os=web&page=2&per_page=20&category=all",
                                     "/api/v1/announcements?os=web&page=3&per_page=20&category=all",
                                     "/api/v1/announcements?os=web&page=4&per_page=20&category=all"));
  // One 0.3 s pause follows each of the three non-empty pages.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.3, 0.3, 0.3));
}

TEST_F(UpbitApi, LimitsPageCountsAndAShiftedBoard) {
  std::vector<UpbitNotice> board;
  for (int id = 25; id >= 1; --id) board.push_back(designation(id));
  api.set_notices(board);

  core::ManualSleeper limited_sleeper;
  UpbitWarningNoticeCrawler limited(&session, limited_sleeper, api.base_url(), WEB);
  // A second argument of 2 stops at ids 25 and 24 inside page 1 without pausing, while 0 returns
  // all 25 across two pages.
  EXPECT_EQ(ids_of(limited.fetch_designation_notices(2, 2)), (std::vector<std::int64_t>{25, 24}));
  EXPECT_TRUE(limited_sleeper.waits().empty());
  EXPECT_EQ(limited.fetch_designation_notices(2, 0).size(), 25U);
  api.server().clear_requests();
  // Zero pages sends no request at all.
  EXPECT_TRUE(limited.fetch_designation_notices(0).empty());
  EXPECT_TRUE(api.requests().empty());

  // A notice published while paging pushes id 6 onto page 2 as well.
  api.publish_after_next_list_page(designation(100));
  const auto shifted = limited.fetch_designation_notices(2);
  EXPECT_EQ(shifted.size(), 25U);
  EXPECT_EQ(shifted.back().id, 1);
}

TEST_F(UpbitApi, TheListingReaderNeedsAListingTitleWithATicker) {
  api.set_notices({
      notice(9, "에이비씨(ABC) 신규 거래지원 안내 (KRW, USDT 마켓)"),
      notice(8, "디이에프(DEF) 신규 거래지원 연기 안내"),
      notice(7, "원화 마켓 신규 거래지원 안내"),
      notice(6, "지에이치(GHI) 거래 유의 종목 지정 안내"),
      notice(5, "엠엔오(MNO), 피큐알(PQR) 신규 거래지원 안내"),
  });
  auto reader = listing_reader();
  const auto notices = reader.fetch_listing_notices();

  // Id 8 is a postponement, id 7 has no ticker and id 6 is a designation. For id 5, which names
  // two coins, the first pair becomes coin_name and symbol.
  EXPECT_EQ(ids_of(notices), (std::vector<std::int64_t>{9, 5}));
  EXPECT_EQ(notices[1].coin_name, "엠엔오");
  EXPECT_EQ(notices[1].symbol, "MNO");
  EXPECT_EQ(notices[1].content_text, std::nullopt);  // bodies only when asked for
  EXPECT_EQ(api.requests().size(), 2U);              // page 2 is empty
}

// Each fault is tried on both readers. When the server gives no message, each reader uses its own
// default text.
TEST_F(UpbitApi, ListFailuresReachTheCallerAtOnce) {
  api.set_notices({designation(1)});
  api.set_failure_message("요청 한도를 초과했습니다.");
  api.set_slow_delay(1500ms);
  const struct {
    Fault fault;
    core::RequestErrorKind kind;
    const char* caution_message;
    const char* listing_message;
  } cases[] = {
      {Fault::failure, core::RequestErrorKind::service, "요청 한도를 초과했습니다.", "요청 한도를 초과했습니다."},
      {Fault::failure_without_message, core::RequestErrorKind::service, "공지 조회 실패", "업비트 공지 조회 실패"},
      {Fault::too_many_requests, core::RequestErrorKind::http_status, "429 Too Many Requests", "429 Too Many Requests"},
      {Fault::server_error, core::RequestErrorKind::http_status, "503 Service Unavailable", "503 Service Unavailable"},
      {Fault::invalid_json, core::RequestErrorKind::service, nullptr, nullptr},
      {Fault::slow, core::RequestErrorKind::timeout, nullptr, nullptr},
      {Fault::dropped, core::RequestErrorKind::connection, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    for (const bool listing : {false, true}) {
      const auto label = ::testing::Message() << static_cast<int>(c.fault) << (listing ? " listing" : " caution");
      api.server().clear_requests();
      // The fault hits one list request.
      api.inject(c.fault, 1, BoardPage::list);
      core::ManualSleeper case_sleeper;
      core::HttpSession case_session;  // no kept-alive connection for libcurl to retry on
      UpbitWarningNoticeCrawler warnings(&case_session, case_sleeper, api.base_url(), WEB);
      UpbitListingNoticeCrawler listings(&case_session, case_sleeper, api.base_url(), WEB);
      // Only the slow answer meets a short limit; a busy machine must not time out the others.
      const auto limit = c.fault == Fault::slow ? 200ms : 10'000ms;
      warnings.set_request_timeout(limit);
      listings.set_request_timeout(limit);
      const auto error = capture_error([&] {
        if (listing) {
          listings.fetch_listing_notices();
        } else {
          warnings.fetch_designation_notices();
        }
      });

      EXPECT_EQ(error.kind(), c.kind) << label;
      const char* message = listing ? c.listing_message : c.caution_message;
      if (message != nullptr) {
        EXPECT_STREQ(error.what(), message) << label;
      }
      // Exactly one request and no pause means a failed list page is not retried.
      EXPECT_EQ(api.requests().size(), 1U) << label;
      EXPECT_TRUE(case_sleeper.waits().empty()) << label;
    }
  }
}

// --- listing bodies --------------------------------------------------------------------------

constexpr const char* LISTING_BODY =
    "<p>안녕하세요, 업비트입니다.</p>\r\n<p>&nbsp;</p>\r\n"
    "<p>거래지원 개시 시점 : 6월 23일 14시 예정</p>\r\n<p>입금 &amp; 출금 : 가능</p>";

TEST_F(UpbitApi, ReadsTheTradingStartPhraseFromTheBody) {
  api.set_notices({notice(9, "에이비씨(ABC) 신규 거래지원 안내", LISTING_BODY),
                   notice(8, "디이에프(DEF) 신규 거래지원 안내", "<p>개시 시점은 추후 안내</p>")});
  auto reader = listing_reader();
  // With bodies requested, each listing gets a detail request. The pauses are one after the list
  // page and one after each detail, three in all.
  const auto notices = reader.fetch_listing_notices(1, std::nullopt, true);

  ASSERT_EQ(notices.size(), 2U);
  EXPECT_EQ(notices[0].trading_start, "6월 23일 14시 예정");
  // Tags become line breaks, CRLF is removed, &nbsp; becomes a space and &amp; becomes &. The
  // trading start is the text after "거래지원 개시 시점 :".
  EXPECT_EQ(notices[0].content_text,
            "안녕하세요, 업비트입니다.\n \n거래지원 개시 시점 : 6월 23일 14시 예정\n입금 & 출금 : 가능");
  EXPECT_EQ(notices[0].symbol, "ABC");
  // This body has no such phrase, so trading_start stays empty while content_text is still filled.
  EXPECT_EQ(notices[1].trading_start, std::nullopt);
  EXPECT_EQ(notices[1].content_text, "개시 시점은 추후 안내");
  EXPECT_EQ(notices[1].coin_name, "디이에프");
  EXPECT_THAT(targets(), ElementsAre("/api/v1/announcements?os=web&page=1&per_page=20&category=trade",
                                     "/api/v1/announcements/9?os=web", "/api/v1/announcements/8?os=web"));
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.3, 0.3, 0.3));
}

TEST_F(UpbitApi, AnUnreadableBodyLeavesTheListingAsItWas) {
  api.set_notices({notice(9, "에이비씨(ABC) 신규 거래지원 안내", LISTING_BODY)});
  // Each failed detail read leaves the record exactly as it was, including an earlier
  // trading_start, and makes no pause.
  for (const Fault fault : {Fault::failure, Fault::server_error, Fault::invalid_json, Fault::dropped}) {
    api.inject(fault, 1, BoardPage::detail);
    core::ManualSleeper case_sleeper;
    core::HttpSession case_session;
    UpbitListingNoticeCrawler reader(&case_session, case_sleeper, api.base_url(), WEB);
    ListingNotice listing =
        reader.from_item(ordered_json::parse(R"({"id":9,"title":"에이비씨(ABC) 신규 거래지원 안내"})"));
    listing.trading_start = "6월 1일 9시";
    const ListingNotice before = listing;
    reader.enrich_with_detail(listing);
    EXPECT_EQ(listing, before) << static_cast<int>(fault);
    EXPECT_TRUE(case_sleeper.waits().empty()) << static_cast<int>(fault);
  }
  // An unknown id answers 404.
  auto reader = listing_reader();
  // The fake answers an unknown id with 404, which leaves content_text empty.
  ListingNotice unknown;
  unknown.id = 77;
  reader.enrich_with_detail(unknown);
  EXPECT_EQ(unknown.content_text, std::nullopt);
}

TEST_F(UpbitApi, ReadsRecordedAnswers) {
  // Recorded answers: the list holds listings 5120 and 5112 and the designation 5118, and only
  // 5120 has a recorded detail.
  api.serve_json("/api/v1/announcements", read_fixture("upbit/list.json"));
  api.serve_json("/api/v1/announcements/5120", read_fixture("upbit/detail.json"));

  auto listings = listing_reader();
  const auto listed = listings.fetch_listing_notices(1, std::nullopt, true);
  ASSERT_EQ(ids_of(listed), (std::vector<std::int64_t>{5120, 5112}));
  EXPECT_EQ(listed[0].title, "에이비씨(ABC) 신규 거래지원 안내 (KRW, USDT 마켓)");
  EXPECT_EQ(listed[0].published_at, "2025-06-20 14:00:05");
  EXPECT_EQ(listed[0].category, "거래");
  EXPECT_EQ(listed[0].trading_start, "6월 23일 14시 예정");
  ASSERT_TRUE(listed[0].content_text.has_value());
  EXPECT_THAT(*listed[0].content_text, ::testing::HasSubstr("매도 & 취소 주문은"));
  // Carriage returns from the recorded HTML must not remain in the text.
  EXPECT_THAT(*listed[0].content_text, ::testing::Not(::testing::HasSubstr("\r")));
  EXPECT_EQ(listed[1].trading_start, std::nullopt);  // its body is not on the fake: 404

  auto warnings = warning_reader();
  const auto designated = warnings.fetch_designation_notices(1);
  ASSERT_EQ(ids_of(designated), (std::vector<std::int64_t>{5118}));
  EXPECT_EQ(designated[0].symbol, "DEF");
  EXPECT_EQ(designated[0].url, "https://www.upbit.test/service_center/notice?id=5118");
}

}  // namespace
}  // namespace kestovan::notices::upbit
