#include "backtest/backtest_task.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backtest/backtest_sessions.hpp"
#include "core/json_file.hpp"
#include "fakes/fake_binance_cms.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "settings/exchange_preferences.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::backtest {
namespace {

using fakes::FakeBinanceCms;
using fakes::FakeBitget;
using fakes::FakeBithumbSite;
using fakes::FakeUpbitApi;
using test_support::TempDir;
using ::testing::HasSubstr;

std::int64_t utc_seconds(int day, int hour, int minute = 0) {
  return core::epoch_seconds(core::make_datetime(2024, 6, day, hour, minute));
}

// Fake boards and a fake Bitget with one caution designation, one listing and one Binance
// delisting, and candles for all three coins around them.
class BacktestTaskTest : public ::testing::Test {
 protected:
  BacktestTaskTest() : sleeper_(core::to_utc(core::make_datetime(2024, 6, 21, 9, 0))) {
    endpoints_.bithumb_notice = bithumb_.base_url();
    endpoints_.upbit_api = upbit_.base_url();
    endpoints_.upbit_web = upbit_.base_url();
    endpoints_.binance_web = binance_.base_url();
    endpoints_.bitget_public = bitget_.base_url();
    binance_.set_list_shape(FakeBinanceCms::ListShape::articles);

    bithumb_.add_notice(
        {5, 101, "[거래유의] 엑스와이지(XYZ) 거래유의종목 지정 안내", std::nullopt, "2024-06-20 14:00:00", "", ""});
    bithumb_.add_notice({9, 201, "[마켓 추가] 에이비씨(ABC) 원화 마켓 추가", std::nullopt, "2024-06-20 15:00:00", "",
                         "<p>거래 개시 시점 : 2024.06.20 오후 5:00</p>"});
    const auto published = core::epoch_ms(core::make_datetime(2024, 6, 20, 11, 0));  // 02:00 UTC
    binance_.add_article({301, "c301", "Binance Will Delist DEF on 2024-06-20", published, std::nullopt, ""});

    // A falling XYZ after its designation: the warning short earns.
    std::vector<double> xyz;
    for (int i = 0; i < 400; ++i) xyz.push_back(100.0 - i * 0.01);
    bitget_.add_contract("XYZUSDT");
    bitget_.set_candles("XYZUSDT", fakes::candles_from_prices(utc_seconds(20, 13, 30), xyz));
    bitget_.add_contract("ABCUSDT");
    bitget_.set_candles("ABCUSDT", fakes::minute_candles(utc_seconds(20, 14, 0), 900, 10.0, 0.001));
    bitget_.add_contract("DEFUSDT");
    bitget_.set_candles("DEFUSDT", fakes::minute_candles(utc_seconds(20, 10, 50), 400, 5.0, -0.001));
  }

  BacktestTaskRequest request() {
    BacktestTaskRequest request;
    request.strategy = "all";
    request.source = std::vector<std::string>{"bithumb", "binance"};
    request.pages = 1;
    request.analysis_range = "10건";
    request.log = [this](const std::string& text) { log_ += text; };
    request.enabled_exchanges = std::vector<std::string>{"bitget"};
    request.sleeper = &sleeper_;
    request.endpoints = &endpoints_;
    request.today = core::make_date(2024, 6, 21);
    request.state_dir = state_.path();
    return request;
  }

