/*
 * Checks the futures exchange client against fake exchange servers: turning a ticker into each
 * exchange's market name, reading and caching contract lists, the Gate request routine with its
 * retries and fallback host, and paging one-minute candles backward (Bitget, Bybit) or forward
 * (Gate). FuturesClientTest starts one fake per exchange, points core::Endpoints at them and
 * builds clients that share one ManualSleeper. Pauses are therefore recorded instead of slept, and
 * the client's clock moves only when a case advances it. Assertions read the fakes' recorded
 * requests to check queries, request counts and which host was contacted. Small helpers turn fake
 * series into the Candle vectors a correct fetch must return, and turn waits or query values into
 * plain vectors for the matchers.
 */
#include "market/futures_exchanges.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/sleeper.hpp"
#include "fakes/fake_exchanges.hpp"
#include "market/candle_store.hpp"
#include "market/exchange_limits.hpp"
#include "market/gate_market.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::market {

// Readable failure output (found by argument-dependent lookup).
void PrintTo(const Candle& candle, std::ostream* out) {
  *out << core::to_iso(candle.time) << " o=" << candle.open << " h=" << candle.high << " l=" << candle.low
       << " c=" << candle.close;
}

// Prints exchange, symbol and market joined by colons, so a mismatch in a resolve result shows all
// three fields instead of raw bytes.
void PrintTo(const ExchangeMarket& market, std::ostream* out) {
  *out << settings::to_text(market.exchange) << ":" << market.symbol << ":" << market.market;
}

namespace {

using fakes::FakeBitget;
using fakes::FakeBybit;
using fakes::FakeCandle;
using fakes::FakeGate;
using fakes::minute_candles;
using fakes::QueuedReplies;
using fakes::RecordedRequest;
using fakes::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Host = FakeGate::Host;
using settings::Exchange;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// 2024-06-20 12:00 in Korea is 03:00 UTC.
const core::DateTime NOON = core::make_datetime(2024, 6, 20, 12, 0);
// NOON as Unix seconds, the clock the fake series are built on; query checks multiply it by 1000,
// e.g. NOON_UTC_S + 120 gives the 1718852520000 expected for the 12:02 end.
constexpr std::int64_t NOON_UTC_S = 1'718'852'400;
// Seconds in a minute, so an offset such as 250 * MINUTE reads as 250 minutes on the epoch-second
// clock.
constexpr std::int64_t MINUTE = 60;

// Maps fake epoch seconds to the client's DateTime; the end-time check further down shows
// NOON_UTC_S coming out as 12:00 wall-clock, matching NOON.
core::DateTime kst_of(std::int64_t epoch_seconds) { return core::from_epoch_seconds(epoch_seconds); }

// Keeps the fake rows whose open_time lies in [from_s, to_s], both ends included, in series order.
// E.g. a series of minutes −300..299 around noon with the range −250..249 gives 500 candles, the
// result a correct fetch must equal.
std::vector<Candle> expected_candles(const std::vector<FakeCandle>& series, std::int64_t from_s, std::int64_t to_s) {
  std::vector<Candle> candles;
  for (const auto& candle : series) {
    if (candle.open_time >= from_s && candle.open_time <= to_s) {
      candles.push_back({kst_of(candle.open_time), candle.open, candle.high, candle.low, candle.close});
    }
  }
  return candles;
}

// Recorded sleeper waits as plain seconds, so matchers such as ElementsAre(0.4, 0.8) can compare
// them directly.
std::vector<double> waits_of(const core::ManualSleeper& sleeper) {
  std::vector<double> waits;
  for (const auto wait : sleeper.waits()) waits.push_back(wait.count());
  return waits;
}

Strings params_of(const std::vector<RecordedRequest>& requests, const char* name) {
  Strings values;
  for (const auto& request : requests) values.push_back(request.param(name).value_or("<none>"));
  return values;
}

// Shared fixture: one fake per exchange, one manual sleeper and the endpoints that lead to the
// fakes. Every client it builds sees the same clock and records its pauses in the same place.
class FuturesClientTest : public ::testing::Test {
 protected:
  // Gate gets two base URLs, the primary host and the futures host; the routine cases below show
  // the futures host used only after the primary fails.
  FuturesClientTest() {
    endpoints.bitget_public = bitget.base_url();
    endpoints.bybit_public = bybit.base_url();
    endpoints.gate = gate.base_url(Host::primary);
    endpoints.gate_futures = gate.base_url(Host::futures);
  }

  // Builds a client over the given exchanges in priority order; the shared sleeper makes its
  // pauses land in sleeper.waits() and its list ages follow sleeper.advance().
  FuturesExchangeClient client(std::vector<Exchange> enabled = {Exchange::BITGET, Exchange::BYBIT, Exchange::GATE},
                               FuturesTimeouts timeouts = {}) {
    return FuturesExchangeClient(std::move(enabled), nullptr, sleeper, endpoints, timeouts);
  }

  // Requests across every fake host, used to show that a cached answer adds no request.
  std::size_t request_count() const {
    return bitget.requests().size() + bybit.requests().size() + gate.requests(Host::primary).size() +
           gate.requests(Host::futures).size();
  }

