#include "backtest/backtest_runner.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "market/exchange_limits.hpp"
#include "support/backtest_fixtures.hpp"

namespace kestovan::backtest {
namespace {

using test_support::flat;

using core::DateTime;
using core::make_datetime;
using settings::StrategyTiming;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const DateTime NOTICE = make_datetime(2024, 6, 20, 14, 0);

WarningBacktestCase warning_case(const std::string& symbol, std::set<std::string> sources) {
  WarningBacktestCase item;
  item.entry.notice.title = fmt::format("[거래유의] {}", symbol);
  item.entry.notice.published_at = "2024-06-20 14:00:00";
  item.entry.notice.source = *sources.begin();
  item.entry.symbol = symbol;
  item.entry.sources = std::move(sources);
  item.notice_time = NOTICE;
  item.market_info = {settings::Exchange::GATE, symbol, symbol + "_USDT"};
  item.candles = flat(NOTICE - minutes{5}, 80);
  item.candles[66].close = 90;  // 15:01 close: a 10 % short profit at the deadline
  return item;
}

RunOutput capture(std::string& out, std::string& err) {
  return {[&out](const std::string& text) { out += text; }, [&err](const std::string& text) { err += text; }};
}

TEST(BacktestRunner, WarningSimulationWithChartsAndCaseLines) {
  const std::vector<WarningBacktestCase> cases{warning_case("XYZ", {"bithumb", "upbit"}),
                                               warning_case("ABC", {"upbit"})};
  std::vector<BacktestChartItem> charts;
  std::string out, err;
  const auto trades = simulate_warning_backtest_cases(cases, {}, &charts, false, capture(out, err));
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].notice_source, "both");
  EXPECT_DOUBLE_EQ(trades[0].return_pct, 10.0);
  ASSERT_EQ(charts.size(), 2u);
  EXPECT_EQ(charts[0].kind, "warning");
  EXPECT_EQ(charts[0].notice_source, "both");
  EXPECT_EQ(charts[0].trades.size(), 1u);
  EXPECT_THAT(out,
              HasSubstr("  [빗썸+업비트] 2024-06-20 14:00 | [거래유의] XYZ\n    → 선물 XYZ @ gate (OHLCV 80개)\n"));

  StrategyTiming off;
  off.enable_warning_short = false;
  charts.clear();
  EXPECT_TRUE(simulate_warning_backtest_cases(cases, off, &charts, true).empty());
  EXPECT_TRUE(charts.empty());
}

TEST(BacktestRunner, ListingCaseWithoutTradingStartGivesAChartButNoTrade) {
  ListingBacktestCase item;
  item.notice.title = "[마켓 추가] 엑스(XYZ)";
  item.notice.symbol = "XYZ";
  item.notice.published_at = "2024-06-20 14:00:00";
  item.notice_time = NOTICE;
  item.market_info = {settings::Exchange::BITGET, "XYZ", "XYZUSDT"};
  item.candles = flat(NOTICE, 30);
  StrategyTiming timing;
  timing.enable_listing_long = true;
  std::vector<BacktestChartItem> charts;
  EXPECT_TRUE(simulate_listing_backtest_cases({item}, timing, &charts, true).empty());
  ASSERT_EQ(charts.size(), 1u);
  EXPECT_EQ(charts[0].kind, "listing");
  EXPECT_EQ(charts[0].trading_start, std::nullopt);

  item.trading_start = NOTICE + minutes{10};
  const auto trades = simulate_listing_backtest_cases({item}, timing, nullptr, true);
  ASSERT_EQ(trades.size(), 1u);  // flat prices: no death cross, only the long
  EXPECT_EQ(trades[0].strategy_id, "상장전 롱");
}

TEST(BacktestRunner, DelistingSimulationReportsProgress) {
  DelistingBacktestCase item;
  item.entry.symbol = "ABC";
  item.entry.notice.title = "Binance Will Delist ABC";
  item.entry.notice.published_at = "2024-06-20 05:00 UTC";
  item.notice_time = NOTICE;
  item.delist_time = NOTICE + minutes{30};
  item.market_info = {settings::Exchange::BYBIT, "ABC", "ABCUSDT"};
  item.candles = flat(NOTICE, 60);
  std::string progress, out, err;
  const auto trades = simulate_delisting_backtest_cases(
      {item}, {}, nullptr, false, [&](const std::string& text) { progress += text; }, capture(out, err));
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0].exit_time, NOTICE + minutes{30});
  EXPECT_EQ(
      progress,
      "[디리스트숏] 시뮬레이션 시작 (1건)\n  [1/1] ABC 수익률 계산 중...\n[디리스트숏] 시뮬레이션 완료 — 1/1건 거래\n");
  // Binance's UTC publication time is shown in Korean time.
  EXPECT_THAT(out, HasSubstr("  [바이낸스] 2024-06-20 14:00 | Binance Will Delist ABC\n"));
}

