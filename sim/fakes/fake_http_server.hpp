#pragma once
// FakeHttpServer: a loopback HTTP server, the base of every service fake (for the tests and
// for kestovan-sim).
//
// It listens on 127.0.0.1 from construction to destruction, on an ephemeral port unless
// given one, answers on its own threads from a script of routes, and records every request
// it received. All members may be called from any thread while requests are being served.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kestovan::fakes {

using FieldList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;    // percent-decoded, as routes match it
  std::string target;  // the request target exactly as sent: raw path and query
  std::string query;   // raw text after '?' ("" without one): what a signature covers
  FieldList params;    // decoded query parameters, ordered by name
  FieldList headers;   // ordered by name
  std::string body;
  int remote_port = 0;              // the client's port: equal ports mean one connection
  std::vector<std::string> groups;  // capture groups of a pattern route
  std::chrono::steady_clock::time_point received{};

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  std::optional<std::string> param(std::string_view name) const;
  // The parameter as a whole number; absent when missing, empty or not a whole number.
  std::optional<long long> whole_param(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  FieldList headers;
  std::chrono::milliseconds delay{0};  // wait before answering (cut short at shutdown)
  bool drop_connection = false;        // close the connection without any answer
  // The head announces the whole body, but only this many bytes of it are sent before the
  // connection closes.
  std::optional<std::size_t> body_cut;
  // In a fake exchange's reply queue: the request is served as usual, and this reply goes
  // out in place of its answer.
  bool serve_first = false;
  // Made while it is sent, in chunks and without a length: `body` once, then `stream_piece`
  // again and again until `stream_bytes` bytes in all have gone out or the client hangs up.
  std::optional<std::size_t> stream_bytes;
  std::string stream_piece;

  static Reply json(std::string body, int status = 200);
  static Reply text(std::string body, int status = 200);
  static Reply dropped();
  // `body` cut after `sent` bytes in transit.
  static Reply truncated(std::string body, std::size_t sent, int status = 200);
  // `total` bytes of filler, streamed: an answer that runs on far beyond any real page.
  static Reply endless(std::size_t total);
  // Content-Encoding gzip: `unpacked` zero bytes packed into about a thousandth of that.
  static Reply gzip_bomb(std::size_t unpacked);
  // Content-Encoding gzip, streamed: `total` bytes of empty deflate blocks that unpack to
  // nothing at all.
  static Reply endless_empty_gzip(std::size_t total);
  Reply with_header(std::string name, std::string value) const;
  Reply with_delay(std::chrono::milliseconds wait) const;
};

// Which paths a route serves: a string is an exact path; PathMatch::regex matches the whole
// path with an ECMAScript expression whose groups reach the handler as `groups`.
class PathMatch {
 public:
  PathMatch(const char* exact) : PathMatch(std::string(exact)) {}
  PathMatch(std::string exact) : text_(std::move(exact)) {}
  static PathMatch regex(const std::string& pattern);

  bool matches(const std::string& path, std::vector<std::string>& groups) const;

 private:
  std::string text_;
  std::optional<std::regex> pattern_;
};

class FakeHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listening and ready when it returns; `port` 0 takes an ephemeral one. Throws
  // std::runtime_error when the port cannot be bound.
  explicit FakeHttpServer(int port = 0);
  ~FakeHttpServer();  // wakes delayed replies, closes open connections, joins the threads
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const noexcept { return port_; }
  std::string base_url() const;                  // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // base_url() + path

  // Routes for one method ("GET", "POST", …). The route registered last wins where two
  // match, so a test can re-script a path. A request no route serves gets 404.
  void on(std::string method, PathMatch path, Handler handler);
  void on(std::string method, PathMatch path, Reply reply);
  // Answers with the replies in turn; the last one repeats.
  void on(std::string method, PathMatch path, std::vector<Reply> replies);

  // Added to the wait of every answer, as a distant service takes to answer.
  void set_answer_delay(std::chrono::milliseconds delay);

  // Sees each request as it arrives, before any route serves it, and again once it has been
  // served, just before its answer (and any answer delay) goes out; both on the serving
  // thread, without the server's lock, so they may call the server and its fake. `received`
  // answering false drops the request unserved and unrecorded: the connection closes as if
  // it had never arrived. A test uses it to act at an exact step of a client's flow, e.g.
  // to end the client's process before or after the exchange took an order.
  struct Watch {
    std::function<bool(const RecordedRequest&)> received;
    std::function<void(const RecordedRequest&)> served;
  };
  void set_watch(Watch watch);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;  // without copying them
  // Keeps only the latest `most` requests (a long-running simulator); all by default.
  void keep_requests(std::size_t most);
  void clear_requests();
  // Distinct client connections among the recorded requests.
  std::size_t connection_count() const;
  // Bytes of streamed replies handed to the connections so far.
  std::size_t streamed_bytes() const noexcept { return streamed_bytes_; }

 private:
  struct Route {
    std::string method;
    PathMatch path;
    Handler handler;
  };

  void serve(const httplib::Request& request, httplib::Response& response);
  void wait_or_stop(std::chrono::milliseconds delay);
  bool is_stopping() const;
  void drop(int remote_port) const;

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t keep_ = std::numeric_limits<std::size_t>::max();
  std::chrono::milliseconds answer_delay_{0};
  Watch watch_;
  std::atomic<std::size_t> streamed_bytes_{0};
};

// The most requests received within any one second.
std::size_t peak_requests_per_second(std::vector<RecordedRequest> requests);

}  // namespace kestovan::fakes