  FakeBitget bitget;
  FakeBybit bybit;
  FakeGate gate;
  core::ManualSleeper sleeper;
  core::Endpoints endpoints;
};

// ---- Market names and resolution ---------------------------------------------------------

TEST(FuturesMarketName, FollowsEachExchangesRuleAndKeepsTheTickersCase) {
  struct Case {
    Exchange exchange;
    const char* symbol;
    const char* market;
  };
  for (const Case& row : {Case{Exchange::BITGET, "XYZ", "XYZUSDT"}, Case{Exchange::BYBIT, "XYZ", "XYZUSDT"},
                          Case{Exchange::GATE, "XYZ", "XYZ_USDT"}, Case{Exchange::BYBIT, "1000pepe", "1000pepeUSDT"},
                          Case{Exchange::GATE, "Abc", "Abc_USDT"}}) {
    // The rule: symbol + "USDT" for Bitget and Bybit, symbol + "_USDT" for Gate, with the ticker's
    // case kept as given ("1000pepe" becomes "1000pepeUSDT").
    EXPECT_EQ(to_market(row.exchange, row.symbol), row.market) << settings::to_text(row.exchange) << " " << row.symbol;
  }
}

// A contract list is cached: a name added after the read stays unknown until 60 s have passed on
// the sleeper clock.
TEST_F(FuturesClientTest, AContractListedAfterTheListWasReadIsFoundAMinuteLater) {
  bitget.add_contract("OLDUSDT");
  auto markets = client({Exchange::BITGET});
  EXPECT_TRUE(markets.resolve_market("OLD"));
  bitget.add_contract("NEWUSDT");
  EXPECT_FALSE(markets.resolve_market("NEW"));  // the list is fresh: no second read
  EXPECT_EQ(bitget.requests(FakeBitget::CONTRACTS_PATH).size(), 1u);

  // Sixty seconds makes the cached list stale, so the next lookup reads it again, giving the
  // second list request and finding NEW.
  sleeper.advance(core::Seconds{60});
  EXPECT_TRUE(markets.resolve_market("NEW"));
  EXPECT_TRUE(markets.resolve_market("OLD"));
  EXPECT_EQ(bitget.requests(FakeBitget::CONTRACTS_PATH).size(), 2u);

  // A reload that fails keeps the list it had.
  sleeper.advance(core::Seconds{60});
  // The queued 503 answers only the next list request. With the old list kept, the failed reload
  // leaves LATER absent without throwing, and NEW is still found.
  bitget.queue_replies(FakeBitget::CONTRACTS_PATH, {fakes::Reply::json("{}", 503)});
  EXPECT_FALSE(markets.resolve_market("LATER"));
  EXPECT_TRUE(markets.resolve_market("NEW"));
}

// Priority mode asks exchanges in the enabled order and stops at the first that lists the market;
// the flag on resolve_markets asks every exchange.
TEST_F(FuturesClientTest, ResolvesInPriorityOrderAndStopsAtTheFirstMatch) {
  gate.add_contract("XYZ_USDT");
  bybit.add_instrument("XYZUSDT");
  auto markets = client({Exchange::GATE, Exchange::BYBIT});
  const ExchangeMarket on_gate{Exchange::GATE, "XYZ", "XYZ_USDT"};
  const ExchangeMarket on_bybit{Exchange::BYBIT, "XYZ", "XYZUSDT"};

  EXPECT_EQ(markets.resolve_market("XYZ"), on_gate);
  EXPECT_THAT(markets.resolve_markets("XYZ"), ElementsAre(on_gate));
  // Both resolve_market and resolve_markets without the flag stopped at Gate, so Bybit has no
  // request at all.
  EXPECT_THAT(bybit.requests(), IsEmpty()) << "a later exchange is not contacted once one matched";

  // With true, every enabled exchange is asked and all matches come back in enabled order;
  // resolve_all_markets gives the same list.
  EXPECT_THAT(markets.resolve_markets("XYZ", true), ElementsAre(on_gate, on_bybit));
  EXPECT_THAT(markets.resolve_all_markets("XYZ"), ElementsAre(on_gate, on_bybit));
  // Gate is asked through the per-contract path, and only once over the three lookups, so both its
  // answer and Bybit's list are remembered.
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::contract_path("XYZ_USDT")).size(), 1u);
  EXPECT_EQ(bybit.requests(FakeBybit::INSTRUMENTS_PATH).size(), 1u);
}

TEST_F(FuturesClientTest, FallsThroughToLaterExchanges) {
  bitget.add_contract("ABCUSDT");
  bybit.add_instrument("XYZUSDT");
  auto markets = client({Exchange::BITGET, Exchange::BYBIT});
  EXPECT_EQ(markets.enabled_exchanges(), (std::vector<Exchange>{Exchange::BITGET, Exchange::BYBIT}));

  EXPECT_EQ(markets.resolve_market("XYZ"), (ExchangeMarket{Exchange::BYBIT, "XYZ", "XYZUSDT"}));
  // No case folding: "xyz" finds nothing, although "XYZ" matched.
  EXPECT_EQ(markets.resolve_market("xyz"), std::nullopt) << "the ticker's case is kept";
  EXPECT_THAT(markets.resolve_markets("NOPE", true), IsEmpty());
  EXPECT_EQ(markets.resolve_market("NOPE"), std::nullopt);

  // Each list was read once, with the session's JSON Accept header.
  ASSERT_EQ(bitget.requests().size(), 1u);
  // Four lookups, yet each list was read once; the unmatched "NOPE" lookups reused the cached
  // lists.
  ASSERT_EQ(bybit.requests().size(), 1u);
  EXPECT_EQ(bitget.requests().front().header("Accept"), "application/json");
  EXPECT_EQ(bybit.requests().front().header("Accept"), "application/json");
  // Gate is not enabled for this client, so its host sees nothing.
  EXPECT_THAT(gate.requests(Host::primary), IsEmpty());
}

// An exchange whose list cannot be read is reported and passed over; the lookup fails only
// when no exchange matched and one could not be asked.
TEST_F(FuturesClientTest, AnExchangeThatCannotBeAskedIsPassedOverAndReported) {
  // simultaneous selects resolve_markets(…, true); found lists the exchanges of the result, and
  // when it is empty the call must throw instead.
  struct Case {
    const char* name;
    bool bitget_fails;
    bool bybit_fails;
    bool bybit_lists;
    bool simultaneous;
    std::vector<Exchange> found;  // empty: the lookup fails
    std::vector<Exchange> reported;
  };
  const std::vector<Case> cases{
      {"the next exchange serves", true, false, true, false, {Exchange::BYBIT}, {Exchange::BITGET}},
      {"all the others serve", true, false, true, true, {Exchange::BYBIT, Exchange::GATE}, {Exchange::BITGET}},
      {"a later failure is reported beside the matches",
       false,
       true,
       true,
       true,
       {Exchange::BITGET, Exchange::GATE},
       {Exchange::BYBIT}},
      {"nowhere else and one unasked", true, false, false, false, {}, {Exchange::BITGET}},
      {"no one could be asked", true, true, true, false, {}, {Exchange::BITGET, Exchange::BYBIT}},
  };
  // Fresh fakes per case, so queued failures and recorded requests never carry over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBitget bitget_down;
    FakeBybit bybit_down;
    FakeGate gate_down;
    bitget_down.add_contract("XYZUSDT");
    if (c.bybit_lists) bybit_down.add_instrument("XYZUSDT");
    if (c.simultaneous) gate_down.add_contract("XYZ_USDT");
    // The queued failure answers the only list request, so that exchange stays down for the whole
    // case.
    if (c.bitget_fails) {
      bitget_down.queue_replies(FakeBitget::CONTRACTS_PATH, {Reply::text("<html>503 Service Unavailable</html>", 503)});
    }
    if (c.bybit_fails) bybit_down.queue_replies(FakeBybit::INSTRUMENTS_PATH, {Reply::text("access too frequent", 403)});
    core::Endpoints hosts;
    hosts.bitget_public = bitget_down.base_url();
    hosts.bybit_public = bybit_down.base_url();
    hosts.gate = gate_down.base_url(Host::primary);
    hosts.gate_futures = gate_down.base_url(Host::futures);
    FuturesExchangeClient markets({Exchange::BITGET, Exchange::BYBIT, Exchange::GATE}, nullptr, sleeper, hosts);
    std::vector<Exchange> reported;
    std::vector<std::string> texts;
    // The report hook gets each exchange whose list could not be read, also when other exchanges
    // matched, as the third case shows.
    markets.set_lookup_failure_report([&](Exchange exchange, const core::RequestError& error) {
      reported.push_back(exchange);
      texts.push_back(contract_list_failure_text(exchange, error.what()));
    });

    std::vector<Exchange> found;
    // A returned result is legal only when the case expects matches; a throw must carry the first
    // failure, 503 when Bitget failed and else Bybit's 403.
    try {
      for (const auto& market : markets.resolve_markets("XYZ", c.simultaneous)) found.push_back(market.exchange);
      EXPECT_FALSE(c.found.empty()) << "no RequestError";
    } catch (const core::RequestError& error) {
      EXPECT_TRUE(c.found.empty()) << error.what();
      EXPECT_EQ(error.kind(), core::RequestErrorKind::http_status);
      EXPECT_THAT(error.what(), HasSubstr(c.bitget_fails ? "503" : "403")) << "the first failure";
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(reported, c.reported);
    // The report text starts with the failed exchange's fixed prefix, its name and the error text,
    // here the 503 status.
    if (c.bitget_fails) {
      EXPECT_THAT(texts.front(), ::testing::StartsWith("계약 목록 읽기 실패: Bitget — 503"));
    }
    // Lazy as ever: an exchange after the first match is not contacted in priority mode.
    if (!c.simultaneous && !found.empty()) {
      EXPECT_THAT(gate_down.requests(Host::primary), IsEmpty());
    }
  }
}