TEST(BacktestRunner, TimingMaxBounds) {
  EXPECT_EQ(timing_max_bounds({}), StrategyTiming{});
  StrategyTiming a;
  a.delisting_short_hold_minutes = 60;
  a.listing_long_exit_offset_minutes = -1;
  a.warning_hold_minutes = 10;
  a.warning_take_profit_pct = 0.05;
  StrategyTiming b;
  b.delisting_short_hold_minutes = -1;
  b.listing_long_exit_offset_minutes = 0;
  b.enable_listing_long = true;
  b.listing_short_hold_minutes = 120;
  b.warning_stop_loss_pct = 0.05;
  const StrategyTiming bounds = timing_max_bounds({a, b});
  EXPECT_EQ(bounds.delisting_short_hold_minutes, -1);
  EXPECT_EQ(bounds.listing_long_exit_offset_minutes, 0);
  EXPECT_TRUE(bounds.enable_listing_long);
  EXPECT_EQ(bounds.listing_short_hold_minutes, 120);
  EXPECT_EQ(bounds.warning_hold_minutes, 60);  // the default takes part
  EXPECT_EQ(bounds.warning_stop_loss_pct, 0.05);
  EXPECT_EQ(bounds.warning_take_profit_pct, 0.2);

  a.delisting_short_hold_minutes = 180;
  b.delisting_short_hold_minutes = 60;
  a.listing_long_exit_offset_minutes = -1;
  b.listing_long_exit_offset_minutes = -1;
  const StrategyTiming fixed = timing_max_bounds({a, b});
  EXPECT_EQ(fixed.delisting_short_hold_minutes, 180);
  EXPECT_EQ(fixed.listing_long_exit_offset_minutes, -1);  // the default's 0 takes no part
}

TEST(BacktestRunner, ExchangeCountsAndReport) {
  EXPECT_EQ(format_exchange_counts({{"bybit", 2}, {"bitget", 2}, {"gate", 5}}),
            "선물 거래소: Gate 5건, Bitget 2건, Bybit 2건");
  EXPECT_EQ(format_exchange_counts({}), "선물 거래소: (없음)");
  EXPECT_EQ(format_exchange_counts({{"okx", 1}}, ""), "okx 1건");

  auto item = warning_case("XYZ", {"bithumb"});
  item.entry.notice.title = std::string(49, 't');
  const std::string report = format_ohlcv_exchange_report({item}, {}, {});
  EXPECT_EQ(report,
            "선물 거래소: Gate 1건\n【OHLCV 거래소 상세】\n  · [거래유의] XYZ @ Gate | " + std::string(48, 't') + "…");
  EXPECT_EQ(format_ohlcv_exchange_report({item}, {}, {}, false), "선물 거래소: Gate 1건");
}

TradeResult trade(const std::string& id, double ret, std::optional<std::pair<double, double>> range = std::nullopt) {
  TradeResult result;
  result.strategy_id = id;
  result.strategy_label = id + " 옵션";
  result.symbol = "XYZ";
  result.exchange = "gate";
  result.side = id == "상장전 롱" ? Side::LONG : Side::SHORT;
  result.notice_source = "bithumb";
  result.entry_time = NOTICE;
  result.exit_time = NOTICE + minutes{60};
  result.return_pct = ret;
  if (range) {
    result.return_pct_min = range->first;
    result.return_pct_max = range->second;
  }
  return result;
}

