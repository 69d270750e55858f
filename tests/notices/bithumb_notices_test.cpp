/*
 * Tests the exchange notice crawlers in three layers: title parsing (spotting designation notices,
 * extracting name and ticker pairs), building records from single feed items, and full reads
 * against a fake site served over loopback. Each site test loads FakeBithumbSite with notices and
 * injected faults and builds a crawler on a shared HttpSession and a ManualSleeper. It then checks
 * the returned ids, the request targets the site recorded, and the waits the sleeper logged in
 * place of real sleeping. The waits encode the pacing: 0.5 after a list page, 0.8 after a detail
 * page, and 2, 3, 5, 9 seconds between failed attempts.
 */
#include "notices/bithumb_notices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::notices::bithumb {
namespace {

using namespace std::chrono_literals;
using fakes::BithumbNotice;
using fakes::BoardPage;
using fakes::FakeBithumbSite;
using nlohmann::ordered_json;
using Fault = fakes::FakeBithumbSite::Fault;
using test_support::capture_error;
using test_support::ids_of;
using test_support::read_fixture;
using test_support::waits_of;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Builds a notice in the listing category. An empty title is replaced by a generated one whose
// ticker is "C" plus the id, so id 35 yields symbol C35, which the paging test checks. The content
// becomes the detail page body.
BithumbNotice listing(std::int64_t id, std::string title = {}, std::string content = {}) {
  return {.category_id = LISTING_CATEGORY_ID,
          .id = id,
          .title = title.empty()
                       ? "[마켓 추가] 코인" + std::to_string(id) + "(C" + std::to_string(id) + ") 원화 마켓 추가"
                       : title,
          .category_name = std::nullopt,
          .published_at = "2025-06-20 16:30:02",
          .modified_at = "2025-06-20 16:35:00",
          .content_html = std::move(content)};
}

// Warning-category notice with an empty body and modification time, so only its title decides
// whether the warning reader keeps it.
BithumbNotice caution(std::int64_t id, std::string title) {
  return {.category_id = WARNING_CATEGORY_ID,
          .id = id,
          .title = std::move(title),
          .category_name = std::nullopt,
          .published_at = "2025-06-21 10:00:00",
          .modified_at = "",
          .content_html = ""};
}

// Oldest (id 1) at the bottom, newest (id `count`) on top.
std::vector<BithumbNotice> listings(int count) {
  std::vector<BithumbNotice> board;
  // Pushes ids from count down to 1, so listings(3) is {3, 2, 1}, with the newest at the front as
  // the board lists them.
  for (int id = count; id >= 1; --id) board.push_back(listing(id));
  return board;
}

// Both ends are inclusive: descending_ids(35, 1) has 35 values, the expected order of a full board
// read.
std::vector<std::int64_t> descending_ids(int from, int to) {
  std::vector<std::int64_t> ids;
  for (int id = from; id >= to; --id) ids.push_back(id);
  return ids;
}

// --- titles ----------------------------------------------------------------------------------

TEST(BithumbTitles, DesignationNeedsTheExactKeywordWithoutReleaseOrSchedule) {
  // Only titles that contain the keyword spelled exactly as in the first two rows count. Moving
  // the space, the release and schedule wordings, and a different keyword all give false.
  const struct {
    const char* title;
    bool designation;
  } cases[] = {
      {"거래유의종목 지정 안내", true},
      {"[거래유의] 에이비씨(ABC) 거래유의종목 지정 안내", true},
      {"[거래유의] 에이비씨(ABC) 거래유의종목 지정 해제 안내", false},
      {"[거래유의] 에이비씨(ABC) 거래유의종목 지정 일정 안내", false},
      {"[거래유의] 에이비씨(ABC) 거래유의 종목 지정 안내", false},
      {"[거래유의] 에이비씨(ABC) 거래유의종목지정 안내", false},
      {"[거래유의] 에이비씨(ABC) 투자유의 안내", false},
  };
  // Streaming the title identifies the failing row, since every row runs inside one test.
  for (const auto& c : cases) EXPECT_EQ(is_designation_notice(c.title), c.designation) << c.title;
}

TEST(BithumbTitles, ExtractsNameAndTickerPairsInTitleOrder) {
  // A ticker must be uppercase letters or digits in parentheses. The name is the text from the
  // previous pair or line start up to the parenthesis, with outer spaces trimmed. So the bracketed
  // prefix and the ", " separator stay in the name, inner double spaces survive, repeated pairs
  // are kept, and text on an earlier line is dropped.
  const struct {
    const char* title;
    std::vector<SymbolPair> pairs;
  } cases[] = {
      {"비트코인(BTC) 원화 마켓 추가", {{"비트코인", "BTC"}}},
      {"비트코인(btc) 원화 마켓 추가", {}},
      {"비트코인(Btc) 원화 마켓 추가", {}},
      {"원인치(1INCH) 마켓 추가", {{"원인치", "1INCH"}}},
      {"[마켓 추가] 지에이치(GHI), 제이케이(JKL) 원화 마켓 추가",
       {{"[마켓 추가] 지에이치", "GHI"}, {", 제이케이", "JKL"}}},
      {"에이비씨(ABC) 및 에이비씨(ABC) 안내", {{"에이비씨", "ABC"}, {"및 에이비씨", "ABC"}}},
      {"  공백  코인 (ABC)", {{"공백  코인", "ABC"}}},
      {"첫 줄\n둘째 줄(ABC)", {{"둘째 줄", "ABC"}}},
      {"(ABC) 이름 없음", {}},
      {"티커-없음(AB-C)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_symbols(c.title), c.pairs) << c.title;
}

// --- records ---------------------------------------------------------------------------------

class BithumbRecords : public ::testing::Test {
 protected:
  // Both readers point at a base URL that, in these tests, only shows up inside the built url
  // field.
  core::HttpSession session;
  core::ManualSleeper sleeper;
  BithumbListingCrawler listing_reader{&session, sleeper, "https://feed.example"};
  BithumbWarningNoticeCrawler warning_reader{&session, sleeper, "https://feed.example"};
};

TEST_F(BithumbRecords, BuildsAListingRecordFromAListItem) {
  // The item names its own category, so both readers build the same record; only the first pair of
  // the two-ticker title fills coin_name and symbol.
  const auto item = ordered_json::parse(R"({"id":1651198,"boardType":"1","categoryName1":"마켓 추가",
      "title":"[마켓 추가] 지에이치(GHI), 제이케이(JKL) 원화 마켓 추가",
      "publicationDateTime":"2025-06-19 11:00:40","modifyDateTime":"2025-06-19 11:05:13"})");
  ListingNotice expected;
  expected.id = 1651198;
  expected.title = "[마켓 추가] 지에이치(GHI), 제이케이(JKL) 원화 마켓 추가";
  expected.category = "마켓 추가";
  expected.published_at = "2025-06-19 11:00:40";
  expected.modified_at = "2025-06-19 11:05:13";
  // The url is the base URL followed by /notice/ and the id.
  expected.url = "https://feed.example/notice/1651198";
  expected.source = "bithumb";
  expected.coin_name = "[마켓 추가] 지에이치";
  expected.symbol = "GHI";
  EXPECT_EQ(listing_reader.from_feed_item(item), expected);
  EXPECT_EQ(warning_reader.from_feed_item(item), expected);
}

TEST_F(BithumbRecords, FallsBackToTheReadersCategoryAndLeavesTheCoinAbsentWithoutTicker) {
  // Empty, null and absent categoryName1 all fall back to the reader's own category, which differs
  // between the two readers.
  for (const char* category : {R"("categoryName1":"",)", R"("categoryName1":null,)", ""}) {
    const auto item = ordered_json::parse(std::string(R"({"id":7,)") + category +
                                          R"("title":"원화 마켓 추가 일정 안내",
        "publicationDateTime":"2025-06-19 11:00:40","modifyDateTime":"2025-06-19 11:00:40"})");
    const auto listed = listing_reader.from_feed_item(item);
    EXPECT_EQ(listed.category, "마켓 추가") << category;
    EXPECT_EQ(warning_reader.from_feed_item(item).category, "거래유의") << category;
    EXPECT_EQ(listed.coin_name, std::nullopt);
    EXPECT_EQ(listed.symbol, std::nullopt);
    // No detail page was read, so the body text stays absent.
    EXPECT_EQ(listed.content_text, std::nullopt);
  }
}

TEST_F(BithumbRecords, AnItemMissingARequiredMemberIsADataError) {
  // categoryName1 is not in this list because a missing category falls back instead of failing.
  for (const char* missing : {"id", "title", "publicationDateTime", "modifyDateTime"}) {
    auto item = ordered_json::parse(R"json({"id":7,"title":"가(GA)","categoryName1":"마켓 추가",
        "publicationDateTime":"2025-06-19 11:00:40","modifyDateTime":"2025-06-19 11:00:40"})json");
    item.erase(missing);
    // The error is std::invalid_argument rather than a request error;
    // AnItemWithoutItsTimesEndsTheCallAtOnce relies on this to avoid retries.
    EXPECT_THROW((void)listing_reader.from_feed_item(item), std::invalid_argument) << missing;
  }
}

