/*
 * Checks the Binance delisting crawler in two layers: first its free helpers, which pull tickers,
 * pairs, coins, categories and delisting times out of titles and bodies, flatten CMS bodies and
 * map records to and from JSON; then the crawler itself against a FakeBinanceCms server. Every
 * crawler test builds its own fake server and a ManualSleeper pinned at NOW, so the look-back
 * windows are fixed and every pause is recorded rather than slept. Assertions read back the fake's
 * recorded list and detail requests to check queries, headers, page order and which bodies were
 * read. The last group covers failure envelopes, HTTP errors and the engine defaults.
 */
#include "notices/binance_delisting_crawler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/sleeper.hpp"
#include "fakes/fake_binance_cms.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::notices {
namespace {

using fakes::CmsArticle;
using fakes::FakeBinanceCms;
using fakes::Reply;
using nlohmann::ordered_json;
using test_support::json_fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// Reuses the epoch offset of the naive calendar fields as a UTC instant, so utc(2025, 6, 25) is
// midnight UTC on that day and needs no time zone lookup.
core::UtcTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return core::UtcTime{core::make_datetime(year, month, day, hour, minute, second).time_since_epoch()};
}

// Milliseconds since the epoch, the unit the CMS uses for releaseDate and publishDate; for example
// utc_ms(2025, 6, 18) is exactly seven days of milliseconds before NOW. Inputs are whole seconds,
// so the cast loses nothing.
std::int64_t utc_ms(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             utc(year, month, day, hour, minute, second).time_since_epoch())
      .count();
}

// 2025-06-25 00:00:00 UTC
const std::chrono::system_clock::time_point NOW{utc(2025, 6, 25)};

// Builds one fake CMS article; a nullopt release stands for an article with no release time, and
// the body defaults to an empty JSON string.
CmsArticle article(std::int64_t id, std::string code, std::string title, std::optional<std::int64_t> release,
                   ordered_json body = "") {
  CmsArticle item;
  item.id = id;
  item.code = std::move(code);
  item.title = std::move(title);
  item.release_date = release;
  item.body = std::move(body);
  return item;
}

// Keeps the crawler's order, so ElementsAre over the result checks the order of the notices as
// well as which ones came back.
std::vector<std::int64_t> ids_of(const std::vector<BinanceDelistingNotice>& notices) {
  std::vector<std::int64_t> ids;
  for (const auto& notice : notices) ids.push_back(notice.id);
  return ids;
}

Strings params_of(const std::vector<fakes::RecordedRequest>& requests, const char* name) {
  Strings values;
  for (const auto& request : requests) values.push_back(request.param(name).value_or("<none>"));
  return values;
}

// Reduces each recorded pause to its count in the sleeper's duration unit, which the tests compare
// against 0.15 and 0.25.
std::vector<double> waits_of(const core::ManualSleeper& sleeper) {
  std::vector<double> waits;
  for (const auto wait : sleeper.waits()) waits.push_back(wait.count());
  return waits;
}

// Returns the caught error by value so its kind and status can be checked; any other exception
// type passes through and fails the test.
core::RequestError capture_request_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::RequestError& error) {
    return error;
  }
  // When nothing was thrown, the failure is recorded without aborting, and a placeholder
  // connection error is returned so the caller's field checks still run and then mismatch.
  ADD_FAILURE() << "no RequestError thrown";
  return core::RequestError(core::RequestErrorKind::connection, "none");
}

// --- tickers, pairs, coins -------------------------------------------------------------------

TEST(BinanceTickers, FromTitlesAndTexts) {
  const struct {
    const char* text;
    Strings expected;
  } cases[] = {
      {"Binance Will Delist ABC, DEF and GHI on 2024-06-25", {"ABC", "DEF", "GHI"}},
      // The removal phrase ends at a bracket; the bracketed ticker is taken itself.
      {"Binance Will Delist Foo Token (FOO) on 2024-06-25", {"FOO"}},
      {"Binance will delist xyz on 2024-06-25", {"XYZ"}},
      // Stop words, all-digit pieces and pair quotes never become tickers.
      {"Binance Will Delist BNB, 1000, FOO/USDT & BAR on 2024-06-25", {"FOO", "BAR"}},
      {"Margin Will Delist ABC/BTC, DEF/ETH Cross Pairs", {"ABC", "DEF"}},
      // Only a lower-case " and " separates.
      {"Binance Will Delist ABC AND DEF on 2024-06-25", {}},
      // Bracket first, kept once; a 18-character piece is no ticker.
      {"(ABC) Removal of ABC & TOOLONGTICKERNAME1 (X)", {"ABC"}},
      // Only the first removal phrase counts.
      {"Binance Will Delist AAA on 2024-06-25 and Will Delist BBB", {"AAA"}},
      {"Updates to the Binance API (API)", {}},
  };
  // The streamed title labels the failing case, because the table itself has no names.
  for (const auto& c : cases) EXPECT_EQ(extract_symbols_from_text(c.text), c.expected) << c.text;
}

