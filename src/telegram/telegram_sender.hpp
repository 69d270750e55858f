#pragma once
// Sends one text to the configured chat through the Telegram Bot API's sendMessage. Never
// throws: every failure is a result with ok false and a Korean message, and no message
// ever carries the bot token (see mask_bot_token). Runs on the calling thread; safe from
// any thread as long as each thread passes its own session or none.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan::telegram {

inline constexpr std::size_t MAX_MESSAGE_LEN = 4000;  // code points
inline constexpr std::chrono::milliseconds SEND_TIMEOUT{15'000};
// What stands in an error text where the token, or the path segment "bot{token}", stood.
inline constexpr std::string_view BOT_TOKEN_MASK = "<bot-token>";

struct SendResult {
  bool ok = false;
  std::string message;  // "전송 완료", or why it was not sent
  // Telegram's flood control answered 429 and asked to wait this long before trying again.
  std::optional<core::Seconds> retry_after;

  bool operator==(const SendResult&) const = default;
};

// `text` with every occurrence of the (trimmed) token replaced by BOT_TOKEN_MASK: as
// written, percent-encoded (either hex case) and as the whole "bot{token}" path segment.
std::string mask_bot_token(std::string text, std::string_view token);

// The text cut to its first 3997 code points and "..." when it is longer than
// MAX_MESSAGE_LEN code points.
std::string limit_message_length(std::string_view text);

// POSTs {"chat_id", "text", "disable_web_page_preview": true} to
// {endpoints.telegram}/bot{token}/sendMessage over `session` (a new one when null). The
// text is trimmed and cut to MAX_MESSAGE_LEN; it is sent as given, without a title.
SendResult send_telegram_message(const TelegramConfig& config, std::string_view text, core::HttpSession* session,
                                 const core::Endpoints& endpoints, std::chrono::milliseconds timeout = SEND_TIMEOUT);

}  // namespace kestovan::telegram
