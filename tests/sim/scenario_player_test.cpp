// The scenario player on a manual clock: announcements appear on their boards at their time
// and read as the program's own notice engine reads them; prices follow their paths in
// tickers and candles and fire the exchanges' triggers; faults answer their calls.

#include "simulator/scenario_player.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/blocking_queue.hpp"
#include "core/http.hpp"
#include "engine/notice_engine.hpp"
#include "exchange/futures_trading.hpp"
#include "exchange/signed_request.hpp"
#include "market/futures_exchanges.hpp"
#include "notices/binance_delisting_crawler.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::sim {
namespace {

using core::make_datetime;
using nlohmann::ordered_json;
using settings::Exchange;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const core::DateTime START = make_datetime(2024, 6, 20, 10);

Scenario scenario_of(const std::string& text) { return parse_scenario(ordered_json::parse(text)); }

// A player over fresh services on a manual clock that starts at START, with its reports.
struct Played {
  explicit Played(const std::string& scenario_text)
      : scenario(scenario_of(scenario_text)),
        services(scenario.telegram.token),
        player(scenario, services, clock, [this](const std::string& line) { reports.push_back(line); }) {}

  // Moves the clock to `seconds` after START and plays what is due.
  void at(double seconds) {
    const auto target = core::to_utc(START) + std::chrono::milliseconds(std::llround(seconds * 1000));
    ASSERT_LE(clock.now(), target) << "the clock is past " << seconds << " s already";
    clock.advance(target - clock.now());
    player.run_due();
  }

  Scenario scenario;
  core::ManualSleeper clock{core::to_utc(START)};
  Services services;
  std::vector<std::string> reports;
  ScenarioPlayer player;
};

TEST(ScenarioPlayer, AnnouncementsAppearAtTheirTimeAndReadAsTheProgramReadsThem) {
  Played played(R"({"announcements": [
    {"board": "bithumb", "kind": "caution", "coin": "AAA", "name": "에이", "at_seconds": 100},
    {"board": "bithumb", "kind": "listing", "coin": "BBB", "at_seconds": 200, "trading_start_after_minutes": 90},
    {"board": "upbit", "kind": "caution", "coin": "CCC", "name": "씨코인", "at_seconds": 300},
    {"board": "upbit", "kind": "listing", "coin": "DDD", "at_seconds": 400, "trading_start_after_minutes": 100},
    {"board": "binance", "kind": "delisting", "coin": "EEE", "at_seconds": 500, "delisting_after_hours": 48}
  ]})");
  test_support::TempDir state;
  core::BlockingQueue<engine::NoticeEvent> queue;
  std::vector<engine::NoticeEvent> events;
  std::string console;
  const core::Endpoints endpoints = played.services.endpoints();
  engine::NoticeEngine::Options options;
  options.sources = {settings::NoticeSource::BITHUMB, settings::NoticeSource::UPBIT, settings::NoticeSource::BINANCE};
  options.state_dir = state.path();
  options.sleeper = &played.clock;
  options.endpoints = &endpoints;
  options.log = {[&](const std::string& text) { console += text; }, {}};
  options.on_event = [&](const engine::NoticeEvent& event) { events.push_back(event); };
  options.on_error = [&](const std::string& category, const std::string& context, const core::ErrorReport& error) {
    console += category + " / " + context + ": " + error.text + "\n";
  };
  engine::NoticeEngine notices(queue, options);
  notices.begin_session();
  notices.poll();  // the first poll only registers what is there: nothing yet

  struct Expected {
    engine::NoticeKind kind;
    std::string source;
    std::string ticker;
    std::string published_at;
  };
  const std::vector<Expected> expected{
      {engine::NoticeKind::WARNING, "bithumb", "AAA", "2024-06-20 10:01:40"},
      {engine::NoticeKind::LISTING, "bithumb", "BBB", "2024-06-20 10:03:20"},
      {engine::NoticeKind::WARNING, "upbit", "CCC", "2024-06-20 10:05:00"},
      {engine::NoticeKind::LISTING, "upbit", "DDD", "2024-06-20 10:06:40"},
      {engine::NoticeKind::DELISTING, "binance", "EEE", "2024-06-20 01:08 UTC"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double at = played.scenario.announcements[i].at_seconds;
    played.at(at - 1);
    EXPECT_EQ(played.player.published(), i) << "announcement " << i << " came early";
    played.at(at);
    ASSERT_EQ(played.player.published(), i + 1) << "announcement " << i << " did not come";
    notices.poll();
    ASSERT_EQ(events.size(), i + 1) << "announcement " << i << " was not read\n" << console;
    const engine::NoticeEvent& event = events.back();
    EXPECT_EQ(event.kind, expected[i].kind) << i;
    EXPECT_EQ(event.resolved_source(), expected[i].source) << i;
    ASSERT_EQ(event.symbols.size(), 1u) << i;
    EXPECT_EQ(event.symbols[0].second, expected[i].ticker) << i;
    EXPECT_EQ(event.notice.published_at, expected[i].published_at) << i;
  }
  // Bithumb's start to the minute, Upbit's to the next whole hour.
  EXPECT_THAT(console, HasSubstr("거래개시 2024-06-20 11:34 | bithumb BBB"));
  EXPECT_THAT(console, HasSubstr("거래개시 2024-06-20 12:00 | upbit DDD"));
  EXPECT_EQ(events[2].symbols[0].first, "씨코인");  // Upbit's titles name the coin alone
  const auto delisted =
      notices::parse_delist_datetime_from_text(events[4].notice.title, events[4].notice.content_text.value_or(""));
  ASSERT_TRUE(delisted);
  EXPECT_EQ(*delisted, core::to_utc(make_datetime(2024, 6, 22, 10, 9)));  // 48 h on, to the minute
  EXPECT_THAT(played.reports, Contains("[sim +100s] bithumb caution AAA: [거래유의] 에이(AAA) 거래유의종목 지정 안내"));
}

