#include "backtest/backtest_sessions.hpp"

#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_file.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::backtest {
namespace {

using core::DateTime;
using core::make_datetime;
using nlohmann::ordered_json;
using std::chrono::minutes;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using ::testing::HasSubstr;

const DateTime NOTICE = make_datetime(2024, 6, 20, 14, 0);

std::vector<Candle> candles_from(DateTime start, const std::vector<double>& prices) {
  std::vector<Candle> candles;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const double p = prices[i];
    candles.push_back({start + minutes{static_cast<int>(i)}, p, p, p * 0.99, p * 0.5 + 1e-9});
  }
  return candles;
}

// Prices of every magnitude nlohmann prints differently: fixed, exponent, integral, tiny.
std::vector<double> awkward_prices() {
  std::vector<double> prices{0.1 + 0.2, 1e-7,     1.0,  123456.789, 1e15, 1e16, 1.7976931348623157e308,
                             5e-324,    0.000123, 42.0, 3.0e21,     0.0};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-9, 6);
  for (int i = 0; i < 200; ++i) prices.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  return prices;
}

notices::ListingNotice listing_notice(std::int64_t id, const std::string& title, const std::string& source) {
  notices::ListingNotice notice;
  notice.id = id;
  notice.title = title;
  notice.category = "거래유의";
  notice.published_at = "2024-06-20 14:00:00";
  notice.url = fmt::format("https://example.test/notice/{}", id);
  notice.source = source;
  notice.symbol = "XYZ";
  return notice;
}

WarningBacktestCase warning_case(std::set<std::string> sources, std::vector<Candle> candles) {
  WarningBacktestCase item;
  item.entry.notice = listing_notice(7, "[거래유의] 엑스(XYZ)", *sources.begin());
  item.entry.symbol = "XYZ";
  item.entry.sources = std::move(sources);
  item.notice_time = NOTICE;
  item.market_info = {settings::Exchange::GATE, "XYZ", "XYZ_USDT"};
  item.candles = std::move(candles);
  return item;
}

ListingBacktestCase listing_case(std::optional<DateTime> trading_start) {
  ListingBacktestCase item;
  item.notice = listing_notice(11, "[마켓 추가] 엑스(XYZ) \"원화\" 마켓\n\\ 🚀", "upbit");
  item.notice.category = "상장";
  item.notice.coin_name = "엑스";
  item.notice.content_text = "줄\t바꿈\r\n\u0001";
  item.notice.trading_start = "2024-06-20 17:00";
  item.notice_time = NOTICE;
  item.trading_start = trading_start;
  item.market_info = {settings::Exchange::BITGET, "XYZ", "XYZUSDT"};
  item.candles = candles_from(NOTICE - minutes{5}, awkward_prices());
  return item;
}

DelistingBacktestCase delisting_case(std::optional<DateTime> delist_time) {
  DelistingBacktestCase item;
  item.entry.notice.id = 991;
  item.entry.notice.code = "abc123";
  item.entry.notice.title = "Binance Will Delist XYZ on 2024-06-25";
  item.entry.notice.published_at = "2024-06-20 03:00 UTC";
  item.entry.notice.symbols = {"XYZ", "QQQ"};
  item.entry.notice.trading_pairs = {"XYZ/USDT"};
  item.entry.notice.body_text = "…";
  item.entry.notice.published_ts = 1718852400000;
  item.entry.symbol = "XYZ";
  item.notice_time = NOTICE;
  item.delist_time = delist_time;
  item.market_info = {settings::Exchange::BYBIT, "XYZ", "XYZUSDT"};
  item.candles = candles_from(NOTICE, {0.5, 0.49, 0.47});
  return item;
}

TradeResult trade(std::string strategy_id, Side side, ExitReason reason) {
  TradeResult trade;
  trade.strategy_id = std::move(strategy_id);
  trade.strategy_label = "라벨";
  trade.symbol = "XYZ";
  trade.exchange = "gate";
  trade.side = side;
  trade.notice_title = "[거래유의] 엑스(XYZ)";
  trade.notice_source = "both";
  trade.entry_time = NOTICE + minutes{1};
  trade.exit_time = NOTICE + minutes{61};
  trade.entry_price = 1.5;
  trade.exit_price = 0.1 + 0.2;
  trade.exit_reason = reason;
  trade.return_pct = 80.00000000000001;
  trade.stop_loss_price = 1.545;
  trade.take_profit_price = 1.455;
  return trade;
}

