/*
 * Reads Bybit's linear instrument list and its one-minute klines through the shared VenueLink.
 * Every reply goes through check_status (error text under `retMsg`) and then check_code, which
 * requires a numeric `retCode` of 0. Instruments are paged by `nextPageCursor`, waiting
 * INSTRUMENTS_PAGE_PAUSE between requests. Klines go through fetch_backward, which calls the
 * lambda once per cursor until it returns null or an empty list.
 */
#include "market/bybit_market.hpp"

#include <array>

#include "market/candle_pages.hpp"

namespace kestovan::market {

namespace {

using nlohmann::json;

constexpr std::array<const char*, 1> TEXT_KEYS{"retMsg"};

// The envelope: `retCode` 0, else a service failure with `retMsg` or `fallback`.
void check_code(const json& body, const char* fallback) {
  if (body.is_object()) {
    const auto code = body.find("retCode");
    // Only a JSON number compared as 0.0 passes: a text "0" or a missing `retCode` throws.
    if (code != body.end() && code->is_number() && code->get<double>() == 0.0) return;
  }
  throw core::RequestError(core::RequestErrorKind::service, text_member(body, "retMsg").value_or(fallback));
}

}  // namespace

std::set<std::string> BybitMarket::load_contracts() {
  const std::string url = link_.endpoints.bybit_public + std::string(BYBIT_INSTRUMENTS_PATH);
  std::set<std::string> names;
  // Every cursor already followed, so a repeated cursor ends the loop instead of requesting the
  // same pages again.
  std::set<std::string> cursors_seen;
  std::string cursor;
  for (bool first_page = true;; first_page = false) {
    core::Fields query{{"category", std::string(CATEGORY)}, {"limit", std::to_string(BYBIT_INSTRUMENTS_LIMIT)}};
    // The first request has no cursor parameter, and each later request sends the cursor from the
    // reply before it.
    if (!first_page) query.emplace_back("cursor", cursor);
    const core::HttpResponse response = link_.get(url, query, link_.timeouts.contracts);
    check_status(response, TEXT_KEYS);
    const json body = response.json();
    check_code(body, "Bybit 계약 조회 실패");

    const auto result = body.find("result");
    // A reply without a `result` object ends paging, and the names gathered so far are returned.
    if (result == body.end() || !result->is_object()) break;
    if (const auto list = result->find("list"); list != result->end() && list->is_array()) {
      for (const auto& instrument : *list) {
        if (auto symbol = text_member(instrument, "symbol")) names.insert(std::move(*symbol));
      }
    }
    // An absent or empty cursor ends paging, because text_member gives nothing for empty text.
    auto next = text_member(*result, "nextPageCursor");
    // A cursor met before would page in a circle.
    if (!next || !cursors_seen.insert(*next).second) break;
    cursor = std::move(*next);
    // The pause comes only between requests, never after the last page.
    link_.between_pages(INSTRUMENTS_PAGE_PAUSE);
  }
  return names;
}

std::vector<Candle> BybitMarket::fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) {
  const std::string url = link_.endpoints.bybit_public + std::string(BYBIT_KLINE_PATH);
  const std::string limit = std::to_string(CANDLE_PAGE_LIMIT);
  return fetch_backward(core::epoch_ms(start), core::epoch_ms(end), link_, [&](std::int64_t cursor) {
    const core::HttpResponse response = link_.get(url,
                                                  {{"category", std::string(CATEGORY)},
                                                   {"symbol", market},
                                                   {"interval", "1"},
                                                   {"end", std::to_string(cursor)},
                                                   {"limit", limit}},
                                                  link_.timeouts.candles);
    check_status(response, TEXT_KEYS);
    const json body = response.json();
    check_code(body, "Bybit 캔들 실패");
    const auto result = body.find("result");
    // Null tells fetch_backward the page has no rows, and paging stops there.
    if (result == body.end() || !result->is_object()) return json();
    const auto list = result->find("list");
    return list == result->end() ? json() : *list;
  });
}

}  // namespace kestovan::market
