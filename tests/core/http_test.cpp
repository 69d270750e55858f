#include "core/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/fake_http_server.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::core {
namespace {

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::PathMatch;
using fakes::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// A loopback port where nothing listens any more.
int closed_port() {
  const FakeHttpServer server;
  return server.port();
}

HttpRequest make_request(std::string method, std::string url, Fields query = {},
                         std::optional<std::string> body = std::nullopt, Fields headers = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.query = std::move(query);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return request;
}

using test_support::capture_error;

// --- the fake server itself ------------------------------------------------------------------

TEST(FakeHttpServer, AnswersQueuedRepliesInTurnThenRepeatsTheLast) {
  FakeHttpServer server;
  server.on("GET", "/limited",
            std::vector<Reply>{Reply::json(R"({"n":1})", 429), Reply::json(R"({"n":2})", 429),
                               Reply::json(R"({"ok":true})")});
  HttpSession session;
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(session.get(server.url("/limited")).status);
  EXPECT_THAT(statuses, ::testing::ElementsAre(429, 429, 200, 200));
  EXPECT_EQ(server.requests().size(), 4U);
}

TEST(FakeHttpServer, RoutesByMethodAndPatternAndLastRegisteredWins) {
  FakeHttpServer server;
  server.on("GET", PathMatch::regex(R"(/orders/(\d+))"),
            [](const auto& request) { return Reply::text("order " + request.groups.at(0)); });
  server.on("GET", "/orders/7", Reply::text("seven"));
  server.on("DELETE", "/orders/7", Reply::text("", 204));
  HttpSession session;

  EXPECT_EQ(session.get(server.url("/orders/42")).body, "order 42");
  EXPECT_EQ(session.get(server.url("/orders/7")).body, "seven");
  EXPECT_EQ(session.send(make_request("DELETE", server.url("/orders/7"))).status, 204);
  const auto unknown = session.get(server.url("/orders/x"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(server.requests().back().path, "/orders/x");  // unrouted requests are recorded too
}

TEST(FakeHttpServer, StopsPromptlyWhileAClientHoldsAKeptAliveConnection) {
  HttpSession session;  // outlives the server, its connection still open
  auto server = std::make_unique<FakeHttpServer>();
  server->on("GET", "/a", Reply::json("{}"));
  session.get(server->url("/a"));
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// --- transport failures ----------------------------------------------------------------------

class HttpTransportFailure : public ::testing::Test {
 protected:
  static constexpr const char* SECRET_PATH = "/bot123:SECRET/sendMessage";
  FakeHttpServer server;
};

TEST_F(HttpTransportFailure, TellsTimeoutFromRefusedAndDroppedAndNamesOnlyTheHost) {
  server.on("GET", PathMatch::regex("/slow/.*"), [](const auto&) {
    return Reply::json("{}").with_delay(5s);  // cut short when the server shuts down
  });
  server.on("GET", PathMatch::regex("/drop/.*"), Reply::dropped());
  const std::string refused_base = "http://127.0.0.1:" + std::to_string(closed_port());

  struct Case {
    std::string name;
    std::string base;
    std::string host;
    RequestErrorKind kind;
  };
  const std::string server_host = "127.0.0.1:" + std::to_string(server.port());
  const std::vector<Case> cases = {
      {"refused", refused_base, refused_base.substr(7), RequestErrorKind::connection},
      {"time-out", server.url("/slow"), server_host, RequestErrorKind::timeout},
      {"dropped", server.url("/drop"), server_host, RequestErrorKind::connection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpSession session;
    const auto started = std::chrono::steady_clock::now();
    const RequestError error = capture_error([&] {
      session.get(c.base + SECRET_PATH, {{"chat_id", "SECRET-CHAT"}}, 300ms);
    });
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(error.kind(), c.kind) << error.what();
    EXPECT_EQ(error.is_timeout(), c.kind == RequestErrorKind::timeout);
    EXPECT_THAT(error.what(), HasSubstr(c.host));
    EXPECT_THAT(error.what(), Not(HasSubstr("SECRET")));
    EXPECT_THAT(error.what(), Not(HasSubstr("sendMessage")));
    EXPECT_LT(elapsed, 2s);
  }
  // The time-out and the drop happened at a live server, after it had the whole request.
  const auto received = server.requests();
  ASSERT_GE(received.size(), 2U);
  EXPECT_EQ(received[0].path, std::string("/slow") + SECRET_PATH);
  EXPECT_EQ(received[0].query, "chat_id=SECRET-CHAT");
}

TEST_F(HttpTransportFailure, TimeoutCoversTheWholeExchangeAndGivesTheLimit) {
  server.on("POST", "/slow", Reply::json("{}").with_delay(5s));
  // Each hop alone fits in the time-out; both together do not.
  server.on("GET", "/hop", Reply::text("", 302).with_header("Location", "/end").with_delay(200ms));
  server.on("GET", "/end", Reply::json("{}").with_delay(200ms));
  HttpSession session;

  const RequestError post = capture_error([&] { session.post_json(server.url("/slow"), "{}", 250ms); });
  EXPECT_EQ(post.kind(), RequestErrorKind::timeout);
  EXPECT_THAT(post.what(), HasSubstr("time-out after 250 ms (127.0.0.1:"));

  const RequestError redirected = capture_error([&] { session.get(server.url("/hop"), {}, 300ms); });
  EXPECT_EQ(redirected.kind(), RequestErrorKind::timeout);
  EXPECT_THAT(redirected.what(), HasSubstr("time-out after 300 ms"));
}

TEST(HttpSafety, RefusesPlainHttpToOtherHostsBeforeAnyNetworkUse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://example.com/bot1:SECRET/getMe", "plain HTTP refused for non-loopback host example.com"},
      {"http://10.0.0.1:8080/x", "plain HTTP refused for non-loopback host 10.0.0.1:8080"},
      {"http://localhost.example.org/", "plain HTTP refused for non-loopback host localhost.example.org"},
      {"http://128.0.0.1/", "plain HTTP refused for non-loopback host 128.0.0.1"},
      {"ftp://127.0.0.1/file", "unsupported scheme ftp (127.0.0.1)"},
  };
  HttpSession session;
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    // The machine has no network: any attempt would end in a resolve or connect error.
    const RequestError error = capture_error([&] { session.get(url, {}, 300ms); });
    EXPECT_EQ(error.kind(), RequestErrorKind::connection);
    EXPECT_STREQ(error.what(), message.c_str());
  }
}

TEST(HttpSafety, FollowsRedirectsOnLoopbackButNeverToPlainHttpElsewhere) {
  FakeHttpServer server;
  server.on("GET", "/old", Reply::text("", 302).with_header("Location", "/new").with_header("X-Hop", "old"));
  server.on("GET", "/new", Reply::text("arrived").with_header("X-Hop", "new"));
  server.on("GET", "/away", Reply::text("", 302).with_header("Location", "http://example.com/bot1:SECRET/x"));
  server.on("GET", "/loop", Reply::text("", 302).with_header("Location", "/loop"));
  HttpSession session;

  const auto followed = session.get(server.url("/old"));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  const auto hops = std::count_if(followed.headers.begin(), followed.headers.end(),
                                  [](const auto& field) { return field.first == "x-hop"; });
  EXPECT_EQ(hops, 1);
  EXPECT_EQ(followed.header("X-Hop"), "new");

  const RequestError away = capture_error([&] { session.get(server.url("/away")); });
  EXPECT_EQ(away.kind(), RequestErrorKind::connection);
  EXPECT_STREQ(away.what(), "plain HTTP refused for non-loopback host example.com");

  server.clear_requests();
  const RequestError loop = capture_error([&] { session.get(server.url("/loop")); });
  EXPECT_EQ(loop.kind(), RequestErrorKind::connection);
  EXPECT_THAT(loop.what(), HasSubstr("redirects"));
  EXPECT_EQ(server.requests().size(), 6U);  // the first request and five redirects
}

// --- session state -----------------------------------------------------------------------------

TEST(HttpSession, SendsBackCookiesTheServerSet) {
  FakeHttpServer server;
  server.on("GET", "/login", Reply::json("{}").with_header("Set-Cookie", "sid=abc123; Path=/"));
  server.on("GET", "/me", Reply::json("{}"));
  HttpSession session;

  session.get(server.url("/me"));
  session.get(server.url("/login"));
  session.get(server.url("/me"));

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(received[2].header("Cookie"), "sid=abc123");
}

TEST(HttpSession, DefaultHeadersAreReplacedByNameAndPerRequestHeadersWin) {
  FakeHttpServer server;
  server.on("GET", "/h", Reply::json("{}"));
  HttpSession session;
  session.set_header("X-Api-Key", "first");
  session.set_header("Accept-Language", "ko-KR");
  session.set_header("x-api-key", "second");  // same name, other case: replaces
  session.set_header("User-Agent", "Mozilla/5.0 Kestovan");
  EXPECT_EQ(session.headers().size(), 3U);

  session.send(make_request("GET", server.url("/h"), {}, std::nullopt, {{"accept-language", "en-US"}}));
  session.remove_header("X-Api-Key");
  session.get(server.url("/h"));

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2U);
  const auto& first = received[0];
  EXPECT_EQ(first.header("X-Api-Key"), "second");
  EXPECT_EQ(std::count_if(first.headers.begin(), first.headers.end(),
                          [](const auto& field) { return field.first == "X-Api-Key" || field.first == "x-api-key"; }),
            1);
  EXPECT_EQ(first.header("Accept-Language"), "en-US");
  EXPECT_EQ(first.header("User-Agent"), "Mozilla/5.0 Kestovan");
  EXPECT_THAT(first.header("Accept-Encoding").value_or(""), HasSubstr("gzip"));
  EXPECT_EQ(received[1].header("X-Api-Key"), std::nullopt);
  EXPECT_EQ(received[1].header("Accept-Language"), "ko-KR");
}

TEST(HttpSession, ReusesOneConnectionForConsecutiveRequests) {
  FakeHttpServer server;
  server.on("GET", "/a", Reply::json("{}"));
  server.on("POST", "/b", Reply::json("{}"));
  HttpSession session;
  session.get(server.url("/a"));
  session.post_json(server.url("/b"), "{}");
  session.get(server.url("/a"), {{"n", "3"}});
  ASSERT_EQ(server.requests().size(), 3U);
  EXPECT_EQ(server.connection_count(), 1U);

  HttpSession other;
  other.get(server.url("/a"));
  EXPECT_EQ(server.connection_count(), 2U);  // a second session is a second connection
}

// An order whose kept-alive connection dies unanswered is not sent a second time.
TEST(HttpSession, ARequestThatMustNotRepeatIsSentOnceOnAFreshConnection) {
  FakeHttpServer server;
  server.on("GET", "/warm", Reply::json("{}"));
  server.on("POST", "/order", Reply::dropped());
  HttpSession session;
  session.get(server.url("/warm"));  // leaves a kept-alive connection behind
  HttpRequest order = make_request("POST", server.url("/order"), {}, std::string(R"({"size":1})"));
  order.resend = ResendPolicy::never;
  EXPECT_EQ(capture_error([&] { session.send(order); }).kind(), RequestErrorKind::connection);
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2U) << "the order reached the server more than once";
  EXPECT_NE(received[1].remote_port, received[0].remote_port);
}

// A stop abandons the request under way instead of waiting out its time-out.
TEST(HttpSession, AStopCancelsTheRequestUnderWay) {
  FakeHttpServer server;
  server.on("GET", "/hang", Reply::json("{}").with_delay(60s));  // cut short at shutdown
  HttpSession session;
  std::stop_source stop;
  session.set_stop(stop.get_token());
  std::optional<RequestError> error;
  std::thread caller([&] { error = capture_error([&] { session.get(server.url("/hang"), {}, 50s); }); });
  while (server.requests().empty()) std::this_thread::sleep_for(5ms);
  stop.request_stop();
  caller.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), RequestErrorKind::connection);
  EXPECT_THAT(error->what(), HasSubstr("request cancelled (127.0.0.1:"));
  // Once stopped, nothing more is sent.
  EXPECT_THAT(capture_error([&] { session.get(server.url("/hang")); }).what(), HasSubstr("request cancelled"));
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST(HttpSession, MovedSessionKeepsHeadersCookiesAndConnection) {
  FakeHttpServer server;
  server.on("GET", "/login", Reply::json("{}").with_header("Set-Cookie", "sid=s1"));
  server.on("GET", "/me", Reply::json("{}"));
  HttpSession original;
  original.set_header("X-Key", "k");
  original.get(server.url("/login"));

  HttpSession moved(std::move(original));
  HttpSession assigned;
  assigned = std::move(moved);
  assigned.get(server.url("/me"));

  const auto last = server.requests().back();
  EXPECT_EQ(last.header("X-Key"), "k");
  EXPECT_EQ(last.header("Cookie"), "sid=s1");
  EXPECT_EQ(server.connection_count(), 1U);
}