BacktestChartItem chart_item(std::vector<TradeResult> trades, std::vector<Candle> candles) {
  BacktestChartItem item;
  item.symbol = "XYZ";
  item.exchange = "gate";
  item.notice_title = "[거래유의] 엑스(XYZ)";
  item.notice_source = "both";
  item.notice_time = NOTICE;
  item.kind = "warning";
  item.candles = std::move(candles);
  item.trades = std::move(trades);
  return item;
}

// The file with its "generated_at" value (checked to be about now) replaced by a marker.
std::string text_with_stamp_replaced(const std::filesystem::path& path) {
  std::string text = read_text(path);
  const std::string prefix = R"({"generated_at":")";
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  const auto stamp = core::try_parse_iso(text.substr(prefix.size(), 19));
  EXPECT_TRUE(stamp && std::chrono::abs(*stamp - core::now_kst()) < std::chrono::minutes{1});
  return text.replace(prefix.size(), 19, "NOW");
}

// The bytes nlohmann's own compact dump gives for the same document.
void expect_same_as_nlohmann_dump(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  EXPECT_EQ(core::dump_json(ordered_json::parse(text), core::JsonStyle::compact), text);
}

TEST(BacktestSessionPaths, DefaultsAreInTheStateDirectory) {
  EXPECT_EQ(DEFAULT_OHLCV_CACHE(), settings::state_dir() / "last_backtest_ohlcv.json");
  EXPECT_EQ(DEFAULT_CHART_CACHE(), settings::state_dir() / "last_backtest_charts.json");
}

TEST(BacktestSessionOhlcv, RoundTripKeepsEveryField) {
  TempDir dir;
  const auto path = dir / "nested/state/last_backtest_ohlcv.json";
  const std::vector<WarningBacktestCase> warnings{warning_case({"upbit"}, candles_from(NOTICE, awkward_prices())),
                                                  warning_case({"bithumb", "upbit"}, {})};
  const std::vector<ListingBacktestCase> listings{listing_case(NOTICE + std::chrono::hours{3}),
                                                  listing_case(std::nullopt)};
  auto no_time = delisting_case(std::nullopt);
  no_time.entry.notice.published_ts.reset();
  const std::vector<DelistingBacktestCase> delistings{delisting_case(NOTICE + std::chrono::hours{30}), no_time};
  settings::StrategyTiming timing;
  timing.warning_hold_minutes = 45;
  timing.delisting_stop_loss_pct = 0.035;

  save_ohlcv_session(path, warnings, listings, delistings, "all", "bithumb,upbit,binance", "한달", timing);
  const OhlcvSession loaded = load_ohlcv_session(path);

  EXPECT_EQ(loaded.warning_cases, warnings);
  EXPECT_EQ(loaded.listing_cases, listings);
  EXPECT_EQ(loaded.delisting_cases, delistings);
  EXPECT_EQ(loaded.meta.strategy, "all");
  EXPECT_EQ(loaded.meta.source, "bithumb,upbit,binance");
  EXPECT_EQ(loaded.meta.analysis_range, "한달");
  EXPECT_EQ(loaded.meta.fetch_timing, timing.to_dict());
  EXPECT_TRUE(core::try_parse_iso(loaded.meta.generated_at));
  expect_same_as_nlohmann_dump(path);
}

