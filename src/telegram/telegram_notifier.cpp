/*
 * Runs the alert sender. Callers push texts into a bounded blocking queue, and one jthread started
 * by the constructor pops them, sends each through send_titled and retries only on a 429 reply.
 * pending_, stopping_ and finished_ live under flow_mutex_ and let wait_idle and stop wait on
 * flow_changed_. The settings sit under config_mutex_ and are copied on each read, so a reload
 * applies from the next attempt. stop closes the queue before waiting, and requests the stop token
 * only after the drain bound.
 */
#include "telegram/telegram_notifier.hpp"

#include <pthread.h>

#include <stdexcept>

#include <fmt/format.h>

#include "core/text.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::telegram {

namespace {

constexpr std::size_t DROPPED_EXCERPT_CHARACTERS = 60;

// Construction throws std::invalid_argument before start() is reached when either required pointer
// is null.
core::Sleeper& required_sleeper(const TelegramNotifier::Options& options) {
  if (options.sleeper == nullptr || options.endpoints == nullptr) {
    throw std::invalid_argument("TelegramNotifier needs a sleeper and the endpoints");
  }
  return *options.sleeper;
}

// The first line of an alert, shortened, to name it in a warning.
std::string excerpt_of(std::string_view text) {
  const std::string body = core::trim(text);
  // Keeps only the text before the first newline, then at most 60 characters: an alert "A\nB" is
  // named "A".
  return core::utf8_truncate(body.substr(0, body.find('\n')), DROPPED_EXCERPT_CHARACTERS);
}

}  // namespace

std::string telegram_test_text() {
  return "텔레그램 알림 테스트\n\n연동이 정상입니다.\n"
         "신규 공지 · 선물 발견/미발견 · 매매 예약 · Live 진입 · 청산(수익률·수익금) 알림이 이 채팅과 하단 「실시간 "
         "알람」에 표시됩니다.";
}

TelegramNotifier::TelegramNotifier(TelegramConfig config, Options options)
    : options_(std::move(options)),
      endpoints_(*options_.endpoints),
      sleeper_(required_sleeper(options_)),
      config_(std::move(config)),
      queue_(options_.queue_capacity) {
  // The sender thread starts as the last step, once the queue and settings it reads exist.
  start();
}

TelegramNotifier::TelegramNotifier(std::filesystem::path config_path, Options options)
    : TelegramNotifier(load_telegram_config(config_path), std::move(options)) {
  config_path_ = std::move(config_path);
}

TelegramNotifier::~TelegramNotifier() { stop(); }

TelegramConfig TelegramNotifier::config() const {
  const std::lock_guard lock(config_mutex_);
  return config_;
}

void TelegramNotifier::reload() {
  // With no path, as after the settings-based constructor, reload does nothing and directly given
  // settings stay in place.
  if (config_path_) update_config(load_telegram_config(*config_path_));
}

void TelegramNotifier::update_config(TelegramConfig config) {
  const std::lock_guard lock(config_mutex_);
  config_ = std::move(config);
}

SendResult TelegramNotifier::send(std::string_view text) {
  const TelegramConfig current = config();
  if (!current.can_notify()) return {false, "알림이 꺼져 있거나 설정이 없습니다.", std::nullopt};
  return send_titled(current, text, nullptr);
}

SendResult TelegramNotifier::send_test(const std::optional<TelegramConfig>& config) {
  // Uses the given settings without checking enabled, so a test can be sent before alerts are
  // switched on.
  return send_titled(config ? *config : this->config(), telegram_test_text(), nullptr);
}

void TelegramNotifier::notify_async(std::string text) {
  // Checked before taking flow_mutex_, so disabled alerts never enter the queue or count as
  // pending.
  if (!config().can_notify()) return;
  std::optional<std::string> dropped;
  {
    const std::lock_guard lock(flow_mutex_);
    if (stopping_) return;
    // pending_ rises under the same lock as the push, so wait_idle cannot see zero while the text
    // is on its way into the queue.
    ++pending_;
    dropped = queue_.push(std::move(text));
  }
  // The dropped alert was counted when it was pushed, so finish_one balances it; the warning is
  // written outside the lock.
  if (dropped) {
    warn(fmt::format("알림 대기열({}건)이 가득 차 가장 오래된 알림을 보내지 않고 버렸습니다: {}",
                     options_.queue_capacity, excerpt_of(*dropped)));
    finish_one();
  }
}

