/*
 * Runs a loopback HTTP server on cpp-httplib. Each request is recorded, optionally vetted by a
 * watch callback, and routed to the most recently registered matching handler, whose Reply the
 * server writes out. A Reply can be a plain answer, a delayed one, a dropped connection, a
 * truncated body, an endless stream or a gzip bomb. Routes, kept requests, the watch, the answer
 * delay and the stopping flag are shared under one mutex. The constructor binds and waits until
 * the listener thread runs, and the destructor wakes delayed handlers before stopping and joining.
 */
#include "fakes/fake_http_server.hpp"

#include <charconv>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include <httplib.h>
#include <zlib.h>

#include "core/text.hpp"

namespace kestovan::fakes {

namespace {

// Names compare ASCII-case-insensitively, and the first match wins, so a repeated header yields
// only its first value.
std::optional<std::string> find_field(const FieldList& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (core::iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

// Only IPv4 yields a port; any other family gives -1, which never equals a bound port, so the
// caller skips such sockets.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET) return -1;
  sockaddr_in v4{};
  std::memcpy(&v4, &address, sizeof v4);
  return ntohs(v4.sin_port);
}

// cpp-httplib 0.11.4 gives a handler no access to its socket, and whatever a handler does,
// the server then writes an answer. To end a connection without one, find the server side
// of it among the process's descriptors (local port = this server's, peer port = the
// client's) and shut it down: the client reads end-of-stream before any status line, and
// the server's own write then fails. remote_port 0 shuts down every accepted connection.
void shut_down_accepted_sockets(int server_port, int remote_port) {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips ".", "..", any name with a non-digit tail, and the descriptor of the directory being
    // read.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(directory)) continue;
    const int descriptor = static_cast<int>(fd);
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;  // not a socket, or not a connected one (the listening socket)
    }
    // Example: server port 40001 and client port 52344 shut only the descriptor whose local port
    // is 40001 and whose peer port is 52344; remote_port 0 matches every connected descriptor
    // whose local port is 40001.
    if (port_of(local) == server_port && (remote_port == 0 || port_of(peer) == remote_port)) {
      shutdown(descriptor, SHUT_RDWR);
    }
  }
  closedir(directory);
}

// The query keeps the raw text after '?', while params holds cpp-httplib's parsed pairs.
RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  const auto question = request.target.find('?');
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  recorded.params.assign(request.params.begin(), request.params.end());
  for (const auto& [name, value] : request.headers) {
    // cpp-httplib adds the socket addresses as pseudo headers; keep only what was sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.emplace_back(name, value);
  }
  recorded.body = request.body;
  recorded.remote_port = request.remote_port;
  // Steady-clock arrival time, which peak_requests_per_second orders and windows by.
  recorded.received = std::chrono::steady_clock::now();
  return recorded;
}

constexpr const char* OPAQUE_CONTENT = "application/octet-stream";  // never compressed by the server
// Size of each repeated piece in an endless stream.
constexpr std::size_t STREAM_PIECE_BYTES = 64 * 1024;

// `unpacked` zero bytes as one gzip member, packed in pieces so that the zeros are never
// held whole.
std::string gzip_zeros(std::size_t unpacked) {
  z_stream stream{};
  // Window bits 15 + 16 select the gzip wrapper instead of the zlib one.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib could not start a gzip stream");
  }
  // One 1 MiB zero buffer is fed again in every round, so memory stays fixed whatever `unpacked`
  // is.
  std::vector<Bytef> zeros(1 << 20, 0);
  std::array<Bytef, 1 << 16> out{};
  std::string packed;
  std::size_t left = unpacked;
  int flush = Z_NO_FLUSH;
  // The loop runs at least once, so `unpacked` 0 still yields a complete gzip member. For 3 MiB
  // there are three rounds of 1 MiB, and only the third passes Z_FINISH.
  while (flush != Z_FINISH) {
    const std::size_t now = std::min(left, zeros.size());
    left -= now;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(now);
    // Drains output 64 KiB at a time until deflate leaves spare room, which means this round's
    // input is consumed (and, under Z_FINISH, the trailer is written).
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      packed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return packed;
}

}  // namespace

