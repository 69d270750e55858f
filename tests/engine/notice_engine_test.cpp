#include "engine/notice_engine.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_file.hpp"
#include "engine/trade_engine.hpp"
#include "fakes/fake_binance_cms.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::engine {
namespace {

using fakes::BithumbNotice;
using fakes::CmsArticle;
using fakes::FakeBinanceCms;
using fakes::FakeBithumbSite;
using fakes::FakeUpbitApi;
using fakes::Reply;
using fakes::UpbitNotice;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int LISTING = 9;
constexpr int CAUTION = 5;

std::int64_t utc_ms(int year, int month, int day, int hour, int minute) {
  return core::epoch_ms(core::make_datetime(year, month, day, hour, minute) + core::KST_OFFSET);
}

BithumbNotice bithumb_caution(std::int64_t id, const std::string& coin, const std::string& published_at) {
  return {CAUTION, id, fmt::format("[거래유의] {}({}) 거래유의종목 지정 안내", coin, coin), std::nullopt, published_at,
          "",      ""};
}

BithumbNotice bithumb_listing(std::int64_t id, const std::string& ticker, const std::string& published_at,
                              const std::string& trading_start_line) {
  return {LISTING,
          id,
          fmt::format("[마켓 추가] 코인({}) 원화 마켓 추가", ticker),
          std::nullopt,
          published_at,
          "",
          fmt::format("<p>지원 마켓 : 원화(KRW) 마켓</p><p>{}</p>", trading_start_line)};
}

UpbitNotice upbit_caution(std::int64_t id, const std::string& coin, const std::string& listed_at) {
  return {id, fmt::format("{}({}) 거래 유의 종목 지정 안내", coin, coin), "거래", listed_at, ""};
}

UpbitNotice upbit_listing(std::int64_t id, const std::string& ticker, const std::string& listed_at,
                          const std::string& body) {
  return {id, fmt::format("코인({}) 신규 거래지원 안내 (KRW 마켓)", ticker), "거래", listed_at, body};
}

CmsArticle binance_article(std::int64_t id, const std::string& title, std::int64_t released_ms) {
  return {id, fmt::format("code{}", id), title, released_ms, std::nullopt, nlohmann::ordered_json("")};
}

// Three fake boards, an engine over them and what it published and reported.
class NoticeEngineTest : public ::testing::Test {
 protected:
  NoticeEngineTest() : sleeper_(core::to_utc(core::make_datetime(2024, 6, 20, 15, 0))) {
    endpoints_.bithumb_notice = bithumb_.base_url();
    endpoints_.upbit_api = upbit_.base_url();
    endpoints_.upbit_web = upbit_.base_url();
    endpoints_.binance_web = binance_.base_url();
    binance_.set_list_shape(FakeBinanceCms::ListShape::articles);
  }

  std::unique_ptr<NoticeEngine> make_engine(std::vector<std::string> sources = {"bithumb", "upbit", "binance"},
                                            core::Sleeper* sleeper = nullptr, std::string poll_label = "30초") {
    NoticeEngine::Options options;
    options.poll_wait = settings::notice_poll_wait_range(poll_label);
    options.sources.clear();
    for (const auto& key : sources) options.sources.push_back(settings::notice_source_from_text(key).value());
    options.state_dir = state_.path();
    options.sleeper = sleeper ? sleeper : &sleeper_;
    options.endpoints = &endpoints_;
    options.log = log_sink();
    options.on_event = [this](const NoticeEvent& event) { published_.push_back(event); };
    options.on_error = [this](const std::string& category, const std::string& context, const core::ErrorReport&) {
      errors_.push_back(category + " / " + context);
    };
    return std::make_unique<NoticeEngine>(queue_, std::move(options));
  }

  // An engine over all three boards whose session began at 2024-06-20 15:00 with one old
  // announcement of each kind on each board, registered by its first poll.
  std::unique_ptr<NoticeEngine> engine_past_its_first_poll() {
    bithumb_.add_notice(bithumb_caution(100, "OLD", "2024-06-20 10:00:00"));
    bithumb_.add_notice(bithumb_listing(200, "OLD", "2024-06-20 10:00:00", "거래 개시 시점 : 2024.06.20 오후 2:00"));
    upbit_.add_notice(upbit_caution(300, "OLD", "2024-06-20T10:00:00+09:00"));
    binance_.add_article(binance_article(400, "Binance Will Delist OLD on 2024-06-25", utc_ms(2024, 6, 20, 1, 0)));
    auto engine = make_engine();
    engine->begin_session();
    engine->poll();
    return engine;
  }