// ---- Contract lists ----------------------------------------------------------------------

TEST_F(FuturesClientTest, ContractListsAreReadOnceWithTheExchangesQueries) {
  // The "off" status is given to the fake, yet OFFUSDT is still listed: this list ignores trading
  // status.
  bitget.add_contract("AAAUSDT");
  bitget.add_contract("OFFUSDT", "off");  // listed whatever its trading status
  for (const char* symbol : {"AAAUSDT", "BBBUSDT", "CCCUSDT"}) bybit.add_instrument(symbol);
  // A cap of two items per page forces the three-instrument list into two pages; the second
  // request carries the cursor the first reply returned.
  bybit.set_instruments_page_cap(2);
  auto markets = client();

  EXPECT_EQ(markets.get_contracts(Exchange::BITGET), (std::set<std::string>{"AAAUSDT", "OFFUSDT"}));
  EXPECT_EQ(markets.get_contracts(Exchange::BYBIT), (std::set<std::string>{"AAAUSDT", "BBBUSDT", "CCCUSDT"}));
  EXPECT_TRUE(markets.has_contract(Exchange::BITGET, "OFFUSDT"));
  EXPECT_TRUE(markets.has_contract(Exchange::BYBIT, "CCCUSDT"));

  const auto bitget_requests = bitget.requests();
  ASSERT_EQ(bitget_requests.size(), 1u);
  EXPECT_EQ(bitget_requests[0].path, FakeBitget::CONTRACTS_PATH);
  EXPECT_EQ(bitget_requests[0].query, "productType=USDT-FUTURES");

  const auto bybit_requests = bybit.requests();
  ASSERT_EQ(bybit_requests.size(), 2u);
  EXPECT_EQ(bybit_requests[0].query, "category=linear&limit=1000");
  EXPECT_EQ(bybit_requests[1].query, "category=linear&limit=1000&cursor=page-2");
  // One 0.2 s pause between Bybit's two pages is the only wait; Bitget's single page needs none.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.2));
}

// Each failing reply makes the first lookup throw with its kind and message; the failed list is
// not cached, so the second lookup asks again and finds XYZ.
TEST_F(FuturesClientTest, AFailedBitgetOrBybitListRaisesAndIsAskedForAgain) {
  struct Case {
    Exchange exchange;
    Reply reply;
    core::RequestErrorKind kind;
    std::string message;  // expected within the error text
  };
  // A non-200 status gives http_status with the status in the text; a 200 reply carrying an error
  // code gives service with the exchange's message, or a fixed fallback text when the message is
  // empty; a 200 reply that is not JSON is service too.
  const std::vector<Case> cases{
      {Exchange::BITGET, FakeBitget::failure("40019", "Parameter productType cannot be empty"),
       core::RequestErrorKind::http_status, "400"},
      {Exchange::BITGET, FakeBitget::failure("45001", "Unknown error", 200), core::RequestErrorKind::service,
       "Unknown error"},
      {Exchange::BITGET, FakeBitget::failure("40808", "", 200), core::RequestErrorKind::service,
       "Bitget 계약 조회 실패"},
      {Exchange::BITGET, Reply::text("<html>gateway</html>", 200), core::RequestErrorKind::service, ""},
      {Exchange::BYBIT, FakeBybit::failure(10016, "Internal system error"), core::RequestErrorKind::service,
       "Internal system error"},
      {Exchange::BYBIT, FakeBybit::failure(10016, ""), core::RequestErrorKind::service, "Bybit 계약 조회 실패"},
      {Exchange::BYBIT, Reply::text("access too frequent", 403), core::RequestErrorKind::http_status, "403"},
  };
  // The contracts are added once; each row queues a single failure ahead of the fake's normal
  // answer.
  bitget.add_contract("XYZUSDT");
  bybit.add_instrument("XYZUSDT");
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(settings::to_text(row.exchange)) + " " + row.message);
    const std::string path =
        row.exchange == Exchange::BITGET ? FakeBitget::CONTRACTS_PATH : FakeBybit::INSTRUMENTS_PATH;
    if (row.exchange == Exchange::BITGET) {
      bitget.queue_replies(path, {row.reply});
    } else {
      bybit.queue_replies(path, {row.reply});
    }
    // A new client per row, so no list cached by the previous row hides this row's failure.
    auto markets = client({row.exchange});
    try {
      markets.resolve_market("XYZ");
      ADD_FAILURE() << "no RequestError";
    } catch (const core::RequestError& error) {
      EXPECT_EQ(error.kind(), row.kind);
      EXPECT_THAT(error.what(), HasSubstr(row.message));
    }
    EXPECT_EQ(markets.resolve_market("XYZ"), (ExchangeMarket{row.exchange, "XYZ", "XYZUSDT"}));
  }
}

// Only contracts in status "trading" enter the Gate list; BBB, added with true, and the delisting
// and prelaunch contracts are left out.
TEST_F(FuturesClientTest, GateContractListHoldsTradingContractsNotBeingDelisted) {
  gate.add_contract("AAA_USDT");
  gate.add_contract("BBB_USDT", "trading", true);
  gate.add_contract("CCC_USDT", "delisting");
  gate.add_contract("DDD_USDT", "prelaunch");
  auto markets = client();
  EXPECT_EQ(markets.get_contracts(Exchange::GATE), (std::set<std::string>{"AAA_USDT"}));
  EXPECT_TRUE(markets.has_contract(Exchange::GATE, "AAA_USDT"));
  // has_contract on a listed contract is answered from the list read by get_contracts, so the
  // primary host saw one request.
  EXPECT_EQ(gate.requests(Host::primary).size(), 1u) << "a listed contract needs no query of its own";
}