// Header lookup ignores case; param lookup below compares names exactly.
std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_field(headers, name); }

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Parses the whole text as decimal: "12" gives 12, while "", "12a", "1.5", "+3" or out-of-range
// text give nullopt.
std::optional<long long> RecordedRequest::whole_param(std::string_view name) const {
  const auto text = param(name);
  if (!text || text->empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

Reply Reply::json(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::text(std::string body, int status) {
  Reply reply = json(std::move(body), status);
  reply.content_type = "text/plain; charset=utf-8";
  return reply;
}

// Carries no status or body: serve shuts the connection before anything is written.
Reply Reply::dropped() {
  Reply reply;
  reply.drop_connection = true;
  return reply;
}

// The declared length is the full body, but only the first `sent` bytes go out.
Reply Reply::truncated(std::string body, std::size_t sent, int status) {
  Reply reply = json(std::move(body), status);
  reply.body_cut = sent;
  return reply;
}

// With an empty body there is no head, so every chunk is the 64 KiB run of 'x' until `total` bytes
// are sent.
Reply Reply::endless(std::size_t total) {
  Reply reply;
  reply.content_type = OPAQUE_CONTENT;
  reply.stream_piece = std::string(STREAM_PIECE_BYTES, 'x');
  reply.stream_bytes = total;
  return reply;
}

Reply Reply::gzip_bomb(std::size_t unpacked) {
  Reply reply;
  reply.content_type = OPAQUE_CONTENT;
  reply.body = gzip_zeros(unpacked);
  return reply.with_header("Content-Encoding", "gzip");
}

Reply Reply::endless_empty_gzip(std::size_t total) {
  Reply reply = endless(total);
  // The gzip header (deflate, no flags, no time, Unix), then non-final stored blocks of
  // length 0: each block is 5 bytes and unpacks to nothing.
  reply.body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  reply.stream_piece.clear();
  const std::string empty_block("\x00\x00\x00\xff\xff", 5);
  while (reply.stream_piece.size() < STREAM_PIECE_BYTES) reply.stream_piece += empty_block;
  return reply.with_header("Content-Encoding", "gzip");
}

// Copies the reply. A "Content-Type" added here replaces content_type in serve instead of being
// sent twice.
Reply Reply::with_header(std::string name, std::string value) const {
  Reply reply = *this;
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

// Adds to, rather than replaces, the server-wide answer delay in serve.
Reply Reply::with_delay(std::chrono::milliseconds wait) const {
  Reply reply = *this;
  reply.delay = wait;
  return reply;
}

PathMatch PathMatch::regex(const std::string& pattern) {
  PathMatch match(pattern);
  match.pattern_.emplace(pattern, std::regex::ECMAScript);
  return match;
}

// A regex must match the whole path, and groups collect captures 1 onward. A literal path must be
// equal byte for byte.
bool PathMatch::matches(const std::string& path, std::vector<std::string>& groups) const {
  groups.clear();
  if (!pattern_) return path == text_;
  std::smatch found;
  if (!std::regex_match(path, found, *pattern_)) return false;
  for (std::size_t i = 1; i < found.size(); ++i) groups.push_back(found[i].str());
  return true;
}

FakeHttpServer::FakeHttpServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // A client that has gone away must not kill the test program when the server answers.
  static const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  server_->set_keep_alive_max_count(10'000);
  // A kept-alive connection holds one of these threads: enough for a loader's fetching
  // workers and their siblings without any waiting for a free one.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->set_tcp_nodelay(true);  // no Nagle pause between the head and the body of an answer
  const httplib::Server::Handler handler = [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  };
  const std::string any_path = ".*";
  server_->Get(any_path, handler);  // HEAD too
  server_->Post(any_path, handler);
  server_->Put(any_path, handler);
  server_->Patch(any_path, handler);
  server_->Delete(any_path, handler);
  server_->Options(any_path, handler);

  // Port 0 lets the system pick a free loopback port, and port_ records whichever port was bound.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) {
    throw std::runtime_error(port == 0 ? std::string("fake HTTP server could not bind a loopback port")
                                       : "fake HTTP server could not bind 127.0.0.1:" + std::to_string(port));
  }
  // Listens on a background thread; the polling below keeps the constructor from returning before
  // the server accepts requests, with a 5 s limit.
  thread_ = std::thread([this] { server_->listen_after_bind(); });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_->stop();
      thread_.join();
      throw std::runtime_error("fake HTTP server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Setting stopping_ and notifying first ends delays in wait_or_stop and makes stream providers
// give up, so stop() and join() are not held up by a sleeping handler.
FakeHttpServer::~FakeHttpServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  // Idle kept-alive connections would hold their worker until the keep-alive time-out.
  shut_down_accepted_sockets(port_, 0);
  thread_.join();
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeHttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void FakeHttpServer::on(std::string method, PathMatch path, Handler handler) {
  const std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeHttpServer::on(std::string method, PathMatch path, Reply reply) {
  // The captured reply is copied out for every request.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Each request takes the next reply, and the last one repeats once the queue is spent. Example:
// with three replies, requests 4, 5 and later all get the third. The shared atomic counter gives
// concurrent requests distinct slots.
void FakeHttpServer::on(std::string method, PathMatch path, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("a reply queue needs at least one reply");
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  on(std::move(method), std::move(path), [replies = std::move(replies), next](const RecordedRequest&) {
    return replies[std::min(next->fetch_add(1), replies.size() - 1)];
  });
}

void FakeHttpServer::set_answer_delay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  answer_delay_ = delay;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHttpServer::request_count() const {
  const std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeHttpServer::keep_requests(std::size_t most) {
  const std::lock_guard lock(mutex_);
  // At least one request is always kept.
  keep_ = std::max<std::size_t>(most, 1);
}

void FakeHttpServer::clear_requests() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts distinct client ports among the kept requests, so trimmed requests no longer count.
std::size_t FakeHttpServer::connection_count() const {
  const std::lock_guard lock(mutex_);
  std::set<int> ports;
  for (const auto& request : requests_) ports.insert(request.remote_port);
  return ports.size();
}

void FakeHttpServer::set_watch(Watch watch) {
  const std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
}

// The watch is copied under the lock and called outside it. A `received` callback that returns
// false drops the connection before routing, and the request is not recorded.
void FakeHttpServer::serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded = record(request);
  Watch watch;
  {
    const std::lock_guard lock(mutex_);
    watch = watch_;
  }
  if (watch.received && !watch.received(recorded)) {
    drop(request.remote_port);
    return;
  }
  Handler handler;
  std::chrono::milliseconds delay{0};
  {
    const std::lock_guard lock(mutex_);
    // Scans newest first, so a later on() for the same method and path overrides earlier ones.
    for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
      // cpp-httplib routes HEAD to the GET handlers.
      const bool method_matches =
          route->method == recorded.method || (recorded.method == "HEAD" && route->method == "GET");
      // Capture groups are written into `recorded` before it is stored, so the kept copy and the
      // handler both see them.
      if (method_matches && route->path.matches(recorded.path, recorded.groups)) {
        handler = route->handler;
        break;
      }
    }
    requests_.push_back(recorded);
    // Half of the allowance goes at once, so that dropping stays rare.
    if (requests_.size() > keep_)
      requests_.erase(requests_.begin(), requests_.end() - static_cast<std::ptrdiff_t>((keep_ + 1) / 2));
    delay = answer_delay_;
  }

  Reply reply;
  // An unmatched request gets a 404 text reply, and a throwing handler gets a 500 carrying the
  // exception message.
  if (!handler) {
    reply = Reply::text("no route for " + recorded.method + " " + recorded.path, 404);
  } else {
    try {
      reply = handler(recorded);
    } catch (const std::exception& error) {
      reply = Reply::text(std::string("fake handler failed: ") + error.what(), 500);
    }
  }
  // Runs after the handler but before any delay or drop, so it sees every routed request even if
  // its answer never arrives.
  if (watch.served) watch.served(recorded);

  delay += reply.delay;
  // The destructor can cut this wait short.
  if (delay.count() > 0) wait_or_stop(delay);
  if (reply.drop_connection) {
    drop(request.remote_port);
    return;
  }

  response.status = reply.status;
  std::string content_type = reply.content_type;
  // A Content-Type among the reply headers replaces the reply's content_type instead of being
  // added as a second header.
  for (const auto& [name, value] : reply.headers) {
    if (core::iequals_ascii(name, "Content-Type")) {
      content_type = value;
    } else {
      response.headers.emplace(name, value);
    }
  }
  // Sends the body once as a head and then repeats the piece, clipping each chunk to what remains
  // of `total`. Example: 100 KiB total with an empty head gives chunks of 64 KiB and 36 KiB, then
  // done; every byte written is added to streamed_bytes_.
  if (reply.stream_bytes) {
    response.set_chunked_content_provider(
        content_type, [this, head = reply.body, piece = reply.stream_piece, total = *reply.stream_bytes,
                       sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          // Returning false aborts the stream while the server is shutting down.
          if (is_stopping()) return false;
          const std::string& next = sent < head.size() ? head : piece;
          const std::size_t count = std::min(next.size(), total - sent);
          if (count == 0) {
            sink.done();
            return true;
          }
          if (!sink.write(next.data(), count)) return false;  // the client hung up
          sent += count;
          streamed_bytes_ += count;
          return true;
        });
    return;
  }
  if (reply.body_cut) {
    // A provider that stops early makes the server close the connection mid-body.
    const std::string sent = reply.body.substr(0, std::min(*reply.body_cut, reply.body.size()));
    response.set_content_provider(reply.body.size(), content_type.c_str(),
                                  [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(sent.data(), sent.size());
                                    return false;
                                  });
    return;
  }
  response.set_content(reply.body, content_type);
}

// Sleeps for `delay` unless stopping_ becomes true first.
void FakeHttpServer::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

bool FakeHttpServer::is_stopping() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

void FakeHttpServer::drop(int remote_port) const { shut_down_accepted_sockets(port_, remote_port); }

// Returns the most requests whose arrival times fit in a span shorter than one second. Example:
// arrivals at 0, 0.4, 0.9 and 1.0 s give 3, because at 1.0 the request at 0 falls out of the
// window. An empty list gives 0. The vector is taken by value, so sorting leaves the caller's list
// as it was.
std::size_t peak_requests_per_second(std::vector<RecordedRequest> requests) {
  std::sort(requests.begin(), requests.end(),
            [](const RecordedRequest& a, const RecordedRequest& b) { return a.received < b.received; });
  std::size_t peak = 0;
  std::size_t first = 0;
  for (std::size_t last = 0; last < requests.size(); ++last) {
    while (requests[last].received - requests[first].received >= std::chrono::seconds{1}) ++first;
    peak = std::max(peak, last - first + 1);
  }
  return peak;
}

}  // namespace kestovan::fakes