TEST(BacktestRunner, SummaryTexts) {
  const std::vector<TradeResult> trades{trade("상장전 롱", 1.0, std::pair{1.0, 3.0}), trade("거래유의전략", 2.0),
                                        trade("거래유의전략", -1.0)};
  std::string out, err;
  print_summary(trades, capture(out, err));
  const std::string rule(72, '=');
  EXPECT_THAT(out,
              ::testing::StartsWith(
                  "\n" + rule + "\n백테스트 결과\n" + rule +
                  "\n\n거래별 선물 거래소: Gate 3건\n\n"
                  "전략 거래유의전략 (거래유의전략 옵션) — 2건 | 승률 1/2 (50%) | 평균 +0.50% | 합계 +1.00%\n"
                  "  [거래유의전략] [빗썸] SHORT XYZ @ gate | +2.00% (time) | 진입 06-20 14:00 → 청산 06-20 15:00\n"));
  EXPECT_THAT(
      out,
      HasSubstr("전략 상장전 롱 (상장전 롱 옵션) — 1건 | 승률 1/1 (100%) | 평균 +1.00%~+3.00% | 합계 +1.00%~+3.00%\n"));
  EXPECT_THAT(out, ::testing::EndsWith("\n전체 합계 — 3건 | 합계 +2.00%~+4.00%\n"));

  out.clear();
  print_summary({}, capture(out, err));
  EXPECT_EQ(out, "\n백테스트 결과 없음\n");

  const std::string summary = format_strategy_return_summary(trades);
  EXPECT_EQ(summary,
            "\n" + rule + "\n【전략별 수익률 요약】\n" + rule + "\n" +
                "· 거래유의전략 (거래유의전략 옵션) — 2건 | 승률 1/2 (50%) | 평균 +0.50% | 합계 +1.00%\n"
                "· 상장전 롱 (상장전 롱 옵션) — 1건 | 승률 1/1 (100%) | 평균 +1.00%~+3.00% | 합계 +1.00%~+3.00%\n\n" +
                std::string(72, '-') + "\n【전체 합계】 3건 | 승률 2/3 (67%) | 합계 +2.00%~+4.00%\n\n");
  EXPECT_EQ(format_strategy_return_summary({}),
            "\n" + rule + "\n【전략별 수익률 요약】\n" + rule + "\n거래 결과 없음\n");
}

TEST(BacktestRunner, SummariesLeaveIncompleteTradesOutAndCountThemApart) {
  auto incomplete = [](const std::string& id, double ret) {
    TradeResult result = trade(id, ret);
    result.exit_reason = ExitReason::OPEN;
    return result;
  };
  // The warning group keeps one complete trade; the delisting group has none.
  const std::vector<TradeResult> trades{trade("거래유의전략", -1.0), incomplete("거래유의전략", 10.0),
                                        incomplete("디리스트숏", 10.0)};
  std::string out, err;
  print_summary(trades, capture(out, err));
  EXPECT_THAT(out,
              HasSubstr("전략 거래유의전략 (거래유의전략 옵션) — 1건 | 승률 0/1 (0%) | 평균 -1.00% | 합계 -1.00%"
                        " | 미완료 1건 제외 (캔들 부족)\n"
                        "  [거래유의전략] [빗썸] SHORT XYZ @ gate | -1.00% (time) | 진입 06-20 14:00 → 청산 06-20 "
                        "15:00\n"
                        "  [거래유의전략] [빗썸] SHORT XYZ @ gate | 미완료 (open) | 진입 06-20 14:00 → 마지막 캔들 "
                        "06-20 15:00\n"));
  EXPECT_THAT(out, HasSubstr("전략 디리스트숏 (디리스트숏 옵션) — 0건 | 승률 0/0 (0%) | 평균 +0.00% | 합계 +0.00%"
                             " | 미완료 1건 제외 (캔들 부족)\n"));
  EXPECT_THAT(out, ::testing::EndsWith("\n전체 합계 — 1건 | 합계 -1.00% | 미완료 2건 제외 (캔들 부족)\n"));

  const std::string rule(72, '=');
  EXPECT_EQ(
      format_strategy_return_summary(trades),
      "\n" + rule + "\n【전략별 수익률 요약】\n" + rule + "\n" +
          "· 거래유의전략 (거래유의전략 옵션) — 1건 | 승률 0/1 (0%) | 평균 -1.00% | 합계 -1.00% | 미완료 1건 제외 "
          "(캔들 부족)\n"
          "· 디리스트숏 (디리스트숏 옵션) — 0건 | 승률 0/0 (0%) | 평균 +0.00% | 합계 +0.00% | 미완료 1건 제외 "
          "(캔들 부족)\n\n" +
          std::string(72, '-') + "\n【전체 합계】 1건 | 승률 0/1 (0%) | 합계 -1.00% | 미완료 2건 제외 (캔들 부족)\n\n");
}

