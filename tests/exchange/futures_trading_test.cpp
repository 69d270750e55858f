/*
 * Tests the futures entry flow against fake Bitget, Bybit and Gate servers: number formatting and
 * step rounding, reading prices and contract specs, building entry plans, and the live, dry-run
 * and failure paths of opening a position. The Trading fixture registers the test keys with each
 * fake, points an ExchangeAccess at the fakes' base URLs and prices XRP at 2.0. As a result, every
 * entry made through open() risks 10 USDT of margin at leverage 10 with a 20% take-profit and a 3%
 * stop-loss, which is 100 USDT, 50 coins or 5 Gate contracts of 10 coins. A test scripts replies
 * per path with queue_replies, runs an entry, then checks the requests each fake recorded, its
 * positions and its trigger orders. LostOrderAnswer extends the fixture for market orders whose
 * answer is lost, where only a lookup of the order by its sent id settles the entry.
 */
#include "exchange/futures_trading.hpp"
#include "exchange/order_plan.hpp"
#include "exchange/positions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_exchanges.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::exchange {
namespace {

using fakes::FakeApiKey;
using fakes::FakeBitget;
using fakes::FakeBybit;
using fakes::FakeExchangeState;
using fakes::FakeGate;
using fakes::RecordedRequest;
using fakes::Reply;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Host = FakeGate::Host;

// References to the shared test credentials, one per venue; the fixture registers the same keys
// with each fake, so signed requests made with them verify.
const ExchangeCredentials& BITGET = test_support::BITGET_KEYS;
const ExchangeCredentials& BYBIT = test_support::BYBIT_KEYS;
const ExchangeCredentials& GATE = test_support::GATE_KEYS;
using test_support::body_of;
using test_support::key_of;

using test_support::lost;

// Copies the side's text into a std::string, so the same value keys both set_position and
// position_size on the fakes.
std::string text(Side side) { return std::string(settings::to_text(side)); }

// Renders each recorded request as "METHOD path" without its query, so the order of calls can be
// compared as a plain list of strings.
std::vector<std::string> paths_of(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.method + " " + request.path);
  return paths;
}

// ---- Numbers ---------------------------------------------------------------------------------

TEST(NumberText, EightDecimalsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  };
  // Values are rounded to at most eight decimals and trailing zeros are dropped. For example,
  // 0.123456789 prints as 0.12345679 and 12.0 prints as 12. A value of 1e-9 of either sign rounds
  // to zero and prints as "0" without a minus sign.
  for (const Case& c : {Case{0.1, "0.1"}, Case{12.0, "12"}, Case{0.000000001, "0"}, Case{2.06, "2.06"},
                        Case{1234.56789123, "1234.56789123"}, Case{0.123456789, "0.12345679"}, Case{-3.0, "-3"},
                        Case{0.0, "0"}, Case{-0.000000001, "0"}}) {
    // Streaming the value names the failing case, since the loop otherwise hides which one broke.
    EXPECT_EQ(fmt_num(c.value), c.text) << c.value;
  }
}

TEST(StepRounding, DownForQuantitiesAndHalfToEvenForPrices) {
  struct Case {
    double step;
    int decimals;
  };
  // step_decimals counts the decimal places a step needs: 0.0005 needs 4, and 0.25 needs 2. Steps
  // of 1 or more need none, so 10.0 also gives 0.
  for (const Case& c :
       {Case{0.001, 3}, Case{0.0005, 4}, Case{0.25, 2}, Case{1.0, 0}, Case{10.0, 0}, Case{0.00001, 5}}) {
    EXPECT_EQ(step_decimals(c.step), c.decimals) << c.step;
  }
  // round_to_step goes to the nearest step: 0.12374 / 0.0005 is 247.48, so 247 steps give 0.1235.
  // round_down truncates instead: 0.12359 is 247.18 steps and gives 0.1235, while 0.12349 is
  // 246.98 steps and drops to 246, which is 0.123.
  EXPECT_DOUBLE_EQ(round_to_step(0.12374, 0.0005), 0.1235);
  EXPECT_DOUBLE_EQ(round_down(0.12359, 0.0005), 0.1235);
  EXPECT_DOUBLE_EQ(round_down(0.12349, 0.0005), 0.123);
  // 0.74 / 0.25 is 2.96 steps, and the nearest whole count of 3 gives 0.75. Exact halves go to the
  // even step count, as the next two lines show.
  EXPECT_DOUBLE_EQ(round_to_step(0.74, 0.25), 0.75);
  EXPECT_DOUBLE_EQ(round_to_step(0.125, 0.25), 0.0);  // 0.5 units → 0
  EXPECT_DOUBLE_EQ(round_to_step(0.375, 0.25), 0.5);  // 1.5 units → 2
  // 33.333333 / 0.1 is 333.33 steps, which truncates to 333 and gives 33.3.
  EXPECT_DOUBLE_EQ(round_down(33.333333, 0.1), 33.3);
  // Binary noise: 0.3 / 0.1 is 2.9999999999999996 and must not lose a unit.
  EXPECT_DOUBLE_EQ(round_down(0.3, 0.1), 0.3);
  // Unlike the check above, EXPECT_EQ demands the exact double 0.3. A result within a few ulps of
  // 0.3 would fail this line.
  EXPECT_EQ(round_down(0.3, 0.1), 0.3);
  // A zero or negative step leaves the value exactly as given, in both round_down and
  // round_to_step.
  EXPECT_EQ(round_down(1.2345, 0.0), 1.2345);
  EXPECT_EQ(round_to_step(1.2345, -1.0), 1.2345);
}

// ---- Against the fake exchanges --------------------------------------------------------------

class Trading : public ::testing::Test {
 protected:
  // Public and private traffic for Bitget and Bybit both go to one fake per venue, while Gate
  // keeps distinct primary and futures hosts. Markets are named XRPUSDT on Bitget and Bybit and
  // XRP_USDT on Gate. All three start at 2.0, the price the worked numbers in these tests are
  // derived from.
  Trading() {
    bitget.add_api_key(key_of(BITGET));
    bybit.add_api_key(key_of(BYBIT));
    gate.add_api_key(key_of(GATE));
    endpoints.bitget_public = endpoints.bitget_private = bitget.base_url();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    endpoints.gate = gate.base_url(Host::primary);
    endpoints.gate_futures = gate.base_url(Host::futures);
    bitget.add_contract("XRPUSDT");
    bybit.add_instrument("XRPUSDT");
    gate.add_contract("XRP_USDT");
    bitget.set_price("XRPUSDT", 2.0);
    bybit.set_price("XRPUSDT", 2.0);
    gate.set_price("XRP_USDT", 2.0);
  }

  // Fixed live entry for the fixture tests: coin XRP, 10 USDT margin, leverage 10, take-profit 20%
  // and stop-loss 3%. At 2.0 that is 100 USDT or 50 coins, with TP 1.6 and SL 2.06 for a short,
  // and TP 2.4 and SL 1.94 for a long.
  ShortEntryResult open(Exchange exchange, const ExchangeCredentials& credentials, Side side) {
    return open_position(exchange, credentials, side, "XRP", 10.0, 10, 20.0, 3.0, OrderMode::live, access);
  }
  // Overload that picks the test credentials registered for the venue, for tests that do not vary
  // the key.
  ShortEntryResult open(Exchange exchange, Side side) { return open(exchange, test_support::keys_for(exchange), side); }

  // Every private request an exchange's fake received.
  std::vector<std::string> private_paths(Exchange exchange) {
    // Only one venue's log is read. For Gate only the primary host is read, so requests to its
    // futures host never appear here.
    std::vector<RecordedRequest> all;
    if (exchange == Exchange::BITGET) all = bitget.requests();
    if (exchange == Exchange::BYBIT) all = bybit.requests();
    if (exchange == Exchange::GATE) all = gate.requests(Host::primary);
    // A request counts as private only if it carries one of the three venues' signature headers.
    // Unsigned ticker and contract reads are therefore dropped, and an empty result means nothing
    // signed went out.
    std::erase_if(all, [](const RecordedRequest& request) {
      return !request.header("ACCESS-SIGN") && !request.header("X-BAPI-SIGN") && !request.header("SIGN");
    });
    return paths_of(all);
  }

  FakeBitget bitget;
  FakeBybit bybit;
  FakeGate gate;
  core::Endpoints endpoints;
  core::HttpSession session;
  // The flow's pauses go through this sleeper, and the retry tests read them back with waits_of
  // and total_waited.
  core::ManualSleeper sleeper;
  // access is built from session, endpoints and sleeper. Members initialise in declaration order,
  // so it must stay declared after all three.
  ExchangeAccess access{&session, endpoints, sleeper};
};

TEST_F(Trading, ReferencePriceIsTheLastTradedPrice) {
  // Each venue gets a distinct price, so a ticker read from the wrong venue or field would show in
  // the comparison.
  bitget.set_price("XRPUSDT", 0.6018);
  bybit.set_price("XRPUSDT", 0.6019);
  gate.set_price("XRP_USDT", 0.602);
  EXPECT_EQ(fetch_mark_price(Exchange::BITGET, "XRP", access), 0.6018);
  EXPECT_EQ(fetch_mark_price(Exchange::BYBIT, "XRP", access), 0.6019);
  EXPECT_EQ(fetch_mark_price(Exchange::GATE, "XRP", access), 0.602);

  // The asserted queries pin the market name format and the product parameters each venue's ticker
  // call needs. Bitget's call also sends an Accept header of application/json.
  const auto ticker = bitget.requests(FakeBitget::TICKER_PATH).at(0);
  EXPECT_EQ(ticker.query, "symbol=XRPUSDT&productType=USDT-FUTURES");
  EXPECT_EQ(ticker.header("Accept"), "application/json");
  EXPECT_EQ(bybit.requests(FakeBybit::TICKERS_PATH).at(0).query, "category=linear&symbol=XRPUSDT");
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::TICKERS_PATH).at(0).query, "contract=XRP_USDT");
}

