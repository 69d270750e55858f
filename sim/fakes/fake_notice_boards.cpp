/*
 * Two fakes of notice boards, each on its own FakeHttpServer: one renders HTML pages that carry
 * their data in an embedded JSON script block, the other answers a JSON API. Each keeps a shared
 * State behind one mutex. Its constructor registers a list route and a detail route whose handlers
 * hold the state and call State::answer, which locks, takes the next queued fault for that page
 * kind, and then returns an error, dropped, slow or corrupted reply, or the normal page. The
 * test-side setters lock the same mutex to edit the board, the fault queue, the delays and the
 * fixed pages. Reading a built list page also publishes the notices queued by
 * publish_after_next_list_page.
 */
#include "fakes/fake_notice_boards.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestovan::fakes {

using nlohmann::ordered_json;

namespace {

// Queued faults: each takes the next `remaining` requests of its page kind, in order.
template <class Fault>
class FaultQueue {
 public:
  // A count of zero or less queues nothing, so that fault never fires.
  void push(Fault fault, int times, BoardPage page) {
    if (times > 0) entries_.push_back({fault, times, page});
  }

  // Entries are scanned in push order, and the first whose page is any or equals `page` answers;
  // entries aimed at the other page kind do not block later ones. Example: after push(slow, 2,
  // list), take(detail) finds nothing, and two take(list) calls each return slow before the entry
  // is erased.
  std::optional<Fault> take(BoardPage page) {
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->page != BoardPage::any && entry->page != page) continue;
      const Fault fault = entry->fault;
      // The entry is erased when its count reaches zero, and the function returns at once without
      // advancing the iterator.
      if (--entry->remaining == 0) entries_.erase(entry);
      return fault;
    }
    return std::nullopt;
  }

 private:
  // One queued fault, the number of requests it still takes, and the page kind it targets (any
  // matches both list and detail).
  struct Entry {
    Fault fault;
    int remaining;
    BoardPage page;
  };
  std::deque<Entry> entries_;
};

// Returns `fallback` when the parameter is missing, has trailing text, or does not fit an int.
// "12abc" parses 12 with `used` 2, not 5, so it falls back. std::stoi throws invalid_argument or
// out_of_range, and both derive from logic_error. Leading whitespace and a sign are accepted, so
// callers clamp the result.
int int_param(const RecordedRequest& request, std::string_view name, int fallback) {
  const auto value = request.param(name);
  if (!value) return fallback;
  try {
    std::size_t used = 0;
    const int number = std::stoi(*value, &used);
    return used == value->size() ? number : fallback;
  } catch (const std::logic_error&) {
    return fallback;
  }
}

// Escapes the four characters that would end element text or a double-quoted attribute; single
// quotes pass through unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Next.js writes its page data so that no "</script>" can occur inside the block.
std::string escape_for_script(std::string json) {
  json = core::replace_all(std::move(json), "<", "\\u003c");
  json = core::replace_all(std::move(json), ">", "\\u003e");
  json = core::replace_all(std::move(json), "&", "\\u0026");
  json = core::replace_all(std::move(json), "\u2028", "\\u2028");
  return core::replace_all(std::move(json), "\u2029", "\\u2029");
}

// Same as Reply::text but typed as HTML, so a client sees what a web server would send.
Reply html_reply(std::string html, int status = 200) {
  Reply reply = Reply::text(std::move(html), status);
  reply.content_type = "text/html; charset=utf-8";
  return reply;
}

// Only the title is escaped; `body` is inserted as given, so callers pass finished HTML.
std::string page_shell(const std::string& title, const std::string& body) {
  return fmt::format(
      "<!DOCTYPE html><html lang=\"ko\"><head><meta charSet=\"utf-8\"/>"
      "<meta name=\"viewport\" content=\"width=device-width\"/><title>{}</title>"
      "<script src=\"/_next/static/chunks/webpack-3f2a.js\" defer=\"\"></script></head>"
      "<body>{}</body></html>",
      escape_html(title), body);
}

