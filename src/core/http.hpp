#pragma once
// HttpSession: one libcurl easy handle with default headers, a cookie engine and kept-alive
// connections. A session is used by one thread at a time; give each thread its own.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestovan::core {

// Name/value pairs in the order they are sent (query parameters, headers).
using Fields = std::vector<std::pair<std::string, std::string>>;

enum class RequestErrorKind {
  timeout,      // no complete answer within the time-out
  connection,   // refused, unreachable, name not resolved, TLS failure, connection dropped
  http_status,  // the service answered with a 4xx/5xx status
  service,      // the service answered 2xx but reported a failure in its body, or its
                // answer cannot be used (beyond the size limit, not JSON where JSON is read)
};

// The most one answer may bring, counted twice: the bytes received (compressed, as sent)
// and the bytes kept once decompressed. The largest real pages (a board's list page, an
// exchange's whole contract list) are a few MB.
inline constexpr std::size_t MAX_ANSWER_BYTES = 32 * 1024 * 1024;

// The one error of a failed exchange with an outside service. The message never carries
// a URL path or query (paths can hold a bot token), only the host.
class RequestError : public std::runtime_error {
 public:
  RequestError(RequestErrorKind kind, const std::string& message, int status = 0);
  RequestErrorKind kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }  // HTTP status for http_status, else 0
  bool is_timeout() const noexcept { return kind_ == RequestErrorKind::timeout; }

 private:
  RequestErrorKind kind_;
  int status_;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // "OK", "Too Many Requests", … ("" when the server sent none)
  std::string body;
  Fields headers;                                                  // names lower-cased, in arrival order
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  bool ok() const noexcept { return status >= 200 && status < 300; }
  // Throws RequestError(http_status) with "{status} {reason}" for a 4xx/5xx status.
  const HttpResponse& raise_for_status() const;
  // Parses the body; throws RequestError(service) when it is not JSON, holds a number
  // beyond a double's range, or nests deeper than MAX_JSON_DEPTH.
  nlohmann::json json() const;
  nlohmann::ordered_json ordered_json() const;
};

// Signed requests refuse redirects: their headers and body are meant for one host only.
enum class RedirectPolicy { follow, refuse };

// libcurl sends a request again, unasked, when the kept-alive connection it used turns out
// to have died. A request that must never reach the service twice (an order) asks for
// `never`: it goes out on a fresh connection, which libcurl does not retry.
enum class ResendPolicy { allowed, never };

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // scheme://host[:port]/path, no query
  Fields query;     // percent-encoded and appended in this order
  Fields headers;   // per request; replace defaults of the same name
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{10'000};
  RedirectPolicy redirects = RedirectPolicy::follow;
  ResendPolicy resend = ResendPolicy::allowed;
  std::size_t max_answer_bytes = MAX_ANSWER_BYTES;  // per answer, each hop of a redirect its own
};

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;

  // Adds a default header, or replaces the one of the same name (case-insensitive).
  void set_header(const std::string& name, const std::string& value);
  void remove_header(const std::string& name);
  const Fields& headers() const noexcept { return default_headers_; }

  // Once `stop` is requested, a request under way is abandoned (within about a second)
  // with RequestError(connection) "request cancelled", and later ones fail the same way.
  void set_stop(std::stop_token stop);

  // Sends the request and returns any answer, error statuses included. Transport failures
  // throw RequestError (timeout or connection). Plain http:// is refused for hosts other
  // than loopback addresses; https is verified (certificate and host name). Up to five
  // redirects are followed, each hop checked by the same rule (plain http only while the
  // whole exchange stays on loopback); the answer carries the last response's headers.
  // With RedirectPolicy::refuse a redirect throws RequestError(http_status) and nothing
  // further is sent. An answer beyond `max_answer_bytes`, received or decompressed, is
  // abandoned there with RequestError(service) "응답 크기 제한 초과 ({n} MB, {host})".
  HttpResponse send(const HttpRequest& request);

  HttpResponse get(const std::string& url, const Fields& query = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds{10'000});
  // Sends `body` with Content-Type application/json unless a header says otherwise.
  HttpResponse post_json(const std::string& url, const std::string& body,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds{10'000});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Fields default_headers_;
};

// "a=1&b=x%20y" in the given order (RFC 3986 unreserved characters kept).
std::string encode_query(const Fields& query);
std::string url_encode(std::string_view text);

}  // namespace kestovan::core