  // Tickers of every published event, as "kind:TICKER".
  std::vector<std::string> published_tickers() const {
    std::vector<std::string> tickers;
    for (const auto& event : published_) {
      for (const auto& [coin, ticker] : event.symbols)
        tickers.push_back(fmt::format("{}:{}", to_text(event.kind), ticker));
    }
    return tickers;
  }

  std::vector<std::string> stored_ids(const std::string& file) const {
    const auto document = core::read_json_file(state_.path() / file);
    if (!document) return {"<missing>"};
    return (*document)["ids"].get<std::vector<std::string>>();
  }

  FakeBithumbSite bithumb_;
  FakeUpbitApi upbit_;
  FakeBinanceCms binance_;
  TempDir state_;
  core::ManualSleeper sleeper_;
  core::Endpoints endpoints_;
  core::BlockingQueue<NoticeEvent> queue_;
  std::vector<NoticeEvent> published_;
  std::vector<std::string> errors_;
  std::string console_;  // what the engine printed to its log's standard output

  core::LogSink log_sink() {
    return {[this](const std::string& text) { console_ += text; }, {}};
  }
};

TEST_F(NoticeEngineTest, FirstPollOnlyRegistersAndWritesTheSixFiles) {
  bithumb_.add_notice(bithumb_caution(101, "ABC", "2024-06-20 10:00:00"));
  bithumb_.add_notice(bithumb_listing(201, "NEW", "2024-06-20 11:00:00", "거래 개시 시점 : 2024.06.20 오후 2:00"));
  upbit_.add_notice(upbit_caution(301, "DEF", "2024-06-20T09:00:00+09:00"));
  binance_.add_article(binance_article(401, "Binance Will Delist GHI on 2024-06-25", utc_ms(2024, 6, 20, 3, 0)));

  auto engine = make_engine();
  engine->begin_session();
  engine->poll();

  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(queue_.empty());
  EXPECT_TRUE(errors_.empty());
  EXPECT_THAT(stored_ids("warning_seen.json"), ElementsAre("bithumb:101", "upbit:301"));
  EXPECT_THAT(stored_ids("warning_dedup.json"), ElementsAre("ABC:2024-06-20", "DEF:2024-06-20"));
  EXPECT_THAT(stored_ids("listing_seen.json"), ElementsAre("bithumb:201"));
  EXPECT_THAT(stored_ids("listing_dedup.json"), ElementsAre("NEW:2024-06-20 14:00"));
  EXPECT_THAT(stored_ids("delisting_seen.json"), ElementsAre("binance:401"));
  EXPECT_THAT(stored_ids("delisting_dedup.json"), ElementsAre("GHI:2024-06-20 03:00 UTC"));
  const auto seen = core::read_json_file(state_.path() / "warning_seen.json");
  EXPECT_EQ((*seen)["updated_at"], "2024-06-20T15:00:00");

  // What appears afterwards is published, once.
  bithumb_.add_notice(bithumb_caution(102, "XYZ", "2024-06-20 15:01:00"));
  engine->poll();
  engine->poll();
  EXPECT_THAT(published_tickers(), ElementsAre("warning:XYZ"));
  ASSERT_EQ(queue_.size(), 1u);
  EXPECT_EQ(queue_.try_pop()->notice.id, 102);
}

TEST_F(NoticeEngineTest, ARestartDoesNotPublishWhatCameDuringThePause) {
  bithumb_.add_notice(bithumb_caution(101, "ABC", "2024-06-20 10:00:00"));
  {
    auto engine = make_engine({"bithumb"});
    engine->begin_session();
    engine->poll();
  }
  bithumb_.add_notice(bithumb_caution(102, "XYZ", "2024-06-20 12:00:00"));  // while not running
  auto engine = make_engine({"bithumb"});
  engine->begin_session();
  engine->poll();
  engine->poll();
  EXPECT_TRUE(published_.empty());
  EXPECT_THAT(stored_ids("warning_seen.json"), ElementsAre("bithumb:101", "bithumb:102"));
}

TEST_F(NoticeEngineTest, ADesignationOnBothBoardsOnOneDateIsPublishedOnce) {
  bithumb_.add_notice(bithumb_caution(100, "OLD", "2024-06-19 10:00:00"));
  upbit_.add_notice(upbit_caution(300, "OLD", "2024-06-19T10:00:00+09:00"));
  auto engine = make_engine({"bithumb", "upbit"});
  engine->begin_session();
  engine->poll();

  bithumb_.add_notice(bithumb_caution(101, "XYZ", "2024-06-20 15:02:00"));
  upbit_.add_notice(upbit_caution(301, "XYZ", "2024-06-20T15:01:00+09:00"));
  engine->poll();
  // Upbit names XYZ again and ABC the next poll: only ABC is new.
  upbit_.add_notice({302, "엑스(XYZ), 에이(ABC) 거래 유의 종목 지정 안내", "거래", "2024-06-20T15:05:00+09:00", ""});
  engine->poll();

  EXPECT_THAT(published_tickers(), ElementsAre("warning:XYZ", "warning:ABC"));
  EXPECT_EQ(published_[0].resolved_source(), "bithumb");  // Bithumb's results are walked first
  EXPECT_THAT(stored_ids("warning_seen.json"),
              ElementsAre("bithumb:100", "bithumb:101", "upbit:300", "upbit:301", "upbit:302"));
}

TEST_F(NoticeEngineTest, AFailingBoardIsReportedAndTheOthersGoOn) {
  auto engine = make_engine();
  engine->begin_session();
  engine->poll();
  errors_.clear();
  bithumb_.add_notice(bithumb_caution(100, "OLD", "2024-06-20 10:00:00"));
  upbit_.add_notice(upbit_caution(300, "OLD", "2024-06-20T10:00:00+09:00"));
  engine->poll();  // both boards answer with announcements for the first time: registered only

  upbit_.inject(FakeUpbitApi::Fault::server_error, 10);
  bithumb_.add_notice(bithumb_caution(101, "XYZ", "2024-06-20 15:05:00"));
  engine->poll();
  EXPECT_THAT(errors_, ::testing::Contains("공지 크롤링 / 업비트 · 거래유의"));
  EXPECT_THAT(errors_, ::testing::Contains("공지 크롤링 / 업비트 · 상장"));
  EXPECT_THAT(published_tickers(), ElementsAre("warning:XYZ"));
}

TEST_F(NoticeEngineTest, ABoardThatFailedAtTheStartDoesNotPublishItsBacklogLater) {
  bithumb_.add_notice(bithumb_caution(101, "ABC", "2024-06-18 10:00:00"));
  upbit_.add_notice(upbit_caution(301, "DEF", "2024-06-17T10:00:00+09:00"));
  upbit_.inject(FakeUpbitApi::Fault::server_error, 2);  // the whole first poll
  auto engine = make_engine({"bithumb", "upbit"});
  engine->begin_session();
  engine->poll();
  EXPECT_THAT(errors_, ::testing::Contains("공지 크롤링 / 업비트 · 거래유의"));

  engine->poll();  // Upbit answers now: its backlog is registered, not published
  EXPECT_TRUE(published_.empty());
  EXPECT_THAT(stored_ids("warning_seen.json"), ElementsAre("bithumb:101", "upbit:301"));

  upbit_.add_notice(upbit_caution(302, "GHI", "2024-06-20T15:03:00+09:00"));
  engine->poll();
  EXPECT_THAT(published_tickers(), ElementsAre("warning:GHI"));
}

TEST_F(NoticeEngineTest, AnEmptyBoardAtTheStartDoesNotTurnItsFirstAnnouncementsIntoTrades) {
  auto engine = make_engine({"binance"});
  engine->begin_session();
  engine->poll();  // the catalogue is empty
  binance_.add_article(binance_article(401, "Binance Will Delist ABC on 2024-06-10", utc_ms(2024, 6, 9, 3, 0)));
  engine->poll();
  EXPECT_TRUE(published_.empty());
  binance_.add_article(binance_article(402, "Binance Will Delist DEF on 2024-06-25", utc_ms(2024, 6, 20, 6, 0)));
  engine->poll();
  ASSERT_THAT(published_tickers(), ElementsAre("delisting:DEF"));
  EXPECT_EQ(published_[0].resolved_source(), "binance");
  EXPECT_EQ(published_[0].notice.category, "Delisting");
}

TEST_F(NoticeEngineTest, ListingsOfOneCoinWithTheSameTradingStartPublishOnce) {
  auto engine = make_engine({"bithumb", "upbit"});
  bithumb_.add_notice(bithumb_listing(200, "OLD", "2024-06-19 10:00:00", "거래 개시 시점 : 2024.06.19 오후 2:00"));
  upbit_.add_notice(upbit_listing(300, "OLD", "2024-06-19T10:00:00+09:00", "<p>6월 19일 15시 예정</p>"));
  engine->begin_session();
  engine->poll();

  bithumb_.add_notice(bithumb_listing(201, "XYZ", "2024-06-20 15:01:00", "거래 개시 시점 : 2024.06.23 오후 2:00"));
  upbit_.add_notice(
      upbit_listing(301, "XYZ", "2024-06-20T15:02:00+09:00", "<p>거래지원 개시 시점: 6월 23일 14시 예정</p>"));
  upbit_.add_notice(upbit_listing(302, "ABC", "2024-06-20T15:03:00+09:00", "<p>6월 24일 14시 예정</p>"));
  console_.clear();
  engine->poll();
  const std::string console = console_;

  EXPECT_THAT(published_tickers(), ElementsAre("listing:XYZ", "listing:ABC"));
  EXPECT_EQ(published_[0].symbols[0].first, "[마켓 추가] 코인");  // the coin name runs from the title start
  EXPECT_THAT(console,
              HasSubstr("[NoticeEngine] 상장 중복 스킵: XYZ (동일 코인·거래개시/일자, 먼저 처리된 공지 사용)"));
  EXPECT_THAT(console, HasSubstr("[NoticeEngine] 거래개시 2024-06-23 14:00 | bithumb XYZ"));
  EXPECT_THAT(console, HasSubstr("[NoticeEngine] listing | 빗썸 | [마켓 추가] 코인(XYZ) 원화 마켓 추가"));
  EXPECT_THAT(stored_ids("listing_dedup.json"), ElementsAre("ABC:2024-06-24 14:00", "OLD:2024-06-19 14:00",
                                                            "OLD:2024-06-19 15:00", "XYZ:2024-06-23 14:00"));
}

TEST_F(NoticeEngineTest, AMalformedTradingStartDoesNotStopThePoll) {
  auto engine = make_engine();
  engine->begin_session();
  engine->poll();
  bithumb_.add_notice(bithumb_caution(100, "OLD", "2024-06-20 10:00:00"));
  bithumb_.add_notice(bithumb_listing(199, "OLD", "2024-06-20 10:00:00", ""));
  binance_.add_article(binance_article(400, "Binance Will Delist OLD on 2024-06-25", utc_ms(2024, 6, 20, 1, 0)));
  engine->poll();

  bithumb_.add_notice(bithumb_listing(201, "BAD", "2024-06-20 15:01:30", "거래 개시 시점 : 2024.06.23 오후 14:00"));
  binance_.add_article(binance_article(401, "Binance Will Delist DEF on 2024-06-25", utc_ms(2024, 6, 20, 6, 0)));
  engine->poll();
  EXPECT_TRUE(errors_.empty());
  // Published without a trading start (keyed by its publication minute); the boards after it still ran.
  EXPECT_THAT(published_tickers(), ElementsAre("listing:BAD", "delisting:DEF"));
  EXPECT_THAT(stored_ids("listing_dedup.json"), ::testing::Contains("BAD:2024-06-20 15:01"));
}

TEST_F(NoticeEngineTest, DelistingsNotAnalysedOrWithoutCoinsAreRegisteredOnly) {
  auto engine = make_engine({"binance"});
  binance_.add_article(binance_article(400, "Binance Will Delist OLD on 2024-06-25", utc_ms(2024, 6, 19, 1, 0)));
  engine->begin_session();
  engine->poll();
  binance_.add_article(binance_article(401, "Binance Will Add Monitoring Tag on ABC", utc_ms(2024, 6, 20, 5, 0)));
  binance_.add_article(binance_article(402, "Updates on Zero-Fee Promotions", utc_ms(2024, 6, 20, 5, 30)));
  engine->poll();
  EXPECT_TRUE(published_.empty());
  EXPECT_THAT(stored_ids("delisting_seen.json"), ElementsAre("binance:400", "binance:401", "binance:402"));
}

TEST_F(NoticeEngineTest, APollThatFailsToWriteItsStateStaysAFirstPoll) {
  const auto blocked = state_.path() / "blocked";
  test_support::write_text(blocked, "a file where the state directory should be");
  NoticeEngine::Options options;
  options.sources = {settings::NoticeSource::BITHUMB};
  options.state_dir = blocked;
  options.sleeper = &sleeper_;
  options.endpoints = &endpoints_;
  options.log = log_sink();
  NoticeEngine engine(queue_, options);
  bithumb_.add_notice(bithumb_caution(101, "ABC", "2024-06-20 10:00:00"));
  engine.begin_session();
  EXPECT_THROW(engine.poll(), core::FileWriteError);

  std::filesystem::remove(blocked);
  bithumb_.add_notice(bithumb_caution(102, "DEF", "2024-06-20 15:01:00"));
  console_.clear();
  engine.poll();
  EXPECT_THAT(console_, HasSubstr("감시 세션 시작"));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(NoticeEngineTest, ABoardIsLiveOnceItsListAnsweredWithAnyAnnouncement) {
  // When watching begins, no board shows an announcement of the kind it is read for.
  bithumb_.add_notice(
      {CAUTION, 100, "[거래유의] 올드(OLD) 거래유의종목 지정 해제 안내", std::nullopt, "2024-06-19 10:00:00", "", ""});
  upbit_.add_notice({300, "디지털 자산 입출금 일시 중단 안내", "안내", "2024-06-19T10:00:00+09:00", ""});
  binance_.add_article(binance_article(400, "Binance Will Delist OLD on 2024-05-20", utc_ms(2024, 5, 1, 3, 0)));
  auto engine = make_engine();
  engine->begin_session();
  engine->poll();

  upbit_.add_notice(upbit_caution(301, "XYZ", "2024-06-20T15:01:00+09:00"));
  binance_.add_article(binance_article(401, "Binance Will Delist DEF on 2024-06-25", utc_ms(2024, 6, 20, 6, 5)));
  engine->poll();
  // Bithumb designates XYZ later on the same date, and ABC.
  bithumb_.add_notice(bithumb_caution(101, "XYZ", "2024-06-20 15:03:00"));
  bithumb_.add_notice(bithumb_caution(102, "ABC", "2024-06-20 15:04:00"));
  engine->poll();

  ASSERT_THAT(published_tickers(), ElementsAre("warning:XYZ", "delisting:DEF", "warning:ABC"));
  EXPECT_EQ(published_[0].resolved_source(), "upbit");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(NoticeEngineTest, AnnouncementsPublishedBeforeTheSessionStartAreRegisteredOnly) {
  auto engine = engine_past_its_first_poll();

  // Shown only now, but published before watching began; NEW at the very start counts.
  bithumb_.add_notice(bithumb_caution(101, "LATEA", "2024-06-20 14:59:59"));
  bithumb_.add_notice(bithumb_listing(201, "LATEB", "2024-06-20 14:30:00", "거래 개시 시점 : 2024.06.21 오후 2:00"));
  upbit_.add_notice(upbit_caution(301, "LATEC", "2024-06-20T14:00:00+09:00"));
  binance_.add_article(binance_article(401, "Binance Will Delist LATED on 2024-06-25", utc_ms(2024, 6, 20, 5, 59)));
  bithumb_.add_notice(bithumb_caution(102, "NEW", "2024-06-20 15:00:00"));
  engine->poll();

  EXPECT_THAT(published_tickers(), ElementsAre("warning:NEW"));
  EXPECT_THAT(stored_ids("warning_dedup.json"), ::testing::Contains("LATEA:2024-06-20"));
  EXPECT_THAT(stored_ids("listing_seen.json"), ::testing::Contains("bithumb:201"));
  EXPECT_THAT(stored_ids("delisting_seen.json"), ::testing::Contains("binance:401"));
}

// A board's publication time far ahead of the moment its notice was read would schedule the
// trade then; the event carries that moment instead, in the board's own form.
TEST_F(NoticeEngineTest, PublicationTimesAheadOfTheReadingBecomeTheMomentItWasRead) {
  auto engine = engine_past_its_first_poll();

  bithumb_.add_notice(bithumb_caution(101, "YEAR", "2025-06-20 15:00:00"));
  bithumb_.add_notice(bithumb_caution(102, "NEAR", "2024-06-20 15:02:00"));
  bithumb_.add_notice(bithumb_listing(201, "LIST", "2024-06-20 17:00:00", "거래 개시 시점 : 2024.06.21 오후 2:00"));
  upbit_.add_notice(upbit_caution(301, "HOURS", "2024-06-20T17:00:00+09:00"));
  binance_.add_article(binance_article(401, "Binance Will Delist FAR on 2025-06-25", utc_ms(2025, 6, 20, 15, 0)));
  engine->poll();
  ASSERT_THAT(published_tickers(), ::testing::UnorderedElementsAre("warning:YEAR", "warning:NEAR", "warning:HOURS",
                                                                   "listing:LIST", "delisting:FAR"));

  struct Case {
    std::string ticker;
    std::string board_text;  // as the board's reader gave it
    std::string log_head;    // "" for a time left as published
  };
  const std::vector<Case> cases = {
      {"YEAR", "2025-06-20 15:00:00", "빗썸 공지 101 | [거래유의] YEAR(YEAR) 거래유의종목 지정 안내"},
      {"HOURS", "2024-06-20 17:00:00", "업비트 공지 301 | HOURS(HOURS) 거래 유의 종목 지정 안내"},
      {"LIST", "2024-06-20 17:00:00", "빗썸 공지 201 | [마켓 추가] 코인(LIST) 원화 마켓 추가"},
      {"FAR", "2025-06-20 15:00 UTC", "바이낸스 공지 401 | Binance Will Delist FAR on 2025-06-25"},
      {"NEAR", "2024-06-20 15:02:00", ""},
  };
  std::vector<NoticeEvent> queued;
  while (auto event = queue_.try_pop()) queued.push_back(*event);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticker);
    const auto found = std::find_if(queued.begin(), queued.end(),
                                    [&](const NoticeEvent& event) { return event.symbols[0].second == c.ticker; });
    ASSERT_NE(found, queued.end());
    const NoticeEvent& event = *found;
    const core::DateTime read_at = core::to_kst(event.seen_at);
    ASSERT_EQ(core::date_of(read_at), core::make_date(2024, 6, 20));
    if (c.log_head.empty()) {
      EXPECT_EQ(event.notice.published_at, c.board_text);
      EXPECT_THAT(console_, ::testing::Not(HasSubstr("게시 " + c.board_text)));
      continue;
    }
    const std::string held = event.kind == NoticeKind::DELISTING
                                 ? core::format_datetime(read_at - core::KST_OFFSET, "%Y-%m-%d %H:%M UTC")
                                 : core::format_datetime(read_at, "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(event.notice.published_at, held);
    EXPECT_THAT(console_, HasSubstr("[NoticeEngine] 게시 시각 보정 (확인 시각보다 5분 넘게 늦음): " + c.log_head +
                                    " | 게시 " + c.board_text + " → " + held + "\n"));
    // The trade side schedules from the moment read: warnings and delistings enter a delay after it.
    if (event.kind == NoticeKind::LISTING) continue;
    const settings::StrategyTiming timing;
    const auto signals = build_trade_signals(event, timing, {});
    ASSERT_EQ(signals.size(), 1u);
    const auto entry_after = signals[0].entry_time - std::chrono::minutes{timing.warning_entry_delay_minutes};
    EXPECT_LE(core::to_iso(entry_after), core::to_iso(read_at));
    EXPECT_GT(core::to_iso(entry_after), core::to_iso(read_at - std::chrono::minutes{1}));
  }
  // What the window was given is what the trade engine takes.
  ASSERT_EQ(published_.size(), queued.size());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(published_[i].notice.published_at, queued[i].notice.published_at);
  }
}

TEST_F(NoticeEngineTest, AnUnreadableDelistingBodyHoldsBackOnlyItsOwnAnnouncement) {
  binance_.add_article(binance_article(400, "Binance Will Delist OLD on 2024-06-25", utc_ms(2024, 6, 19, 1, 0)));
  binance_.set_detail_reply("code400", Reply::text("<html>Access denied</html>", 403));  // handled long ago
  auto engine = make_engine({"binance"});
  engine->begin_session();
  engine->poll();
  EXPECT_TRUE(binance_.detail_requests().empty());  // the first poll reads no body

  binance_.add_article(binance_article(401, "Binance Will Delist ABC on 2024-06-25", utc_ms(2024, 6, 20, 6, 1)));
  binance_.add_article(binance_article(402, "Binance Will Delist DEF on 2024-06-25", utc_ms(2024, 6, 20, 6, 2)));
  binance_.set_detail_reply("code401", Reply::text("busy", 503));
  engine->poll();
  EXPECT_THAT(published_tickers(), ElementsAre("delisting:DEF"));
  EXPECT_THAT(errors_, ElementsAre("공지 크롤링 / 바이낸스 · 디리스트 상세 (공지 401)"));

  // The next poll reads the body of the announcement that failed, and of no other.
  binance_.clear_detail_reply("code401");
  binance_.server().clear_requests();
  engine->poll();
  EXPECT_THAT(published_tickers(), ElementsAre("delisting:DEF", "delisting:ABC"));
  std::vector<std::string> codes;
  for (const auto& request : binance_.detail_requests()) codes.push_back(request.param("articleCode").value_or(""));
  EXPECT_THAT(codes, ElementsAre("code401"));
}

TEST_F(NoticeEngineTest, ReadsStateOfEarlierVersionsAndRefusesUnknownLabels) {
  ASSERT_TRUE(core::write_json_file(state_.path() / "listing_seen.json", {{"ids", {201, "upbit:5", "77"}}}));
  ASSERT_TRUE(core::write_json_file(state_.path() / "warning_seen.json", nlohmann::ordered_json::array()));
  auto engine = make_engine();
  EXPECT_EQ(engine->state_set("listing_seen.json"), (std::set<std::string>{"bithumb:201", "bithumb:77", "upbit:5"}));
  EXPECT_TRUE(engine->state_set("warning_seen.json").empty());

  // The polling label becomes a wait range where the form is read.
  try {
    settings::notice_poll_wait_range("15초");
    FAIL() << "15초 accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "지원하지 않는 감시 간격: 15초");
  }
}

// A manual clock whose waits of at least `held_from` do not return until their stop is
// requested (or the test releases them): the engine is stopped while it sits in such a
// wait, whatever the machine's speed.
class HoldingSleeper final : public core::Sleeper {
 public:
  HoldingSleeper(core::Seconds held_from, std::chrono::system_clock::time_point start)
      : held_from_(held_from), clock_(start) {}

