/*
 * Checks the JSON forms of a NoticeEvent and a TradeSignal, where a notice_source set on the event
 * overrides the notice's own source, and the text forms of strategy and notice kinds.
 */
#include "strategy/notice_events.hpp"

#include <gtest/gtest.h>

namespace kestovan::strategy {
namespace {

TEST(NoticeEvents, EventAndSignalJsonForms) {
  NoticeEvent event;
  event.notice.id = 77;
  event.notice.title = "Binance Will Delist ABC";
  event.notice.source = "bithumb";
  event.notice.published_at = "2024-06-20 03:00 UTC";
  event.kind = NoticeKind::DELISTING;
  event.symbols = {{"ABC", "ABC"}};
  event.detected_at = core::make_datetime(2024, 6, 20, 12, 1, 5);
  event.notice_source = "binance";
  // notice_source, when set, is used in place of notice.source.
  EXPECT_EQ(event.resolved_source(), "binance");
  // Keys are written in a fixed order. The source is the resolved one, and detected_at is written
  // as ISO date-time text with no zone.
  EXPECT_EQ(event.to_json().dump(),
            R"({"kind":"delisting","notice_id":77,"title":"Binance Will Delist ABC","source":"binance",)"
            R"("published_at":"2024-06-20 03:00 UTC","symbols":[{"coin":"ABC","symbol":"ABC"}],)"
            R"("detected_at":"2024-06-20T12:01:05"})");

  TradeSignal signal{StrategyId::DELISTING_SHORT,
                     event,
                     "ABC",
                     Side::SHORT,
                     core::make_datetime(2024, 6, 20, 12, 1),
                     core::make_datetime(2024, 6, 25, 12, 0),
                     std::nullopt};
  // The signal copies the resolved source and the title from its event, and its absent trading
  // start is written as null.
  EXPECT_EQ(signal.to_json().dump(),
            R"({"strategy_id":"디리스트숏","symbol":"ABC","side":"short","entry_time":"2024-06-20T12:01:00",)"
            R"("exit_deadline":"2024-06-25T12:00:00","trading_start":null,"notice_source":"binance",)"
            R"("notice_title":"Binance Will Delist ABC"})");

  event.notice_source.reset();
  // With notice_source cleared, the resolved source falls back to notice.source.
  EXPECT_EQ(event.resolved_source(), "bithumb");
}

TEST(NoticeEvents, StrategyTexts) {
  EXPECT_EQ(to_text(StrategyId::LISTING_LONG), "상장전 롱");
  EXPECT_EQ(settings::strategy_from_text("상장숏"), StrategyId::LISTING_SHORT);
  EXPECT_EQ(settings::strategy_from_text("거래유의전략"), StrategyId::WARNING);
  // A label that is not a known strategy name gives nullopt rather than a default strategy.
  EXPECT_EQ(settings::strategy_from_text("거래유의숏"), std::nullopt);
  EXPECT_EQ(to_text(NoticeKind::LISTING), "listing");
}

}  // namespace
}  // namespace kestovan::strategy
