#pragma once
// The analysis range of a backtest: a period ("1주", "한달") or a number of announcements,
// and the paging and filtering rules that keep a collection inside a period.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "notices/notice_parsers.hpp"

namespace kestovan::notices {

inline constexpr std::array<std::string_view, 2> ANALYSIS_RANGE_OPTIONS{"1주", "한달"};
inline constexpr int MAX_AUTO_PAGES = 30;

// Exactly one of the two is present.
struct AnalysisRange {
  std::optional<int> limit;
  std::optional<core::DateTime> since;  // midnight (UTC+9) at the start of the period

  bool operator==(const AnalysisRange&) const = default;
};

bool is_period_range(std::string_view value);
// A number, or a text: "10", "10건" -> (10, absent); "1주"/"한달" -> (absent, midnight today
// minus 7/30 days); anything else -> (absent, midnight today minus 30 days).
AnalysisRange parse_analysis_range(const std::variant<int, std::string>& value, core::Date today = core::today_kst());

// True when the next page cannot hold anything inside the period: an empty page, or one
// whose latest parsable publication time lies before `since`.
bool should_stop_paging(const nlohmann::ordered_json& page_items,
                        const std::function<std::string(const nlohmann::ordered_json&)>& date_getter,
                        core::DateTime since);

// The items (latest first) whose publication time parses and is at or after `since`
// (when given), then at most `limit` of them (when given).
template <typename T, typename PublishedAt>
std::vector<T> filter_by_period(std::vector<T> items, PublishedAt get_published_at, std::optional<core::DateTime> since,
                                std::optional<int> limit) {
  if (since) {
    std::erase_if(items, [&](const T& item) {
      const auto published = parse_published_at(get_published_at(item));
      return !published || *published < *since;
    });
  }
  if (limit && *limit >= 0 && items.size() > static_cast<std::size_t>(*limit)) {
    items.resize(static_cast<std::size_t>(*limit));
  }
  return items;
}

}  // namespace kestovan::notices
