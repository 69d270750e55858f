/*
 * Tests the trade test runner, which picks past exchange notices, turns them into signals and
 * trades them live over fake exchanges, reporting each step. fetch_test_notices reads the boards
 * of the chosen sources and keeps, per kind, the latest usable notice dated before today in Korean
 * time. build_test_signals turns a selection into signals timed from a given now, and
 * format_test_selection_summary describes the picks. run_trade_test chains these, or uses a given
 * selection without reading boards, and returns counts of entered and attempted signals. Fixtures
 * point the runtime at fake Bithumb, Upbit, Bybit and Bitget servers and fix the clock at NOW.
 */
#include "engine/trade_test_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/sleeper.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "journal/journal_store.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::engine {
namespace {

using core::make_datetime;
using fakes::BithumbNotice;
using fakes::FakeBithumbSite;
using fakes::FakeUpbitApi;
using fakes::UpbitNotice;
using notices::ListingNotice;
using settings::Exchange;
using std::chrono::minutes;
using test_support::make_notice;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Category codes placed in the first field of the fake Bithumb notices below, one for listing
// notices and one for caution notices.
constexpr int LISTING = 9;
constexpr int CAUTION = 5;
// The test runs at noon of 2025-06-24, Korean time.
const core::DateTime NOW = make_datetime(2025, 6, 24, 12);

// Compresses a pick into source:id:symbol:trading start, with - for a missing symbol or start and
// a lone - when nothing was picked.
std::string describe(const std::optional<ListingNotice>& pick) {
  if (!pick) return "-";
  return fmt::format("{}:{}:{}:{}", pick->source, pick->id, pick->symbol.value_or("-"),
                     pick->trading_start.value_or("-"));
}

// Everything the test reports, in order.
struct Reports {
  // Each line as the runner passed it, trailing newlines included.
  std::vector<std::string> lines;
  // Incremented by the tests' journal-refresh callbacks.
  int refreshes = 0;

  // The callback captures this, so the Reports must outlive the run that uses it.
  TradeTestLog log() {
    return [this](const std::string& text) { lines.push_back(text); };
  }
  // The test's own lines, without the executor's "[Live]" lines.
  std::vector<std::string> own_lines() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (!line.starts_with("[Live]")) out.push_back(line);
    }
    return out;
  }
};

class TradeTest : public ::testing::Test {
 protected:
  // Points the notice boards and both exchanges at their fakes and silences runtime-level logging;
  // the clock stands at NOW.
  TradeTest() {
    runtime.endpoints.bithumb_notice = bithumb.base_url();
    runtime.endpoints.upbit_api = runtime.endpoints.upbit_web = upbit.base_url();
    runtime.endpoints.bybit_public = runtime.endpoints.bybit_private = bybit.base_url();
    runtime.endpoints.bitget_public = runtime.endpoints.bitget_private = bitget.base_url();
    runtime.log = {[](const std::string&) {}, [](const std::string&) {}};
  }

  FakeBithumbSite bithumb;
  FakeUpbitApi upbit;
  fakes::FakeBybit bybit;
  fakes::FakeBitget bitget;
  test_support::TempDir dir;
  core::ManualSleeper sleeper{core::to_utc(NOW)};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  Reports reports;
};

