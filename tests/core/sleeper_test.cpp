#include "core/sleeper.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "core/blocking_queue.hpp"

namespace kestovan::core {
namespace {

using namespace std::chrono_literals;

TEST(Sleeper, ManualSleeperRecordsWaitsAndMovesItsClock) {
  ManualSleeper sleeper;
  const auto start = sleeper.now();
  EXPECT_TRUE(sleeper.sleep_for(Seconds{2}));
  EXPECT_TRUE(sleeper.sleep_for(Seconds{0.5}));
  sleeper.advance(Seconds{10});
  EXPECT_EQ(sleeper.now() - start, 12500ms);
  EXPECT_EQ(sleeper.waits(), (std::vector<Seconds>{Seconds{2}, Seconds{0.5}}));
  EXPECT_DOUBLE_EQ(sleeper.total_waited().count(), 2.5);

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(sleeper.sleep_for(Seconds{30}, stop.get_token()));
}

TEST(Sleeper, SystemSleeperEndsALongWaitAtOnceOnStop) {
  SystemSleeper sleeper;
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(sleeper.sleep_for(Seconds{30}, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(sleeper.sleep_for(Seconds{0.01}));
}

TEST(BlockingQueue, DeliversInOrderAcrossThreadsAndTimesOut) {
  BlockingQueue<int> queue;
  EXPECT_EQ(queue.pop_for(10ms), std::nullopt);
  std::jthread producer([&] {
    for (int i = 0; i < 1000; ++i) queue.push(i);
  });
  for (int i = 0; i < 1000; ++i) {
    auto value = queue.pop_for(5s);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, i);
  }
  EXPECT_TRUE(queue.empty());
  queue.push(7);
  EXPECT_EQ(queue.try_pop(), 7);
}

}  // namespace
}  // namespace kestovan::core
