/*
 * Tests listing, symbol normalising and closing of positions against fake Bitget, Bybit and Gate
 * servers. The Positions fixture registers each test key with its fake, points every endpoint at
 * the fakes' base URLs and prices the markets used at 2.0, so the ExchangeAccess built over one
 * shared session and a manual sleeper talks only to the fakes. Each test seeds positions or queues
 * canned replies on a fake, calls the code under test, then checks the returned values and the
 * requests the fake recorded: paths, queries and bodies. The PrintTo overloads make failing gmock
 * matchers print results field by field.
 */
#include "exchange/positions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sleeper.hpp"
#include "exchange/bybit.hpp"
#include "fakes/fake_exchanges.hpp"
#include "support/exchange_test_keys.hpp"

namespace kestovan::exchange {

// Declared in the namespace of the printed types so gtest finds it by argument-dependent lookup;
// without it a failing EXPECT_EQ on a CloseResult prints raw bytes.
void PrintTo(const CloseResult& result, std::ostream* out) {
  *out << "{" << settings::to_text(result.exchange) << ", " << result.ok << ", \"" << result.message << "\", "
       << result.symbol << ", " << settings::to_text(result.side) << "}";
}

// Fields print in aggregate order (exchange, symbol, side, quantity, market), the same order the
// tests' brace initialisers use, so a failure reads like the expected value.
void PrintTo(const OpenPosition& position, std::ostream* out) {
  *out << "{" << settings::to_text(position.exchange) << ", " << position.symbol << ", "
       << settings::to_text(position.side) << ", " << position.quantity << ", " << position.market << "}";
}

namespace {

using fakes::FakeApiKey;
using fakes::FakeBitget;
using fakes::FakeBybit;
using fakes::FakeGate;
using fakes::RecordedRequest;
using fakes::Reply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Host = FakeGate::Host;

// The fixture registers key_of of each set with its fake; a request signed with any other key
// would appear in that fake's auth_refusals.
const ExchangeCredentials& BITGET = test_support::BITGET_KEYS;
const ExchangeCredentials& BYBIT = test_support::BYBIT_KEYS;
const ExchangeCredentials& GATE = test_support::GATE_KEYS;
using test_support::body_of;
using test_support::key_of;

// Each test gets fresh fakes, so positions, queued replies and recorded requests never leak
// between tests.
class Positions : public ::testing::Test {
 protected:
  Positions() {
    bitget.add_api_key(key_of(BITGET));
    bybit.add_api_key(key_of(BYBIT));
    gate.add_api_key(key_of(GATE));
    // Bitget and Bybit serve public and private calls from one fake, so both endpoints share its
    // base URL; Gate's fake has two hosts, primary and futures, each with its own URL.
    endpoints.bitget_public = endpoints.bitget_private = bitget.base_url();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    endpoints.gate = gate.base_url(Host::primary);
    endpoints.gate_futures = gate.base_url(Host::futures);
    // Gate spells its market with an underscore, so only Bitget and Bybit take the plain XRPUSDT
    // and ABCUSDT names here.
    for (const char* symbol : {"XRPUSDT", "ABCUSDT"}) {
      bitget.set_price(symbol, 2.0);
      bybit.set_price(symbol, 2.0);
    }
    gate.set_price("XRP_USDT", 2.0);
  }