// In the body case, XYZ comes from the bracket and ABC and DEF from pair bases, while BTC, 1000
// and NOTE(1) are dropped; the result order ABC, DEF, XYZ differs from the text, where XYZ comes
// first. In the pair case, ABC/BTC is kept only once, and the lower-case abc/usdt and the
// one-letter A/USDT are not pairs.
TEST(BinanceTickers, FromBodiesPairsAndPairNames) {
  EXPECT_THAT(extract_symbols_from_body("Token XYZ (XYZ) goes. Pairs ABC/USDT, DEF/BTC and ABC/FDUSD; "
                                        "BTC (Bitcoin), 1000 (units) and NOTE(1) stay."),
              ElementsAre("ABC", "DEF", "XYZ"));
  // Pairs are not filtered by stop words, only made unique.
  EXPECT_THAT(extract_trading_pairs_from_text("ABC/BTC, DEF/USDT, ABC/BTC and BNB/USDT; abc/usdt, A/USDT"),
              ElementsAre("ABC/BTC", "DEF/USDT", "BNB/USDT"));

  const struct {
    const char* name;
    const char* coin;
  } names[] = {
      {" xyzusdt ", "XYZ"}, {"1000PEPEUSDT", "1000PEPE"}, {"ABCUSDC", "ABC"}, {"ABCFDUSD", "ABC"},
      {"USDT", "USDT"},     {"FDUSD", "FDUSD"},           {"BTC", "BTC"},
  };
  // Worked names: " xyzusdt " is trimmed and upper-cased to XYZ, and one quote suffix out of USDT,
  // USDC or FDUSD is stripped. A leading 1000 stays part of the coin, and a bare quote asset such
  // as USDT or FDUSD stays itself.
  for (const auto& n : names) EXPECT_EQ(normalize_coin_symbol(n.name), n.coin) << n.name;
}

// Matching is case-insensitive: "REMOVE … ALPHA" gives alpha and a lower-case "perpetual contract"
// gives futures. A title naming both Alpha removal and Futures contracts comes out alpha, while
// "Alpha Adds" without a removal word stays spot.
TEST(BinanceCategories, DecidedOnTheTitle) {
  const struct {
    const char* title;
    const char* category;
    bool analyzed;
  } cases[] = {
      {"Binance Will Delist ABC, DEF and GHI on 2024-06-25", "spot", true},
      {"Binance Futures Will Delist USDⓈ-M XYZUSDT Perpetual Contract", "futures", true},
      {"Binance Will Delist the ABCUSDC perpetual contract", "futures", true},
      {"Binance Will REMOVE FOO from binance ALPHA", "alpha", true},
      {"Binance Alpha Will Remove Tokens; Binance Futures Perpetual Contract update", "alpha", true},
      {"Binance Alpha Adds FOO", "spot", true},
      {"Binance Will Extend Monitoring Tag to Include ABC", "spot", false},
      {"Binance Will Cease Support for Selected Stocks Tokens", "spot", false},
  };
  for (const auto& c : cases) {
    // The second argument holds futures, alpha and remove words, yet every expected category
    // follows the title alone, so in these cases that text never overrides what the title decides.
    EXPECT_EQ(classify_notice_category(c.title, "Binance Futures perpetual contract alpha remove"), c.category)
        << c.title;
    // Only the title is set, so should_analyze_notice decides on the title here; the
    // monitoring-tag and stock-token titles are the two that are not analysed.
    BinanceDelistingNotice notice;
    notice.title = c.title;
    EXPECT_EQ(should_analyze_notice(notice), c.analyzed) << c.title;
  }
}

TEST(BinanceCoins, FollowTheCategoryRules) {
  const struct {
    const char* name;
    const char* category;
    const char* title;
    const char* body;
    Strings symbols;
    Strings pairs;
    Strings coins;
  } cases[] = {
      {"spot pair removal takes only pair bases",
       "spot",
       "Notice of Removal of Spot Trading Pairs - 2024-06-21",
       "",
       {"ZZZ"},
       {"ABC/BTC", "DEF/USDT"},
       {"ABC", "DEF"}},
      {"margin pair removal too",
       "spot",
       "Notice of Removal of Margin Trading Pairs - 2024-06-21",
       "",
       {"ZZZ"},
       {"BTC/USDT", "DEF/USDT"},
       {"DEF"}},
      {"pair removal without pairs falls back to symbols",
       "spot",
       "Notice of Removal of Spot Trading Pairs - 2024-06-21",
       "",
       {"ZZZ"},
       {},
       {"ZZZ"}},
      {"other spot: symbols, then pair bases",
       "spot",
       "Binance Will Delist ABC on 2024-06-25",
       "",
       {"ABC", "BNB"},
       {"DEF/USDT", "BTC/USDT", "ABC/FDUSD"},
       {"ABC", "DEF"}},
      {"futures: contracts of title and body, then symbols",
       "futures",
       "Binance Futures Will Delist USDⓈ-M XYZUSDT and 1000PEPEUSDT Perpetual Contracts",
       "Also BNBUSDT stays, ABCUSDC goes.",
       {"QRSUSDT", "XYZ"},
       {"NOPE/USDT"},
       {"XYZ", "1000PEPE", "ABC", "QRS"}},
      {"alpha: symbols only",
       "alpha",
       "Binance Will Remove FOO and BAR from Binance Alpha",
       "FOOUSDT",
       {"FOO", "BAR"},
       {"BAZ/USDT"},
       {"FOO", "BAR"}},
  };
  // Each case fills just the fields coins_for_notice is given here. Worked cases: BTC/USDT adds no
  // BTC, and an empty pair list makes a pair removal fall back to its symbols. Other spot keeps
  // ABC, drops BNB, then adds DEF from the pairs while skipping BTC and the duplicate ABC. Futures
  // takes XYZ and 1000PEPE from the title, ABC from ABCUSDC in the body, skips BNBUSDT, adds QRS
  // from QRSUSDT and ignores the pairs.
  for (const auto& c : cases) {
    BinanceDelistingNotice notice;
    notice.category = c.category;
    notice.title = c.title;
    notice.body_text = c.body;
    notice.symbols = c.symbols;
    notice.trading_pairs = c.pairs;
    EXPECT_EQ(coins_for_notice(notice), c.coins) << c.name;
  }

  // Each symbol is normalized before pairing, so DEFUSDT becomes DEF and both halves of every
  // SymbolPair are the same string.
  BinanceDelistingNotice notice;
  notice.symbols = {"ABC", "DEFUSDT"};
  EXPECT_THAT(extract_delisting_symbols(notice), ElementsAre(SymbolPair{"ABC", "ABC"}, SymbolPair{"DEF", "DEF"}));
}

// --- times -----------------------------------------------------------------------------------