// Both boards, each with a notice of today that must not count.
void publish_boards(FakeBithumbSite& bithumb, FakeUpbitApi& upbit) {
  // Bithumb: 602 and 501 are today's and must be ignored, and 601 is a listing whose title names
  // no ticker in parentheses. Notice 600 carries a body with its trading start, and it is the only
  // one whose detail page the runner should read.
  bithumb.set_notices({
      {LISTING, 602, "[마켓 추가] 오늘(TDY) 원화 마켓 추가", std::nullopt, "2025-06-24 10:00:00", "", ""},
      {CAUTION, 501, "[거래유의] 원(ONE) 거래유의종목 지정 안내", std::nullopt, "2025-06-24 09:00:00", "", ""},
      {LISTING, 601, "[마켓 추가] 원화 마켓 추가 안내", std::nullopt, "2025-06-23 20:00:00", "", ""},
      {CAUTION, 500, "[거래유의] 투(TWO) 거래유의종목 지정 안내", std::nullopt, "2025-06-23 18:00:00", "", ""},
      {LISTING, 600, "[마켓 추가] 코인A(AAA), 코인B(BBB) 원화 마켓 추가", std::nullopt, "2025-06-22 10:00:00", "",
       "<p>지원 마켓 : 원화(KRW) 마켓</p><p>거래 개시 시점 : 2025.06.22(일) 오후 2:00</p>"},
  });
  // Upbit: 903 has no publication time, 902 is today's, 901 shares Bithumb 500's timestamp, and
  // 951 is the only listing, with its trading start in the body.
  upbit.set_notices({
      {903, "무시(NOD) 거래 유의 종목 지정 안내", "거래", "", ""},
      {902, "오늘(TOD) 거래 유의 종목 지정 안내", "거래", "2025-06-24T08:00:00+09:00", ""},
      {901, "트레(TRE) 거래 유의 종목 지정 안내", "거래", "2025-06-23T18:00:00+09:00", ""},
      {900, "포(FOR) 거래 유의 종목 지정 안내", "거래", "2025-06-22T10:00:00+09:00", ""},
      {951, "신코인(NEW) 신규 거래지원 안내 (KRW 마켓)", "거래", "2025-06-21T11:00:00+09:00",
       "<p>거래지원 개시 시점: 6월 21일 15시 예정</p>"},
  });
}

TEST_F(TradeTest, PicksTheLatestNoticeBeforeTodayPerKind) {
  struct Case {
    std::vector<std::string> sources;
    std::string warning;
    std::string listing;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      // Bithumb wins the tie at 2025-06-23 18:00; the listing without a ticker is passed over,
      // and only the chosen Bithumb listing has its body read.
      {{"bithumb", "upbit"},
       "bithumb:500:TWO:-",
       "bithumb:600:AAA:2025.06.22(일) 오후 2:00",
       {"빗썸 거래유의 공지 조회...\n", "빗썸 상장 공지 조회...\n", "업비트 거래유의 공지 조회...\n",
        "업비트 상장 공지 조회...\n", "빗썸 상장 공지 상세 조회...\n"}},
      {{"upbit"},
       "upbit:901:TRE:-",
       "upbit:951:NEW:6월 21일 15시 예정",
       {"업비트 거래유의 공지 조회...\n", "업비트 상장 공지 조회...\n"}},
  };
  // Each case gets fresh fakes, so the request log checked below holds only this case's fetches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.front());
    FakeBithumbSite bithumb_site;
    FakeUpbitApi upbit_api;
    publish_boards(bithumb_site, upbit_api);
    runtime.endpoints.bithumb_notice = bithumb_site.base_url();
    runtime.endpoints.upbit_api = runtime.endpoints.upbit_web = upbit_api.base_url();
    Reports seen;

    // The runner reports each board read in source order, caution before listing, and then any
    // detail read for the chosen listing.
    const auto selection = fetch_test_notices(runtime, c.sources, 4, seen.log());
    EXPECT_EQ(selection.today_kst, "2025-06-24");
    EXPECT_EQ(describe(selection.warning), c.warning);
    EXPECT_EQ(describe(selection.listing), c.listing);
    EXPECT_THAT(seen.lines, ElementsAreArray(c.log));

    std::vector<std::string> details;
    for (const auto& request : bithumb_site.requests()) {
      if (request.path != "/notice") details.push_back(request.path);
    }
    // With both sources, only notice 600's detail page is fetched beyond the list; with Upbit
    // alone, Bithumb is never asked.
    if (c.sources.size() == 2) {
      EXPECT_THAT(details, ElementsAre("/notice/600"));
    } else {
      EXPECT_THAT(bithumb_site.requests(), IsEmpty());
    }
  }
}

