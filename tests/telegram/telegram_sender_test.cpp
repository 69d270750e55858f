#include "telegram/telegram_sender.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "fakes/fake_telegram.hpp"

namespace kestovan::telegram {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::FakeTelegram;
using fakes::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string TOKEN = FakeTelegram::TOKEN;
const std::string ENCODED_TOKEN = core::url_encode(TOKEN);  // ':' as %3A

class TelegramSenderTest : public ::testing::Test {
 protected:
  TelegramSenderTest() { endpoints_.telegram = fake_.base_url(); }

  SendResult send(const std::string& text, const TelegramConfig& config,
                  std::chrono::milliseconds timeout = SEND_TIMEOUT) {
    return send_telegram_message(config, text, nullptr, endpoints_, timeout);
  }
  SendResult send(const std::string& text) { return send(text, config_); }

  FakeTelegram fake_;
  core::Endpoints endpoints_;
  TelegramConfig config_{true, "  " + TOKEN + " ", " -1001234567890 "};
};

void expect_no_token(const std::string& text) {
  EXPECT_THAT(text, Not(HasSubstr(TOKEN)));
  EXPECT_THAT(core::to_lower_ascii(text), Not(HasSubstr(core::to_lower_ascii(ENCODED_TOKEN))));
  EXPECT_THAT(text, Not(HasSubstr("AAH-fake")));  // nor a cut-off piece of it
}

TEST_F(TelegramSenderTest, PostsTheTrimmedTextToTheTrimmedChat) {
  EXPECT_EQ(send("\n 【Kestovan】\n안녕하세요 \n"), (SendResult{true, "전송 완료", std::nullopt}));

  const auto requests = fake_.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/bot" + TOKEN + "/sendMessage");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"chat_id":"-1001234567890","text":"【Kestovan】\n안녕하세요","disable_web_page_preview":true})");
  ASSERT_EQ(fake_.messages().size(), 1u);
  EXPECT_EQ(fake_.messages()[0].disable_web_page_preview, true);
}

TEST_F(TelegramSenderTest, RefusesIncompleteSettingsAndEmptyTextsWithoutARequest) {
  EXPECT_EQ(send("hello", {true, " ", "1"}).message, "봇 토큰과 채팅 ID를 입력하세요.");
  EXPECT_EQ(send("hello", {true, TOKEN, "\t"}).message, "봇 토큰과 채팅 ID를 입력하세요.");
  const SendResult empty = send(" \n\u3000");
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.message, "보낼 메시지가 없습니다.");
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(TelegramSenderTest, LongTextsAreCutToFourThousandCharacters) {
  std::string korean;
  for (int i = 0; i < 5000; ++i) korean += "가";
  ASSERT_TRUE(send(korean).ok);
  std::string exactly(4000, 'a');
  ASSERT_TRUE(send(exactly).ok);

  const auto texts = fake_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(core::utf8_length(texts[0]), 4000u);
  EXPECT_EQ(texts[0], core::utf8_truncate(korean, 3997) + "...");
  EXPECT_EQ(texts[1], exactly);
}

TEST_F(TelegramSenderTest, FailedRepliesGiveTheirDescriptionOrStatus) {
  struct Case {
    const char* name;
    Reply reply;
    std::string message;
    std::optional<core::Seconds> retry_after;
  };
  const std::vector<Case> cases{
      {"description", FakeTelegram::error(400, "Bad Request: chat not found"), "Bad Request: chat not found", {}},
      {"flood control", FakeTelegram::rate_limited(34), "Too Many Requests: retry after 34", core::Seconds{34}},
      {"no description", Reply::json(R"({"ok":false})", 500), "HTTP 500", {}},
      {"200 without ok", Reply::json(R"({"result":{}})"), "HTTP 200", {}},
      {"JSON that is no object", Reply::json("[true]", 200), "HTTP 200", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answer_next({c.reply});
    EXPECT_EQ(send("hello"), (SendResult{false, c.message, c.retry_after}));
  }

  config_.bot_token = "123:wrong";
  EXPECT_EQ(send("hello"), (SendResult{false, "Unauthorized", std::nullopt}));
}

TEST(TelegramTokenMask, HidesEveryFormOfTheToken) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"Could not POST https://api.telegram.org/bot" + TOKEN + "/sendMessage: refused",
       "Could not POST https://api.telegram.org/<bot-token>/sendMessage: refused"},
      {"GET /bot" + ENCODED_TOKEN + "/sendMessage", "GET /<bot-token>/sendMessage"},
      {"path /bot" + core::replace_all(ENCODED_TOKEN, "%3A", "%3a") + "/x", "path /<bot-token>/x"},
      {"token " + TOKEN + " and again " + ENCODED_TOKEN, "token <bot-token> and again <bot-token>"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_bot_token(c.text, "  " + TOKEN + "\n"), c.expected);
  EXPECT_EQ(mask_bot_token("bot text stays", "  "), "bot text stays");
}

TEST_F(TelegramSenderTest, NoFailureMessageCarriesTheToken) {
  // Long enough that a 120-character excerpt of the page would end inside the second token.
  const std::string quoted_path = "/bot" + TOKEN + "/sendMessage and /bot" + ENCODED_TOKEN + "/sendMessage";
  fake_.answer_next({Reply::text("<html>502 Bad Gateway: no upstream for " + quoted_path + "</html>", 502),
                     FakeTelegram::error(403, "Forbidden: bot " + TOKEN + " was blocked by the user")});

  const SendResult page = send("hello");
  EXPECT_FALSE(page.ok);
  EXPECT_THAT(page.message, StartsWith("네트워크 오류: "));
  EXPECT_THAT(page.message, HasSubstr("no upstream for /<bot-token>/sendMessage"));
  expect_no_token(page.message);

  const SendResult description = send("hello");
  EXPECT_EQ(description.message, "Forbidden: bot <bot-token> was blocked by the user");

  std::string closed_url;
  {
    const FakeHttpServer gone;  // its port is closed once it is destroyed
    closed_url = gone.base_url();
  }
  core::Endpoints nowhere;
  nowhere.telegram = closed_url;
  const SendResult refused = send_telegram_message(config_, "hello", nullptr, nowhere);
  EXPECT_THAT(refused.message, StartsWith("네트워크 오류: "));
  expect_no_token(refused.message);

  fake_.hold_answers();  // the fake answers only when it is destroyed
  const SendResult timed_out = send("hello", config_, 300ms);
  EXPECT_THAT(timed_out.message, StartsWith("네트워크 오류: time-out"));
  expect_no_token(timed_out.message);
}

TEST_F(TelegramSenderTest, ACallersSessionIsUsedForTheRequest) {
  core::HttpSession session;
  session.set_header("X-Trace", "kept");
  ASSERT_TRUE(send_telegram_message(config_, "one", &session, endpoints_).ok);
  ASSERT_TRUE(send_telegram_message(config_, "two", &session, endpoints_).ok);
  const auto requests = fake_.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("X-Trace"), "kept");
  EXPECT_EQ(fake_.server().connection_count(), 1u);
}

}  // namespace
}  // namespace kestovan::telegram