// --- the site over loopback ------------------------------------------------------------------

class BithumbSite : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the session and sleeper go before the fake server
  // they talk to.
  FakeBithumbSite site;
  core::ManualSleeper sleeper;
  core::HttpSession session;

  // A new crawler on every call, but all of them share the fixture's session and sleeper, so a
  // test's waits collect in one log.
  BithumbListingCrawler listing_reader() { return BithumbListingCrawler(&session, sleeper, site.base_url()); }
  BithumbWarningNoticeCrawler warning_reader() {
    return BithumbWarningNoticeCrawler(&session, sleeper, site.base_url());
  }
  // Request paths in the order the fake site received them.
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const auto& request : site.requests()) seen.push_back(request.target);
    return seen;
  }
};

TEST_F(BithumbSite, SendsTheBrowserHeadersAndKeepsTheSessionsOthers) {
  // The session's own header must survive. Its accept-language must be replaced by the crawler's
  // value, and the count below shows the replacement ignores case rather than sending the header
  // twice.
  session.set_header("X-Trace", "kept");
  session.set_header("accept-language", "en-US");
  site.set_notices(listings(1));
  auto reader = listing_reader();
  ASSERT_EQ(reader.fetch_listings_from_feed().size(), 1U);

  const auto request = site.requests().at(0);
  EXPECT_EQ(request.header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/120.0.0.0 Safari/537.36");
  EXPECT_EQ(request.header("Accept-Language"), "ko-KR,ko;q=0.9,en;q=0.8");
  EXPECT_EQ(request.header("X-Trace"), "kept");
  EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                          [](const auto& header) { return core::to_lower_ascii(header.first) == "accept-language"; }),
            1);
  EXPECT_EQ(request.method, "GET");
  // The listing reader asks for category 9; the warning reader's target below uses category 5.
  EXPECT_EQ(request.target, "/notice?category=9&page=1");
}

