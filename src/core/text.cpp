#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/html_entities.hpp"

namespace kestovan::core {

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    bool valid = i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xc0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (next & 0x3f);
      }
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (!valid || code < minimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += code;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string utf8_encode(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
  return out;
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t code : code_points) out += utf8_encode(code);
  return out;
}

std::size_t utf8_length(std::string_view text) { return utf8_code_points(text).size(); }

std::string utf8_truncate(std::string_view text, std::size_t count) {
  const std::u32string codes = utf8_code_points(text);
  if (codes.size() <= count) return std::string(text);
  return utf8_encode(std::u32string_view(codes).substr(0, count));
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string trim(std::string_view text) {
  const std::u32string codes = utf8_code_points(text);
  std::size_t begin = 0;
  std::size_t end = codes.size();
  while (begin < end && is_unicode_space(codes[begin])) ++begin;
  while (end > begin && is_unicode_space(codes[end - 1])) --end;
  if (begin == 0 && end == codes.size()) return std::string(text);
  return utf8_encode(std::u32string_view(codes).substr(begin, end - begin));
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string format_general(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string format_general_or_dash(const std::optional<double>& value) { return value ? format_general(*value) : "-"; }

std::string format_signed_pct(double value, int decimals) { return fmt::format("{:+.{}f}%", value, decimals); }

std::string format_thousands(double value, int decimals) {
  std::string fixed = fmt::format("{:.{}f}", value, decimals);
  const bool negative = !fixed.empty() && fixed.front() == '-';
  const std::size_t digits_start = negative ? 1 : 0;
  std::size_t integer_end = fixed.find('.');
  if (integer_end == std::string::npos) integer_end = fixed.size();
  for (std::size_t pos = integer_end; pos > digits_start + 3;) {
    pos -= 3;
    fixed.insert(pos, 1, ',');
  }
  return fixed;
}

std::string format_usdt_amount(double value, bool signed_amount) {
  std::string text = format_thousands(value, 2);
  if (signed_amount && !text.starts_with('-')) text.insert(0, 1, '+');
  return text + " USDT";
}

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out by position of the decimal point.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= -4 || point > 16) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return fmt::format("{}{}e{}{:02}", sign, mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  const auto whole = static_cast<std::size_t>(point);
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

double round_to_decimals(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return std::strtod(buffer, nullptr);
}

namespace {

// Code points that a numeric reference may not produce, with what browsers show instead.
char32_t windows_1252_replacement(char32_t code) {
  static constexpr char32_t table[32] = {0x20ac, 0x81,   0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                         0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8d,   0x017d, 0x8f,
                                         0x90,   0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                         0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d,   0x017e, 0x0178};
  return table[code - 0x80];
}

bool is_dropped_code_point(char32_t c) {
  return (c >= 0x1 && c <= 0x8) || c == 0xb || (c >= 0xe && c <= 0x1f) || (c >= 0x7f && c <= 0x9f) ||
         (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
}

std::string numeric_reference(std::string_view digits, int base) {
  char32_t code = 0;
  bool overflow = false;
  for (const char c : digits) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    code = code * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    if (code > 0x10ffff) overflow = true;
    if (overflow) code = 0x110000;
  }
  if (code >= 0x80 && code <= 0x9f) return utf8_encode(windows_1252_replacement(code));
  if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return "\xEF\xBF\xBD";
  if (is_dropped_code_point(code)) return "";
  return utf8_encode(code);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t start = i + 1;
    if (start < text.size() && text[start] == '#') {
      std::size_t pos = start + 1;
      int base = 10;
      if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
        base = 16;
        ++pos;
      }
      const std::size_t digits_start = pos;
      while (pos < text.size() && (base == 16 ? is_hex(text[pos]) : is_digit(text[pos]))) ++pos;
      if (pos == digits_start) {
        out += '&';
        ++i;
        continue;
      }
      out += numeric_reference(text.substr(digits_start, pos - digits_start), base);
      if (pos < text.size() && text[pos] == ';') ++pos;
      i = pos;
      continue;
    }
    // A name: up to 32 characters that are not white space, "<", "&", "#" or ";".
    std::size_t pos = start;
    constexpr std::string_view name_stops = "\t\n\f <&#;";
    while (pos < text.size() && pos - start < 32 && name_stops.find(text[pos]) == std::string_view::npos) {
      ++pos;
    }
    if (pos == start) {
      out += '&';
      ++i;
      continue;
    }
    std::string_view name = text.substr(start, pos - start);
    const bool has_semicolon = pos < text.size() && text[pos] == ';';
    if (has_semicolon) {
      const std::string with_semicolon = std::string(name) + ";";
      if (auto value = find_html_entity(with_semicolon)) {
        out += *value;
        i = pos + 1;
        continue;
      }
    }
    // The longest legacy name (without ";") that starts the text.
    bool matched = false;
    for (std::size_t length = name.size(); length > 1; --length) {
      if (auto value = find_html_entity(name.substr(0, length))) {
        out += *value;
        out += name.substr(length);
        if (has_semicolon) out += ';';
        i = pos + (has_semicolon ? 1 : 0);
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += '&';
      out += name;
      if (has_semicolon) out += ';';
      i = pos + (has_semicolon ? 1 : 0);
    }
  }
  return out;
}

}  // namespace kestovan::core