TEST_F(Trading, AMissingOrZeroPriceIsNoPrice) {
  // An empty data array, a zero price and, for Gate, an unknown coin with no contract or price all
  // end in the venue's own no-price error.
  bitget.queue_replies(FakeBitget::TICKER_PATH, {Reply::json(R"({"code":"00000","msg":"success","data":[]})")});
  EXPECT_EQ(test_support::capture_error([&] { fetch_mark_price(Exchange::BITGET, "XRP", access); }).what(),
            std::string("Bitget 시세 없음"));
  bybit.set_price("XRPUSDT", 0.0);
  EXPECT_EQ(test_support::capture_error([&] { fetch_mark_price(Exchange::BYBIT, "XRP", access); }).what(),
            std::string("Bybit 시세 없음"));
  EXPECT_EQ(test_support::capture_error([&] { fetch_mark_price(Exchange::GATE, "ABC", access); }).what(),
            std::string("Gate 시세 없음"));

  // A venue's refusal surfaces as its message text, even when Bitget delivers it with HTTP 200.
  bitget.queue_replies(FakeBitget::TICKER_PATH, {FakeBitget::failure("40034", "Parameter symbol does not exist", 200)});
  EXPECT_EQ(test_support::capture_error([&] { fetch_mark_price(Exchange::BITGET, "XRP", access); }).what(),
            std::string("Parameter symbol does not exist"));
  bybit.queue_replies(FakeBybit::TICKERS_PATH, {FakeBybit::failure(10001, "Not supported symbols")});
  EXPECT_EQ(test_support::capture_error([&] { fetch_mark_price(Exchange::BYBIT, "XRP", access); }).what(),
            std::string("Not supported symbols"));
  // Gate: any error status raises, 404 included.
  gate.queue_replies(Host::primary, FakeGate::TICKERS_PATH, {FakeGate::failure("CONTRACT_NOT_FOUND", "no", 404)});
  // For Gate, the error's HTTP status is checked rather than its text.
  EXPECT_EQ(test_support::capture_error([&] { fetch_mark_price(Exchange::GATE, "XRP", access); }).status(), 404);
}

TEST_F(Trading, ContractStepsWithTheirFallbacks) {
  // ContractSpecs reads as {quantity step, minimum quantity, price tick, contract multiplier}, as
  // the Bybit and Gate cases below bear out. With no fields set, Bitget gives {1, 1, 0.0001, 1}.
  EXPECT_EQ(fetch_contract_specs(Exchange::BITGET, "XRP", access), (ContractSpecs{1.0, 1.0, 0.0001, 1.0}));
  // volumePlace 2 becomes a step of 0.01 and pricePlace 3 a tick of 0.001, while minTradeNum is
  // taken as given.
  bitget.set_contract_fields("XRPUSDT", {{"volumePlace", "2"}, {"minTradeNum", "0.05"}, {"pricePlace", "3"}});
  EXPECT_EQ(fetch_contract_specs(Exchange::BITGET, "XRP", access), (ContractSpecs{0.01, 0.05, 0.001, 1.0}));
  // With pricePlace 3, priceEndStep 5 makes the tick 5 × 0.001 = 0.005. The quantity fields are
  // absent here and return to their defaults.
  bitget.set_contract_fields("XRPUSDT", {{"pricePlace", "3"}, {"priceEndStep", "5"}});
  EXPECT_EQ(fetch_contract_specs(Exchange::BITGET, "XRP", access), (ContractSpecs{1.0, 1.0, 0.005, 1.0}));
  // Null and empty fields must not throw. For them the expected fallbacks are a step and minimum
  // of 0.1 and the default tick.
  bitget.set_contract_fields("XRPUSDT", {{"volumePlace", nullptr}, {"minTradeNum", ""}, {"pricePlace", nullptr}});
  EXPECT_EQ(fetch_contract_specs(Exchange::BITGET, "XRP", access), (ContractSpecs{0.1, 0.1, 0.0001, 1.0}));
  EXPECT_EQ(bitget.requests(FakeBitget::CONTRACTS_PATH).at(0).query, "productType=USDT-FUTURES&symbol=XRPUSDT");

  // Bybit nests its steps in lotSizeFilter and priceFilter, and each string is parsed into the
  // matching spec field.
  bybit.set_contract_fields("XRPUSDT", {{"lotSizeFilter", {{"qtyStep", "0.1"}, {"minOrderQty", "50"}}},
                                        {"priceFilter", {{"tickSize", "0.01"}}}});
  EXPECT_EQ(fetch_contract_specs(Exchange::BYBIT, "XRP", access), (ContractSpecs{0.1, 50.0, 0.01, 1.0}));
  // Null filters, and a symbol the fake does not list, fall back to the same defaults as Bitget.
  bybit.set_contract_fields("XRPUSDT", {{"lotSizeFilter", nullptr}, {"priceFilter", nullptr}});
  EXPECT_EQ(fetch_contract_specs(Exchange::BYBIT, "XRP", access), (ContractSpecs{1.0, 1.0, 0.0001, 1.0}));
  EXPECT_EQ(fetch_contract_specs(Exchange::BYBIT, "NOPE", access), (ContractSpecs{1.0, 1.0, 0.0001, 1.0}));

  // Gate's default contract has a multiplier of 10 coins. That is why Gate quantities in these
  // tests are counted in contracts of 10.
  EXPECT_EQ(fetch_contract_specs(Exchange::GATE, "XRP", access), (ContractSpecs{1.0, 1.0, 0.0001, 10.0}));
  // With these fields the step, the minimum and the tick all come out as 0.01; the minimum of 0
  // does not stay at 0.
  gate.set_contract_fields("XRP_USDT",
                           {{"enable_decimal", true}, {"order_size_min", 0}, {"order_price_round", "0.01"}});
  EXPECT_EQ(fetch_contract_specs(Exchange::GATE, "XRP", access), (ContractSpecs{0.01, 0.01, 0.01, 10.0}));
  // order_size_min 5 sets both the step and the minimum, and a null multiplier falls back to 1.
  // The tick is back at its default because order_price_round is not among these fields.
  gate.set_contract_fields("XRP_USDT", {{"order_size_min", 5}, {"quanto_multiplier", nullptr}});
  EXPECT_EQ(fetch_contract_specs(Exchange::GATE, "XRP", access), (ContractSpecs{5.0, 5.0, 0.0001, 1.0}));
  EXPECT_EQ(fetch_contract_specs(Exchange::GATE, "NOPE", access), (ContractSpecs{1.0, 1.0, 0.0001, 1.0}));
}

TEST_F(Trading, PlansSizeDownToTheStepAndPutTpSlOnTheRightSide) {
  bybit.set_contract_fields("XRPUSDT", {{"lotSizeFilter", {{"qtyStep", "0.1"}, {"minOrderQty", "0.1"}}}});
  // 10 USDT margin at leverage 10 is 100 USDT, which is 50 coins at the given price of 2.0. The
  // short's TP is 2.0 × 0.8 = 1.6 and its SL is 2.0 × 1.03 = 2.06.
  const ShortEntryPlan short_plan = build_short_entry_plan(Exchange::BYBIT, "XRP", 10.0, 10, 20.0, 3.0, 2.0, access);
  EXPECT_DOUBLE_EQ(short_plan.tp_price, 1.6);
  EXPECT_DOUBLE_EQ(short_plan.sl_price, 2.06);
  EXPECT_EQ(short_plan.market, "XRPUSDT");
  EXPECT_EQ(short_plan.notional_usdt, 100.0);
  EXPECT_EQ(short_plan.quantity, 50.0);

  // The long mirrors the short: TP 2.0 × 1.2 = 2.4 and SL 2.0 × 0.97 = 1.94.
  const ShortEntryPlan long_plan = build_long_entry_plan(Exchange::BITGET, "XRP", 10.0, 10, 20.0, 3.0, 2.0, access);
  EXPECT_DOUBLE_EQ(long_plan.tp_price, 2.4);
  EXPECT_DOUBLE_EQ(long_plan.sl_price, 1.94);

  // 100 USDT at 3.0 is 33.33… coins: down to the step, but never below the minimum.
  const auto at_three = build_short_entry_plan(Exchange::BYBIT, "XRP", 10.0, 10, 20.0, 5.0, 3.0, access);
  EXPECT_EQ(at_three.quantity, 33.3);
  // A minimum of 50 lifts the 33.3 coins to 50, worth 150 USDT at 3.0. The plan accepts this; the
  // cap on order value is only checked on entry, as NoOrderIsWorthMoreThanItsMarginAllows shows.
  bybit.set_contract_fields("XRPUSDT", {{"lotSizeFilter", {{"qtyStep", "0.1"}, {"minOrderQty", "50"}}}});
  EXPECT_EQ(build_short_entry_plan(Exchange::BYBIT, "XRP", 10.0, 10, 20.0, 5.0, 3.0, access).quantity, 50.0);

  // Gate sizes in contracts of 10 coins: 3.33 → 3, worth 90 USDT.
  const auto gate_plan = build_short_entry_plan(Exchange::GATE, "XRP", 10.0, 10, 20.0, 5.0, 3.0, access);
  EXPECT_EQ(gate_plan.market, "XRP_USDT");
  EXPECT_EQ(gate_plan.quantity, 3.0);
  // base_quantity multiplies contracts by the multiplier, 3 × 10 = 30 coins.
  // estimated_notional_usdt then prices those coins at the entry, 30 × 3.0 = 90.
  EXPECT_EQ(gate_plan.contract_multiplier, 10.0);
  EXPECT_DOUBLE_EQ(gate_plan.base_quantity(), 30.0);
  EXPECT_DOUBLE_EQ(gate_plan.estimated_notional_usdt(), 90.0);
}

