#include "core/json_body.hpp"

#include <gtest/gtest.h>

namespace kestovan::core {
namespace {

TEST(JsonBody, KeysInOrderBlankAfterSeparatorsAsciiOnly) {
  nlohmann::ordered_json body;
  body["symbol"] = "XRPUSDT";
  body["size"] = "10";
  body["price"] = 0.5;
  body["reduceOnly"] = true;
  body["tag"] = "빗썸 \"공지\"\n";
  body["emoji"] = "🚀";
  body["legs"] = {1, nullptr};
  EXPECT_EQ(json_body_text(body),
            "{\"symbol\": \"XRPUSDT\", \"size\": \"10\", \"price\": 0.5, \"reduceOnly\": true, "
            "\"tag\": \"\\ube57\\uc378 \\\"\\uacf5\\uc9c0\\\"\\n\", \"emoji\": \"\\ud83d\\ude80\", "
            "\"legs\": [1, null]}");
  EXPECT_EQ(json_body_text(nlohmann::ordered_json::object()), "{}");
  EXPECT_EQ(json_body_text(nlohmann::ordered_json{{"c", "\x7f\x01"}}), "{\"c\": \"\\u007f\\u0001\"}");
}

}  // namespace
}  // namespace kestovan::core