TEST(TradeTestSignals, FollowTheEnabledStrategiesForTheFirstTickerOnly) {
  // with_start has a two-ticker Bithumb warning and an Upbit listing with a start; without_start
  // drops that start.
  TradeTestSelection with_start;
  with_start.warning =
      make_notice(500, "bithumb", "[거래유의] 에이(AAA), 비(BBB) 거래유의종목 지정 안내", "2025-06-23 18:00:00");
  with_start.listing = make_notice(600, "upbit", "신코인(NEW) 신규 거래지원 안내", "2025-06-21 11:00:00");
  with_start.listing->trading_start = "6월 21일 15시 예정";
  TradeTestSelection without_start = with_start;
  without_start.listing->trading_start.reset();
  // A listing whose title names no coin trades the ticker the record carries.
  TradeTestSelection ticker_only;
  ticker_only.listing = make_notice(601, "bithumb", "[마켓 추가] 원화 마켓 추가 안내", "2025-06-22 10:00:00");
  ticker_only.listing->symbol = "ZZZ";

  // Warning hold 30 minutes, short hold 90 minutes and scan delay 2 minutes; no_long differs only
  // by turning the long strategy off.
  settings::StrategyTiming all;
  all.enable_warning_short = all.enable_listing_long = all.enable_listing_short = true;
  all.warning_hold_minutes = 30;
  all.listing_short_hold_minutes = 90;
  all.listing_short_scan_delay_minutes = 2;
  settings::StrategyTiming no_long = all;
  no_long.enable_listing_long = false;

  struct Case {
    const char* name;
    const TradeTestSelection& selection;
    const settings::StrategyTiming& timing;
    std::vector<std::string> expected;  // strategy side symbol entry deadline trading-start source
  };
  // At NOW, 12:00, the warning enters at once and ends at 12:30, which is now plus its 30-minute
  // hold. Both listing signals end at 13:30, now plus 90 minutes, and the short enters at the
  // 15:00 trading start plus the 2-minute delay. Without a start, the short is dropped while the
  // long remains.
  const Case cases[] = {
      {"all three",
       with_start,
       all,
       {"거래유의전략 short AAA 12:00 12:30 - bithumb", "상장전 롱 long NEW 12:00 13:30 2025-06-21T15:00:00 upbit",
        "상장후 숏 short NEW 2025-06-21T15:02:00 13:30 2025-06-21T15:00:00 upbit"}},
      {"no trading start, long off", without_start, no_long, {"거래유의전략 short AAA 12:00 12:30 - bithumb"}},
      {"no trading start, long on",
       without_start,
       all,
       {"거래유의전략 short AAA 12:00 12:30 - bithumb", "상장전 롱 long NEW 12:00 13:30 - upbit"}},
      {"ticker of the record", ticker_only, all, {"상장전 롱 long ZZZ 12:00 13:30 - bithumb"}},
  };
  // Times on NOW's date print as hours and minutes and others as full ISO, which keeps the
  // expected strings short.
  const auto clock = [](core::DateTime time) {
    return core::date_of(time) == core::date_of(NOW) ? core::format_datetime(time, "%H:%M") : core::to_iso(time);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> built;
    for (const auto& signal : build_test_signals(c.selection, c.timing, NOW)) {
      built.push_back(fmt::format(
          "{} {} {} {} {} {} {}", settings::to_text(signal.strategy_id), settings::to_text(signal.side), signal.symbol,
          clock(signal.entry_time), clock(signal.exit_deadline),
          signal.trading_start ? core::to_iso(*signal.trading_start) : "-", signal.notice_event.resolved_source()));
      // Each signal's event records the source of the notice it came from.
      EXPECT_EQ(signal.notice_event.notice_source, signal.notice_event.notice.source);
    }
    EXPECT_THAT(built, ElementsAreArray(c.expected));
  }
  // The warning event carries every pair of its title; only the first is traded.
  const auto signals = build_test_signals(with_start, all, NOW);
  // The listing signal comes second, after the warning.
  EXPECT_EQ(signals.at(0).notice_event.kind, NoticeKind::WARNING);
  EXPECT_EQ(signals.at(0).notice_event.symbols.size(), 2u);
  EXPECT_EQ(signals.at(1).notice_event.kind, NoticeKind::LISTING);
}