// --- answers -------------------------------------------------------------------------------------

TEST(HttpSession, ReturnsErrorStatusesWithReasonAndBody) {
  struct Case {
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {{404, "Not Found"}, {429, "Too Many Requests"}, {503, "Service Unavailable"}};
  FakeHttpServer server;
  HttpSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string body = R"({"code":")" + std::to_string(c.status) + R"("})";
    server.on("GET", "/e", Reply::json(body, c.status).with_header("Retry-After", "2"));

    const HttpResponse response = session.get(server.url("/e"));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.reason);
    EXPECT_EQ(response.body, body);
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.header("retry-after"), "2");
    const RequestError error = capture_error([&] { response.raise_for_status(); });
    EXPECT_EQ(error.kind(), RequestErrorKind::http_status);
    EXPECT_EQ(error.status(), c.status);
    EXPECT_EQ(error.what(), std::to_string(c.status) + " " + c.reason);
  }

  server.on("GET", "/fine", Reply::json(R"({"z":1,"a":2})"));
  const HttpResponse fine = session.get(server.url("/fine"));
  EXPECT_EQ(fine.reason, "OK");
  EXPECT_EQ(&fine.raise_for_status(), &fine);
  EXPECT_EQ(fine.ordered_json().dump(), R"({"z":1,"a":2})");
}

