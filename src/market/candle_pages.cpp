#include "market/candle_pages.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json_convert.hpp"
#include "core/json_parse.hpp"

namespace kestovan::market {

using core::HttpResponse;
using core::RequestError;
using core::RequestErrorKind;
using nlohmann::json;

namespace {

constexpr std::int64_t MAX_RESERVED_CANDLES = 1 << 20;  // more is left to the vector's own growth
constexpr std::int64_t MINUTE_MS = 60'000;

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// A non-empty text member of an object, or absent.
std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// "404 Not Found", followed by the service's own error text when the body carries one
// under one of `keys`.
RequestError status_error(const HttpResponse& response, std::span<const char* const> keys) {
  std::string message = response.reason.empty() ? std::to_string(response.status)
                                                : fmt::format("{} {}", response.status, response.reason);
  const json body = core::parse_json_or_discarded<json>(response.body);
  for (const char* key : keys) {
    if (auto text = text_member(body, key)) {
      message += ": " + *text;
      break;
    }
  }
  return RequestError(RequestErrorKind::http_status, message, response.status);
}

void check_status(const HttpResponse& response, std::span<const char* const> keys) {
  if (response.status >= 400) throw status_error(response, keys);
}

[[noreturn]] void malformed(std::string_view what, const json& value) {
  throw std::invalid_argument(fmt::format("unreadable candle {}: {}", what, value.dump()));
}

// A price: a JSON number or a text holding one.
double read_real(const json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string_view text = strip_blanks(value.get_ref<const std::string&>());
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(number)) {
      return number;
    }
  }
  malformed(what, value);
}

// An epoch time: a whole number, a real (cut towards the past) or a text holding either.
std::int64_t read_epoch(const json& value, std::string_view what) {
  if (value.is_number_integer()) {
    if (const auto number = core::json_exact_integer<std::int64_t>(value)) return *number;
    malformed(what, value);
  }
  if (value.is_string()) {
    const std::string_view text = strip_blanks(value.get_ref<const std::string&>());
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return number;
  }
  const double real = read_real(value, what);
  if (real < -9.2e18 || real > 9.2e18) malformed(what, value);
  return static_cast<std::int64_t>(std::floor(real));
}

std::vector<KeyedCandle> reserve_rows(std::int64_t span, std::int64_t unit) {
  std::vector<KeyedCandle> rows;
  if (span >= 0) rows.reserve(static_cast<std::size_t>(std::min(span / unit + 1, MAX_RESERVED_CANDLES)));
  return rows;
}

// Sorted by open time, one candle per open time: of rows with the same time the one
// collected last wins (a later page replaces an earlier one).
std::vector<Candle> sorted_unique(std::vector<KeyedCandle>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const KeyedCandle& a, const KeyedCandle& b) { return a.key < b.key; });
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].key == rows[i].key) continue;
    candles.push_back(rows[i].candle);
  }
  return candles;
}

namespace {

// [open time ms, open, high, low, close, …]
std::pair<std::int64_t, Candle> read_array_row(const json& row) {
  if (!row.is_array() || row.size() < 5) malformed("row", row);
  const std::int64_t open_ms = read_epoch(row[0], "open time");
  return {open_ms, Candle{core::from_epoch_ms(open_ms), read_real(row[1], "open"), read_real(row[2], "high"),
                          read_real(row[3], "low"), read_real(row[4], "close")}};
}

}  // namespace

std::vector<Candle> fetch_backward(std::int64_t start_ms, std::int64_t end_ms, const VenueLink& link,
                                   const BackwardPage& page) {
  std::vector<KeyedCandle> rows = reserve_rows(end_ms - start_ms, MINUTE_MS);
  std::int64_t cursor = end_ms;
  for (;;) {
    const json listed = page(cursor);
    if (!listed.is_array() || listed.empty()) break;

    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (const auto& row : listed) {
      auto [open_ms, candle] = read_array_row(row);
      oldest = std::min(oldest, open_ms);
      if (open_ms >= start_ms && open_ms <= end_ms) rows.push_back({open_ms, candle});
    }
    if (oldest <= start_ms) break;
    // A page reaching past the cursor would never move it back; the exchange has nothing older.
    if (oldest > cursor) break;
    cursor = oldest - 1;
    link.between_pages(CANDLE_PAGE_PAUSE);
  }
  return sorted_unique(rows);
}

}  // namespace kestovan::market