TEST(TradeTestSummary, NamesTheDayAndBothPicks) {
  TradeTestSelection selection;
  // The summary names the reference day, then each kind with its source, title and publication
  // date, or a fixed no-notice line for a kind with no pick.
  selection.today_kst = "2025-06-24";
  selection.warning = make_notice(500, "bithumb", "[거래유의] 투(TWO) 거래유의종목 지정 안내", "2025-06-23 18:00:00");
  EXPECT_EQ(format_test_selection_summary(selection),
            "기준일(KST): 2025-06-24 — 이 날짜 이전 공지만 사용\n"
            "거래유의: [bithumb] [거래유의] 투(TWO) 거래유의종목 지정 안내 (2025-06-23)\n"
            "상장: 해당 공지 없음");
  selection.listing = make_notice(951, "upbit", "신코인(NEW) 신규 거래지원 안내", "2025-06-21 11:00:00");
  selection.warning.reset();
  EXPECT_EQ(format_test_selection_summary(selection),
            "기준일(KST): 2025-06-24 — 이 날짜 이전 공지만 사용\n"
            "거래유의: 해당 공지 없음\n"
            "상장: [upbit] 신코인(NEW) 신규 거래지원 안내 (2025-06-21)");
}

TEST_F(TradeTest, CountsEntriesAndSkipsOverEveryExchangeListingTheCoin) {
  // Bybit has keys, 100 USDT and XRP. Bitget lists XRP but has no keys, so the executor skips that
  // attempt with a line of its own.
  test_support::open_bybit_account(bybit, 100.0, {"XRPUSDT"}, 2.0);
  bitget.add_contract("XRPUSDT");  // listed, but no keys for Bitget

  TradeTestOptions options;
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  options.trading.timing.enable_listing_long = true;
  options.trading.weight_label = "50%";
  options.trading.leverage = 5;
  options.trading.enabled_exchanges = {Exchange::BITGET, Exchange::BYBIT};
  options.entry_mode = "simultaneous";
  // A warning on XRP and a listing of ABC, which no enabled exchange lists, so the listing is
  // skipped before any order is sent.
  options.selection = TradeTestSelection{
      make_notice(500, "bithumb", "[거래유의] 엑스알피(XRP) 거래유의종목 지정 안내", "2025-06-23 18:00:00"),
      make_notice(951, "upbit", "에이비씨(ABC) 신규 거래지원 안내", "2025-06-21 11:00:00"), "2025-06-24"};
  options.on_log = reports.log();
  options.on_journal_refresh = [this] { ++reports.refreshes; };

  // {1, 2} is one entry out of two signals, matching the closing line.
  EXPECT_EQ(run_trade_test(options, runtime), (TradeTestCounts{1, 2}));
  EXPECT_THAT(reports.own_lines(),
              ElementsAre("\n=== 매매 테스트 시작 (KST 2025-06-24 이전 공지) ===\n",
                          format_test_selection_summary(*options.selection) + "\n",
                          "테스트 거래유의전략 · SHORT XRP @ Bitget · 공지:빗썸\n", "  → 스킵 (거래유의전략)\n",
                          "테스트 거래유의전략 · SHORT XRP @ Bybit · 공지:빗썸\n", "  → 진입 완료\n",
                          "SKIP 상장전 롱 ABC — 활성 거래소에 선물 없음\n", "\n매매 테스트 완료: 1/2 진입 · 1 스킵\n"));
  EXPECT_THAT(reports.lines, ::testing::Contains("[Live] SKIP XRP — API 키 미설정\n"));
  EXPECT_GT(bybit.position_size("XRPUSDT", "short"), 0.0);
  const auto entries = journal::load_journal(journal::journal_path(dir.path()), sleeper);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, "open");
  EXPECT_EQ(reports.refreshes, 2);  // after the journal entry, and once at the end
}

