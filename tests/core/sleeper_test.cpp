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

TEST(BlockingQueue, AFullBoundedQueueDropsItsOldestAndClosingEndsWaits) {
  BlockingQueue<int> queue(2);
  EXPECT_EQ(queue.push(1), std::nullopt);
  EXPECT_EQ(queue.push(2), std::nullopt);
  EXPECT_EQ(queue.push(3), 1);
  EXPECT_EQ(queue.size(), 2u);

  std::optional<int> taken_after_close = 0;
  std::jthread consumer([&] {
    EXPECT_EQ(queue.pop_for(30s), 2);
    EXPECT_EQ(queue.pop_for(30s), 3);
    taken_after_close = queue.pop_for(24h);  // only close() ends this wait early
  });
  queue.close();
  consumer.join();
  EXPECT_EQ(taken_after_close, std::nullopt);
  EXPECT_TRUE(queue.closed());
}

}  // namespace
}  // namespace kestovan::core
