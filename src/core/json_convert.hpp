#pragma once
// Conversions of stored JSON values with the rules every settings reader shares.

#include <cmath>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestovan::core {

// JSON true, a non-zero number, a non-empty text, array or object.
template <typename Json>
bool json_truthy(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.template get<bool>();
    case nlohmann::json::value_t::number_integer: return value.template get<long long>() != 0;
    case nlohmann::json::value_t::number_unsigned: return value.template get<unsigned long long>() != 0;
    case nlohmann::json::value_t::number_float: return value.template get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !value.template get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !value.empty();
    default: return false;
  }
}

// The whole number a JSON number holds exactly: an integer, or a real without a fraction
// (60.0). Absent for fractions, values outside long long and anything that is no number;
// never an undefined cast.
template <typename Json>
std::optional<long long> json_exact_whole_number(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.template get<unsigned long long>();
    if (!std::in_range<long long>(number)) return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_integer()) return value.template get<long long>();
  if (value.is_number_float()) {
    // [-2^63, 2^63) holds exactly the doubles that convert to long long without overflow.
    constexpr double LIMIT = 9223372036854775808.0;
    const double number = value.template get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -LIMIT || number >= LIMIT) {
      return std::nullopt;
    }
    return static_cast<long long>(number);
  }
  return std::nullopt;
}

// The same, limited to `Int`'s range.
template <typename Int, typename Json>
std::optional<Int> json_exact_integer(const Json& value) {
  const auto number = json_exact_whole_number(value);
  if (!number || !std::in_range<Int>(*number)) return std::nullopt;
  return static_cast<Int>(*number);
}

// A whole number as json_exact_whole_number reads it, or a text holding one ("3", " -1 ").
// Throws std::invalid_argument otherwise; `what` names the value in the message.
long long json_to_whole_number(const nlohmann::ordered_json& value, std::string_view what);
// A number or a text holding one. Throws std::invalid_argument otherwise.
double json_to_real(const nlohmann::ordered_json& value, std::string_view what);

// Throws std::invalid_argument naming the first key of `object` that is not in `fields`
// (records rebuilt from stored objects hold only their own fields).
void require_known_keys(const nlohmann::ordered_json& object, std::initializer_list<std::string_view> fields,
                        std::string_view record);

// Whole number read from text: optional sign, digits, blanks around. Nothing else.
std::optional<long long> parse_whole_number(std::string_view text);

}  // namespace kestovan::core
