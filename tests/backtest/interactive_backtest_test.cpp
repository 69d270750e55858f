#include "backtest/interactive_backtest.hpp"

#include <cmath>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "support/backtest_fixtures.hpp"

namespace kestovan::backtest {
namespace {

using test_support::enabled;
using test_support::flat;

using core::DateTime;
using core::make_datetime;
using settings::StrategyTiming;
using std::chrono::hours;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string RULE(72, '=');

TradeResult trade(std::string_view id, double return_pct) {
  TradeResult result;
  result.strategy_id = id;
  result.return_pct = return_pct;
  return result;
}

WarningBacktestCase warning_case(const std::string& symbol, DateTime notice_time, std::vector<Candle> candles) {
  WarningBacktestCase item;
  item.entry.symbol = symbol;
  item.entry.sources = {"bithumb"};
  item.entry.notice.title = "[거래유의] " + symbol;
  item.entry.notice.published_at = core::format_datetime(notice_time, "%Y-%m-%d %H:%M:%S");
  item.notice_time = notice_time;
  item.market_info = {settings::Exchange::GATE, symbol, symbol + "_USDT"};
  item.candles = std::move(candles);
  return item;
}

ListingBacktestCase listing_case(const std::string& symbol, DateTime notice_time, std::optional<DateTime> trading_start,
                                 std::vector<Candle> candles) {
  ListingBacktestCase item;
  item.notice.symbol = symbol;
  item.notice.title = fmt::format("[마켓 추가] {}({})", symbol, symbol);
  item.notice.published_at = core::format_datetime(notice_time, "%Y-%m-%d %H:%M:%S");
  item.notice_time = notice_time;
  item.trading_start = trading_start;
  item.market_info = {settings::Exchange::BITGET, symbol, symbol + "USDT"};
  item.candles = std::move(candles);
  return item;
}

DelistingBacktestCase delisting_case(const std::string& symbol, DateTime notice_time,
                                     std::optional<DateTime> delist_time, std::vector<Candle> candles) {
  DelistingBacktestCase item;
  item.entry.symbol = symbol;
  item.entry.notice.title = "Binance Will Delist " + symbol;
  item.entry.notice.published_at = "2024-06-21 01:00 UTC";
  item.notice_time = notice_time;
  item.delist_time = delist_time;
  item.market_info = {settings::Exchange::BYBIT, symbol, symbol + "USDT"};
  item.candles = std::move(candles);
  return item;
}

// ---- A hand-made case set whose best combination is known -----------------------------------
//
// Warning XYZ (notice 14:00): the 14:00 candle spikes to 104.5 and closes at 104, then the
// price slides 0.5 a minute to 86 (14:36), climbs back to 100 by 14:50 and stays.
//   Entered at 14:00 (delay 0, price 100): a 3 % stop is hit at once (-3); with 5 % the best
//   is the 10 % take-profit (+10). Entered at 14:01 (delay 1, price 104): the 15 % take-profit
//   (88.4) is reached with a hold of 60 or 120, whatever the stop: +15, the warning step's best,
//   tied over hold 60/120 and stop 3/5 % -- the first generated (60, 3 %) wins.
// Delistings D1-D3 (notice 10:00, delisting 12:00): the 10:00 candle opens at 50 and dips to
//   45; the 10:01 candle opens at 40 and spikes to 45. Delay 1 stops out (-3 with a 3 % stop),
//   delay 0 takes the 5 % profit. The delisting step runs with delay 1 (all 3 % candidates tie
//   at -3: hold 60, take-profit 5 % wins); the shared-entry step then scores the delays on all
//   four trades: delay 0 gives -3 + 3 × 5 = 12, delay 1 gives 15 - 9 = 6.
const DateTime WARNING_NOTICE = make_datetime(2024, 6, 20, 14, 0);
const DateTime DELISTING_NOTICE = make_datetime(2024, 6, 21, 10, 0);

WarningBacktestCase sliding_warning() {
  std::vector<Candle> candles;
  for (int m = -5; m <= 130; ++m) {
    const DateTime time = WARNING_NOTICE + minutes{m};
    if (m == 0) {
      candles.push_back({time, 100, 104.5, 100, 104});
    } else if (m >= 1 && m <= 36) {
      const double open = 104 - 0.5 * (m - 1);
      const double close = 104 - 0.5 * m;
      candles.push_back({time, open, open, close, close});
    } else if (m >= 37 && m <= 50) {
      const double open = 86 + (m - 37);
      const double close = 86 + (m - 36);
      candles.push_back({time, open, close, open, close});
    } else {
      candles.push_back({time, 100, 100, 100, 100});
    }
  }
  return warning_case("XYZ", WARNING_NOTICE, std::move(candles));
}

DelistingBacktestCase gapping_delisting(const std::string& symbol) {
  std::vector<Candle> candles = flat(DELISTING_NOTICE - minutes{5}, 5, 50);
  candles.push_back({DELISTING_NOTICE, 50, 50.5, 45, 45});
  candles.push_back({DELISTING_NOTICE + minutes{1}, 40, 45, 40, 44});
  for (const Candle& candle : flat(DELISTING_NOTICE + minutes{2}, 129, 44)) candles.push_back(candle);
  return delisting_case(symbol, DELISTING_NOTICE, DELISTING_NOTICE + hours{2}, std::move(candles));
}

// The user's options: defaults, with listing options off the first grid values so that a
// listing step that wrongly changed them would show.
StrategyTiming user_timing() {
  StrategyTiming timing;
  timing.listing_short_hold_minutes = 120;
  timing.listing_short_ma_slow = 15;
  timing.listing_stop_loss_pct = 0.05;
  timing.listing_take_profit_pct = 0.1;
  return timing;
}

struct HandMadeCases {
  std::vector<WarningBacktestCase> warnings{sliding_warning()};
  std::vector<ListingBacktestCase> listings;
  std::vector<DelistingBacktestCase> delistings{gapping_delisting("D1"), gapping_delisting("D2"),
                                                gapping_delisting("D3")};
};

TEST(InteractiveSweep, FindsTheKnownBestCombinationStepByStep) {
  const HandMadeCases cases;
  std::string log;
  const auto result = sweep_optimal_timing(cases.warnings, cases.listings, cases.delistings, "all", user_timing(),
                                           [&](const std::string& text) { log += text; });
  ASSERT_TRUE(result.best.has_value());
  EXPECT_EQ(result.combinations, 146);

  StrategyTiming expected = user_timing();
  expected.warning_entry_delay_minutes = 0;
  expected.warning_hold_minutes = 60;
  expected.warning_stop_loss_pct = 0.03;
  expected.warning_take_profit_pct = 0.15;
  expected.delisting_short_hold_minutes = 60;
  expected.delisting_stop_loss_pct = 0.03;
  expected.delisting_take_profit_pct = 0.05;
  const InteractiveRunRecord& best = *result.best;
  EXPECT_EQ(best.timing, expected);
  EXPECT_EQ(best.run_index, 146);
  EXPECT_EQ(best.count, 4);
  EXPECT_NEAR(best.total, 12, 1e-9);
  EXPECT_EQ(best.results.size(), 4u);

  const std::string record_log =
      "\n" + RULE + "\n★ 최적 조합 탐색 결과 (전략별 146개 조합)\n" + RULE +
      "\n\n"
      "합계 +12.00% | 4건 | 승률 75%\n\n"
      "옵션: 유의(0m→60m) | 숏MA5/15 진입후 2시간 | 디리스트(0m진입→1시간) | 유의SL3%/TP15% · 상장SL5%/TP10% · "
      "디리스트SL3%/TP5%\n\n"
      "【전략별】\n"
      "  거래유의전략: 1건 | 합계 -3.00% | 승률 0%\n"
      "  [상장]\n"
      "    상장전 롱: 0건 | 합계 +0.00% | 승률 0%\n"
      "    상장롱: 0건 | 합계 +0.00% | 승률 0%\n"
      "    상장후 숏: 0건 | 합계 +0.00% | 승률 0%\n"
      "    상장숏: 0건 | 합계 +0.00% | 승률 0%\n"
      "  디리스트숏: 3건 | 합계 +15.00% | 승률 100%\n\n"
      "【옵션 값】\n"
      "  · enable_warning_short: True\n"
      "  · enable_listing_long: False\n"
      "  · enable_listing_short: True\n"
      "  · enable_delisting_short: True\n"
      "  · warning_entry_delay_minutes: 0\n"
      "  · warning_hold_minutes: 60\n"
      "  · listing_long_entry_delay_minutes: 0\n"
      "  · listing_long_exit_offset_minutes: 0\n"
      "  · listing_short_hold_minutes: 120\n"
      "  · listing_short_scan_hours: 6\n"
      "  · listing_short_scan_delay_minutes: 10\n"
      "  · listing_short_ma_fast: 5\n"
      "  · listing_short_ma_slow: 15\n"
      "  · delisting_short_hold_minutes: 60\n"
      "  · warning_stop_loss_pct: 0.03\n"
      "  · warning_take_profit_pct: 0.15\n"
      "  · listing_stop_loss_pct: 0.05\n"
      "  · listing_take_profit_pct: 0.1\n"
      "  · delisting_stop_loss_pct: 0.03\n"
      "  · delisting_take_profit_pct: 0.05\n";
  EXPECT_EQ(format_optimal_combo_log(best, "all", 146), record_log);

  // The listing step has no listing cases: the user's listing options stay and its summary
  // line still appears.
  EXPECT_EQ(log,
            "\n최적 조합 탐색: 거래유의숏 · 상장후 숏 · 디리스트숏 · 전략별 146개 조합 계산 중...\n"
            "  · 거래유의숏: 48개 (진입2×보유3×손절2×익절4=48)\n"
            "  · 상장후 숏: 72개 (청산3×MA3×손절2×익절4=72)\n"
            "  · 디리스트숏: 24개 (청산3×손절2×익절4=24)\n"
            "  · 진입시점(유의·디리스트): 2개 (진입2=2)\n"
            "  (전략 간 옵션을 곱하지 않고, 전략별로 순차 최적화 후 합칩니다)\n"
            "  [거래유의숏] 48개 조합 탐색...\n"
            "  [거래유의숏] 완료 → 합계 +6.00% (4건)\n"
            "  [상장후 숏] 72개 조합 탐색...\n"
            "  [상장후 숏] 완료 → 합계 +6.00% (4건)\n"
            "  [디리스트숏] 24개 조합 탐색...\n"
            "  [디리스트숏] 완료 → 합계 +6.00% (4건)\n"
            "  [진입시점(유의·디리스트)] 2개 조합 탐색...\n"
            "  [진입시점(유의·디리스트)] 완료 → 합계 +12.00% (4건)\n" +
                record_log);

  EXPECT_EQ(format_optimal_combo_message(best, 146),
            "146개 조합 중 최고 수익 옵션\n"
            "\n"
            "합계 +12.00% | 4건 | 승률 75%\n"
            "\n"
            "【전략별 수익률】\n"
            "  거래유의전략: 1건 | 합계 -3.00% | 승률 0%\n"
            "  [상장]\n"
            "    상장전 롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "    상장롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "    상장후 숏: 0건 | 합계 +0.00% | 승률 0%\n"
            "    상장숏: 0건 | 합계 +0.00% | 승률 0%\n"
            "  디리스트숏: 3건 | 합계 +15.00% | 승률 100%\n"
            "\n"
            "【옵션】\n"
            "  거래유의 진입: 공지 직후\n"
            "  거래유의 보유: 1시간\n"
            "  거래유의 손절/익절: 3% / 15%\n"
            "  상장후 숏 청산시점: 진입후 2시간\n"
            "  상장후 숏 MA: 5/15\n"
            "  상장 손절/익절: 5% / 10%\n"
            "  디리스트숏 진입: 공지 직후\n"
            "  디리스트숏 청산: 1시간\n"
            "  디리스트 손절/익절: 3% / 5%\n"
            "\n"
            "이 옵션을 전략 설정에 반영할까요?");
}

TEST(InteractiveSweep, ScopeMismatchAndStepsWithoutTrades) {
  const HandMadeCases cases;
  std::string log;
  auto collect = [&](const std::string& text) { log += text; };

  // Cases loaded for listings, only the warning short checked.
  const auto mismatch =
      sweep_optimal_timing(cases.warnings, {}, {}, "listing", enabled(true, false, false, false), collect);
  EXPECT_FALSE(mismatch.best.has_value());
  EXPECT_EQ(mismatch.combinations, 0);
  EXPECT_EQ(log, "\n체크된 전략과 OHLCV 데이터 유형이 맞지 않습니다.\n");

  // A warning whose candles end before any entry: no candidate trades, the user's options
  // stay, and the step's record holds no trades.
  log.clear();
  const auto early = warning_case("OLD", WARNING_NOTICE, flat(WARNING_NOTICE - minutes{30}, 20, 10));
  StrategyTiming user = enabled(true, false, false, false);
  user.warning_hold_minutes = 120;
  user.warning_take_profit_pct = 0.1;
  const auto result = sweep_optimal_timing({early}, {}, {}, "all", user, collect);
  ASSERT_TRUE(result.best.has_value());
  EXPECT_EQ(result.combinations, 48);
  EXPECT_EQ(result.best->timing, user);
  EXPECT_EQ(result.best->count, 0);
  EXPECT_EQ(result.best->total_text(), "+0.00%");
  EXPECT_THAT(log, HasSubstr("  [거래유의숏] 48개 조합 탐색...\n  [거래유의숏] 완료 → 합계 +0.00% (0건)\n"));
  EXPECT_THAT(log, HasSubstr("합계 +0.00% | 0건 | 승률 0%\n\n옵션: 유의(1m→120m) | 유의SL3%/TP10%\n\n【전략별】\n"
                             "  거래유의전략: 0건 | 합계 +0.00% | 승률 0%\n\n【옵션 값】\n"));
}

// Two delistings (notice 10:00, delisting 16:00) whose candles stop long before it. SLOW's
// reach 12:30: flat at 100 to 99 at 11:00 and 11:01 (+1 % for a one-hour hold), then drifting
// to 96 by 12:30, never reaching a stop or a take-profit -- the longer holds would show +4 % at
// the last candle. SHORT's stop at 10:30 at 98: every hold runs past them. Only the one-hour
// hold of SLOW is a finished trade; holds scored at the last candle would pick three hours.
TEST(InteractiveSweep, ChoosesOptionsFromFinishedTradesAndSaysHowManyItLeftOut) {
  std::vector<Candle> slow = flat(DELISTING_NOTICE - minutes{5}, 66);  // to 11:00
  slow.back().close = 99;
  slow.push_back({DELISTING_NOTICE + minutes{61}, 99, 99, 99, 99});
  for (int m = 62; m <= 150; ++m) {
    const double open = slow.back().close;
    const double close = 99 - 3.0 * (m - 61) / 89;
    slow.push_back({DELISTING_NOTICE + minutes{m}, open, open, close, close});
  }
  std::vector<Candle> short_lived = flat(DELISTING_NOTICE - minutes{5}, 36);  // to 10:30
  short_lived.back().close = 98;
  const DateTime delisting = DELISTING_NOTICE + hours{6};
  const std::vector<DelistingBacktestCase> cases{delisting_case("SLOW", DELISTING_NOTICE, delisting, slow),
                                                 delisting_case("SHORT", DELISTING_NOTICE, delisting, short_lived)};

  std::string log;
  const auto result = sweep_optimal_timing({}, {}, cases, "delisting", enabled(false, false, false, true),
                                           [&](const std::string& text) { log += text; });
  ASSERT_TRUE(result.best.has_value());
  const InteractiveRunRecord& best = *result.best;
  EXPECT_EQ(best.timing.delisting_short_hold_minutes, 60);
  EXPECT_EQ(best.results.size(), 2u);  // every trade stays in the record
  EXPECT_EQ(best.count, 1);
  EXPECT_EQ(best.incomplete, 1);
  EXPECT_NEAR(best.total, 1, 1e-9);
  EXPECT_DOUBLE_EQ(best.win_rate, 100);
  EXPECT_THAT(log, HasSubstr("  [디리스트숏] 완료 → 합계 +1.00% (1건) | 미완료 1건 제외 (캔들 부족)\n"));
  EXPECT_THAT(log, HasSubstr("합계 +1.00% | 1건 | 승률 100% | 미완료 1건 제외 (캔들 부족)\n\n"));
  EXPECT_THAT(log, HasSubstr("\n  디리스트숏: 1건 | 합계 +1.00% | 승률 100% | 미완료 1건 제외 (캔들 부족)\n"));
  EXPECT_THAT(format_optimal_combo_message(best, result.combinations, "delisting"),
              HasSubstr("합계 +1.00% | 1건 | 승률 100% | 미완료 1건 제외 (캔들 부족)\n"));
}

// ---- Scope, simulation and run records ----------------------------------------------------

TEST(InteractiveScope, ResolvesTheKindsOfCasesTheCheckedStrategiesUse) {
  struct Row {
    std::string case_scope;
    StrategyTiming timing;
    std::string scope;
  };
  const std::vector<Row> rows{
      {"all", StrategyTiming{}, "all"},
      {"listing", enabled(true, false, false, false), "none"},
      {"listing", enabled(false, true, false, false), "listing"},
      {"all", enabled(false, false, true, false), "listing"},
      {"all", enabled(true, false, false, false), "warning"},
      {"warning", StrategyTiming{}, "warning"},
      {"delisting", StrategyTiming{}, "delisting"},
      {"all", enabled(true, false, false, true), "all"},
      {"all", enabled(false, false, false, false), "none"},
      {"none", StrategyTiming{}, "none"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(resolve_optimal_strategy_scope(row.case_scope, row.timing), row.scope) << row.case_scope;
  }
}

TEST(InteractiveScope, SimulationTakesTheScopesCasesInOrder) {
  const DateTime notice = make_datetime(2024, 6, 20, 9, 0);
  const std::vector<WarningBacktestCase> warnings{warning_case("W", notice, flat(notice, 90, 10))};
  const std::vector<ListingBacktestCase> listings{
      listing_case("L", notice, notice + minutes{5}, flat(notice - minutes{60}, 200, 10))};
  const std::vector<DelistingBacktestCase> delistings{delisting_case("D", notice, std::nullopt, flat(notice, 30, 10))};
  const StrategyTiming timing = enabled(true, true, true, true);
  auto ids = [&](std::string_view scope) {
    std::vector<std::string> seen;
    for (const auto& result : run_simulation_on_cases(warnings, listings, delistings, timing, scope)) {
      seen.push_back(result.strategy_id);
    }
    return seen;
  };
  // A flat price never crosses, so the listing case gives the long only.
  EXPECT_THAT(ids("all"), ElementsAre("거래유의전략", "상장전 롱", "디리스트숏"));
  EXPECT_THAT(ids("listing"), ElementsAre("상장전 롱"));
  EXPECT_THAT(ids("delisting"), ElementsAre("디리스트숏"));
  EXPECT_TRUE(ids("none").empty());
}

TEST(RunRecord, StatisticsRangesAndScope) {
  TradeResult long_trade = trade("상장전 롱", 0.5);
  long_trade.return_pct_min = -1;
  long_trade.return_pct_max = 2;
  const std::vector<TradeResult> trades{trade("거래유의전략", 2), long_trade, trade("상장후 숏", -1),
                                        trade("디리스트숏", 3)};
  const StrategyTiming timing = enabled(false, true, true, false);
  const DateTime before = core::now_kst();
  const InteractiveRunRecord record = build_run_record(trades, timing, "listing", 17);
  const DateTime after = core::now_kst();

  EXPECT_EQ(record.run_index, 17);
  const DateTime stamp = core::parse_iso(record.timestamp);
  EXPECT_EQ(record.timestamp.size(), 19u);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(record.timing, timing);
  EXPECT_EQ(record.label, "롱(공지직후→거래개시직후) | 숏MA5/10 진입후 1시간 | 상장SL3%/TP20%");
  EXPECT_EQ(record.results, trades);
  EXPECT_DOUBLE_EQ(record.total, 4.5);
  EXPECT_DOUBLE_EQ(record.avg, 1.125);
  EXPECT_EQ(record.count, 4);
  EXPECT_DOUBLE_EQ(record.win_rate, 75);
  EXPECT_DOUBLE_EQ(record.total_min, 3);
  EXPECT_DOUBLE_EQ(record.total_max, 6);
  EXPECT_EQ(record.total_text(), "+3.00%~+6.00%");
  // Only the scope's families: the listing long with its range, the listing short.
  ASSERT_EQ(record.by_strategy.size(), 2u);
  EXPECT_EQ(record.by_strategy[0].first, "상장전 롱");
  EXPECT_DOUBLE_EQ(*record.by_strategy[0].second.total_min, -1);
  EXPECT_EQ(record.by_strategy[1].first, "상장후 숏");
  EXPECT_EQ(record.by_strategy[1].second.count, 1);

  // A listing-only message: no "[상장]" header, the listing lines only.
  EXPECT_EQ(format_optimal_combo_message(record, 96, "listing"),
            "96개 조합 중 최고 수익 옵션\n\n합계 +3.00%~+6.00% | 4건 | 승률 75%\n\n【전략별 수익률】\n"
            "  상장전 롱: 1건 | 합계 -1.00%~+2.00% | 승률 100%\n"
            "  상장롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "  상장후 숏: 1건 | 합계 -1.00% | 승률 0%\n"
            "  상장숏: 0건 | 합계 +0.00% | 승률 0%\n\n【옵션】\n"
            "  상장전 롱 진입시점: 공지직후 (고정)\n"
            "  상장전 롱 청산시점: 거래개시직후\n"
            "  상장후 숏 청산시점: 진입후 1시간\n"
            "  상장후 숏 MA: 5/10\n"
            "  상장 손절/익절: 3% / 20%\n\n이 옵션을 전략 설정에 반영할까요?");
}

TEST(RunRecord, WithoutTrades) {
  const InteractiveRunRecord record = build_run_record({}, StrategyTiming{}, "all", 0);
  EXPECT_EQ(record.total_text(), "+0.00%");
  EXPECT_EQ(record.total_min, 0);
  EXPECT_EQ(record.total_max, 0);
  EXPECT_EQ(record.count, 0);
  ASSERT_EQ(record.by_strategy.size(), 4u);
  for (const auto& [id, stats] : record.by_strategy) EXPECT_EQ(stats, TradeStats{}) << id;
  EXPECT_TRUE(build_run_record({}, StrategyTiming{}, "none", 0).by_strategy.empty());
}

// ---- Option labels for the panel ----------------------------------------------------------

TEST(InteractiveTexts, TimingToGuiLabels) {
  using Labels = std::map<std::string, std::string, std::less<>>;
  EXPECT_EQ(timing_to_gui_labels(StrategyTiming{}), (Labels{{"warning_entry", "공지 후 1분"},
                                                            {"warning_hold", "1시간"},
                                                            {"long_entry", "공지직후 (고정)"},
                                                            {"long_exit", "거래개시직후"},
                                                            {"short_hold", "진입후 1시간"},
                                                            {"short_ma", "5/10"},
                                                            {"delisting_hold", "폐지시점까지"},
                                                            {"warning_stop_loss", "3%"},
                                                            {"listing_stop_loss", "3%"},
                                                            {"delisting_stop_loss", "3%"},
                                                            {"warning_take_profit", "20%"},
                                                            {"listing_take_profit", "20%"},
                                                            {"delisting_take_profit", "20%"}}));

  // Values off the tables fall back to the defaults of this mapping; fractions match
  // within 0.000000001.
  StrategyTiming odd;
  odd.warning_entry_delay_minutes = 5;
  odd.warning_hold_minutes = 30;
  odd.listing_long_exit_offset_minutes = 7;
  odd.listing_short_hold_minutes = 45;
  odd.listing_short_ma_fast = 4;
  odd.listing_short_ma_slow = 15;
  odd.delisting_short_hold_minutes = 90;
  odd.warning_stop_loss_pct = 0.04;
  odd.listing_stop_loss_pct = 0.03 + 1e-12;
  odd.warning_take_profit_pct = 0.3;
  odd.listing_take_profit_pct = 0.15 - 1e-11;
  odd.delisting_take_profit_pct = 0.1 + 1e-8;
  const auto labels = timing_to_gui_labels(odd);
  EXPECT_EQ(labels.at("warning_entry"), "공지 후 1분");
  EXPECT_EQ(labels.at("warning_hold"), "10분");
  EXPECT_EQ(labels.at("long_exit"), "거래개시직후");
  EXPECT_EQ(labels.at("short_hold"), "진입후 1시간");
  EXPECT_EQ(labels.at("short_ma"), "5/20");
  EXPECT_EQ(labels.at("delisting_hold"), "폐지시점까지");
  EXPECT_EQ(labels.at("warning_stop_loss"), "5%");
  EXPECT_EQ(labels.at("listing_stop_loss"), "3%");
  EXPECT_EQ(labels.at("warning_take_profit"), "10%");
  EXPECT_EQ(labels.at("listing_take_profit"), "15%");
  EXPECT_EQ(labels.at("delisting_take_profit"), "10%");  // 1e-8 off: no match, the default

  odd.delisting_take_profit_pct = 0.05;
  odd.listing_short_ma_fast = 5;
  odd.listing_short_ma_slow = 20;
  odd.warning_entry_delay_minutes = 0;
  const auto matched = timing_to_gui_labels(odd);
  EXPECT_EQ(matched.at("delisting_take_profit"), "5%");
  EXPECT_EQ(matched.at("short_ma"), "5/20");
  EXPECT_EQ(matched.at("warning_entry"), "공지 직후");
}

// ---- The lean scorer against full simulation ----------------------------------------------

// Volatile random walks (so stops and take-profits trigger, some in one candle) with the awkward cases mixed in:
// notice times with seconds, candles that start after the entry, listings without a trading
// start or with the trading start right after the notice (an exit offset of -1 leaves no
// long), delistings with and without a delisting time, some before the fixed holds end.
struct RandomCases {
  std::vector<WarningBacktestCase> warnings;
  std::vector<ListingBacktestCase> listings;
  std::vector<DelistingBacktestCase> delistings;
};

std::vector<Candle> walk(std::mt19937& random, DateTime start, int count, double price, double sigma,
                         int fade_at = -1) {
  std::normal_distribution<double> step(0.0, sigma);
  std::vector<Candle> candles;
  for (int i = 0; i < count; ++i) {
    const double open = price;
    const double trend = fade_at < 0 ? 0.0 : (i < fade_at ? 0.01 : (i < fade_at + 20 ? -0.012 : 0.0));
    price *= 1.0 + trend + step(random);
    double high = std::max(open, price) * (1.0 + std::abs(step(random)) / 2);
    double low = std::min(open, price) * (1.0 - std::abs(step(random)) / 2);
    if (i % 17 == 9) {  // a wide candle that can reach the stop and the take-profit at once
      high *= 1.06;
      low *= 0.9;
    }
    candles.push_back({start + minutes{i}, open, high, low, price});
  }
  return candles;
}

// Closes within 0.2 % of `price`, highs and lows 0.1 % beyond: no stop or take-profit is reached.
std::vector<Candle> calm(DateTime start, int count, double price) {
  std::vector<Candle> candles;
  for (int i = 0; i < count; ++i) {
    const double open = price * (1 + 0.002 * std::sin(i));
    const double close = price * (1 + 0.002 * std::sin(i + 1));
    candles.push_back({start + minutes{i}, open, std::max(open, close) * 1.001, std::min(open, close) * 0.999, close});
  }
  return candles;
}

RandomCases random_cases(unsigned seed) {
  std::mt19937 random(seed);
  RandomCases cases;
  const DateTime base = make_datetime(2024, 6, 1, 9, 0, 37);
  for (int n = 0; n < 6; ++n) {
    const DateTime notice = base + hours{3 * n};
    const DateTime first = n == 5 ? notice + minutes{3} : notice - minutes{4};
    cases.warnings.push_back(warning_case(fmt::format("W{}", n), notice, walk(random, first, 70 + 15 * n, 10, 0.012)));
  }
  // A calm coin whose candles stop 35 minutes after its notice: the longer holds run past them.
  cases.warnings.push_back(warning_case("WCALM", base + hours{20}, calm(base + hours{20} - minutes{4}, 40, 10)));
  for (int n = 0; n < 7; ++n) {
    const DateTime notice = base + hours{4 * n} + minutes{2};
    std::optional<DateTime> start;
    if (n != 6) start = notice + minutes{std::vector<int>{0, 1, 2, 30, 45, 60}[static_cast<std::size_t>(n)]};
    const int lead = start ? static_cast<int>((*start - notice).count() / 60) : 30;
    cases.listings.push_back(listing_case(fmt::format("L{}", n), notice, start,
                                          walk(random, notice - minutes{5}, 480, 1, 0.008, lead + 15)));
  }
  for (int n = 0; n < 6; ++n) {
    const DateTime notice = base + hours{5 * n} + minutes{1};
    std::optional<DateTime> delist;
    if (n % 3 != 2) delist = notice + minutes{std::vector<int>{45, 150, 0, 600, 2000, 0}[static_cast<std::size_t>(n)]};
    cases.delistings.push_back(delisting_case(fmt::format("D{}", n), notice, delist,
                                              walk(random, notice - minutes{5}, 400 + 300 * n, 3, 0.01)));
  }
  // Calm candles for 95 minutes of a delisting ten hours away.
  cases.delistings.push_back(
      delisting_case("DCALM", base + hours{31}, base + hours{41}, calm(base + hours{31} - minutes{5}, 100, 3)));
  return cases;
}

// Adds the incomplete trades of the step's strategies to `incomplete`.
std::optional<SweepScore> plain_score(const RandomCases& cases, const StrategyTiming& candidate, std::string_view key,
                                      std::string_view scope, int& incomplete) {
  const auto all = run_simulation_on_cases(cases.warnings, cases.listings, cases.delistings, candidate, scope);
  const auto trades = filter_results_for_sweep(all, key);
  const auto ids = sweep_step_strategy_ids(key);
  for (const TradeResult& trade : all) {
    if (trade.is_incomplete() && std::find(ids->begin(), ids->end(), trade.strategy_id) != ids->end()) ++incomplete;
  }
  if (trades.empty()) return std::nullopt;
  return sweep_step_score(trades);
}

TEST(SweepFastPath, EveryCandidateScoresExactlyAsFullSimulation) {
  int incomplete = 0;  // the cases must hold incomplete trades for the comparison to cover them
  for (const unsigned seed : {7u, 11u}) {
    const RandomCases cases = random_cases(seed);
    for (const std::string scope : {"all", "warning", "listing", "delisting"}) {
      for (const StrategyTiming& start : {enabled(true, true, true, true), enabled(false, true, false, true)}) {
        SweepScorer scorer(cases.warnings, cases.listings, cases.delistings, scope);
        StrategyTiming current = start;
        for (const SweepStep& step : build_per_strategy_sweep_steps(start)) {
          std::optional<SweepScore> best;
          StrategyTiming step_best = current;
          std::set<std::pair<double, int>> distinct;
          for (const StrategyTiming& candidate : generate_sweep_step_timings(current, step.key)) {
            const auto expected = plain_score(cases, candidate, step.key, scope, incomplete);
            ASSERT_EQ(scorer.score(candidate, step.key), expected)
                << "seed " << seed << ", scope " << scope << ", " << step.key << ": "
                << advanced_timing_label(candidate);
            if (!expected) continue;
            distinct.insert({expected->total, expected->count});
            if (!best || *expected > *best) {
              best = expected;
              step_best = candidate;
            }
          }
          // The cases make the options matter wherever the scope holds the step's cases.
          if (scope == "all") {
            EXPECT_GT(distinct.size(), 1u) << step.key;
          }
          current = step_best;
        }

        // The search itself lands on the same combination and record.
        const std::string case_scope = scope;
        const auto result = sweep_optimal_timing(cases.warnings, cases.listings, cases.delistings, case_scope, start);
        if (resolve_optimal_strategy_scope(case_scope, start) != scope) continue;
        ASSERT_TRUE(result.best.has_value());
        EXPECT_EQ(result.best->timing, current) << scope;
        auto reference =
            build_run_record(run_simulation_on_cases(cases.warnings, cases.listings, cases.delistings, current, scope),
                             current, scope, result.combinations);
        reference.timestamp = result.best->timestamp;
        EXPECT_EQ(*result.best, reference) << scope;
      }
    }
  }
  EXPECT_GT(incomplete, 0);
}

}  // namespace
}  // namespace kestovan::backtest
