#include "telegram/telegram_notifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "fakes/fake_telegram.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::telegram {
namespace {

using namespace std::chrono_literals;
using fakes::FakeTelegram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Generous bounds for waiting on other threads; a passing test never waits them out.
constexpr auto SETTLE = 30s;

std::string titled(const std::string& body) { return "【Kestovan】\n" + body; }

class TelegramNotifierTest : public ::testing::Test {
 protected:
  TelegramNotifierTest() { endpoints_.telegram = fake_.base_url(); }

  TelegramNotifier::Options options(std::size_t capacity = NOTIFY_QUEUE_CAPACITY,
                                    std::chrono::milliseconds drain_bound = SETTLE) {
    TelegramNotifier::Options options;
    options.endpoints = &endpoints_;
    options.sleeper = &sleeper_;
    options.log = {{}, [this](const std::string& text) {
                     const std::lock_guard lock(log_mutex_);
                     warnings_.push_back(text);
                   }};
    options.queue_capacity = capacity;
    options.drain_bound = drain_bound;
    return options;
  }

  std::unique_ptr<TelegramNotifier> make(TelegramConfig config, std::size_t capacity = NOTIFY_QUEUE_CAPACITY,
                                         std::chrono::milliseconds drain_bound = SETTLE) {
    return std::make_unique<TelegramNotifier>(std::move(config), options(capacity, drain_bound));
  }

  std::vector<std::string> warnings() const {
    const std::lock_guard lock(log_mutex_);
    return warnings_;
  }

  std::vector<int> statuses() const {
    std::vector<int> statuses;
    for (const auto& message : fake_.messages()) statuses.push_back(message.status);
    return statuses;
  }

  FakeTelegram fake_;
  core::Endpoints endpoints_;
  core::ManualSleeper sleeper_;
  const TelegramConfig on_{true, FakeTelegram::TOKEN, "42"};
  mutable std::mutex log_mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(TelegramNotifierTest, DisabledSettingsSendNothingButTheTestMessageGoesOut) {
  TelegramConfig off = on_;
  off.enabled = false;
  auto notifier = make(off);

  EXPECT_EQ(notifier->send("hello"), (SendResult{false, "알림이 꺼져 있거나 설정이 없습니다.", std::nullopt}));
  notifier->notify_async("hello");
  notifier->notify_live_trade("hello");
  ASSERT_TRUE(notifier->wait_idle(SETTLE));
  EXPECT_TRUE(fake_.server().requests().empty());

  EXPECT_TRUE(notifier->send_test().ok);
  TelegramConfig other_chat = off;
  other_chat.chat_id = "@alerts";
  EXPECT_TRUE(notifier->send_test(other_chat).ok);
  const auto messages = fake_.messages();
  ASSERT_THAT(messages, SizeIs(2));
  EXPECT_EQ(messages[0].text,
            "【Kestovan】\n텔레그램 알림 테스트\n\n연동이 정상입니다.\n"
            "신규 공지 · 선물 발견/미발견 · 매매 예약 · Live 진입 · 청산(수익률·수익금) 알림이 이 채팅과 하단 "
            "「실시간 알람」에 표시됩니다.");
  EXPECT_EQ(messages[0].chat_id, "42");
  EXPECT_EQ(messages[1].chat_id, "@alerts");
}

TEST_F(TelegramNotifierTest, SendTitlesOnceAndCutsAfterTheTitle) {
  auto notifier = make(on_);
  std::string korean;
  for (int i = 0; i < 5000; ++i) korean += "가";

  EXPECT_EQ(notifier->send("  [신규 공지] 상장 "), (SendResult{true, "전송 완료", std::nullopt}));
  EXPECT_TRUE(notifier->send(titled("이미 제목 있음")).ok);
  EXPECT_TRUE(notifier->send(korean).ok);

  const auto texts = fake_.texts();
  ASSERT_THAT(texts, SizeIs(3));
  EXPECT_EQ(texts[0], titled("[신규 공지] 상장"));
  EXPECT_EQ(texts[1], titled("이미 제목 있음"));
  EXPECT_EQ(texts[2], core::utf8_truncate(titled(korean), 3997) + "...");
  EXPECT_EQ(core::utf8_length(texts[2]), 4000u);
}

TEST_F(TelegramNotifierTest, ABurstGoesOutInTheOrderItWasMade) {
  auto notifier = make(on_);
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    notifier->notify_async("알림 " + std::to_string(i));
    expected.push_back(titled("알림 " + std::to_string(i)));
  }
  notifier->notify_live_trade(" \n ");
  notifier->notify_live_trade("  [Live 청산] 끝  ");
  expected.push_back(titled("[Live 청산] 끝"));

