#include "settings/vocabulary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "settings/config.hpp"

namespace kestovan::settings {
namespace {

// Every word survives its stored text, and nothing else reads as a word.
template <typename Value, std::size_t N>
void expect_round_trips(const std::array<Value, N>& values, auto from_text) {
  for (const Value value : values) {
    EXPECT_EQ(from_text(to_text(value)), value) << to_text(value);
    EXPECT_FALSE(display_label(value).empty());
    EXPECT_FALSE(from_text(std::string(to_text(value)) + " ")) << "texts are exact";
  }
  EXPECT_FALSE(from_text(""));
}

TEST(Vocabulary, StoredTextsRoundTripAndMatchTheCatalogue) {
  expect_round_trips(EXCHANGES, exchange_from_text);
  expect_round_trips(std::array{Side::LONG, Side::SHORT}, side_from_text);
  expect_round_trips(std::array{TradingMode::LIVE, TradingMode::PAPER}, trading_mode_from_text);
  expect_round_trips(NOTICE_SOURCES, notice_source_from_text);
  expect_round_trips(std::array{NoticeKind::WARNING, NoticeKind::LISTING, NoticeKind::DELISTING},
                     notice_kind_from_text);
  expect_round_trips(
      std::array{StrategyId::WARNING, StrategyId::LISTING_LONG, StrategyId::LISTING_SHORT, StrategyId::DELISTING_SHORT},
      strategy_from_text);
  expect_round_trips(
      std::array{JournalStatus::OPEN, JournalStatus::CLOSED, JournalStatus::ERROR, JournalStatus::SKIPPED},
      journal_status_from_text);
  for (const auto source : {JournalSource::NOTICE_ENGINE, JournalSource::MANUAL}) {
    EXPECT_EQ(journal_source_from_text(to_text(source)), source) << to_text(source);
  }
  EXPECT_FALSE(journal_source_from_text("Manual"));

  for (std::size_t i = 0; i < EXCHANGES.size(); ++i) {
    EXPECT_EQ(to_text(EXCHANGES[i]), EXCHANGE_ORDER[i]);
    EXPECT_EQ(display_label(EXCHANGES[i]), exchange_label(EXCHANGE_ORDER[i]));
  }
  for (std::size_t i = 0; i < NOTICE_SOURCES.size(); ++i) {
    EXPECT_EQ(to_text(NOTICE_SOURCES[i]), NOTICE_SOURCE_ORDER[i]);
    EXPECT_EQ(display_label(NOTICE_SOURCES[i]), notice_source_label(NOTICE_SOURCE_ORDER[i]));
  }
  EXPECT_EQ(strategy_from_text(STRATEGY_LISTING_LONG_LEGACY_ID), StrategyId::LISTING_LONG);
  EXPECT_EQ(strategy_from_text(STRATEGY_LISTING_SHORT_LEGACY_ID), StrategyId::LISTING_SHORT);
  EXPECT_EQ(to_text(StrategyId::DELISTING_SHORT), STRATEGY_DELISTING_SHORT_ID);
  EXPECT_FALSE(exchange_from_text("Bitget"));  // labels are not keys
}

}  // namespace
}  // namespace kestovan::settings