  FakeBitget bitget;
  FakeBybit bybit;
  FakeGate gate;
  core::Endpoints endpoints;
  core::HttpSession session;
  core::ManualSleeper sleeper;
  // Built from session, endpoints and sleeper, so those members must stay declared above it:
  // members initialise in declaration order.
  ExchangeAccess access{&session, endpoints, sleeper};
};

// ---- Symbols and keys ------------------------------------------------------------------------

TEST(PositionSymbols, NormaliseTickersAndMarkets) {
  // One normalising case: the position's symbol, the market it trades on and the ticker expected.
  struct Case {
    const char* symbol;
    const char* market;
    const char* expected;
  };
  // Quote suffixes go with or without a separator and in any case ("XYZ_USDT", "xyzusdt" and
  // "abc-usdc" give XYZ and ABC); a bare "USDT" stays; the market is read only when the symbol is
  // empty ("btc" beats "ETHUSDT"); both empty give "".
  for (const Case& c : {Case{"XYZ_USDT", "", "XYZ"}, Case{"xyzusdt", "", "XYZ"}, Case{"USDT", "", "USDT"},
                        Case{"", "abc-usdc", "ABC"}, Case{"btc", "ETHUSDT", "BTC"}, Case{"", "", ""}}) {
    EXPECT_EQ(normalize_position_symbol(c.symbol, c.market), c.expected) << c.symbol << " / " << c.market;
  }
  // Keys normalise the same way, so "xrp_usdt" and "XRP" name one position.
  EXPECT_EQ(position_key(Exchange::BITGET, "xrp_usdt", Side::SHORT),
            (PositionKey{Exchange::BITGET, "XRP", Side::SHORT}));
}

TEST(PositionSymbols, KeysSkipEmptyPositionsAndFallBackToTheMarket) {
  // The Bitget row has no symbol and falls back to its market, giving XYZ; the Gate row holds 0
  // and is left out of the key set.
  const std::vector<OpenPosition> positions{{Exchange::BITGET, "", Side::LONG, 5.0, "xyz_usdt"},
                                            {Exchange::GATE, "ABC", Side::SHORT, 0.0, "ABC_USDT"},
                                            {Exchange::BYBIT, "ABC", Side::SHORT, 1.0, "ABCUSDT"}};
  EXPECT_EQ(open_position_keys(positions),
            (std::set<PositionKey>{{Exchange::BITGET, "XYZ", Side::LONG}, {Exchange::BYBIT, "ABC", Side::SHORT}}));
}

// ---- Listing ---------------------------------------------------------------------------------

TEST_F(Positions, ListsEachExchangeInOneForm) {
  // Two Bitget rows on different markets, one Bybit and one Gate, each on a single side.
  bitget.set_position("XRPUSDT", "short", 330);
  bitget.set_position("ABCUSDT", "long", 5);
  bybit.set_position("XRPUSDT", "long", 12.5);
  gate.set_position("XRP_USDT", "short", 3);

  // Rows come back in seeding order, with the ticker stripped to its base and the market kept in
  // the exchange's own spelling.
  EXPECT_THAT(fetch_open_positions(Exchange::BITGET, BITGET, access),
              ElementsAre(OpenPosition{Exchange::BITGET, "XRP", Side::SHORT, 330, "XRPUSDT"},
                          OpenPosition{Exchange::BITGET, "ABC", Side::LONG, 5, "ABCUSDT"}));
  EXPECT_THAT(fetch_open_positions(Exchange::BYBIT, BYBIT, access),
              ElementsAre(OpenPosition{Exchange::BYBIT, "XRP", Side::LONG, 12.5, "XRPUSDT"}));
  // Gate sizes are signed contracts: −3 is a short of 3.
  EXPECT_THAT(fetch_open_positions(Exchange::GATE, GATE, access),
              ElementsAre(OpenPosition{Exchange::GATE, "XRP", Side::SHORT, 3, "XRP_USDT"}));

  // Each fetch costs one listing request per exchange; the queries pin USDT futures on Bitget and
  // linear, USDT-settled rows, 200 at most, on Bybit.
  const auto listing = bitget.requests(FakeBitget::ALL_POSITIONS_PATH);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].query, "productType=USDT-FUTURES&marginCoin=USDT");
  const auto bybit_listing = bybit.requests(FakeBybit::POSITION_LIST_PATH);
  ASSERT_EQ(bybit_listing.size(), 1u);
  EXPECT_EQ(bybit_listing[0].query, "category=linear&limit=200&settleCoin=USDT");
  // No fake refused a signature, so every listing was signed with the registered key.
  EXPECT_THAT(bitget.auth_refusals(), IsEmpty());
  EXPECT_THAT(bybit.auth_refusals(), IsEmpty());
  EXPECT_THAT(gate.auth_refusals(), IsEmpty());
}

