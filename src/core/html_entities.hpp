#pragma once
#include <optional>
#include <string_view>

namespace kestovan::core {

struct HtmlEntity {
  std::string_view name;   // without the leading "&", with the ";" where the list has it
  std::string_view value;  // UTF-8
};

// The replacement text of a named reference ("amp;" -> "&"), or nothing.
std::optional<std::string_view> find_html_entity(std::string_view name);

}  // namespace kestovan::core
