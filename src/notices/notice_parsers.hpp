#pragma once
// Times written in announcement texts, read as UTC+9 wall-clock times (both Korean boards
// write in Korea Standard Time; nothing is converted here).

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace kestovan::notices {

// "2024.06.20(목) 오후 2:00"
inline constexpr std::string_view TRADING_START_PATTERN_KR =
    R"(([0-9]{4})\.([0-9]{1,2})\.([0-9]{1,2})(?:\([^)]+\))?\s*(오전|오후)\s*([0-9]{1,2}):([0-9]{2}))";
// "2024. 6. 20. 14:00"
inline constexpr std::string_view TRADING_START_PATTERN_24H =
    R"(([0-9]{4})\.\s*([0-9]{1,2})\.\s*([0-9]{1,2})\.\s*([0-9]{1,2}):([0-9]{2}))";
// "6월 23일 14시"
inline constexpr std::string_view UPBIT_TRADING_START_PATTERN = R"(([0-9]{1,2})월\s*([0-9]{1,2})일\s*([0-9]{1,2})시)";
inline constexpr std::string_view UPBIT_TRADING_START_TEXT_PATTERN =
    R"(([0-9]{1,2}월\s*[0-9]{1,2}일\s*[0-9]{1,2}시(?:\s*예정)?))";
inline constexpr std::string_view TRADING_START_LINE_PATTERN = R"(거래\s*개시\s*시점\s*:\s*(.+))";

// The whole text as a decimal number ("" or any other character gives nothing).
std::optional<int> whole_number(std::string_view digits);

// "YYYY-MM-DD HH:MM:SS" (or with T) in the first 19 characters; anything else, an
// impossible date included, gives nothing.
std::optional<core::DateTime> parse_published_at(std::string_view text);

// Bithumb's full forms (12-hour with 오전/오후, or 24-hour), in ASCII digits. Nothing when no
// form matches; throws core::InvalidDateTime when the matched numbers make no valid time
// (오후 13:00).
std::optional<core::DateTime> parse_trading_start(std::string_view text);

// Upbit's "M월 D일 H시" with the year of `reference`, or the next year when the month and
// day lie more than a week before the date of `reference` (a December notice announcing a
// January start). Throws core::InvalidDateTime when the matched numbers make no valid time
// (2월 30일).
std::optional<core::DateTime> parse_upbit_trading_start(std::string_view text, std::optional<core::DateTime> reference);

// The first month-day-hour phrase of an Upbit body, trimmed, with "예정" when present.
std::optional<std::string> extract_upbit_trading_start_text(std::string_view text);

// The trading start of a listing from its trading-start text, its body and its publication
// time, first success wins. A step whose match makes no valid time counts as no result, so
// one malformed notice never stops a caller's loop.
std::optional<core::DateTime> resolve_trading_start(const std::optional<std::string>& trading_start,
                                                    const std::optional<std::string>& content_text,
                                                    std::optional<core::DateTime> published_at);

}  // namespace kestovan::notices
