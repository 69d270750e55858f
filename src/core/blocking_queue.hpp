#pragma once
// A first-in, first-out queue shared by threads: producers push, a consumer takes with a
// bounded wait so it can notice stop requests. A bounded queue never makes a producer
// wait: a push onto a full one drops the oldest item. Closing wakes waiting consumers.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kestovan::core {

template <typename T>
class BlockingQueue {
 public:
  BlockingQueue() = default;
  // Holds at most `capacity` items (at least one).
  explicit BlockingQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Adds `value` at the back. Returns the oldest item when a full queue dropped it.
  std::optional<T> push(T value) {
    std::optional<T> dropped;
    {
      std::lock_guard lock(mutex_);
      if (capacity_ && items_.size() >= *capacity_) {
        dropped = std::move(items_.front());
        items_.pop_front();
      }
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return dropped;
  }

  // Puts back an item taken but not handled, ahead of the others, so it is taken next. A
  // full queue drops its newest item to make room.
  void push_front(T value) {
    {
      std::lock_guard lock(mutex_);
      if (capacity_ && items_.size() >= *capacity_) items_.pop_back();
      items_.push_front(std::move(value));
    }
    ready_.notify_one();
  }

  // The oldest item, or nothing when none arrived within `timeout`. Once the queue is
  // closed, an empty queue answers nothing at once.
  template <typename Rep, typename Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty() || closed_; }) || items_.empty()) {
      return std::nullopt;
    }
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  std::optional<T> try_pop() { return pop_for(std::chrono::seconds{0}); }

  // Wakes every waiting consumer; items still queued can be taken. Pushing stays possible.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  bool empty() const { return size() == 0; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::optional<std::size_t> capacity_;  // none: unbounded
  bool closed_ = false;
};

}  // namespace kestovan::core