TEST(HttpResponse, InvalidJsonIsAServiceErrorWithAShortExcerpt) {
  HttpResponse response;
  response.status = 200;
  response.body = "<html>\n<body>" + std::string(400, 'x') + "TAIL-MARKER</body></html>";
  const RequestError error = capture_error([&] { response.json(); });
  EXPECT_EQ(error.kind(), RequestErrorKind::service);
  EXPECT_THAT(error.what(), HasSubstr("invalid JSON in answer (<html> <body>xxx"));
  EXPECT_THAT(error.what(), Not(HasSubstr("TAIL-MARKER")));
  EXPECT_LT(std::string(error.what()).size(), 160U);

  // The excerpt counts characters and never splits one.
  response.body = std::string(119, 'a') + "가나다";
  const std::string korean = capture_error([&] { response.ordered_json(); }).what();
  EXPECT_THAT(korean, HasSubstr(std::string(119, 'a') + "가…)"));
}

TEST(HttpResponse, OutOfRangeNumbersAndDeepNestingAreServiceErrors) {
  HttpResponse response;
  response.status = 200;
  for (const std::string& body :
       {std::string(R"({"id": 1e400})"), std::string(100'000, '[') + std::string(100'000, ']')}) {
    response.body = body;
    EXPECT_EQ(capture_error([&] { response.json(); }).kind(), RequestErrorKind::service);
    EXPECT_EQ(capture_error([&] { response.ordered_json(); }).kind(), RequestErrorKind::service);
  }
}

// --- answer size ---------------------------------------------------------------------------------

constexpr std::size_t MiB = 1024 * 1024;

// The peak resident memory of this process since reset(), which Linux (4.0 and later) lets
// a process reset for itself.
class PeakMemory {
 public:
  // False when the kernel refuses the reset.
  bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5" << std::flush;
    if (!clear) return false;
    start_kib_ = status_kib("VmRSS:");
    return true;
  }
  // How far the peak rose above the resident size at reset().
  std::size_t growth_bytes() const {
    const std::size_t peak = status_kib("VmHWM:");
    return peak > start_kib_ ? (peak - start_kib_) * 1024 : 0;
  }

 private:
  static std::size_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field)) return std::stoul(line.substr(field.size()));
    }
    return 0;
  }
  std::size_t start_kib_ = 0;
};

