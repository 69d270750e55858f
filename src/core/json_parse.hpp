#pragma once
// Parsing of JSON text that comes from outside (service answers) or from disk (state files).
// nlohmann copies and compares documents recursively, so a document nested thousands of
// levels deep would overflow the stack of whatever thread later copies it; such text is
// refused here, before it becomes a tree.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestovan::core {

// Deeper than any real answer or state file (they stay within a few dozen levels).
inline constexpr int MAX_JSON_DEPTH = 256;

// True when arrays and objects in `text` nest deeper than `limit` (strings are skipped;
// the text need not be valid JSON).
bool json_nesting_exceeds(std::string_view text, int limit = MAX_JSON_DEPTH);

enum class JsonParseFailure { none, invalid, too_deep };

template <typename Json>
struct JsonParse {
  std::optional<Json> value;
  JsonParseFailure failure = JsonParseFailure::none;
  std::string error;  // why there is no value, for messages
};

std::string json_too_deep_text();

// The parsed document, or why there is none: invalid text (numbers beyond a double's range
// such as 1e400 included) or nesting deeper than MAX_JSON_DEPTH. Never throws for bad input.
template <typename Json>
JsonParse<Json> parse_json_text(std::string_view text) {
  if (json_nesting_exceeds(text)) return {std::nullopt, JsonParseFailure::too_deep, json_too_deep_text()};
  try {
    return {Json::parse(text), JsonParseFailure::none, {}};
  } catch (const nlohmann::json::exception& error) {
    return {std::nullopt, JsonParseFailure::invalid, error.what()};
  }
}

// The parsed document, or a discarded value (is_discarded()) where parse_json_text has none.
template <typename Json>
Json parse_json_or_discarded(std::string_view text) {
  auto parsed = parse_json_text<Json>(text);
  return parsed.value ? std::move(*parsed.value) : Json(Json::value_t::discarded);
}

}  // namespace kestovan::core