TEST(BacktestSessionOhlcv, WritesCompactKeysInOrder) {
  TempDir dir;
  const auto path = dir / "session.json";
  const std::vector<WarningBacktestCase> warnings{
      warning_case({"upbit", "bithumb"}, {{NOTICE + minutes{1}, 1.5, 2.0, 0.25, 1e-7}})};
  save_ohlcv_session(path, warnings, {}, {}, "warning", "bithumb,upbit", "1주", std::nullopt);

  EXPECT_EQ(
      text_with_stamp_replaced(path),
      R"({"generated_at":"NOW","strategy":"warning","source":"bithumb,upbit","analysis_range":"1주",)"
      R"~("fetch_timing":null,"warning_cases":[{"notice":{"id":7,"title":"[거래유의] 엑스(XYZ)","category":"거래유의",)~"
      R"("published_at":"2024-06-20 14:00:00","modified_at":"","url":"https://example.test/notice/7",)"
      R"("source":"bithumb","coin_name":null,"symbol":"XYZ","market":null,"network":null,"trading_start":null,)"
      R"("reference_price":null,"content_text":null},"symbol":"XYZ","sources":["bithumb","upbit"],)"
      R"("notice_time":"2024-06-20T14:00:00","market_info":{"exchange":"gate","symbol":"XYZ","market":"XYZ_USDT"},)"
      R"("candles":[{"time":"2024-06-20T14:01:00","open":1.5,"high":2.0,"low":0.25,"close":1e-07}]}],)"
      R"("listing_cases":[],"delisting_cases":[]})");

  const OhlcvSession loaded = load_ohlcv_session(path);
  ASSERT_EQ(loaded.warning_cases.size(), 1u);
  EXPECT_EQ(loaded.warning_cases[0].entry.source_key(), "both");
  EXPECT_TRUE(loaded.listing_cases.empty());
  EXPECT_TRUE(loaded.delisting_cases.empty());
  EXPECT_EQ(loaded.meta.fetch_timing, std::nullopt);
}

TEST(BacktestSessionOhlcv, MissingArraysAndMetaReadAsDefaults) {
  TempDir dir;
  // Indented, members in another order, unknown members (one a list holding "]" in a text).
  write_text(dir / "a.json", R"( { "listing_cases" : [ { "notice" : {"id": 3}, "notice_time": "2024-06-20 14:00",
    "trading_start": "", "market_info": {"exchange": "gate", "symbol": "A", "market": "A_USDT"},
    "candles": [ {"close": 2, "low": 1, "high": 3, "open": 2.5, "volume": [1],
                  "time": "2024-06-20T14:01:00+09:00"} ] } ],
  "extra": {"x": [1, "]"]} }
)");
  const OhlcvSession loaded = load_ohlcv_session(dir / "a.json");
  EXPECT_EQ(loaded.meta, OhlcvSessionMeta{});
  EXPECT_EQ(loaded.meta.strategy, "all");
  EXPECT_TRUE(loaded.warning_cases.empty());
  EXPECT_TRUE(loaded.delisting_cases.empty());
  ASSERT_EQ(loaded.listing_cases.size(), 1u);
  const ListingBacktestCase& item = loaded.listing_cases[0];
  EXPECT_EQ(item.notice.id, 3);
  EXPECT_EQ(item.notice_time, NOTICE);
  EXPECT_EQ(item.trading_start, std::nullopt);
  EXPECT_EQ(item.candles, (std::vector<Candle>{{NOTICE + minutes{1}, 2.5, 3, 1, 2}}));
}

TEST(BacktestSessionChart, RoundTripReadsTradesAsClosed) {
  TempDir dir;
  const auto path = dir / "charts/last_backtest_charts.json";
  TradeResult ranged = trade(std::string(settings::STRATEGY_LISTING_LONG_ID), Side::LONG, ExitReason::TIME);
  ranged.return_pct_min = -0.5;
  ranged.return_pct_max = 2.1000000000000001;
  TradeResult open = trade(std::string(settings::STRATEGY_WARNING_ID), Side::SHORT, ExitReason::OPEN);
  open.is_open = true;
  BacktestChartItem listing = chart_item({ranged, trade("상장후 숏", Side::SHORT, ExitReason::STOP_LOSS)},
                                         candles_from(NOTICE, awkward_prices()));
  listing.kind = "listing";
  listing.trading_start = NOTICE + std::chrono::hours{3};
  BacktestChartItem delisting = chart_item({open}, {});
  delisting.kind = "delisting";
  delisting.delist_time = NOTICE + std::chrono::hours{30};
  const std::vector<BacktestChartItem> charts{listing, delisting, chart_item({}, {})};
  settings::StrategyTiming timing;
  timing.enable_listing_long = true;

  save_chart_session(path, charts, timing, "all", "bithumb,upbit", "1주");
  const ChartSession loaded = load_chart_session(path);

  std::vector<BacktestChartItem> expected = charts;
  expected[1].trades[0].is_open = false;
  EXPECT_EQ(loaded.charts, expected);
  EXPECT_EQ(loaded.meta.strategy, "all");
  EXPECT_EQ(loaded.meta.source, "bithumb,upbit");
  EXPECT_EQ(loaded.meta.analysis_range, "1주");
  EXPECT_EQ(loaded.meta.timing, timing.to_dict());
  EXPECT_EQ(loaded.meta.path, path.string());
  expect_same_as_nlohmann_dump(path);

  save_chart_session(path, {});
  const ChartSession empty = load_chart_session(path);
  EXPECT_TRUE(empty.charts.empty());
  EXPECT_EQ(empty.meta.timing, ordered_json::object());
  EXPECT_EQ(empty.meta.strategy, "");
}

