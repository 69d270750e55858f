#pragma once
// The system's one clock: every date-time is a naive Korea Standard Time (UTC+9)
// wall-clock value, whatever the machine's zone. Instants from the outside world (epoch
// milliseconds, ISO texts with an offset) are converted here and nowhere else.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestovan::core {

// UTC+9 wall-clock time to whole seconds.
using DateTime = std::chrono::local_seconds;
using Date = std::chrono::year_month_day;
using UtcTime = std::chrono::sys_seconds;

inline constexpr std::chrono::hours KST_OFFSET{9};

// An impossible date or time (month 13, 30 February, hour 25) or unreadable text.
class InvalidDateTime : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

DateTime now_kst();
Date today_kst();
DateTime to_kst(std::chrono::system_clock::time_point utc);
UtcTime to_utc(DateTime kst);

std::int64_t epoch_ms(DateTime kst);
std::int64_t epoch_seconds(DateTime kst);
// Fractions of a second are cut towards the past.
DateTime from_epoch_ms(std::int64_t ms);
DateTime from_epoch_seconds(std::int64_t seconds);

// Throws InvalidDateTime unless every field is in range for that calendar day.
DateTime make_datetime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
std::optional<DateTime> try_make_datetime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
Date make_date(int year, int month, int day);  // throws InvalidDateTime

DateTime start_of_day(Date date);
Date date_of(DateTime time);

// "2024-06-20T12:01:00"
std::string to_iso(DateTime time);
// "2024-06-20"
std::string to_iso(Date date);
// An instant as UTC+9 to the millisecond: "2024-06-20T12:01:00.123" (cut towards the past).
std::string to_iso_ms(std::chrono::system_clock::time_point utc);
// "YYYY-MM-DD[(T| )HH:MM[:SS[.fraction]]][Z|±HH:MM|±HHMM]". A text with an offset is
// converted to UTC+9; fractions of a second are dropped. Throws InvalidDateTime.
DateTime parse_iso(std::string_view text);
std::optional<DateTime> try_parse_iso(std::string_view text);
// "YYYY-MM-DD"; throws InvalidDateTime.
Date parse_iso_date(std::string_view text);

// strftime-style formatting of a wall-clock value: format_datetime(t, "%Y-%m-%d %H:%M").
std::string format_datetime(DateTime time, const char* strftime_format);

}  // namespace kestovan::core
