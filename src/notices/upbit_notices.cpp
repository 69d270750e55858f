#include "notices/upbit_notices.hpp"

#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/text.hpp"
#include "notices/board_paging.hpp"
#include "notices/notice_parsers.hpp"

namespace kestovan::notices::upbit {

using core::RequestError;
using core::RequestErrorKind;
using nlohmann::ordered_json;

namespace {

constexpr core::Seconds PAGE_PAUSE{0.3};
constexpr std::string_view NOTICE_PAGE_PATH = "/service_center/notice";
constexpr std::string_view WARNING_FALLBACK_CATEGORY = "거래유의";
constexpr std::string_view LISTING_FALLBACK_CATEGORY = "거래";

std::string compact(std::string_view title) { return core::replace_all(std::string(title), " ", ""); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "scheme://host[:port]" of a URL.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find('/', scheme_end + 3)));
}

bool reports_success(const ordered_json& body) {
  if (!body.is_object()) return false;
  const auto success = body.find("success");
  return success != body.end() && success->is_boolean() && success->get<bool>();
}

std::string text_member(const ordered_json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const ordered_json& data_member(const ordered_json& body) {
  static const ordered_json empty = ordered_json::object();
  const auto found = body.find("data");
  return found != body.end() && found->is_object() ? *found : empty;
}

ListingNotice record_from_item(const ordered_json& item, std::string_view fallback_category, std::string url) {
  ListingNotice notice;
  notice.id = notice_item_id(item);
  notice.title = notice_item_title(item);
  const std::string category = text_member(item, "category");
  notice.category = category.empty() ? std::string(fallback_category) : category;
  notice.published_at = parse_upbit_datetime(text_member(item, "listed_at"));
  notice.modified_at = notice.published_at;
  notice.url = std::move(url);
  notice.source = "upbit";
  return notice;
}

void set_first_pair(ListingNotice& notice) {
  const auto pairs = extract_symbols(notice.title);
  if (pairs.empty()) return;
  notice.coin_name = pairs.front().first;
  notice.symbol = pairs.front().second;
}

}  // namespace

core::Fields default_headers(std::string_view web_base_url) {
  const std::string web = strip_trailing_slash(std::string(web_base_url));
  return {
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36"},
      {"Accept", "application/json"},
      {"Accept-Language", "ko-KR,ko;q=0.9"},
      {"Origin", origin_of(web)},
      {"Referer", web + std::string(NOTICE_PAGE_PATH)},
  };
}

bool is_designation_notice(std::string_view title) {
  const std::string compact_title = compact(title);
  if (contains(title, "신규 거래지원") || contains(compact_title, "신규거래지원")) return false;
  if (!contains(compact_title, "거래유의종목지정")) return false;
  return !contains(title, "해제") && !contains(title, "연장") && !contains(title, "유의 촉구");
}

bool is_listing_notice(std::string_view title) {
  const std::string compact_title = compact(title);
  if (!contains(title, "신규 거래지원") && !contains(compact_title, "신규거래지원")) return false;
  if (contains(title, "거래 유의") || contains(compact_title, "거래유의")) return false;
  for (const std::string_view word : {"중단", "재개", "연기", "변경", "해제", "종료"}) {
    if (contains(title, word)) return false;
  }
  return true;
}

std::vector<SymbolPair> extract_symbols(std::string_view title) { return title_symbol_pairs(title); }

std::string parse_upbit_datetime(std::string_view value) {
  if (value.empty()) return {};
  return core::replace_all(core::utf8_truncate(value, 19), "T", " ");
}

// --- UpbitAnnouncements ----------------------------------------------------------------------

UpbitAnnouncements::UpbitAnnouncements(core::HttpSession* session, core::Sleeper& sleeper, std::string api_base_url,
                                       std::string web_base_url)
    : own_session_(session == nullptr ? std::make_unique<core::HttpSession>() : nullptr),
      session_(session == nullptr ? own_session_.get() : session),
      pace_(sleeper),
      api_base_url_(strip_trailing_slash(std::move(api_base_url))),
      web_base_url_(strip_trailing_slash(std::move(web_base_url))) {
  for (const auto& [name, value] : default_headers(web_base_url_)) session_->set_header(name, value);
}

ordered_json UpbitAnnouncements::fetch_list_page(std::string_view category, int page, std::string_view failure_text) {
  const core::Fields query{{"os", "web"},
                           {"page", std::to_string(page)},
                           {"per_page", std::to_string(PER_PAGE)},
                           {"category", std::string(category)}};
  pace_.check();
  const auto response = session_->get(api_base_url_ + "/api/v1/announcements", query, request_timeout_);
  response.raise_for_status();
  const ordered_json body = response.ordered_json();
  if (!reports_success(body)) {
    const std::string message = body.is_object() ? text_member(body, "error_message") : std::string();
    throw RequestError(RequestErrorKind::service, message.empty() ? std::string(failure_text) : message);
  }
  const auto& data = data_member(body);
  const auto notices = data.find("notices");
  if (notices == data.end() || notices->is_null()) return ordered_json::array();
  if (!notices->is_array()) throw RequestError(RequestErrorKind::service, "notices 가 목록이 아닙니다.");
  listed_items_ += notices->size();
  return *notices;
}

