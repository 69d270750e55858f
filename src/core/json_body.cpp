#include "core/json_body.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestovan::core {

namespace {

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char32_t code : utf8_code_points(text)) {
    switch (code) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      default:
        if (code >= 0x10000) {
          const char32_t v = code - 0x10000;
          out += fmt::format("\\u{:04x}\\u{:04x}", static_cast<unsigned>(0xd800 + (v >> 10)),
                             static_cast<unsigned>(0xdc00 + (v & 0x3ff)));
        } else if (code < 0x20 || code >= 0x7f) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
        } else {
          out += static_cast<char>(code);
        }
    }
  }
  out += '"';
}

void append(std::string& out, const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        append_string(out, key);
        out += ": ";
        append(out, item);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        append(out, item);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    default: out += value.dump();
  }
}

}  // namespace

std::string json_body_text(const nlohmann::ordered_json& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace kestovan::core
