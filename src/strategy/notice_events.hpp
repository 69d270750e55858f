#pragma once
// The records that flow from the notice engine to the trade side: one NoticeEvent per new
// announcement, one TradeSignal per ticker and strategy. They sit below the engines because
// the journal and the Telegram texts read them too.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "notices/listing_notice.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::strategy {

using settings::NoticeKind;
using settings::Side;
using settings::StrategyId;

struct NoticeEvent {
  notices::ListingNotice notice;  // for a delisting, the Binance announcement converted
  NoticeKind kind = NoticeKind::WARNING;
  std::vector<notices::SymbolPair> symbols;  // (coin name, ticker), only those not handled before
  core::DateTime detected_at{};
  std::optional<std::string> notice_source;  // when it differs from notice.source
  // When the engine published it, to the millisecond (the start of the notice-to-order time).
  std::chrono::system_clock::time_point seen_at{};

  const std::string& resolved_source() const { return notice_source ? *notice_source : notice.source; }
  // kind, notice_id, title, source, published_at, symbols [{coin, symbol}], detected_at
  nlohmann::ordered_json to_json() const;
};

struct TradeSignal {
  StrategyId strategy_id = StrategyId::WARNING;
  NoticeEvent notice_event;
  std::string symbol;
  Side side = Side::SHORT;
  core::DateTime entry_time{};
  core::DateTime exit_deadline{};
  std::optional<core::DateTime> trading_start;  // the listing strategies only

  // strategy_id, symbol, side, entry_time, exit_deadline, trading_start, notice_source,
  // notice_title
  nlohmann::ordered_json to_json() const;
};

}  // namespace kestovan::strategy
