#include "notices/notice_parsers.hpp"

#include <charconv>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace kestovan::notices {

namespace {

int number(const core::RegexMatch& match, std::size_t group) {
  const std::string digits = match.group(group);
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

bool digits_at(std::string_view text, std::initializer_list<std::size_t> positions) {
  for (const std::size_t i : positions) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Runs one parse, counting an impossible date or time as no result.
template <typename Parse>
std::optional<core::DateTime> valid_or_nothing(Parse parse) {
  try {
    return parse();
  } catch (const core::InvalidDateTime&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<core::DateTime> parse_published_at(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  const std::string_view head = text.substr(0, 19);
  if (!digits_at(head, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) || head[4] != '-' || head[7] != '-' ||
      (head[10] != ' ' && head[10] != 'T') || head[13] != ':' || head[16] != ':') {
    return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t width) {
    int value = 0;
    std::from_chars(head.data() + at, head.data() + at + width, value);
    return value;
  };
  return core::try_make_datetime(field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2));
}

std::optional<core::DateTime> parse_trading_start(std::string_view text) {
  static const core::Regex twelve_hour{TRADING_START_PATTERN_KR};
  static const core::Regex twenty_four_hour{TRADING_START_PATTERN_24H};
  if (text.empty()) return std::nullopt;
  if (auto match = twelve_hour.search(text)) {
    int hour = number(*match, 5);
    const bool afternoon = match->group(4) == "오후";
    if (afternoon && hour != 12) hour += 12;
    if (!afternoon && hour == 12) hour = 0;
    return core::make_datetime(number(*match, 1), number(*match, 2), number(*match, 3), hour, number(*match, 6));
  }
  if (auto match = twenty_four_hour.search(text)) {
    return core::make_datetime(number(*match, 1), number(*match, 2), number(*match, 3), number(*match, 4),
                               number(*match, 5));
  }
  return std::nullopt;
}

std::optional<core::DateTime> parse_upbit_trading_start(std::string_view text, std::optional<core::DateTime> reference) {
  static const core::Regex pattern{UPBIT_TRADING_START_PATTERN};
  if (text.empty() || !reference) return std::nullopt;
  const auto match = pattern.search(text);
  if (!match) return std::nullopt;
  const int year = static_cast<int>(core::date_of(*reference).year());
  return core::make_datetime(year, number(*match, 1), number(*match, 2), number(*match, 3), 0);
}

std::optional<std::string> extract_upbit_trading_start_text(std::string_view text) {
  static const core::Regex pattern{UPBIT_TRADING_START_TEXT_PATTERN};
  const auto match = pattern.search(text);
  if (!match) return std::nullopt;
  return core::trim(match->group(1));
}

std::optional<core::DateTime> resolve_trading_start(const std::optional<std::string>& trading_start,
                                                    const std::optional<std::string>& content_text,
                                                    std::optional<core::DateTime> published_at) {
  static const core::Regex start_line{TRADING_START_LINE_PATTERN};
  const std::string start_text = trading_start.value_or("");
  if (auto found = valid_or_nothing([&] { return parse_trading_start(start_text); })) return found;
  if (!start_text.empty() && published_at) {
    if (auto found = valid_or_nothing([&] { return parse_upbit_trading_start(start_text, published_at); })) {
      return found;
    }
  }
  if (!content_text || content_text->empty()) return std::nullopt;
  const std::string& body = *content_text;
  if (auto line = start_line.search(body)) {
    const std::string value = core::trim(line->group(1));
    if (auto found = valid_or_nothing([&] { return parse_trading_start(value); })) return found;
    if (published_at) {
      if (auto found = valid_or_nothing([&] { return parse_upbit_trading_start(value, published_at); })) {
        return found;
      }
    }
  }
  if (published_at) {
    if (auto found = valid_or_nothing([&] { return parse_upbit_trading_start(body, published_at); })) return found;
  }
  return valid_or_nothing([&] { return parse_trading_start(body); });
}

}  // namespace kestovan::notices
