#pragma once
// FakeTelegram: the Telegram Bot API's sendMessage on loopback.
//
// POST /bot{token}/sendMessage with a JSON body is served for the one known token; any
// other token gets 401 {"ok":false,"error_code":401,"description":"Unauthorized"}, another
// method 404. Like the real service it refuses a missing chat_id, an empty text and a text
// over 4096 characters with 400, and answers success with the sent message. Every
// sendMessage that reaches the known token is recorded with the status it was answered
// with. Tests can script the next answers (429 with parameters.retry_after, errors, any
// reply such as a non-JSON page) and hold answers back to make a client time out.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.hpp"

namespace kestovan::fakes {

struct TelegramMessage {
  nlohmann::json chat_id;  // as sent: text or number
  std::string text;
  std::optional<bool> disable_web_page_preview;
  int status = 200;  // the answer it got
};

class FakeTelegram {
 public:
  static constexpr const char* TOKEN = "7012345678:AAH-fake_token.for~tests";
  static constexpr std::size_t MAX_TEXT_LENGTH = 4096;

  explicit FakeTelegram(std::string token = TOKEN, int port = 0);  // port 0: an ephemeral one
  ~FakeTelegram();                                                 // lets held answers go before the server stops

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }
  const std::string& token() const { return token_; }

  std::vector<TelegramMessage> messages() const;
  std::vector<std::string> texts() const;            // of every recorded message
  std::vector<std::string> delivered_texts() const;  // of those answered 200
  // True once `count` messages are recorded; false after `bound`.
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds bound) const;

  // The next sendMessage calls get these replies in turn, then normal answers again.
  void answer_next(std::vector<Reply> replies);
  // Answers wait until release_answers() or the fake's end.
  void hold_answers();
  void release_answers();

  // {"ok":false,"error_code":429,"description":"Too Many Requests: retry after N",
  //  "parameters":{"retry_after":N}}
  static Reply rate_limited(int retry_after_seconds);
  // {"ok":false,"error_code":status,"description":description}
  static Reply error(int status, const std::string& description);

 private:
  Reply serve(const RecordedRequest& request);
  void wait_while_held();

  const std::string token_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TelegramMessage> messages_;
  std::deque<Reply> scripted_;
  bool holding_ = false;
  long long next_message_id_ = 4711;
  FakeHttpServer server_;  // last: stops serving before the state above goes away
};

}  // namespace kestovan::fakes
