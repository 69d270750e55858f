#include "notices/bithumb_notices.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/json_parse.hpp"
#include "core/regex.hpp"
#include "notices/board_paging.hpp"

namespace kestovan::notices::bithumb {

using core::RequestError;
using core::RequestErrorKind;
using nlohmann::ordered_json;

namespace {

constexpr core::Seconds LIST_PAGE_PAUSE{0.5};
constexpr core::Seconds DETAIL_PAUSE{0.8};

// The wait after attempt `attempt` (from 0): 2, 3, 5, 9 seconds.
core::Seconds attempt_wait(int attempt) { return core::Seconds{std::min((1 << attempt) + 1, 10)}; }

RequestError data_error(const std::string& message) { return RequestError(RequestErrorKind::service, message); }

// The JSON object of the page's __NEXT_DATA__ block.
ordered_json page_data(const std::string& html) {
  static const core::Regex pattern{NEXT_DATA_PATTERN};
  const auto match = pattern.search(html);
  if (!match) throw data_error("페이지에서 __NEXT_DATA__ 를 찾을 수 없습니다.");
  auto parsed = core::parse_json_text<ordered_json>(match->group(1));
  if (!parsed.value) throw data_error(fmt::format("__NEXT_DATA__ 의 JSON 을 읽을 수 없습니다: {}", parsed.error));
  return std::move(*parsed.value);
}

const ordered_json& object_member(const ordered_json& object, const char* key) {
  static const ordered_json empty = ordered_json::object();
  if (!object.is_object()) return empty;
  const auto found = object.find(key);
  return found != object.end() && found->is_object() ? *found : empty;
}

const ordered_json& page_props(const ordered_json& data) {
  return object_member(object_member(data, "props"), "pageProps");
}

ordered_json notice_list(const ordered_json& data) {
  const auto& props = page_props(data);
  const auto found = props.find("noticeList");
  if (found == props.end() || found->is_null()) return ordered_json::array();
  if (!found->is_array()) throw data_error("noticeList 가 목록이 아닙니다.");
  return *found;
}

// pageProps.data.data, or pageProps.data itself when the page does not nest it.
ordered_json notice_object(const ordered_json& data) {
  const auto& props = page_props(data);
  const auto found = props.find("data");
  if (found == props.end() || !found->is_object()) return ordered_json::object();
  if (found->contains("data")) return object_member(*found, "data");
  return *found;
}

// One page with the site's attempts: a 429 waits and tries again (its error reaches the
// caller only after the last attempt's wait); a request or data error waits and tries again
// while attempts remain, then goes to the caller.
ordered_json read_page(core::HttpSession& session, const ReaderPace& pace, const std::string& url,
                       const core::Fields& query, std::chrono::milliseconds timeout, bool count_retries,
                       const std::function<ordered_json(const ordered_json&)>& extract) {
  std::optional<RequestError> too_many_requests;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    pace.check();
    try {
      const auto response = session.get(url, query, timeout);
      if (response.status == 429) {
        too_many_requests.emplace(RequestErrorKind::http_status,
                                  count_retries
                                      ? fmt::format("429 Too Many Requests (재시도 {}/{})", attempt + 1, ATTEMPTS)
                                      : std::string("429 Too Many Requests"),
                                  429);
        pace.pause(attempt_wait(attempt));
        continue;
      }
      response.raise_for_status();
      return extract(page_data(response.body));
    } catch (const RequestError&) {
      if (attempt + 1 >= ATTEMPTS) throw;
      pace.pause(attempt_wait(attempt));
    }
  }
  throw *too_many_requests;
}

std::string required_text(const ordered_json& item, const char* key) {
  const auto found = item.find(key);
  if (found == item.end() || !found->is_string()) {
    throw std::invalid_argument(fmt::format("공지 목록 항목에 {} 가 없습니다.", key));
  }
  return found->get<std::string>();
}

// The title for the filters, "" when the item has none (building the record then fails).

ListingNotice record_from_item(const ordered_json& item, std::string_view fallback_category, std::string url) {
  ListingNotice notice;
  notice.id = notice_item_id(item);
  notice.title = required_text(item, "title");
  const auto category = item.find("categoryName1");
  notice.category = category != item.end() && category->is_string() && !category->get<std::string>().empty()
                        ? category->get<std::string>()
                        : std::string(fallback_category);
  notice.published_at = required_text(item, "publicationDateTime");
  notice.modified_at = required_text(item, "modifyDateTime");
  notice.url = std::move(url);
  notice.source = "bithumb";
  const auto pairs = extract_symbols(notice.title);
  if (!pairs.empty()) {
    notice.coin_name = pairs.front().first;
    notice.symbol = pairs.front().second;
  }
  return notice;
}

}  // namespace

const core::Fields& DEFAULT_HEADERS() {
  static const core::Fields headers{
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36"},
      {"Accept-Language", "ko-KR,ko;q=0.9,en;q=0.8"},
  };
  return headers;
}

bool is_designation_notice(std::string_view title) {
  return title.find(DESIGNATION_KEYWORD) != std::string_view::npos && title.find("해제") == std::string_view::npos &&
         title.find("일정 안내") == std::string_view::npos;
}

std::vector<SymbolPair> extract_symbols(std::string_view title) { return title_symbol_pairs(title); }

// --- BithumbNoticeBoard ----------------------------------------------------------------------