// A position whose stop-loss could not be set and that could not be closed either is a
// failure the user must see, never a success.
TEST_F(TradeTest, APositionLeftWithoutItsStopLossIsAFailureNamingIt) {
  // Bitget has keys, XRP and a price, but both stop-loss attempts are refused. The first order,
  // the entry, passes through, and the three orders after it, the closes, are refused.
  bitget.add_api_key(test_support::key_of(test_support::BITGET_KEYS));
  bitget.add_contract("XRPUSDT");
  bitget.set_price("XRPUSDT", 2.0);
  const auto refused = fakes::FakeBitget::failure("40762", "The order amount exceeds the balance");
  bitget.queue_replies(fakes::FakeBitget::POS_TPSL_PATH, {refused, refused});
  bitget.queue_replies(fakes::FakeBitget::PLACE_ORDER_PATH,
                       {fakes::QueuedReplies::pass_through(), refused, refused, refused});

  TradeTestOptions options;
  options.trading.credentials.set(Exchange::BITGET, test_support::BITGET_KEYS);
  options.trading.weight_label = "50%";
  options.trading.leverage = 5;
  options.trading.enabled_exchanges = {Exchange::BITGET};
  options.selection = TradeTestSelection{
      make_notice(500, "bithumb", "[거래유의] 엑스알피(XRP) 거래유의종목 지정 안내", "2025-06-23 18:00:00"),
      std::nullopt, "2025-06-24"};
  options.on_log = reports.log();
  std::vector<std::string> errors;
  options.on_error = [&](const std::string& category, const std::string& context, const core::ErrorReport& error) {
    errors.push_back(category + "|" + context + "|" + error.text);
  };

  // The entry filled, yet it does not count as an entry: zero of one.
  EXPECT_EQ(run_trade_test(options, runtime), (TradeTestCounts{0, 1}));
  EXPECT_EQ(bitget.requests(fakes::FakeBitget::PLACE_ORDER_PATH).size(), 4u);  // the entry and three closes
  // The failure line states side, symbol, exchange and the quantity still open on the fake, and
  // why the position is unprotected.
  EXPECT_THAT(reports.own_lines(),
              Contains("  → 실패 — 보호되지 않은 포지션: SHORT XRP @ Bitget 수량 " +
                       core::format_general(bitget.position_size("XRPUSDT", "short")) +
                       " — 손절 미설정, 청산 3회 실패\n"));
  EXPECT_THAT(reports.lines.back(), HasSubstr("매매 테스트 완료: 0/1 진입"));
  EXPECT_THAT(errors, Contains(HasSubstr("Live 매매|손절 설정|보호되지 않은 포지션: SHORT XRP @ Bitget")));
  EXPECT_GT(bitget.position_size("XRPUSDT", "short"), 0.0);  // it is still there, and the journal says so
  const auto entries = journal::load_journal(journal::journal_path(dir.path()), sleeper);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, "open");
}

