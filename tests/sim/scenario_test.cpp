/*
 * Tests how a scenario JSON object is read into its Scenario record. They cover a document that
 * uses every member, the defaults an empty object gets, and the exact refusal text for each kind
 * of bad input, which names the offending member path. They also cover loading from disk, the
 * agreement between the shipped demo scenario and its copy in the README, and the straight-line
 * price path of a scenario coin.
 */
#include "simulator/scenario.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::sim {
namespace {

using nlohmann::ordered_json;
using settings::Exchange;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Text that is not valid JSON fails inside nlohmann's parser before parse_scenario is reached, so
// only well-formed JSON is passed through this helper.
Scenario parse(const std::string& text) { return parse_scenario(ordered_json::parse(text)); }

// Each top-level member appears once, so a member the reader silently drops shows up as a field
// still at its default below.
TEST(Scenario, AFullScenarioReadsIntoItsRecord) {
  const Scenario scenario = parse(R"({
    "description": "one of each",
    "start": "first_board_request",
    "speed": 2,
    "exchanges": [
      {"exchange": "bitget", "keys": [{"api_key": "k", "secret": "s", "passphrase": "p"}], "balance_usdt": 250},
      {"exchange": "gate"}
    ],
    "coins": [{"coin": "XRP", "exchanges": ["bitget", "gate"],
               "path": [{"at_seconds": 0, "price": 2}, {"at_seconds": 90, "price": 1.8}]}],
    "announcements": [
      {"board": "upbit", "kind": "listing", "coin": "NEW", "name": "뉴코인", "at_seconds": 30,
       "trading_start_after_minutes": 90},
      {"board": "binance", "kind": "delisting", "coin": "OLD", "at_seconds": 5, "title": "Binance Will Delist OLD"}
    ],
    "faults": [{"exchange": "gate", "path": "/api/v4/futures/usdt/orders", "reply": "venue_error",
                "code": "BALANCE_NOT_ENOUGH", "message": "balance not enough", "count": 2, "host": "futures"}],
    "telegram": {"token": "1:abc", "chat_id": "42"},
    "strategy_options": {"warning_entry_delay_minutes": 0, "warning_take_profit_pct": 0.05, "enable_listing_long": true}
  })");
  EXPECT_EQ(scenario.description, "one of each");
  EXPECT_EQ(scenario.start, ClockStart::first_board_request);
  EXPECT_EQ(scenario.speed, 2.0);
  ASSERT_EQ(scenario.exchanges.size(), 2u);
  // A Bitget key keeps all three parts, and the given balance_usdt of 250 replaces the default.
  EXPECT_EQ(scenario.exchanges[0], (ScenarioExchange{Exchange::BITGET, {{"k", "s", "p"}}, 250.0}));
  // An entry naming only the exchange gets no keys and a balance of 1000.
  EXPECT_EQ(scenario.exchanges[1], (ScenarioExchange{Exchange::GATE, {}, 1000.0}));
  ASSERT_EQ(scenario.coins.size(), 1u);
  EXPECT_THAT(scenario.coins[0].exchanges, ElementsAre(Exchange::BITGET, Exchange::GATE));
  ASSERT_EQ(scenario.announcements.size(), 2u);
  EXPECT_EQ(scenario.announcements[0].name, "뉴코인");
  EXPECT_EQ(scenario.announcements[0].trading_start_after_minutes, 90.0);
  EXPECT_EQ(scenario.announcements[1].name, "OLD");  // the ticker when no name is given
  // A delisting that gives no delisting_after_hours is read with 24 hours.
  EXPECT_EQ(scenario.announcements[1].delisting_after_hours, 24.0);
  EXPECT_EQ(scenario.announcements[1].title, "Binance Will Delist OLD");
  ASSERT_EQ(scenario.faults.size(), 1u);
  EXPECT_EQ(scenario.faults[0].reply, FaultReply::venue_error);
  EXPECT_EQ(scenario.faults[0].count, 2);
  // "host": "futures" on a Gate fault is held as this flag, not as text.
  EXPECT_TRUE(scenario.faults[0].gate_futures_host);
  EXPECT_EQ(scenario.telegram, (TelegramBot{"1:abc", "42"}));
  // Fields absent from the JSON must equal those of a default-constructed StrategyTiming, so only
  // the three given options differ.
  settings::StrategyTiming options;
  options.warning_entry_delay_minutes = 0;
  options.warning_take_profit_pct = 0.05;
  options.enable_listing_long = true;
  EXPECT_EQ(scenario.strategy_options, options);
}