// Every answer here runs on to 64 MB (on the wire or unpacked) unless it is cut off.
TEST(HttpAnswerSize, AnswersBeyondTheLimitAreAbandonedWithoutGrowingMemory) {
  constexpr std::size_t LIMIT = 2 * MiB;
  constexpr std::size_t RUNS_TO = 64 * MiB;
  struct Case {
    std::string name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"endless body", Reply::endless(RUNS_TO)},
      {"gzip bomb", Reply::gzip_bomb(RUNS_TO)},
      {"endless gzip that unpacks to nothing", Reply::endless_empty_gzip(RUNS_TO)},
  };
  FakeHttpServer server;
  server.on("GET", "/small", Reply::json(R"({"ok":true})"));
  HttpSession session;
  session.get(server.url("/small"));  // the transfer machinery is set up before measuring
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/big", c.reply);
    const std::size_t streamed_before = server.streamed_bytes();
    HttpRequest request = make_request("GET", server.url("/big"));
    request.max_answer_bytes = LIMIT;
    PeakMemory memory;
    const bool measured = memory.reset();

    const RequestError error = capture_error([&] { session.send(request); });

    EXPECT_EQ(error.kind(), RequestErrorKind::service) << error.what();
    EXPECT_STREQ(error.what(), ("응답 크기 제한 초과 (2 MB, 127.0.0.1:" + std::to_string(server.port()) + ")").c_str());
    if (measured) {
      EXPECT_LT(memory.growth_bytes(), 2 * LIMIT + 8 * MiB);
    }
    if (c.reply.stream_bytes) {
      EXPECT_LT(server.streamed_bytes() - streamed_before, RUNS_TO / 2);
    }
    // The session goes on with the next request.
    EXPECT_EQ(session.get(server.url("/small")).body, R"({"ok":true})");
  }
}