TEST(BacktestSessionChart, WritesCompactKeysInOrderAndRangeOnlyWhenPresent) {
  TempDir dir;
  const auto path = dir / "charts.json";
  TradeResult ranged = trade("상장전 롱", Side::LONG, ExitReason::TAKE_PROFIT);
  ranged.return_pct_min = -0.5;
  ranged.return_pct_max = 2.0;
  TradeResult half = trade("상장후 숏", Side::SHORT, ExitReason::TIME);
  half.return_pct_min = 1.0;  // a lone bound is not a range
  BacktestChartItem item = chart_item({ranged, half}, {{NOTICE, 2.0, 2.5, 1.75, 2.25}});
  item.trading_start = NOTICE + std::chrono::hours{3};
  save_chart_session(path, {item});

  const std::string trade_tail =
      R"~("notice_title":"[거래유의] 엑스(XYZ)","notice_source":"both","entry_time":"2024-06-20T14:01:00",)~"
      R"("exit_time":"2024-06-20T15:01:00","entry_price":1.5,"exit_price":0.30000000000000004,)";
  EXPECT_EQ(
      text_with_stamp_replaced(path),
      R"({"generated_at":"NOW","strategy":"","source":"","analysis_range":"","timing":{},"charts":[{)"
      R"~("symbol":"XYZ","exchange":"gate","notice_title":"[거래유의] 엑스(XYZ)","notice_source":"both",)~"
      R"("notice_time":"2024-06-20T14:00:00","kind":"warning","trading_start":"2024-06-20T17:00:00",)"
      R"("delist_time":null,"candles":[{"time":"2024-06-20T14:00:00","open":2.0,"high":2.5,"low":1.75,"close":2.25}],)"
      R"("trades":[{"strategy_id":"상장전 롱","strategy_label":"라벨","symbol":"XYZ","exchange":"gate","side":"long",)" +
          trade_tail +
          R"("exit_reason":"take_profit","return_pct":80.00000000000001,"stop_loss_price":1.545,)"
          R"("take_profit_price":1.455,"return_pct_min":-0.5,"return_pct_max":2.0},)"
          R"({"strategy_id":"상장후 숏","strategy_label":"라벨","symbol":"XYZ","exchange":"gate","side":"short",)" +
          trade_tail +
          R"("exit_reason":"time","return_pct":80.00000000000001,"stop_loss_price":1.545,"take_profit_price":1.455}]}]})");
}

TEST(BacktestSessionChart, ReadsOlderAndSparseChartObjects) {
  TempDir dir;
  const auto path = dir / "charts.json";
  write_text(path, R"({"charts":[{"symbol":"XYZ","exchange":"gate","notice_title":"t","notice_source":"upbit",)"
                   R"("notice_time":"2024-06-20T14:00:00","kind":"listing","trading_start":"","trades":[)"
                   R"({"strategy":"상장후 숏","strategy_label":"L","symbol":"XYZ","exchange":"gate","side":"short",)"
                   R"("notice_title":"t","notice_source":"upbit","entry_time":"2024-06-20T14:05:00",)"
                   R"("exit_time":"2024-06-20T14:35:00","entry_price":10,"exit_price":9,"exit_reason":"stop_loss",)"
                   R"("return_pct":10,"stop_loss_price":10.3,"take_profit_price":9.7,"return_pct_max":3}]}]})");
  const ChartSession loaded = load_chart_session(path);
  EXPECT_EQ(loaded.meta.generated_at, "");
  EXPECT_EQ(loaded.meta.timing, ordered_json::object());
  ASSERT_EQ(loaded.charts.size(), 1u);
  const BacktestChartItem& item = loaded.charts[0];
  EXPECT_TRUE(item.candles.empty());
  EXPECT_EQ(item.trading_start, std::nullopt);
  EXPECT_EQ(item.delist_time, std::nullopt);
  ASSERT_EQ(item.trades.size(), 1u);
  EXPECT_EQ(item.trades[0].strategy_id, "상장후 숏");
  EXPECT_EQ(item.trades[0].exit_reason, ExitReason::STOP_LOSS);
  EXPECT_EQ(item.trades[0].return_pct_min, std::nullopt);
  EXPECT_EQ(item.trades[0].return_pct_max, 3.0);
  EXPECT_FALSE(item.trades[0].is_open);
}