  ASSERT_TRUE(notifier->wait_idle(SETTLE));
  EXPECT_EQ(fake_.delivered_texts(), expected);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(TelegramNotifierTest, FloodControlWaitsAsToldAndSendsTheSameAlertOnce) {
  auto notifier = make(on_);
  fake_.answer_next({FakeTelegram::rate_limited(7)});
  notifier->notify_async("first");
  notifier->notify_async("second");
  ASSERT_TRUE(notifier->wait_idle(SETTLE));

  EXPECT_THAT(test_support::waits_of(sleeper_), ElementsAre(7.0));
  EXPECT_THAT(fake_.texts(), ElementsAre(titled("first"), titled("first"), titled("second")));
  EXPECT_THAT(statuses(), ElementsAre(429, 200, 200));
}

TEST_F(TelegramNotifierTest, EndlessFloodControlGivesTheAlertUpAndGoesOn) {
  auto notifier = make(on_);
  fake_.answer_next(std::vector(MAX_RATE_LIMIT_RETRIES + 1, FakeTelegram::rate_limited(3)));
  notifier->notify_async("stuck");
  notifier->notify_async("next");
  ASSERT_TRUE(notifier->wait_idle(SETTLE));

  EXPECT_THAT(test_support::waits_of(sleeper_), SizeIs(MAX_RATE_LIMIT_RETRIES));
  EXPECT_THAT(fake_.texts(), SizeIs(MAX_RATE_LIMIT_RETRIES + 2));
  EXPECT_THAT(fake_.delivered_texts(), ElementsAre(titled("next")));
  const auto lines = warnings();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], HasSubstr("stuck"));
}

TEST_F(TelegramNotifierTest, AFullQueueDropsItsOldestAlertWithOneWarning) {
  auto notifier = make(on_, 2);
  fake_.hold_answers();
  notifier->notify_async("1");
  ASSERT_TRUE(fake_.wait_for_messages(1, SETTLE));  // "1" is on its way, the queue is empty
  notifier->notify_async("2");
  notifier->notify_async("3");
  notifier->notify_async("4");
  fake_.release_answers();
  ASSERT_TRUE(notifier->wait_idle(SETTLE));

  EXPECT_EQ(fake_.delivered_texts(), (std::vector{titled("1"), titled("3"), titled("4")}));
  const auto lines = warnings();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], HasSubstr(": 2\n"));
}

TEST_F(TelegramNotifierTest, StoppingSendsWhatIsQueued) {
  auto notifier = make(on_);
  for (int i = 0; i < 5; ++i) notifier->notify_async("queued " + std::to_string(i));
  notifier.reset();

  EXPECT_THAT(fake_.delivered_texts(), SizeIs(5));
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(TelegramNotifierTest, StoppingGivesUpAfterItsBound) {
  auto notifier = make(on_, NOTIFY_QUEUE_CAPACITY, 200ms);
  fake_.hold_answers();  // no answer until the fake ends
  notifier->notify_async("a");
  notifier->notify_async("b");
  notifier->notify_async("c");
  ASSERT_TRUE(fake_.wait_for_messages(1, SETTLE));

  const auto started = std::chrono::steady_clock::now();
  notifier->stop();
  // The request under way is cut off instead of running into its 15-second time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  notifier->notify_async("after stop");

  EXPECT_THAT(fake_.texts(), ElementsAre(titled("a")));
  const auto lines = warnings();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], HasSubstr("3건"));
  EXPECT_THAT(lines[0], Not(HasSubstr(FakeTelegram::TOKEN)));
}

TEST_F(TelegramNotifierTest, SettingsAreSwappedAndReloadedFromTheGivenFile) {
  const test_support::TempDir dir;
  const auto path = telegram_config_path(dir.path());
  save_telegram_config({true, FakeTelegram::TOKEN, "file chat"}, path);
  TelegramNotifier notifier(path, options());
  EXPECT_EQ(notifier.config().chat_id, "file chat");

  notifier.update_config({true, FakeTelegram::TOKEN, "typed chat"});
  EXPECT_TRUE(notifier.send("one").ok);
  notifier.reload();
  EXPECT_TRUE(notifier.send("two").ok);
  save_telegram_config({false, FakeTelegram::TOKEN, "file chat"}, path);
  notifier.reload();
  EXPECT_FALSE(notifier.send("three").ok);

  const auto messages = fake_.messages();
  ASSERT_THAT(messages, SizeIs(2));
  EXPECT_EQ(messages[0].chat_id, "typed chat");
  EXPECT_EQ(messages[1].chat_id, "file chat");
}

}  // namespace
}  // namespace kestovan::telegram
