#include "strategy/notice_events.hpp"

namespace kestovan::strategy {

using nlohmann::ordered_json;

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
  data["side"] = to_text(side);
  data["entry_time"] = core::to_iso(entry_time);
  data["exit_deadline"] = core::to_iso(exit_deadline);
  data["trading_start"] = trading_start ? ordered_json(core::to_iso(*trading_start)) : ordered_json(nullptr);
  data["notice_source"] = notice_event.resolved_source();
  data["notice_title"] = notice_event.notice.title;
  return data;
}

}  // namespace kestovan::strategy
