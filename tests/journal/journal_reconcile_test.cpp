#include "journal/journal_reconcile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file.hpp"
#include "core/sleeper.hpp"
#include "exchange/futures_trading.hpp"
#include "fakes/fake_exchanges.hpp"
#include "journal/journal_candle_store.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::journal {
namespace {

using fakes::FakeBitget;
using fakes::FakeBybit;
using fakes::FakeGate;
using fakes::Reply;
using settings::Exchange;
using test_support::key_of;
using test_support::read_text;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Reconcile : public ::testing::Test {
 protected:
  Reconcile() {
    bitget.add_api_key(key_of(test_support::BITGET_KEYS));
    bybit.add_api_key(key_of(test_support::BYBIT_KEYS));
    gate.add_api_key(key_of(test_support::GATE_KEYS));
    endpoints.bitget_public = endpoints.bitget_private = bitget.base_url();
    endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
    endpoints.gate = gate.base_url(FakeGate::Host::primary);
    endpoints.gate_futures = gate.base_url(FakeGate::Host::futures);
    credentials.set(Exchange::BITGET, test_support::BITGET_KEYS);
    credentials.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  }

  JournalEntry live(std::string id, std::string exchange, std::string symbol, std::string side = "short",
                    std::optional<double> entry_price = 100.0) {
    JournalEntry entry;
    entry.id = std::move(id);
    entry.mode = "live";
    entry.source = "notice_engine";
    entry.status = "open";
    entry.strategy_id = "거래유의전략";
    entry.notice_id = "1";
    entry.notice_published_at = "2024-06-20 12:00:00";
    entry.symbol = std::move(symbol);
    entry.exchange = std::move(exchange);
    entry.side = std::move(side);
    entry.entry_time = "2024-06-20T12:01:00";
    entry.entry_price = entry_price;
    return append_entry(files.journal, sleeper, entry);
  }

  std::vector<JournalEntry> run(ReconcileOptions options = {}) {
    options.log.out = [this](const std::string& text) { log += text; };
    options.extend_candles = false;
    return reconcile_journal_positions(files, credentials, access, options);
  }

  std::size_t private_requests() const {
    return bitget.requests(FakeBitget::ALL_POSITIONS_PATH).size() +
           bybit.requests(FakeBybit::POSITION_LIST_PATH).size();
  }

  TempDir dir;
  JournalFiles files = JournalFiles::in(dir.path());
  FakeBitget bitget;
  FakeBybit bybit;
  FakeGate gate;
  core::Endpoints endpoints;
  core::HttpSession session;
  core::ManualSleeper sleeper;
  exchange::ExchangeAccess access{&session, endpoints, sleeper};
  exchange::ExchangeCredentialsStore credentials;
  std::string log;
};

std::vector<std::string> ids_of(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  return ids;
}

TEST_F(Reconcile, ClosesWhatTheExchangeNoLongerHolds) {
  bybit.set_price("XRPUSDT", 90.0);
  bybit.set_price("ABCUSDT", 105.0);
  bybit.set_price("LNGUSDT", 50.0);
  bybit.set_position("XRPUSDT", "short", 10);
  bybit.set_position("LNGUSDT", "long", 3);  // the journal holds a short on LNG
  live("held", "bybit", "XRP");
  live("gone", "bybit", "ABC");
  live("sidewrong", "bybit", "LNG");
  live("unpriced", "bybit", "ZZZ", "short", std::nullopt);

  std::vector<std::string> reported;
  ReconcileOptions options;
  options.on_closed = [&](const JournalEntry& entry) { reported.push_back(entry.id); };
  const auto closed = run(options);

  EXPECT_THAT(ids_of(closed), ElementsAre("sidewrong", "gone"));  // journal order, newest first
  EXPECT_EQ(reported, ids_of(closed));
  const auto entries = load_journal(files.journal, sleeper);
  EXPECT_EQ(entries[0].status, "open");  // no price: never closed here
  EXPECT_EQ(entries[3].status, "open");  // still held
  EXPECT_EQ(entries[2].exit_reason, "sync");
  EXPECT_EQ(entries[2].exit_price, 105.0);
  EXPECT_EQ(entries[2].return_pct, -5.0);
  EXPECT_EQ(entries[1].return_pct, 50.0);
  // The fake has no closed-position record of these: the current price stands in, and says so.
  EXPECT_EQ(log,
            "[매매일지] 거래소 동기화 · Bybit LNG 청산 기록 없음 — 현재가로 기록\n"
            "[매매일지] 거래소 동기화 · SHORT LNG @ bybit 청산 반영 · +50.00%\n"
            "[매매일지] 거래소 동기화 · Bybit ABC 청산 기록 없음 — 현재가로 기록\n"
            "[매매일지] 거래소 동기화 · SHORT ABC @ bybit 청산 반영 · -5.00%\n");
}

TEST_F(Reconcile, TheSideIsReadInAnyLetterCaseAndAnUnreadableOneNeverCloses) {
  bybit.set_price("ABCUSDT", 90.0);
  bybit.set_price("DEFUSDT", 90.0);
  bybit.set_position("XRPUSDT", "short", 10);
  live("upper", "bybit", "XRP", "SHORT");  // still held
  live("mixed", "bybit", "ABC", "Short");  // gone
  live("flat", "bybit", "DEF", "flat");    // cannot be keyed

  const auto closed = run();
  ASSERT_THAT(ids_of(closed), ElementsAre("mixed"));
  EXPECT_EQ(closed[0].return_pct, 10.0);  // a short's gain
  const auto entries = load_journal(files.journal, sleeper);
  EXPECT_EQ(entries[0].status, "open");
  EXPECT_EQ(entries[2].status, "open");
  EXPECT_THAT(log, HasSubstr("DEF Bybit 포지션 방향 \"flat\"을(를) 읽을 수 없어 보유 기록 유지"));
  EXPECT_EQ(log.find("\"flat\""), log.rfind("\"flat\""));  // named once
}

// A well-formed but empty list, once, while the position is still there: nothing is closed.
// A second listing that also lacks it closes the entry.
TEST_F(Reconcile, APositionMissingFromOneListIsLookedForAgainBeforeItsEntryCloses) {
  bybit.add_instrument("XRPUSDT");
  bybit.set_price("XRPUSDT", 2.0);
  ASSERT_TRUE(exchange::open_position(Exchange::BYBIT, test_support::BYBIT_KEYS, settings::Side::SHORT, "XRP", 50.0, 5,
                                      20.0, 3.0, exchange::OrderMode::live, access)
                  .ok);
  live("held", "bybit", "XRP", "short", 2.0);
  const auto empty_list = Reply::json(
      R"({"retCode":0,"retMsg":"OK","result":{"list":[],"nextPageCursor":"","category":"linear"},"time":1718850000000})");
  bybit.queue_replies(FakeBybit::POSITION_LIST_PATH, {empty_list});

  EXPECT_THAT(run(), IsEmpty());
  EXPECT_EQ(load_journal(files.journal, sleeper).at(0).status, "open");
  EXPECT_EQ(bybit.requests(FakeBybit::POSITION_LIST_PATH).size(), 2u);

  bybit.set_price("XRPUSDT", 2.07);  // through the stop-loss at 2.06: gone for real
  ASSERT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);
  EXPECT_THAT(ids_of(run()), ElementsAre("held"));
}

