/*
 * Reads Bitget's contract list and its one-minute candles through the shared VenueLink. Each reply
 * first passes check_status, which turns an HTTP status of 400 or more into an error carrying the
 * `msg` text. It then passes check_code, which requires the envelope's `code` to be the string
 * "00000". Candles are collected by fetch_backward, which calls the lambda once per cursor and
 * stops on the null or empty `data` it returns.
 */
#include "market/bitget_market.hpp"

#include <array>

#include "market/candle_pages.hpp"

namespace kestovan::market {

namespace {

using nlohmann::json;

// Compared as text: a numeric code, even one equal in value, fails check_code.
constexpr std::string_view SUCCESS = "00000";
constexpr std::array<const char*, 1> TEXT_KEYS{"msg"};

// The envelope: `code` "00000", else a service failure with `msg` or `fallback`.
void check_code(const json& body, const char* fallback) {
  // A body that is not an object, such as a failed parse, falls through to the throw, and the
  // fallback text is used because text_member finds nothing.
  if (body.is_object()) {
    const auto code = body.find("code");
    if (code != body.end() && code->is_string() && code->get_ref<const std::string&>() == SUCCESS) return;
  }
  throw core::RequestError(core::RequestErrorKind::service, text_member(body, "msg").value_or(fallback));
}

}  // namespace

std::set<std::string> BitgetMarket::load_contracts() {
  const core::HttpResponse response = link_.get(link_.endpoints.bitget_public + std::string(BITGET_CONTRACTS_PATH),
                                                {{"productType", std::string(PRODUCT_TYPE)}}, link_.timeouts.contracts);
  check_status(response, TEXT_KEYS);
  const json body = response.json();
  check_code(body, "Bitget 계약 조회 실패");

  std::set<std::string> names;
  const auto data = body.find("data");
  // A reply without a `data` array gives an empty set rather than an error.
  if (data == body.end() || !data->is_array()) return names;
  for (const auto& contract : *data) {
    // Entries without a non-empty `symbol` text are skipped, and the set drops repeated symbols.
    if (auto symbol = text_member(contract, "symbol")) names.insert(std::move(*symbol));
  }
  return names;
}

std::vector<Candle> BitgetMarket::fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) {
  const std::string url = link_.endpoints.bitget_public + std::string(BITGET_CANDLES_PATH);
  const std::string limit = std::to_string(CANDLE_PAGE_LIMIT);
  return fetch_backward(core::epoch_ms(start), core::epoch_ms(end), link_, [&](std::int64_t cursor) {
    const core::HttpResponse response = link_.get(url,
                                                  {{"symbol", market},
                                                   {"productType", std::string(PRODUCT_TYPE)},
                                                   {"granularity", "1m"},
                                                   {"endTime", std::to_string(cursor)},
                                                   {"limit", limit}},
                                                  link_.timeouts.candles);
    check_status(response, TEXT_KEYS);
    const json body = response.json();
    check_code(body, "Bitget 캔들 실패");
    const auto data = body.find("data");
    // A missing `data` returns null, which fetch_backward reads as no more rows.
    return data == body.end() ? json() : *data;
  });
}

}  // namespace kestovan::market