TEST_F(Positions, ReadsBitgetRowsLeniently) {
  // AAA names its side in upper case; BBB has an empty total and no side; CCC has total "0" beside
  // available "2"; DDD holds 0 with nothing available; the last element is not an object.
  bitget.queue_replies(FakeBitget::ALL_POSITIONS_PATH, {Reply::json(R"({"code":"00000","msg":"success","data":[
    {"symbol":"AAAUSDT","holdSide":"LONG","total":"4"},
    {"symbol":"BBBUSDT","total":"","available":"7"},
    {"symbol":"CCCUSDT","posSide":"long","total":"0","available":"2"},
    {"symbol":"DDDUSDT","holdSide":"short","total":"0"},
    "not a row"]})")});
  // Expected: "LONG" reads as long, a missing side as short, an empty or zero total falls back to
  // available (7 and 2), a row still at zero is dropped, and a non-object is skipped.
  EXPECT_THAT(fetch_open_positions(Exchange::BITGET, BITGET, access),
              ElementsAre(OpenPosition{Exchange::BITGET, "AAA", Side::LONG, 4, "AAAUSDT"},
                          OpenPosition{Exchange::BITGET, "BBB", Side::SHORT, 7, "BBBUSDT"},
                          OpenPosition{Exchange::BITGET, "CCC", Side::LONG, 2, "CCCUSDT"}));
}

TEST_F(Positions, ADamagedSizeFailsTheCallWithoutARequestError) {
  // A row whose size is text that is no number.
  bybit.queue_replies(
      FakeBybit::POSITION_LIST_PATH,
      {Reply::json(
          R"({"retCode":0,"retMsg":"OK","result":{"list":[{"symbol":"XRPUSDT","side":"Sell","size":"lots"}]}})")});
  // The test passes only if std::invalid_argument escapes; a normal return or a core::RequestError
  // both fail it.
  try {
    fetch_open_positions(Exchange::BYBIT, BYBIT, access);
    ADD_FAILURE() << "no error";
  } catch (const core::RequestError&) {
    ADD_FAILURE() << "a damaged row is no request failure";
  } catch (const std::invalid_argument&) {
  }
}

TEST_F(Positions, FailedListingsReadAsEmpty) {
  bitget.set_position("XRPUSDT", "short", 1);
  bybit.set_position("XRPUSDT", "short", 1);
  gate.set_position("XRP_USDT", "short", 1);
  // Three kinds of listing failure: an HTTP 429 with the exchange's error body, a dropped
  // connection and a 502 server error.
  bitget.queue_replies(FakeBitget::ALL_POSITIONS_PATH, {FakeBitget::failure("429", "Too Many Requests", 429)});
  bybit.queue_replies(FakeBybit::POSITION_LIST_PATH, {Reply::dropped()});
  gate.queue_replies(Host::primary, FakeGate::POSITIONS_PATH, {FakeGate::failure("SERVER_ERROR", "oops", 502)});
  // Every failure reads as no positions held rather than an error, although each fake holds one
  // position.
  EXPECT_THAT(fetch_open_positions(Exchange::BITGET, BITGET, access), IsEmpty());
  EXPECT_THAT(fetch_open_positions(Exchange::BYBIT, BYBIT, access), IsEmpty());
  EXPECT_THAT(fetch_open_positions(Exchange::GATE, GATE, access), IsEmpty());
  // A key set that is not configured asks nothing.
  EXPECT_THAT(fetch_open_positions(Exchange::BITGET, {"bg-key-1", "bg-secret-1", ""}, access), IsEmpty());
  // Still only the one request from above: the key set with an empty third field sent nothing.
  EXPECT_EQ(bitget.requests(FakeBitget::ALL_POSITIONS_PATH).size(), 1u);
}

TEST_F(Positions, BybitListsTheFirstPageOnly) {
  // 201 rows, one more than the 200-row limit of the listing query.
  for (int i = 0; i < 201; ++i) bybit.set_position("C" + std::to_string(i) + "USDT", "short", 1);
  // One page of 200 and one request: the 201st row is not fetched.
  EXPECT_EQ(fetch_open_positions(Exchange::BYBIT, BYBIT, access).size(), 200u);
  EXPECT_EQ(bybit.requests(FakeBybit::POSITION_LIST_PATH).size(), 1u);
}

