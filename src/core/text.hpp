#pragma once
// Text and number formatting. Lengths and cuts count Unicode code points, never bytes, so
// Korean text is never cut inside a character. One helper per number format, used
// everywhere a number is shown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovan::core {

// Invalid UTF-8 bytes decode to U+FFFD.
std::u32string utf8_code_points(std::string_view text);
std::string utf8_encode(char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);

std::size_t utf8_length(std::string_view text);
// The first `count` code points of `text` (all of it when shorter).
std::string utf8_truncate(std::string_view text, std::size_t count);

// White space as Unicode counts it (blanks, tabs, line breaks, U+00A0, U+3000, …).
bool is_unicode_space(char32_t code_point);
std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
// The first of the texts that is not empty (the last one when all are).
template <typename... Texts>
const std::string& first_non_empty(const std::string& first, const Texts&... rest) {
  if constexpr (sizeof...(rest) == 0) {
    return first;
  } else {
    return first.empty() ? first_non_empty(rest...) : first;
  }
}
// Equal but for the case of ASCII letters ("Content-Type" and "content-type"), whatever
// the process locale (Qt sets one from the environment).
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_upper_ascii(std::string_view text);
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// printf "%g": 6 significant digits, no trailing zeros (0.5, 1.234e-05, 12345.7).
std::string format_general(double value);
// format_general, or "-" when there is no value.
std::string format_general_or_dash(const std::optional<double>& value);
// A sign always, fixed decimals, then "%": +1.25%, -0.40%, +0.00%.
std::string format_signed_pct(double value, int decimals = 2);
// Thousands separators and fixed decimals: 1,234,567.89 (decimals 2), -1,235 (decimals 0).
std::string format_thousands(double value, int decimals);
// An amount of USDT: "1,234.50 USDT", with `signed_amount` "+1,234.50 USDT" / "-1,234.50 USDT".
std::string format_usdt_amount(double value, bool signed_amount);
// The shortest decimal text that reads back as the same double, written as Python writes
// floats: 0.1, 0.03, 1.0, 1718870460.123456, 1e-05, 1e+16.
std::string shortest_decimal(double value);

// `value` rounded to `decimals` places, to nearest with ties to even on the exact binary
// value (as Python's round(value, decimals)).
double round_to_decimals(double value, int decimals);

// Decodes numeric (&#39; &#x27;) and HTML5 named references (&amp; &nbsp; &hellip; …),
// with the browsers' rules for a missing ";" and for invalid code points.
std::string html_unescape(std::string_view text);

}  // namespace kestovan::core
