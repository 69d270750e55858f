#include "core/json_convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace kestovan::core {
namespace {

using nlohmann::ordered_json;

TEST(JsonConvert, WholeNumbersAreExactOrRefused) {
  const auto parsed = [](const char* text) { return ordered_json::parse(text); };
  const struct {
    ordered_json value;
    std::optional<long long> whole;
  } cases[] = {
      {3, 3},
      {-1, -1},
      {60.0, 60},
      {parsed("9223372036854775807"), std::numeric_limits<long long>::max()},
      {parsed("-9223372036854775808"), std::numeric_limits<long long>::min()},
      {parsed("18446744073709551615"), std::nullopt},  // beyond long long: not wrapped
      {parsed("1e20"), std::nullopt},                  // beyond long long: no undefined cast
      {parsed("9223372036854775808.0"), std::nullopt},
      {parsed("-1e300"), std::nullopt},
      {2.5, std::nullopt},
      {true, std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(json_exact_whole_number(c.value), c.whole);
    if (c.value.is_number()) {
      if (c.whole) {
        EXPECT_EQ(json_to_whole_number(c.value, "n"), *c.whole);
      } else {
        EXPECT_THROW(json_to_whole_number(c.value, "n"), std::invalid_argument);
      }
    }
  }
  EXPECT_EQ(json_to_whole_number(" -7 ", "n"), -7);  // texts holding a whole number still count
  EXPECT_EQ(json_exact_integer<int>(ordered_json(5'000'000'000LL)), std::nullopt);
  EXPECT_EQ(json_exact_integer<std::int64_t>(ordered_json(5'000'000'000LL)), 5'000'000'000LL);
}

}  // namespace
}  // namespace kestovan::core