TEST_F(BithumbSite, PagesThroughTheBoardNewestFirstWithAPauseAfterEachPage) {
  site.set_notices(listings(35));
  auto reader = listing_reader();
  // With 30 notices per page, page 1 holds ids 35..6, page 2 holds 5..1, and page 3 is empty.
  const auto notices = reader.fetch_listings_from_feed(3);

  EXPECT_EQ(ids_of(notices), descending_ids(35, 1));
  EXPECT_THAT(targets(),
              ElementsAre("/notice?category=9&page=1", "/notice?category=9&page=2", "/notice?category=9&page=3"));
  // The empty third page ends the paging without a pause.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.5, 0.5));
  EXPECT_EQ(notices.front().url, site.base_url() + "/notice/35");
  EXPECT_EQ(notices.front().symbol, "C35");
}

// Traced with 35 notices: a limit of 3 returns after the third item of page 1, and a limit of 30
// is met by page 1's last item. In both cases there is no second request and no pause. A page
// count of 0 sends nothing.
TEST_F(BithumbSite, LimitsAndPageCounts) {
  site.set_notices(listings(35));
  const struct {
    int pages;
    std::optional<int> limit;
    std::size_t notices;
    std::size_t requests;
    std::vector<double> waits;
  } cases[] = {
      {1, std::nullopt, 30, 1, {0.5}},
      {2, 3, 3, 1, {}},             // returns at once, mid-page, without a pause
      {2, 0, 35, 2, {0.5, 0.5}},    // zero means no limit
      {2, 30, 30, 1, {}},           // reached with the page's last item
      {0, std::nullopt, 0, 0, {}},  // no request at all
  };
  for (const auto& c : cases) {
    // Requests are cleared and each case gets its own sleeper, so counts and waits are per case.
    site.server().clear_requests();
    core::ManualSleeper case_sleeper;
    BithumbListingCrawler reader(&session, case_sleeper, site.base_url());
    EXPECT_EQ(reader.fetch_listings_from_feed(c.pages, c.limit).size(), c.notices) << c.pages;
    EXPECT_EQ(site.requests().size(), c.requests) << c.pages;
    EXPECT_THAT(waits_of(case_sleeper), ElementsAreArray(c.waits)) << c.pages;
  }
}

