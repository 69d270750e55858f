/*
 * Tests the journal's chart candle store, turning journal entries into simulator trades and chart
 * items, journal time reading, and candle capture from a fake Bybit. CandleStore gives each test a
 * fresh temporary directory, the store path inside it, the key for notice 77, XRP on bybit, and a
 * manual clock passed to every merge. The helpers build minute candles, chart metadata and journal
 * entries with fixed fields, so each test sets only what it varies. Capture adds a fake Bybit
 * serving minute candles and a FuturesExchangeClient pointed at it, and checks which windows
 * capture stores at entry and at close.
 */
#include "journal/journal_charts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "core/sleeper.hpp"
#include "fakes/fake_exchanges.hpp"
#include "journal/journal_candle_store.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::journal {
namespace {

using backtest::ExitReason;
using core::make_datetime;
using market::Candle;
using nlohmann::ordered_json;
using test_support::read_text;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 12:minute candle on 2024-06-20 with open and close at the given price, high one above and low
// one below: candle(1, 1.0) is 1, 2, 0, 1.
Candle candle(int minute, double close) {
  return {make_datetime(2024, 6, 20, 12, minute), close, close + 1, close - 1, close};
}

// Chart metadata for notice 77, XRP on bybit; only the title and trading start vary.
StoredNoticeChart metadata(std::string title, std::string trading_start = {}) {
  StoredNoticeChart record;
  record.notice_id = "77";
  record.symbol = "XRP";
  record.exchange = "bybit";
  record.notice_title = std::move(title);
  record.notice_source = "upbit";
  record.notice_published_at = "2024-06-20 12:00:00";
  record.kind = "listing";
  record.trading_start = std::move(trading_start);
  return record;
}

// A live short on bybit from notice 77: entry at 100 on 12:01, exit at 12:31, take-profit 80 and
// stop-loss 103; the strategy id defaults to the one the warning tests use.
JournalEntry journal_entry(std::string id, std::string status, std::string strategy = "거래유의전략") {
  JournalEntry entry;
  entry.id = std::move(id);
  entry.mode = "live";
  entry.source = "notice_engine";
  entry.status = std::move(status);
  entry.strategy_id = std::move(strategy);
  entry.notice_id = "77";
  entry.notice_title = "[거래유의] XRP";
  entry.notice_published_at = "2024-06-20 12:00:00";
  entry.symbol = "XRP";
  entry.exchange = "bybit";
  entry.side = "short";
  entry.entry_time = "2024-06-20T12:01:00";
  entry.exit_time = "2024-06-20T12:31:00";
  entry.entry_price = 100.0;
  entry.tp_price = 80.0;
  entry.sl_price = 103.0;
  return entry;
}

class CandleStore : public ::testing::Test {
 protected:
  TempDir dir;
  // The store file sits inside the temporary directory, so each test starts without it.
  std::filesystem::path path = journal_candles_path(dir.path());
  const std::string key = chart_storage_key("77", "XRP", "bybit");
  core::ManualSleeper clock;
};

TEST_F(CandleStore, MergesByMinuteKeepsIdentityAndNeverErasesTexts) {
  // With no metadata, a merge into a missing record stores nothing, returns nullopt and writes no
  // file.
  EXPECT_FALSE(merge_stored_candles(path, clock, key, {candle(1, 1.0)}, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(path));

  // Candles given out of order are stored by minute.
  merge_stored_candles(path, clock, key, {candle(2, 2.0), candle(1, 1.0), candle(3, 3.0)},
                       metadata("첫 제목", "2024-06-20T13:00:00"));
  // The second merge brings an empty title, another symbol and a new kind.
  StoredNoticeChart changed = metadata("");
  changed.symbol = "OTHER";
  changed.kind = "warning";
  const auto merged = merge_stored_candles(path, clock, key, {candle(3, 30.0), candle(4, 4.0)}, changed);
  ASSERT_TRUE(merged);
  // Merged by minute: minute 3's newer row (30.0) replaces the old one and minute 4 is added.
  EXPECT_EQ(merged->candles, (std::vector<Candle>{candle(1, 1.0), candle(2, 2.0), candle(3, 30.0), candle(4, 4.0)}));
  // Symbol, title and trading start keep their first values: identity fields do not change and an
  // empty text erases nothing, while kind takes the new "warning".
  EXPECT_EQ(merged->symbol, "XRP");
  EXPECT_EQ(merged->notice_title, "첫 제목");
  EXPECT_EQ(merged->trading_start, "2024-06-20T13:00:00");
  EXPECT_EQ(merged->kind, "warning");
  EXPECT_EQ(load_stored_chart(path, key), merged);

  const ordered_json root = ordered_json::parse(read_text(path));
  std::vector<std::string> keys;
  for (const auto& [name, value] : root["charts"][key].items()) keys.push_back(name);
  // A record's keys are written in this fixed order.
  EXPECT_THAT(keys, ElementsAre("notice_id", "symbol", "exchange", "notice_title", "notice_source",
                                "notice_published_at", "kind", "trading_start", "candles", "updated_at"));
  // Rows hold an ISO time and numbers written as doubles, "1.0" rather than "1".
  EXPECT_EQ(root["charts"][key]["candles"][0].dump(),
            R"({"time":"2024-06-20T12:01:00","open":1.0,"high":2.0,"low":0.0,"close":1.0})");
}

TEST_F(CandleStore, ReadsLooseTimesAndRefusesUnreadableRows) {
  // Written by hand: one space-separated time, one time with milliseconds, an open given as text,
  // a non-object row, and a chart entry that is not an object.
  const ordered_json file = {
      {"charts",
       {{"a|X|gate",
         {{"candles",
           {{{"time", "2024-06-20 12:02:00"}, {"open", "1.5"}, {"high", 2}, {"low", 1}, {"close", 1.5}},
            "not a row",
            {{"time", "2024-06-20T12:01:00.000"}, {"open", 1}, {"high", 1}, {"low", 1}, {"close", 1}}}}}},
        {"skipped", 5}}}};
  ASSERT_TRUE(core::write_file_atomically(path, file.dump()));
  const auto charts = load_all_stored_charts(path);
  ASSERT_EQ(charts.size(), 1u);
  // The record names no kind and reads as "listing"; "skipped" is no record.
  EXPECT_EQ(charts[0].second.kind, "listing");
  ASSERT_EQ(charts[0].second.candles.size(), 2u);
  // Rows load sorted by time, so the 12:01 row comes first, and the text open "1.5" reads as a
  // number.
  EXPECT_EQ(charts[0].second.candles[0].time, make_datetime(2024, 6, 20, 12, 1));
  EXPECT_EQ(charts[0].second.candles[1].open, 1.5);

  // A row with only a time cannot be read.
  const ordered_json broken = {{"charts", {{"a|X|gate", {{"candles", {{{"time", "2024-06-20 12:02:00"}}}}}}}}};
  ASSERT_TRUE(core::write_file_atomically(path, broken.dump()));
  // Both load and merge throw, and the merge leaves the file as it was.
  EXPECT_THROW(load_all_stored_charts(path), std::invalid_argument);
  EXPECT_THROW(merge_stored_candles(path, clock, key, {candle(1, 1.0)}, metadata("t")), std::invalid_argument);
  EXPECT_EQ(ordered_json::parse(read_text(path)), broken);
}

// A record's tree as an indented dump of the store holds it.
ordered_json chart_tree(const StoredNoticeChart& chart) {
  ordered_json candles = ordered_json::array();
  for (const auto& row : chart.candles) {
    candles.push_back({{"time", core::to_iso(row.time)},
                       {"open", row.open},
                       {"high", row.high},
                       {"low", row.low},
                       {"close", row.close}});
  }
  return {{"notice_id", chart.notice_id},
          {"symbol", chart.symbol},
          {"exchange", chart.exchange},
          {"notice_title", chart.notice_title},
          {"notice_source", chart.notice_source},
          {"notice_published_at", chart.notice_published_at},
          {"kind", chart.kind},
          {"trading_start", chart.trading_start},
          {"candles", std::move(candles)},
          {"updated_at", chart.updated_at}};
}

// A store mixing records the store wrote with records made by hand must load as expected, and one
// merge must rewrite the whole file exactly as core::dump_json of the loaded tree.
TEST_F(CandleStore, AMergeWritesTheWholeStoreAsATreeDumpWould) {
  StoredNoticeChart awkward = metadata("[거래유의] 엑스알피");
  awkward.updated_at = "2024-06-20T12:00:00";
  // Doubles that must keep their exact value through write and read: 0.1 + 0.2, -0.0, the smallest
  // subnormal 5e-324, 1e16 and a 16-digit value.
  awkward.candles = {{make_datetime(2024, 6, 20, 23, 59), 1e-05, 0.1 + 0.2, -0.0, 1e16},
                     {make_datetime(2024, 6, 21, 0, 0), 123.456, 1e15, 5e-324, 2.5},
                     {make_datetime(2024, 7, 1, 9, 30), 1.0, 1718870460.123456, 0.0001, 100.0}};
  // A title with a quote, a newline and a backslash, so escapes must round-trip.
  StoredNoticeChart escaped = metadata("\"따옴표\"\n줄바꿈\\");
  StoredNoticeChart empty = metadata("빈 기록");
  ordered_json charts = {{"a|A|bybit", chart_tree(awkward)}, {"d|D|gate", chart_tree(escaped)}};
  // By hand, in forms the store never writes: loose times, texts for numbers, rows out of order.
  charts["b|B|gate"] = {
      {"symbol", "B"},
      {"notice_id", "b"},
      {"note", "extra"},
      {"notice_title", 5},
      {"candles",
       {{{"time", "2024-06-20 12:02:00"}, {"open", "1.5"}, {"high", 2}, {"low", 1}, {"close", 1.5}},
        "not a row",
        {{"time", "2024-06-20T12:01:00.000"}, {"open", 1}, {"high", 1}, {"low", 1}, {"close", 1}},
        {{"time", "2024-06-20T12:03:00"}, {"open", 1.25}, {"high", 3.0}, {"low", 1.0}, {"close", 2.0}}}}};
  // What the hand-made record loads as: the extra "note" is dropped, the numeric title and missing
  // fields keep StoredNoticeChart's defaults, the non-object row is gone and rows are sorted.
  StoredNoticeChart by_hand;
  by_hand.notice_id = "b";
  by_hand.symbol = "B";
  by_hand.candles = {{make_datetime(2024, 6, 20, 12, 1), 1.0, 1.0, 1.0, 1.0},
                     {make_datetime(2024, 6, 20, 12, 2), 1.5, 2.0, 1.0, 1.5},
                     {make_datetime(2024, 6, 20, 12, 3), 1.25, 3.0, 1.0, 2.0}};
  // A chart entry that is not an object; loading skips it.
  charts["skipped"] = 5;
  // The first and last rows swapped and a duplicate of the middle one; it must load as awkward,
  // sorted, with the duplicate minute kept once.
  StoredNoticeChart unsorted = awkward;
  std::swap(unsorted.candles[0], unsorted.candles[2]);
  unsorted.candles.push_back(unsorted.candles[1]);
  charts["e|E|gate"] = chart_tree(unsorted);
  charts["c|C|gate"] = chart_tree(empty);
  // A record longer than the store reads at once.
  StoredNoticeChart long_record = metadata("긴 기록");
  // 12000 minute rows.
  for (int i = 0; i < 12000; ++i) {
    long_record.candles.push_back(
        {make_datetime(2024, 6, 20) + std::chrono::minutes(i), i / 3.0, i + 0.5, i * 0.25, i * 1.0});
  }
  charts["f|F|gate"] = chart_tree(long_record);
  // One price, in a record otherwise as the store writes it, spelled with a zero more.
  std::string file = core::dump_json({{"updated_at", "x"}, {"charts", charts}});
  file.insert(file.find("123.456") + 7, "0");
  ASSERT_TRUE(core::write_file_atomically(path, file));

  // Records keep file order (a, d, b, e, c, f), not key order.
  StoredCharts expected = {{"a|A|bybit", awkward}, {"d|D|gate", escaped}, {"b|B|gate", by_hand},
                           {"e|E|gate", awkward},  {"c|C|gate", empty},   {"f|F|gate", long_record}};
  EXPECT_EQ(load_all_stored_charts(path), expected);
  // The record exists, so a merge without metadata updates and returns it, unlike the missing
  // record above.
  const auto merged = merge_stored_candles(path, clock, "c|C|gate", {candle(1, 1.0)}, std::nullopt);
  ASSERT_TRUE(merged);
  // Index 4 is "c|C|gate".
  expected[4].second = *merged;
  EXPECT_EQ(load_all_stored_charts(path), expected);

  const std::string text = read_text(path);
  // updated_at is taken from the written file, since the merge sets it.
  ordered_json tree = {{"updated_at", ordered_json::parse(text)["updated_at"]}, {"charts", ordered_json::object()}};
  for (const auto& [name, chart] : expected) tree["charts"][name] = chart_tree(chart);
  // Byte for byte equal to an indented dump of the expected tree.
  EXPECT_EQ(text, core::dump_json(tree));
}

TEST_F(CandleStore, AnUnreadableRowThrowsOnlyWhenTheWholeFileIsJson) {
  StoredNoticeChart record = metadata("t");
  record.candles = {candle(1, 1.0)};
  ordered_json tree = {{"charts", {{key, chart_tree(record)}}}};
  // Month 13 cannot be read.
  tree["charts"][key]["candles"][0]["time"] = "2024-13-01T00:00:00";
  ASSERT_TRUE(core::write_file_atomically(path, core::dump_json(tree)));
  // Valid JSON with an unreadable row throws.
  EXPECT_THROW(load_all_stored_charts(path), std::invalid_argument);
  // The same text with a trailing comma is no JSON and reads as an empty store.
  ASSERT_TRUE(core::write_file_atomically(path, core::dump_json(tree) + ","));
  EXPECT_TRUE(load_all_stored_charts(path).empty());
}

TEST_F(CandleStore, ConcurrentMergesLoseNoRecordAndClearingRemovesTheFile) {
  std::vector<std::thread> writers;
  // Four threads each merge five candles into a key of their own through one file.
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string own = chart_storage_key(std::to_string(t), "XRP", "bybit");
        merge_stored_candles(path, clock, own, {candle(i, i)}, metadata("t"));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto charts = load_all_stored_charts(path);
  // Four records with five candles each: no merge lost another thread's write.
  ASSERT_EQ(charts.size(), 4u);
  for (const auto& [name, chart] : charts) EXPECT_EQ(chart.candles.size(), 5u) << name;

  clear_all_stored_charts(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(load_all_stored_charts(path).empty());
}

// ---- Trades and chart items ----------------------------------------------------------------

TEST(JournalTrades, EntriesBecomeSimulatorTrades) {
  // An open entry becomes an open trade whose exit price is its entry price.
  const auto open = journal_entry_to_trade(journal_entry("o", "open"));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->is_open);
  EXPECT_EQ(open->exit_reason, ExitReason::OPEN);
  EXPECT_EQ(open->exit_price, 100.0);
  EXPECT_EQ(open->take_profit_price, 80.0);

  struct Case {
    const char* reason;
    ExitReason expected;
  };
  // Stored exit reasons: "sl" is a stop-loss, "take_profit" a take-profit, "manual" and "sync"
  // both count as time exits.
  for (const Case& c : {Case{"manual", ExitReason::TIME}, Case{"sl", ExitReason::STOP_LOSS},
                        Case{"take_profit", ExitReason::TAKE_PROFIT}, Case{"sync", ExitReason::TIME}}) {
    JournalEntry closed = journal_entry("c", "closed");
    closed.exit_reason = c.reason;
    closed.exit_price = 95.0;
    closed.return_pct = 5.0;
    const auto trade = journal_entry_to_trade(closed);
    ASSERT_TRUE(trade) << c.reason;
    EXPECT_EQ(trade->exit_reason, c.expected) << c.reason;
    // Exit time comes from the entry's exit_time, 12:31.
    EXPECT_EQ(trade->exit_time, make_datetime(2024, 6, 20, 12, 31));
    EXPECT_FALSE(trade->is_open);
  }

  // No trade from an entry without an entry price, a skipped entry, or a closed entry without an
  // exit price.
  JournalEntry unpriced = journal_entry("u", "open");
  unpriced.entry_price.reset();
  JournalEntry skipped = journal_entry("s", "skipped");
  JournalEntry no_exit = journal_entry("n", "closed");
  EXPECT_FALSE(journal_entry_to_trade(unpriced));
  EXPECT_FALSE(journal_entry_to_trade(skipped));
  EXPECT_FALSE(journal_entry_to_trade(no_exit));
}

TEST_F(CandleStore, ChartItemsComeFromStoredCandlesOnly) {
  // The closed entry enters at 12:05, after the open o1 entry of the same notice at 12:01.
  JournalEntry closed = journal_entry("c1", "closed");
  closed.exit_price = 95.0;
  closed.return_pct = 5.0;
  closed.entry_time = "2024-06-20T12:05:00";
  // Notice 88 with another strategy; the stored chart below has an empty title and publication
  // time.
  JournalEntry delisting = journal_entry("d1", "open", "디리스트숏");
  delisting.notice_id = "88";
  delisting.notice_title = "Binance Will Delist XRP";
  delisting.notice_published_at = "2024-06-21 09:00:00";
  JournalEntry unstored = journal_entry("u1", "open");
  unstored.notice_id = "99";
  JournalEntry error = journal_entry("e1", "error");
  error.notice_id = "98";

  StoredNoticeChart warning_chart = metadata("[거래유의] XRP");
  // Left empty, so the strategy of the group's entries decides the kind.
  warning_chart.kind = "";  // decided by the group's strategies
  merge_stored_candles(path, clock, key, {candle(1, 1.0)}, warning_chart);
  StoredNoticeChart delisting_chart = metadata("");
  delisting_chart.notice_id = "88";
  delisting_chart.notice_published_at = "";
  merge_stored_candles(path, clock, chart_storage_key("88", "XRP", "bybit"), {candle(2, 2.0)}, delisting_chart);

  std::string log;
  const core::LogSink sink{[&](const std::string& text) { log += text; }, {}};
  // Entries for notices 77 and 88 have stored candles; 99 has none; the error entry's notice 98
  // has none either.
  const auto items =
      build_journal_chart_items({closed, delisting, unstored, error, journal_entry("o1", "open")}, path, sink);
  // Two items: 88 first, its title and time taken from the entry since the stored ones are empty;
  // then 77, whose kind comes out as "warning" and whose two entries become trades.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].notice_title, "Binance Will Delist XRP");
  EXPECT_EQ(items[0].kind, "listing");
  EXPECT_EQ(items[0].notice_time, make_datetime(2024, 6, 21, 9));
  EXPECT_EQ(items[1].kind, "warning");
  ASSERT_EQ(items[1].trades.size(), 2u);
  EXPECT_TRUE(items[1].trades[0].is_open);  // 12:01 sorts before 12:05
  EXPECT_EQ(items[1].trades[1].return_pct, 5.0);
  EXPECT_EQ(items[1].candles, std::vector<Candle>{candle(1, 1.0)});
  // Only the entry without candles is logged; the error entry is dropped silently.
  EXPECT_EQ(log, "  SKIP XRP — 저장된 캔들 없음 (공지 99)\n");
}

TEST(JournalWindows, CoverNoticeEntriesExitsAndCloses) {
  JournalEntry entry = journal_entry("c", "closed");
  entry.entry_time = "2024-06-20T11:00:00";
  entry.exit_time = "2024-06-20T15:00:00";
  entry.closed_at = "2024-06-20T15:20:00";
  // Notice at 12:00; the entry opens at 11:00, exits at 15:00 and is closed at 15:20.
  const auto window = chart_window_for_journal_entries({entry}, make_datetime(2024, 6, 20, 12));
  // Ten minutes beyond the earliest and latest times: 10:50 from the 11:00 entry, 15:30 from the
  // 15:20 close.
  EXPECT_EQ(window.first, make_datetime(2024, 6, 20, 10, 50));
  EXPECT_EQ(window.second, make_datetime(2024, 6, 20, 15, 30));
  // With no entries the window runs from 10 minutes before the notice to 30 after.
  EXPECT_EQ(chart_window_for_journal_entries({}, make_datetime(2024, 6, 20, 12)),
            (backtest::TimeWindow{make_datetime(2024, 6, 20, 11, 50), make_datetime(2024, 6, 20, 12, 30)}));
}

// Every form a journal holds a time in reads as UTC+9; Binance's notices keep their UTC text.
TEST(JournalTimes, ReadEveryStoredFormInKoreanTime) {
  // A UTC-marked time gains nine hours (05:00 UTC reads 14:00); times without a zone are taken as
  // already UTC+9; empty or non-time text gives nothing.
  const std::vector<std::pair<std::string, std::optional<core::DateTime>>> cases{
      {"2024-06-20 05:00 UTC", make_datetime(2024, 6, 20, 14)},
      {"2024-06-20 14:00:00", make_datetime(2024, 6, 20, 14)},
      {"2024-06-20T14:01:00", make_datetime(2024, 6, 20, 14, 1)},
      {"", std::nullopt},
      {"어제", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_journal_time(text), expected) << text;
}

// ---- Capture over the fake exchange ---------------------------------------------------------

class Capture : public CandleStore {
 protected:
  Capture() {
    // The market must be listed before its candles are served.
    bybit.add_instrument("XRPUSDT");
    // Five hours of minutes from 11:00 UTC+9.
    bybit.set_candles("XRPUSDT",
                      fakes::minute_candles(core::epoch_seconds(make_datetime(2024, 6, 20, 11)), 300, 100.0, 0.1));
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    // A client for Bybit only, its endpoints pointed at the fake.
    client.emplace(std::vector{settings::Exchange::BYBIT}, nullptr, sleeper, endpoints);
  }

  // A warning signal on notice 12:00, entering at 12:01 and due out by 12:31.
  strategy::TradeSignal signal() const {
    strategy::TradeSignal signal;
    signal.strategy_id = settings::StrategyId::WARNING;
    signal.symbol = "XRP";
    signal.notice_event.notice.published_at = "2024-06-20 12:00:00";
    signal.entry_time = make_datetime(2024, 6, 20, 12, 1);
    signal.exit_deadline = make_datetime(2024, 6, 20, 12, 31);
    return signal;
  }

  fakes::FakeBybit bybit;
  core::Endpoints endpoints;
  core::ManualSleeper sleeper;
  std::optional<market::FuturesExchangeClient> client;
  const market::ExchangeMarket market{settings::Exchange::BYBIT, "XRP", "XRPUSDT"};
};

TEST_F(Capture, StoresTheWarningWindowAndExtendsItAtTheClose) {
  JournalEntry entry = journal_entry("e1", "open");
  // With no notice id, the record is keyed by the entry id "e1".
  entry.notice_id.clear();
  settings::StrategyTiming timing;
  const int fetched = capture_candles_at_entry(path, clock, entry, signal(), market, *client, timing);
  // Stored candles must start and end exactly on this warning window for the 12:00 notice.
  const auto window = backtest::chart_window_for_warning(make_datetime(2024, 6, 20, 12), timing);
  ASSERT_GT(fetched, 0);
  const auto stored = load_stored_chart(path, chart_storage_key("e1", "XRP", "bybit"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kind, "warning");
  EXPECT_EQ(stored->candles.front().time, window.first);
  EXPECT_EQ(stored->candles.back().time, window.second);

  JournalEntry manual = entry;
  manual.source = "manual";
  // A manual entry captures nothing.
  EXPECT_EQ(capture_candles_at_entry(path, clock, manual, signal(), market, *client, timing), 0);

  entry.status = "closed";
  entry.exit_time = "2024-06-20T14:40:00";
  // At close the record is extended past the 14:40 exit to 14:55, while its start stays at 11:50.
  ASSERT_GT(extend_candles_at_close(path, clock, entry, market, *client), 0);
  const auto extended = load_stored_chart(path, chart_storage_key("e1", "XRP", "bybit"));
  EXPECT_EQ(extended->candles.back().time, make_datetime(2024, 6, 20, 14, 55));
  EXPECT_EQ(extended->candles.front().time, make_datetime(2024, 6, 20, 11, 50));
}

TEST(JournalMarkets, AnEntryWithoutAMarketNameTradesSymbolUsdt) {
  JournalEntry entry = journal_entry("e", "open");
  // With no market name the market is symbol plus USDT on the entry's exchange.
  EXPECT_EQ(entry_market(entry), (market::ExchangeMarket{settings::Exchange::BYBIT, "XRP", "XRPUSDT"}));
  entry.market = "XRP_USDT";
  entry.exchange = "gate";
  EXPECT_EQ(entry_market(entry), (market::ExchangeMarket{settings::Exchange::GATE, "XRP", "XRP_USDT"}));
  entry.exchange = "kraken";
  // An exchange name the program does not know gives no market.
  EXPECT_FALSE(entry_market(entry));
}

}  // namespace
}  // namespace kestovan::journal