TEST(BinanceTimes, DelistingInstant) {
  const struct {
    const char* title;
    const char* body;
    std::optional<core::UtcTime> expected;
  } cases[] = {
      {"Binance Will Delist ABC on 2024-06-24", "trading ends at 2024-06-25 03:00 (UTC).", utc(2024, 6, 25, 3)},
      {"Binance Will Delist ABC", "at 2024-06-26 05:00 (UTC) and on 2024-06-25 3:30 (utc)", utc(2024, 6, 25, 3, 30)},
      {"Binance Will Delist ABC on 2024-06-23 and 2024-06-24", "no time here", utc(2024, 6, 24, 3)},
      {"Binance Futures Will Delist XYZUSDT Perpetual Contract At 2024-06-30 09:00 (UTC)", "", utc(2024, 6, 30, 9)},
      // Impossible times are skipped; the title date stands in.
      {"Binance Will Delist ABC on 2024-06-24", "at 2024-02-30 03:00 (UTC), at 2024-06-25 24:00 (UTC)",
       utc(2024, 6, 24, 3)},
      {"Binance Will Delist ABC", "at 2024-06-25 03:00 UTC", std::nullopt},
      {"", "", std::nullopt},
  };
  // Worked cases: a bracketed "(UTC)" time in the body beats the title date. Of two body times the
  // earlier one, 06-25 3:30, wins over 06-26 05:00; a one-digit hour and a lower-case "utc" are
  // accepted. With no body time, the later title date is used at 03:00 UTC. A time with a bare UTC
  // and no brackets is not read, so that case gives nullopt.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_delist_datetime_from_text(c.title, c.body), c.expected) << c.title << " | " << c.body;
  }

  // The notice form gives the same answer as the text form fed with its title and body_text.
  BinanceDelistingNotice notice;
  notice.title = "Binance Will Delist ABC on 2024-06-24";
  notice.body_text = "on 2024-06-25 03:00 (UTC)";
  EXPECT_EQ(parse_delist_datetime(notice), utc(2024, 6, 25, 3));
  // The first ISO date in the title wins, and "-" marks a title without one.
  EXPECT_EQ(extract_date_from_title("Delist 2024-06-21 and 2024-06-22"), "2024-06-21");
  EXPECT_EQ(extract_date_from_title("no date"), "-");
  // Only ASCII digits make a date.
  EXPECT_EQ(extract_date_from_title("Binance Will Delist ABC on 2024-0６-24"), "-");
}

// Every accepted value is moved nine hours ahead: 23:30 UTC becomes 08:30 the next day, seconds
// are kept, and a bare date counts as midnight UTC and gives 09:00. A month of 13, a "T"
// separator, "-", an empty string or words give nullopt.
TEST(BinanceTimes, PublishedAtBecomesKoreanWallClock) {
  const struct {
    const char* text;
    std::optional<core::DateTime> expected;
  } cases[] = {
      {"2024-06-20 03:00 UTC", core::make_datetime(2024, 6, 20, 12, 0)},
      {"2024-06-20 23:30 UTC", core::make_datetime(2024, 6, 21, 8, 30)},
      {"2024-06-20 03:00:30 UTC", core::make_datetime(2024, 6, 20, 12, 0, 30)},
      {"2024-06-20", core::make_datetime(2024, 6, 20, 9, 0)},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-06-20T03:00 UTC", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_binance_published_at(c.text), c.expected) << c.text;
}

// --- bodies ----------------------------------------------------------------------------------

TEST(BinanceBodies, TreesAndPlainText) {
  // The p element's own "text" field is ignored; only text nodes count. An empty text node adds
  // nothing, entities such as &amp; and &nbsp; are decoded, and the nodes are joined in document
  // order.
  const ordered_json tree = ordered_json::parse(R"({"node":"root","child":[
      {"node":"element","tag":"p","text":"ignored","child":[{"node":"text","text":"Delist  ABC &amp; DEF"}]},
      {"node":"element","tag":"ul","child":[
        {"node":"element","tag":"li","child":[{"node":"text","text":""},{"node":"text","text":"ABC/USDT,\n"}]},
        {"node":"text","text":"\tat 2024-06-25 03:00 (UTC)&nbsp;."}]}]})");
  // Traced from the tree above: the double space, the "\n" and the "\t" each end up as one space,
  // and the decoded &nbsp; leaves a single space before the final ".".
  const std::string tree_text = "Delist ABC & DEF ABC/USDT, at 2024-06-25 03:00 (UTC) .";

  const struct {
    const char* name;
    ordered_json body;
    std::string expected;
  } cases[] = {
      {"absent", nullptr, ""},
      {"blank text", "  \n ", ""},
      {"tree value", tree, tree_text},
      {"tree as JSON text", "  " + tree.dump() + "\n", tree_text},
      {"array of trees", ordered_json::array({tree, {{"node", "text"}, {"text", "end"}}}), tree_text + " end"},
      {"plain text keeps its spacing", "  Pairs:\n\nABC/USDT &amp; DEF/BTC  ", "Pairs:\n\nABC/USDT & DEF/BTC"},
      {"broken JSON is plain text", "{not json &amp; more", "{not json & more"},
      {"other values", 42, ""},
  };
  // A JSON string holding a tree is parsed after its outer whitespace is cut. Trees in an array
  // are joined with a space, which gives the trailing " end". Plain text is only trimmed at its
  // ends and decoded, so its inner blank line stays. Text that fails to parse is kept as plain
  // text, and a number gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(parse_cms_body_text(c.body), c.expected) << c.name;
}

