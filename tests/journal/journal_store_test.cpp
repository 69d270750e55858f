#include "journal/journal_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json_file.hpp"
#include "support/journal_fixtures.hpp"

namespace kestovan::journal {
namespace {

using nlohmann::ordered_json;
using test_support::file_json;
using test_support::ids_in;
using test_support::JOURNAL_CLOCK_NOW;
using test_support::JournalFile;
using test_support::make_entry;
using test_support::read_text;
using ::testing::ElementsAre;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// ---- Changes ----------------------------------------------------------------------------------

TEST_F(JournalFile, CloseComputesTheReturnAndRecordsTheExit) {
  append_entry(path, clock, make_entry("short1", "short", 100.0));
  append_entry(path, clock, make_entry("long1", "long", 100.0));
  append_entry(path, clock, make_entry("third", "short", 3.0));

  const auto short_close =
      close_entry(path, clock, "short1", 90.0, "2024-06-20T13:00:00", "time", CloseScope::only_open);
  ASSERT_TRUE(short_close);
  EXPECT_EQ(short_close->return_pct, 10.0);
  EXPECT_EQ(short_close->status, "closed");
  EXPECT_EQ(short_close->exit_time, "2024-06-20T13:00:00");
  EXPECT_EQ(short_close->exit_reason, "time");
  EXPECT_FALSE(short_close->closed_at.empty());
  EXPECT_EQ(close_entry(path, clock, "long1", 90.0, std::nullopt, "manual", CloseScope::only_open)->return_pct, -10.0);
  // 1/3 % is stored with four decimals.
  EXPECT_EQ(close_entry(path, clock, "third", 2.99, std::nullopt, "manual", CloseScope::only_open)->return_pct, 0.3333);
  EXPECT_EQ(load_journal(path, clock)[2], *short_close);
}

TEST_F(JournalFile, RefusedClosesWriteNothing) {
  append_entry(path, clock, make_entry("unpriced", "short", std::nullopt));
  append_entry(path, clock, make_entry("zero", "short", 0.0));
  append_entry(path, clock, make_entry("open1"));
  const std::string before = read_text(path);

  EXPECT_FALSE(close_entry(path, clock, "unpriced", 90.0, std::nullopt, "manual", CloseScope::only_open));
  EXPECT_FALSE(close_entry(path, clock, "zero", 90.0, std::nullopt, "manual", CloseScope::only_open));
  EXPECT_FALSE(close_entry(path, clock, "nobody", 90.0, std::nullopt, "manual", CloseScope::only_open));
  for (const double price : {0.0, -5.0, INF, -INF, NaN}) {
    EXPECT_FALSE(close_entry(path, clock, "open1", price, std::nullopt, "manual", CloseScope::only_open)) << price;
  }
  EXPECT_EQ(read_text(path), before);
}

TEST_F(JournalFile, AnAutomaticCloseRecordsACloseOnlyOnce) {
  append_entry(path, clock, make_entry("e1"));
  const JournalEntry seen = load_journal(path, clock)[0];
  const auto first = close_entry(path, clock, "e1", 95.0, "2024-06-20T12:30:00", "sync", CloseScope::only_open);
  ASSERT_TRUE(first);
  const std::string after_first = read_text(path);

  // A deadline exit that comes later must not overwrite the real exit.
  EXPECT_FALSE(close_entry(path, clock, "e1", 80.0, "2024-06-20T13:00:00", "time", CloseScope::only_open));
  EXPECT_EQ(read_text(path), after_first);

  // Nor a close by hand decided on the entry as it was before.
  const auto by_hand = close_entry_as_seen(path, clock, seen, std::nullopt, 80.0, "manual");
  EXPECT_EQ(by_hand.outcome, ManualCloseOutcome::changed);
  EXPECT_FALSE(by_hand.entry);
  EXPECT_EQ(read_text(path), after_first);
}

TEST_F(JournalFile, ACloseByHandTakesItsEntryPriceInTheSameWrite) {
  append_entry(path, clock, make_entry("unpriced", "short", std::nullopt));
  const JournalEntry seen = load_journal(path, clock)[0];
  EXPECT_EQ(close_entry_as_seen(path, clock, seen, std::nullopt, 1.8, "manual").outcome,
            ManualCloseOutcome::no_entry_price);
  EXPECT_EQ(close_entry_as_seen(path, clock, make_entry("nobody"), 2.0, 1.8, "manual").outcome,
            ManualCloseOutcome::not_found);
  const auto closed = close_entry_as_seen(path, clock, seen, 2.0, 1.8, "take_profit");
  ASSERT_EQ(closed.outcome, ManualCloseOutcome::closed);
  EXPECT_EQ(closed.entry->entry_price, 2.0);
  EXPECT_EQ(closed.entry->return_pct, 10.0);
  EXPECT_EQ(closed.entry->exit_reason, "take_profit");
  EXPECT_EQ(load_journal(path, clock)[0], *closed.entry);
}

TEST_F(JournalFile, UpdateOverwritesNamedFieldsInPlace) {
  append_entry(path, clock, make_entry("e1"));
  append_entry(path, clock, make_entry("e2"));
  ASSERT_TRUE(close_entry(path, clock, "e1", 90.0, std::nullopt, "manual", CloseScope::only_open));

  const auto updated = update_entry(path, clock, "e1", {{"entry_price", 80.0}, {"message", "수정"}, {"unknown", 1}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->entry_price, 80.0);
  EXPECT_EQ(updated->message, "수정");
  EXPECT_EQ(updated->return_pct, -12.5);  // the return follows the entry price: short 80 → 90
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre("e2", "e1"));
  EXPECT_EQ(load_journal(path, clock)[1], *updated);
  EXPECT_FALSE(update_entry(path, clock, "nobody", {{"message", "x"}}));
}

TEST_F(JournalFile, UpdateRefusesImpossibleValuesAndWritesNothing) {
  append_entry(path, clock, make_entry("e1"));
  const std::string before = read_text(path);
  const std::vector<ordered_json> refused{
      {{"entry_price", 0.0}},   {{"entry_price", -5.0}}, {{"exit_price", INF}}, {{"entry_price", NaN}},
      {{"entry_price", "100"}}, {{"leverage", 2.5}},     {{"status", nullptr}}, {{"symbol", 7}},
  };
  for (const auto& fields : refused) {
    EXPECT_THROW(update_entry(path, clock, "e1", fields), std::invalid_argument) << fields.dump();
  }
  EXPECT_EQ(read_text(path), before);
  // null clears an optional field.
  EXPECT_FALSE(update_entry(path, clock, "e1", {{"entry_price", nullptr}})->entry_price);
}

TEST_F(JournalFile, DeleteAndClear) {
  append_entry(path, clock, make_entry("e1"));
  append_entry(path, clock, make_entry("e2"));
  const std::string before = read_text(path);
  EXPECT_FALSE(delete_entry(path, clock, "nobody"));
  EXPECT_EQ(read_text(path), before);
  EXPECT_TRUE(delete_entry(path, clock, "e1"));
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre("e2"));

