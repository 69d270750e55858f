#include "exchange/order_plan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace kestovan::exchange {
namespace {

// A listed position's size: absent sizes read as nothing held, a size that is there but is
// no number is a damaged reply. The whole row given as the size came from the fuzzer.
TEST(ListedSize, ReadsNumbersAndRefusesDamagedValues) {
  const std::vector<std::pair<nlohmann::json, std::optional<double>>> cases{
      {nullptr, 0.0},
      {"", 0.0},
      {"3", 3.0},
      {3, 3.0},
      {"0.25", 0.25},
      {"abc", std::nullopt},
      {nlohmann::json::array(), std::nullopt},
      {nlohmann::json::parse(R"({"currency":"USDT","available":"7","size":3})"), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    if (expected) {
      EXPECT_DOUBLE_EQ(listed_size(value), *expected);
    } else {
      EXPECT_THROW(listed_size(value), std::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace kestovan::exchange
