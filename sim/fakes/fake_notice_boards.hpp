#pragma once
// Loopback fakes of the two Korean notice boards, answering the way the real services do:
//
// - FakeBithumbSite: the notice web site. `/notice?category=&page=` and `/notice/{id}` are
//   HTML pages whose data sits in one `<script id="__NEXT_DATA__" type="application/json">`
//   block, written on one line with Next.js escaping; 30 notices per list page, newest first.
// - FakeUpbitApi: the announcements interface. `/api/v1/announcements` (pages of
//   `per_page`, newest first) and `/api/v1/announcements/{id}` in the `success`/`data`
//   envelope.
//
// Each fake holds its board in memory: notices can be published on top, replaced or removed
// while requests are being served. Faults are queued: each answers the next matching
// request(s) in place of the normal page, in the order they were injected. Every member is
// thread-safe; requests are recorded by the underlying FakeHttpServer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.hpp"

namespace kestovan::fakes {

// Which requests a fault applies to.
enum class BoardPage { list, detail, any };

// --- Bithumb ---------------------------------------------------------------------------------

struct BithumbNotice {
  int category_id = 9;  // 9 마켓 추가, 5 거래유의
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> category_name;  // categoryName1; absent: the category's own name
  std::string published_at;                  // publicationDateTime, "YYYY-MM-DD HH:MM:SS" (UTC+9)
  std::string modified_at;                   // modifyDateTime; "" repeats published_at
  std::string content_html;                  // the detail page's `content`
};

class FakeBithumbSite {
 public:
  static constexpr std::size_t PAGE_SIZE = 30;

  enum class Fault {
    too_many_requests,    // 429 with an HTML page, no data block
    server_error,         // 503 with an HTML page
    slow,                 // the normal answer after slow_delay
    dropped,              // the connection closes without an answer
    missing_block,        // 200, but the page carries no __NEXT_DATA__ block
    multiline_block,      // the block's JSON spread over several lines
    invalid_json,         // the block holds text that is not JSON
    huge_number,          // the block's JSON holds a number beyond a double (1e400)
    missing_notice_list,  // list: pageProps without noticeList; detail: pageProps without data
  };

  explicit FakeBithumbSite(int port = 0);  // port 0: an ephemeral one
  ~FakeBithumbSite();
  FakeBithumbSite(const FakeBithumbSite&) = delete;
  FakeBithumbSite& operator=(const FakeBithumbSite&) = delete;

  std::string base_url() const;
  FakeHttpServer& server() { return *server_; }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  // Publishes a notice on top of the board (the newest).
  void add_notice(BithumbNotice notice);
  // Replaces the whole board, newest first.
  void set_notices(std::vector<BithumbNotice> newest_first);
  // False when no notice has that id.
  bool remove_notice(std::int64_t id);

  // The next `times` requests of `page` kind answer with `fault`.
  void inject(Fault fault, int times = 1, BoardPage page = BoardPage::any);
  void set_slow_delay(std::chrono::milliseconds delay);
  // Publishes `notice` on top right after the next list page has been answered, so the
  // following page starts with the last item of the one before: the board shifted.
  void publish_after_next_list_page(BithumbNotice notice);
  // Detail pages put the notice in pageProps.data itself instead of pageProps.data.data.
  void set_flat_detail(bool flat);
  // Answers exactly `path` (any query) with this HTML page instead of a generated one.
  void serve_page(const std::string& path, std::string html);

  // A page whose __NEXT_DATA__ block carries `page_data` the way Next.js writes it: one line,
  // with <, >, &, U+2028 and U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029.
  static std::string next_data_html(const nlohmann::ordered_json& page_data, const std::string& visible_html = {});
  static std::string category_name(int category_id);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeHttpServer> server_;  // destroyed first: its handlers use state_
};

// --- Upbit -----------------------------------------------------------------------------------

struct UpbitNotice {
  std::int64_t id = 0;
  std::string title;
  std::string category = "거래";  // the Korean name the interface answers with
  std::string listed_at;          // ISO with offset, "2024-06-20T14:00:00+09:00"
  std::string body_html;          // the detail's data.body
};

class FakeUpbitApi {
 public:
  static constexpr int DEFAULT_PER_PAGE = 20;

  enum class Fault {
    failure,                  // 200 {"success":false,…,"error_message": failure message}
    failure_without_message,  // 200 {"success":false,"data":null}
    too_many_requests,        // 429 with an HTML page (the CDN's)
    server_error,             // 503 with an HTML page
    invalid_json,             // 200 with a body that is not JSON
    slow,                     // the normal answer after slow_delay
    dropped,                  // the connection closes without an answer
  };

  explicit FakeUpbitApi(int port = 0);  // port 0: an ephemeral one
  ~FakeUpbitApi();
  FakeUpbitApi(const FakeUpbitApi&) = delete;
  FakeUpbitApi& operator=(const FakeUpbitApi&) = delete;

  std::string base_url() const;
  FakeHttpServer& server() { return *server_; }
  std::vector<RecordedRequest> requests() const { return server_->requests(); }

  // Category "all" lists every notice; "trade" those of category 거래, "notice" those of 안내.
  void add_notice(UpbitNotice notice);
  void set_notices(std::vector<UpbitNotice> newest_first);
  bool remove_notice(std::int64_t id);

  void inject(Fault fault, int times = 1, BoardPage page = BoardPage::any);
  // Publishes `notice` on top right after the next list page has been answered.
  void publish_after_next_list_page(UpbitNotice notice);
  void set_failure_message(std::string message);
  void set_slow_delay(std::chrono::milliseconds delay);
  // Answers exactly `path` (any query) with this JSON body instead of a generated one.
  void serve_json(const std::string& path, std::string body);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace kestovan::fakes