// Every proper prefix of a valid session is a damaged file.
TEST(BacktestSessionDamaged, EveryTruncationFailsWithTheLoadError) {
  TempDir dir;
  const auto saved = dir / "saved.json";
  const auto cut = dir / "cut.json";
  ListingBacktestCase listing = listing_case(NOTICE);
  listing.candles.resize(2);
  save_ohlcv_session(saved, {warning_case({"upbit"}, candles_from(NOTICE, {1.25, 1.5}))}, {listing},
                     {delisting_case(NOTICE)}, "all", "bithumb", "1주", settings::StrategyTiming{});
  const std::string text = read_text(saved);
  for (std::size_t length = 0; length < text.size(); ++length) {
    write_text(cut, text.substr(0, length));
    EXPECT_THROW(load_ohlcv_session(cut), SessionLoadError) << "cut at " << length;
  }
  save_chart_session(saved, {chart_item({trade("x", Side::LONG, ExitReason::TIME)}, candles_from(NOTICE, {2.0}))});
  const std::string charts = read_text(saved);
  for (std::size_t length = 0; length < charts.size(); ++length) {
    write_text(cut, charts.substr(0, length));
    EXPECT_THROW(load_chart_session(cut), SessionLoadError) << "cut at " << length;
  }
}

struct DamagedCase {
  const char* name;
  const char* what_changes;  // a member of the good file replaced by another text
  const char* replacement;
  const char* message_part;
};

TEST(BacktestSessionDamaged, WrongTypesMissingKeysAndBadValuesFail) {
  TempDir dir;
  const auto good = dir / "good.json";
  save_ohlcv_session(good, {warning_case({"upbit"}, candles_from(NOTICE, {1.25}))}, {listing_case(NOTICE)},
                     {delisting_case(NOTICE)}, "all", "bithumb", "1주", std::nullopt);
  const std::string text = read_text(good);

  const std::vector<DamagedCase> cases{
      {"candle price as text", R"("open":1.25,)", R"("open":"1.25",)", "candle open: not a number"},
      {"candle price null", R"("open":1.25,)", R"("open":null,)", "not a number"},
      {"candle without open", R"("open":1.25,)", R"("opex":1.25,)", "candle without"},
      {"candles not an array", R"("candles":[{"time":"2024-06-20T14:00:00","open":1.25)",
       R"("candles":{"time":"2024-06-20T14:00:00","open":1.25)", "not an array"},
      {"candle time unreadable", R"({"time":"2024-06-20T14:00:00","open":1.25)",
       R"({"time":"2024-02-30T14:00:00","open":1.25)", "not a date-time"},
      {"candle time a number", R"({"time":"2024-06-20T14:00:00","open":1.25)", R"({"time":1718859600,"open":1.25)",
       "not a text"},
      {"notice time garbage", R"("notice_time":"2024-06-20T14:00:00","market_info":{"exchange":"gate")",
       R"("notice_time":"yesterday","market_info":{"exchange":"gate")", "notice_time: not a date-time"},
      {"missing notice time", R"("notice_time":"2024-06-20T14:00:00","market_info":{"exchange":"gate")",
       R"("market_info":{"exchange":"gate")", "missing \"notice_time\""},
      {"market without contract", R"("market":"XYZ_USDT")", R"("other":"XYZ_USDT")", "missing \"market\""},
      {"unknown announcement key", R"("content_text":null},"symbol":"XYZ","sources")",
       R"("content_text":null,"extra":1},"symbol":"XYZ","sources")", "unknown field \"extra\""},
      {"unknown delisting key", R"("catalog_name":"Delisting")", R"("catalog_name":"Delisting","views":3)",
       "unknown field \"views\""},
      {"notice id as text", R"({"id":7,)", R"({"id":"seven",)", "notice id"},
      {"delisting symbols not a list", R"("symbols":["XYZ","QQQ"])", R"("symbols":"XYZ")", "delisting case 0"},
      {"sources not a list", R"("sources":["upbit"])", R"("sources":"upbit")", "sources: not an array"},
      {"strategy a number", R"("strategy":"all")", R"("strategy":3)", "strategy: not a text"},
      {"fetch timing a list", R"("fetch_timing":null)", R"("fetch_timing":[])", "fetch_timing: not an object"},
      {"case list an object", R"("delisting_cases":[)", R"("delisting_cases":{"a":[)", "not an array"},
      {"top level a list", R"({"generated_at")", R"([{"generated_at")", "not an object"},
      {"text after the document", R"("delisting_cases":[)", R"("delisting_cases":[]} [)", "invalid JSON"},
      {"broken escape", R"("category":"거래유의")", R"("category":"\x")", "invalid JSON"},
      {"leading zero", R"("open":1.25,)", R"("open":01.25,)", "not a number"},
      {"huge number", R"("open":1.25,)", R"("open":1e999,)", "out of range"},
  };
  for (const DamagedCase& item : cases) {
    SCOPED_TRACE(item.name);
    const std::size_t at = text.find(item.what_changes);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = text;
    damaged.replace(at, std::strlen(item.what_changes), item.replacement);
    const auto path = dir / "damaged.json";
    write_text(path, damaged);
    try {
      load_ohlcv_session(path);
      ADD_FAILURE() << "loaded";
    } catch (const SessionLoadError& error) {
      EXPECT_THAT(error.what(), HasSubstr(item.message_part));
      EXPECT_THAT(error.what(), HasSubstr("damaged.json"));
    }
  }
}