TEST_F(Reconcile, AnExchangeThatCouldNotBeCheckedKeepsItsEntriesOpen) {
  bitget.queue_replies(FakeBitget::ALL_POSITIONS_PATH, {Reply::json(R"({"code":"50001","msg":"busy"})", 503)});
  bybit.set_price("ABCUSDT", 90.0);
  live("bitget1", "bitget", "ABC");
  live("gate1", "gate", "ABC");  // no keys for Gate
  live("bybit1", "bybit", "ABC");

  EXPECT_THAT(ids_of(run()), ElementsAre("bybit1"));
  const auto entries = load_journal(files.journal, sleeper);
  EXPECT_EQ(entries[1].status, "open");
  EXPECT_EQ(entries[2].status, "open");
  EXPECT_THAT(log, HasSubstr("Bitget 포지션 확인 실패"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Gate")));  // not asked for: no keys

  // Asked for by name, Gate without keys is named as unchecked too.
  log.clear();
  ReconcileOptions options;
  options.exchanges = std::vector{Exchange::GATE};
  EXPECT_THAT(run(options), IsEmpty());
  EXPECT_THAT(log, HasSubstr("Gate 포지션 확인 실패 — 보유 기록 유지 (API 키 없음)"));
}

TEST_F(Reconcile, APriceThatCannotBeReadClosesAtTheEntryPrice) {
  live("gone", "bybit", "NOPX");  // the fake has no price for it
  const auto closed = run();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].exit_price, 100.0);
  EXPECT_EQ(closed[0].return_pct, 0.0);
  EXPECT_EQ(closed[0].exit_reason, "sync");
  EXPECT_THAT(log,
              HasSubstr("[매매일지] 거래소 동기화 · Bybit NOPX 현재가 조회 실패 — 진입가로 청산 (Bybit 시세 없음)\n"));
}

