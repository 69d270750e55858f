#include "telegram/telegram_sender.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/json_file.hpp"
#include "core/text.hpp"

namespace kestovan::telegram {

namespace {

using nlohmann::json;

constexpr std::string_view ELLIPSIS = "...";
// Longer waits than this are not taken from a reply as they stand.
constexpr core::Seconds MAX_RETRY_AFTER{3600};

bool is_path_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == ':';
}

// The token as it stands in the request path: a real token ("123456:AA…") unchanged, any
// other character percent-encoded.
std::string path_segment(std::string_view token) {
  std::string segment;
  for (const char c : token) {
    segment += is_path_character(c) ? std::string(1, c) : core::url_encode(std::string_view(&c, 1));
  }
  return segment;
}

// Replaces every occurrence of `from`, compared without regard to ASCII case.
void replace_ignoring_case(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  const std::string lower_from = core::to_lower_ascii(from);
  std::string lower_text = core::to_lower_ascii(text);
  for (auto at = lower_text.find(lower_from); at != std::string::npos;
       at = lower_text.find(lower_from, at + to.size())) {
    text.replace(at, from.size(), to);
    lower_text.replace(at, from.size(), to);
  }
}

SendResult failure(std::string message) { return {false, std::move(message), std::nullopt}; }

std::optional<core::Seconds> retry_after_of(const json& reply) {
  const auto parameters = reply.find("parameters");
  if (parameters == reply.end() || !parameters->is_object()) return std::nullopt;
  const auto seconds = parameters->find("retry_after");
  if (seconds == parameters->end() || !seconds->is_number()) return std::nullopt;
  return std::clamp(core::Seconds{seconds->get<double>()}, core::Seconds{0}, MAX_RETRY_AFTER);
}

// The body is masked before anything reads it: the error text of a body that is no JSON
// quotes a cut excerpt of it, which could end inside the token and escape a later mask.
SendResult read_reply(core::HttpResponse response, const std::string& token) {
  response.body = mask_bot_token(std::move(response.body), token);
  const json reply = response.json();  // throws RequestError for a body that is no JSON
  const bool object = reply.is_object();
  if (response.status == 200 && object && reply.value("ok", json()) == json(true)) return {true, "전송 완료", {}};
  SendResult result = failure(fmt::format("HTTP {}", response.status));
  if (object) {
    if (const auto description = reply.find("description");
        description != reply.end() && description->is_string() && !description->get<std::string>().empty()) {
      result.message = mask_bot_token(description->get<std::string>(), token);
    }
    if (response.status == 429) result.retry_after = retry_after_of(reply);
  }
  return result;
}

}  // namespace

std::string mask_bot_token(std::string text, std::string_view token) {
  const std::string plain = core::trim(token);
  if (plain.empty()) return text;
  const std::array<std::string, 3> forms{plain, core::url_encode(plain), path_segment(plain)};
  for (const auto& form : forms) replace_ignoring_case(text, "bot" + form, BOT_TOKEN_MASK);
  for (const auto& form : forms) replace_ignoring_case(text, form, BOT_TOKEN_MASK);
  return text;
}

std::string limit_message_length(std::string_view text) {
  if (core::utf8_length(text) <= MAX_MESSAGE_LEN) return std::string(text);
  return core::utf8_truncate(text, MAX_MESSAGE_LEN - ELLIPSIS.size()) + std::string(ELLIPSIS);
}

SendResult send_telegram_message(const TelegramConfig& config, std::string_view text, core::HttpSession* session,
                                 const core::Endpoints& endpoints, std::chrono::milliseconds timeout) {
  const std::string token = core::trim(config.bot_token);
  const std::string chat_id = core::trim(config.chat_id);
  if (token.empty() || chat_id.empty()) return failure("봇 토큰과 채팅 ID를 입력하세요.");
  const std::string body = core::trim(text);
  if (body.empty()) return failure("보낼 메시지가 없습니다.");

  core::ordered_json request = core::ordered_json::object();
  request["chat_id"] = chat_id;
  request["text"] = limit_message_length(body);
  request["disable_web_page_preview"] = true;
  try {
    std::optional<core::HttpSession> own_session;
    if (session == nullptr) session = &own_session.emplace();
    auto response = session->post_json(fmt::format("{}/bot{}/sendMessage", endpoints.telegram, path_segment(token)),
                                       core::dump_json(request, core::JsonStyle::compact), timeout);
    return read_reply(std::move(response), token);
  } catch (const std::exception& error) {
    return failure(mask_bot_token(fmt::format("네트워크 오류: {}", error.what()), token));
  }
}

}  // namespace kestovan::telegram