// Unlike Bitget and Bybit, a Gate list that cannot be read is cached as empty and not asked for
// again.
TEST_F(FuturesClientTest, AFailedGateContractListIsCachedEmpty) {
  gate.add_contract("AAA_USDT");
  {
    // Both hosts fail every request, so the routine runs through its retries on each host before
    // the list comes out empty.
    gate.set_host_reply(Host::primary, FakeGate::failure("SERVER_ERROR", "server error", 500));
    gate.set_host_reply(Host::futures, FakeGate::failure("SERVER_ERROR", "server error", 500));
    auto markets = client();
    EXPECT_THAT(markets.get_contracts(Exchange::GATE), IsEmpty());
    const auto asked = request_count();
    EXPECT_THAT(markets.get_contracts(Exchange::GATE), IsEmpty());
    EXPECT_EQ(request_count(), asked) << "the empty set is kept";
    // Clearing the host replies lets the next block's fakes answer normally again.
    gate.set_host_reply(Host::primary, std::nullopt);
    gate.set_host_reply(Host::futures, std::nullopt);
  }
  {
    // A 200 reply holding one object instead of an array also gives an empty list.
    gate.queue_replies(Host::primary, FakeGate::CONTRACTS_PATH, {Reply::json(R"({"name":"AAA_USDT"})")});
    auto markets = client();
    EXPECT_THAT(markets.get_contracts(Exchange::GATE), IsEmpty()) << "a reply that is no array";
  }
}

// ---- Gate per-contract query -------------------------------------------------------------

TEST_F(FuturesClientTest, GateContractQueryAnswersAndRemembersPerContract) {
  // No list is read in this case, so has_contract asks Gate's per-contract path for each market.
  gate.add_contract("AAA_USDT");
  gate.add_contract("BBB_USDT", "trading", true);
  gate.add_contract("CCC_USDT", "delisting");
  gate.queue_replies(Host::primary, FakeGate::contract_path("EEE_USDT"),
                     {Reply::json(R"({"name":"OTHER_USDT","status":"trading","in_delisting":false})")});
  struct Case {
    const char* market;
    bool listed;
  };
  auto markets = client({Exchange::GATE});
  // DDD was never added, so the fake answers 404; EEE's reply names another contract, so it does
  // not count as listed.
  for (const Case& row : {Case{"AAA_USDT", true}, Case{"BBB_USDT", false}, Case{"CCC_USDT", false},
                          Case{"DDD_USDT", false} /* 404 */, Case{"EEE_USDT", false} /* another name */}) {
    SCOPED_TRACE(row.market);
    EXPECT_EQ(markets.has_contract(Exchange::GATE, row.market), row.listed);
    // The second call is answered from memory: each contract path has exactly one request.
    EXPECT_EQ(markets.has_contract(Exchange::GATE, row.market), row.listed);
    EXPECT_EQ(gate.requests(Host::primary, FakeGate::contract_path(row.market)).size(), 1u);
  }
  // A 404 is final: no fallback to the futures host and no retry wait.
  EXPECT_THAT(gate.requests(Host::futures), IsEmpty()) << "a 404 is an answer, not a failure";
  EXPECT_THAT(waits_of(sleeper), IsEmpty());
}

// A failed per-contract query gives nullopt for that lookup only; it is not remembered, so a later
// lookup asks again.
TEST_F(FuturesClientTest, AFailedGateQueryMeansNoContractForThatCallOnly) {
  gate.add_contract("AAA_USDT");
  gate.set_host_reply(Host::primary, FakeGate::failure("SERVER_ERROR", "try later", 503));
  gate.set_host_reply(Host::futures, Reply::dropped());
  auto markets = client({Exchange::GATE});

  EXPECT_EQ(markets.resolve_market("AAA"), std::nullopt);
  // Three attempts on each host: the primary returns 503 and the futures host drops the
  // connection.
  EXPECT_EQ(gate.requests(Host::primary).size(), 3u);
  EXPECT_EQ(gate.requests(Host::futures).size(), 3u);
  // On each host the attempts are separated by 0.4 s and then 0.8 s, giving four waits in all.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.4, 0.8, 0.4, 0.8));

  gate.set_host_reply(Host::primary, std::nullopt);
  // With the primary answering again, the same lookup queries anew and finds AAA.
  EXPECT_EQ(markets.resolve_market("AAA"), (ExchangeMarket{Exchange::GATE, "AAA", "AAA_USDT"}));
}

// ---- Gate request routine ----------------------------------------------------------------

TEST_F(FuturesClientTest, GateRequestRetriesThenFallsBackToTheFuturesHost) {
  // Replies queued per host are served in order, one per request.
  const Reply ok = Reply::json("[]");
  const Reply busy = FakeGate::failure("TOO_BUSY", "busy", 503);
  const Reply limited = FakeGate::failure("TOO_MANY_REQUESTS", "Too many requests", 429);
  // Only the rows that need a time-out get a short limit, and their answers come far later
  // than it; every other answer has ample time however busy the machine is.
  const Reply slow = ok.with_delay(60s);
  struct Case {
    std::string name;
    std::vector<Reply> primary;
    std::vector<Reply> futures;
    // Zero marks a row where gate_request throws; the kind and message fields are checked only
    // then.
    int status;  // of the reply returned; 0 when the call throws
    std::size_t primary_requests;
    std::size_t futures_requests;
    std::vector<double> waits;
    core::RequestErrorKind kind = core::RequestErrorKind::http_status;
    std::string message;
    std::chrono::milliseconds timeout = 10s;
  };
  // 429 and 5xx are retried; a 404 returns at once as a reply; after three failed primary attempts
  // the futures host is tried; if both fail, the error comes from the last reply's status, and a
  // reply outranks dropped connections, which alone give a connection error.
  const std::vector<Case> cases{
      {"second attempt succeeds", {limited, ok}, {}, 200, 2, 0, {0.4}, {}, ""},
      {"404 returned at once", {Reply::json(R"({"label":"NOT_FOUND"})", 404)}, {}, 404, 1, 0, {}, {}, ""},
      {"fallback after three 5xx", {busy, busy, busy}, {ok}, 200, 3, 1, {0.4, 0.8}, {}, ""},
      {"fallback after three time-outs", {slow, slow, slow}, {ok}, 200, 3, 1, {0.4, 0.8}, {}, "", 1s},
      {"last reply's status",
       {busy, busy, busy},
       {limited, limited, limited},
       0,
       3,
       3,
       {0.4, 0.8, 0.4, 0.8},
       core::RequestErrorKind::http_status,
       "Too many requests"},
      {"a reply outranks a later transport failure",
       {busy, busy, busy},
       std::vector<Reply>(3, Reply::dropped()),
       0,
       3,
       3,
       {0.4, 0.8, 0.4, 0.8},
       core::RequestErrorKind::http_status,
       "503"},
      {"transport failures only",
       std::vector<Reply>(3, Reply::dropped()),
       std::vector<Reply>(3, Reply::dropped()),
       0,
       3,
       3,
       {0.4, 0.8, 0.4, 0.8},
       core::RequestErrorKind::connection,
       ""},
  };
  const std::string path = FakeGate::CONTRACTS_PATH;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh fake per row, so request counts start from zero.
    FakeGate hosts;  // fresh: no earlier requests
    hosts.queue_replies(Host::primary, path, row.primary);
    hosts.queue_replies(Host::futures, path, row.futures);
    core::Endpoints gate_only;
    gate_only.gate = hosts.base_url(Host::primary);
    gate_only.gate_futures = hosts.base_url(Host::futures);
    core::ManualSleeper waits;
    // The free gate_request takes its session, sleeper, endpoints, path, query and time-out
    // explicitly; the client's member form further down uses its own.
    core::HttpSession session;
    try {
      // Without its leading "/", which the routine adds.
      const auto response =
          gate_request(session, waits, gate_only, "futures/usdt/contracts", {{"limit", "10"}}, row.timeout);
      EXPECT_EQ(response.status, row.status);
    } catch (const core::RequestError& error) {
      EXPECT_EQ(row.status, 0) << error.what();
      EXPECT_EQ(error.kind(), row.kind);
      EXPECT_THAT(error.what(), HasSubstr(row.message));
    }
    const auto primary = hosts.requests(Host::primary);
    EXPECT_EQ(primary.size(), row.primary_requests);
    EXPECT_EQ(hosts.requests(Host::futures).size(), row.futures_requests);
    EXPECT_EQ(waits_of(waits), row.waits);
    ASSERT_FALSE(primary.empty());
    // The routine adds the leading "/" and encodes the query, so the first primary target is the
    // contracts path plus "?limit=10".
    EXPECT_EQ(primary.front().target, path + "?limit=10");
  }
}