TEST_F(Reconcile, NothingOpenAndLiveMeansNoRequest) {
  live("paper", "bybit", "XRP");
  update_entry(files.journal, sleeper, "paper", {{"mode", "paper"}});
  live("closed", "bybit", "XRP");
  close_entry(files.journal, sleeper, "closed", 90.0, std::nullopt, "manual", CloseScope::only_open);
  live("error", "bybit", "XRP");
  update_entry(files.journal, sleeper, "error", {{"status", "error"}});
  EXPECT_THAT(run(), IsEmpty());
  EXPECT_EQ(private_requests(), 0u);
  EXPECT_EQ(log, "");

  credentials = {};
  live("open", "bybit", "XRP");
  EXPECT_THAT(run(), IsEmpty());
  EXPECT_EQ(log, "[매매일지] 거래소 동기화 스킵 — API 키 없음\n");
  EXPECT_EQ(private_requests(), 0u);
}

TEST_F(Reconcile, APositionStoppedOutOnTheExchangeIsClosedAndItsChartExtended) {
  bybit.add_instrument("XRPUSDT");
  bybit.set_price("XRPUSDT", 2.0);
  const auto opened = exchange::open_position(Exchange::BYBIT, test_support::BYBIT_KEYS, settings::Side::SHORT, "XRP",
                                              50.0, 5, 0.2, 0.03, exchange::OrderMode::live, access);
  ASSERT_TRUE(opened.ok) << opened.message;
  strategy::TradeSignal signal;
  signal.symbol = "XRP";
  signal.notice_event.notice.id = 5;
  signal.notice_event.notice.published_at = "2024-06-20 12:00:00";
  signal.entry_time = core::make_datetime(2024, 6, 20, 12, 1);
  signal.exit_deadline = core::make_datetime(2024, 6, 20, 12, 31);
  record_live_notice_trade(files.journal, sleeper, opened, signal, 50.0, 5, "30%");
  bybit.set_candles("XRPUSDT",
                    fakes::minute_candles(core::epoch_seconds(core::make_datetime(2024, 6, 20, 11)), 240, 2.0, 0.001));

  EXPECT_THAT(run(), IsEmpty());     // the position is still there
  bybit.set_price("XRPUSDT", 2.07);  // through the stop-loss at 2.06
  ASSERT_EQ(bybit.position_size("XRPUSDT", "short"), 0.0);

  ReconcileOptions options;
  options.log.out = [this](const std::string& text) { log += text; };
  const auto closed = reconcile_journal_positions(files, credentials, access, options);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].exit_reason, "stop_loss");  // the exchange's record: filled past the level
  EXPECT_EQ(closed[0].exit_price, 2.07);
  EXPECT_EQ(closed[0].return_pct, -3.5);
  const auto chart = load_stored_chart(files.candles, chart_storage_key("5", "XRP", "bybit"));
  ASSERT_TRUE(chart);
  EXPECT_FALSE(chart->candles.empty());
}

// ---- Baseline and reset ----------------------------------------------------------------------