  std::chrono::system_clock::time_point now() override { return clock_.now(); }
  bool sleep_for(core::Seconds duration, std::stop_token stop) override {
    if (duration < held_from_) return clock_.sleep_for(duration, stop);
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, stop, [this] { return released_; });
    return !stop.stop_requested();
  }

  // False when fewer than `count` waits were held within a minute.
  bool wait_until_held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes{1}, [&] { return held_ >= count; });
  }
  // Every held wait and all later ones return: an engine that ignored its stop can end.
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  core::Seconds held_from_;
  core::ManualSleeper clock_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int held_ = 0;
  bool released_ = false;
};

struct ReleaseOnExit {
  HoldingSleeper& sleeper;
  ~ReleaseOnExit() { sleeper.release(); }
};

TEST_F(NoticeEngineTest, StopEndsTheEnginesWaitsAtOnce) {
  const struct {
    const char* name;
    core::Seconds held_from;
    int bithumb_answers_429;
    std::size_t bithumb_requests;  // in the session's first poll
  } cases[] = {
      // "30초" waits 28 to 30 seconds between polls; the first poll read both Bithumb categories.
      {"wait between polls", core::Seconds{28}, 0, 2},
      // The first request answers 429 and its retry waits 2 seconds: no attempt and no other
      // board follows.
      {"retry wait inside a poll", core::Seconds{2}, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bithumb_.server().clear_requests();
    upbit_.server().clear_requests();
    binance_.server().clear_requests();
    if (c.bithumb_answers_429 > 0) bithumb_.inject(FakeBithumbSite::Fault::too_many_requests, c.bithumb_answers_429);
    HoldingSleeper sleeper(c.held_from, core::to_utc(core::make_datetime(2024, 6, 20, 15, 0)));
    auto engine = make_engine({"bithumb", "upbit", "binance"}, &sleeper);
    const ReleaseOnExit release{sleeper};  // destroyed before the engine

    engine->start();
    ASSERT_TRUE(sleeper.wait_until_held(1));
    engine->stop();
    ASSERT_FALSE(engine->is_running());
    EXPECT_EQ(bithumb_.requests().size(), c.bithumb_requests);
    if (c.bithumb_answers_429 > 0) {
      EXPECT_TRUE(upbit_.requests().empty());
      EXPECT_TRUE(binance_.server().requests().empty());
    }
    EXPECT_TRUE(errors_.empty());

    engine->start();  // a new session runs and stops the same way
    ASSERT_TRUE(sleeper.wait_until_held(2));
    engine->stop();
    EXPECT_FALSE(engine->is_running());
  }
}

TEST_F(NoticeEngineTest, StopAbandonsARequestUnderWay) {
  bithumb_.set_slow_delay(std::chrono::minutes{5});  // far beyond any request time-out
  bithumb_.inject(FakeBithumbSite::Fault::slow);
  HoldingSleeper sleeper(core::Seconds{0}, core::to_utc(core::make_datetime(2024, 6, 20, 15, 0)));
  // "5초": stop() waits at most 10 seconds, less than a request's own time-out.
  auto engine = make_engine({"bithumb"}, &sleeper, "5초");
  const ReleaseOnExit release{sleeper};
  engine->start();
  while (bithumb_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds{5});
  engine->stop();
  EXPECT_FALSE(engine->is_running()) << "the stop waited for the hanging answer";
  EXPECT_EQ(bithumb_.requests().size(), 1U);
}

TEST_F(NoticeEngineTest, AStopDuringAPollSkipsItsRemainingRequests) {
  upbit_.add_notice(upbit_listing(300, "OLD", "2024-06-19T10:00:00+09:00", ""));
  auto engine = make_engine({"upbit", "binance"});
  engine->begin_session();
  engine->poll();

  // Three new listings whose bodies fail one after the other, with no wait between them; the
  // engine is stopped while the first body is being read.
  for (const std::int64_t id : {301, 302, 303}) {
    upbit_.add_notice(upbit_listing(id, fmt::format("N{}", id), "2024-06-20T15:01:00+09:00", ""));
  }
  std::stop_source stop;
  upbit_.server().on("GET", fakes::PathMatch::regex(R"(/api/v1/announcements/(\d+))"),
                     [&](const fakes::RecordedRequest&) {
                       stop.request_stop();
                       return fakes::Reply::text("busy", 503);
                     });
  upbit_.server().clear_requests();
  binance_.server().clear_requests();
  EXPECT_THROW(engine->poll(stop.get_token()), notices::ReadStopped);

  std::vector<std::string> paths;
  for (const auto& request : upbit_.requests()) paths.push_back(request.path);
  // Caution list pages 1 and 2, listing page 1, the first body: nothing after it.
  EXPECT_THAT(paths, ElementsAre("/api/v1/announcements", "/api/v1/announcements", "/api/v1/announcements",
                                 "/api/v1/announcements/303"));
  EXPECT_TRUE(binance_.server().requests().empty());
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace kestovan::engine

namespace kestovan::engine {
namespace {

// A poll that outlives the stop wait (a board answering slowly) must not feed the queue of
// the engines that replace this one.
TEST_F(NoticeEngineTest, AStoppedEnginePublishesAndReportsNothing) {
  bithumb_.add_notice(bithumb_caution(101, "ABC", "2024-06-20 10:00:00"));
  auto engine = make_engine({"bithumb"});
  engine->start();
  engine->stop();
  engine->poll();  // the session's first poll registers what is there, if the thread did not

  bithumb_.add_notice(bithumb_caution(102, "XYZ", "2024-06-20 15:01:00"));
  engine->poll();  // as a poll still finishing after the stop would
  bithumb_.inject(FakeBithumbSite::Fault::server_error, 10);
  engine->poll();
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(queue_.empty());
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace kestovan::engine