std::string UpbitAnnouncements::notice_url(std::int64_t notice_id) const {
  return fmt::format("{}{}?id={}", web_base_url_, NOTICE_PAGE_PATH, notice_id);
}

// --- UpbitWarningNoticeCrawler -----------------------------------------------------------------

UpbitWarningNoticeCrawler::UpbitWarningNoticeCrawler(core::HttpSession* session, core::Sleeper& sleeper,
                                                     std::string api_base_url, std::string web_base_url)
    : UpbitAnnouncements(session, sleeper, std::move(api_base_url), std::move(web_base_url)) {}

std::vector<ListingNotice> UpbitWarningNoticeCrawler::fetch_designation_notices(int pages, std::optional<int> limit) {
  BoardPaging board = period_reader().paging;
  board.finish = [](const ListingNotice& notice) { return !extract_symbols(notice.title).empty(); };
  return page_board(board, pages, limit, pace());
}

BoardPeriodReader UpbitWarningNoticeCrawler::period_reader() {
  return {.paging = {.fetch_page = [this](int page) { return fetch_page(page); },
                     .title_filter = [](const std::string& title) { return is_designation_notice(title); },
                     .build = [this](const ordered_json& item) { return from_item(item); },
                     .page_pause = PAGE_PAUSE},
          .date_member = "listed_at",
          .pairs = [](const std::string& title) { return extract_symbols(title); }};
}

ordered_json UpbitWarningNoticeCrawler::fetch_page(int page) { return fetch_list_page("all", page, "공지 조회 실패"); }

ListingNotice UpbitWarningNoticeCrawler::from_item(const ordered_json& item) const {
  auto notice = record_from_item(item, WARNING_FALLBACK_CATEGORY, notice_url(notice_item_id(item)));
  set_first_pair(notice);
  return notice;
}

// --- UpbitListingNoticeCrawler -----------------------------------------------------------------

UpbitListingNoticeCrawler::UpbitListingNoticeCrawler(core::HttpSession* session, core::Sleeper& sleeper,
                                                     std::string api_base_url, std::string web_base_url)
    : UpbitAnnouncements(session, sleeper, std::move(api_base_url), std::move(web_base_url)) {}

std::vector<ListingNotice> UpbitListingNoticeCrawler::fetch_listing_notices(int pages, std::optional<int> limit,
                                                                            bool fetch_detail) {
  BoardPaging board = period_reader().paging;
  board.finish = [this, fetch_detail](ListingNotice& notice) {
    if (extract_symbols(notice.title).empty()) return false;
    if (fetch_detail) enrich_with_detail(notice);
    set_first_pair(notice);
    return true;
  };
  return page_board(board, pages, limit, pace());
}

BoardPeriodReader UpbitListingNoticeCrawler::period_reader() {
  return {.paging = {.fetch_page = [this](int page) { return fetch_page(page); },
                     .title_filter = [](const std::string& title) { return is_listing_notice(title); },
                     .build = [this](const ordered_json& item) { return from_item(item); },
                     .page_pause = PAGE_PAUSE},
          .date_member = "listed_at",
          .pairs = [](const std::string& title) { return extract_symbols(title); },
          .take_first_pair = true};
}

ordered_json UpbitListingNoticeCrawler::fetch_page(int page) {
  return fetch_list_page("trade", page, "업비트 공지 조회 실패");
}

ListingNotice UpbitListingNoticeCrawler::from_item(const ordered_json& item) const {
  return record_from_item(item, LISTING_FALLBACK_CATEGORY, notice_url(notice_item_id(item)));
}

void UpbitListingNoticeCrawler::enrich_with_detail(ListingNotice& notice) {
  ordered_json body;
  pace().check();
  try {
    const auto response = session().get(fmt::format("{}/api/v1/announcements/{}", api_base_url(), notice.id),
                                        {{"os", "web"}}, request_timeout());
    response.raise_for_status();
    body = response.ordered_json();
  } catch (const RequestError&) {
    return;  // an unreadable body leaves the listing without body fields
  }
  if (!reports_success(body)) return;

  notice.content_text = html_to_text(text_member(data_member(body), "body"), true);
  if (auto phrase = extract_upbit_trading_start_text(*notice.content_text)) notice.trading_start = std::move(*phrase);
  pace().pause(PAGE_PAUSE);
}

}  // namespace kestovan::notices::upbit
