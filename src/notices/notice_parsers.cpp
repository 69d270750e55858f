#include "notices/notice_parsers.hpp"

#include <charconv>
#include <initializer_list>
#include <vector>

#include "core/regex.hpp"
#include "core/text.hpp"

namespace kestovan::notices {

namespace {

// How far before its publication date an Upbit month-day start may lie and still be in the
// publication's year.
constexpr std::chrono::days PAST_START_TOLERANCE{7};

// The numbers of `groups`, in order; absent when one of them does not read whole, so such
// a match counts as none.
std::optional<std::vector<int>> numbers(const core::RegexMatch& match, std::initializer_list<std::size_t> groups) {
  std::vector<int> values;
  for (const std::size_t group : groups) {
    const auto value = whole_number(match.group(group));
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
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

std::optional<int> whole_number(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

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
  if (const auto match = twelve_hour.search(text)) {
    if (const auto n = numbers(*match, {1, 2, 3, 5, 6})) {
      int hour = (*n)[3];
      const bool afternoon = match->group(4) == "오후";
      if (afternoon && hour != 12) hour += 12;
      if (!afternoon && hour == 12) hour = 0;
      return core::make_datetime((*n)[0], (*n)[1], (*n)[2], hour, (*n)[4]);
    }
  }
  if (const auto match = twenty_four_hour.search(text)) {
    if (const auto n = numbers(*match, {1, 2, 3, 4, 5})) {
      return core::make_datetime((*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4]);
    }
  }
  return std::nullopt;
}

std::optional<core::DateTime> parse_upbit_trading_start(std::string_view text,
                                                        std::optional<core::DateTime> reference) {
  static const core::Regex pattern{UPBIT_TRADING_START_PATTERN};
  if (text.empty() || !reference) return std::nullopt;
  const auto match = pattern.search(text);
  if (!match) return std::nullopt;
  const auto n = numbers(*match, {1, 2, 3});
  if (!n) return std::nullopt;
  const int year = static_cast<int>(core::date_of(*reference).year());
  const auto start = core::make_datetime(year, (*n)[0], (*n)[1], (*n)[2], 0);
  // A December notice announcing a January start means the next January.
  if (core::start_of_day(core::date_of(start)) < core::start_of_day(core::date_of(*reference)) - PAST_START_TOLERANCE) {
    return core::make_datetime(year + 1, (*n)[0], (*n)[1], (*n)[2], 0);
  }
  return start;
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
