#include "exchange/reply_fields.hpp"

#include <charconv>
#include <cmath>

#include "core/json_convert.hpp"
#include "core/text.hpp"

namespace kestovan::exchange {

using nlohmann::json;

std::optional<double> reply_number(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string text = core::trim(value.get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<double> given_number(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (found->is_string() && found->get_ref<const std::string&>().empty()) return std::nullopt;
  if (found->is_number() && found->get<double>() == 0.0) return std::nullopt;
  return reply_number(*found);
}

std::optional<double> balance_number(const json& value) {
  const std::optional<double> number = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : reply_number(value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<double> first_usable_balance(const json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) continue;
    const bool unusable = found->is_string()    ? found->get_ref<const std::string&>().empty()
                          : found->is_number()  ? found->get<double>() == 0.0
                          : found->is_boolean() ? !found->get<bool>()
                                                : false;
    if (unusable) continue;
    return balance_number(*found);
  }
  return std::nullopt;
}

std::string currency_of(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
    return found->get<std::string>();
  }
  return "USDT";
}

const json* first_object(const json& array) {
  if (!array.is_array()) return nullptr;
  for (const auto& item : array) {
    if (item.is_object()) return &item;
  }
  return nullptr;
}

const json& member_or_empty(const json& object, const char* name) {
  static const json EMPTY = json::object();
  if (!object.is_object()) return EMPTY;
  const auto found = object.find(name);
  return found == object.end() ? EMPTY : *found;
}

std::string id_text(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

json first_row(const json& list) {
  if (list.is_array() && !list.empty()) return list.front();
  return json::object();
}

std::string first_text(const json& object, std::initializer_list<const char*> names) {
  if (!object.is_object()) return {};
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found != object.end() && core::json_truthy(*found)) {
      return found->is_string() ? found->get<std::string>() : found->dump();
    }
  }
  return {};
}

std::string reply_text(const json& payload, const char* member) {
  if (payload.is_object()) {
    const auto found = payload.find(member);
    if (found != payload.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return payload.dump();
}

bool contains_lower(std::string_view message, std::initializer_list<std::string_view> needles) {
  const std::string lower = core::to_lower_ascii(message);
  for (const auto needle : needles) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kestovan::exchange