TEST_F(Trading, PlansFetchThePriceFirstAndRefuseBadInput) {
  // With no price given, the plan reads the public ticker first and the contract list second, and
  // the recorded paths pin that order.
  const ShortEntryPlan plan =
      build_short_entry_plan(Exchange::BITGET, "XRP", 10.0, 10, 20.0, 5.0, std::nullopt, access);
  EXPECT_EQ(plan.entry_price, 2.0);
  EXPECT_EQ(paths_of(bitget.requests()),
            (std::vector<std::string>{"GET /api/v2/mix/market/ticker", "GET /api/v2/mix/market/contracts"}));

  // A given price of 0.0 is refused with the venue's no-price text rather than used for sizing.
  EXPECT_EQ(test_support::capture_error([&] {
              build_short_entry_plan(Exchange::GATE, "XRP", 10.0, 10, 20.0, 5.0, 0.0, access);
            }).what(),
            std::string("Gate 시세 없음"));
}

TEST_F(Trading, DryRunReturnsThePlanAndSendsNothingSigned) {
  // Gate at 2.0 with a 5% stop-loss gives 100 / 2.0 / 10 = 5 contracts, TP 1.6 and SL 2.1. A dry
  // run returns the plan with no order id.
  const ShortEntryResult result =
      open_short_position(Exchange::GATE, GATE, "XRP", 10.0, 10, 20.0, 5.0, OrderMode::dry_run, access);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.dry_run);
  EXPECT_EQ(result.message, "DRY-RUN");
  EXPECT_EQ(result.market, "XRP_USDT");
  EXPECT_EQ(result.order_id, "");
  EXPECT_EQ(result.entry_price, 2.0);
  EXPECT_EQ(result.quantity, 5.0);
  EXPECT_EQ(result.tp_price, 1.6);
  EXPECT_EQ(result.sl_price, 2.1);
  EXPECT_EQ(result.notional_usdt, 100.0);
  // notional_usdt is the target and estimated_notional_usdt the sized order. They agree here
  // because 5 contracts × 10 coins × 2.0 is exactly 100.
  EXPECT_EQ(result.estimated_notional_usdt, 100.0);
  EXPECT_EQ(result.contract_multiplier, 10.0);
  // Dry runs of both directions must leave the signed request lists empty.
  EXPECT_THAT(private_paths(Exchange::GATE), IsEmpty());
  EXPECT_TRUE(
      open_long_position(Exchange::BITGET, BITGET, "XRP", 10.0, 10, 20.0, 5.0, OrderMode::dry_run, access).dry_run);
  EXPECT_THAT(private_paths(Exchange::BITGET), IsEmpty());
}

TEST_F(Trading, FailuresBeforeAPlanCarryNoPlanFields) {
  // A 503 on the ticker fails before any plan exists, so the result has no quantity and the status
  // code appears in the message.
  bitget.queue_replies(FakeBitget::TICKER_PATH, {Reply::json("{}", 503)});
  const ShortEntryResult no_price = open(Exchange::BITGET, BITGET, Side::LONG);
  EXPECT_FALSE(no_price.ok);
  EXPECT_FALSE(no_price.dry_run);
  EXPECT_FALSE(no_price.quantity.has_value());
  EXPECT_THAT(no_price.message, HasSubstr("503"));
}

// A missing or zero ticker would size by division by zero and put TP/SL around 0: the
// entry stops before anything private is sent.
TEST_F(Trading, AZeroPriceRefusesTheEntryBeforeAnyPrivateRequest) {
  bitget.set_price("XRPUSDT", 0.0);
  bybit.set_price("XRPUSDT", 0.0);
  gate.set_price("XRP_USDT", 0.0);
  // The short and long directions both stop at the same price check.
  EXPECT_EQ(open(Exchange::BITGET, BITGET, Side::SHORT).message, "Bitget 시세 없음");
  EXPECT_EQ(open(Exchange::BYBIT, BYBIT, Side::LONG).message, "Bybit 시세 없음");
  EXPECT_EQ(open(Exchange::GATE, GATE, Side::SHORT).message, "Gate 시세 없음");
  EXPECT_THAT(private_paths(Exchange::BITGET), IsEmpty());
  EXPECT_THAT(private_paths(Exchange::BYBIT), IsEmpty());
  EXPECT_THAT(private_paths(Exchange::GATE), IsEmpty());
}

// Contract steps that size no real order refuse the entry before anything private is sent:
// a Gate multiplier of "0" would size an infinite order (sent with a null size), a negative
// one a negative value that passes every size check.
TEST_F(Trading, ContractStepsThatSizeNoRealOrderRefuseTheEntry) {
  struct Case {
    Exchange exchange;
    const char* market;
    ordered_json fields;
    const char* message;
  };
  // Worked sizes for these cases: a multiplier of 0 turns 50 coins into infinite contracts, and a
  // multiplier of -10 gives a size that the message reports as 1. Bybit's step of 1000 rounds 50
  // coins down to 0. Bitget's volumePlace -3 gives a step of 1000, which also rounds to 0, and a
  // minimum of 0 leaves the size there.
  const std::vector<Case> cases{
      {Exchange::GATE, "XRP_USDT", {{"quanto_multiplier", "0"}}, "Gate 계약 정보 오류: 주문 수량 inf (계약배수 0)"},
      {Exchange::GATE, "XRP_USDT", {{"quanto_multiplier", "-10"}}, "Gate 계약 정보 오류: 주문 수량 1 (계약배수 -10)"},
      {Exchange::BYBIT,
       "XRPUSDT",
       {{"lotSizeFilter", {{"qtyStep", "1000"}, {"minOrderQty", "0"}}}},
       "Bybit 계약 정보 오류: 주문 수량 0 (계약배수 1)"},
      {Exchange::BITGET,
       "XRPUSDT",
       {{"volumePlace", "-3"}, {"minTradeNum", "0"}},
       "Bitget 계약 정보 오류: 주문 수량 0 (계약배수 1)"},
  };
  // Each case runs for both sides, and the fields stay set between the two runs. private_paths
  // reads the fake's whole log, so it stays empty only if no run so far has signed anything.
  for (const Case& c : cases) {
    for (const Side side : {Side::SHORT, Side::LONG}) {
      if (c.exchange == Exchange::GATE) gate.set_contract_fields(c.market, c.fields);
      if (c.exchange == Exchange::BYBIT) bybit.set_contract_fields(c.market, c.fields);
      if (c.exchange == Exchange::BITGET) bitget.set_contract_fields(c.market, c.fields);
      // quantity must be empty because the refusal comes while the plan is checked, before a plan
      // result exists.
      const ShortEntryResult result = open(c.exchange, side);
      EXPECT_FALSE(result.ok) << c.fields.dump() << " " << settings::to_text(side);
      EXPECT_EQ(result.message, c.message) << c.fields.dump() << " " << settings::to_text(side);
      EXPECT_FALSE(result.quantity.has_value()) << c.fields.dump() << " " << settings::to_text(side);
      EXPECT_THAT(private_paths(c.exchange), IsEmpty()) << c.fields.dump() << " " << settings::to_text(side);
    }
  }
}

// ---- Bitget ----------------------------------------------------------------------------------

TEST_F(Trading, BitgetHedgeShortOpensWithAStopLossThatExecutes) {
  // A hedge-mode short sets leverage 10, sells 50 coins at market with tradeSide open, then sets
  // TP and SL on the position.
  const ShortEntryResult result = open(Exchange::BITGET, BITGET, Side::SHORT);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "OK + TP/SL");
  EXPECT_FALSE(result.order_id.empty());
  EXPECT_FALSE(result.dry_run);
  EXPECT_EQ(result.quantity, 50.0);
  EXPECT_EQ(bitget.position_size("XRPUSDT", "short"), 50.0);
  EXPECT_EQ(bitget.leverage("XRPUSDT"), "10");
  EXPECT_EQ(body_of(bitget.requests(FakeBitget::SET_LEVERAGE_PATH).at(0)),
            json::parse(R"({"symbol":"XRPUSDT","productType":"USDT-FUTURES","marginCoin":"USDT","leverage":"10"})"));
  const RecordedRequest order = bitget.requests(FakeBitget::PLACE_ORDER_PATH).at(0);
  // clientOid is a random 32-hex id. It is read back from the body so the exact body string, key
  // order and spacing included, can be compared.
  const std::string client_id = body_of(order)["clientOid"];
  EXPECT_TRUE(std::regex_match(client_id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(order.body,
            R"({"symbol": "XRPUSDT", "productType": "USDT-FUTURES", "marginMode": "isolated", "marginCoin": "USDT", )"
            R"("size": "50", "side": "sell", "orderType": "market", "tradeSide": "open", "clientOid": ")" +
                client_id + R"("})");
  // The TP executes at its trigger price of 1.6. The SL's execute price of "0" is what lets the
  // spike below close the position at market.
  EXPECT_EQ(
      bitget.requests(FakeBitget::POS_TPSL_PATH).at(0).body,
      R"({"marginCoin": "USDT", "productType": "USDT-FUTURES", "symbol": "XRPUSDT", "holdSide": "short", )"
      R"("stopSurplusTriggerPrice": "1.6", "stopSurplusTriggerType": "mark_price", "stopSurplusExecutePrice": "1.6", )"
      R"("stopLossTriggerPrice": "2.06", "stopLossTriggerType": "mark_price", "stopLossExecutePrice": "0"})");

  // A spike straight past the stop-loss: a limit at 2.06 would rest unfilled; market closes.
  bitget.set_price("XRPUSDT", 2.5);
  EXPECT_EQ(bitget.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_THAT(bitget.resting_limits(), IsEmpty());
  EXPECT_THAT(bitget.auth_refusals(), IsEmpty());
}

TEST_F(Trading, BitgetOneWayLongNamesTheTpSlPositionByDirection) {
  // In one-way mode the order has no tradeSide, and the TP/SL names its position "buy" rather than
  // "long".
  bitget.set_position_mode("one_way_mode");
  const ShortEntryResult result = open(Exchange::BITGET, BITGET, Side::LONG);
  EXPECT_EQ(result.message, "OK + TP/SL");
  EXPECT_EQ(bitget.position_size("XRPUSDT", "long"), 50.0);
  const json order = body_of(bitget.requests(FakeBitget::PLACE_ORDER_PATH).at(0));
  EXPECT_EQ(order["side"], "buy");
  EXPECT_FALSE(order.contains("tradeSide"));
  const json tpsl = body_of(bitget.requests(FakeBitget::POS_TPSL_PATH).at(0));
  EXPECT_EQ(tpsl["holdSide"], "buy");
  EXPECT_EQ(tpsl["stopSurplusTriggerPrice"], "2.4");
  EXPECT_EQ(tpsl["stopLossTriggerPrice"], "1.94");
  ASSERT_EQ(bitget.triggers().size(), 2u);
  // 2.41 crosses the TP at 2.4, so the fake fires the trigger and the long is closed.
  bitget.set_price("XRPUSDT", 2.41);
  EXPECT_EQ(bitget.position_size("XRPUSDT", "long"), 0.0);
}

