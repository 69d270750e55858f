#pragma once
// What every venue's signed requests share: where they go (ExchangeAccess), the outcome
// record of a private request, the reading of a reply into that record, and the masking of
// key material in every message built from a reply.
//
// Secrets: no key, secret, passphrase or signature ever appears in a message, log line or
// exception text produced here.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "exchange/exchange_credentials.hpp"

namespace kestovan::exchange {

inline constexpr std::chrono::milliseconds PRIVATE_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds PUBLIC_TIMEOUT{15'000};  // prices and contract details

// How long a request may take. The defaults are the production values; tests shorten them.
struct RequestTimeouts {
  std::chrono::milliseconds private_requests = PRIVATE_TIMEOUT;
  std::chrono::milliseconds public_requests = PUBLIC_TIMEOUT;
};

// Where requests go: the session (null: the calling thread's own, one per thread), the
// service hosts, the sleeper that paces retries, and the time-outs. The caller names the
// hosts and the sleeper; nothing here falls back to a process-wide one.
struct ExchangeAccess {
  core::HttpSession* session;
  const core::Endpoints& endpoints;
  core::Sleeper& sleeper;
  RequestTimeouts timeouts{};

  core::HttpSession& http() const;
};

// The outcome of a private request that got an answer: a success flag, a short message
// (the exchange's own error text where it gives one), the decoded reply (or its raw text
// when it is not JSON; null when there was none) and the answer's HTTP status (0: none).
struct PrivateResult {
  bool ok = false;
  std::string message;
  nlohmann::json payload;
  int status = 0;
};

// How a signed request travels: never redirected (key, signature and body are for this host
// only), and a POST, which may place an order, never sent twice.
void make_signed(core::HttpRequest& request);

// Messages built from a reply pass through here: the key, secret and passphrase (when long
// enough to be real) are masked.
std::string redact(std::string text, const ExchangeCredentials& credentials);

// The outcome rules of the venues that wrap replies in an envelope: an HTTP error gives the
// reply's own text (`message_member`, else `code_member`), else the raw text's "HTTP
// {status}"; a reply that `succeeded` says so gives "OK"; anything else its text or "실패".
PrivateResult envelope_outcome(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                               bool (*succeeded)(const nlohmann::json&), const char* message_member,
                               const char* code_member);

// A balance request's HTTP error as a RequestError: "HTTP {status}" and the reply's own
// text under `message_member` in brackets, masked.
void raise_for_status(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                      const char* message_member);
// The balance outcome of an envelope venue after raise_for_status: "OK" with the payload
// when `succeeded`, else its text (`message_member`, else `code_member`) or "인증 실패".
PrivateResult balance_outcome(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                              bool (*succeeded)(const nlohmann::json&), const char* message_member,
                              const char* code_member);

// Application/x-www-form-urlencoded as Python's urlencode writes it: RFC 3986 unreserved
// characters kept, blanks as "+", everything else percent-encoded.
std::string form_encode(const core::Fields& params);

// The payload of a reply that a listing relies on: a refused request, or an answer whose
// `shape_ok` is false, throws a service RequestError "{what}: {message}", since reading it as
// an empty list would report as gone what was never seen.
const nlohmann::json& listing_payload(const PrivateResult& reply, bool shape_ok, std::string_view what);

std::int64_t unix_ms_now();

}  // namespace kestovan::exchange
