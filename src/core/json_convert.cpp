#include "core/json_convert.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestovan::core {

void require_known_keys(const nlohmann::ordered_json& object, std::initializer_list<std::string_view> fields,
                        std::string_view record) {
  for (const auto& item : object.items()) {
    if (std::find(fields.begin(), fields.end(), item.key()) == fields.end()) {
      throw std::invalid_argument(fmt::format("{}: unknown key '{}'", record, item.key()));
    }
  }
}

std::optional<long long> parse_whole_number(std::string_view text) {
  const std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

long long json_to_whole_number(const nlohmann::ordered_json& value, std::string_view what) {
  if (value.is_number()) {
    if (auto number = json_exact_whole_number(value)) return *number;
    throw std::invalid_argument(fmt::format("{}: not a whole number: {}", what, value.dump()));
  }
  if (value.is_string()) {
    if (auto number = parse_whole_number(value.get_ref<const std::string&>())) return *number;
  }
  throw std::invalid_argument(fmt::format("{}: not a whole number: {}", what, value.dump()));
}

double json_to_real(const nlohmann::ordered_json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string trimmed = trim(value.get_ref<const std::string&>());
    double number = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number);
    if (!trimmed.empty() && error == std::errc() && end == trimmed.data() + trimmed.size()) return number;
  }
  throw std::invalid_argument(fmt::format("{}: not a number: {}", what, value.dump()));
}

}  // namespace kestovan::core