TEST_F(BithumbSite, ANoticeSeenOnTwoPagesOfAShiftingBoardIsReturnedOnce) {
  site.set_notices(listings(35));
  // Notice 100 appears only after page 1 has been served, so it is never returned; the reader must
  // drop the repeated id 6 by id.
  site.publish_after_next_list_page(listing(100));
  auto reader = listing_reader();
  const auto notices = reader.fetch_listings_from_feed(2);
  // Page 2 starts with id 6 again, pushed down by the new notice 100.
  EXPECT_EQ(ids_of(notices), descending_ids(35, 1));
}

TEST_F(BithumbSite, TheWarningReaderKeepsOnlyDesignationsNamingATicker) {
  // Only 60 and 55 pass. 59 and 57 use the release and schedule wordings, 58 names no ticker, and
  // 56 has the keyword and a ticker but sits in the listing category.
  site.set_notices({
      caution(60, "[거래유의] 에이비씨(ABC), 디이에프(DEF) 거래유의종목 지정 안내"),
      caution(59, "[거래유의] 에이비씨(ABC) 거래유의종목 지정 해제 안내"),
      caution(58, "[거래유의] 거래유의종목 지정 안내"),
      caution(57, "[거래유의] 지에이치(GHI) 거래유의종목 지정 일정 안내"),
      listing(56, "[마켓 추가] 거래유의종목 지정 제이케이(JKL) 오표기"),
      caution(55, "[거래유의] 엠엔오(MNO) 거래유의종목 지정 안내"),
  });
  auto reader = warning_reader();
  const auto notices = reader.fetch_designation_notices(1);

  EXPECT_EQ(ids_of(notices), (std::vector<std::int64_t>{60, 55}));
  // With two tickers in the title, only the first pair fills the record.
  EXPECT_EQ(notices[0].coin_name, "[거래유의] 에이비씨");
  EXPECT_EQ(notices[0].symbol, "ABC");
  EXPECT_EQ(notices[0].category, "거래유의");
  EXPECT_THAT(targets(), ElementsAre("/notice?category=5&page=1"));
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.5));

  core::ManualSleeper limited_sleeper;
  BithumbWarningNoticeCrawler limited(&session, limited_sleeper, site.base_url());
  // A limit of 1 returns after the first kept notice, mid-page, so nothing is paused.
  EXPECT_EQ(ids_of(limited.fetch_designation_notices(1, 1)), (std::vector<std::int64_t>{60}));
  EXPECT_TRUE(limited_sleeper.waits().empty());
}

TEST_F(BithumbSite, ReadsARecordedListPage) {
  // A recorded page is served for every /notice list request, whatever the query string.
  site.serve_page("/notice", read_fixture("bithumb/list_page.html"));
  auto reader = listing_reader();
  const auto notices = reader.fetch_listings_from_feed();

  ASSERT_EQ(ids_of(notices), (std::vector<std::int64_t>{1651240, 1651198, 1651102}));
  EXPECT_EQ(notices[0].title, "[마켓 추가] 디이에프(DEF) 원화 마켓 추가");
  EXPECT_EQ(notices[0].coin_name, "[마켓 추가] 디이에프");
  EXPECT_EQ(notices[0].symbol, "DEF");
  EXPECT_EQ(notices[1].modified_at, "2025-06-19 11:05:13");
  EXPECT_EQ(notices[2].category, "마켓 추가");  // empty categoryName1
  EXPECT_EQ(notices[2].symbol, std::nullopt);   // listings are not filtered by title
}

