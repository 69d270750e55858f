#include "core/clock.hpp"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace kestovan::core {

using namespace std::chrono;

std::string to_iso_ms(system_clock::time_point utc) {
  const auto ms = floor<milliseconds>(utc).time_since_epoch() - floor<seconds>(utc).time_since_epoch();
  return fmt::format("{}.{:03}", to_iso(to_kst(utc)), ms.count());
}

DateTime to_kst(system_clock::time_point utc) {
  return local_seconds{floor<seconds>(utc).time_since_epoch() + KST_OFFSET};
}

UtcTime to_utc(DateTime kst) { return UtcTime{kst.time_since_epoch() - KST_OFFSET}; }

DateTime now_kst() { return to_kst(system_clock::now()); }

Date today_kst() { return date_of(now_kst()); }

std::int64_t epoch_ms(DateTime kst) { return duration_cast<milliseconds>(to_utc(kst).time_since_epoch()).count(); }

std::int64_t epoch_seconds(DateTime kst) { return to_utc(kst).time_since_epoch().count(); }

DateTime from_epoch_ms(std::int64_t ms) { return to_kst(system_clock::time_point{floor<seconds>(milliseconds{ms})}); }

DateTime from_epoch_seconds(std::int64_t value) { return to_kst(system_clock::time_point{seconds{value}}); }

std::optional<DateTime> try_make_datetime(int year, int month, int day, int hour, int minute, int second) {
  const year_month_day date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (month < 1 || month > 12 || day < 1 || day > 31 || !date.ok()) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return local_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

DateTime make_datetime(int year, int month, int day, int hour, int minute, int second) {
  if (auto value = try_make_datetime(year, month, day, hour, minute, second)) return *value;
  throw InvalidDateTime(
      fmt::format("invalid date-time {:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second));
}

Date make_date(int year, int month, int day) { return date_of(make_datetime(year, month, day)); }

DateTime start_of_day(Date date) { return DateTime{local_days{date}.time_since_epoch()}; }

Date date_of(DateTime time) { return year_month_day{floor<days>(time)}; }

std::string to_iso(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::string to_iso(DateTime time) {
  const auto day = floor<days>(time);
  const hh_mm_ss clock{time - day};
  return fmt::format("{}T{:02}:{:02}:{:02}", to_iso(year_month_day{day}), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::string format_datetime(DateTime time, const char* strftime_format) {
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  std::tm fields{};
  fields.tm_year = static_cast<int>(date.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  fields.tm_hour = static_cast<int>(clock.hours().count());
  fields.tm_min = static_cast<int>(clock.minutes().count());
  fields.tm_sec = static_cast<int>(clock.seconds().count());
  fields.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  fields.tm_yday = static_cast<int>((day - local_days{date.year() / January / 1}).count());
  char buffer[256];
  const std::size_t length = std::strftime(buffer, sizeof buffer, strftime_format, &fields);
  return std::string(buffer, length);
}

namespace {

// Reads exactly `width` digits at `pos`; advances `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  std::from_chars(text.data() + pos, text.data() + pos + width, out);
  pos += width;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

[[noreturn]] void fail(std::string_view text) {
  throw InvalidDateTime(fmt::format("invalid ISO date-time: '{}'", text));
}

Date parse_date_part(std::string_view text, std::size_t& pos) {
  int year = 0, month = 0, day = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, day)) {
    fail(text);
  }
  auto value = try_make_datetime(year, month, day);
  if (!value) fail(text);
  return date_of(*value);
}

}  // namespace

Date parse_iso_date(std::string_view text) {
  std::size_t pos = 0;
  const Date date = parse_date_part(text, pos);
  if (pos != text.size()) fail(text);
  return date;
}

DateTime parse_iso(std::string_view text) {
  std::size_t pos = 0;
  const Date date = parse_date_part(text, pos);
  int hour = 0, minute = 0, second = 0;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute)) {
      fail(text);
    }
    if (expect(text, pos, ':')) {
      if (!read_digits(text, pos, 2, second)) fail(text);
      if (expect(text, pos, '.')) {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) fail(text);
      }
    }
  }
  auto value = try_make_datetime(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                                 static_cast<int>(static_cast<unsigned>(date.day())), hour, minute, second);
  if (!value) fail(text);
  if (pos == text.size()) return *value;

  // An offset: the wall-clock value is in that zone; bring it to UTC+9.
  seconds offset{0};
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hours = 0, offset_minutes = 0;
    if (!read_digits(text, pos, 2, offset_hours)) fail(text);
    expect(text, pos, ':');
    if (!read_digits(text, pos, 2, offset_minutes)) fail(text);
    if (offset_hours > 23 || offset_minutes > 59) fail(text);
    offset = sign * (hours{offset_hours} + minutes{offset_minutes});
  } else {
    fail(text);
  }
  if (pos != text.size()) fail(text);
  return *value - offset + KST_OFFSET;
}

std::optional<DateTime> try_parse_iso(std::string_view text) {
  try {
    return parse_iso(text);
  } catch (const InvalidDateTime&) {
    return std::nullopt;
  }
}

}  // namespace kestovan::core
