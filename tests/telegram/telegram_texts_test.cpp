#include "telegram/telegram_texts.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/http.hpp"

namespace kestovan::telegram {

namespace test_errors {
// An error type of the program's own, in a namespace of its own.
struct OrderRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace test_errors

namespace {

using core::RequestError;
using core::RequestErrorKind;
using settings::Exchange;
using settings::Side;
using settings::StrategyId;

strategy::NoticeEvent caution_event() {
  strategy::NoticeEvent event;
  event.notice.id = 1234;
  event.notice.title = "  [거래유의] 에이비씨(ABC), 디이에프(DEF) 거래유의 종목 지정  ";
  event.notice.source = "bithumb";
  event.notice.published_at = "2024-06-20 10:00:37";
  event.kind = settings::NoticeKind::WARNING;
  event.symbols = {{"에이비씨", "ABC"}, {"디이에프", "DEF"}};
  return event;
}

strategy::NoticeEvent delisting_event() {
  strategy::NoticeEvent event;
  event.notice.title = " ";
  event.notice.source = "bithumb";
  event.kind = settings::NoticeKind::DELISTING;
  event.notice_source = "binance";
  return event;
}

strategy::TradeSignal caution_signal() {
  return {StrategyId::WARNING,
          caution_event(),
          "ABC",
          Side::SHORT,
          core::make_datetime(2024, 6, 20, 10, 1, 0),
          core::make_datetime(2024, 6, 20, 11, 1, 0),
          std::nullopt};
}

const market::ExchangeMarket GATE_ABC{Exchange::GATE, "ABC", "ABC_USDT"};
const std::string CAUTION_TITLE = "[거래유의] 에이비씨(ABC), 디이에프(DEF) 거래유의 종목 지정";

TEST(TelegramTexts, EngineAlertsReadExactly) {
  strategy::NoticeEvent other_source = caution_event();
  other_source.notice.source = "okx";
  strategy::NoticeEvent both_boards = caution_event();
  both_boards.notice_source = "both";
  strategy::NoticeEvent binance = delisting_event();
  binance.notice.title = "Binance Will Delist ABC on 2026-12-24";
  binance.notice.published_at = "2026-12-14 21:28 UTC";
  binance.symbols = {{"ABC", "ABC"}};
  strategy::TradeSignal listing_long = caution_signal();
  listing_long.strategy_id = StrategyId::LISTING_LONG;
  listing_long.side = Side::LONG;
  listing_long.notice_event = delisting_event();

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"notice", format_notice_alert(caution_event()),
       "[신규 공지] 거래유의\n출처: 빗썸\n코인: ABC, DEF\n게시: 2024-06-20 10:00\n제목: " + CAUTION_TITLE},
      {"notice without coins, time or title", format_notice_alert(delisting_event()),
       "[신규 공지] 디리스트\n출처: 바이낸스\n코인: -\n게시: -\n제목: -"},
      {"source without a label", format_notice_alert(other_source),
       "[신규 공지] 거래유의\n출처: okx\n코인: ABC, DEF\n게시: 2024-06-20 10:00\n제목: " + CAUTION_TITLE},
      {"both boards", format_notice_alert(both_boards),
       "[신규 공지] 거래유의\n출처: 빗썸+업비트\n코인: ABC, DEF\n게시: 2024-06-20 10:00\n제목: " + CAUTION_TITLE},
      {"Binance's UTC time in Korean time", format_notice_alert(binance),
       "[신규 공지] 디리스트\n출처: 바이낸스\n코인: ABC\n게시: 2026-12-15 06:28\n제목: Binance Will Delist ABC on "
       "2026-12-24"},
      {"futures missing", format_futures_missing_alert(caution_signal()),
       "[선물 미발견] 거래유의전략\n코인: ABC\n공지: 빗썸\n제목: " + CAUTION_TITLE +
           "\n활성 선물 거래소에서 USDT-M 계약 없음"},
      {"futures found", format_futures_found_alert(caution_signal(), GATE_ABC),
       "[선물 발견] 거래유의전략\n코인: ABC · SHORT\n선물 거래소: Gate (ABC_USDT)\n공지: 빗썸\n제목: " + CAUTION_TITLE},
      {"scheduled, paper", format_trade_scheduled_alert(caution_signal(), GATE_ABC, settings::TradingMode::PAPER),
       "[매매 예약] 모의투자 · 거래유의전략\nSHORT ABC @ Gate\n공지: 빗썸\n제목: " + CAUTION_TITLE +
           "\n진입≤2024-06-20 10:01:00\n종료≤2024-06-20 11:01:00"},
      {"scheduled, live",
       format_trade_scheduled_alert(listing_long, {Exchange::BYBIT, "ABC", "ABCUSDT"}, settings::TradingMode::LIVE),
       "[매매 예약] Live · 상장전 롱\nLONG ABC @ Bybit\n공지: 바이낸스\n제목: -\n진입≤2024-06-20 10:01:00\n"
       "종료≤2024-06-20 11:01:00"},
      {"entry failed", format_live_entry_fail_alert(StrategyId::DELISTING_SHORT, "XYZ", Exchange::BITGET, "잔고 부족"),
       "[Live 진입 실패] 디리스트숏\nXYZ @ Bitget\n잔고 부족"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(TelegramTexts, LiveEntryAndExitLinesFollowWhatIsKnown) {
  const std::string long_title(90, 'T');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"entry, everything known",
       format_live_entry_alert({.strategy = StrategyId::WARNING,
                                .side = Side::SHORT,
                                .symbol = "ABC",
                                .exchange = Exchange::BITGET,
                                .margin = 25.0,
                                .leverage = 10,
                                .entry_price = 0.12345678,
                                .quantity = 2025.0,
                                .notional = 250.0,
                                .notice_source = " upbit ",
                                .notice_title = "  " + long_title + "  "}),
       "[Live 진입] 거래유의전략\nSHORT ABC @ Bitget\n마진 25 USDT · 10x · 명목 250 USDT\n수량 2025 · 진입가 0.123457\n"
       "공지: 업비트\n제목: " +
           std::string(80, 'T') + "\n수익률: -(보유중)\n수익금: -(보유중)"},
      {"entry, no fill details, no notice",
       format_live_entry_alert({.strategy = StrategyId::LISTING_LONG,
                                .side = Side::LONG,
                                .symbol = "NEW",
                                .exchange = Exchange::GATE,
                                .margin = 12.5,
                                .leverage = 5,
                                .notice_source = " ",
                                .notice_title = "\n"}),
       "[Live 진입] 상장전 롱\nLONG NEW @ Gate\n마진 12.5 USDT · 5x · 명목 -\n수량 - · 진입가 -\n"
       "수익률: -(보유중)\n수익금: -(보유중)"},
      {"exit, everything known",
       format_live_exit_alert({.strategy = "거래유의전략",
                               .symbol = "ABC",
                               .exchange = "Bybit",
                               .side = Side::SHORT,
                               .return_pct = 12.5,
                               .pnl_usdt = 31.25,
                               .exit_price = 0.105,
                               .entry_price = 0.12,
                               .margin = 25.0,
                               .leverage = 10,
                               .quantity = 2083.0,
                               .detail = " 시간 청산 · 청산 완료 "}),
       "[Live 청산] 거래유의전략\nSHORT ABC @ Bybit\n마진 25 USDT · 10x\n수량 2083\n진입가 0.12 → 청산가 0.105\n"
       "수익률 +12.50%\n수익금 +31.25 USDT\n시간 청산 · 청산 완료"},
      {"exit without side, margin, leverage or detail",
       format_live_exit_alert({.strategy = "상장후 숏",
                               .symbol = "NEW",
                               .exchange = "Gate",
                               .return_pct = -3.0,
                               .pnl_usdt = -1234.5,
                               .exit_price = 1.03}),
       "[Live 청산] 상장후 숏\nNEW @ Gate\n진입가 - → 청산가 1.03\n수익률 -3.00%\n수익금 -1,234.50 USDT"},
      {"exit with margin but no leverage, nothing priced",
       format_live_exit_alert({.strategy = "디리스트숏",
                               .symbol = "OLD",
                               .exchange = "Bitget",
                               .side = Side::SHORT,
                               .margin = 20.0,
                               .detail = "거래소 청산 (TP/SL)"}),
       "[Live 청산] 디리스트숏\nSHORT OLD @ Bitget\n진입가 - → 청산가 -\n수익률 -\n수익금 -\n거래소 청산 (TP/SL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

TEST(TelegramTexts, ProfitTextsCarryASignSeparatorsAndTwoDecimals) {
  struct Case {
    std::optional<double> return_pct;
    std::optional<double> pnl;
    const char* return_text;
    const char* profit_text;
  };
  const std::vector<Case> cases{
      {12.5, -1234.5, "+12.50%", "-1,234.50 USDT"},
      {0.0, 0.0, "+0.00%", "+0.00 USDT"},
      {-0.004, 1234567.891, "-0.00%", "+1,234,567.89 USDT"},
      {std::nullopt, std::nullopt, "-", "-"},
  };
  for (const auto& c : cases) {
    const auto [return_text, profit_text] = format_pnl_text(c.return_pct, c.pnl);
    EXPECT_EQ(return_text, c.return_text);
    EXPECT_EQ(profit_text, c.profit_text);
  }
}

TEST(TelegramTexts, TheTitleLineIsPutInFrontOnce) {
  EXPECT_EQ(app_title_line(), "【Kestovan】");
  EXPECT_EQ(with_app_title("  [신규 공지] 상장\n출처: 빗썸 \n"), "【Kestovan】\n[신규 공지] 상장\n출처: 빗썸");
  EXPECT_EQ(with_app_title("\n【Kestovan】\n이미 제목이 있음"), "【Kestovan】\n이미 제목이 있음");
  EXPECT_EQ(with_app_title(with_app_title("본문")), "【Kestovan】\n본문");
}

TEST(TelegramTexts, HintsFollowTheFirstMatchingRule) {
  const std::string rate =
      "요청이 너무 많습니다. 빗썸·업비트가 일시 차단할 수 있으니 감시 간격(10초·30초)을 늘리거나 "
      "잠시 후 다시 시도하세요.";
  const std::string refused =
      "접근이 거부되었습니다. 크롤링이 너무 잦으면 IP·계정이 제한될 수 있으니 감시 간격을 늘려 보세요.";
  const std::string server = "거래소 또는 API 서버 일시 장애일 수 있습니다.";
  const std::string slow = "응답 시간 초과입니다. 네트워크·거래소 상태를 확인하세요.";
  const std::string network = "네트워크 연결 오류입니다.";
  const std::string request = "HTTP 요청 오류입니다. 반복되면 감시 간격을 늘려 보세요.";

  const RequestError timed_out(RequestErrorKind::timeout, "time-out after 15000 ms (api.bitget.com)");
  const RequestError timed_out_502(RequestErrorKind::timeout, "upstream said 502");
  const RequestError refused_connection(RequestErrorKind::connection, "Failed to connect (127.0.0.1:1)");
  const RequestError not_found(RequestErrorKind::http_status, "404 Not Found", 404);
  const RequestError service(RequestErrorKind::service, "code 40001");
  const std::runtime_error plain("something else");

  struct Case {
    std::string text;
    const std::exception* error;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases{
      {"HTTP 429", nullptr, rate},
      {"Too Many Requests 403", &not_found, rate},
      {"403 FORBIDDEN", &timed_out, refused},
      {"Forbidden", nullptr, refused},
      {timed_out_502.what(), &timed_out_502, server},
      {"502 Bad Gateway", &refused_connection, server},
      {"HTTP 500", nullptr, server},
      {"504 gateway", &plain, server},
      {timed_out.what(), &timed_out, slow},
      {"Read Timeout", &plain, slow},
      {refused_connection.what(), &refused_connection, network},
      {"connection reset by peer", nullptr, network},
      {not_found.what(), &not_found, request},
      {service.what(), &service, request},
      {"order 45030 refused after 15000 ms", &plain, std::nullopt},
      {plain.what(), &plain, std::nullopt},
      {"", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_hint_message(c.text, c.error), c.hint);
  }
}

TEST(TelegramTexts, ErrorAlertNamesTheErrorKindWhenItsTextIsEmpty) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {format_error_alert("공지 크롤링", "빗썸 · 거래유의",
                          RequestError(RequestErrorKind::timeout, "  time-out after 20000 ms (feed.bithumb.com) ")),
       "[오류] 공지 크롤링\n빗썸 · 거래유의\ntime-out after 20000 ms (feed.bithumb.com)\n\n"
       "응답 시간 초과입니다. 네트워크·거래소 상태를 확인하세요."},
      {format_error_alert("공지 감시", "폴링", RequestError(RequestErrorKind::connection, "")),
       "[오류] 공지 감시\n폴링\nRequestError\n\n네트워크 연결 오류입니다."},
      {format_error_alert("공지 감시", "폴링", std::runtime_error(" ")), "[오류] 공지 감시\n폴링\nruntime_error"},
      {format_error_alert("매매", "진입", std::out_of_range("")), "[오류] 매매\n진입\nout_of_range"},
      {format_error_alert("매매", "진입", test_errors::OrderRefused("")), "[오류] 매매\n진입\nOrderRefused"},
      {format_error_alert("매매일지", "대사", std::string(" HTTP 503 \n")),
       "[오류] 매매일지\n대사\nHTTP 503\n\n거래소 또는 API 서버 일시 장애일 수 있습니다."},
      // An engine's error reaches the window as a copy that keeps the request error's kind.
      {format_error_alert("Live 매매", "스케줄러",
                          core::ErrorReport::of(RequestError(RequestErrorKind::timeout,
                                                             "time-out after 15000 ms (api.bybit.com)"))),
       "[오류] Live 매매\n스케줄러\ntime-out after 15000 ms (api.bybit.com)\n\n"
       "응답 시간 초과입니다. 네트워크·거래소 상태를 확인하세요."},
      {format_error_alert("Live 매매", "스케줄러", core::ErrorReport("time-out after 15000 ms (api.bybit.com)")),
       "[오류] Live 매매\n스케줄러\ntime-out after 15000 ms (api.bybit.com)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace kestovan::telegram