// --- attempts and errors ---------------------------------------------------------------------

TEST_F(BithumbSite, FourAnswers429CostTwoThreeFiveAndNineSeconds) {
  // A 429 waits even after the fourth attempt before the error goes up, unlike the errors in the
  // next tests. The list-page message carries no attempt count.
  site.set_notices(listings(3));
  site.inject(Fault::too_many_requests, 4, BoardPage::list);
  auto reader = listing_reader();
  const auto error = capture_error([&] { reader.fetch_listings_from_feed(); });

  EXPECT_STREQ(error.what(), "429 Too Many Requests");
  EXPECT_EQ(error.status(), 429);
  EXPECT_THAT(waits_of(sleeper), ElementsAre(2.0, 3.0, 5.0, 9.0));
  EXPECT_EQ(site.requests().size(), 4U);
}

TEST_F(BithumbSite, RecoversWhenAnAttemptSucceeds) {
  site.set_notices(listings(3));
  // Three rejections, then a normal page: the backoff waits are followed by the usual 0.5 page
  // pause.
  site.inject(Fault::too_many_requests, 3, BoardPage::list);
  auto reader = listing_reader();
  EXPECT_EQ(reader.fetch_listings_from_feed().size(), 3U);
  EXPECT_THAT(waits_of(sleeper), ElementsAre(2.0, 3.0, 5.0, 0.5));
}

TEST_F(BithumbSite, RequestAndDataErrorsAreRetriedThenReachTheCaller) {
  site.set_notices(listings(3));
  const struct {
    Fault fault;
    core::RequestErrorKind kind;
    const char* message;
  } cases[] = {
      {Fault::server_error, core::RequestErrorKind::http_status, "503 Service Unavailable"},
      {Fault::missing_block, core::RequestErrorKind::service, "페이지에서 __NEXT_DATA__ 를 찾을 수 없습니다."},
      {Fault::multiline_block, core::RequestErrorKind::service, "페이지에서 __NEXT_DATA__ 를 찾을 수 없습니다."},
      {Fault::invalid_json, core::RequestErrorKind::service, "JSON"},
      {Fault::huge_number, core::RequestErrorKind::service, "JSON"},
      {Fault::dropped, core::RequestErrorKind::connection, ""},
  };
  for (const auto& c : cases) {
    site.server().clear_requests();
    site.inject(c.fault, 4, BoardPage::list);
    core::ManualSleeper case_sleeper;
    // A fresh connection: libcurl repeats a request once by itself when a kept-alive
    // connection turns out closed, which would hide the first dropped answer.
    core::HttpSession case_session;
    BithumbListingCrawler reader(&case_session, case_sleeper, site.base_url());
    const auto error = capture_error([&] { reader.fetch_listings_from_feed(); });

    EXPECT_EQ(error.kind(), c.kind) << c.message;
    EXPECT_THAT(error.what(), HasSubstr(c.message));
    // No wait after the fourth attempt: the error goes straight to the caller.
    EXPECT_THAT(waits_of(case_sleeper), ElementsAre(2.0, 3.0, 5.0)) << c.message;
    EXPECT_EQ(site.requests().size(), 4U) << c.message;
  }
}

TEST_F(BithumbSite, ATimedOutAttemptIsRetried) {
  site.set_notices(listings(2));
  // A 3000 ms answer against a 1000 ms timeout counts as one failed attempt, followed by the
  // 2-second wait.
  site.set_slow_delay(3000ms);
  site.inject(Fault::slow, 1, BoardPage::list);
  auto reader = listing_reader();
  reader.set_request_timeout(1000ms);  // room for the second, normal answer on a busy machine
  EXPECT_EQ(reader.fetch_listings_from_feed().size(), 2U);
  EXPECT_THAT(waits_of(sleeper), ElementsAre(2.0, 0.5));
  EXPECT_EQ(site.requests().size(), 2U);
}

