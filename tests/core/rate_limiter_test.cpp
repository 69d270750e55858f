#include "core/rate_limiter.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestovan::core {
namespace {

using namespace std::chrono_literals;

double seconds_since(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double>(at - start).count();
}

TEST(RateLimiter, AdmitsTheLimitAtOnceThenOneMoreAsEachSlotLeavesTheWindow) {
  ManualSleeper sleeper;
  const auto start = sleeper.now();
  RateLimiter limiter(sleeper, 3, Seconds{1});
  std::vector<double> admitted;
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(limiter.acquire());
    admitted.push_back(seconds_since(start, sleeper.now()));
  }
  const std::vector<double> expected{0, 0, 0, 1, 1, 1, 2};
  ASSERT_EQ(admitted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(admitted[i], expected[i], 1e-3) << "request " << i;

  // A quiet spell frees the whole budget again.
  sleeper.advance(Seconds{5});
  const auto quiet = sleeper.now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(limiter.acquire());
  EXPECT_EQ(sleeper.now(), quiet);
}

TEST(RateLimiter, ThreadsSharingItWaitAtLeastAsLongAsTheBudgetRequires) {
  ManualSleeper sleeper;
  const auto start = sleeper.now();
  RateLimiter limiter(sleeper, 5, Seconds{1});
  std::atomic<int> admitted = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) admitted += limiter.acquire() ? 1 : 0;
      });
    }
  }
  EXPECT_EQ(admitted, 40);
  // 40 requests at 5 a second: the last of them no earlier than 7 s after the first.
  EXPECT_GE(seconds_since(start, sleeper.now()), 7.0 - 1e-3);
}

TEST(RateLimiter, AStopEndsTheWaitWithoutTakingASlot) {
  ManualSleeper sleeper;
  RateLimiter limiter(sleeper, 1, Seconds{10});
  ASSERT_TRUE(limiter.acquire());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(limiter.acquire(stop.get_token()));
  // The stopped caller took nothing: after the window the next caller goes at once.
  sleeper.advance(Seconds{10});
  const auto now = sleeper.now();
  EXPECT_TRUE(limiter.acquire());
  EXPECT_EQ(sleeper.now(), now);
}

}  // namespace
}  // namespace kestovan::core
