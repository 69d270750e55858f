#pragma once
// Readers of Bithumb's public notice site: the listing category ("마켓 추가") and the
// caution category ("거래유의"). List and detail pages are HTML carrying their data as one
// embedded JSON block (the __NEXT_DATA__ script element). A reader is used by one thread at
// a time; readers over one session share its connections, cookies and headers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "notices/board_paging.hpp"
#include "notices/listing_notice.hpp"
#include "notices/reader_pace.hpp"

namespace kestovan::notices::bithumb {

inline constexpr int LISTING_CATEGORY_ID = 9;
inline constexpr std::string_view LISTING_CATEGORY_NAME = "마켓 추가";
inline constexpr int WARNING_CATEGORY_ID = 5;
inline constexpr std::string_view WARNING_CATEGORY_NAME = "거래유의";
inline constexpr std::string_view DESIGNATION_KEYWORD = "거래유의종목 지정";
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{15};
inline constexpr int ATTEMPTS = 4;
inline constexpr std::string_view NEXT_DATA_PATTERN =
    R"re(<script id="__NEXT_DATA__" type="application/json">(.+?)</script>)re";
inline constexpr std::string_view TAG_PATTERN = "<[^>]+>";

const core::Fields& DEFAULT_HEADERS();

// Contains "거래유의종목 지정" and neither "해제" nor "일정 안내".
bool is_designation_notice(std::string_view title);
// (coin name, ticker) pairs of a title, left to right, duplicates kept.
std::vector<SymbolPair> extract_symbols(std::string_view title);

// What both readers share: the session, the waits and the list/detail page reading.
class BithumbNoticeBoard {
 public:
  // Over `session` (the reader's own when null), which gets DEFAULT_HEADERS. The base URL
  // is the notice site's host (Endpoints::bithumb_notice).
  BithumbNoticeBoard(core::HttpSession* session, core::Sleeper& sleeper, std::string base_url);
  virtual ~BithumbNoticeBoard() = default;

  // The raw list items of one page of `category_id`. Throws core::RequestError after four
  // failed attempts (429 waits 2, 3, 5, 9 seconds), also for a page without its data block.
  nlohmann::ordered_json fetch_list_page(int category_id, int page);
  // The notice object of a detail page (same attempts and errors).
  nlohmann::ordered_json fetch_notice_detail(std::int64_t notice_id);
  std::string detail_url(std::int64_t notice_id) const;
  // REQUEST_TIMEOUT unless changed (tests shorten it to exercise time-outs).
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }
  // Where warnings such as a failed detail read go (dropped when none is set).
  void set_warning_output(std::function<void(const std::string&)> output) { warning_output_ = std::move(output); }
  // Once `stop` is requested, waits end at once and no further request is sent: the call
  // in progress throws ReadStopped.
  void set_stop(std::stop_token stop) { pace_.set_stop(std::move(stop)); }
  // Raw list items (of any title) the list pages have answered since creation.
  std::size_t listed_items() const noexcept { return listed_items_; }

 protected:
  core::HttpSession& session() { return *session_; }
  const ReaderPace& pace() const { return pace_; }
  void warn(const std::string& text) const;

 private:
  std::unique_ptr<core::HttpSession> own_session_;
  core::HttpSession* session_;
  ReaderPace pace_;
  std::size_t listed_items_ = 0;
  std::string base_url_;
  std::chrono::milliseconds request_timeout_ = REQUEST_TIMEOUT;
  std::function<void(const std::string&)> warning_output_;
};

class BithumbListingCrawler : public BithumbNoticeBoard {
 public:
  BithumbListingCrawler(core::HttpSession* session, core::Sleeper& sleeper, std::string base_url);

  // Newest first. `limit` 0 or absent: no limit. Throws core::RequestError from list pages.
  std::vector<ListingNotice> fetch_listings_from_feed(int pages = 1, std::optional<int> limit = std::nullopt,
                                                      bool fetch_detail = false);
  nlohmann::ordered_json fetch_feed_page(int page);
  // Throws std::invalid_argument for an item without id, title or times.
  ListingNotice from_feed_item(const nlohmann::ordered_json& item) const;
  // How the period collection pages this category (filter, record, waits).
  BoardPeriodReader period_reader();
  // Fills content_text, market, network, trading_start and reference_price in place. A
  // failed read writes a warning to the warning output and leaves the record unchanged.
  void enrich_with_detail(ListingNotice& notice);
};

class BithumbWarningNoticeCrawler : public BithumbNoticeBoard {
 public:
  BithumbWarningNoticeCrawler(core::HttpSession* session, core::Sleeper& sleeper, std::string base_url);

  // Designations with at least one ticker in the title, newest first.
  std::vector<ListingNotice> fetch_designation_notices(int pages = 1, std::optional<int> limit = std::nullopt);
  nlohmann::ordered_json fetch_feed_page(int page);
  ListingNotice from_feed_item(const nlohmann::ordered_json& item) const;
  // How the period collection pages this category (filter, record, waits).
  BoardPeriodReader period_reader();
};

}  // namespace kestovan::notices::bithumb