// ---- Backward paging: Bitget and Bybit ---------------------------------------------------

class FuturesBackwardPagingTest : public FuturesClientTest, public ::testing::WithParamInterface<Exchange> {
 protected:
  // Each case runs once per exchange; helpers pick the fake, candle path and end-parameter name
  // that exchange uses.
  Exchange exchange() const { return GetParam(); }
  ExchangeMarket market() const { return {exchange(), "XYZ", "XYZUSDT"}; }
  std::string candle_path() const {
    return exchange() == Exchange::BITGET ? FakeBitget::CANDLES_PATH : FakeBybit::KLINE_PATH;
  }
  // Lists the contract and installs the series on the matching fake; overlap makes the fake repeat
  // that many rows across page boundaries.
  void serve(const std::vector<FakeCandle>& series, int overlap = 0) {
    if (exchange() == Exchange::BITGET) {
      bitget.add_contract("XYZUSDT");
      bitget.set_candles("XYZUSDT", series);
      bitget.set_page_overlap(overlap);
    } else {
      bybit.add_instrument("XYZUSDT");
      bybit.set_candles("XYZUSDT", series);
      bybit.set_page_overlap(overlap);
    }
  }
  void queue(std::vector<Reply> replies) {
    if (exchange() == Exchange::BITGET) {
      bitget.queue_replies(candle_path(), std::move(replies));
    } else {
      bybit.queue_replies(candle_path(), std::move(replies));
    }
  }
  std::vector<RecordedRequest> candle_requests() const {
    return exchange() == Exchange::BITGET ? bitget.requests(candle_path()) : bybit.requests(candle_path());
  }
  // Name of the page's end-time parameter, which differs between the two exchanges.
  const char* end_param() const { return exchange() == Exchange::BITGET ? "endTime" : "end"; }
};

// Backward paging starts at the range end and steps each page back before the oldest row received
// until the start is covered.
TEST_P(FuturesBackwardPagingTest, PagesBackFromTheEndUntilTheStartIsCovered) {
  // 600 minutes starting 300 before noon; the range −250..249 holds 500 of them, and at 200 rows a
  // page that is 200 + 200 + 100, so three requests.
  const auto series = minute_candles(NOON_UTC_S - 300 * MINUTE, 600);
  serve(series);
  const std::int64_t from_s = NOON_UTC_S - 250 * MINUTE;
  const std::int64_t to_s = NOON_UTC_S + 249 * MINUTE;
  auto markets = client();

  const auto candles = markets.fetch_candles(market(), kst_of(from_s), kst_of(to_s));

  EXPECT_EQ(candles.size(), 500u);
  EXPECT_EQ(candles, expected_candles(series, from_s, to_s));
  const auto requests = candle_requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first page ends at to_s in milliseconds.
  const std::string end_ms = std::to_string(to_s * 1000);
  EXPECT_EQ(requests[0].query,
            exchange() == Exchange::BITGET
                ? "symbol=XYZUSDT&productType=USDT-FUTURES&granularity=1m&endTime=" + end_ms + "&limit=200"
                : "category=linear&symbol=XYZUSDT&interval=1&end=" + end_ms + "&limit=200");
  // Each next page ends just before the oldest row of the previous one.
  EXPECT_THAT(params_of(requests, end_param()), ElementsAre(end_ms, std::to_string((to_s - 199 * MINUTE) * 1000 - 1),
                                                            std::to_string((to_s - 399 * MINUTE) * 1000 - 1)));
  // Three pages, so two fixed 0.15 s pauses between them.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.15, 0.15));
}

TEST_P(FuturesBackwardPagingTest, CandleTimesAreKoreanWallClockMinutes) {
  serve(minute_candles(NOON_UTC_S, 3));
  auto markets = client();
  const auto candles = markets.fetch_candles(market(), NOON, NOON + 2min);
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[0].time, core::make_datetime(2024, 6, 20, 12, 0));
  EXPECT_EQ(candles[2].time, core::make_datetime(2024, 6, 20, 12, 2));
  // The end sent is NOON_UTC_S + 120 s in milliseconds: the Korean 12:02 minute is asked as its
  // Unix instant.
  EXPECT_EQ(candle_requests().front().param(end_param()), "1718852520000");
}

TEST_P(FuturesBackwardPagingTest, OverlappingPagesGiveEachMinuteOnce) {
  const auto series = minute_candles(NOON_UTC_S - 600 * MINUTE, 600);
  // The series covers noon −600..−1, so noon has no candle; the range −450..noon yields 450
  // candles, each once, despite three rows repeated at every page boundary.
  serve(series, /*overlap=*/3);
  auto markets = client();
  const std::int64_t from_s = NOON_UTC_S - 450 * MINUTE;
  const auto candles = markets.fetch_candles(market(), kst_of(from_s), NOON);
  EXPECT_EQ(candles, expected_candles(series, from_s, NOON_UTC_S));
  EXPECT_EQ(candles.size(), 450u);
}