// Mimics a proxy's plain error page, with the status and reason in both the title and the heading.
std::string error_page(int status, const std::string& text) {
  return page_shell(fmt::format("{} {}", status, text),
                    fmt::format("<center><h1>{} {}</h1></center><hr><center>nginx</center>", status, text));
}

}  // namespace

// --- FakeBithumbSite -------------------------------------------------------------------------

struct FakeBithumbSite::State {
  std::mutex mutex;
  // Index 0 is the newest notice, so add_notice and publication insert at the front.
  std::vector<BithumbNotice> board;  // newest first
  // Notices held back until a list page has been built, then moved onto the board.
  std::vector<BithumbNotice> publish_after_list;
  FaultQueue<Fault> faults;
  std::chrono::milliseconds slow_delay{1000};
  bool flat_detail = false;
  // Keyed by the decoded request path without the query, so a fixed page answers every query
  // string of that path.
  std::map<std::string, std::string> fixed_pages;

  // categoryName1 falls back to category_name(category_id) when the notice names no category, and
  // modifyDateTime falls back to published_at when modified_at is empty.
  static ordered_json item_json(const BithumbNotice& notice) {
    ordered_json item = ordered_json::object();
    item["id"] = notice.id;
    item["boardType"] = "1";
    item["categoryName1"] = notice.category_name.value_or(category_name(notice.category_id));
    item["categoryName2"] = nullptr;
    item["title"] = notice.title;
    item["topFixYn"] = "N";
    item["publicationDateTime"] = notice.published_at;
    item["modifyDateTime"] = notice.modified_at.empty() ? notice.published_at : notice.modified_at;
    return item;
  }

  // Wraps the page props in the envelope the site's page data uses, with the route `page` and the
  // `query` the client asked with.
  static ordered_json page_data(ordered_json page_props, const std::string& page, ordered_json query) {
    ordered_json props = ordered_json::object();
    props["pageProps"] = std::move(page_props);
    props["__N_SSP"] = true;
    ordered_json data = ordered_json::object();
    data["props"] = std::move(props);
    data["page"] = page;
    data["query"] = std::move(query);
    data["buildId"] = "kVx3pQ9aT2mZ";
    data["isFallback"] = false;
    data["gssp"] = true;
    data["scriptLoader"] = ordered_json::array();
    return data;
  }

  // The page as the site renders it, or its faulty variant.
  static std::string render(const ordered_json& data, const std::string& visible, std::optional<Fault> fault) {
    // A nullopt fault compares unequal to every enumerator, so it reaches the normal block at the
    // end, as do missing_notice_list and the faults that answer replaces. huge_number swaps the
    // whole data for a literal beyond double range. invalid_json keeps only the first half of the
    // escaped text, so the block ends in the middle of the JSON.
    if (fault == Fault::missing_block) return page_shell("빗썸 고객센터", visible);
    if (fault == Fault::multiline_block) {
      return page_shell("빗썸 고객센터", visible + "<script id=\"__NEXT_DATA__\" type=\"application/json\">" +
                                             escape_for_script(data.dump(2)) + "</script>");
    }
    if (fault == Fault::huge_number) {
      return page_shell("빗썸 고객센터", visible + "<script id=\"__NEXT_DATA__\" type=\"application/json\">" +
                                             R"({"props":{"pageProps":{"total":1e400}}})" + "</script>");
    }
    if (fault == Fault::invalid_json) {
      const std::string json = escape_for_script(data.dump());
      return page_shell("빗썸 고객센터", visible + "<script id=\"__NEXT_DATA__\" type=\"application/json\">" +
                                             json.substr(0, json.size() / 2) + "</script>");
    }
    return next_data_html(data, visible);
  }