TEST(BinanceBodies, NestingDepthIsNoLimit) {
  // {"node":"element","child":[{"node":"element","child":[ … {"node":"text","text":"deep"} … ]},
  // {"node":"text","text":"top"}]}, far deeper than a walk by recursion could go.
  const auto text_node = [](const char* text) {
    ordered_json node = ordered_json::object();
    node["node"] = "text";
    node["text"] = text;
    return node;
  };
  // Each level moves the tree built so far into the child array of a new outer element, so the
  // 100,000 levels are built without copying the growing tree.
  ordered_json tree = text_node("deep");
  for (int level = 0; level < 100'000; ++level) {
    ordered_json outer = ordered_json::object();
    outer["node"] = "element";
    outer["child"].push_back(std::move(tree));
    tree = std::move(outer);
  }
  // "top" goes into the outermost child list after the deep chain, so the expected "deep top" also
  // shows that text comes out in document order.
  tree["child"].push_back(text_node("top"));
  EXPECT_EQ(parse_cms_body_text(tree), "deep top");
}

// --- the record --------------------------------------------------------------------------------

TEST(BinanceRecord, FromListArticles) {
  // The base URL passed here becomes the prefix of every record's url.
  const BinanceDelistingCrawler crawler(nullptr, core::system_sleeper(), "https://www.binance.com");
  // Worked rows: the title is trimmed, and releaseDate 1750755603117 becomes "2025-06-24 09:00
  // UTC" with the seconds dropped, ahead of publishDate. A string id is parsed, and a null code
  // gives "". A null releaseDate falls back to publishDate. A numeric code is turned into text,
  // and a releaseDate of 0 falls back to the title date at midnight UTC with a date-only text. A
  // numeric string is read as a number, while "soon" is kept as published_at with no timestamp.
  const struct {
    const char* article;
    std::int64_t id;
    const char* code;
    const char* title;
    const char* published_at;
    std::optional<std::int64_t> published_ts;
    const char* category;
    Strings symbols;
  } cases[] = {
      {R"({"id":231045,"code":"c1","title":"  Binance Will Delist ABC, DEF on 2025-07-01 ","releaseDate":1750755603117,"publishDate":1})",
       231045,
       "c1",
       "Binance Will Delist ABC, DEF on 2025-07-01",
       "2025-06-24 09:00 UTC",
       1750755603117,
       "spot",
       {"ABC", "DEF"}},
      {R"({"id":"230987","code":null,"title":"Binance Futures Will Delist XYZUSDT Perpetual Contract","releaseDate":null,"publishDate":1750662002541})",
       230987,
       "",
       "Binance Futures Will Delist XYZUSDT Perpetual Contract",
       "2025-06-23 07:00 UTC",
       1750662002541,
       "futures",
       {}},
      {R"({"id":5,"code":12345,"title":"Notice of Removal of Spot Trading Pairs - 2025-06-27","releaseDate":0})",
       5,
       "12345",
       "Notice of Removal of Spot Trading Pairs - 2025-06-27",
       "2025-06-27",
       utc_ms(2025, 6, 27),
       "spot",
       {}},
      {R"({"id":6,"code":"c6","title":"Binance Will Remove FOO (FOO) from Alpha"})",
       6,
       "c6",
       "Binance Will Remove FOO (FOO) from Alpha",
       "-",
       std::nullopt,
       "alpha",
       {"FOO"}},
      {R"({"id":7,"code":"c7","title":"Weekly notice","releaseDate":"1750755603117"})",
       7,
       "c7",
       "Weekly notice",
       "2025-06-24 09:00 UTC",
       1750755603117,
       "spot",
       {}},
      {R"({"id":8,"code":"c8","title":"Weekly notice","releaseDate":"soon"})",
       8,
       "c8",
       "Weekly notice",
       "soon",
       std::nullopt,
       "spot",
       {}},
  };
  for (const auto& c : cases) {
    const auto notice = crawler.from_article(ordered_json::parse(c.article));
    EXPECT_EQ(notice.id, c.id) << c.article;
    EXPECT_EQ(notice.code, c.code) << c.article;
    EXPECT_EQ(notice.title, c.title) << c.article;
    EXPECT_EQ(notice.published_at, c.published_at) << c.article;
    EXPECT_EQ(notice.published_ts, c.published_ts) << c.article;
    EXPECT_EQ(notice.category, c.category) << c.article;
    EXPECT_EQ(notice.symbols, c.symbols) << c.article;
    // The url is the base, "/en/support/announcement/" and the code, so a record with an empty
    // code ends right after the slash.
    EXPECT_EQ(notice.url, std::string("https://www.binance.com/en/support/announcement/") + c.code) << c.article;
    // A list article never yields pairs, and every record carries catalogue 161.
    EXPECT_THAT(notice.trading_pairs, IsEmpty());
    EXPECT_EQ(notice.catalog_id, 161);
  }
  // A non-numeric or missing id is refused with std::invalid_argument.
  EXPECT_THROW(crawler.from_article(ordered_json::parse(R"({"id":"abc","code":"x"})")), std::invalid_argument);
  EXPECT_THROW(crawler.from_article(ordered_json::parse(R"({"code":"x"})")), std::invalid_argument);
}