  clear_journal(path, clock);
  EXPECT_TRUE(file_json(path)["entries"].empty());
}

TEST_F(JournalFile, ConcurrentWritersLoseNothing) {
  constexpr int THREADS = 4;
  constexpr int EACH = 10;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        append_entry(path, clock, make_entry(id));
        close_entry(path, clock, id, 99.0, std::nullopt, "sync", CloseScope::only_open);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto entries = load_journal(path, clock);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(THREADS * EACH));
  for (const auto& entry : entries) EXPECT_EQ(entry.status, "closed") << entry.id;
}

// ---- Builders ---------------------------------------------------------------------------------

strategy::TradeSignal warning_signal() {
  strategy::TradeSignal signal;
  signal.strategy_id = settings::StrategyId::WARNING;
  signal.symbol = "XRP";
  signal.side = settings::Side::SHORT;
  signal.notice_event.notice.id = 4321;
  signal.notice_event.notice.title = "[거래유의] 엑스알피(XRP) 거래유의종목 지정";
  signal.notice_event.notice.published_at = "2024-06-20 12:00:05";
  signal.notice_event.notice.source = "bithumb";
  signal.notice_event.notice_source = "upbit";
  signal.entry_time = core::make_datetime(2024, 6, 20, 12, 1);
  signal.exit_deadline = core::make_datetime(2024, 6, 20, 12, 31);
  return signal;
}