TEST(BacktestSessionDamaged, ChartFilesWithBadTradesFail) {
  TempDir dir;
  const auto path = dir / "charts.json";
  save_chart_session(path, {chart_item({trade("x", Side::LONG, ExitReason::TIME)}, candles_from(NOTICE, {2.0}))});
  const std::string text = read_text(path);
  const std::vector<DamagedCase> cases{
      {"unknown side", R"("side":"long")", R"("side":"sideways")", "unknown side"},
      {"unknown exit reason", R"("exit_reason":"time")", R"("exit_reason":"later")", "unknown exit reason"},
      {"missing entry price", R"("entry_price":1.5,)", "", "missing \"entry_price\""},
      {"trades a text", R"("trades":[)", R"("trades":"none","old":[)", "trades: not an array"},
      {"missing kind", R"("kind":"warning",)", "", "missing \"kind\""},
      {"bad exit time", R"("exit_time":"2024-06-20T15:01:00")", R"("exit_time":"2024-06-20T25:01:00")",
       "not a date-time"},
      {"timing a text", R"("timing":{})", R"("timing":"x")", "timing: not an object"},
  };
  for (const DamagedCase& item : cases) {
    SCOPED_TRACE(item.name);
    const std::size_t at = text.find(item.what_changes);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = text;
    damaged.replace(at, std::strlen(item.what_changes), item.replacement);
    write_text(path, damaged);
    try {
      load_chart_session(path);
      ADD_FAILURE() << "loaded";
    } catch (const SessionLoadError& error) {
      EXPECT_THAT(error.what(), HasSubstr(item.message_part));
    }
  }
}

TEST(BacktestSessionDamaged, UnreadableFilesFail) {
  TempDir dir;
  EXPECT_THROW(load_ohlcv_session(dir / "missing.json"), SessionLoadError);
  EXPECT_THROW(load_chart_session(dir / "missing.json"), SessionLoadError);
  EXPECT_THROW(load_ohlcv_session(dir.path()), SessionLoadError);  // a directory
  write_text(dir / "empty.json", "");
  EXPECT_THROW(load_chart_session(dir / "empty.json"), SessionLoadError);
}

TEST(BacktestSessionSave, FileSystemFailureReachesTheCaller) {
  TempDir dir;
  write_text(dir / "blocker", "a file where a directory should be");
  EXPECT_THROW(save_ohlcv_session(dir / "blocker/session.json", {}, {}, {}, "all", "", "", std::nullopt),
               core::FileWriteError);
  EXPECT_THROW(save_chart_session(dir / "blocker/charts.json", {}), core::FileWriteError);
}

}  // namespace
}  // namespace kestovan::backtest