TEST(BinanceRecord, JsonRoundTripAndListingNotice) {
  BinanceDelistingNotice notice;
  notice.id = 231045;
  notice.code = "c1";
  notice.title = "Binance Will Delist ABC on 2025-07-01";
  notice.published_at = "2025-06-24 09:00 UTC";
  notice.url = "https://www.binance.com/en/support/announcement/c1";
  notice.symbols = {"ABC"};
  notice.trading_pairs = {"ABC/USDT", "ABC/BTC"};
  notice.body_text = "Binance will delist ABC";
  notice.published_ts = 1750755603117;
  notice.category = "futures";

  // to_json writes the fields in this fixed order and adds catalog_id and catalog_name even though
  // this test never sets them.
  const auto data = notice.to_json();
  Strings keys;
  for (const auto& item : data.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("id", "code", "title", "published_at", "url", "symbols", "trading_pairs", "body_text",
                                "published_ts", "category", "catalog_id", "catalog_name"));
  EXPECT_EQ(data["catalog_id"], 161);
  EXPECT_EQ(data["catalog_name"], "Delisting");
  EXPECT_EQ(BinanceDelistingNotice::from_json(data), notice);

  // A missing published_ts is written as JSON null and read back as nullopt, so the record still
  // compares equal after the round trip.
  notice.published_ts.reset();
  EXPECT_TRUE(notice.to_json()["published_ts"].is_null());
  EXPECT_EQ(BinanceDelistingNotice::from_json(notice.to_json()), notice);

  // Only an id is needed; the category defaults to spot and the catalogue name to Delisting.
  const auto defaults = BinanceDelistingNotice::from_json(ordered_json::parse(R"({"id":3})"));
  EXPECT_EQ(defaults.category, "spot");
  EXPECT_EQ(defaults.catalog_name, "Delisting");
  EXPECT_EQ(defaults.published_ts, std::nullopt);
  // A wrong field type is refused, as is a published_ts beyond the int64 range, here 2^64 - 1.
  EXPECT_THROW(BinanceDelistingNotice::from_json(ordered_json::parse(R"({"id":3,"symbols":"ABC"})")),
               std::invalid_argument);
  EXPECT_THROW(
      BinanceDelistingNotice::from_json(ordered_json::parse(R"({"id":3,"published_ts":18446744073709551615})")),
      std::invalid_argument);
  // A stored record holds only its own fields.
  EXPECT_THROW(BinanceDelistingNotice::from_json(ordered_json::parse(R"({"id":3,"extra":true})")),
               std::invalid_argument);

  // The listing copy takes its category from the catalogue name rather than the spot or futures
  // category. Its modified_at repeats published_at, its source is fixed to binance, its content is
  // the body text, and coin and symbol stay unset.
  const auto listing = to_listing_notice(notice);
  EXPECT_EQ(listing.id, 231045);
  EXPECT_EQ(listing.title, notice.title);
  EXPECT_EQ(listing.category, "Delisting");
  EXPECT_EQ(listing.published_at, "2025-06-24 09:00 UTC");
  EXPECT_EQ(listing.modified_at, "2025-06-24 09:00 UTC");
  EXPECT_EQ(listing.url, notice.url);
  EXPECT_EQ(listing.source, "binance");
  EXPECT_EQ(listing.content_text, "Binance will delist ABC");
  EXPECT_EQ(listing.coin_name, std::nullopt);
  EXPECT_EQ(listing.symbol, std::nullopt);
}

// --- the crawler over HTTP ---------------------------------------------------------------------

TEST(BinanceDelistingCrawler, SendsBrowserHeadersAndTheCatalogueQuery) {
  // The session already carries its own User-Agent and an extra header; the checks below show the
  // crawler replacing the first and passing on the second.
  FakeBinanceCms cms;
  cms.add_article(article(231045, "code-1", "Binance Will Delist ABC on 2025-07-01", utc_ms(2025, 6, 24, 9)));
  core::HttpSession session;
  session.set_header("User-Agent", "curl");
  session.set_header("X-Keep", "1");
  core::ManualSleeper sleeper(NOW);
  BinanceDelistingCrawler crawler(&session, sleeper, cms.base_url());

  // One article with a code costs one list request and then one detail request by its articleCode.
  EXPECT_THAT(ids_of(crawler.fetch_delisting_notices()), ElementsAre(231045));

  const auto lists = cms.list_requests();
  const auto details = cms.detail_requests();
  ASSERT_EQ(lists.size(), 1U);
  ASSERT_EQ(details.size(), 1U);
  // The default query asks catalogue 161, page 1 and 20 articles, in that parameter order.
  EXPECT_EQ(lists[0].query, "catalogId=161&pageNo=1&pageSize=20");
  EXPECT_EQ(details[0].query, "articleCode=code-1");
  // List and detail requests carry the same browser-like headers, and the Referer points at the
  // delisting page of the fake's base URL.
  for (const auto& request : {lists[0], details[0]}) {
    EXPECT_EQ(request.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36");
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.9");
    EXPECT_EQ(request.header("Referer"), cms.base_url() + "/en/support/announcement/delisting?c=161&navId=161");
    EXPECT_EQ(request.header("X-Keep"), "1");
  }
}

TEST(BinanceDelistingCrawler, KeepsTheWindowLatestFirstAndStopsAfterAPageWithNoneInRange) {
  const std::int64_t cutoff = utc_ms(2025, 6, 18);  // 7 days before NOW
  FakeBinanceCms cms;
  // Page 1
  cms.add_article(article(1, "a", "Binance Will Delist AAA on 2025-06-30", utc_ms(2025, 6, 24, 9)));
  // Id 2 has no release time and takes its title date, 2025-06-22; id 3 has neither and drops out.
  cms.add_article(article(2, "b", "Binance Will Delist BBB on 2025-06-22", std::nullopt));
  cms.add_article(article(3, "c", "Binance Will Delist CCC", std::nullopt));  // no time at all
  // Page 2
  cms.add_article(article(4, "d", "Binance Will Delist DDD", cutoff - 1));
  cms.add_article(article(5, "e", "Binance Will Delist EEE", cutoff));
  cms.add_article(article(6, "f", "Binance Will Delist FFF", utc_ms(2025, 6, 23, 12)));
  // Page 3: nothing new in range (the repeated id 1 does not count)
  cms.add_article(article(7, "g", "Binance Will Delist GGG", utc_ms(2025, 6, 10)));
  cms.add_article(article(1, "a", "Binance Will Delist AAA on 2025-06-30", utc_ms(2025, 6, 24, 9)));
  cms.add_article(article(8, "h", "Binance Will Delist HHH", utc_ms(2025, 6, 1)));
  // Page 4: never asked for
  cms.add_article(article(9, "i", "Binance Will Delist III", utc_ms(2025, 6, 24)));
  core::ManualSleeper sleeper(NOW);
  BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());

  // The call asks for 7 days, 3 articles per page and up to 10 pages, with no detail reads.
  const auto notices = crawler.fetch_delisting_notices(7, 3, 10, false);

  // Sorted latest first: id 1 at 06-24 09:00, id 6 at 06-23 12:00, id 2 at 06-22 from its title,
  // then id 5 on the cutoff.
  EXPECT_THAT(ids_of(notices), ElementsAre(1, 6, 2, 5));
  EXPECT_EQ(notices[2].published_at, "2025-06-22");
  EXPECT_EQ(notices[2].published_ts, utc_ms(2025, 6, 22));
  EXPECT_EQ(notices[0].published_at, "2025-06-24 09:00 UTC");
  // Page 3 adds nothing new in range, so the walk stops there and page 4 is never asked for, even
  // though it holds the in-range id 9 and the limit was 10 pages.
  EXPECT_THAT(params_of(cms.list_requests(), "pageNo"), ElementsAre("1", "2", "3"));
  EXPECT_THAT(cms.detail_requests(), IsEmpty());
  // One 0.25 pause follows each of the three full list pages.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.25, 0.25, 0.25));
}