  Reply list_page(const RecordedRequest& request, std::optional<Fault> fault) {
    const auto category = request.param("category");
    // A page of 0 or below, or one that is not a number, becomes page 1.
    const int page = std::max(1, int_param(request, "page", 1));
    std::vector<const BithumbNotice*> matching;
    for (const auto& notice : board) {
      // The category filter compares the parameter text with the decimal category_id, so "09"
      // matches nothing.
      if (!category || *category == std::to_string(notice.category_id)) matching.push_back(&notice);
    }

    ordered_json list = ordered_json::array();
    std::string visible = "<div id=\"__next\"><ul class=\"notice-list\">";
    // Page 3 starts at index 2 * PAGE_SIZE. A page past the end yields an empty list, while
    // totalCount still gives the full match count.
    const std::size_t first = static_cast<std::size_t>(page - 1) * PAGE_SIZE;
    for (std::size_t i = first; i < matching.size() && i < first + PAGE_SIZE; ++i) {
      list.push_back(item_json(*matching[i]));
      visible += fmt::format("<li><a href=\"/notice/{}\"><span class=\"category\">{}</span>{}</a><span>{}</span></li>",
                             matching[i]->id, escape_html(list.back()["categoryName1"].get<std::string>()),
                             escape_html(matching[i]->title), matching[i]->published_at.substr(0, 10));
    }
    visible += "</ul></div>";

    ordered_json page_props = ordered_json::object();
    // This fault removes only the JSON list; totalCount and the visible HTML list stay.
    if (fault != Fault::missing_notice_list) page_props["noticeList"] = std::move(list);
    page_props["totalCount"] = matching.size();
    page_props["categoryId"] = category ? ordered_json(*category) : ordered_json(nullptr);
    ordered_json query = ordered_json::object();
    if (category) query["category"] = *category;
    query["page"] = std::to_string(page);

    // The board moves on after this page was read.
    for (auto& notice : publish_after_list) board.insert(board.begin(), std::move(notice));
    publish_after_list.clear();
    return html_reply(render(page_data(std::move(page_props), "/notice", std::move(query)), visible, fault));
  }

  // Ids are matched by their decimal text, so "007" does not find id 7.
  Reply detail_page(const std::string& id_text, std::optional<Fault> fault) {
    const auto found = std::find_if(board.begin(), board.end(),
                                    [&](const BithumbNotice& notice) { return std::to_string(notice.id) == id_text; });
    // An unknown id gets the 404 error page, and any content fault already taken for this request
    // is not applied.
    if (found == board.end()) {
      ordered_json page_props = ordered_json::object();
      page_props["statusCode"] = 404;
      ordered_json data = page_data(std::move(page_props), "/_error", ordered_json::object());
      return html_reply(next_data_html(data, "<h1>404</h1><h2>페이지를 찾을 수 없습니다.</h2>"), 404);
    }
    ordered_json notice = item_json(*found);
    notice["content"] = found->content_html;
    ordered_json page_props = ordered_json::object();
    // missing_notice_list also drops `data` from a detail page. Otherwise flat_detail puts the
    // notice straight under data, and the default wraps it with status "0000".
    if (fault != Fault::missing_notice_list) {
      if (flat_detail) {
        page_props["data"] = std::move(notice);
      } else {
        ordered_json wrapper = ordered_json::object();
        wrapper["status"] = "0000";
        wrapper["data"] = std::move(notice);
        page_props["data"] = std::move(wrapper);
      }
    }
    ordered_json query = ordered_json::object();
    query["id"] = id_text;
    // The title is escaped, but content_html goes in as given, as the site serves it.
    const std::string visible =
        fmt::format("<div id=\"__next\"><article><h1>{}</h1><div class=\"content\">{}</div></article></div>",
                    escape_html(found->title), found->content_html);
    return html_reply(render(page_data(std::move(page_props), "/notice/[id]", std::move(query)), visible, fault));
  }

  // The lock is held while the page is built, including the list page's publication step. The
  // `page` lambda goes through list_reply and detail_reply, so a fixed page wins over the
  // generated one even when a content fault was taken, and that fault is then used up without
  // effect.
  Reply answer(const RecordedRequest& request, BoardPage kind, const std::string& id_text) {
    const std::lock_guard lock(mutex);
    const auto page = [&](std::optional<Fault> variant) {
      return kind == BoardPage::list ? list_reply(request, variant) : detail_reply(request, id_text, variant);
    };
    const auto fault = faults.take(kind);
    if (!fault) return page(std::nullopt);
    switch (*fault) {
      // Error and dropped faults return before any page is built, so fixed pages and the
      // publication queue are untouched.
      case Fault::too_many_requests: return html_reply(error_page(429, "Too Many Requests"), 429);
      case Fault::server_error: return html_reply(error_page(503, "Service Temporarily Unavailable"), 503);
      case Fault::dropped: return Reply::dropped();
      // The normal page, sent after slow_delay; the server cuts the wait short at shutdown.
      case Fault::slow: return page(std::nullopt).with_delay(slow_delay);
      case Fault::missing_block:
      case Fault::multiline_block:
      case Fault::invalid_json:
      case Fault::huge_number:
      case Fault::missing_notice_list: break;
    }
    return page(fault);
  }