// A tick of 0.005: the stop-loss at 2.013 × 1.03 = 2.07339 goes out as 2.075, not as 2.073,
// which the exchange refuses (and the position would run without a stop-loss).
TEST_F(Trading, BitgetTpSlPricesSitOnTheContractTick) {
  bitget.set_contract_fields("XRPUSDT", {{"pricePlace", "3"}, {"priceEndStep", "5"}});
  bitget.set_price("XRPUSDT", 2.013);
  // The TP is 2.013 × 0.8 = 1.6104, which is 322.08 ticks of 0.005 and rounds to 322, giving 1.61.
  // The SL is 414.678 ticks and goes to 415.
  const ShortEntryResult result = open(Exchange::BITGET, BITGET, Side::SHORT);
  EXPECT_EQ(result.message, "OK + TP/SL");
  EXPECT_EQ(result.sl_price, 2.075);
  EXPECT_EQ(result.tp_price, 1.61);
  const json tpsl = body_of(bitget.requests(FakeBitget::POS_TPSL_PATH).at(0));
  EXPECT_EQ(tpsl["stopLossTriggerPrice"], "2.075");
  EXPECT_EQ(tpsl["stopSurplusTriggerPrice"], "1.61");
  EXPECT_EQ(bitget.triggers().size(), 2u);
}

TEST_F(Trading, BitgetStepFailuresGiveTheirTexts) {
  // The leverage call fails after the plan is made, so the result already carries the planned 50
  // coins.
  bitget.queue_replies(FakeBitget::SET_LEVERAGE_PATH, {FakeBitget::failure("40797", "Exceeded the maximum leverage")});
  const ShortEntryResult leverage = open(Exchange::BITGET, BITGET, Side::SHORT);
  EXPECT_FALSE(leverage.ok);
  EXPECT_EQ(leverage.message, "레버리지 설정 실패: Exceeded the maximum leverage");
  EXPECT_EQ(leverage.quantity, 50.0);  // a flow result carries the plan

  bitget.queue_replies(FakeBitget::PLACE_ORDER_PATH,
                       {FakeBitget::failure("40762", "The order amount exceeds the balance")});
  const ShortEntryResult order = open(Exchange::BITGET, BITGET, Side::SHORT);
  EXPECT_EQ(order.message, "The order amount exceeds the balance");
  EXPECT_FALSE(order.ok);
  // A refused market order sends no TP/SL at all.
  EXPECT_THAT(bitget.requests(FakeBitget::POS_TPSL_PATH), IsEmpty());

  // Refused on both tries.
  bitget.queue_replies(FakeBitget::POS_TPSL_PATH, {FakeBitget::failure("43023", "Insufficient position"),
                                                   FakeBitget::failure("43023", "Insufficient position")});
  const ShortEntryResult tpsl = open(Exchange::BITGET, BITGET, Side::SHORT);
  // The entry stays ok because the market order filled and the position exists. stop_loss_missing
  // tells the caller the position runs without a stop-loss.
  EXPECT_TRUE(tpsl.ok);
  EXPECT_EQ(tpsl.message, "진입 OK, TP/SL 실패: Insufficient position");
  EXPECT_FALSE(tpsl.order_id.empty());
  EXPECT_TRUE(tpsl.stop_loss_missing);

  // The accounts call is the position-mode read, and its failure carries the position-mode prefix.
  bitget.queue_replies(FakeBitget::ACCOUNTS_PATH, {FakeBitget::failure("40014", "Incorrect permissions")});
  EXPECT_EQ(open(Exchange::BITGET, BITGET, Side::SHORT).message, "포지션 모드 조회 실패: Incorrect permissions");
}

// Once the market order went through, a lost TP/SL answer is a made entry without TP/SL,
// never a failed entry (which would leave the position unwatched). A TP/SL request is tried
// twice; the stop-loss still missing after that is flagged for the caller.
TEST_F(Trading, BitgetTransportFailuresAfterTheOrderKeepTheEntry) {
  // After both tries are lost, the message still carries the transport error, one warning records
  // the retry, and no trigger exists on the fake.
  bitget.queue_replies(FakeBitget::POS_TPSL_PATH, lost());  // both tries
  const ShortEntryResult lost_tpsl = open(Exchange::BITGET, BITGET, Side::SHORT);
  EXPECT_TRUE(lost_tpsl.ok);
  EXPECT_THAT(lost_tpsl.message, ::testing::StartsWith("진입 OK, TP/SL 실패: "));
  EXPECT_GT(lost_tpsl.message.size(), std::string("진입 OK, TP/SL 실패: ").size());
  EXPECT_TRUE(lost_tpsl.stop_loss_missing);
  ASSERT_EQ(lost_tpsl.warnings.size(), 1u);
  EXPECT_THAT(lost_tpsl.warnings[0], ::testing::StartsWith("TP/SL 재시도: "));
  EXPECT_THAT(bitget.triggers(), IsEmpty());

  // One lost answer: the second try sets TP and SL after a pause on the sleeper.
  bitget.queue_replies(FakeBitget::POS_TPSL_PATH, {Reply::dropped()});
  const ShortEntryResult second_try = open(Exchange::BITGET, BITGET, Side::SHORT);
  EXPECT_EQ(second_try.message, "OK + TP/SL");
  EXPECT_FALSE(second_try.stop_loss_missing);
  EXPECT_EQ(second_try.warnings.size(), 1u);
  EXPECT_EQ(bitget.triggers().size(), 2u);
  // The retry waits TPSL_RETRY_PAUSE on the sleeper, and the one warning recorded is for the
  // first, lost try.
  EXPECT_THAT(test_support::waits_of(sleeper), Contains(TPSL_RETRY_PAUSE.count()));
}

// ---- Bybit -----------------------------------------------------------------------------------

TEST_F(Trading, BybitShortAndLongOpenInHedgeModeWithTpSl) {
  const ShortEntryResult short_entry = open(Exchange::BYBIT, BYBIT, Side::SHORT);
  EXPECT_TRUE(short_entry.ok);
  EXPECT_EQ(short_entry.message, "OK");
  EXPECT_FALSE(short_entry.order_id.empty());
  // The key check, mode switch and leverage all come before the order. No separate TP/SL call
  // follows, because Bybit takes them on the order itself.
  EXPECT_EQ(paths_of(bybit.requests()),
            (std::vector<std::string>{"GET /v5/market/tickers", "GET /v5/market/instruments-info",
                                      "GET /v5/user/query-api", "POST /v5/position/switch-mode",
                                      "POST /v5/position/set-leverage", "POST /v5/order/create",
                                      "GET /v5/order/realtime"}));  // the fill, read back
  // Mode and leverage are set per symbol, and the leverage is sent equally for the buy and sell
  // sides.
  EXPECT_EQ(bybit.requests(FakeBybit::SWITCH_MODE_PATH).at(0).body,
            R"({"category": "linear", "symbol": "XRPUSDT", "mode": 3})");
  EXPECT_EQ(bybit.requests(FakeBybit::SET_LEVERAGE_PATH).at(0).body,
            R"({"category": "linear", "symbol": "XRPUSDT", "buyLeverage": "10", "sellLeverage": "10"})");
  const RecordedRequest short_order = bybit.requests(FakeBybit::ORDER_CREATE_PATH).at(0);
  const std::string link_id = body_of(short_order)["orderLinkId"];
  EXPECT_TRUE(std::regex_match(link_id, std::regex("[0-9a-f]{32}")));
  // TP and SL ride on the order, triggered by last price. The short uses positionIdx 2, and the
  // long below uses 1.
  EXPECT_EQ(short_order.body,
            R"({"category": "linear", "symbol": "XRPUSDT", "side": "Sell", "orderType": "Market", "qty": "50", )"
            R"("positionIdx": 2, "takeProfit": "1.6", "stopLoss": "2.06", "tpTriggerBy": "LastPrice", )"
            R"("slTriggerBy": "LastPrice", "orderLinkId": ")" +
                link_id + R"("})");
  EXPECT_EQ(bybit.position_size("XRPUSDT", "short"), 50.0);

  // The second entry on the symbol meets "not modified" for both mode and leverage.
  const ShortEntryResult long_entry = open(Exchange::BYBIT, BYBIT, Side::LONG);
  EXPECT_EQ(long_entry.message, "OK");
  EXPECT_TRUE(long_entry.ok);
  EXPECT_EQ(bybit.position_size("XRPUSDT", "long"), 50.0);
  const json long_order = body_of(bybit.requests(FakeBybit::ORDER_CREATE_PATH).at(1));
  EXPECT_EQ(long_order["side"], "Buy");
  EXPECT_EQ(long_order["positionIdx"], 1);
  EXPECT_EQ(long_order["takeProfit"], "2.4");
  EXPECT_EQ(long_order["stopLoss"], "1.94");
  EXPECT_NE(long_order["orderLinkId"], link_id);                    // one id per order
  EXPECT_EQ(bybit.requests(FakeBybit::QUERY_API_PATH).size(), 1u);  // the long has no key check

  bybit.set_price("XRPUSDT", 1.5);  // the short's take-profit and the long's stop-loss
  EXPECT_THAT(bybit.positions(), IsEmpty());
}