TEST(BinanceDelistingCrawler, ClampsThePageSizeAndStopsOnAShortPage) {
  FakeBinanceCms cms;  // refuses page sizes above 50 like the real service
  // Sixty articles, ids 1000 down to 941, a minute apart and all without a code.
  for (int i = 0; i < 60; ++i) {
    cms.add_article(article(1000 - i, "", "Binance Will Delist ABC", utc_ms(2025, 6, 24) - i * 60'000));
  }
  const struct {
    int page_size;
    int max_pages;
    Strings sent;
    std::size_t returned;
  } cases[] = {
      {80, 5, {"50"}, 50},  // 50 < 80 came back: no second page
      {50, 5, {"50", "50"}, 60},
      {0, 2, {"1", "1"}, 2},
  };
  // The fake is shared, so its request log is cleared before each case. A size of 80 goes out as
  // 50, and the 50 that come back are fewer than the 80 asked for, so the walk stops. A size of 50
  // gets a full page, then a short page of 10, for 60. A size of 0 goes out as 1 and is capped by
  // the two-page limit at 2 notices.
  for (const auto& c : cases) {
    cms.server().clear_requests();
    core::ManualSleeper sleeper(NOW);
    BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());
    const auto notices = crawler.fetch_delisting_notices(30, c.page_size, c.max_pages, false);
    EXPECT_EQ(notices.size(), c.returned) << c.page_size;
    EXPECT_EQ(params_of(cms.list_requests(), "pageSize"), c.sent) << c.page_size;
  }
}

TEST(BinanceDelistingCrawler, ReadsEachArticleOnceAcrossShiftedPagesWithPauses) {
  FakeBinanceCms cms;
  // This list shape puts articles directly in the list answer instead of inside catalogues.
  cms.set_list_shape(FakeBinanceCms::ListShape::articles);
  cms.add_article(article(3, "x3", "Binance Will Delist CCC", utc_ms(2025, 6, 24, 3)));
  cms.add_article(article(2, "x2", "Binance Will Delist BBB", utc_ms(2025, 6, 24, 2)));
  // The second copy of id 2 makes page 2 start with an article already seen on page 1.
  cms.add_article(article(2, "x2", "Binance Will Delist BBB", utc_ms(2025, 6, 24, 2)));  // shifted onto page 2
  cms.add_article(article(1, "x1", "Binance Will Delist AAA", utc_ms(2025, 6, 24, 1)));
  core::ManualSleeper sleeper(NOW);
  BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());

  const auto notices = crawler.fetch_delisting_notices(30, 2, 5, true);

  EXPECT_THAT(ids_of(notices), ElementsAre(3, 2, 1));
  // Id 2 appears on two pages but its body is read only once, in the order the notices are kept.
  EXPECT_THAT(params_of(cms.detail_requests(), "articleCode"), ElementsAre("x3", "x2", "x1"));
  EXPECT_THAT(params_of(cms.list_requests(), "pageNo"), ElementsAre("1", "2", "3"));  // page 3 is empty
  // Each detail read is followed by a 0.15 pause and each full list page by a 0.25 pause: x3 and
  // x2, page 1, x1, page 2. The empty page 3 ends the walk without a pause.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.15, 0.15, 0.25, 0.15, 0.25));
}