TEST_F(JournalFile, RecordBuildersFillTheirFields) {
  settings::StrategyTiming timing;
  timing.warning_stop_loss_pct = 0.03;
  timing.warning_take_profit_pct = 0.2;
  const market::ExchangeMarket market{settings::Exchange::GATE, "XRP", "XRP_USDT"};
  const JournalEntry paper = record_paper_signal(path, clock, warning_signal(), market, timing);
  EXPECT_EQ(paper.id.size(), 12u);
  EXPECT_EQ(paper.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(paper.mode, "paper");
  EXPECT_EQ(paper.status, "open");
  EXPECT_EQ(paper.strategy_id, "거래유의전략");
  EXPECT_EQ(paper.notice_id, "4321");
  EXPECT_EQ(paper.notice_source, "upbit");
  EXPECT_EQ(paper.notice_published_at, "2024-06-20 12:00:05");
  EXPECT_EQ(paper.exchange, "gate");
  EXPECT_EQ(paper.market, "XRP_USDT");
  EXPECT_EQ(paper.entry_time, "2024-06-20T12:01:00");
  EXPECT_EQ(paper.exit_time, "2024-06-20T12:31:00");
  EXPECT_EQ(paper.message, "모의투자 진입 예정 · SL 3% / TP 20%");
  EXPECT_FALSE(paper.entry_price);

  exchange::ShortEntryResult result;
  result.exchange = settings::Exchange::BYBIT;
  result.ok = false;
  result.message = "주문 실패";
  result.market = "XRPUSDT";
  result.notional_usdt = 300.0;
  result.estimated_notional_usdt = 0.0;
  const JournalEntry live = record_live_notice_trade(path, clock, result, warning_signal(), 30.0, 10, "30%");
  EXPECT_EQ(live.mode, "live");
  EXPECT_EQ(live.status, "error");
  EXPECT_EQ(live.notional_usdt, 300.0);
  EXPECT_EQ(live.weight_label, "30%");
  EXPECT_EQ(live.leverage, 10);

  result.ok = true;
  result.estimated_notional_usdt = 295.0;
  const JournalEntry manual = record_live_short(path, clock, result, "ABC", 30.0, 10);
  EXPECT_EQ(manual.source, "manual");
  EXPECT_EQ(manual.status, "open");
  EXPECT_EQ(manual.side, "short");
  EXPECT_EQ(manual.strategy_id, "수동숏");
  EXPECT_EQ(manual.notional_usdt, 295.0);
  EXPECT_TRUE(manual.notice_id.empty());
  EXPECT_TRUE(manual.exit_time.empty());
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre(manual.id, live.id, paper.id));
}

// Every time the journal stamps is its clock's now, whatever the machine's
// date.
TEST_F(JournalFile, StampsComeFromTheGivenClock) {
  append_entry(path, clock, make_entry("e1"));
  const auto closed = close_entry(path, clock, "e1", 90.0, std::nullopt, "manual", CloseScope::only_open);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->exit_time, JOURNAL_CLOCK_NOW);
  EXPECT_EQ(closed->closed_at, JOURNAL_CLOCK_NOW);
  EXPECT_EQ(file_json(path)["updated_at"], JOURNAL_CLOCK_NOW);

  exchange::ShortEntryResult result;
  result.exchange = settings::Exchange::BYBIT;
  result.ok = true;
  const JournalEntry manual = record_live_short(path, clock, result, "ABC", 30.0, 10);
  EXPECT_EQ(manual.entry_time, JOURNAL_CLOCK_NOW);
  EXPECT_EQ(manual.created_at, JOURNAL_CLOCK_NOW);

  // An entry the file holds without created_at takes the time it is read.
  ordered_json undated = entry_to_json(make_entry("undated"));
  undated.erase("created_at");
  core::write_json_file_or_throw(path, ordered_json{{"entries", ordered_json::array({undated})}});
  clock.advance(std::chrono::hours{1});
  EXPECT_EQ(load_journal(path, clock).at(0).created_at, "2024-06-20T13:00:00");
}

}  // namespace
}  // namespace kestovan::journal
