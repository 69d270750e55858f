/*
 * Serves the Telegram sendMessage call for tests and records each request that passes the token,
 * method and body checks, with the status it was answered with. All shared state (messages_,
 * scripted_, holding_, next_message_id_) is guarded by mutex_. The condition variable changed_
 * wakes both wait_for_messages after a new record and held handlers after release_answers. serve
 * records a message before it waits out any hold, so a test can see the message while its answer
 * is still held back.
 */
#include "fakes/fake_telegram.hpp"

#include "core/text.hpp"

namespace kestovan::fakes {

using nlohmann::json;

namespace {

constexpr long long BOT_USER_ID = 7012345678;
constexpr long long FIXED_DATE = 1750755603;

Reply telegram_json(const json& body, int status) { return Reply::json(body.dump(), status); }

json error_body(int status, const std::string& description) {
  return {{"ok", false}, {"error_code", status}, {"description", description}};
}

}  // namespace

FakeTelegram::FakeTelegram(std::string token, int port) : token_(std::move(token)), server_(port) {
  // Group 0 is the token, which may be empty, and group 1 is the method; serve reads both by
  // index.
  server_.on("POST", PathMatch::regex("/bot([^/]*)/([^/]+)"),
             [this](const RecordedRequest& request) { return serve(request); });
}

// A handler blocked in wait_while_held would otherwise keep server_ from stopping; server_ is
// declared last, so it is destroyed before the state those handlers use.
FakeTelegram::~FakeTelegram() { release_answers(); }

std::vector<TelegramMessage> FakeTelegram::messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FakeTelegram::texts() const {
  std::vector<std::string> texts;
  for (const auto& message : messages()) texts.push_back(message.text);
  return texts;
}

// Dropped connections are recorded with status 0, so they never count as delivered.
std::vector<std::string> FakeTelegram::delivered_texts() const {
  std::vector<std::string> texts;
  for (const auto& message : messages()) {
    if (message.status == 200) texts.push_back(message.text);
  }
  return texts;
}

bool FakeTelegram::wait_for_messages(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // Returns false once `bound` passes without reaching `count`.
  return changed_.wait_for(lock, bound, [&] { return messages_.size() >= count; });
}

void FakeTelegram::answer_next(std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  // Appended after replies already queued, so earlier scripts are used first.
  scripted_.insert(scripted_.end(), replies.begin(), replies.end());
}

void FakeTelegram::hold_answers() {
  const std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeTelegram::release_answers() {
  {
    const std::lock_guard lock(mutex_);
    holding_ = false;
  }
  // Notified after unlocking; the same signal also wakes wait_for_messages, which simply rechecks
  // its count.
  changed_.notify_all();
}

Reply FakeTelegram::rate_limited(int retry_after_seconds) {
  json body = error_body(429, "Too Many Requests: retry after " + std::to_string(retry_after_seconds));
  body["parameters"] = {{"retry_after", retry_after_seconds}};
  return telegram_json(body, 429);
}

Reply FakeTelegram::error(int status, const std::string& description) {
  return telegram_json(error_body(status, description), status);
}

Reply FakeTelegram::serve(const RecordedRequest& request) {
  const std::string& token = request.groups.at(0);
  const std::string& method = request.groups.at(1);
  // The token is checked before the method, so a wrong token with a wrong method still gets 401.
  if (token != token_) return error(401, "Unauthorized");
  if (!core::iequals_ascii(method, "sendMessage")) return error(404, "Not Found");

  // Invalid JSON yields a discarded value instead of throwing; it is not an object, so it gets
  // 400.
  const json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return error(400, "Bad Request: message text is empty");
  const json chat_id = body.value("chat_id", json());
  // Floating-point chat ids are refused; only text or integers pass.
  if (!chat_id.is_string() && !chat_id.is_number_integer()) return error(400, "Bad Request: chat_id is empty");
  const json text = body.value("text", json());
  if (!text.is_string() || text.get<std::string>().empty()) return error(400, "Bad Request: message text is empty");

  TelegramMessage message;
  message.chat_id = chat_id;
  message.text = text.get<std::string>();
  // A non-boolean value is ignored and leaves the field empty.
  if (const auto preview = body.find("disable_web_page_preview"); preview != body.end() && preview->is_boolean()) {
    message.disable_web_page_preview = preview->get<bool>();
  }

  Reply reply;
  {
    const std::lock_guard lock(mutex_);
    // A scripted reply wins even over the length check, and the message is still recorded.
    if (!scripted_.empty()) {
      reply = scripted_.front();
      scripted_.pop_front();
    } else if (core::utf8_length(message.text) > MAX_TEXT_LENGTH) {
      reply = error(400, "Bad Request: message is too long");
    } else {
      // Ids advance only on normal success: the first two accepted sends get 4711 and 4712.
      json result = {{"message_id", next_message_id_++},
                     {"from", {{"id", BOT_USER_ID}, {"is_bot", true}, {"first_name", "Kestovan"}}},
                     {"chat", {{"id", chat_id}, {"type", "private"}}},
                     {"date", FIXED_DATE},
                     {"text", message.text}};
      reply = telegram_json({{"ok", true}, {"result", std::move(result)}}, 200);
    }
    message.status = reply.drop_connection ? 0 : reply.status;
    messages_.push_back(std::move(message));
  }
  changed_.notify_all();
  // Runs after the notify, so waiters already see the message while this answer is held.
  wait_while_held();
  return reply;
}

void FakeTelegram::wait_while_held() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !holding_; });
}

}  // namespace kestovan::fakes
