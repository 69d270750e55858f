#include "core/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json_parse.hpp"
#include "core/text.hpp"

namespace kestovan::core {

namespace {

constexpr int MAX_REDIRECTS = 5;
constexpr std::chrono::milliseconds MAX_CONNECT_TIMEOUT{10'000};
constexpr std::size_t JSON_EXCERPT_CHARACTERS = 120;
constexpr const char* DEFAULT_USER_AGENT = "Kestovan/0.1";

void ensure_curl_initialised() {
  // C++ guarantees a thread-safe one-time initialisation of a function-local static.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw std::runtime_error(fmt::format("libcurl initialisation failed: {}", curl_easy_strerror(result)));
  }
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Optional white space of HTTP header lines (RFC 9110): blanks and tabs, and the line end.
std::string_view trim_http_space(std::string_view text) {
  const auto* spaces = " \t\r\n";
  const auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

// Replaces the entry of the same name (case-insensitive) in place, or appends.
void put_field(Fields& fields, const std::string& name, const std::string& value) {
  const auto it =
      std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return iequals_ascii(field.first, name); });
  if (it != fields.end()) {
    *it = {name, value};
  } else {
    fields.emplace_back(name, value);
  }
}

bool has_field(const Fields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return iequals_ascii(field.first, name); });
}

// --- URL checks ------------------------------------------------------------------------

struct UrlTarget {
  std::string scheme;   // "http" or "https"
  std::string host;     // as in the URL; IPv6 in brackets
  std::string display;  // host[:port], the only part of a URL an error message may show
  bool loopback = false;
};

bool is_loopback_host(const std::string& host) {
  if (iequals_ascii(host, "localhost")) return true;
  std::array<unsigned char, 16> address{};
  if (inet_pton(AF_INET, host.c_str(), address.data()) == 1) return address[0] == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) == 1) {
      return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    }
  }
  return false;
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Parses an absolute URL and applies the transport rules: http and https only, and plain
// http only for a loopback host. Throws RequestError(connection) before any network use.
UrlTarget check_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw RequestError(RequestErrorKind::connection, "invalid URL");
  }
  UrlTarget target;
  target.scheme = to_lower_ascii(url_part(handle.get(), CURLUPART_SCHEME));
  target.host = url_part(handle.get(), CURLUPART_HOST);
  const std::string port = url_part(handle.get(), CURLUPART_PORT);
  target.display = port.empty() ? target.host : target.host + ":" + port;
  target.loopback = is_loopback_host(target.host);
  if (target.scheme != "http" && target.scheme != "https") {
    throw RequestError(RequestErrorKind::connection,
                       fmt::format("unsupported scheme {} ({})", target.scheme, target.display));
  }
  if (target.scheme == "http" && !target.loopback) {
    throw RequestError(RequestErrorKind::connection,
                       fmt::format("plain HTTP refused for non-loopback host {}", target.display));
  }
  return target;
}

// --- libcurl callbacks -------------------------------------------------------------------

constexpr double BYTES_PER_MB = 1024.0 * 1024.0;

// Where one exchange's answer goes, and how much of it may come.
struct AnswerSink {
  HttpResponse* response = nullptr;
  std::size_t limit = MAX_ANSWER_BYTES;
  bool over_limit = false;  // set when a callback abandoned the transfer for its size
};

// Keeps the decompressed body, never beyond the limit: the string grows by doubling as
// usual, but no further than the limit.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<AnswerSink*>(user);
  std::string& body = sink.response->body;
  const std::size_t bytes = size * count;
  if (bytes > sink.limit - body.size()) {
    sink.over_limit = true;
    return 0;  // anything but `bytes` ends the transfer with CURLE_WRITE_ERROR
  }
  if (body.capacity() - body.size() < bytes) {
    body.reserve(std::min(sink.limit, std::max(body.size() + bytes, 2 * body.capacity())));
  }
  body.append(data, bytes);
  return bytes;
}

// Called once per header line of every response of the transfer (1xx interim answers
// included). A status line starts a new response, so only the last one's headers remain.
size_t read_header_line(char* data, size_t size, size_t count, void* user) {
  auto& response = *static_cast<HttpResponse*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    response.reason.clear();
    // "HTTP/1.1 429 Too Many Requests": the reason follows the second space. HTTP/2 has none.
    const auto first_space = line.find(' ');
    const auto second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos) {
      response.reason = std::string(trim_http_space(line.substr(second_space + 1)));
    }
    return line.size();
  }
  const std::string_view content = trim_http_space(line);
  if (content.empty()) return line.size();
  if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
    // Obsolete line folding: the line continues the previous header's value.
    response.headers.back().second += ' ';
    response.headers.back().second += content;
    return line.size();
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return line.size();
  response.headers.emplace_back(to_lower_ascii(trim_http_space(content.substr(0, colon))),
                                std::string(trim_http_space(content.substr(colon + 1))));
  return line.size();
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list = grown;
  }
};