// Bitget holds a short and Gate a long; Bybit holds nothing.
TEST_F(Positions, AllExchangesInTargetOrderOrTheConfiguredOnes) {
  bitget.set_position("XRPUSDT", "short", 1);
  gate.set_position("XRP_USDT", "long", 2);
  ExchangeCredentialsStore store;
  // An empty store fetches nothing, and no fake sees a request.
  EXPECT_THAT(fetch_all_open_positions(store, std::nullopt, access), IsEmpty());
  EXPECT_THAT(bitget.requests(), IsEmpty());
  EXPECT_THAT(gate.requests(Host::primary), IsEmpty());

  // Gate is stored before Bitget, so the result order below does not come from the store.
  store.set(Exchange::GATE, GATE);
  store.set(Exchange::BITGET, BITGET);
  // An empty list means every configured exchange, Bitget before Gate.
  EXPECT_THAT(fetch_all_open_positions(store, std::vector<Exchange>{}, access),
              ElementsAre(OpenPosition{Exchange::BITGET, "XRP", Side::SHORT, 1, "XRPUSDT"},
                          OpenPosition{Exchange::GATE, "XRP", Side::LONG, 2, "XRP_USDT"}));
  // A given list sets the order: Gate, then Bitget.
  EXPECT_THAT(fetch_all_open_positions(store, std::vector<Exchange>{Exchange::GATE, Exchange::BITGET}, access),
              ElementsAre(OpenPosition{Exchange::GATE, "XRP", Side::LONG, 2, "XRP_USDT"},
                          OpenPosition{Exchange::BITGET, "XRP", Side::SHORT, 1, "XRPUSDT"}));
}

// ---- Closing ---------------------------------------------------------------------------------

