#include "settings/vocabulary.hpp"

#include <utility>

#include "settings/config.hpp"

namespace kestovan::settings {

namespace {

// One table per type: the value, its stored text and its display label.
template <typename Value>
struct Word {
  Value value;
  std::string_view text;
  std::string_view label;
};

template <typename Value, std::size_t N>
constexpr const Word<Value>& word_of(const std::array<Word<Value>, N>& words, Value value) {
  for (const auto& word : words) {
    if (word.value == value) return word;
  }
  return words.front();  // unreachable for a complete table
}

template <typename Value, std::size_t N>
constexpr std::optional<Value> value_of(const std::array<Word<Value>, N>& words, std::string_view text) {
  for (const auto& word : words) {
    if (word.text == text) return word.value;
  }
  return std::nullopt;
}

constexpr std::array<Word<Exchange>, 3> EXCHANGE_WORDS{{
    {Exchange::BITGET, "bitget", "Bitget"},
    {Exchange::BYBIT, "bybit", "Bybit"},
    {Exchange::GATE, "gate", "Gate"},
}};

constexpr std::array<Word<Side>, 2> SIDE_WORDS{{
    {Side::LONG, "long", "롱"},
    {Side::SHORT, "short", "숏"},
}};

constexpr std::array<Word<TradingMode>, 2> TRADING_MODE_WORDS{{
    {TradingMode::LIVE, "live", "Live"},
    {TradingMode::PAPER, "paper", "모의투자"},
}};

constexpr std::array<Word<NoticeSource>, 3> SOURCE_WORDS{{
    {NoticeSource::BITHUMB, "bithumb", "빗썸"},
    {NoticeSource::UPBIT, "upbit", "업비트"},
    {NoticeSource::BINANCE, "binance", "바이낸스"},
}};

constexpr std::array<Word<NoticeKind>, 3> KIND_WORDS{{
    {NoticeKind::WARNING, "warning", "거래유의"},
    {NoticeKind::LISTING, "listing", "상장"},
    {NoticeKind::DELISTING, "delisting", "디리스트"},
}};

constexpr std::array<Word<JournalStatus>, 4> JOURNAL_STATUS_WORDS{{
    {JournalStatus::OPEN, "open", "보유중"},
    {JournalStatus::CLOSED, "closed", "청산"},
    {JournalStatus::ERROR, "error", "오류"},
    {JournalStatus::SKIPPED, "skipped", "스킵"},
}};

constexpr std::array<Word<JournalSource>, 2> JOURNAL_SOURCE_WORDS{{
    {JournalSource::NOTICE_ENGINE, "notice_engine", "notice_engine"},
    {JournalSource::MANUAL, "manual", "manual"},
}};

constexpr std::array<Word<StrategyId>, 4> STRATEGY_WORDS{{
    {StrategyId::WARNING, STRATEGY_WARNING_ID, STRATEGY_WARNING_ID},
    {StrategyId::LISTING_LONG, STRATEGY_LISTING_LONG_ID, STRATEGY_LISTING_LONG_ID},
    {StrategyId::LISTING_SHORT, STRATEGY_LISTING_SHORT_ID, STRATEGY_LISTING_SHORT_ID},
    {StrategyId::DELISTING_SHORT, STRATEGY_DELISTING_SHORT_ID, STRATEGY_DELISTING_SHORT_ID},
}};

}  // namespace

std::string_view to_text(Exchange exchange) { return word_of(EXCHANGE_WORDS, exchange).text; }
std::optional<Exchange> exchange_from_text(std::string_view text) { return value_of(EXCHANGE_WORDS, text); }
std::string_view display_label(Exchange exchange) { return word_of(EXCHANGE_WORDS, exchange).label; }

std::string_view to_text(Side side) { return word_of(SIDE_WORDS, side).text; }
std::optional<Side> side_from_text(std::string_view text) { return value_of(SIDE_WORDS, text); }
std::string_view display_label(Side side) { return word_of(SIDE_WORDS, side).label; }

std::string_view to_text(TradingMode mode) { return word_of(TRADING_MODE_WORDS, mode).text; }
std::optional<TradingMode> trading_mode_from_text(std::string_view text) { return value_of(TRADING_MODE_WORDS, text); }
std::string_view display_label(TradingMode mode) { return word_of(TRADING_MODE_WORDS, mode).label; }

std::string_view to_text(NoticeSource source) { return word_of(SOURCE_WORDS, source).text; }
std::optional<NoticeSource> notice_source_from_text(std::string_view text) { return value_of(SOURCE_WORDS, text); }
std::string_view display_label(NoticeSource source) { return word_of(SOURCE_WORDS, source).label; }

std::string_view to_text(NoticeKind kind) { return word_of(KIND_WORDS, kind).text; }
std::optional<NoticeKind> notice_kind_from_text(std::string_view text) { return value_of(KIND_WORDS, text); }
std::string_view display_label(NoticeKind kind) { return word_of(KIND_WORDS, kind).label; }
bool scope_includes(std::string_view scope, NoticeKind kind) {
  return scope == "all" || notice_kind_from_text(scope) == kind;
}

std::string_view to_text(JournalStatus status) { return word_of(JOURNAL_STATUS_WORDS, status).text; }
std::optional<JournalStatus> journal_status_from_text(std::string_view text) {
  return value_of(JOURNAL_STATUS_WORDS, text);
}
std::string_view display_label(JournalStatus status) { return word_of(JOURNAL_STATUS_WORDS, status).label; }

std::string_view to_text(JournalSource source) { return word_of(JOURNAL_SOURCE_WORDS, source).text; }
std::optional<JournalSource> journal_source_from_text(std::string_view text) {
  return value_of(JOURNAL_SOURCE_WORDS, text);
}

std::string_view to_text(StrategyId strategy) { return word_of(STRATEGY_WORDS, strategy).text; }
std::optional<StrategyId> strategy_from_text(std::string_view text) {
  if (is_listing_long_id(text)) return StrategyId::LISTING_LONG;
  if (is_listing_short_id(text)) return StrategyId::LISTING_SHORT;
  return value_of(STRATEGY_WORDS, text);
}
std::string_view display_label(StrategyId strategy) { return word_of(STRATEGY_WORDS, strategy).label; }

std::vector<Exchange> exchanges_from_texts(const std::vector<std::string>& keys) {
  std::vector<Exchange> exchanges;
  for (const auto& key : keys) {
    if (const auto exchange = exchange_from_text(key)) exchanges.push_back(*exchange);
  }
  return exchanges;
}

}  // namespace kestovan::settings