TEST_F(BithumbSite, AListWithoutNoticeListIsAnEmptyPage) {
  site.set_notices(listings(3));
  // A page whose data lacks noticeList reads as empty. It ends paging at once, even with two pages
  // asked, with no retry and no pause.
  site.inject(Fault::missing_notice_list, 1, BoardPage::list);
  auto reader = listing_reader();
  EXPECT_TRUE(reader.fetch_listings_from_feed(2).empty());
  EXPECT_EQ(site.requests().size(), 1U);
  EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(BithumbSite, AnItemWithoutItsTimesEndsTheCallAtOnce) {
  // Item 1 lacks modifyDateTime. The whole call throws, so item 2 is not returned either, and it
  // is not retried: only one request.
  ordered_json page_data = ordered_json::parse(R"({"props":{"pageProps":{"noticeList":[
      {"id":2,"title":"가(GA) 원화 마켓 추가","publicationDateTime":"2025-06-19 11:00:40","modifyDateTime":"2025-06-19 11:00:40"},
      {"id":1,"title":"나(NA) 원화 마켓 추가","publicationDateTime":"2025-06-19 10:00:00"}]}}})");
  site.serve_page("/notice", FakeBithumbSite::next_data_html(page_data));
  auto reader = listing_reader();
  EXPECT_THROW(reader.fetch_listings_from_feed(), std::invalid_argument);
  EXPECT_EQ(site.requests().size(), 1U);
}

TEST_F(BithumbSite, DetailPagesCountTheirAttemptsIn429Errors) {
  site.set_notices(listings(1));
  site.inject(Fault::too_many_requests, 4, BoardPage::detail);
  auto reader = listing_reader();
  const auto error = capture_error([&] { reader.fetch_notice_detail(1); });
  // Detail-page 429 errors add the attempt count, here 4 of 4.
  EXPECT_STREQ(error.what(), "429 Too Many Requests (재시도 4/4)");
  EXPECT_THAT(waits_of(sleeper), ElementsAre(2.0, 3.0, 5.0, 9.0));
  EXPECT_EQ(site.requests().at(0).target, "/notice/1");
}

// --- detail enrichment -----------------------------------------------------------------------

constexpr const char* LISTING_BODY =
    "<p>안녕하세요. 빗썸입니다.</p><p>&nbsp;</p><p>1. 지원 마켓 : 원화(KRW) 마켓</p>"
    "<p>2. 지원 네트워크 :&nbsp;Ethereum(ERC-20)</p><p>3. 거래 개시 시점 : 2025.06.20(금) 오후 5:00 예정</p>"
    "<p>4. 기준가 : 1,234&nbsp;원 </p><p>유의사항 &amp; 참고</p>";

TEST_F(BithumbSite, EnrichesListingsFromTheirBodyLines) {
  // The fake site serves each detail in two page shapes, and both must parse the same. Labelled
  // lines are split at the colon, spaces or not, as notice 11 shows. &nbsp; becomes a space and
  // &amp; becomes &. Paragraphs join with newlines, and the empty paragraph leaves a single space
  // line.
  for (const bool flat : {false, true}) {
    site.set_flat_detail(flat);
    site.set_notices({listing(12, "", LISTING_BODY), listing(11, "", "<p>거래개시시점:오늘</p>")});
    site.server().clear_requests();
    core::ManualSleeper case_sleeper;
    BithumbListingCrawler reader(&session, case_sleeper, site.base_url());
    const auto notices = reader.fetch_listings_from_feed(1, std::nullopt, true);

    ASSERT_EQ(notices.size(), 2U);
    EXPECT_EQ(notices[0].market, "원화(KRW) 마켓");
    EXPECT_EQ(notices[0].network, "Ethereum(ERC-20)");
    EXPECT_EQ(notices[0].trading_start, "2025.06.20(금) 오후 5:00 예정");
    EXPECT_EQ(notices[0].reference_price, "1,234 원");
    EXPECT_EQ(notices[0].content_text,
              "안녕하세요. 빗썸입니다.\n \n1. 지원 마켓 : 원화(KRW) 마켓\n2. 지원 네트워크 : Ethereum(ERC-20)\n"
              "3. 거래 개시 시점 : 2025.06.20(금) 오후 5:00 예정\n4. 기준가 : 1,234 원 \n유의사항 & 참고");
    EXPECT_EQ(notices[1].trading_start, "오늘");
    EXPECT_EQ(notices[1].market, std::nullopt);
    EXPECT_THAT(targets(), ElementsAre("/notice?category=9&page=1", "/notice/12", "/notice/11"));
    // Each detail is followed by a 0.8 pause, and the page pause comes after the details.
    EXPECT_THAT(waits_of(case_sleeper), ElementsAre(0.8, 0.8, 0.5)) << flat;
  }
}

