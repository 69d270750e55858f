#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_binance_cms.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "notices/delisting_fetch.hpp"
#include "notices/listing_fetch.hpp"
#include "notices/warning_fetch.hpp"

namespace kestovan::notices {
namespace {

using fakes::BithumbNotice;
using fakes::FakeBinanceCms;
using fakes::FakeBithumbSite;
using fakes::FakeUpbitApi;
using fakes::UpbitNotice;
using ::testing::ElementsAre;

constexpr int LISTING = 9;
constexpr int CAUTION = 5;

std::string kst(int day, int hour, int minute = 0) {
  return fmt::format("2024-06-{:02} {:02}:{:02}:00", day, hour, minute);
}
std::string kst_iso(int day, int hour, int minute = 0) {
  return fmt::format("2024-06-{:02}T{:02}:{:02}:00+09:00", day, hour, minute);
}

class NoticeCollectionTest : public ::testing::Test {
 protected:
  NoticeCollectionTest() : sleeper_(core::to_utc(core::make_datetime(2024, 6, 30, 12, 0))) {
    endpoints_.bithumb_notice = bithumb_.base_url();
    endpoints_.upbit_api = upbit_.base_url();
    endpoints_.upbit_web = upbit_.base_url();
    endpoints_.binance_web = binance_.base_url();
    binance_.set_list_shape(FakeBinanceCms::ListShape::articles);
  }

  BoardSession session() { return {http_, sleeper_, endpoints_}; }

  std::size_t requests_to(const std::vector<fakes::RecordedRequest>& requests, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [&](const auto& request) { return request.path.starts_with(prefix); }));
  }

  FakeBithumbSite bithumb_;
  FakeUpbitApi upbit_;
  FakeBinanceCms binance_;
  core::HttpSession http_;
  core::ManualSleeper sleeper_;
  core::Endpoints endpoints_;
};

std::vector<std::string> summary(const std::vector<DedupedWarning>& warnings) {
  std::vector<std::string> lines;
  for (const auto& warning : warnings) {
    lines.push_back(fmt::format("{} {} {}", warning.symbol, warning.source_key(), warning.notice.published_at));
  }
  return lines;
}

TEST_F(NoticeCollectionTest, PeriodModePagesBackToThePeriodStartAndMergesTheBoards) {
  // 35 Bithumb designations, one a day back from June 30: the second page lies wholly before
  // the period, the first page only partly.
  for (int i = 35; i >= 1; --i) {
    const std::string when =
        core::format_datetime(core::make_datetime(2024, 6, 30, 9) - std::chrono::days{i - 1}, "%Y-%m-%d %H:%M:%S");
    bithumb_.add_notice({CAUTION, 1000 + i, fmt::format("[거래유의] 코인{}(C{}) 거래유의종목 지정 안내", i, i),
                         std::nullopt, when, "", ""});
  }
  bithumb_.add_notice(
      {CAUTION, 2000, "[거래유의] 엑스(XYZ) 거래유의종목 지정 안내", std::nullopt, kst(28, 14, 5), "", ""});
  bithumb_.add_notice(
      {CAUTION, 2001, "[거래유의] 엑스(XYZ) 거래유의종목 지정 해제 안내", std::nullopt, kst(29, 9), "", ""});
  upbit_.add_notice({3000, "엑스(XYZ) 거래 유의 종목 지정 안내", "거래", kst_iso(28, 14, 3), ""});
  upbit_.add_notice({3001, "와이(YYY) 거래 유의 종목 지정 안내", "거래", kst_iso(10, 9), ""});  // before the period

  const auto warnings =
      fetch_deduped_warnings(session(), std::string("both"), 5, std::nullopt, core::make_datetime(2024, 6, 25));
  const auto lines = summary(warnings);
  ASSERT_EQ(lines.size(), 7u);  // C1..C6 (June 30..25) and the merged XYZ
  EXPECT_EQ(lines[0], "C1 bithumb 2024-06-30 09:00:00");
  EXPECT_THAT(lines, ::testing::Contains("XYZ both 2024-06-28 14:03:00"));
  EXPECT_EQ(lines.back(), "C6 bithumb 2024-06-25 09:00:00");
  // Bithumb's second page already lies before June 25 and is not used beyond the stop check.
  EXPECT_EQ(requests_to(bithumb_.requests(), "/notice"), 2u);
}