// Keeps a UTF-8 excerpt of at most `limit` code points on one line.
std::string excerpt(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool starts_character = (byte & 0xC0) != 0x80;
    if (starts_character && characters++ == limit) {
      out += "…";
      break;
    }
    out += (byte == '\r' || byte == '\n' || byte == '\t') ? ' ' : text[i];
  }
  return out;
}

template <typename Json>
Json parse_json(const std::string& body) {
  auto parsed = parse_json_text<Json>(body);
  if (parsed.value) return std::move(*parsed.value);
  if (parsed.failure == JsonParseFailure::too_deep) {
    throw RequestError(RequestErrorKind::service, parsed.error);
  }
  throw RequestError(RequestErrorKind::service,
                     fmt::format("invalid JSON in answer ({})",
                                 body.empty() ? std::string("empty body") : excerpt(body, JSON_EXCERPT_CHARACTERS)));
}

}  // namespace

// --- RequestError, HttpResponse ------------------------------------------------------------

RequestError::RequestError(RequestErrorKind kind, const std::string& message, int status)
    : std::runtime_error(message), kind_(kind), status_(status) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

const HttpResponse& HttpResponse::raise_for_status() const {
  if (status >= 400) {
    throw RequestError(RequestErrorKind::http_status,
                       reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason), status);
  }
  return *this;
}

nlohmann::json HttpResponse::json() const { return parse_json<nlohmann::json>(body); }

nlohmann::ordered_json HttpResponse::ordered_json() const { return parse_json<nlohmann::ordered_json>(body); }

// --- HttpSession ---------------------------------------------------------------------------

struct HttpSession::Impl {
  CURL* easy = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  std::stop_token stop;
  AnswerSink* answer = nullptr;  // the exchange under way

  // Called by libcurl at least about once a second during a transfer, and whenever data
  // arrives. `received` counts the body's bytes as they came (compressed): an answer that
  // unpacks to little or nothing is still bounded.
  static int check_transfer(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& self = *static_cast<Impl*>(user);
    if (self.stop.stop_requested()) return 1;
    if (self.answer != nullptr && received > 0 && static_cast<std::size_t>(received) > self.answer->limit) {
      self.answer->over_limit = true;
      return 1;
    }
    return 0;
  }

  // The handle lives as long as the session and is never reset: it holds the kept-alive
  // connections and the cookie jar. (curl_easy_reset() would keep both, but the curl of
  // Debian 12 then leaks its list of cookie files.) Options common to every exchange are
  // set here once; perform() sets all the others on every exchange.
  Impl() {
    ensure_curl_initialised();
    easy = curl_easy_init();
    if (easy == nullptr) throw std::runtime_error("libcurl could not create a handle");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // send() follows, checking each hop
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");       // cookie engine, empty jar
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &read_header_line);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &check_transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { curl_easy_cleanup(easy); }

  // One exchange, without following redirects.
  HttpResponse perform(const std::string& method, const std::string& url, const UrlTarget& target,
                       const curl_slist* headers, const std::optional<std::string>& body, ResendPolicy resend,
                       std::size_t max_answer_bytes, std::chrono::milliseconds remaining,
                       std::chrono::milliseconds timeout) {
    HttpResponse response;
    AnswerSink sink{&response, max_answer_bytes};
    error_text[0] = '\0';
    if (stop.stop_requested()) throw cancelled(target);
    // A connection of its own, closed after the answer: no other request reuses it either.
    const long own_connection = resend == ResendPolicy::never ? 1L : 0L;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, own_connection);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, own_connection);

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, target.loopback ? "http,https" : "https");
    // Loopback never goes through a proxy; other hosts follow the usual proxy variables.
    curl_easy_setopt(easy, CURLOPT_PROXY, target.loopback ? "" : nullptr);

    const auto total = std::max(remaining, std::chrono::milliseconds{1});
    const auto connect = std::min(total, MAX_CONNECT_TIMEOUT);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));

    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
    // An announced length beyond the limit is refused before the body is read; curl 7.88
    // checks nothing more, the callbacks count the rest.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
    answer = &sink;

    // Back to a plain GET first, so nothing of the previous exchange's method remains.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (body || method == "POST") {
      // The bytes are sent as given; curl reads them during perform() without a copy.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
    }
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" && method != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode code = curl_easy_perform(easy);

    // Nothing set above may outlive this call inside the handle.
    answer = nullptr;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);

    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
      throw RequestError(RequestErrorKind::service,
                         fmt::format("응답 크기 제한 초과 ({:g} MB, {})",
                                     static_cast<double>(max_answer_bytes) / BYTES_PER_MB, target.display));
    }
    if (code != CURLE_OK) throw transport_error(code, url, target, timeout);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

  std::optional<std::string> redirect_url() {
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      return std::nullopt;
    }
    return std::string(location);
  }

  static RequestError cancelled(const UrlTarget& target) {
    return {RequestErrorKind::connection, fmt::format("request cancelled ({})", target.display)};
  }

  RequestError transport_error(CURLcode code, const std::string& url, const UrlTarget& target,
                               std::chrono::milliseconds timeout) const {
    if (code == CURLE_ABORTED_BY_CALLBACK) return cancelled(target);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return {RequestErrorKind::timeout, fmt::format("time-out after {} ms ({})", timeout.count(), target.display)};
    }
    // curl's own text names the host and the cause ("Failed to connect to 127.0.0.1 port
    // 8080 …: Connection refused"). Should it ever quote the URL, fall back to the fixed text
    // of the code: a path or query can carry a token.
    std::string detail(error_text.data());
    const auto path_start = url.find('/', url.find("://") + 3);
    const std::string path_and_query = path_start == std::string::npos ? std::string() : url.substr(path_start);
    const bool quotes_url = detail.find("://") != std::string::npos ||
                            (path_and_query.size() > 1 && detail.find(path_and_query.substr(1)) != std::string::npos);
    if (detail.empty() || quotes_url) detail = curl_easy_strerror(code);
    return {RequestErrorKind::connection, fmt::format("{} ({})", detail, target.display)};
  }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
  default_headers_.emplace_back("User-Agent", DEFAULT_USER_AGENT);
}

HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

void HttpSession::set_header(const std::string& name, const std::string& value) {
  put_field(default_headers_, name, value);
}

void HttpSession::set_stop(std::stop_token stop) { impl_->stop = std::move(stop); }

void HttpSession::remove_header(const std::string& name) {
  std::erase_if(default_headers_, [&](const auto& field) { return iequals_ascii(field.first, name); });
}

HttpResponse HttpSession::send(const HttpRequest& request) {
  if (!impl_) impl_ = std::make_unique<Impl>();  // a moved-from session starts afresh

  std::string url = request.url;
  if (!request.query.empty()) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += encode_query(request.query);
  }
  const UrlTarget origin = check_url(url);

  Fields headers = default_headers_;
  for (const auto& [name, value] : request.headers) put_field(headers, name, value);
  // Unless the caller asks for it, no "Expect: 100-continue" round trip before larger bodies.
  const bool suppress_expect = !has_field(headers, "Expect");

  std::string method = request.method;
  std::optional<std::string> body = request.body;
  UrlTarget target = origin;
  // The time-out covers the whole exchange, redirects included.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;

  for (int redirects = 0;; ++redirects) {
    HeaderList list;
    for (const auto& [name, value] : headers) {
      // "Name;" sends an empty header; "Name:" would remove one of curl's own.
      list.add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (suppress_expect) list.add("Expect:");
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (redirects > 0 && remaining.count() <= 0) {
      throw RequestError(RequestErrorKind::timeout,
                         fmt::format("time-out after {} ms ({})", request.timeout.count(), target.display));
    }
    HttpResponse response = impl_->perform(method, url, target, list.list, body, request.resend,
                                           request.max_answer_bytes, remaining, request.timeout);

    const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                          response.status == 307 || response.status == 308;
    const auto location = redirect ? impl_->redirect_url() : std::nullopt;
    if (!location) return response;
    if (request.redirects == RedirectPolicy::refuse) {
      throw RequestError(RequestErrorKind::http_status,
                         fmt::format("{} redirect refused for a signed request ({})", response.status, target.display),
                         response.status);
    }
    if (redirects == MAX_REDIRECTS) {
      throw RequestError(RequestErrorKind::connection,
                         fmt::format("more than {} redirects ({})", MAX_REDIRECTS, origin.display));
    }

    UrlTarget next = check_url(*location);
    // A redirect may lead to plain http only when the whole exchange stays on loopback.
    if (next.scheme == "http" && !origin.loopback) {
      throw RequestError(RequestErrorKind::connection,
                         fmt::format("redirect to plain HTTP refused ({})", next.display));
    }
    if (!iequals_ascii(next.host, target.host)) {
      std::erase_if(headers, [](const auto& field) {
        return iequals_ascii(field.first, "Authorization") || iequals_ascii(field.first, "Cookie");
      });
    }
    // 303, and 301/302 after a POST, continue as GET without a body; others repeat as sent.
    if ((response.status == 303 && method != "HEAD") ||
        ((response.status == 301 || response.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
    url = *location;
    target = std::move(next);
  }
}

HttpResponse HttpSession::get(const std::string& url, const Fields& query, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = url;
  request.query = query;
  request.timeout = timeout;
  return send(request);
}

HttpResponse HttpSession::post_json(const std::string& url, const std::string& body,
                                    std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.timeout = timeout;
  if (!has_field(default_headers_, "Content-Type")) {
    request.headers.emplace_back("Content-Type", "application/json");
  }
  return send(request);
}

// --- query encoding ------------------------------------------------------------------------

std::string url_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(c)) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

std::string encode_query(const Fields& query) {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += url_encode(name);
    out += '=';
    out += url_encode(value);
  }
  return out;
}

}  // namespace kestovan::core
