#include "notices/notice_period.hpp"

#include <algorithm>

#include "core/json_convert.hpp"
#include "core/text.hpp"

namespace kestovan::notices {

namespace {

constexpr int DEFAULT_PERIOD_DAYS = 30;

core::DateTime days_before_midnight(core::Date today, int days) {
  return core::start_of_day(today) - std::chrono::days{days};
}

}  // namespace

bool is_period_range(std::string_view value) {
  const std::string text = core::trim(value);
  return std::find(ANALYSIS_RANGE_OPTIONS.begin(), ANALYSIS_RANGE_OPTIONS.end(), text) != ANALYSIS_RANGE_OPTIONS.end();
}

AnalysisRange parse_analysis_range(const std::variant<int, std::string>& value, core::Date today) {
  const AnalysisRange fallback{std::nullopt, days_before_midnight(today, DEFAULT_PERIOD_DAYS)};
  if (const int* number = std::get_if<int>(&value)) return {*number, std::nullopt};
  const std::string text = core::trim(std::get<std::string>(value));
  if (text.empty()) return fallback;
  auto count = [&](std::string_view digits) -> AnalysisRange {
    if (auto n = core::parse_whole_number(digits)) return {static_cast<int>(*n), std::nullopt};
    return fallback;
  };
  if (text.ends_with("건")) return count(std::string_view(text).substr(0, text.size() - std::string_view("건").size()));
  if (text == "1주") return {std::nullopt, days_before_midnight(today, 7)};
  if (text == "한달") return {std::nullopt, days_before_midnight(today, 30)};
  return count(text);
}

bool should_stop_paging(const nlohmann::ordered_json& page_items,
                        const std::function<std::string(const nlohmann::ordered_json&)>& date_getter,
                        core::DateTime since) {
  if (!page_items.is_array() || page_items.empty()) return true;
  std::optional<core::DateTime> latest;
  for (const auto& item : page_items) {
    if (const auto published = parse_published_at(date_getter(item)); published && (!latest || *published > *latest)) {
      latest = published;
    }
  }
  return latest && *latest < since;
}

}  // namespace kestovan::notices