// Six caution designations whose candles come from three exchanges, the first from a slow
// one, so that fetching them at once finishes them out of order.
class CandleLoadingTest : public ::testing::Test {
 protected:
  CandleLoadingTest() : sleeper_(core::to_utc(core::make_datetime(2024, 6, 21, 9, 0))) {
    endpoints_.bithumb_notice = bithumb_.base_url();
    endpoints_.bitget_public = bitget_.base_url();
    endpoints_.bybit_public = bybit_.base_url();
    endpoints_.gate = gate_.base_url(fakes::FakeGate::Host::primary);
    endpoints_.gate_futures = gate_.base_url(fakes::FakeGate::Host::futures);

    const std::int64_t first_minute = core::epoch_seconds(NOTICE - minutes{30});
    const auto designate = [&](int id, const std::string& symbol) {
      bithumb_.add_notice({5, id, fmt::format("[거래유의] 코인({}) 거래유의종목 지정 안내", symbol), std::nullopt,
                           "2024-06-20 14:00:00", "", ""});
    };
    // Newest first on the board, so AAA is the first announcement loaded.
    designate(106, "FFF");  // Bybit, fine
    designate(105, "EEE");  // Bybit, listed without candles
    designate(104, "DDD");  // Bitget, its page refused
    designate(103, "CCC");  // on no exchange
    designate(102, "BBB");  // Bybit, fine
    designate(101, "AAA");  // Gate, answering slowly
    gate_.add_contract("AAA_USDT");
    gate_.set_candles("AAA_USDT", fakes::minute_candles(first_minute, 400, 1.0));
    gate_.server(fakes::FakeGate::Host::primary).set_answer_delay(std::chrono::milliseconds{100});
    bybit_.add_instrument("BBBUSDT");
    bybit_.set_candles("BBBUSDT", fakes::minute_candles(first_minute, 400, 2.0));
    bitget_.add_contract("DDDUSDT");
    bitget_.set_candles("DDDUSDT", fakes::minute_candles(first_minute, 400, 4.0));
    bybit_.add_instrument("EEEUSDT");
    bybit_.add_instrument("FFFUSDT");
    bybit_.set_candles("FFFUSDT", fakes::minute_candles(first_minute, 400, 6.0));
  }

  struct Loaded {
    std::string log;
    std::vector<WarningBacktestCase> cases;
    std::vector<std::pair<int, int>> progress;
  };

  Loaded load(const market::SharedFetching& shared) {
    // DDD's is the only Bitget candle request, so the refusal reaches it alone.
    bitget_.queue_replies(fakes::FakeBitget::CANDLES_PATH,
                          {fakes::FakeBitget::failure("429", "Too Many Requests", 429)});
    market::FuturesExchangeClient client(
        {settings::Exchange::BITGET, settings::Exchange::BYBIT, settings::Exchange::GATE}, nullptr, sleeper_,
        endpoints_, {}, shared);
    Loaded loaded;
    LoadEnvironment environment{sleeper_, endpoints_, core::make_date(2024, 6, 21), {}, [&](int done, int total) {
                                  loaded.progress.emplace_back(done, total);
                                }};
    loaded.cases = load_warning_backtest_cases(
                       client, std::vector<std::string>{"bithumb"}, 1, "10건", {},
                       [&](const std::string& text) { loaded.log += text; }, environment)
                       .cases;
    return loaded;
  }

  fakes::FakeBithumbSite bithumb_;
  fakes::FakeBitget bitget_;
  fakes::FakeBybit bybit_;
  fakes::FakeGate gate_;
  core::ManualSleeper sleeper_;
  core::Endpoints endpoints_;
};

TEST_F(CandleLoadingTest, FetchingAtOnceWritesTheLinesAndCasesOfFetchingOneAfterAnother) {
  const Loaded one_by_one = load({});
  market::ExchangeLimiters limiters(sleeper_);
  const Loaded at_once = load({&limiters, nullptr});

  EXPECT_EQ(at_once.log, one_by_one.log);
  EXPECT_EQ(at_once.cases, one_by_one.cases);
  EXPECT_EQ(at_once.progress, one_by_one.progress);

  const auto at = [&](const std::string& line) { return one_by_one.log.find(line); };
  EXPECT_THAT(one_by_one.log, HasSubstr("  [1/6] AAA @ Gate — 1분봉 수집 중 (06-20 13:56~06-20 15:06)\n"
                                        "  [1/6] AAA — 71봉 수집 완료\n"
                                        "  [2/6] BBB @ Bybit — 1분봉 수집 중"));
  EXPECT_LT(at("  [2/6] BBB — 71봉 수집 완료\n"), at("  [3/6] CCC — 선물 거래소 없음, 건너뜀\n"));
  EXPECT_LT(at("  [3/6] CCC"), at("  [4/6] DDD — API 오류: 429"));
  EXPECT_LT(at("  [4/6] DDD — API 오류"), at("  [5/6] EEE — 캔들 없음, 건너뜀\n"));
  EXPECT_LT(at("  [5/6] EEE — 캔들"), at("  [6/6] FFF — 71봉 수집 완료\n"));
  EXPECT_THAT(one_by_one.log, ::testing::EndsWith("[거래유의] OHLCV 수집 완료 — 3/6건\n"));
  ASSERT_EQ(one_by_one.cases.size(), 3u);
  EXPECT_EQ(one_by_one.cases[0].entry.symbol, "AAA");
  EXPECT_EQ(one_by_one.cases[2].entry.symbol, "FFF");
  EXPECT_EQ(one_by_one.progress,
            (std::vector<std::pair<int, int>>{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
}

}  // namespace
}  // namespace kestovan::backtest