TEST_F(Trading, BybitKeyCheckRefusesReadOnlyAndUntradableKeys) {
  // Registering a modified copy of the key makes the fake answer the key query as read-only.
  FakeApiKey read_only = key_of(BYBIT);
  read_only.read_only = true;
  // The note's surrounding spaces are trimmed in the message, which shows it as "(trader)".
  read_only.note = "  trader ";
  bybit.add_api_key(read_only);
  const ShortEntryResult refused = open(Exchange::BYBIT, BYBIT, Side::SHORT);
  EXPECT_FALSE(refused.ok);
  // At most four characters of the key: the text reaches the log, the journal and Telegram.
  EXPECT_EQ(refused.message,
            "Bybit API 키가 Read-Only 입니다 (trader). 키 bb-k… → Read-Write 키 새로 발급 후 GUI에 저장하세요.");
  // A refused key stops the entry before the mode switch.
  EXPECT_THAT(bybit.requests(FakeBybit::SWITCH_MODE_PATH), IsEmpty());

  FakeApiKey no_trade = key_of(BYBIT);
  // Clearing both permission lists leaves the key with neither contract nor derivatives trading
  // rights.
  no_trade.contract_trade.clear();
  no_trade.derivatives.clear();
  bybit.add_api_key(no_trade);
  EXPECT_EQ(open(Exchange::BYBIT, BYBIT, Side::SHORT).message,
            "Bybit API 키에 Contract/Derivatives Trade 권한이 없습니다.");

  // A failed check lets the entry go on.
  bybit.add_api_key(key_of(BYBIT));
  // A failed key query is not treated as a refusal, so the entry goes ahead.
  bybit.queue_replies(FakeBybit::QUERY_API_PATH, {FakeBybit::failure(10016, "internal error")});
  EXPECT_TRUE(open(Exchange::BYBIT, BYBIT, Side::SHORT).ok);
}

TEST_F(Trading, BybitStepFailuresGiveTheirTexts) {
  const std::string denied = "Permission denied, please check your API key permissions.";
  struct Case {
    const char* path;
    Reply reply;
    Side side;
    std::string message;
  };
  // The same 10005 refusal maps to a permission hint on the short cases for mode and leverage. On
  // the long it is passed on, either prefixed with the step name or as the raw text. Other codes
  // keep the venue's text, prefixed by the step that failed.
  const std::vector<Case> cases{
      {FakeBybit::SWITCH_MODE_PATH, FakeBybit::failure(10005, denied), Side::SHORT,
       "API 키 거래 권한 없음 (Read-Write + Unified Trading)"},
      {FakeBybit::SWITCH_MODE_PATH, FakeBybit::failure(10005, denied), Side::LONG, "헷지 모드 설정 실패: " + denied},
      {FakeBybit::SWITCH_MODE_PATH, FakeBybit::failure(110024, "existing position"), Side::SHORT,
       "헷지 모드 설정 실패: existing position"},
      {FakeBybit::SET_LEVERAGE_PATH, FakeBybit::failure(10005, denied), Side::SHORT,
       "API 키 거래 권한 없음 (Read-Write + Unified Trading)"},
      {FakeBybit::SET_LEVERAGE_PATH, FakeBybit::failure(110013, "Cannot set leverage due to risk limit level."),
       Side::LONG, "레버리지 설정 실패: Cannot set leverage due to risk limit level."},
      {FakeBybit::ORDER_CREATE_PATH, FakeBybit::failure(10005, denied), Side::SHORT,
       "API 키 거래 권한 없음 (Contract Trade 권한 확인)"},
      {FakeBybit::ORDER_CREATE_PATH, FakeBybit::failure(10005, denied), Side::LONG, denied},
      {FakeBybit::ORDER_CREATE_PATH, FakeBybit::failure(110007, "ab not enough for new order"), Side::SHORT,
       "ab not enough for new order"},
  };
  for (const Case& c : cases) {
    // Each queued reply serves one request, so only the named step fails in that run and the later
    // steps are never reached.
    bybit.queue_replies(c.path, {c.reply});
    const ShortEntryResult result = open(Exchange::BYBIT, BYBIT, c.side);
    EXPECT_FALSE(result.ok) << c.path << " " << settings::to_text(c.side);
    EXPECT_EQ(result.message, c.message) << c.path << " " << settings::to_text(c.side);
  }
  // None of these refused entries left a position on the fake.
  EXPECT_THAT(bybit.positions(), IsEmpty());
}

// ---- Gate ------------------------------------------------------------------------------------

TEST_F(Trading, GateShortSwitchesToTwoWayAndClosesBySide) {
  // The account starts one-way, so the entry switches it to dual mode, sets isolated margin and
  // leverage 10 on the dual-mode path, then sells 5 contracts.
  const ShortEntryResult result = open(Exchange::GATE, GATE, Side::SHORT);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "OK");
  EXPECT_FALSE(result.order_id.empty());
  EXPECT_TRUE(gate.dual_mode());
  EXPECT_EQ(gate.margin_mode("XRP_USDT"), "ISOLATED");
  EXPECT_EQ(gate.leverage("XRP_USDT"), "10");
  EXPECT_EQ(gate.position_size("XRP_USDT", "short"), 5.0);
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::DUAL_MODE_PATH).at(0).query, "dual_mode=true");
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::leverage_path("XRP_USDT", true)).at(0).query, "leverage=10");

  const json order = body_of(gate.requests(Host::primary, FakeGate::ORDERS_PATH).at(0));
  // A short is a negative size, -5 here. Price "0" with ioc makes it a market order that fills
  // what it can and cancels the rest.
  EXPECT_EQ(order["size"], -5);
  EXPECT_EQ(order["price"], "0");
  EXPECT_EQ(order["tif"], "ioc");
  EXPECT_TRUE(std::regex_match(order["text"].get<std::string>(), std::regex("t-xrp-short-[0-9a-f]{8}")));

  // TP and then SL are posted as separate price-triggered orders of size 0, with auto_size
  // close_short and reduce_only, so they close only the short side. The TP uses rule 2 at 1.6 and
  // the SL uses rule 1 at 2.06.
  const auto triggers = gate.requests(Host::primary, FakeGate::PRICE_ORDERS_PATH);
  ASSERT_EQ(triggers.size(), 2u);
  const json tp = body_of(triggers[0]);
  const json sl = body_of(triggers[1]);
  EXPECT_EQ(tp["initial"]["auto_size"], "close_short");
  EXPECT_EQ(tp["initial"]["close"], false);
  EXPECT_EQ(tp["initial"]["reduce_only"], true);
  EXPECT_EQ(tp["initial"]["size"], 0);
  EXPECT_TRUE(std::regex_match(tp["initial"]["text"].get<std::string>(), std::regex("t-tp-[0-9a-f]{8}")));
  EXPECT_EQ(tp["trigger"], json::parse(R"({"strategy_type":0,"price_type":0,"price":"1.6","rule":2})"));
  EXPECT_EQ(sl["trigger"], json::parse(R"({"strategy_type":0,"price_type":0,"price":"2.06","rule":1})"));
  EXPECT_EQ(tp.value("order_type", ""), "close-short-position");
  EXPECT_EQ(sl.value("order_type", ""), "close-short-position");
  EXPECT_TRUE(std::regex_match(sl["initial"]["text"].get<std::string>(), std::regex("t-sl-[0-9a-f]{8}")));

  // 2.07 is above the SL at 2.06, so the fake fires it and the short is gone.
  gate.set_price("XRP_USDT", 2.07);
  EXPECT_EQ(gate.position_size("XRP_USDT", "short"), 0.0);
}

TEST_F(Trading, GateLongClosesTheLongSide) {
  // Dual mode is already on, so no switch request is sent.
  gate.set_dual_mode(true);
  const ShortEntryResult result = open(Exchange::GATE, GATE, Side::LONG);
  EXPECT_EQ(result.message, "OK");
  EXPECT_THAT(gate.requests(Host::primary, FakeGate::DUAL_MODE_PATH), IsEmpty());
  const json order = body_of(gate.requests(Host::primary, FakeGate::ORDERS_PATH).at(0));
  EXPECT_EQ(order["size"], 5);
  EXPECT_TRUE(std::regex_match(order["text"].get<std::string>(), std::regex("t-long-[0-9a-f]{8}")));
  // The long's TP uses rule 1 and its SL rule 2, the reverse of the short. Their texts carry a
  // long tag.
  const auto triggers = gate.requests(Host::primary, FakeGate::PRICE_ORDERS_PATH);
  ASSERT_EQ(triggers.size(), 2u);
  const json tp = body_of(triggers[0]);
  EXPECT_EQ(tp["initial"]["auto_size"], "close_long");
  EXPECT_EQ(tp["trigger"]["rule"], 1);
  EXPECT_EQ(tp["trigger"]["price"], "2.4");
  EXPECT_TRUE(std::regex_match(tp["initial"]["text"].get<std::string>(), std::regex("t-tp-long-[0-9a-f]{8}")));
  EXPECT_EQ(tp.value("order_type", ""), "close-long-position");
  const json sl = body_of(triggers[1]);
  EXPECT_EQ(sl.value("order_type", ""), "close-long-position");
  EXPECT_EQ(sl["trigger"]["rule"], 2);
  EXPECT_TRUE(std::regex_match(sl["initial"]["text"].get<std::string>(), std::regex("t-sl-long-[0-9a-f]{8}")));

  // 1.9 is below the long's SL at 1.94.
  gate.set_price("XRP_USDT", 1.9);
  EXPECT_EQ(gate.position_size("XRP_USDT", "long"), 0.0);
}