  Reply list_reply(const RecordedRequest& request, std::optional<Fault> fault) {
    // A fixed page always goes out with status 200 and ignores the fault, and it does not trigger
    // publication.
    if (const auto fixed = fixed_pages.find(request.path); fixed != fixed_pages.end()) return html_reply(fixed->second);
    return list_page(request, fault);
  }

  Reply detail_reply(const RecordedRequest& request, const std::string& id_text, std::optional<Fault> fault) {
    if (const auto fixed = fixed_pages.find(request.path); fixed != fixed_pages.end()) return html_reply(fixed->second);
    return detail_page(id_text, fault);
  }
};

// Each handler copies the shared_ptr, so it holds its own reference to the state. The exact route
// serves only "/notice"; the detail pattern has one digit group, so groups.at(0) is the id text.
FakeBithumbSite::FakeBithumbSite(int port)
    : state_(std::make_shared<State>()), server_(std::make_unique<FakeHttpServer>(port)) {
  server_->on("GET", "/notice",
              [state = state_](const RecordedRequest& request) { return state->answer(request, BoardPage::list, {}); });
  server_->on("GET", PathMatch::regex(R"(/notice/(\d+))"), [state = state_](const RecordedRequest& request) {
    return state->answer(request, BoardPage::detail, request.groups.at(0));
  });
}

FakeBithumbSite::~FakeBithumbSite() = default;

std::string FakeBithumbSite::base_url() const { return server_->base_url(); }

// The new notice becomes the newest and leads page 1.
void FakeBithumbSite::add_notice(BithumbNotice notice) {
  const std::lock_guard lock(state_->mutex);
  state_->board.insert(state_->board.begin(), std::move(notice));
}

// Replaces the whole board; the caller gives it newest first.
void FakeBithumbSite::set_notices(std::vector<BithumbNotice> newest_first) {
  const std::lock_guard lock(state_->mutex);
  state_->board = std::move(newest_first);
}

// Removes every notice with this id, and reports whether there was at least one.
bool FakeBithumbSite::remove_notice(std::int64_t id) {
  const std::lock_guard lock(state_->mutex);
  return std::erase_if(state_->board, [id](const BithumbNotice& notice) { return notice.id == id; }) > 0;
}

// Appended after any faults already queued, so those are served first.
void FakeBithumbSite::inject(Fault fault, int times, BoardPage page) {
  const std::lock_guard lock(state_->mutex);
  state_->faults.push(fault, times, page);
}

void FakeBithumbSite::set_slow_delay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(state_->mutex);
  state_->slow_delay = delay;
}

// Published only when list_page builds a page, not when a fixed page or an error fault answers
// instead.
void FakeBithumbSite::publish_after_next_list_page(BithumbNotice notice) {
  const std::lock_guard lock(state_->mutex);
  state_->publish_after_list.push_back(std::move(notice));
}

void FakeBithumbSite::set_flat_detail(bool flat) {
  const std::lock_guard lock(state_->mutex);
  state_->flat_detail = flat;
}

void FakeBithumbSite::serve_page(const std::string& path, std::string html) {
  const std::lock_guard lock(state_->mutex);
  state_->fixed_pages[path] = std::move(html);
}

// Writes the compact dump, so the block stays on one line unless multiline_block is injected.
std::string FakeBithumbSite::next_data_html(const ordered_json& page_data, const std::string& visible_html) {
  return page_shell("빗썸 고객센터", visible_html + "<script id=\"__NEXT_DATA__\" type=\"application/json\">" +
                                         escape_for_script(page_data.dump()) + "</script>");
}