void TelegramNotifier::notify_live_trade(std::string_view message) {
  std::string text = core::trim(message);
  if (!text.empty()) notify_async(std::move(text));
}

bool TelegramNotifier::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock lock(flow_mutex_);
  // Returns the predicate's result: true only if pending_ reaches zero within bound.
  return flow_changed_.wait_for(lock, bound, [this] { return pending_ == 0; });
}

void TelegramNotifier::stop() {
  {
    const std::lock_guard lock(flow_mutex_);
    // A second call returns here at once, so the destructor's call after an explicit stop does no
    // waiting.
    if (stopping_) return;
    stopping_ = true;
  }
  // Closing lets the sender's loop end once pop_for returns nothing and closed() holds.
  queue_.close();
  {
    std::unique_lock lock(flow_mutex_);
    // Waits at most drain_bound for run to set finished_; queued alerts keep going out meanwhile.
    flow_changed_.wait_for(lock, options_.drain_bound, [this] { return finished_; });
  }
  thread_.request_stop();  // cuts a request or a 429 wait still under way
  if (thread_.joinable()) thread_.join();
}

void TelegramNotifier::start() {
  thread_ = std::jthread([this](std::stop_token abandon) { run(abandon); });
}

void TelegramNotifier::run(std::stop_token abandon) {
  pthread_setname_np(pthread_self(), "TelegramNotify");
  std::optional<core::HttpSession> session;  // kept-alive connection to the Bot API
  try {
    session.emplace();
    session->set_stop(abandon);
  } catch (const std::exception&) {
    session.reset();  // each send then opens its own
  }

  std::size_t abandoned = 0;
  for (;;) {
    // The 24-hour wait only bounds a single pop; an empty result on an open queue just loops
    // again.
    std::optional<std::string> text = queue_.pop_for(std::chrono::hours{24});
    if (!text) {
      if (queue_.closed()) break;
      continue;
    }
    // After a stop request each remaining text counts as abandoned without a send, yet is still
    // finished so pending_ returns to zero.
    if (abandon.stop_requested() || deliver(*text, session ? &*session : nullptr, abandon) == Delivery::abandoned) {
      ++abandoned;
    }
    finish_one();
  }
  if (abandoned > 0) warn(fmt::format("종료 중 보내지 못한 알림 {}건을 버렸습니다.", abandoned));

  const std::lock_guard lock(flow_mutex_);
  finished_ = true;
  flow_changed_.notify_all();
}

TelegramNotifier::Delivery TelegramNotifier::deliver(const std::string& text, core::HttpSession* session,
                                                     std::stop_token abandon) {
  // rate_limited counts 429 replies for this text; with MAX_RATE_LIMIT_RETRIES at 5, the text is
  // sent six times before the warning.
  for (int rate_limited = 0;; ++rate_limited) {
    // Settings are read again on every attempt, so switching alerts off during a 429 wait ends the
    // retries.
    const TelegramConfig current = config();
    if (!current.can_notify()) return Delivery::finished;  // turned off while it waited
    const SendResult result = send_titled(current, text, session);
    if (result.ok) return Delivery::finished;
    // A failure during shutdown is abandoned rather than retried or judged by its kind.
    if (abandon.stop_requested()) return Delivery::abandoned;
    if (!result.retry_after) return Delivery::finished;
    if (rate_limited == MAX_RATE_LIMIT_RETRIES) {
      warn(fmt::format("전송 제한(429)이 계속되어 알림을 보내지 못했습니다: {}", excerpt_of(text)));
      return Delivery::finished;
    }
    // A false result from sleep_for ends the alert as abandoned instead of sending again.
    if (!sleeper_.sleep_for(*result.retry_after, abandon)) return Delivery::abandoned;
  }
}

SendResult TelegramNotifier::send_titled(const TelegramConfig& config, std::string_view text,
                                         core::HttpSession* session) const {
  // with_app_title adds the title line here, so the direct sends and the queued alerts share one
  // heading.
  return send_telegram_message(config, with_app_title(text), session, endpoints_, options_.request_timeout);
}

void TelegramNotifier::finish_one() {
  const std::lock_guard lock(flow_mutex_);
  --pending_;
  flow_changed_.notify_all();
}

}  // namespace kestovan::telegram