TEST(BinanceDelistingCrawler, EnrichesFixtureArticlesAndReportsProgress) {
  FakeBinanceCms cms;
  cms.load_catalog_answer(json_fixture("binance/catalog_page.json"));
  cms.load_detail_answer(json_fixture("binance/detail_tree_string.json"));
  cms.load_detail_answer(json_fixture("binance/detail_tree_value.json"));
  cms.load_detail_answer(json_fixture("binance/detail_plain_text.json"));
  // This article has no code; it is still listed, last by age, but is never read in detail.
  cms.add_article(article(230900, "", "Binance Will Delist OLD on 2025-06-10", utc_ms(2025, 6, 9)));
  core::ManualSleeper sleeper(NOW);
  BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());
  Strings progress;

  const auto notices =
      crawler.fetch_delisting_notices(30, 20, 2, true, [&](const std::string& text) { progress.push_back(text); });

  // The page message shows the page number over max_pages. Each body message carries a running
  // count and the title cut to 36 characters plus "...". The second title keeps "USDⓈ-M X" whole,
  // so the cut counts characters, not bytes.
  EXPECT_THAT(progress,
              ElementsAre("  목록 1/2페이지 조회 중...\n", "  본문 1건: Binance Will Delist ABC, DEF on 2025...\n",
                          "  본문 2건: Binance Futures Will Delist USDⓈ-M X...\n",
                          "  본문 3건: Notice of Removal of Spot Trading Pa...\n",
                          "  본문 4건: Binance Will Extend Monitoring Tag t...\n"));
  // Four detail pauses and no list pause, because the page held fewer articles than the 20 asked
  // for.
  EXPECT_THAT(waits_of(sleeper), ElementsAre(0.15, 0.15, 0.15, 0.15));
  EXPECT_EQ(cms.detail_requests().size(), 4U);  // the article without a code is not read
  ASSERT_THAT(ids_of(notices), ElementsAre(231045, 231012, 230987, 230950, 230900));

  // GHJ joins the symbols through its bracket even though the body says its deposits stay open.
  // The coins follow the symbols and the pairs add none, and the delisting time comes from the
  // body's bracketed UTC time.
  const auto& spot = notices[0];  // body: a JSON text holding the node tree
  EXPECT_EQ(spot.published_at, "2025-06-24 09:00 UTC");
  EXPECT_EQ(spot.url, cms.base_url() + "/en/support/announcement/0b6f2c1d9a7e4f3b8c5d2e1f0a9b8c7d");
  EXPECT_EQ(spot.body_text,
            "Fellow Binancians, At Binance, we periodically review each digital asset we list. Binance will delist "
            "and cease trading on all spot trading pairs for the following tokens at 2025-07-01 03:00 (UTC): ABC, "
            "DEF Trading pairs to be removed: ABC/USDT, ABC/BTC, DEF/USDT, DEF/TRY Deposits & withdrawals of GHJ "
            "(GHJ) tokens on the BNB Smart Chain (BEP20) stay open. Thank you for your support! Binance Team");
  EXPECT_THAT(spot.trading_pairs, ElementsAre("ABC/USDT", "ABC/BTC", "DEF/USDT", "DEF/TRY"));
  EXPECT_THAT(spot.symbols, ElementsAre("ABC", "DEF", "GHJ"));
  EXPECT_EQ(spot.category, "spot");
  EXPECT_THAT(coins_for_notice(spot), ElementsAre("ABC", "DEF", "GHJ"));
  EXPECT_EQ(parse_delist_datetime(spot), utc(2025, 7, 1, 3));

  // The body names no symbols, so the coin XYZ comes from the contract name XYZUSDT in the title.
  const auto& futures = notices[1];  // body: a decoded node tree
  EXPECT_EQ(futures.category, "futures");
  EXPECT_EQ(futures.body_text,
            "Binance Futures will close all positions and conduct an automatic settlement on the USDⓈ-M XYZUSDT "
            "Perpetual Contract at 2025-06-30 09:00 (UTC). The contract will be delisted after the settlement is "
            "completed. Users are strongly advised to close any open positions prior to the delisting time.");
  EXPECT_THAT(futures.symbols, IsEmpty());
  EXPECT_THAT(coins_for_notice(futures), ElementsAre("XYZ"));
  EXPECT_EQ(parse_delist_datetime(futures), utc(2025, 6, 30, 9));

  // published_ts now holds the detail's publishDate, 1750377605000, instead of the list time. As a
  // pair removal, its coins are the bases of the three pairs.
  const auto& pairs = notices[2];  // body: plain text; the detail's publishDate replaces the list time
  EXPECT_EQ(pairs.published_ts, 1750377605000);
  EXPECT_EQ(pairs.body_text,
            "Binance will remove and cease trading on the following spot trading pairs at 2025-06-27 03:00 "
            "(UTC):\n\nABC/BTC, DEF/USDT & GHI/BNB");
  EXPECT_THAT(pairs.trading_pairs, ElementsAre("ABC/BTC", "DEF/USDT", "GHI/BNB"));
  EXPECT_THAT(coins_for_notice(pairs), ElementsAre("ABC", "DEF", "GHI"));

  // The fake has no detail for this code, so the listed values stay; the monitoring-tag title also
  // keeps it out of analysis.
  const auto& monitoring = notices[3];  // unknown to the detail interface: kept as listed
  EXPECT_EQ(monitoring.body_text, "");
  EXPECT_EQ(monitoring.published_at, "2025-06-19 10:00 UTC");
  EXPECT_FALSE(should_analyze_notice(monitoring));
}

TEST(BinanceDelistingCrawler, DetailAnswersWithoutSuccessKeepTheListedRecord) {
  FakeBinanceCms cms;
  core::ManualSleeper sleeper(NOW);
  BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());
  // The record built from the list article is the reference that each detail answer is compared
  // against.
  const auto listed = crawler.from_article(ordered_json::parse(
      R"({"id":1,"code":"k","title":"Binance Will Delist KKK on 2025-07-01","releaseDate":1750755603117})"));

  const Reply unchanged[] = {
      Reply::json(R"({"code":"000000","message":null,"success":true,"data":null})"),
      FakeBinanceCms::failure("000002", "article not found"),
      Reply::json(R"({"code":"000000","success":true,"data":"k"})"),
  };
  // A null data, a failure envelope and a data string each leave the record exactly as listed.
  for (const auto& reply : unchanged) {
    cms.set_detail_reply("k", reply);
    auto notice = listed;
    crawler.enrich_with_detail(notice);
    EXPECT_EQ(notice, listed) << reply.body;
  }

  // No times in the detail: the list times stay; releaseDate stands in for publishDate.
  cms.set_detail_reply("k",
                       Reply::json(R"json({"code":"000000","success":true,"data":{"body":"KKK/USDT (KKK)"}})json"));
  // A detail with only a body fills body_text and pairs, while published_ts keeps the list's
  // releaseDate because the detail has no time of its own.
  auto notice = listed;
  crawler.enrich_with_detail(notice);
  EXPECT_EQ(notice.published_ts, 1750755603117);
  EXPECT_EQ(notice.body_text, "KKK/USDT (KKK)");
  EXPECT_THAT(notice.trading_pairs, ElementsAre("KKK/USDT"));
  // A detail with only releaseDate 1750809600000 moves published_at to 2025-06-25 00:00 UTC and
  // leaves body_text empty, since this answer has no body.
  cms.set_detail_reply("k", Reply::json(R"({"code":"000000","success":true,"data":{"releaseDate":1750809600000}})"));
  crawler.enrich_with_detail(notice);
  EXPECT_EQ(notice.published_at, "2025-06-25 00:00 UTC");
  EXPECT_EQ(notice.body_text, "");

  // A failing status ends the whole listing.
  cms.add_article(article(1, "k", "Binance Will Delist KKK on 2025-07-01", utc_ms(2025, 6, 24)));
  // An HTTP 500 on a detail read throws out of fetch_delisting_notices as an http_status error
  // carrying 500, and no partial list is returned.
  cms.set_detail_reply("k", Reply::json("{}", 500));
  const auto error = capture_request_error([&] { crawler.fetch_delisting_notices(); });
  EXPECT_EQ(error.kind(), core::RequestErrorKind::http_status);
  EXPECT_EQ(error.status(), 500);
}