// Only ids 9 and 5 have their own names; every other id gets the general one.
std::string FakeBithumbSite::category_name(int category_id) {
  switch (category_id) {
    case 9: return "마켓 추가";
    case 5: return "거래유의";
    default: return "안내";
  }
}

// --- FakeUpbitApi ----------------------------------------------------------------------------

struct FakeUpbitApi::State {
  std::mutex mutex;
  std::vector<UpbitNotice> board;  // newest first
  std::vector<UpbitNotice> publish_after_list;
  FaultQueue<Fault> faults;
  // Sent as error_message by the failure fault; set_failure_message replaces it.
  std::string failure_message = "일시적인 오류가 발생했습니다. 잠시 후 다시 시도해 주세요.";
  std::chrono::milliseconds slow_delay{1000};
  // Keyed by the decoded request path; served as JSON with status 200 in place of the generated
  // body.
  std::map<std::string, std::string> fixed_bodies;

  // "all" matches every notice. "trade" and "notice" map to category names compared with
  // notice.category, and any other code matches nothing, which gives an empty list.
  static bool in_category(const UpbitNotice& notice, const std::string& code) {
    static const std::map<std::string, std::string> names{{"trade", "거래"}, {"notice", "안내"}};
    if (code == "all") return true;
    const auto name = names.find(code);
    return name != names.end() && name->second == notice.category;
  }

  Reply list_reply(const RecordedRequest& request) {
    const std::string category = request.param("category").value_or("all");
    const int page = std::max(1, int_param(request, "page", 1));
    // per_page is clamped to 1..DEFAULT_PER_PAGE, so 0 becomes 1 and a large value becomes the
    // default.
    const int per_page = std::clamp(int_param(request, "per_page", DEFAULT_PER_PAGE), 1, DEFAULT_PER_PAGE);
    std::vector<const UpbitNotice*> matching;
    for (const auto& notice : board) {
      if (in_category(notice, category)) matching.push_back(&notice);
    }
    ordered_json notices = ordered_json::array();
    const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(per_page);
    for (std::size_t i = first; i < matching.size() && i < first + static_cast<std::size_t>(per_page); ++i) {
      ordered_json item = ordered_json::object();
      item["id"] = matching[i]->id;
      item["category"] = matching[i]->category;
      item["title"] = matching[i]->title;
      item["listed_at"] = matching[i]->listed_at;
      // The fake has one timestamp, so first_listed_at repeats listed_at.
      item["first_listed_at"] = matching[i]->listed_at;
      item["need_new_badge"] = false;
      item["need_update_badge"] = false;
      notices.push_back(std::move(item));
    }
    ordered_json data = ordered_json::object();
    // Ceiling division: 45 matches with per_page 20 give (45 + 19) / 20 = 3 pages, and no matches
    // give 0.
    data["total_pages"] =
        (matching.size() + static_cast<std::size_t>(per_page) - 1) / static_cast<std::size_t>(per_page);
    data["total_count"] = matching.size();
    data["notices"] = std::move(notices);
    ordered_json body = ordered_json::object();
    body["success"] = true;
    body["data"] = std::move(data);
    // As on the HTML site, queued notices join the board only after this list was built, the last
    // queued ending up newest.
    for (auto& notice : publish_after_list) board.insert(board.begin(), std::move(notice));
    publish_after_list.clear();
    return Reply::json(body.dump());
  }

  Reply detail_reply(const std::string& id_text) {
    const auto found = std::find_if(board.begin(), board.end(),
                                    [&](const UpbitNotice& notice) { return std::to_string(notice.id) == id_text; });
    // An unknown id gets the API's error body with status 404.
    if (found == board.end()) {
      return Reply::json(
          R"({"success":false,"data":null,"error_code":"NOT_FOUND","error_message":"존재하지 않는 공지사항입니다."})",
          404);
    }
    ordered_json data = ordered_json::object();
    data["id"] = found->id;
    data["category"] = found->category;
    data["title"] = found->title;
    data["body"] = found->body_html;
    data["listed_at"] = found->listed_at;
    data["first_listed_at"] = found->listed_at;
    ordered_json body = ordered_json::object();
    body["success"] = true;
    body["data"] = std::move(data);
    return Reply::json(body.dump());
  }