// A range with no candles stops after one page; an inverted range returns empty, and neither
// records a pause.
TEST_P(FuturesBackwardPagingTest, RangesWithoutCandlesEndAfterOnePage) {
  const auto series = minute_candles(NOON_UTC_S, 100);
  serve(series);
  auto markets = client();
  // Wholly before the contract's first candle.
  EXPECT_THAT(markets.fetch_candles(market(), NOON - 100min, NOON - 10min), IsEmpty());
  EXPECT_EQ(candle_requests().size(), 1u);
  // End before start.
  EXPECT_THAT(markets.fetch_candles(market(), NOON + 50min, NOON + 40min), IsEmpty());
  EXPECT_THAT(waits_of(sleeper), IsEmpty());
}

TEST_P(FuturesBackwardPagingTest, AFailedPageFailsTheWholeFetch) {
  const auto series = minute_candles(NOON_UTC_S - 600 * MINUTE, 600);
  serve(series);
  const bool bitget_case = exchange() == Exchange::BITGET;
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    core::RequestErrorKind kind;
    std::string message;
  };
  // pass_through lets the first page be served normally, so the failure lands on the second page;
  // the whole fetch throws and returns no partial list.
  const std::vector<Case> cases{
      {"5xx on the second page",
       {QueuedReplies::pass_through(), Reply::text("bad gateway", 502)},
       core::RequestErrorKind::http_status,
       "502"},
      {"404", {Reply::text("not found", 404)}, core::RequestErrorKind::http_status, "404"},
      {"time-out", {Reply::json("{}").with_delay(2s)}, core::RequestErrorKind::timeout, ""},
      {"reported failure",
       {bitget_case ? FakeBitget::failure("40034", "Parameter symbol does not exist", 200)
                    : FakeBybit::failure(10001, "Not supported symbols")},
       core::RequestErrorKind::service,
       bitget_case ? "Parameter symbol does not exist" : "Not supported symbols"},
      {"reported failure without text",
       {bitget_case ? FakeBitget::failure("40808", "", 200) : FakeBybit::failure(10006, "")},
       core::RequestErrorKind::service,
       bitget_case ? "Bitget 캔들 실패" : "Bybit 캔들 실패"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    queue(row.replies);
    // Only the time-out row waits on a short limit; a busy machine must not turn the others
    // into time-outs.
    const auto limit = row.kind == core::RequestErrorKind::timeout ? 100ms : 10'000ms;
    // The limit goes into both time-out fields of FuturesTimeouts.
    auto markets = client({exchange()}, FuturesTimeouts{limit, limit});
    try {
      markets.fetch_candles(market(), NOON - 500min, NOON);
      ADD_FAILURE() << "no RequestError";
    } catch (const core::RequestError& error) {
      EXPECT_EQ(error.kind(), row.kind) << error.what();
      EXPECT_THAT(error.what(), HasSubstr(row.message));
    }
  }
}

// Malformed rows (too few fields, a non-numeric price, an object instead of an array) throw
// std::invalid_argument, which tells a parse failure apart from a RequestError.
TEST_P(FuturesBackwardPagingTest, AnUnreadableRowIsNotARequestError) {
  serve(minute_candles(NOON_UTC_S, 10));
  // The envelope each exchange wraps successful rows in, so only the rows themselves are
  // malformed.
  const std::string envelope_start = exchange() == Exchange::BITGET
                                         ? R"({"code":"00000","msg":"success","requestTime":1,"data":)"
                                         : R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":)";
  const std::string envelope_end = exchange() == Exchange::BITGET ? "}" : "}}";
  for (const char* rows :
       {R"([["1718852400000","1","2"]])", R"([["1718852400000","1","2","abc","1.5"]])", R"([{"t":1718852400}])"}) {
    SCOPED_TRACE(rows);
    queue({Reply::json(envelope_start + rows + envelope_end)});
    auto markets = client();
    EXPECT_THROW(markets.fetch_candles(market(), NOON, NOON + 5min), std::invalid_argument);
  }
}

// With request budgets the fixed pauses between pages go: each request waits for its turn
// in the exchange's budget instead, so only a burst beyond the budget waits at all.
TEST_P(FuturesBackwardPagingTest, WithBudgetsRequestsWaitForTheirTurnInsteadOfPausing) {
  // Three pages more than one budget holds, so the last requests must wait for the budget window.
  const int budget = public_request_budget(exchange()).requests;
  const int pages = budget + 3;
  const auto series = minute_candles(NOON_UTC_S - pages * 200 * MINUTE, pages * 200 + 10);
  serve(series);
  const std::int64_t from_s = NOON_UTC_S - (pages * 200 - 100) * MINUTE;
  // The limiters run on the same sleeper, so their waiting is recorded and moves sleeper.now();
  // they go in the first slot of the pair, with no store.
  ExchangeLimiters limiters(sleeper);
  FuturesExchangeClient markets({exchange()}, nullptr, sleeper, endpoints, {}, {&limiters, nullptr});
  const auto start = sleeper.now();

  EXPECT_EQ(markets.fetch_candles(market(), kst_of(from_s), NOON), expected_candles(series, from_s, NOON_UTC_S));
  EXPECT_EQ(candle_requests().size(), static_cast<std::size_t>(pages));
  // No fixed page pause among the waits: the budget alone spaces the requests.
  EXPECT_THAT(waits_of(sleeper), ::testing::Not(::testing::Contains(CANDLE_PAGE_PAUSE.count())));
  // The requests beyond the budget went one budget window (with its margin) after the first.
  EXPECT_NEAR(std::chrono::duration<double>(sleeper.now() - start).count(), limiters.of(exchange()).window().count(),
              1e-3);
  // At least one second, so the near-equality above measures a real wait and not rounding.
  EXPECT_GE(limiters.of(exchange()).window().count(), 1.0);
}

