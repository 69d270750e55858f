#pragma once
// What the venues' public market data share: reading error replies into RequestErrors,
// reading candle rows, and collecting paged candles into one ascending sequence.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "market/futures_exchanges.hpp"
#include "market/venue_market.hpp"

namespace kestovan::market {

// A non-empty text member of an object, or absent.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key);

// "404 Not Found", followed by the service's own error text when the body carries one
// under one of `keys`.
core::RequestError status_error(const core::HttpResponse& response, std::span<const char* const> keys);
// Throws status_error for a status of 400 or more.
void check_status(const core::HttpResponse& response, std::span<const char* const> keys);

// Candle rows that cannot be read throw std::invalid_argument "unreadable candle …".
[[noreturn]] void malformed(std::string_view what, const nlohmann::json& value);
// A price: a JSON number or a text holding one.
double read_real(const nlohmann::json& value, std::string_view what);
// An epoch time: a whole number, a real (cut towards the past) or a text holding either.
std::int64_t read_epoch(const nlohmann::json& value, std::string_view what);

// Rows collected during paging: the open time in the exchange's unit and the candle.
struct KeyedCandle {
  std::int64_t key;
  Candle candle;
};
std::vector<KeyedCandle> reserve_rows(std::int64_t span, std::int64_t unit);
// Sorted by open time, one candle per open time: of rows with the same time the one
// collected last wins (a later page replaces an earlier one).
std::vector<Candle> sorted_unique(std::vector<KeyedCandle>& rows);

// The rows of one page ending at `cursor` (epoch ms), newest or oldest first; null or an
// empty array when there are none. Failed requests throw.
using BackwardPage = std::function<nlohmann::json(std::int64_t cursor)>;
// Pages backwards from the end, each page holding the array rows up to the cursor, until a
// page reaches the start, comes back empty or would not move the cursor back; CANDLE_PAGE_PAUSE
// between pages unless the link's budget spaces the requests.
std::vector<Candle> fetch_backward(std::int64_t start_ms, std::int64_t end_ms, const VenueLink& link,
                                   const BackwardPage& page);

}  // namespace kestovan::market