// Hedge mode names the position with `side`: a short is closed with sell + close. Buy +
// close would be "close long", refused with "No position to close" while the short stays.
TEST_F(Positions, BitgetHedgeCloseActsOnThePositionItNames) {
  // Both sides of one market are open, so a close aimed at the wrong side would leave the short
  // and eat the long.
  bitget.set_position("XRPUSDT", "short", 330);
  bitget.set_position("XRPUSDT", "long", 7);

  // The market argument is empty, so it is derived from "XRP" as XRPUSDT.
  const CloseResult closed = close_position(Exchange::BITGET, BITGET, "XRP", Side::SHORT, 330, {}, access);
  // The close order's own fill, asked for by our id.
  const double fill = bitget.orders().at(0).fill_price;
  // The result carries the fill of the order the fake recorded and the exchange's "OK"; only the
  // short is gone.
  EXPECT_EQ(closed, (CloseResult{Exchange::BITGET, true, "OK", "XRP", Side::SHORT, fill}));
  EXPECT_EQ(bitget.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_EQ(bitget.position_size("XRPUSDT", "long"), 7.0);

  const auto orders = bitget.requests(FakeBitget::PLACE_ORDER_PATH);
  ASSERT_EQ(orders.size(), 1u);
  json body = body_of(orders[0]);
  // The client order id is 32 lowercase hex characters, and the order detail request asks for the
  // same id.
  const std::string client_id = body["clientOid"].get<std::string>();
  EXPECT_TRUE(std::regex_match(client_id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(bitget.requests(FakeBitget::ORDER_DETAIL_PATH).at(0).param("clientOid"), client_id);
  // The id is random, so it is removed before the rest of the body is compared; nlohmann::json
  // keeps keys sorted, so key order does not matter. The size goes as text, "330".
  body.erase("clientOid");
  EXPECT_EQ(body.dump(), json::parse(R"({"symbol": "XRPUSDT", "productType": "USDT-FUTURES", "marginMode": "isolated",)"
                                     R"( "marginCoin": "USDT", "size": "330", "side": "sell", "orderType": "market",)"
                                     R"( "tradeSide": "close"})").dump());

  // Passing the market explicitly works too; afterwards the long is closed as well and nothing is
  // left.
  EXPECT_EQ(close_position(Exchange::BITGET, BITGET, "XRP", Side::LONG, 7, "XRPUSDT", access).ok, true);
  EXPECT_THAT(bitget.positions(), IsEmpty());
}

// In one-way mode a short is closed by a buy with reduceOnly "YES" and no tradeSide.
TEST_F(Positions, BitgetOneWayCloseIsTheOppositeSideReduceOnly) {
  bitget.set_position_mode("one_way_mode");
  bitget.set_position("XRPUSDT", "short", 330);
  const CloseResult closed = close_position(Exchange::BITGET, BITGET, "XRP", Side::SHORT, 330, {}, access);
  EXPECT_TRUE(closed.ok) << closed.message;
  EXPECT_THAT(bitget.positions(), IsEmpty());
  const json body = body_of(bitget.requests(FakeBitget::PLACE_ORDER_PATH).at(0));
  EXPECT_EQ(body["side"], "buy");
  EXPECT_EQ(body["reduceOnly"], "YES");
  EXPECT_FALSE(body.contains("tradeSide"));
}

TEST_F(Positions, APositionAlreadyGoneClosesWithTheExchangesText) {
  // Bybit in hedge mode for this market, though no fake holds any position.
  bybit.set_hedge_mode("XRPUSDT", true);
  // A close on a position that does not exist counts as done (ok true) and carries the exchange's
  // own text with no fill price, on all three exchanges.
  const auto bitget_gone = close_position(Exchange::BITGET, BITGET, "XRP", Side::SHORT, 330, {}, access);
  EXPECT_EQ(bitget_gone, (CloseResult{Exchange::BITGET, true, "No position to close", "XRP", Side::SHORT, {}}));
  const auto bybit_gone = close_position(Exchange::BYBIT, BYBIT, "XRP", Side::SHORT, 5, {}, access);
  EXPECT_EQ(bybit_gone, (CloseResult{Exchange::BYBIT, true, FakeBybit::ZERO_POSITION, "XRP", Side::SHORT, {}}));
  const auto gate_gone = close_position(Exchange::GATE, GATE, "XRP", Side::LONG, 3, {}, access);
  EXPECT_EQ(gate_gone, (CloseResult{Exchange::GATE, true, "Position is empty", "XRP", Side::LONG, {}}));
}

TEST_F(Positions, BybitAndGateCloseReduceOnlyOnTheRightSide) {
  // Hedge mode with both sides open on Bybit, so the close must name the short.
  bybit.set_hedge_mode("XRPUSDT", true);
  bybit.set_position("XRPUSDT", "short", 5);
  bybit.set_position("XRPUSDT", "long", 2);
  const CloseResult bybit_close = close_position(Exchange::BYBIT, BYBIT, "XRP", Side::SHORT, 5, {}, access);
  ASSERT_EQ(bybit.orders().size(), 1u);
  // The reply fill is the one the fake recorded for the single order placed; the long of 2 stays.
  EXPECT_EQ(bybit_close, (CloseResult{Exchange::BYBIT, true, "OK", "XRP", Side::SHORT, bybit.orders().at(0).fill_price}));
  EXPECT_EQ(bybit.position_size("XRPUSDT", "long"), 2.0);
  json bybit_body = body_of(bybit.requests(FakeBybit::ORDER_CREATE_PATH).at(0));
  EXPECT_TRUE(std::regex_match(bybit_body["orderLinkId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  bybit_body.erase("orderLinkId");
  // A short closes with a Buy at positionIdx 2, reduce-only, its quantity sent as text.
  EXPECT_EQ(bybit_body.dump(), json::parse(R"({"category": "linear", "symbol": "XRPUSDT", "side": "Buy",)"
                                           R"( "orderType": "Market", "qty": "5", "positionIdx": 2, "reduceOnly": true})")
                                   .dump());

  // Gate in dual mode with both sides open, so each close must name its side.
  gate.set_dual_mode(true);
  gate.set_position("XRP_USDT", "short", 3);
  gate.set_position("XRP_USDT", "long", 4);
  EXPECT_TRUE(close_position(Exchange::GATE, GATE, "XRP", Side::SHORT, 3, {}, access).ok);
  EXPECT_TRUE(close_position(Exchange::GATE, GATE, "XRP", Side::LONG, 4, {}, access).ok);
  EXPECT_THAT(gate.positions(), IsEmpty());
  // Both closes go to the primary host, in call order.
  const auto orders = gate.requests(Host::primary, FakeGate::ORDERS_PATH);
  ASSERT_EQ(orders.size(), 2u);
  const json short_close = body_of(orders[0]);
  // Signed contracts: the short of 3 is bought back with +3 and the long of 4 sold with −4.
  EXPECT_EQ(short_close["size"], 3);
  EXPECT_EQ(body_of(orders[1])["size"], -4);
  EXPECT_EQ(short_close["reduce_only"], true);
  // A market order is sent as price "0" with immediate-or-cancel, reduce-only, and tagged
  // "t-close-" plus 8 hex characters.
  EXPECT_EQ(short_close["price"], "0");
  EXPECT_EQ(short_close["tif"], "ioc");
  EXPECT_TRUE(std::regex_match(short_close["text"].get<std::string>(), std::regex("t-close-[0-9a-f]{8}")));
}

TEST_F(Positions, FailedClosesReportTheReason) {
  // The mode cannot be read: nothing is sent rather than a close of the wrong shape.
  bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {FakeBitget::failure("40014", "Incorrect permissions")});
  // The result carries the exchange's message, not ok.
  EXPECT_EQ(close_position(Exchange::BITGET, BITGET, "XRP", Side::SHORT, 1, {}, access),
            (CloseResult{Exchange::BITGET, false, "Incorrect permissions", "XRP", Side::SHORT, {}}));
  // No order was placed, since the position mode could not be read.
  EXPECT_THAT(bitget.requests(FakeBitget::PLACE_ORDER_PATH), IsEmpty());

  // With a short open and the mode read, the order itself is refused, and the refusal text becomes
  // the message.
  bitget.set_position("XRPUSDT", "short", 1);
  bitget.queue_replies(FakeBitget::PLACE_ORDER_PATH,
                       {FakeBitget::failure("40762", "The order amount exceeds the balance")});
  EXPECT_EQ(close_position(Exchange::BITGET, BITGET, "XRP", Side::SHORT, 1, {}, access).message,
            "The order amount exceeds the balance");

  // libcurl retries once on a kept-alive connection that dies without an answer.
  bybit.set_hedge_mode("XRPUSDT", true);
  bybit.set_position("XRPUSDT", "long", 1);
  // test_support::lost() stands for the connection dying without a reply, covering libcurl's one
  // retry as well.
  bybit.queue_replies(FakeBybit::ORDER_CREATE_PATH, test_support::lost());
  // The close fails, its message names the fake's local host, and the long of 1 stays open.
  const CloseResult dropped = close_position(Exchange::BYBIT, BYBIT, "XRP", Side::LONG, 1, {}, access);
  EXPECT_FALSE(dropped.ok);
  EXPECT_THAT(dropped.message, ::testing::HasSubstr("127.0.0.1"));
  EXPECT_EQ(bybit.position_size("XRPUSDT", "long"), 1.0);
}

// Exchange-side take-profit and stop-loss close the position when the price crosses them.
TEST_F(Positions, FakeTriggersClosePositionsWhenThePriceCrosses) {
  bybit.set_hedge_mode("XRPUSDT", true);
  // Set on the shared session before the raw bybit_request below.
  session.set_header("Accept", "application/json");
  // A raw signed order opens a short of 10 at 2.0 with a take-profit at 1.6 and a stop-loss at
  // 2.06.
  ASSERT_TRUE(bybit_request(BYBIT, "POST", FakeBybit::ORDER_CREATE_PATH, {},
                            nlohmann::ordered_json{{"category", "linear"},
                                                   {"symbol", "XRPUSDT"},
                                                   {"side", "Sell"},
                                                   {"orderType", "Market"},
                                                   {"qty", "10"},
                                                   {"positionIdx", 2},
                                                   {"takeProfit", "1.6"},
                                                   {"stopLoss", "2.06"}},
                            access)
                  .ok);
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 10.0);
  // 2.05 is still below the 2.06 stop, so the short stays.
  bybit.set_price("XRPUSDT", 2.05);
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 10.0);
  // 2.5 crosses the stop: the short closes and the fake drops both triggers.
  bybit.set_price("XRPUSDT", 2.5);
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_THAT(bybit.triggers(), IsEmpty());
}

}  // namespace
}  // namespace kestovan::exchange