TEST(ScenarioPlayer, TheClockCanWaitForTheFirstBoardRequest) {
  Played played(R"({"start": "first_board_request",
                    "announcements": [{"board": "bithumb", "kind": "caution", "coin": "XRP", "at_seconds": 5}]})");
  played.at(60);
  EXPECT_FALSE(played.player.elapsed());
  EXPECT_EQ(played.player.published(), 0u);

  core::HttpSession session;
  session.get(played.services.bithumb.base_url() + "/notice", {{"category", "5"}, {"page", "1"}});
  played.at(61);
  EXPECT_EQ(played.player.elapsed(), 0.0);
  played.at(65.5);
  EXPECT_EQ(played.player.elapsed(), 4.5);
  EXPECT_EQ(played.player.published(), 0u);
  played.at(66);
  EXPECT_EQ(played.player.published(), 1u);
}

TEST(ScenarioPlayer, PricesFollowTheirPathAndFireTheTriggersTheyReach) {
  // Twice as fast as the clock: the path's 20 seconds take 10.
  Played played(R"({"speed": 2,
    "exchanges": [{"exchange": "bybit", "keys": [{"api_key": "k1", "secret": "s1"}], "balance_usdt": 500}],
    "coins": [{"coin": "XRP", "exchanges": ["bybit", "gate"],
               "path": [{"at_seconds": 0, "price": 2.0}, {"at_seconds": 10, "price": 2.0},
                        {"at_seconds": 20, "price": 1.8}]}]})");
  const core::Endpoints endpoints = played.services.endpoints();
  core::HttpSession session;
  const exchange::ExchangeAccess access{&session, endpoints, played.clock};
  const auto entry = exchange::open_position(Exchange::BYBIT, {"k1", "s1", ""}, settings::Side::SHORT, "XRP", 100.0, 10,
                                             5.0, 3.0, exchange::OrderMode::live, access);
  ASSERT_TRUE(entry.ok) << entry.message;
  played.at(7);  // path second 14: 1.92
  EXPECT_GT(played.services.bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_DOUBLE_EQ(exchange::fetch_mark_price(Exchange::GATE, "XRP", access), 1.92);
  played.at(8);  // path second 16: 1.88, past the take-profit at 1.9
  EXPECT_EQ(played.services.bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_THAT(played.services.bybit.triggers(), IsEmpty());
  EXPECT_THAT(played.reports, ElementsAre("[sim +14s] bybit: short XRPUSDT 500 opened at 1.999",
                                          "[sim +14s] bybit: short XRPUSDT take-profit at 1.9",
                                          "[sim +14s] bybit: short XRPUSDT stop-loss at 2.06",
                                          "[sim +16s] bybit: short XRPUSDT closed (price 1.88)"));

  // The minute before the start is flat; the running one runs from the open to now.
  market::FuturesExchangeClient client({Exchange::BYBIT, Exchange::GATE}, nullptr, played.clock, endpoints);
  for (const auto exchange : {Exchange::BYBIT, Exchange::GATE}) {
    const auto candles = client.fetch_candles({exchange, "XRP", market::to_market(exchange, "XRP")},
                                              START - std::chrono::minutes{1}, START);
    ASSERT_EQ(candles.size(), 2u) << settings::to_text(exchange);
    EXPECT_EQ(candles[0], (market::Candle{START - std::chrono::minutes{1}, 2.0, 2.0, 2.0, 2.0}));
    EXPECT_EQ(candles[1], (market::Candle{START, 2.0, 2.0, 1.88, 1.88}));
  }
}

TEST(ScenarioPlayer, FaultsAnswerTheNextCallsOfTheirPathFromTheirTime) {
  // Each call on a session of its own: libcurl would send a request again on a kept-alive
  // connection that died.
  using Call = std::function<core::HttpResponse(std::chrono::milliseconds)>;
  using Check = std::function<void(const Call&)>;
  const auto status = [](int expected) -> Check {
    return [expected](const Call& call) { EXPECT_EQ(call(std::chrono::seconds{10}).status, expected); };
  };
  const auto body_has = [](std::string text) -> Check {
    return [text](const Call& call) { EXPECT_THAT(call(std::chrono::seconds{10}).body, HasSubstr(text)); };
  };
  const auto fails = [](core::RequestErrorKind kind) -> Check {
    return [kind](const Call& call) {
      try {
        call(std::chrono::milliseconds{100});
        ADD_FAILURE() << "answered";
      } catch (const core::RequestError& error) {
        EXPECT_EQ(error.kind(), kind);
      }
    };
  };
  struct Case {
    const char* exchange;
    const char* members;
    const char* path;
    bool futures_host;
    Check check;
  };
  const std::vector<Case> cases{
      {"bybit", R"("reply": "server_error")", "/v5/market/tickers", false, status(503)},
      {"bybit", R"("reply": "too_many_requests")", "/v5/market/tickers", false, body_has(R"("retCode":10006)")},
      {"bitget", R"("reply": "too_many_requests")", "/api/v2/mix/market/ticker", false, status(429)},
      {"bybit", R"("reply": "venue_error", "code": "110007", "message": "ab not enough for new order")",
       "/v5/market/tickers", false, body_has(R"("retCode":110007,"retMsg":"ab not enough for new order")")},
      {"bybit", R"("reply": "malformed_json")", "/v5/market/tickers", false,
       [](const Call& call) { EXPECT_THROW(call(std::chrono::seconds{10}).json(), core::RequestError); }},
      {"bybit", R"("reply": "dropped")", "/v5/market/tickers", false, fails(core::RequestErrorKind::connection)},
      {"bybit", R"("reply": "timeout", "delay_seconds": 0.3)", "/v5/market/tickers", false,
       fails(core::RequestErrorKind::timeout)},
      {"gate", R"("reply": "server_error", "host": "futures")", "/api/v4/futures/usdt/tickers", true, status(503)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exchange) + " " + c.members);
    Played played(fmt::format(R"({{"faults": [{{"exchange": "{}", "path": "{}", "at_seconds": 5, {}}}]}})", c.exchange,
                              c.path, c.members));
    auto& server = std::string(c.exchange) == "gate"
                       ? played.services.gate.server(c.futures_host ? fakes::FakeGate::Host::futures
                                                                    : fakes::FakeGate::Host::primary)
                   : std::string(c.exchange) == "bitget" ? played.services.bitget.server()
                                                         : played.services.bybit.server();
    const Call call = [&](std::chrono::milliseconds timeout) {
      core::HttpSession session;
      return session.get(server.url(c.path), {}, timeout);
    };
    const auto normal = [&] {
      const auto response = call(std::chrono::seconds{10});
      EXPECT_NE(response.status, 503);
      EXPECT_NO_THROW(response.json());
    };
    played.at(4.5);
    normal();
    played.at(5);
    c.check(call);
    normal();  // the one faulty answer is spent
  }
}

}  // namespace
}  // namespace kestovan::sim