TEST(HttpAnswerSize, TheLimitCountsUnpackedBytesAndAllowsExactlyItsSize) {
  constexpr std::size_t LIMIT = 2 * MiB;
  FakeHttpServer server;
  server.on("GET", "/at", Reply::gzip_bomb(LIMIT));
  server.on("GET", "/over", Reply::gzip_bomb(LIMIT + 1));
  HttpSession session;
  HttpRequest at = make_request("GET", server.url("/at"));
  at.max_answer_bytes = LIMIT;
  const HttpResponse response = session.send(at);
  EXPECT_EQ(response.body, std::string(LIMIT, '\0'));
  EXPECT_EQ(response.header("Content-Encoding"), "gzip");

  HttpRequest over = make_request("GET", server.url("/over"));
  over.max_answer_bytes = LIMIT;
  EXPECT_THAT(capture_error([&] { session.send(over); }).what(), HasSubstr("응답 크기 제한 초과 (2 MB"));
}

TEST(HttpAnswerSize, EveryRequestIsBoundedByDefaultAndRealPagesPass) {
  FakeHttpServer server;
  // A list page as large as real ones get, compressed by the server since the client asks.
  std::string page = "{\"items\":[";
  for (int i = 0; page.size() < 3 * MiB; ++i) page += fmt::format(R"({{"id":{},"title":"공지 {}"}},)", i, i);
  page.back() = ']';
  page += '}';
  server.on("GET", "/page", Reply::json(page));
  server.on("GET", "/bomb", Reply::gzip_bomb(MAX_ANSWER_BYTES + MiB));
  HttpSession session;
  session.set_header("Accept-Encoding", "gzip");

  const HttpResponse response = session.get(server.url("/page"));
  EXPECT_EQ(response.header("Content-Encoding"), "gzip");
  EXPECT_EQ(response.body, page);

  const RequestError error = capture_error([&] { session.get(server.url("/bomb")); });
  EXPECT_EQ(error.kind(), RequestErrorKind::service);
  EXPECT_THAT(error.what(), HasSubstr("응답 크기 제한 초과 (32 MB, 127.0.0.1:"));
}