  // A fixed body wins for either page kind and skips publication.
  Reply normal_reply(const RecordedRequest& request, BoardPage kind, const std::string& id_text) {
    if (const auto fixed = fixed_bodies.find(request.path); fixed != fixed_bodies.end())
      return Reply::json(fixed->second);
    return kind == BoardPage::list ? list_reply(request) : detail_reply(id_text);
  }

  Reply answer(const RecordedRequest& request, BoardPage kind, const std::string& id_text) {
    const std::lock_guard lock(mutex);
    const auto fault = faults.take(kind);
    // Without a fault the request is served normally.
    if (!fault) return normal_reply(request, kind, id_text);
    switch (*fault) {
      // The API reports failure inside a status-200 body with success false.
      case Fault::failure: {
        ordered_json body = ordered_json::object();
        body["success"] = false;
        body["data"] = nullptr;
        body["error_code"] = "INTERNAL_ERROR";
        body["error_message"] = failure_message;
        return Reply::json(body.dump());
      }
      case Fault::failure_without_message: return Reply::json(R"({"success":false,"data":null})");
      case Fault::too_many_requests: return html_reply(error_page(429, "Too Many Requests"), 429);
      case Fault::server_error: return html_reply(error_page(503, "Service Temporarily Unavailable"), 503);
      // A body cut off mid-object, which no JSON parser accepts.
      case Fault::invalid_json: return Reply::json(R"({"success":true,"data":{"notices":[{"id":)");
      case Fault::slow: return normal_reply(request, kind, id_text).with_delay(slow_delay);
      case Fault::dropped: return Reply::dropped();
    }
    // Reached only for a fault value the switch does not name.
    return normal_reply(request, kind, id_text);
  }
};

// The same setup as the HTML site: a list route and a detail route whose single digit group is the
// id text.
FakeUpbitApi::FakeUpbitApi(int port)
    : state_(std::make_shared<State>()), server_(std::make_unique<FakeHttpServer>(port)) {
  server_->on("GET", "/api/v1/announcements",
              [state = state_](const RecordedRequest& request) { return state->answer(request, BoardPage::list, {}); });
  server_->on("GET", PathMatch::regex(R"(/api/v1/announcements/(\d+))"),
              [state = state_](const RecordedRequest& request) {
                return state->answer(request, BoardPage::detail, request.groups.at(0));
              });
}

FakeUpbitApi::~FakeUpbitApi() = default;

std::string FakeUpbitApi::base_url() const { return server_->base_url(); }

void FakeUpbitApi::add_notice(UpbitNotice notice) {
  const std::lock_guard lock(state_->mutex);
  state_->board.insert(state_->board.begin(), std::move(notice));
}

void FakeUpbitApi::set_notices(std::vector<UpbitNotice> newest_first) {
  const std::lock_guard lock(state_->mutex);
  state_->board = std::move(newest_first);
}

bool FakeUpbitApi::remove_notice(std::int64_t id) {
  const std::lock_guard lock(state_->mutex);
  return std::erase_if(state_->board, [id](const UpbitNotice& notice) { return notice.id == id; }) > 0;
}

void FakeUpbitApi::inject(Fault fault, int times, BoardPage page) {
  const std::lock_guard lock(state_->mutex);
  state_->faults.push(fault, times, page);
}

void FakeUpbitApi::publish_after_next_list_page(UpbitNotice notice) {
  const std::lock_guard lock(state_->mutex);
  state_->publish_after_list.push_back(std::move(notice));
}

// Taken by later failure faults, including ones already queued.
void FakeUpbitApi::set_failure_message(std::string message) {
  const std::lock_guard lock(state_->mutex);
  state_->failure_message = std::move(message);
}

void FakeUpbitApi::set_slow_delay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(state_->mutex);
  state_->slow_delay = delay;
}

// Replaces any body already fixed for the same path.
void FakeUpbitApi::serve_json(const std::string& path, std::string body) {
  const std::lock_guard lock(state_->mutex);
  state_->fixed_bodies[path] = std::move(body);
}

}  // namespace kestovan::fakes