// An account holding positions cannot switch to two-way: it trades one-way, and its
// trigger orders close the whole position (close true, no auto_size, which one-way refuses).
TEST_F(Trading, GateOneWayFallbackWhileHoldingPositions) {
  gate.set_price("ABC_USDT", 1.0);
  // Holding an ABC_USDT long keeps the account from switching to dual mode. The entry therefore
  // uses CROSS_MODE_PATH and the one-way leverage path.
  gate.set_position("ABC_USDT", "long", 2);
  const ShortEntryResult result = open(Exchange::GATE, GATE, Side::SHORT);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "OK (헷지 미적용·단방향 격리)");
  EXPECT_FALSE(gate.dual_mode());
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::CROSS_MODE_PATH).size(), 1u);
  EXPECT_EQ(gate.requests(Host::primary, FakeGate::leverage_path("XRP_USDT", false)).size(), 1u);
  const auto triggers = gate.requests(Host::primary, FakeGate::PRICE_ORDERS_PATH);
  ASSERT_EQ(triggers.size(), 2u);
  for (const auto& trigger : triggers) {
    const json initial = body_of(trigger)["initial"];
    EXPECT_EQ(initial["close"], true);
    EXPECT_FALSE(initial.contains("auto_size"));
    EXPECT_EQ(initial["size"], 0);
    EXPECT_EQ(body_of(trigger).value("order_type", ""), "close-short-position");
  }
  EXPECT_EQ(gate.triggers().size(), 2u);
  // 1.59 crosses this short's TP at 1.6. The ABC long is untouched because the triggers name
  // XRP_USDT.
  gate.set_price("XRP_USDT", 1.59);
  EXPECT_EQ(gate.position_size("XRP_USDT", "short"), 0.0);
  EXPECT_EQ(gate.position_size("ABC_USDT", "long"), 2.0);
}

// Gate's TP/SL go with the position they guard. A trade closed at its deadline leaves no
// trigger behind: the next trade on the contract and side, entered at another price, keeps
// its position when the price crosses the first trade's stop-loss, and its own stop-loss
// still closes it.
TEST_F(Trading, GateTpSlGoWhenTheirPositionCloses) {
  for (const bool two_way : {true, false}) {
    // Each pass opens a trade, closes it and opens a second one, on a two-way account and then on
    // a one-way account.
    SCOPED_TRACE(two_way ? "two-way" : "one-way");
    gate.set_price("XRP_USDT", 2.0);
    if (!two_way) {  // a position held elsewhere keeps the account one-way
      gate.set_dual_mode(false);
      gate.set_price("ABC_USDT", 1.0);
      gate.set_position("ABC_USDT", "long", 2);
    }
    const ShortEntryResult first = open(Exchange::GATE, Side::SHORT);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.sl_price, 2.06);
    EXPECT_EQ(gate.dual_mode(), two_way);
    // The first trade is closed by hand with its own quantity. The check that follows shows its
    // triggers left with it.
    ASSERT_TRUE(close_position(Exchange::GATE, GATE, "XRP", Side::SHORT, *first.quantity, {}, access).ok);
    EXPECT_EQ(gate.position_size("XRP_USDT", "short"), 0.0);

    gate.set_price("XRP_USDT", 2.05);
    const ShortEntryResult second = open(Exchange::GATE, Side::SHORT);
    ASSERT_TRUE(second.ok) << second.message;
    // The second entry at 2.05 has its SL at 2.05 × 1.03 = 2.1115.
    EXPECT_EQ(second.sl_price, 2.1115);
    gate.set_price("XRP_USDT", 2.07);  // past the first trade's stop-loss, short of the second's
    EXPECT_EQ(gate.position_size("XRP_USDT", "short"), *second.quantity);
    // 2.12 is above 2.1115, so only now does the second trade's own SL close it.
    gate.set_price("XRP_USDT", 2.12);
    EXPECT_EQ(gate.position_size("XRP_USDT", "short"), 0.0);
  }
  EXPECT_EQ(gate.position_size("ABC_USDT", "long"), 2.0);
}

// A minimum quantity may push an order past its target value, but never past 1.15 times it:
// at 2.0 USDT a target of 100 USDT goes out as a minimum of 55 coins (110 USDT), not as
// one of 150 coins (300 USDT) or one Gate contract of 100 coins (200 USDT).
TEST_F(Trading, NoOrderIsWorthMoreThanItsMarginAllows) {
  struct Case {
    Exchange exchange;
    Side side;
    const char* message;  // empty: the entry goes through
  };
  // With a minimum of 150 coins, the order is worth 150 × 2.0 = 300 USDT, more than 1.15 × 100 =
  // 115. On Gate, 50 coins is 0.5 of a 100-coin contract, which is lifted to one contract, worth
  // 200.
  const char* const coins_300 = "수량 오류: 예상 300.0 USDT (목표 100 USDT, 계약배수 1)";
  const char* const contract_200 = "수량 오류: 예상 200.0 USDT (목표 100 USDT, 계약배수 100)";
  // These fields stay set for the whole loop, so every venue and side meets the oversized minimum.
  bitget.set_contract_fields("XRPUSDT", {{"minTradeNum", "150"}});
  bybit.set_contract_fields("XRPUSDT", {{"lotSizeFilter", {{"qtyStep", "1"}, {"minOrderQty", "150"}}}});
  gate.set_contract_fields("XRP_USDT", {{"quanto_multiplier", "100"}});
  for (const Case& c :
       {Case{Exchange::BITGET, Side::SHORT, coins_300}, Case{Exchange::BITGET, Side::LONG, coins_300},
        Case{Exchange::BYBIT, Side::SHORT, coins_300}, Case{Exchange::BYBIT, Side::LONG, coins_300},
        Case{Exchange::GATE, Side::SHORT, contract_200}, Case{Exchange::GATE, Side::LONG, contract_200}}) {
    const ShortEntryResult refused = open(c.exchange, c.side);
    EXPECT_FALSE(refused.ok) << settings::to_text(c.exchange) << " " << settings::to_text(c.side);
    EXPECT_EQ(refused.message, c.message) << settings::to_text(c.exchange) << " " << settings::to_text(c.side);
  }
  EXPECT_THAT(bitget.requests(FakeBitget::PLACE_ORDER_PATH), IsEmpty());
  EXPECT_THAT(bybit.requests(FakeBybit::ORDER_CREATE_PATH), IsEmpty());
  EXPECT_THAT(gate.requests(Host::primary, FakeGate::ORDERS_PATH), IsEmpty());

  // A minimum of 55 coins is 110 USDT, within the 115 cap, so the long goes through.
  bybit.set_contract_fields("XRPUSDT", {{"lotSizeFilter", {{"qtyStep", "1"}, {"minOrderQty", "55"}}}});
  const ShortEntryResult within = open(Exchange::BYBIT, BYBIT, Side::LONG);
  EXPECT_TRUE(within.ok) << within.message;
  EXPECT_EQ(bybit.position_size("XRPUSDT", "long"), 55.0);
}

TEST_F(Trading, GateFailuresGiveTheirTexts) {
  struct Case {
    const char* path;
    Reply reply;
    const char* message;
  };
  // The failures run in order: accounts, dual mode, isolated margin on the dual path, leverage on
  // the dual path, and the order itself.
  const std::vector<Case> cases{
      {FakeGate::ACCOUNTS_PATH, FakeGate::failure("USER_NOT_FOUND", "please transfer funds first"),
       "계정 조회 실패: please transfer funds first"},
      {FakeGate::DUAL_MODE_PATH, FakeGate::failure("ORDER_PENDING", "orders pending"),
       "헷지 모드 설정 실패: orders pending"},
      {FakeGate::DUAL_CROSS_MODE_PATH, FakeGate::failure("INTERNAL", "busy", 500), "격리 마진 설정 실패: busy"},
      {"/api/v4/futures/usdt/dual_comp/positions/XRP_USDT/leverage",
       FakeGate::failure("LEVERAGE_TOO_HIGH", "leverage too high"), "레버리지 설정 실패: leverage too high"},
      {FakeGate::ORDERS_PATH, FakeGate::failure("INSUFFICIENT_AVAILABLE", "balance not enough"), "balance not enough"},
  };
  for (const Case& c : cases) {
    // Each reply serves one request, so the steps before the failing one succeed in that run.
    gate.queue_replies(Host::primary, c.path, {c.reply});
    const ShortEntryResult result = open(Exchange::GATE, GATE, Side::SHORT);
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_EQ(result.message, c.message) << c.path;
    // Each failure comes after the plan, so the result carries the 5-contract plan quantity.
    EXPECT_EQ(result.quantity, 5.0) << c.path;
  }
  EXPECT_THAT(gate.positions(), IsEmpty());
}

TEST_F(Trading, GateTriggerFailuresStillReportTheEntry) {
  // Each trigger order fails on both of its tries.
  const Reply bad_trigger = FakeGate::failure("INVALID_PARAM_VALUE", "bad trigger");
  // Four replies in order: the TP's two tries are refused, then the SL's two tries are dropped.
  // The SL's text is therefore the transport error.
  gate.queue_replies(Host::primary, FakeGate::PRICE_ORDERS_PATH,
                     {bad_trigger, bad_trigger, Reply::dropped(), Reply::dropped()});
  const ShortEntryResult short_entry = open(Exchange::GATE, GATE, Side::SHORT);
  EXPECT_TRUE(short_entry.ok);
  EXPECT_THAT(short_entry.message, ::testing::StartsWith("진입 OK, TP:bad trigger · SL:"));
  EXPECT_GT(short_entry.message.size(), std::string("진입 OK, TP:bad trigger · SL:").size());
  EXPECT_EQ(gate.position_size("XRP_USDT", "short"), 5.0);
  EXPECT_TRUE(short_entry.stop_loss_missing);

  // Only the take-profit is missing: the stop-loss bounds the loss.
  gate.queue_replies(
      Host::primary, FakeGate::PRICE_ORDERS_PATH,
      {FakeGate::failure("INVALID_PARAM_VALUE", "bad"), FakeGate::failure("INVALID_PARAM_VALUE", "bad")});
  // The TP's two tries are refused, and the SL is set on its first try.
  const ShortEntryResult long_entry = open(Exchange::GATE, GATE, Side::LONG);
  EXPECT_TRUE(long_entry.ok);
  EXPECT_EQ(long_entry.message, "진입 OK, TP/SL 일부 실패");
  EXPECT_FALSE(long_entry.stop_loss_missing);
}

