#pragma once
// TelegramNotifier: the one sender of the program's Telegram alerts.
//
// Alerts handed to notify_async() wait in one bounded queue and go out one by one, in the
// order they were handed in, from the notifier's own thread ("TelegramNotify"); no caller
// ever waits for Telegram. A full queue drops its oldest alert (one warning line each). A
// 429 answer waits the reply's retry_after through the sleeper and sends the same alert
// again. Other failures are dropped: a Telegram outage never disturbs the engines.
//
// send() and send_test() send on the calling thread and return the result. The settings are
// read and replaced under a lock held only for the copy. Every member may be called from any
// thread. stop() (and the destructor) sends what is still queued for at most the drain
// bound, then abandons the rest with one warning line and joins the thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/blocking_queue.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/sleeper.hpp"
#include "telegram/telegram_config.hpp"
#include "telegram/telegram_sender.hpp"

namespace kestovan::telegram {

inline constexpr std::size_t NOTIFY_QUEUE_CAPACITY = 100;
inline constexpr std::chrono::milliseconds NOTIFY_DRAIN_BOUND{5'000};
// 429 answers taken for one alert before it is given up.
inline constexpr int MAX_RATE_LIMIT_RETRIES = 5;

// "텔레그램 알림 테스트", an empty line, and what the chat will receive.
std::string telegram_test_text();

class TelegramNotifier {
 public:
  struct Options {
    const core::Endpoints* endpoints = nullptr;  // required: the Bot API host (copied)
    core::Sleeper* sleeper = nullptr;            // required: the 429 waits
    core::LogSink log;                           // warning lines, to its error stream
    std::size_t queue_capacity = NOTIFY_QUEUE_CAPACITY;
    std::chrono::milliseconds drain_bound = NOTIFY_DRAIN_BOUND;
    std::chrono::milliseconds request_timeout = SEND_TIMEOUT;
  };

  // With the given settings; reload() then keeps them. Throws std::invalid_argument when a
  // required option is missing.
  TelegramNotifier(TelegramConfig config, Options options);
  // With the settings of `config_path`, which reload() reads again.
  TelegramNotifier(std::filesystem::path config_path, Options options);
  ~TelegramNotifier();  // stop()
  TelegramNotifier(const TelegramNotifier&) = delete;
  TelegramNotifier& operator=(const TelegramNotifier&) = delete;

  TelegramConfig config() const;
  void reload();
  void update_config(TelegramConfig config);

  // The titled text, now, on this thread: (false, "알림이 꺼져 있거나 설정이 없습니다.") when
  // the current settings cannot notify.
  SendResult send(std::string_view text);
  // The titled test text with `config` (or the current settings), even with alerts off.
  SendResult send_test(const std::optional<TelegramConfig>& config = std::nullopt);

  // Queues the text for the sender thread; nothing when alerts are off or after stop().
  void notify_async(std::string text);
  // The message trimmed, queued when anything is left.
  void notify_live_trade(std::string_view message);

  // True once every queued alert has been sent or dropped, false after `bound`.
  bool wait_idle(std::chrono::milliseconds bound);
  // Idempotent. Returns within about the drain bound plus a second.
  void stop();

 private:
  enum class Delivery { finished, abandoned };

  void start();
  void run(std::stop_token abandon);
  Delivery deliver(const std::string& text, core::HttpSession* session, std::stop_token abandon);
  SendResult send_titled(const TelegramConfig& config, std::string_view text, core::HttpSession* session) const;
  void finish_one();
  void warn(const std::string& line) const { options_.log.error_line("[Telegram] " + line); }

  Options options_;
  core::Endpoints endpoints_;
  core::Sleeper& sleeper_;
  std::optional<std::filesystem::path> config_path_;

  mutable std::mutex config_mutex_;
  TelegramConfig config_;

  core::BlockingQueue<std::string> queue_;
  std::mutex flow_mutex_;  // the counters below
  std::condition_variable flow_changed_;
  std::size_t pending_ = 0;  // handed in and neither sent nor dropped yet
  bool stopping_ = false;
  bool finished_ = false;  // the sender thread has left its loop
  std::jthread thread_;    // last: ends before the members above go away
};

}  // namespace kestovan::telegram