TEST_F(BithumbSite, AFieldWhoseLineIsMissingKeepsItsValue) {
  // The site body has only the market line.
  site.set_notices({listing(5, "", "<p>지원 마켓 : BTC 마켓</p>")});
  auto reader = listing_reader();
  ListingNotice notice = reader.from_feed_item(ordered_json::parse(
      R"json({"id":5,"title":"가(GA)","publicationDateTime":"2025-06-19 11:00:40","modifyDateTime":"2025-06-19 11:00:40"})json"));
  notice.trading_start = "2025.06.20 14:00";
  notice.market = "원화 마켓";
  // Only fields whose line appears in the body are overwritten: market changes, while
  // trading_start keeps the value set above.
  reader.enrich_with_detail(notice);
  EXPECT_EQ(notice.market, "BTC 마켓");
  EXPECT_EQ(notice.trading_start, "2025.06.20 14:00");
  EXPECT_EQ(notice.content_text, "지원 마켓 : BTC 마켓");
}

TEST_F(BithumbSite, AFailedDetailReadWarnsAndLeavesTheListingWithoutBody) {
  site.set_notices({listing(8, "", LISTING_BODY), listing(7, "", LISTING_BODY)});
  site.inject(Fault::server_error, 4, BoardPage::detail);
  auto reader = listing_reader();
  std::string warnings;
  // Warnings go to this callback, one line per failed detail, with the id and the error message;
  // the listing itself is still returned.
  reader.set_warning_output([&](const std::string& text) { warnings += text; });
  const auto notices = reader.fetch_listings_from_feed(1, std::nullopt, true);

  ASSERT_EQ(notices.size(), 2U);
  EXPECT_EQ(warnings, "[경고] 상세 조회 실패 (id=8): 503 Service Unavailable\n");
  EXPECT_EQ(notices[0].content_text, std::nullopt);
  EXPECT_EQ(notices[0].trading_start, std::nullopt);
  EXPECT_EQ(notices[1].trading_start, "2025.06.20(금) 오후 5:00 예정");
  // Attempts on the first detail, no pause after the failed read, then the second detail.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(2.0, 3.0, 5.0, 0.8, 0.5));
}

TEST_F(BithumbSite, ReadsARecordedDetailPage) {
  site.serve_page("/notice/1651240", read_fixture("bithumb/detail_page.html"));
  auto reader = listing_reader();
  // Only the id is set; the detail page is fetched as /notice/ followed by that id.
  ListingNotice notice;
  notice.id = 1651240;
  reader.enrich_with_detail(notice);

  EXPECT_EQ(notice.market, "원화(KRW) 마켓");
  EXPECT_EQ(notice.network, "Ethereum(ERC-20)");
  EXPECT_EQ(notice.trading_start, "2025.06.20(금) 오후 5:00 예정");
  EXPECT_EQ(notice.reference_price, "1,234 원");
  ASSERT_TRUE(notice.content_text.has_value());
  EXPECT_THAT(*notice.content_text, HasSubstr("※ 유의사항 & 참고\n"));
  EXPECT_THAT(*notice.content_text, ::testing::StartsWith("안녕하세요. 가상자산 플랫폼 빗썸입니다.\n \n"));
}

}  // namespace
}  // namespace kestovan::notices::bithumb