// With a store, minutes fetched once are read back: a wider range asks only for what it adds.
TEST_P(FuturesBackwardPagingTest, WithAStoreOnlyTheMinutesItLacksAreRequested) {
  // A store in the pair's second slot; the fetched minutes are kept in the temporary folder for
  // later fetches.
  const auto series = minute_candles(NOON_UTC_S - 300 * MINUTE, 600);
  serve(series);
  test_support::TempDir dir;
  CandleStore store(dir.path());
  sleeper.advance(core::Seconds{86'400.0 * 365 * 2});  // long after these candles: all settled
  FuturesExchangeClient markets({exchange()}, nullptr, sleeper, endpoints, {}, {nullptr, &store});

  EXPECT_EQ(markets.fetch_candles(market(), NOON - 100min, NOON),
            expected_candles(series, NOON_UTC_S - 100 * MINUTE, NOON_UTC_S));
  const std::size_t first_requests = candle_requests().size();
  EXPECT_EQ(markets.fetch_candles(market(), NOON - 100min, NOON),
            expected_candles(series, NOON_UTC_S - 100 * MINUTE, NOON_UTC_S));
  // The same range again is read back from the store without any candle request.
  EXPECT_EQ(candle_requests().size(), first_requests);

  // Widening the range by 50 minutes costs one request, whose end is the new range end; the 50 new
  // minutes fit in one 200-row page.
  EXPECT_EQ(markets.fetch_candles(market(), NOON - 100min, NOON + 50min),
            expected_candles(series, NOON_UTC_S - 100 * MINUTE, NOON_UTC_S + 50 * MINUTE));
  const auto requests = candle_requests();
  ASSERT_EQ(requests.size(), first_requests + 1);
  EXPECT_EQ(requests.back().param(end_param()), std::to_string((NOON_UTC_S + 50 * MINUTE) * 1000));
}

// Runs every backward-paging case once for Bitget and once for Bybit.
INSTANTIATE_TEST_SUITE_P(BitgetAndBybit, FuturesBackwardPagingTest,
                         ::testing::Values(Exchange::BITGET, Exchange::BYBIT));

// ---- Forward paging: Gate ----------------------------------------------------------------

class GateCandlesTest : public FuturesClientTest {
 protected:
  const ExchangeMarket market{Exchange::GATE, "XYZ", "XYZ_USDT"};
  // Only primary-host candle requests; cases check the futures host separately.
  std::vector<RecordedRequest> candle_requests() const { return gate.requests(Host::primary, FakeGate::CANDLES_PATH); }
};

// Gate pages forward in spans of at most 1000 minutes: 2600 minutes become from..+999,
// +1000..+1999 and +2000..to, with 0.15 s between pages and no fallback.
TEST_F(GateCandlesTest, LongRangesArePagedInSpansTheExchangeAccepts) {
  const std::int64_t from_s = NOON_UTC_S - 1300 * MINUTE;
  const auto series = minute_candles(from_s, 2600);
  gate.set_candles("XYZ_USDT", series);
  const std::int64_t to_s = from_s + 2599 * MINUTE;
  auto markets = client();

  const auto candles = markets.fetch_candles(market, kst_of(from_s), kst_of(to_s));

  EXPECT_EQ(candles.size(), 2600u);
  EXPECT_EQ(candles, expected_candles(series, from_s, to_s));
  const auto requests = candle_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query,
            fmt::format("contract=XYZ_USDT&from={}&to={}&interval=1m", from_s, from_s + 999 * MINUTE));
  EXPECT_THAT(params_of(requests, "from"), ElementsAre(std::to_string(from_s), std::to_string(from_s + 1000 * MINUTE),
                                                       std::to_string(from_s + 2000 * MINUTE)));
  EXPECT_THAT(params_of(requests, "to"), ElementsAre(std::to_string(from_s + 999 * MINUTE),
                                                     std::to_string(from_s + 1999 * MINUTE), std::to_string(to_s)));
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.15, 0.15));
  EXPECT_THAT(gate.requests(Host::futures), IsEmpty());
}

// Probes the fake's limits through the client's own gate_request: 1000 points per request, both
// ends counted, served and 1001 refused; a start 10000 minutes before `now` served and 10001
// refused, each refusal a 400 carrying the fake's message.
TEST_F(GateCandlesTest, TheFakeRefusesWhatGateRefuses) {
  const std::int64_t from_s = NOON_UTC_S - 1300 * MINUTE;
  gate.set_candles("XYZ_USDT", minute_candles(from_s, 2600));
  auto markets = client();
  struct Case {
    std::string name;
    std::int64_t from;
    std::int64_t to;
    const char* message;  // absent: served
  };
  const std::int64_t now = from_s + 2600 * MINUTE;
  for (const Case& row :
       {Case{"1000 points", from_s, from_s + 999 * MINUTE, nullptr},
        Case{"1001 points", from_s, from_s + 1000 * MINUTE, FakeGate::RANGE_TOO_BROAD},
        Case{"10000 points back", now - 10000 * MINUTE, now - 9990 * MINUTE, nullptr},
        Case{"10001 points back", now - 10001 * MINUTE, now - 9990 * MINUTE, FakeGate::TOO_LONG_AGO}}) {
    SCOPED_TRACE(row.name);
    const core::Fields query{{"contract", "XYZ_USDT"},
                             {"from", std::to_string(row.from)},
                             {"to", std::to_string(row.to)},
                             {"interval", "1m"}};
    if (row.message == nullptr) {
      EXPECT_EQ(markets.gate_request(GATE_CANDLES_PATH, query).status, 200);
      continue;
    }
    try {
      markets.gate_request(GATE_CANDLES_PATH, query);
      ADD_FAILURE() << "served";
    } catch (const core::RequestError& error) {
      EXPECT_EQ(error.status(), 400);
      EXPECT_THAT(error.what(), HasSubstr(row.message));
    }
  }
}

TEST_F(GateCandlesTest, CandlesTooLongAgoFailTheFetch) {
  const std::int64_t from_s = NOON_UTC_S;
  gate.set_candles("XYZ_USDT", minute_candles(from_s, 60));
  // The fake's clock is 10001 minutes past the series start, so every page of this range is too
  // old.
  gate.set_now(from_s + 10001 * MINUTE);
  auto markets = client();
  try {
    markets.fetch_candles(market, kst_of(from_s), kst_of(from_s + 30 * MINUTE));
    ADD_FAILURE() << "no RequestError";
  } catch (const core::RequestError& error) {
    EXPECT_EQ(error.kind(), core::RequestErrorKind::http_status);
    EXPECT_THAT(error.what(), HasSubstr(FakeGate::TOO_LONG_AGO));
  }
  // That 400 is retried three times on each host before the fetch fails, unlike a 404.
  EXPECT_EQ(candle_requests().size(), 3u);
  EXPECT_EQ(gate.requests(Host::futures, FakeGate::CANDLES_PATH).size(), 3u);
}

TEST_F(GateCandlesTest, PagingFollowsTheRowsReceived) {
  struct Case {
    std::string name;
    std::int64_t series_start;  // minutes after the range start
    int series_minutes;
    int overlap;
    int range_minutes;  // the range is [start, start + range_minutes]
    std::size_t requests;
  };
  for (const Case& row : {
           // The request counts show where paging continues: past rows ending early (2), over
           // overlapping pages of 2100 minutes (3), across an empty 1000-minute span before the
           // first row (2), and a single request when the last minute alone lacks a candle or the
           // series starts after the range.
           Case{"rows end before the range does", 0, 101, 0, 200, 2},
           Case{"only the range's last minute has no candle", 0, 101, 0, 101, 1},
           Case{"overlapping pages", 0, 2100, 2, 2099, 3},
           Case{"contract listed after a full empty span", 1500, 200, 0, 1600, 2},
           Case{"contract listed after the range", 500, 10, 0, 400, 1},
       }) {
    SCOPED_TRACE(row.name);
    FakeGate fresh;
    // Only the primary endpoint is replaced; client() reads endpoints when it builds the client,
    // so each row's client talks to its fresh fake.
    endpoints.gate = fresh.base_url(Host::primary);
    const std::int64_t from_s = NOON_UTC_S;
    const auto series = minute_candles(from_s + row.series_start * MINUTE, row.series_minutes);
    fresh.set_candles("XYZ_USDT", series);
    fresh.set_page_overlap(row.overlap);
    auto markets = client();
    const std::int64_t to_s = from_s + row.range_minutes * MINUTE;
    EXPECT_EQ(markets.fetch_candles(market, kst_of(from_s), kst_of(to_s)), expected_candles(series, from_s, to_s));
    EXPECT_EQ(fresh.requests(Host::primary).size(), row.requests);
  }
}