// --- requests ------------------------------------------------------------------------------------

TEST(HttpQuery, EncodesPairsInTheGivenOrder) {
  const std::vector<std::pair<Fields, std::string>> cases = {
      {{}, ""},
      {{{"b", "2"}, {"a", "1"}, {"b", "0"}}, "b=2&a=1&b=0"},
      {{{"q", "x y"}, {"empty", ""}}, "q=x%20y&empty="},
      {{{"q", "비트코인"}}, "q=%EB%B9%84%ED%8A%B8%EC%BD%94%EC%9D%B8"},
      {{{"k", "a&b=c/d?e#f+g%h:i,j;k@l!m'n*o(p)q[r]s"}},
       "k=a%26b%3Dc%2Fd%3Fe%23f%2Bg%25h%3Ai%2Cj%3Bk%40l%21m%27n%2Ao%28p%29q%5Br%5Ds"},
      {{{"unreserved", "AZaz09-._~"}}, "unreserved=AZaz09-._~"},
      {{{"a b&c", "v"}}, "a%20b%26c=v"},
      {{{"ctl", std::string("\x01\x7f\xff", 3)}}, "ctl=%01%7F%FF"},
  };
  for (const auto& [fields, expected] : cases) {
    EXPECT_EQ(encode_query(fields), expected);
  }
}

TEST(HttpQuery, ServerReceivesExactlyTheEncodedQuery) {
  FakeHttpServer server;
  server.on("GET", "/notices", Reply::json("[]"));
  const Fields query = {{"page", "2"}, {"search", "상장 안내 (BTC/KRW)"}, {"category", "a&b"}};
  HttpSession session;
  session.get(server.url("/notices"), query);

  const auto received = server.requests().at(0);
  EXPECT_EQ(received.query, encode_query(query));
  EXPECT_EQ(received.param("search"), "상장 안내 (BTC/KRW)");
  EXPECT_EQ(received.param("category"), "a&b");
}

TEST(HttpSession, PostJsonSendsTheExactBytesAsJson) {
  FakeHttpServer server;
  server.on("POST", "/order", Reply::json("{}"));
  HttpSession session;
  const std::string body = "{\"symbol\":\"BTCUSDT\", \"note\":\"매수\",\n \"size\":\"0.010\"}";
  session.post_json(server.url("/order"), body);
  session.set_header("content-type", "application/json; charset=utf-8");
  // Large enough that curl would otherwise ask "Expect: 100-continue" first.
  const std::string large = "[" + std::string(2 << 20, ' ') + "]";
  session.post_json(server.url("/order"), large);

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, body);
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[1].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(received[1].header("Expect"), std::nullopt);
  EXPECT_EQ(received[1].body, large);
}

TEST(HttpSession, SendsAnyMethodWithOrWithoutBody) {
  FakeHttpServer server;
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    server.on(method, "/r", [](const auto& request) { return Reply::text(request.method); });
  }
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  // In an order where anything one exchange leaves behind would show in the next.
  const std::vector<Case> cases = {{"POST", "a=1"},          {"GET", std::nullopt},  {"PUT", R"({"leverage":"5"})"},
                                   {"DELETE", std::nullopt}, {"POST", std::nullopt}, {"DELETE", R"({"id":7})"},
                                   {"GET", std::nullopt}};
  HttpSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body.value_or("(none)"));
    const auto response = session.send(make_request(c.method, server.url("/r"), {{"x", "1"}}, c.body));
    EXPECT_EQ(response.body, c.method);
    const auto received = server.requests().back();
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.query, "x=1");
    EXPECT_EQ(received.body, c.body.value_or(""));
  }
  EXPECT_EQ(server.requests().size(), cases.size());
  EXPECT_EQ(server.connection_count(), 1U);  // changing the method keeps the connection
}

}  // namespace
}  // namespace kestovan::core