// An empty object is a valid scenario: every member is optional.
TEST(Scenario, AnEmptyScenarioRunsTheServicesWithNothingOnThem) {
  const Scenario scenario = parse("{}");
  EXPECT_EQ(scenario.start, ClockStart::immediately);
  EXPECT_EQ(scenario.speed, 1.0);
  EXPECT_TRUE(scenario.exchanges.empty());
  EXPECT_EQ(scenario.strategy_options, settings::StrategyTiming::defaults());
  // A telegram token is present even though the JSON has no telegram member.
  EXPECT_FALSE(scenario.telegram.token.empty());
}

// A refusal names the member by its full path, with array indexes, such as
// exchanges[0].keys[0].passphrase, so a user can find it in a large file.
TEST(Scenario, EveryRefusalNamesTheBadMember) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The cases cover several kinds of check: shape (array instead of object), unknown names, enum
  // text, duplicate exchanges (the second one is blamed), key parts that depend on the exchange,
  // ranges (speed above 0, balance at or above 0, price above 0), tickers that are not upper case,
  // path times that must strictly increase, which announcement kinds each board allows, faults
  // that depend on the reply and venue, and strategy option types.
  const std::vector<Case> cases{
      {R"([])", "scenario: expected an object"},
      {R"({"speed": 0})", "speed: expected a number above 0"},
      {R"({"sped": 2})", "sped: unknown member"},
      {R"({"start": "later"})", "start: 'later' is none of immediately, first_board_request"},
      {R"({"exchanges": [{"exchange": "kraken"}]})", "exchanges[0].exchange: 'kraken' is none of bitget, bybit, gate"},
      {R"({"exchanges": [{"exchange": "bybit"}, {"exchange": "bybit"}]})", "exchanges[1].exchange: named twice"},
      {R"({"exchanges": [{"exchange": "bitget", "keys": [{"api_key": "k", "secret": "s"}]}]})",
       "exchanges[0].keys[0].passphrase: missing"},
      {R"({"exchanges": [{"exchange": "bybit", "keys": [{"api_key": "k", "secret": "s", "passphrase": "p"}]}]})",
       "exchanges[0].keys[0].passphrase: only Bitget keys have a passphrase"},
      {R"({"exchanges": [{"exchange": "bybit", "keys": [{"api_key": "", "secret": "s"}]}]})",
       "exchanges[0].keys[0].api_key: expected a non-empty text"},
      {R"({"exchanges": [{"exchange": "bybit", "balance_usdt": -1}]})",
       "exchanges[0].balance_usdt: expected a number at or above 0"},
      {R"({"coins": [{"coin": "xrp", "exchanges": ["bybit"], "path": [{"at_seconds": 0, "price": 1}]}]})",
       "coins[0].coin: 'xrp' is no ticker"},
      {R"({"coins": [{"coin": "XRP", "exchanges": [], "path": [{"at_seconds": 0, "price": 1}]}]})",
       "coins[0].exchanges: expected at least one entry"},
      {R"({"coins": [{"coin": "XRP", "exchanges": ["bybit"], "path": []}]})", "coins[0].path: expected at least one"},
      {R"({"coins": [{"coin": "XRP", "exchanges": ["bybit"], "path": [{"at_seconds": 0, "price": 0}]}]})",
       "coins[0].path[0].price: expected a number above 0"},
      {R"({"coins": [{"coin": "XRP", "exchanges": ["bybit"],
                      "path": [{"at_seconds": 10, "price": 1}, {"at_seconds": 10, "price": 2}]}]})",
       "coins[0].path[1].at_seconds: expected a time after the point before"},
      {R"({"announcements": [{"board": "bithumb", "kind": "delisting", "coin": "XRP", "at_seconds": 1}]})",
       "announcements[0].kind: the Korean boards announce cautions and listings only"},
      {R"({"announcements": [{"board": "binance", "kind": "caution", "coin": "XRP", "at_seconds": 1}]})",
       "announcements[0].kind: Binance announces delistings only"},
      {R"({"announcements": [{"board": "upbit", "kind": "listing", "coin": "XRP", "at_seconds": 1}]})",
       "announcements[0].trading_start_after_minutes: missing"},
      {R"({"announcements": [{"board": "upbit", "kind": "caution", "coin": "XRP"}]})",
       "announcements[0].at_seconds: missing"},
      {R"({"announcements": [{"board": "upbit", "kind": "caution", "coin": "XRP", "at_seconds": 1,
                              "trading_start_after_minutes": 5}]})",
       "announcements[0].trading_start_after_minutes: only listings have a trading start"},
      {R"({"faults": [{"exchange": "bybit", "path": "v5/order/create", "reply": "dropped"}]})",
       "faults[0].path: expected a request path starting with /"},
      {R"({"faults": [{"exchange": "bybit", "path": "/x", "reply": "dropped", "count": 1.5}]})",
       "faults[0].count: expected a whole number"},
      {R"({"faults": [{"exchange": "bybit", "path": "/x", "reply": "venue_error", "code": "E1", "message": "m"}]})",
       "faults[0].code: Bybit's retCode is a whole number"},
      {R"({"faults": [{"exchange": "bybit", "path": "/x", "reply": "dropped", "code": "1"}]})",
       "faults[0].code: only a venue_error fault has it"},
      {R"({"faults": [{"exchange": "bybit", "path": "/x", "reply": "dropped", "host": "futures"}]})",
       "faults[0].host: only Gate has two hosts"},
      {R"({"telegram": {"token": "1:a/b"}})", "telegram.token: a token has no /"},
      {R"({"strategy_options": {"warning_hold": 10}})", "strategy_options.warning_hold: no strategy option"},
      {R"({"strategy_options": {"warning_hold_minutes": 1.5}})",
       "strategy_options.warning_hold_minutes: expected a whole number"},
      {R"({"strategy_options": {"enable_warning_short": 1}})",
       "strategy_options.enable_warning_short: expected true or false"},
  };
  // HasSubstr lets a message carry more context than the expected text; streaming c.json shows
  // which input failed.
  for (const auto& c : cases) {
    EXPECT_THAT(test_support::refusal_of<ScenarioError>([&] { parse(c.json); }), HasSubstr(c.message)) << c.json;
  }
}