TEST_F(GateCandlesTest, NotFoundAndInvertedRangesGiveNoCandles) {
  gate.set_candles("XYZ_USDT", minute_candles(NOON_UTC_S, 10));
  // A 404 on the candle path means no candles: an empty result after one request, with no retry
  // and no throw.
  gate.queue_replies(Host::primary, FakeGate::CANDLES_PATH, {FakeGate::failure("NOT_FOUND", "not found", 404)});
  auto markets = client();
  EXPECT_THAT(markets.fetch_candles(market, NOON, NOON + 5min), IsEmpty());
  EXPECT_EQ(candle_requests().size(), 1u);
  EXPECT_THAT(markets.fetch_candles(market, NOON + 5min, NOON), IsEmpty());
  // An inverted range returns empty without asking the exchange.
  EXPECT_EQ(candle_requests().size(), 1u) << "end before start asks nothing";
}

// When both hosts fail, the fetch throws with the failure's kind: a 5xx status, or a time-out when
// a 2 s delay meets a 50 ms limit.
TEST_F(GateCandlesTest, FailuresOnBothHostsFailTheFetch) {
  gate.set_candles("XYZ_USDT", minute_candles(NOON_UTC_S, 10));
  struct Case {
    std::string name;
    Reply reply;
    core::RequestErrorKind kind;
  };
  for (const Case& row :
       {Case{"5xx", FakeGate::failure("SERVER_ERROR", "server error", 500), core::RequestErrorKind::http_status},
        Case{"time-out", Reply::json("[]").with_delay(2s), core::RequestErrorKind::timeout}}) {
    SCOPED_TRACE(row.name);
    gate.set_host_reply(Host::primary, row.reply);
    gate.set_host_reply(Host::futures, row.reply);
    const auto limit = row.kind == core::RequestErrorKind::timeout ? 50ms : 10'000ms;
    auto markets = client({Exchange::GATE}, FuturesTimeouts{limit, limit});
    try {
      markets.fetch_candles(market, NOON, NOON + 5min);
      ADD_FAILURE() << "no RequestError";
    } catch (const core::RequestError& error) {
      EXPECT_EQ(error.kind(), row.kind) << error.what();
    }
  }
}

// A row missing its close, or a time past the 64-bit range, throws std::invalid_argument instead
// of yielding a candle.
TEST_F(GateCandlesTest, AnUnreadableRowIsNotARequestError) {
  for (const char* rows : {R"([{"t":1718852400,"o":"1","h":"2","l":"0.5"}])",
                           // beyond a 64-bit time: refused, not wrapped into another minute
                           R"([{"t":18446744073709551615,"o":"1","h":"2","l":"0.5","c":"1.5","v":1}])"}) {
    SCOPED_TRACE(rows);
    gate.queue_replies(Host::primary, FakeGate::CANDLES_PATH, {Reply::json(rows)});
    auto markets = client();
    EXPECT_THROW(markets.fetch_candles(market, NOON, NOON + 5min), std::invalid_argument);
  }
}

// ---- Candle helpers ----------------------------------------------------------------------

std::vector<Candle> noon_candles(int count) {
  std::vector<Candle> candles;
  for (int i = 0; i < count; ++i) {
    candles.push_back({NOON + std::chrono::minutes(i), 1.0 + i, 2.0 + i, 0.5 + i, 1.5 + i});
  }
  return candles;
}

// The target is cut to its minute: 12:00:30 finds 12:00, 12:04:59 finds 12:04, a target before the
// first candle finds the first, one past the last minute finds nothing, and an empty list always
// gives nullopt.
TEST(FuturesCandleHelpers, CandleAtOrAfterCutsTheTargetToItsMinute) {
  const auto candles = noon_candles(5);  // 12:00 … 12:04
  struct Case {
    core::DateTime target;
    std::optional<core::DateTime> found;
  };
  for (const Case& row : {Case{NOON + 30s, NOON}, Case{NOON - 1h, NOON}, Case{NOON + 4min + 59s, NOON + 4min},
                          Case{NOON + 2min, NOON + 2min}, Case{NOON + 5min, std::nullopt}}) {
    SCOPED_TRACE(core::to_iso(row.target));
    const auto candle = candle_at_or_after(candles, row.target);
    ASSERT_EQ(candle.has_value(), row.found.has_value());
    if (candle) {
      EXPECT_EQ(candle->time, *row.found);
    }
  }
  EXPECT_EQ(candle_at_or_after({}, NOON), std::nullopt);
}

// Both ends are included and the input order is kept: after swapping two elements the result still
// follows the swapped positions; a range past every candle gives an empty list.
TEST(FuturesCandleHelpers, CandlesBetweenKeepsBothEndsAndTheGivenOrder) {
  auto candles = noon_candles(5);
  EXPECT_EQ(candles_between(candles, NOON + 1min, NOON + 3min),
            (std::vector<Candle>{candles[1], candles[2], candles[3]}));
  std::swap(candles[1], candles[3]);
  EXPECT_EQ(candles_between(candles, NOON + 1min, NOON + 3min),
            (std::vector<Candle>{candles[1], candles[2], candles[3]}));
  EXPECT_THAT(candles_between(candles, NOON + 10min, NOON + 20min), IsEmpty());
}

TEST_F(GateCandlesTest, FetchRangeWithBufferSpansTheMinutesAroundTheCenter) {
  const auto series = minute_candles(NOON_UTC_S - 60 * MINUTE, 120);
  gate.set_candles("XYZ_USDT", series);
  auto markets = client();
  // Five minutes before and three after the centre, both ends included: 12:55 through 12:03, nine
  // candles.
  const auto candles = fetch_range_with_buffer(markets, market, NOON, 5, 3);
  EXPECT_EQ(candles, expected_candles(series, NOON_UTC_S - 5 * MINUTE, NOON_UTC_S + 3 * MINUTE));
  ASSERT_EQ(candles.size(), 9u);
  EXPECT_EQ(candles.front().time, NOON - 5min);
}

}  // namespace
}  // namespace kestovan::market