// Gate answers a market order with what filled of it. An order that filled nothing opened
// nothing: the entry fails, and no TP/SL is sent. One that filled in part enters with what
// filled, at its price, under the planned TP/SL.
TEST_F(Trading, GateEntersWithWhatTheOrderFilled) {
  // A depth of 0 means the book fills none of the ioc order.
  gate.set_depth("XRP_USDT", 0, 2.0);
  const ShortEntryResult none = open(Exchange::GATE, Side::SHORT);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, "체결 없음 (finish_as ioc)");
  EXPECT_THAT(gate.requests(Host::primary, FakeGate::PRICE_ORDERS_PATH), IsEmpty());
  EXPECT_THAT(gate.positions(), IsEmpty());

  // 3 of the 5 planned contracts fill at 2.01. TP 2.01 × 1.2 = 2.412, SL 2.01 × 0.97 = 1.9497, and
  // the value is 3 × 10 × 2.01 = 60.3.
  gate.set_depth("XRP_USDT", 3, 2.01);
  const ShortEntryResult part = open(Exchange::GATE, Side::LONG);
  EXPECT_TRUE(part.ok) << part.message;
  EXPECT_EQ(part.message, "OK");
  EXPECT_EQ(part.quantity, 3.0);
  EXPECT_EQ(part.entry_price, 2.01);
  // Placed after the fill, the TP/SL are taken from it.
  EXPECT_DOUBLE_EQ(*part.tp_price, 2.412);
  EXPECT_DOUBLE_EQ(*part.sl_price, 1.9497);
  EXPECT_DOUBLE_EQ(*part.estimated_notional_usdt, 60.3);
  EXPECT_EQ(gate.position_size("XRP_USDT", "long"), 3.0);
  EXPECT_EQ(gate.triggers().size(), 2u);
}

// ---- Orders whose answer was lost -----------------------------------------------------------

// The order request's answer never arrives. Only the order itself, asked for by the id it
// was sent with, tells whether it filled: a position of the same market and side (another
// trade's, or one opened by hand) proves nothing. Here such a position is always there.
class LostOrderAnswer : public Trading {
 protected:
  // Starting Bybit in hedge mode and Gate in dual mode lets a position on the traded side exist
  // before the entry. On Gate a held position would otherwise keep the account one-way, as
  // GateOneWayFallbackWhileHoldingPositions shows.
  LostOrderAnswer() {
    bybit.set_hedge_mode("XRPUSDT", true);
    gate.set_dual_mode(true);
  }

  // All three fakes share FakeExchangeState, so a case can set positions, depth and lookup delays
  // without knowing the venue.
  FakeExchangeState& fake(Exchange exchange) {
    if (exchange == Exchange::BITGET) return bitget;
    if (exchange == Exchange::BYBIT) return bybit;
    return gate;
  }
  static std::string market(Exchange exchange) { return exchange == Exchange::GATE ? "XRP_USDT" : "XRPUSDT"; }
  // The questions the exchange was asked about an order.
  std::size_t lookups(Exchange exchange) {
    if (exchange == Exchange::BITGET) return bitget.requests(FakeBitget::ORDER_DETAIL_PATH).size();
    if (exchange == Exchange::BYBIT) return bybit.requests(FakeBybit::ORDER_REALTIME_PATH).size();
    // A lookup of one order is ORDERS_PATH followed by a slash and the id. The trailing slash sets
    // it apart from the order post itself.
    const std::string one_order = std::string(FakeGate::ORDERS_PATH) + "/";
    const auto requests = gate.requests(Host::primary);
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& request) {
      return request.path.starts_with(one_order);
    }));
  }
  void queue_order_replies(Exchange exchange, std::vector<Reply> replies) {
    // The replies go to the order-placing path only, so the public reads and settings calls before
    // the order are answered normally.
    if (exchange == Exchange::BITGET) bitget.queue_replies(FakeBitget::PLACE_ORDER_PATH, std::move(replies));
    if (exchange == Exchange::BYBIT) bybit.queue_replies(FakeBybit::ORDER_CREATE_PATH, std::move(replies));
    if (exchange == Exchange::GATE) gate.queue_replies(Host::primary, FakeGate::ORDERS_PATH, std::move(replies));
  }
};

// A thin book fills the order in part at 2.01: the entry carries what really filled, and
// the position gets its exchange-side TP/SL.
TEST_F(LostOrderAnswer, AnOrderThatFilledMakesTheEntryWithItsRealFill) {
  struct Case {
    Exchange exchange;
    Side side;
    double earlier;  // the other trade's position
    double filled;   // of 50 coins, or 5 Gate contracts
    const char* message;
  };
  for (const Case& c : {Case{Exchange::BITGET, Side::SHORT, 7, 30, "OK + TP/SL"},
                        Case{Exchange::BYBIT, Side::LONG, 7, 30, "OK"}, Case{Exchange::GATE, Side::LONG, 2, 3, "OK"}}) {
    // earlier is the other trade's position, and filled is how much the thin book lets the lost
    // order take.
    fake(c.exchange).set_position(market(c.exchange), text(c.side), c.earlier);
    fake(c.exchange).set_depth(market(c.exchange), c.filled, 2.01);
    // answer_lost lets the order reach the fake, which fills it, and then loses the reply.
    queue_order_replies(c.exchange, test_support::answer_lost());
    const ShortEntryResult result = open(c.exchange, c.side);
    EXPECT_TRUE(result.ok) << settings::to_text(c.exchange) << ": " << result.message;
    EXPECT_EQ(result.message, c.message) << settings::to_text(c.exchange);
    EXPECT_EQ(result.quantity, c.filled) << settings::to_text(c.exchange);
    EXPECT_EQ(result.entry_price, 2.01) << settings::to_text(c.exchange);
    EXPECT_FALSE(result.order_id.empty()) << settings::to_text(c.exchange);
    // The fake's position grows by the fill, for example 7 + 30. The result reports only the 30
    // filled by this order.
    EXPECT_EQ(fake(c.exchange).position_size(market(c.exchange), text(c.side)), c.earlier + c.filled)
        << settings::to_text(c.exchange);
    EXPECT_EQ(fake(c.exchange).triggers().size(), 2u) << settings::to_text(c.exchange);
  }
}

// The order never reached the exchange, or reached it and filled nothing: the entry fails
// with the transport error, and nothing is sent to the other trade's position.
TEST_F(LostOrderAnswer, AnOrderThatDidNotFillFailsTheEntry) {
  struct Case {
    Exchange exchange;
    Side side;
    bool reached;  // the order reached a book that filled none of it
  };
  for (const Case& c : {Case{Exchange::BITGET, Side::SHORT, false}, Case{Exchange::BITGET, Side::SHORT, true},
                        Case{Exchange::BYBIT, Side::LONG, false}, Case{Exchange::BYBIT, Side::LONG, true},
                        Case{Exchange::GATE, Side::LONG, false}, Case{Exchange::GATE, Side::SHORT, true}}) {
    const std::string where = std::string(settings::to_text(c.exchange)) + (c.reached ? " reached" : " never reached");
    // The other trade's 7 is on the fake before the entry, so it must survive unchanged.
    fake(c.exchange).set_position(market(c.exchange), text(c.side), 7);
    const double before = fake(c.exchange).position_size(market(c.exchange), text(c.side));
    fake(c.exchange).set_depth(market(c.exchange), 0, 2.0);
    // An order goes out on a connection of its own, which is never retried: one drop.
    queue_order_replies(c.exchange, c.reached ? test_support::answer_lost() : std::vector{Reply::dropped()});
    const std::size_t asked_before = lookups(c.exchange);
    const ShortEntryResult result = open(c.exchange, c.side);
    EXPECT_FALSE(result.ok) << where;
    EXPECT_THAT(result.message, Not(IsEmpty())) << where;
    EXPECT_FALSE(result.quantity.has_value()) << where;
    EXPECT_EQ(fake(c.exchange).position_size(market(c.exchange), text(c.side)), before) << where;
    // A finished order that filled nothing settles at the first answer; an order the
    // exchange never heard of only after every question found nothing.
    EXPECT_EQ(lookups(c.exchange) - asked_before, c.reached ? 1u : static_cast<std::size_t>(LOST_ORDER_LOOKUPS))
        << where;
    EXPECT_THAT(result.message, Not(HasSubstr("주문 확인 실패"))) << where;
  }
  EXPECT_THAT(bitget.requests(FakeBitget::POS_TPSL_PATH), IsEmpty());
  EXPECT_THAT(gate.requests(Host::primary, FakeGate::PRICE_ORDERS_PATH), IsEmpty());
  EXPECT_THAT(bitget.triggers(), IsEmpty());
  EXPECT_THAT(bybit.triggers(), IsEmpty());
  EXPECT_THAT(gate.triggers(), IsEmpty());
}

// The order filled, but every question about it is lost too: nothing confirms the entry.
TEST_F(LostOrderAnswer, ALostLookupFailsTheEntry) {
  std::vector<Reply> every_question_lost;
  // lost() is repeated once per lookup, so every lookup, retries included, meets a lost answer.
  for (int asked = 0; asked < LOST_ORDER_LOOKUPS; ++asked) {
    for (const auto& reply : lost()) every_question_lost.push_back(reply);
  }
  bitget.queue_replies(FakeBitget::PLACE_ORDER_PATH, test_support::answer_lost());
  bitget.queue_replies(FakeBitget::ORDER_DETAIL_PATH, every_question_lost);
  const ShortEntryResult bitget_result = open(Exchange::BITGET, Side::SHORT);
  EXPECT_FALSE(bitget_result.ok);
  // Since nothing confirms the fill, the entry fails with the order-check text and no TP/SL is
  // sent.
  EXPECT_THAT(bitget_result.message, HasSubstr("주문 확인 실패"));
  EXPECT_THAT(bitget.requests(FakeBitget::ORDER_DETAIL_PATH), Not(IsEmpty()));
  EXPECT_THAT(bitget.requests(FakeBitget::POS_TPSL_PATH), IsEmpty());

  bybit.queue_replies(FakeBybit::ORDER_CREATE_PATH, test_support::answer_lost());
  bybit.queue_replies(FakeBybit::ORDER_REALTIME_PATH, every_question_lost);
  const ShortEntryResult bybit_result = open(Exchange::BYBIT, Side::LONG);
  EXPECT_FALSE(bybit_result.ok);
  // Bybit's lookups are asked as well, and this check only proves that they happened.
  EXPECT_THAT(bybit.requests(FakeBybit::ORDER_REALTIME_PATH), Not(IsEmpty()));
}