  FakeBithumbSite bithumb_;
  FakeUpbitApi upbit_;
  FakeBinanceCms binance_;
  FakeBitget bitget_;
  TempDir state_;
  core::ManualSleeper sleeper_;
  core::Endpoints endpoints_;
  std::string log_;
};

TEST(BacktestResults, AreWrittenAsTheFileTypeSays) {
  TempDir dir;
  TradeResult plain;
  plain.strategy_id = plain.strategy_label = "거래유의전략";
  plain.symbol = "XRP";
  plain.exchange = "bitget";
  plain.side = settings::Side::SHORT;
  plain.notice_title = "=HYPERLINK(\"x\"), 유의";
  plain.entry_time = plain.exit_time = core::make_datetime(2024, 6, 20, 10, 1);
  plain.entry_price = 2.0;
  plain.exit_price = 2.03;
  plain.return_pct = -1.5;
  TradeResult ranged = plain;
  ranged.return_pct_min = -2.0;
  ranged.return_pct_max = 1.0;

  write_backtest_results(dir / "result.CSV", {plain, ranged}, "all", "2024-06-21T09:00:00");
  const std::string csv = test_support::read_text(dir / "result.CSV");
  ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << csv;
  std::vector<std::string> lines;
  for (std::size_t at = 3, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(csv.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << csv;
  EXPECT_EQ(lines[0],
            "strategy,strategy_label,symbol,exchange,side,notice_title,notice_source,entry_time,exit_time,entry_price,"
            "exit_price,exit_reason,return_pct,stop_loss_price,take_profit_price,return_pct_min,return_pct_max");
  EXPECT_EQ(lines[1],
            "거래유의전략,거래유의전략,XRP,bitget,short,\"'=HYPERLINK(\"\"x\"\"), 유의\",,2024-06-20 10:01:00,"
            "2024-06-20 10:01:00,2.0,2.03,time,-1.5,0.0,0.0,,");
  EXPECT_TRUE(lines[2].ends_with(",-1.5,0.0,0.0,-2.0,1.0")) << lines[2];

  write_backtest_results(dir / "result.json", {plain, ranged}, "all", "2024-06-21T09:00:00");
  const auto json = core::read_json_file(dir / "result.json");
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["strategy"], "all");
  EXPECT_EQ((*json)["results"].size(), 2u);
}

TEST_F(BacktestTaskTest, RunsEndToEndWritingTheResultAndBothSessions) {
  auto req = request();
  req.output = state_.path() / "out/result.json";
  std::vector<BacktestChartItem> handed_charts;
  bool charts_called = false;
  std::size_t handed_cases = 0;
  req.on_charts = [&](std::vector<BacktestChartItem> charts) {
    charts_called = true;
    handed_charts = std::move(charts);
  };
  req.on_advanced_handoff = [&](auto warnings, auto listings, auto delistings, InteractiveRunRecord record,
                                nlohmann::ordered_json meta) {
    handed_cases = warnings.size() + listings.size() + delistings.size();
    EXPECT_EQ(record.run_index, 1);
    EXPECT_EQ(meta["from_basic_backtest"], true);
    EXPECT_EQ(meta["source"], "bithumb,binance");
  };
  run_backtest_task(req);

  // The log's landmarks, in order.
  const std::vector<std::string> landmarks{
      "선물 거래소: Bitget → Bybit(OFF) → Gate(OFF) 순 확인, 코인당 1곳만 매매\n",
      "OHLCV: 최적조합 탐색용 넓은 시간창으로 수집\n",
      "매매 전략: 거래유의숏 · 상장후 숏 · 디리스트숏\n",
      "공지 출처: 빗썸+바이낸스\n",
      "[거래유의] 공지 1건 — OHLCV 수집 시작\n",
      "\n[거래유의전략] 분석 범위: 10건 (최대 1페이지) | 1건 → OHLCV 1건\n",
      "\n[상장전략] 분석 범위: 10건 (최대 1페이지) | 1건 → OHLCV 1건 (출처: 빗썸+바이낸스)\n",
      "\n[디리스트숏] 빗썸+바이낸스 — 바이낸스 디리스트 별도 조회\n",
      "\n[디리스트숏] 분석 범위: 10건 (최대 1페이지) | 1건 → OHLCV 1건 (출처: 바이낸스)\n",
      "선물 거래소: Bitget 3건\n【OHLCV 거래소 상세】\n",
      "[백테스트] 결과 요약 출력 중... (거래 ",
      "백테스트 결과\n",
      "[백테스트] JSON 결과 저장 중...\n",
      "[백테스트] 차트 데이터 저장 중... (3건 · 캔들 ",
      "\n차트 데이터: 3건 (차트분석 탭에서 확인)\n",
      "[백테스트] OHLCV 캐시 저장 완료 (",
      "\n「최적옵션구하기」는 「분석 시작」 후 사용하세요.\nOHLCV 거래유의 1 · 상장 1건 · 디리스트 1건 | 선물 거래소: "
      "Bitget 3건 | 합계 ",
      "[백테스트] OHLCV 핸드오프 · 최적옵션 준비 완료\n",
      "【전략별 수익률 요약】",
      "[백테스트] 전체 작업 완료\n",
  };
  std::size_t at = 0;
  for (const auto& landmark : landmarks) {
    const auto found = log_.find(landmark, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << landmark << "\n--- log ---\n" << log_;
    at = found + landmark.size();
  }
  EXPECT_TRUE(log_.ends_with("[백테스트] 전체 작업 완료\n"));
  EXPECT_THAT(log_, ::testing::Not(HasSubstr("[오류]")));

  EXPECT_TRUE(charts_called);
  EXPECT_EQ(handed_charts.size(), 3u);
  EXPECT_EQ(handed_cases, 3u);

  const auto result = core::read_json_file(state_.path() / "out/result.json");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["strategy"], "all");
  EXPECT_FALSE((*result)["results"].empty());
  EXPECT_EQ((*result)["results"][0].begin().key(), "strategy");

  const auto session = load_ohlcv_session(state_.path() / "last_backtest_ohlcv.json");
  EXPECT_EQ(session.warning_cases.size(), 1u);
  EXPECT_EQ(session.listing_cases.size(), 1u);
  EXPECT_EQ(session.delisting_cases.size(), 1u);
  EXPECT_EQ(session.meta.source, "bithumb,binance");
  EXPECT_TRUE(std::filesystem::exists(state_.path() / "last_backtest_charts.json"));
}

// The second run over the same period reads the candles the first one stored: no candle
// request, the same log and the same cases and trades.
TEST_F(BacktestTaskTest, ASecondRunReadsItsCandlesFromTheStoreAndEndsTheSame) {
  market::CandleStore store(state_.path() / "candles");
  struct Outcome {
    std::string log;
    std::vector<WarningBacktestCase> warnings;
    std::vector<ListingBacktestCase> listings;
    std::vector<DelistingBacktestCase> delistings;
    std::vector<TradeResult> trades;
    std::vector<std::pair<int, int>> progress;
    bool operator==(const Outcome&) const = default;
  };
  const auto run = [&] {
    Outcome outcome;
    log_.clear();
    auto req = request();
    req.candle_store = &store;
    req.on_load_progress = [&](int done, int total) { outcome.progress.emplace_back(done, total); };
    req.on_advanced_handoff = [&](auto warnings, auto listings, auto delistings, InteractiveRunRecord record, auto) {
      outcome.warnings = std::move(warnings);
      outcome.listings = std::move(listings);
      outcome.delistings = std::move(delistings);
      outcome.trades = std::move(record.results);
    };
    run_backtest_task(req);
    outcome.log = log_;
    return outcome;
  };

  const Outcome first = run();
  const std::size_t candle_requests = bitget_.requests(FakeBitget::CANDLES_PATH).size();
  ASSERT_GT(candle_requests, 0u);
  ASSERT_EQ(first.warnings.size() + first.listings.size() + first.delistings.size(), 3u);
  // One announcement of each kind: (0, 1) when its candles' turn begins, (1, 1) after it.
  EXPECT_EQ(first.progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}}));

  const Outcome second = run();
  EXPECT_EQ(bitget_.requests(FakeBitget::CANDLES_PATH).size(), candle_requests);
  EXPECT_EQ(second, first);
}

