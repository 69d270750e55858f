#include "notices/notice_period.hpp"

#include <gtest/gtest.h>

namespace kestovan::notices {
namespace {

using core::make_date;
using core::make_datetime;

TEST(NoticePeriod, ResolvesTheAnalysisRange) {
  const core::Date today = make_date(2024, 6, 30);
  const AnalysisRange month{std::nullopt, make_datetime(2024, 5, 31)};
  const struct {
    std::variant<int, std::string> value;
    AnalysisRange expected;
  } cases[] = {
      {std::string("한달"), month},
      {std::string(" 1주 "), {std::nullopt, make_datetime(2024, 6, 23)}},
      {std::string("10건"), {10, std::nullopt}},
      {std::string("10"), {10, std::nullopt}},
      {10, {10, std::nullopt}},
      {std::string(""), month},
      {std::string("많은건"), month},
      {std::string("abc"), month},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_analysis_range(c.value, today), c.expected);
  EXPECT_TRUE(is_period_range(" 한달"));
  EXPECT_FALSE(is_period_range("10건"));
}

TEST(NoticePeriod, StopsPagingAtAPageWhollyBeforeThePeriod) {
  const auto since = make_datetime(2024, 6, 20);
  const auto date = [](const nlohmann::ordered_json& item) { return item.value("t", std::string()); };
  using J = nlohmann::ordered_json;
  EXPECT_TRUE(should_stop_paging(J::array(), date, since));
  EXPECT_TRUE(
      should_stop_paging(J::array({{{"t", "2024-06-19 23:59:59"}}, {{"t", "2024-06-01 10:00:00"}}}), date, since));
  EXPECT_FALSE(
      should_stop_paging(J::array({{{"t", "2024-06-20 00:00:00"}}, {{"t", "2024-06-01 10:00:00"}}}), date, since));
  EXPECT_FALSE(should_stop_paging(J::array({{{"t", "garbage"}}, {{"x", 1}}}), date, since));
  // Upbit's ISO times with an offset are read from their first 19 characters.
  EXPECT_TRUE(should_stop_paging(J::array({{{"t", "2024-06-19T10:00:00+09:00"}}}), date, since));
}

TEST(NoticePeriod, FiltersByPeriodThenLimit) {
  const std::vector<std::string> items{"2024-06-22 10:00:00", "bad", "2024-06-21 10:00:00", "2024-06-19 10:00:00"};
  const auto identity = [](const std::string& text) { return text; };
  EXPECT_EQ(filter_by_period(items, identity, make_datetime(2024, 6, 20), std::nullopt),
            (std::vector<std::string>{"2024-06-22 10:00:00", "2024-06-21 10:00:00"}));
  EXPECT_EQ(filter_by_period(items, identity, make_datetime(2024, 6, 20), 1),
            (std::vector<std::string>{"2024-06-22 10:00:00"}));
  EXPECT_EQ(filter_by_period(items, identity, std::nullopt, 2), (std::vector<std::string>{items[0], items[1]}));
}

}  // namespace
}  // namespace kestovan::notices