// A missing file and a file holding invalid JSON both come out as ScenarioError, so the JSON
// parser's own error is converted and tagged with the file name.
TEST(Scenario, AFileThatCannotBeUsedIsRefusedByName) {
  test_support::TempDir dir;
  test_support::write_text(dir / "broken.json", R"({"speed": )");
  EXPECT_THROW(load_scenario(dir / "missing.json"), ScenarioError);
  EXPECT_THAT(test_support::refusal_of<ScenarioError>([&] { load_scenario(dir / "broken.json"); }),
              HasSubstr("broken.json: not valid JSON"));
}

// KESTOVAN_SCENARIOS_DIR comes from the build. Each shipped file must load and contain at least
// one exchange and one announcement.
TEST(Scenario, TheShippedScenariosRead) {
  for (const char* name : {"demo.json"}) {
    const Scenario scenario = load_scenario(std::filesystem::path(KESTOVAN_SCENARIOS_DIR) / name);
    EXPECT_FALSE(scenario.announcements.empty()) << name;
    EXPECT_FALSE(scenario.exchanges.empty()) << name;
  }
}

// The README block must parse into the same Scenario as demo.json. Only the description is exempt,
// because it is cleared on the shipped copy before the comparison.
TEST(Scenario, TheReadmeShowsTheShippedScenario) {
  const std::string readme = test_support::read_text(std::filesystem::path(KESTOVAN_SCENARIOS_DIR) / "../../README.md");
  // The search for the fence starts at the heading. If the heading is missing, the starting point
  // is npos, this find also returns npos, and the assert below fails.
  const auto shown = readme.find("```json", readme.find("The shipped scenario:"));
  ASSERT_NE(shown, std::string::npos);
  // The +1 skips the fence line itself, so the parsed text starts at the JSON.
  const auto begin = readme.find('\n', shown) + 1;
  Scenario in_readme = parse(readme.substr(begin, readme.find("```", begin) - begin));
  Scenario shipped = load_scenario(std::filesystem::path(KESTOVAN_SCENARIOS_DIR) / "demo.json");
  shipped.description.clear();
  EXPECT_EQ(in_readme, shipped);
}

// Points (10, 2), (20, 1) and (40, 3). Before the first point the price holds at 2, and after the
// last it holds at 3. At 15 it is halfway from 2 to 1, giving 1.5. At 30 it is halfway from 1 to
// 3, giving 2.0.
TEST(Scenario, PricesRunInStraightLinesBetweenThePoints) {
  ScenarioCoin coin{"XRP", {Exchange::BYBIT}, {{10, 2.0}, {20, 1.0}, {40, 3.0}}};
  struct Case {
    double at;
    double price;
  };
  for (const auto& c : std::vector<Case>{{0, 2.0}, {10, 2.0}, {15, 1.5}, {20, 1.0}, {30, 2.0}, {40, 3.0}, {99, 3.0}}) {
    EXPECT_DOUBLE_EQ(coin.price_at(c.at), c.price) << c.at;
  }
  // range returns the (low, high) pair over the interval. Its ends give 1.5 and 2.0, but the point
  // inside at 20 lowers the low to 1.0.
  EXPECT_EQ(coin.range(15, 30), std::make_pair(1.0, 2.0));  // the point at 20 lies inside
  // From 30 to 40 the price rises from 2 to 3, then holds at 3 up to 99.
  EXPECT_EQ(coin.range(30, 99), std::make_pair(2.0, 3.0));
}

}  // namespace
}  // namespace kestovan::sim