TEST_F(NoticeCollectionTest, CountModeMergesThenKeepsTheNewest) {
  for (int i = 1; i <= 4; ++i) {
    bithumb_.add_notice(
        {CAUTION, 100 + i, fmt::format("비{}(B{}) 거래유의종목 지정", i, i), std::nullopt, kst(20 + i, 10), "", ""});
    upbit_.add_notice(
        {200 + i, fmt::format("유{}(U{}) 거래 유의 종목 지정 안내", i, i), "거래", kst_iso(20 + i, 11), ""});
  }
  const auto both = fetch_deduped_warnings(session(), std::string("both"), 1, 5);
  EXPECT_THAT(summary(both), ElementsAre("U4 upbit 2024-06-24 11:00:00", "B4 bithumb 2024-06-24 10:00:00",
                                         "U3 upbit 2024-06-23 11:00:00", "B3 bithumb 2024-06-23 10:00:00",
                                         "U2 upbit 2024-06-22 11:00:00"));
  // One board alone: the reader itself stops at the limit.
  const auto bithumb_only = fetch_deduped_warnings(session(), std::string("bithumb"), 1, 2);
  EXPECT_THAT(summary(bithumb_only), ElementsAre("B4 bithumb 2024-06-24 10:00:00", "B3 bithumb 2024-06-23 10:00:00"));
}

TEST_F(NoticeCollectionTest, ListingBodiesAreReadOnlyForWhatIsKept) {
  bithumb_.add_notice({LISTING, 11, "[마켓 추가] 에이(AAA) 원화 마켓 추가", std::nullopt, kst(28, 10), "",
                       "<p>거래 개시 시점 : 2024.06.28 오후 2:00</p>"});
  bithumb_.add_notice({LISTING, 12, "[마켓 추가] 비(BBB) 원화 마켓 추가", std::nullopt, kst(29, 10), "",
                       "<p>거래 개시 시점 : 2024.06.29 오후 3:00</p>"});
  upbit_.add_notice({21, "에이(AAA) 신규 거래지원 안내", "거래", kst_iso(28, 9), "<p>6월 28일 14시 예정</p>"});
  upbit_.add_notice({22, "씨(CCC) 신규 거래지원 안내", "거래", kst_iso(10, 9), "<p>6월 12일 14시 예정</p>"});

  const auto listings =
      fetch_listing_notices(session(), std::string("both"), 2, std::nullopt, core::make_datetime(2024, 6, 25));
  std::vector<std::string> keys;
  for (const auto& listing : listings) keys.push_back(*listing_dedup_key_for_notice(listing));
  EXPECT_THAT(keys, ElementsAre("BBB:2024-06-29 15:00", "AAA:2024-06-28 14:00"));
  EXPECT_EQ(listings[1].source, "upbit");  // the earlier of the two AAA announcements stands
  EXPECT_EQ(requests_to(upbit_.requests(), "/api/v1/announcements/22"), 0u);  // dropped by the period
  EXPECT_EQ(requests_to(upbit_.requests(), "/api/v1/announcements/21"), 1u);
  EXPECT_EQ(requests_to(bithumb_.requests(), "/notice/1"), 2u);
}

TEST_F(NoticeCollectionTest, DelistingEntriesOnePerCoinWithProgress) {
  auto ms = [](int day, int hour) {
    return core::epoch_ms(core::make_datetime(2024, 6, day, hour) + core::KST_OFFSET);
  };
  binance_.add_article(
      {501, "c501", "Binance Will Delist ABC, DEF and GHI on 2024-07-01", ms(27, 3), std::nullopt, ""});
  binance_.add_article({502, "c502", "Binance Will Add Monitoring Tag on JKL", ms(28, 3), std::nullopt, ""});
  std::string progress;
  const auto entries = fetch_delisting_entries(session(), "binance", 1, std::nullopt, std::nullopt, false,
                                               [&](const std::string& text) { progress += text; });
  std::vector<std::string> coins;
  for (const auto& entry : entries) coins.push_back(entry.symbol);
  EXPECT_THAT(coins, ElementsAre("ABC", "DEF", "GHI"));
  EXPECT_THAT(progress, ::testing::StartsWith("  바이낸스 CMS 목록 조회 (최근 30일, 최대 1페이지)...\n"));
  EXPECT_THAT(progress, ::testing::HasSubstr("  바이낸스 공지 2건 수집 — 코인 심볼 추출 중...\n"));
  EXPECT_THAT(progress, ::testing::EndsWith("  분석 대상 3건 (공지×코인)\n"));

  EXPECT_TRUE(fetch_delisting_entries(session(), "upbit", 1).empty());
  EXPECT_EQ(binance_.list_requests().size(), 1u);  // the "upbit" call made no request
}

}  // namespace
}  // namespace kestovan::notices