// A question that gets no answer, or one that says nothing, is asked again after a pause;
// the answer settles the entry.
TEST_F(LostOrderAnswer, AnUnansweredLookupIsAskedAgain) {
  struct Case {
    const char* name;
    Reply first_answer;
  };
  // Three first answers that say nothing: a rate limit, an HTML gateway page and a body cut short
  // after 9 bytes.
  for (const Case& c : {Case{"rate limited", FakeBitget::rate_limited()},
                        Case{"gateway error", Reply::text("<html>502 Bad Gateway</html>", 502)},
                        Case{"cut short", Reply::truncated(R"({"code":"00000","msg":"success","data":{}})", 9)}}) {
    SCOPED_TRACE(c.name);
    bitget.queue_replies(FakeBitget::PLACE_ORDER_PATH, test_support::answer_lost());
    bitget.queue_replies(FakeBitget::ORDER_DETAIL_PATH, {c.first_answer});
    // The warning records that the fill was confirmed by looking up the order.
    const ShortEntryResult result = open(Exchange::BITGET, Side::SHORT);
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.quantity, 50.0);
    ASSERT_FALSE(result.warnings.empty());
    EXPECT_THAT(result.warnings[0], HasSubstr("주문 조회로 체결 확인"));
  }
  // Each of the three cases needs two lookups, one unclear and one answered, so 3 × 2 = 6 detail
  // requests in all.
  EXPECT_EQ(bitget.requests(FakeBitget::ORDER_DETAIL_PATH).size(), 6u);
  EXPECT_THAT(test_support::waits_of(sleeper), Contains(LOST_ORDER_PAUSE.count()));
}

// A gateway error, a mangled body or Bybit's "internal error" may come back for an order
// that reached the book: the order is asked for before the entry is given up.
TEST_F(LostOrderAnswer, AnUnclearOrderAnswerIsSettledByAskingForTheOrder) {
  struct Case {
    Exchange exchange;
    Side side;
    Reply answer;
    bool served;
  };
  // A gateway page and a JSON body cut off mid-object, both with no readable order result.
  const Reply gateway = Reply::text("<html>504 Gateway Time-out</html>", 504);
  const Reply mangled = Reply::json(R"({"retCode":0,"retMsg":"OK","result":{"orderId":)");
  for (const Case& c :
       {Case{Exchange::BITGET, Side::SHORT, gateway, true},
        Case{Exchange::BITGET, Side::SHORT, FakeBitget::failure("50001", "system busy", 500), false},
        Case{Exchange::BYBIT, Side::LONG, mangled, true}, Case{Exchange::BYBIT, Side::LONG, mangled, false},
        Case{Exchange::BYBIT, Side::SHORT, FakeBybit::failure(10016, "Internal error."), true},
        Case{Exchange::BYBIT, Side::SHORT, FakeBybit::failure(10016, "Internal error."), false},
        Case{Exchange::GATE, Side::SHORT, gateway, true},
        Case{Exchange::GATE, Side::LONG, FakeGate::failure("SERVER_ERROR", "try later", 503), false}}) {
    const std::string where = std::string(settings::to_text(c.exchange)) + (c.served ? " served" : " not served");
    const double before = fake(c.exchange).position_size(market(c.exchange), text(c.side));
    // served_then lets the order reach the fake before the unclear answer comes back. Without it
    // the order never arrives, and the lookup must find nothing.
    queue_order_replies(c.exchange, {c.served ? fakes::QueuedReplies::served_then(c.answer) : c.answer});
    const ShortEntryResult result = open(c.exchange, c.side);
    const double after = fake(c.exchange).position_size(market(c.exchange), text(c.side));
    EXPECT_EQ(result.ok, c.served) << where << ": " << result.message;
    // The position must grow exactly when the order was served, and the result must then report
    // that growth as its quantity.
    EXPECT_EQ(after > before, c.served) << where;
    if (c.served) {
      EXPECT_EQ(result.quantity, after - before) << where;
      EXPECT_FALSE(result.stop_loss_missing) << where;
    }
  }
}

// The order reached the book a moment after its answer was lost: the first questions find
// no such order (Bybit's empty list, Gate's ORDER_NOT_FOUND, Bitget's 40109), and the
// exchange is asked again, pausing on the sleeper for a few seconds in all, before the entry
// is given up.
TEST_F(LostOrderAnswer, AnOrderNotKnownYetIsAskedForAgain) {
  for (const Exchange exchange : settings::EXCHANGES) {
    SCOPED_TRACE(settings::to_text(exchange));
    // The fake denies knowing the order for three lookups, so the fourth finds it, and the count
    // of lookups must be exactly 4.
    fake(exchange).set_order_lookup_delay(3);
    queue_order_replies(exchange, test_support::answer_lost());
    const core::Seconds waited_before = sleeper.total_waited();
    const ShortEntryResult result = open(exchange, Side::SHORT);
    const core::Seconds waited = sleeper.total_waited() - waited_before;
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.quantity, exchange == Exchange::GATE ? 5.0 : 50.0);
    EXPECT_FALSE(result.stop_loss_missing);
    EXPECT_EQ(lookups(exchange), 4u);
    // The pauses between the lookups must add up to more than zero and no more than 10 seconds.
    EXPECT_GT(waited.count(), 0.0);
    EXPECT_LE(waited.count(), 10.0);
    EXPECT_EQ(fake(exchange).position_size(market(exchange), "short"), result.quantity.value_or(0.0));
  }
}

// An answer whose shape the venue does not know — a success code of the wrong type, a Gate
// order without its fill — tells nothing of the order: it is asked for, and the entry stands
// with what really filled (here a thin book's part fill). A clear refusal fails the entry
// without a question.
TEST_F(LostOrderAnswer, AnOrderAnswerOfAnUnknownShapeIsSettledByAskingForTheOrder) {
  struct Case {
    Exchange exchange;
    Reply answer;
    bool served;
    const char* message;
  };
  // The first three answers look like success but have the wrong shape: a string retCode, a
  // numeric code, and a Gate order with no fill fields. The last three are clear refusals.
  const std::vector<Case> cases{
      {Exchange::BYBIT,
       Reply::json(R"({"retCode":"0","retMsg":"OK","result":{"orderId":"1","orderLinkId":""},"retExtInfo":{},"time":1})"),
       true, "OK"},
      {Exchange::BITGET,
       Reply::json(R"({"code":0,"msg":"success","requestTime":1,"data":{"orderId":"1","clientOid":""}})"), true,
       "OK + TP/SL"},
      {Exchange::GATE, Reply::json(R"({"id":58828225842,"status":"finished","contract":"XRP_USDT"})", 201), true, "OK"},
      {Exchange::BYBIT, FakeBybit::failure(110007, "ab not enough for new order"), false,
       "ab not enough for new order"},
      {Exchange::BITGET, FakeBitget::failure("40762", "The order amount exceeds the balance"), false,
       "The order amount exceeds the balance"},
      {Exchange::GATE, FakeGate::failure("INSUFFICIENT_AVAILABLE", "balance not enough"), false,
       "balance not enough"},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(settings::to_text(c.exchange)) + " " + c.answer.body;
    // The thin book fills 30 of 50 coins, or 3 of 5 Gate contracts, at 2.01.
    const double filled = c.exchange == Exchange::GATE ? 3.0 : 30.0;
    fake(c.exchange).set_depth(market(c.exchange), filled, 2.01);
    const double before = fake(c.exchange).position_size(market(c.exchange), "short");
    const std::size_t asked_before = lookups(c.exchange);
    queue_order_replies(c.exchange, {c.served ? fakes::QueuedReplies::served_then(c.answer) : c.answer});
    const ShortEntryResult result = open(c.exchange, Side::SHORT);
    EXPECT_EQ(result.ok, c.served) << where << ": " << result.message;
    EXPECT_EQ(result.message, c.message) << where;
    if (c.served) {
      EXPECT_EQ(result.quantity, filled) << where;
      EXPECT_EQ(result.entry_price, 2.01) << where;
      EXPECT_EQ(fake(c.exchange).position_size(market(c.exchange), "short"), before + filled) << where;
      EXPECT_GT(lookups(c.exchange), asked_before) << where;
    } else {
      // A clear refusal is taken as it stands, and the order is never looked up.
      EXPECT_EQ(lookups(c.exchange), asked_before) << where;
    }
  }
}

TEST_F(Trading, NoKeyOrSecretInAnyMessage) {
  FakeApiKey read_only = key_of(BYBIT);
  read_only.read_only = true;
  bybit.add_api_key(read_only);
  // With the fake echoing its signing errors, a message copied through from a reply would carry
  // whatever that reply repeats.
  bybit.set_sign_error_echo(true);
  // Each message comes from a failed entry: a read-only key, a wrong Bybit secret, a wrong Bitget
  // passphrase and a wrong Gate secret.
  const ExchangeCredentials wrong_secret{"bb-key-1", "bb-other-secret", ""};
  std::vector<std::string> messages{
      open(Exchange::BYBIT, BYBIT, Side::SHORT).message, open(Exchange::BYBIT, wrong_secret, Side::LONG).message,
      open(Exchange::BITGET, {"bg-key-1", "bg-secret-1", "wrong-pass"}, Side::SHORT).message,
      open(Exchange::GATE, {"gt-key-1", "gt-wrong-secret", ""}, Side::SHORT).message};
  // Every message is checked against every key, secret and passphrase used here, including those
  // of the other venues.
  for (const auto& message : messages) {
    for (const char* secret : {"bb-key-1", "bb-secret-1", "bb-other-secret", "bg-secret-1", "wrong-pass", "bg-pass-1",
                               "gt-key-1", "gt-wrong-secret"}) {
      EXPECT_THAT(message, Not(HasSubstr(secret))) << message;
    }
  }
}

}  // namespace
}  // namespace kestovan::exchange
