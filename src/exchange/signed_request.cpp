#include "exchange/signed_request.hpp"

#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "exchange/reply_fields.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;

constexpr std::string_view REDACTED = "***";

// Real keys, secrets and passphrases are long; masking a value of a character or two would
// only mangle the message ("HTTP 401" for a passphrase "1").
constexpr std::size_t MIN_MASKED_LENGTH = 4;

std::string first_of(std::initializer_list<std::string> texts) {
  for (const auto& text : texts) {
    if (!text.empty()) return text;
  }
  return {};
}

// A reply decoded the way every signed routine reads it: the JSON (a JSON null counts as
// not JSON), else the raw text with the fallback message "HTTP {status}".
struct DecodedReply {
  json payload;
  std::string fallback;
};

DecodedReply decode_reply(const core::HttpResponse& reply) {
  json parsed = core::parse_json_or_discarded<json>(reply.body);
  if (parsed.is_discarded() || parsed.is_null()) {
    return {json(reply.body), fmt::format("HTTP {}", reply.status)};
  }
  return {std::move(parsed), {}};
}

}  // namespace

core::HttpSession& ExchangeAccess::http() const {
  if (session != nullptr) return *session;
  thread_local core::HttpSession own;
  return own;
}

void make_signed(core::HttpRequest& request) {
  request.redirects = core::RedirectPolicy::refuse;
  request.resend = request.method == "POST" ? core::ResendPolicy::never : core::ResendPolicy::allowed;
}

std::string redact(std::string text, const ExchangeCredentials& credentials) {
  // Exchanges sometimes quote what they received (Bybit echoes the text it signed, key
  // included).
  for (const std::string* secret : {&credentials.secret_key, &credentials.passphrase, &credentials.api_key}) {
    if (secret->size() >= MIN_MASKED_LENGTH) text = core::replace_all(std::move(text), *secret, REDACTED);
  }
  return text;
}

PrivateResult envelope_outcome(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                               bool (*succeeded)(const json&), const char* message_member, const char* code_member) {
  DecodedReply decoded = decode_reply(reply);
  const std::string status_text = fmt::format("HTTP {}", reply.status);
  const bool object = decoded.payload.is_object();
  std::string message;
  bool ok = false;
  if (reply.status >= 400) {
    message =
        object ? first_of({first_text(decoded.payload, {message_member, code_member}), decoded.fallback, status_text})
               : first_of({decoded.fallback, reply.reason, status_text});
  } else if (object && succeeded(decoded.payload)) {
    ok = true;
    message = "OK";
  } else if (object) {
    message = first_of({first_text(decoded.payload, {message_member, code_member}), "실패"});
  } else {
    message = first_of({decoded.fallback, "실패"});
  }
  return {ok, redact(std::move(message), credentials), std::move(decoded.payload), reply.status};
}

void raise_for_status(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                      const char* message_member) {
  // The text keeps the status line and, where the exchange explains itself (a wrong
  // passphrase is an HTTP 400 at Bitget), its own words.
  if (reply.status < 400) return;
  std::string text =
      reply.reason.empty() ? fmt::format("HTTP {}", reply.status) : fmt::format("{} {}", reply.status, reply.reason);
  const json parsed = core::parse_json_or_discarded<json>(reply.body);
  if (const std::string said = first_text(parsed, {message_member}); !said.empty()) {
    text += fmt::format(" ({})", said);
  }
  throw core::RequestError(core::RequestErrorKind::http_status, redact(std::move(text), credentials), reply.status);
}

PrivateResult balance_outcome(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                              bool (*succeeded)(const json&), const char* message_member, const char* code_member) {
  json payload = reply.json();
  if (payload.is_object() && succeeded(payload)) return {true, "OK", std::move(payload)};
  return {false, redact(first_of({first_text(payload, {message_member, code_member}), "인증 실패"}), credentials),
          std::move(payload)};
}

std::string form_encode(const core::Fields& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += core::replace_all(core::url_encode(name), "%20", "+");
    out += '=';
    out += core::replace_all(core::url_encode(value), "%20", "+");
  }
  return out;
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const nlohmann::json& listing_payload(const PrivateResult& reply, bool shape_ok, std::string_view what) {
  if (!reply.ok) throw core::RequestError(core::RequestErrorKind::service, fmt::format("{}: {}", what, reply.message));
  if (!shape_ok) {
    throw core::RequestError(core::RequestErrorKind::service, fmt::format("{}: unreadable answer", what));
  }
  return reply.payload;
}

}  // namespace kestovan::exchange
