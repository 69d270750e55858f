#include "core/json_parse.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kestovan::core {
namespace {

using nlohmann::ordered_json;
using ::testing::HasSubstr;

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RefusesTooDeepTextAndBadNumbersWithoutThrowing) {
  struct Case {
    const char* name;
    std::string text;
    JsonParseFailure failure;
  };
  const std::string brackets_in_text = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
  const std::vector<Case> cases = {
      {"at the bound", nested_arrays(MAX_JSON_DEPTH), JsonParseFailure::none},
      {"one level deeper", nested_arrays(MAX_JSON_DEPTH + 1), JsonParseFailure::too_deep},
      {"objects count as levels", std::string(MAX_JSON_DEPTH + 1, '{'), JsonParseFailure::too_deep},
      {"brackets inside texts do not count", brackets_in_text, JsonParseFailure::none},
      {"a stack-breaking body", nested_arrays(200'000), JsonParseFailure::too_deep},
      {"number beyond a double", R"({"id": 1e400})", JsonParseFailure::invalid},
      {"not JSON", "<html>", JsonParseFailure::invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_json_text<ordered_json>(c.text);
    EXPECT_EQ(parsed.failure, c.failure);
    EXPECT_EQ(parsed.value.has_value(), c.failure == JsonParseFailure::none);
    EXPECT_EQ(parse_json_or_discarded<nlohmann::json>(c.text).is_discarded(), c.failure != JsonParseFailure::none);
  }
  EXPECT_THAT(parse_json_text<ordered_json>(nested_arrays(300)).error, HasSubstr("nested deeper than 256"));
  EXPECT_EQ(parse_json_text<ordered_json>(brackets_in_text).value->at(0).get<std::string>().size(), 2001U);
}

}  // namespace
}  // namespace kestovan::core
