#pragma once
// Small pieces the fake exchanges share: request reading, candle selection, body members
// and the answer of a private request that passed its checks. For the fakes only.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "fakes/fake_exchange_state.hpp"

namespace kestovan::fakes::fake_support {

using nlohmann::ordered_json;

// Fixed like the other example values: the fakes' answers never depend on the real clock.
inline constexpr std::int64_t REQUEST_TIME_MS = 1'750'755'603'117;

inline std::string price_text(double value) { return fmt::format("{}", value); }

inline std::vector<RecordedRequest> only_path(std::vector<RecordedRequest> requests, std::string_view path) {
  std::erase_if(requests, [&](const RecordedRequest& request) { return request.path != path; });
  return requests;
}

inline void sort_by_time(std::vector<FakeCandle>& candles) {
  std::sort(candles.begin(), candles.end(),
            [](const FakeCandle& a, const FakeCandle& b) { return a.open_time < b.open_time; });
}

// The candles with open time (ms) in [from_ms, to_ms], ascending; at most the last `limit`.
inline std::vector<FakeCandle> latest_in(const std::vector<FakeCandle>& candles, std::int64_t from_ms,
                                         std::int64_t to_ms, std::size_t limit) {
  std::vector<FakeCandle> selected;
  for (const auto& candle : candles) {
    const std::int64_t ms = candle.open_time * 1000;
    if (ms >= from_ms && ms <= to_ms) selected.push_back(candle);
  }
  if (selected.size() > limit) selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(limit));
  return selected;
}

inline ordered_json array_row(const FakeCandle& candle) {
  return ordered_json::array({std::to_string(candle.open_time * 1000), price_text(candle.open), price_text(candle.high),
                              price_text(candle.low), price_text(candle.close), price_text(candle.volume),
                              price_text(candle.volume * candle.close)});
}

inline std::int64_t latest_open_time(const std::map<std::string, std::vector<FakeCandle>>& series) {
  std::int64_t latest = 0;
  for (const auto& [name, candles] : series) {
    if (!candles.empty()) latest = std::max(latest, candles.back().open_time);
  }
  return latest;
}

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The path as it arrived, before any percent-decoding: what a signature covers.
inline std::string raw_path(const RecordedRequest& request) {
  return request.target.substr(0, request.target.find('?'));
}

// Decimal digits only, as the exchanges read a millisecond timestamp.
inline std::optional<std::int64_t> digits_value(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Members merged into a public row; a null member removes the row's own.
inline void merge_fields(ordered_json& row, const ordered_json& fields) {
  if (!fields.is_object()) return;
  for (const auto& [name, value] : fields.items()) {
    if (value.is_null()) {
      row.erase(name);
    } else {
      row[name] = value;
    }
  }
}

// A JSON body member as text ("" when absent); numbers as they were written.
inline std::string body_text(const ordered_json& body, const char* name) {
  if (!body.is_object()) return {};
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// A decimal number in a body member (text or number); absent when it is none.
inline std::optional<double> body_number(const ordered_json& body, const char* name) {
  const std::string text = body_text(body, name);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

inline ordered_json parse_body(const RecordedRequest& request) {
  ordered_json body = ordered_json::parse(request.body, nullptr, false);
  return body.is_discarded() ? ordered_json() : body;
}

inline const char* other_side(const std::string& side) { return side == "long" ? "short" : "long"; }

// A private request that passed its checks: a queued reply first (a served_then() reply
// serves the request and then goes out in place of its answer), else the path's handler.
inline Reply answer_private(QueuedReplies& queued, const RecordedRequest& request,
                            const std::function<Reply()>& serve) {
  auto reply = queued.take(request.path);
  if (!reply) return serve();
  if (!reply->serve_first) return *reply;
  serve();
  reply->serve_first = false;
  return *reply;
}

inline ordered_json string_array(const std::vector<std::string>& values) {
  ordered_json array = ordered_json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

}  // namespace kestovan::fakes::fake_support