TEST_F(BacktestTaskTest, DelistingScopeWithoutBinanceLoadsNothing) {
  auto req = request();
  req.strategy = "delisting";
  req.source = std::vector<std::string>{"bithumb"};
  bool handed = false;
  req.on_advanced_handoff = [&](auto, auto, auto, auto, auto) { handed = true; };
  run_backtest_task(req);
  EXPECT_THAT(log_, HasSubstr("\n[디리스트숏] 공지 출처에서 바이낸스를 선택하세요.\n"));
  EXPECT_TRUE(log_.ends_with("[백테스트] 전체 작업 완료\n"));
  EXPECT_FALSE(handed);
  EXPECT_FALSE(std::filesystem::exists(state_.path() / "last_backtest_ohlcv.json"));
  EXPECT_TRUE(bitget_.requests().empty());
}

// Without chosen exchanges the run takes the preferences saved in its own state directory.
TEST_F(BacktestTaskTest, WithoutChosenExchangesTheRunUsesThePreferencesOfItsStateDirectory) {
  settings::ExchangePreferences saved = settings::ExchangePreferences::defaults();
  saved.enabled["bitget"] = false;
  settings::save_exchange_preferences(saved, state_.path() / "exchange_preferences.json");
  auto req = request();
  req.enabled_exchanges.reset();
  req.strategy = "delisting";
  req.source = std::vector<std::string>{"bithumb"};
  run_backtest_task(req);
  EXPECT_THAT(log_, HasSubstr("선물 거래소: Bitget(OFF) → Bybit → Gate 순 확인"));
  EXPECT_TRUE(log_.ends_with("[백테스트] 전체 작업 완료\n"));
}

TEST_F(BacktestTaskTest, AFailureThatEscapesIsLoggedAndEndsTheRun) {
  bithumb_.inject(FakeBithumbSite::Fault::server_error, 100);
  auto req = request();
  req.strategy = "warning";
  run_backtest_task(req);
  EXPECT_THAT(log_, HasSubstr("\n[오류] 503"));
  EXPECT_THAT(log_, ::testing::Not(HasSubstr("전체 작업 완료")));
}

}  // namespace
}  // namespace kestovan::backtest