BithumbNoticeBoard::BithumbNoticeBoard(core::HttpSession* session, core::Sleeper& sleeper, std::string base_url)
    : own_session_(session == nullptr ? std::make_unique<core::HttpSession>() : nullptr),
      session_(session == nullptr ? own_session_.get() : session),
      pace_(sleeper),
      base_url_(strip_trailing_slash(std::move(base_url))) {
  for (const auto& [name, value] : DEFAULT_HEADERS()) session_->set_header(name, value);
}

ordered_json BithumbNoticeBoard::fetch_list_page(int category_id, int page) {
  const core::Fields query{{"category", std::to_string(category_id)}, {"page", std::to_string(page)}};
  ordered_json items = read_page(*session_, pace_, base_url_ + "/notice", query, request_timeout_, false, notice_list);
  listed_items_ += items.size();
  return items;
}

ordered_json BithumbNoticeBoard::fetch_notice_detail(std::int64_t notice_id) {
  return read_page(*session_, pace_, detail_url(notice_id), {}, request_timeout_, true, notice_object);
}

void BithumbNoticeBoard::warn(const std::string& text) const {
  if (warning_output_) warning_output_(text);
}

std::string BithumbNoticeBoard::detail_url(std::int64_t notice_id) const {
  return fmt::format("{}/notice/{}", base_url_, notice_id);
}

// --- BithumbListingCrawler -------------------------------------------------------------------

BithumbListingCrawler::BithumbListingCrawler(core::HttpSession* session, core::Sleeper& sleeper, std::string base_url)
    : BithumbNoticeBoard(session, sleeper, std::move(base_url)) {}

std::vector<ListingNotice> BithumbListingCrawler::fetch_listings_from_feed(int pages, std::optional<int> limit,
                                                                           bool fetch_detail) {
  BoardPaging board = period_reader().paging;
  board.page_pause = LIST_PAGE_PAUSE;
  if (fetch_detail) {
    board.finish = [this](ListingNotice& notice) {
      enrich_with_detail(notice);
      return true;
    };
  }
  return page_board(board, pages, limit, pace());
}

BoardPeriodReader BithumbListingCrawler::period_reader() {
  return {.paging = {.fetch_page = [this](int page) { return fetch_feed_page(page); },
                     .build = [this](const ordered_json& item) { return from_feed_item(item); },
                     .page_pause = DETAIL_PAUSE},
          .date_member = "publicationDateTime",
          .pairs = [](const std::string& title) { return extract_symbols(title); },
          .keep_without_pair = true};
}

ordered_json BithumbListingCrawler::fetch_feed_page(int page) { return fetch_list_page(LISTING_CATEGORY_ID, page); }

ListingNotice BithumbListingCrawler::from_feed_item(const ordered_json& item) const {
  return record_from_item(item, LISTING_CATEGORY_NAME, detail_url(notice_item_id(item)));
}

void BithumbListingCrawler::enrich_with_detail(ListingNotice& notice) {
  ordered_json detail;
  try {
    detail = fetch_notice_detail(notice.id);
  } catch (const RequestError& error) {
    warn(fmt::format("[경고] 상세 조회 실패 (id={}): {}\n", notice.id, error.what()));
    return;
  }

  const auto content = detail.find("content");
  const std::string html = content != detail.end() && content->is_string() ? content->get<std::string>() : "";
  notice.content_text = html_to_text(html);
  const std::string& text = *notice.content_text;

  static const core::Regex market{R"(지원\s*마켓\s*:\s*(.+))"};
  static const core::Regex network{R"(지원\s*네트워크\s*:\s*(.+))"};
  static const core::Regex trading_start{R"(거래\s*개시\s*시점\s*:\s*(.+))"};
  static const core::Regex reference_price{R"(기준가\s*:\s*(.+))"};
  const std::pair<const core::Regex*, std::optional<std::string>*> fields[] = {
      {&market, &notice.market},
      {&network, &notice.network},
      {&trading_start, &notice.trading_start},
      {&reference_price, &notice.reference_price},
  };
  for (const auto& [pattern, field] : fields) {
    if (const auto match = pattern->search(text)) *field = clean_field(match->group(1));
  }
  pace().pause(DETAIL_PAUSE);
}

// --- BithumbWarningNoticeCrawler ---------------------------------------------------------------

BithumbWarningNoticeCrawler::BithumbWarningNoticeCrawler(core::HttpSession* session, core::Sleeper& sleeper,
                                                         std::string base_url)
    : BithumbNoticeBoard(session, sleeper, std::move(base_url)) {}

std::vector<ListingNotice> BithumbWarningNoticeCrawler::fetch_designation_notices(int pages, std::optional<int> limit) {
  BoardPaging board = period_reader().paging;
  board.finish = [](const ListingNotice& notice) { return !extract_symbols(notice.title).empty(); };
  return page_board(board, pages, limit, pace());
}

BoardPeriodReader BithumbWarningNoticeCrawler::period_reader() {
  return {.paging = {.fetch_page = [this](int page) { return fetch_feed_page(page); },
                     .title_filter = [](const std::string& title) { return is_designation_notice(title); },
                     .build = [this](const ordered_json& item) { return from_feed_item(item); },
                     .page_pause = LIST_PAGE_PAUSE},
          .date_member = "publicationDateTime",
          .pairs = [](const std::string& title) { return extract_symbols(title); }};
}

ordered_json BithumbWarningNoticeCrawler::fetch_feed_page(int page) {
  return fetch_list_page(WARNING_CATEGORY_ID, page);
}

ListingNotice BithumbWarningNoticeCrawler::from_feed_item(const ordered_json& item) const {
  return record_from_item(item, WARNING_CATEGORY_NAME, detail_url(notice_item_id(item)));
}

}  // namespace kestovan::notices::bithumb