TEST_F(TradeTest, ThePostListingShortWatchesForACrossFromNowOn) {
  // Only Bybit, with keys and NEW listed, and minute candles starting an hour before NOW. The
  // warning strategy is off and the scan lasts one hour.
  bybit.add_api_key(test_support::key_of(test_support::BYBIT_KEYS));
  bybit.add_instrument("NEWUSDT");
  bybit.set_candles("NEWUSDT", fakes::minute_candles(core::epoch_seconds(NOW - minutes{60}), 200, 2.0, 0.001));

  TradeTestOptions options;
  options.trading.credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  options.trading.timing.enable_warning_short = false;
  options.trading.timing.enable_listing_short = true;
  options.trading.timing.listing_short_scan_hours = 1;
  options.trading.enabled_exchanges = {Exchange::BYBIT};
  ListingNotice listing = make_notice(951, "upbit", "신코인(NEW) 신규 거래지원 안내", "2025-06-21 11:00:00");
  listing.trading_start = "6월 21일 15시 예정";  // days ago: only a watch from now can still enter
  options.selection = TradeTestSelection{std::nullopt, listing, "2025-06-24"};
  options.on_log = reports.log();

  // No entry comes out of the hour's scan, so the short counts as skipped and no order is sent.
  EXPECT_EQ(run_trade_test(options, runtime), (TradeTestCounts{0, 1}));
  EXPECT_THAT(reports.lines,
              ::testing::Contains("[Live] MA 감시 시작 · NEW @ Bybit · 1분봉 · 60초 간격 · 최대 1시간\n"));
  EXPECT_EQ(reports.lines.back(), "\n매매 테스트 완료: 0/1 진입 · 1 스킵\n");
  // One poll a minute, through the runtime's sleeper, until the scan hour has passed.
  EXPECT_THAT(sleeper.waits(), ::testing::Each(core::Seconds{60.0}));
  EXPECT_GE(sleeper.total_waited(), core::Seconds{3600.0});
  EXPECT_THAT(bybit.requests(fakes::FakeBybit::ORDER_CREATE_PATH), IsEmpty());
}

TEST_F(TradeTest, StopsBeforeAnyOrderWhenThereIsNothingToTrade) {
  // The board holds only a notice of today, so a fetched selection finds nothing.
  bithumb.set_notices(
      {{CAUTION, 501, "[거래유의] 원(ONE) 거래유의종목 지정 안내", std::nullopt, "2025-06-24 09:00:00", "", ""}});
  settings::StrategyTiming warning_off;
  warning_off.enable_warning_short = false;
  const TradeTestSelection warning_only{
      make_notice(500, "bithumb", "[거래유의] 투(TWO) 거래유의종목 지정 안내", "2025-06-23 18:00:00"), std::nullopt,
      "2025-06-24"};
  const std::string start = "\n=== 매매 테스트 시작 (KST 2025-06-24 이전 공지) ===\n";

  struct Case {
    const char* name;
    std::optional<TradeTestSelection> selection;
    settings::StrategyTiming timing;
    std::vector<std::string> log;
  };
  // With no given selection, the runner reads all four board lists, prints the empty summary and
  // stops. A given selection whose only strategy is off yields no signal. Neither case refreshes
  // the journal.
  const Case cases[] = {
      {"only today's notices on the boards",
       std::nullopt,
       {},
       {start, "빗썸 거래유의 공지 조회...\n", "빗썸 상장 공지 조회...\n", "업비트 거래유의 공지 조회...\n",
        "업비트 상장 공지 조회...\n",
        "기준일(KST): 2025-06-24 — 이 날짜 이전 공지만 사용\n거래유의: 해당 공지 없음\n상장: 해당 공지 없음\n",
        "오늘 이전 거래유의·상장 공지를 찾지 못했습니다.\n"}},
      {"a given pick whose strategy is off",
       warning_only,
       warning_off,
       {start, format_test_selection_summary(warning_only) + "\n", "매매 시그널을 만들 수 없습니다.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reports seen;
    TradeTestOptions options;
    options.trading.timing = c.timing;
    options.trading.enabled_exchanges = {Exchange::BYBIT};
    options.selection = c.selection;
    options.on_log = seen.log();
    options.on_journal_refresh = [&seen] { ++seen.refreshes; };
    // Bithumb board requests made before this run, to show that a given pick adds none.
    const std::size_t board_requests = bithumb.requests().size();

    EXPECT_EQ(run_trade_test(options, runtime), (TradeTestCounts{0, 0}));
    EXPECT_THAT(seen.lines, ElementsAreArray(c.log));
    EXPECT_EQ(seen.refreshes, 0);
    if (c.selection) {
      EXPECT_EQ(bithumb.requests().size(), board_requests);  // a given pick reads no board
    }
  }
  // No case reaches Bybit, not even for prices or instruments.
  EXPECT_THAT(bybit.requests(), IsEmpty());
}

}  // namespace
}  // namespace kestovan::engine