TEST(BinanceDelistingCrawler, CatalogueFailuresEndTheCall) {
  const struct {
    const char* name;
    Reply reply;
    core::RequestErrorKind kind;
    int status;
    const char* message;  // nullptr: not checked
  } cases[] = {
      {"failure envelope", FakeBinanceCms::failure(), core::RequestErrorKind::service, 0,
       "Binance CMS 오류: illegal parameter"},
      {"msg in place of message",
       Reply::json(R"({"code":"100001","message":null,"msg":"system busy","success":false,"data":null})"),
       core::RequestErrorKind::service, 0, "Binance CMS 오류: system busy"},
      {"no message", Reply::json(R"({"code":"100001","message":"","success":false})"), core::RequestErrorKind::service,
       0, "Binance CMS 오류: unknown error"},
      {"server error", Reply::json(R"({"code":"000000","success":true,"data":null})", 503),
       core::RequestErrorKind::http_status, 503, nullptr},
      {"WAF refusal", Reply::text("<html>Access Denied</html>", 403), core::RequestErrorKind::http_status, 403,
       nullptr},
      {"not JSON", Reply::text("<html>challenge</html>"), core::RequestErrorKind::service, 0, nullptr},
  };
  // Worked cases: a failure envelope turns into a service error whose text adds the CMS message to
  // a fixed prefix. "msg" is used when "message" is null, and "unknown error" when both are empty.
  // A 503 counts as an HTTP error even with a success envelope, and so does a 403 HTML page. A 200
  // page that is not JSON is a service error with status 0.
  for (const auto& c : cases) {
    FakeBinanceCms cms;
    cms.set_list_reply(c.reply);
    core::ManualSleeper sleeper(NOW);
    BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());
    const auto error = capture_request_error([&] { crawler.fetch_delisting_notices(); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.status(), c.status) << c.name;
    if (c.message != nullptr) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
  }
}

TEST(BinanceDelistingCrawler, ReadsEitherListShapeAndEndsQuietlyWithoutArticles) {
  // Both list shapes, catalogues and bare articles, give the same four notices from the fixture.
  for (const auto shape : {FakeBinanceCms::ListShape::catalogs, FakeBinanceCms::ListShape::articles}) {
    FakeBinanceCms cms;
    cms.set_list_shape(shape);
    cms.load_catalog_answer(json_fixture("binance/catalog_page.json"));
    core::ManualSleeper sleeper(NOW);
    BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());
    EXPECT_THAT(ids_of(crawler.fetch_delisting_notices(30, 20, 2, false)), ElementsAre(231045, 231012, 230987, 230950));
    // The page comes back in one form whatever the shape: total holds 4 while the articles hold
    // only the 2 asked for.
    const auto page = crawler.fetch_catalog_page(1, 2);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ((*page)["total"], 4);
    EXPECT_EQ((*page)["articles"].size(), 2U);
  }

  // No catalogues, null data and a catalogue without articles each end quietly with no notices
  // after a single list request.
  for (const char* answer :
       {R"({"code":"000000","success":true,"data":{"catalogs":[]}})", R"({"code":"000000","success":true,"data":null})",
        R"({"code":"000000","success":true,"data":{"catalogs":[{"catalogId":161}]}})"}) {
    FakeBinanceCms cms;
    cms.set_list_reply(Reply::json(answer));
    core::ManualSleeper sleeper(NOW);
    BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());
    EXPECT_THAT(crawler.fetch_delisting_notices(), IsEmpty()) << answer;
    EXPECT_EQ(cms.list_requests().size(), 1U) << answer;
  }
}

TEST(BinanceDelistingCrawler, LatestNoticesUseTheEnginesDefaults) {
  FakeBinanceCms cms;
  cms.add_article(article(2, "new", "Binance Will Delist NEW", utc_ms(2025, 6, 12)));  // 13 days old
  cms.add_article(article(1, "old", "Binance Will Delist OLD", utc_ms(2025, 6, 10)));  // 15 days old
  core::ManualSleeper sleeper(NOW);
  BinanceDelistingCrawler crawler(nullptr, sleeper, cms.base_url());

  // With the defaults, the 13-day-old notice stays and the 15-day-old one drops, the page size
  // sent is 10 and bodies are read.
  EXPECT_THAT(ids_of(crawler.fetch_latest_notices()), ElementsAre(2));
  EXPECT_THAT(params_of(cms.list_requests(), "pageSize"), ElementsAre("10"));
  EXPECT_EQ(cms.detail_requests().size(), 2U);  // bodies are read before the window drops one

  cms.server().clear_requests();
  // With explicit arguments and details off, the same single notice returns and no body request is
  // made.
  EXPECT_THAT(ids_of(crawler.fetch_latest_notices(10, 2, false)), ElementsAre(2));
  EXPECT_THAT(cms.detail_requests(), IsEmpty());
}

}  // namespace
}  // namespace kestovan::notices
