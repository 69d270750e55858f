#include "engine/notice_events.hpp"

#include "settings/config.hpp"

namespace kestovan::engine {

using nlohmann::ordered_json;

std::string_view to_text(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::WARNING: return "warning";
    case NoticeKind::LISTING: return "listing";
    case NoticeKind::DELISTING: return "delisting";
  }
  return "warning";
}

std::string_view to_text(StrategyId strategy) {
  switch (strategy) {
    case StrategyId::WARNING: return settings::STRATEGY_WARNING_ID;
    case StrategyId::LISTING_LONG: return settings::STRATEGY_LISTING_LONG_ID;
    case StrategyId::LISTING_SHORT: return settings::STRATEGY_LISTING_SHORT_ID;
    case StrategyId::DELISTING_SHORT: return settings::STRATEGY_DELISTING_SHORT_ID;
  }
  return settings::STRATEGY_WARNING_ID;
}

std::optional<StrategyId> strategy_from_text(std::string_view text) {
  if (text == settings::STRATEGY_WARNING_ID) return StrategyId::WARNING;
  if (settings::is_listing_long_id(text)) return StrategyId::LISTING_LONG;
  if (settings::is_listing_short_id(text)) return StrategyId::LISTING_SHORT;
  if (text == settings::STRATEGY_DELISTING_SHORT_ID) return StrategyId::DELISTING_SHORT;
  return std::nullopt;
}

ordered_json NoticeEvent::to_json() const {
  ordered_json symbol_list = ordered_json::array();
  for (const auto& [coin, symbol] : symbols) symbol_list.push_back(ordered_json{{"coin", coin}, {"symbol", symbol}});
  ordered_json data = ordered_json::object();
  data["kind"] = to_text(kind);
  data["notice_id"] = notice.id;
  data["title"] = notice.title;
  data["source"] = resolved_source();
  data["published_at"] = notice.published_at;
  data["symbols"] = std::move(symbol_list);
  data["detected_at"] = core::to_iso(detected_at);
  return data;
}

ordered_json TradeSignal::to_json() const {
  ordered_json data = ordered_json::object();
  data["strategy_id"] = to_text(strategy_id);
  data["symbol"] = symbol;
  data["side"] = side;
  data["entry_time"] = core::to_iso(entry_time);
  data["exit_deadline"] = core::to_iso(exit_deadline);
  data["trading_start"] = trading_start ? ordered_json(core::to_iso(*trading_start)) : ordered_json(nullptr);
  data["notice_source"] = notice_event.resolved_source();
  data["notice_title"] = notice_event.notice.title;
  return data;
}

}  // namespace kestovan::engine