TEST_F(Reconcile, BaselineCaptureSumAndReset) {
  fakes::FakeUsdtAccount bitget_account;
  bitget_account.wallet_balance = 1000.5;
  bitget.set_account(bitget_account);
  fakes::FakeUsdtAccount bybit_account;
  bybit_account.wallet_balance = 250.0;
  bybit.set_account(bybit_account);
  const exchange::BasisContext context{access, {}};

  live("e1", "bybit", "XRP");
  merge_stored_candles(files.candles, sleeper, "1|XRP|bybit",
                       {market::Candle{core::make_datetime(2024, 6, 20), 1, 1, 1, 1}}, StoredNoticeChart{});
  const std::string old_journal = read_text(files.journal);
  const std::string old_candles = read_text(files.candles);
  // Gate has no keys: its balance cannot be read.
  const JournalReset reset =
      reset_journal_session(files, credentials, {Exchange::BITGET, Exchange::BYBIT, Exchange::GATE}, context);
  const JournalBaseline& baseline = reset.baseline;
  EXPECT_EQ(reset.unread, std::vector<Exchange>{Exchange::GATE});
  EXPECT_EQ(unread_balances_text(reset.unread), "잔고를 읽지 못한 거래소: Gate — 시작자산에서 제외됨");
  ASSERT_TRUE(reset.journal_kept && reset.candles_kept);
  const std::string suffix = ".reset-" + core::format_datetime(context.now_kst(), "%Y%m%d-%H%M%S");
  EXPECT_EQ(reset.journal_kept->string(), files.journal.string() + suffix);
  EXPECT_EQ(reset.candles_kept->string(), files.candles.string() + suffix);
  EXPECT_EQ(read_text(*reset.journal_kept), old_journal);
  EXPECT_EQ(read_text(*reset.candles_kept), old_candles);
  EXPECT_EQ(baseline.total_usdt(), 1250.5);
  EXPECT_EQ(baseline.captured_at.size(), 19u);
  EXPECT_EQ(load_journal_baseline(files.baseline), baseline);
  EXPECT_EQ(nlohmann::json::parse(read_text(files.baseline))["exchanges"],
            (nlohmann::json{{"bitget", 1000.5}, {"bybit", 250.0}}));
  EXPECT_TRUE(load_journal(files.journal, sleeper).empty());
  EXPECT_FALSE(std::filesystem::exists(files.candles));

  EXPECT_EQ(sum_available_usdt(credentials, {Exchange::BYBIT}, context), 250.0);
  EXPECT_EQ(sum_available_usdt({}, {}, context), std::nullopt);
  EXPECT_EQ(sum_available_usdt(credentials, {Exchange::GATE}, context), std::nullopt);
}

TEST_F(Reconcile, AResetIsRefusedWhileTheEnginesRunOrLiveEntriesAreOpen) {
  EXPECT_EQ(journal_reset_refusal(files, sleeper, false), std::nullopt);
  EXPECT_THAT(journal_reset_refusal(files, sleeper, true).value_or(""), HasSubstr("엔진이 실행 중"));
  live("e1", "bybit", "XRP");
  live("e2", "bybit", "ABC");
  EXPECT_THAT(journal_reset_refusal(files, sleeper, false).value_or(""), HasSubstr("보유중인 실매매 기록이 2건"));
  close_entry(files.journal, sleeper, "e1", 90.0, std::nullopt, "sync", CloseScope::only_open);
  update_entry(files.journal, sleeper, "e2", {{"mode", "paper"}});
  EXPECT_EQ(journal_reset_refusal(files, sleeper, false), std::nullopt);
}

TEST(JournalBaselineFile, KeepsOnlyCatalogueExchanges) {
  TempDir dir;
  const auto path = dir / "journal_baseline.json";
  ASSERT_TRUE(core::write_file_atomically(
      path, R"({"captured_at":"2024-06-20 09:00:00","exchanges":{"kraken":5,"gate":"7.5","bybit":null,"bitget":2}})"));
  const JournalBaseline baseline = load_journal_baseline(path);
  EXPECT_EQ(baseline.captured_at, "2024-06-20 09:00:00");
  EXPECT_EQ(baseline.exchanges, (exchange::ExchangeFigures{{Exchange::BITGET, 2.0}, {Exchange::GATE, 7.5}}));
  EXPECT_EQ(baseline.total_usdt(), 9.5);

  ASSERT_TRUE(core::write_file_atomically(path, "[1,2]"));
  EXPECT_EQ(load_journal_baseline(path), JournalBaseline{});
}

}  // namespace
}  // namespace kestovan::journal
