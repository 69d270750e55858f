#pragma once
// Readers of Upbit's announcements interface (JSON behind its web notice board): caution
// designations on the whole board and new listings in the trade category. One attempt per
// request, no retries. A reader is used by one thread at a time.

#include <chrono>
#include <cstdint>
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

namespace kestovan::notices::upbit {

inline constexpr std::chrono::seconds REQUEST_TIMEOUT{15};
inline constexpr int PER_PAGE = 20;

// The headers for an Upbit web site base URL (Origin and Referer derive from it).
core::Fields default_headers(std::string_view web_base_url);

bool is_designation_notice(std::string_view title);
bool is_listing_notice(std::string_view title);
std::vector<SymbolPair> extract_symbols(std::string_view title);
// "2024-06-20T14:00:00+09:00" -> "2024-06-20 14:00:00"; "" stays "".
std::string parse_upbit_datetime(std::string_view value);

// What both readers share: session, hosts, waits and list-page reading.
class UpbitAnnouncements {
 public:
  // The hosts are Endpoints::upbit_api and ::upbit_web.
  UpbitAnnouncements(core::HttpSession* session, core::Sleeper& sleeper, std::string api_base_url,
                     std::string web_base_url);
  virtual ~UpbitAnnouncements() = default;

  // The raw items of one list page. Throws core::RequestError: failing status, transport,
  // undecodable body, or `success` false (with `error_message`, else `failure_text`).
  nlohmann::ordered_json fetch_list_page(std::string_view category, int page, std::string_view failure_text);
  std::string notice_url(std::int64_t notice_id) const;
  // REQUEST_TIMEOUT unless changed (tests shorten it to exercise time-outs).
  void set_request_timeout(std::chrono::milliseconds timeout) { request_timeout_ = timeout; }
  // Once `stop` is requested, waits end at once and no further request is sent: the call
  // in progress throws ReadStopped.
  void set_stop(std::stop_token stop) { pace_.set_stop(std::move(stop)); }
  // Raw list items (of any title) the list pages have answered since creation.
  std::size_t listed_items() const noexcept { return listed_items_; }

 protected:
  core::HttpSession& session() { return *session_; }
  const ReaderPace& pace() const { return pace_; }
  const std::string& api_base_url() const { return api_base_url_; }
  std::chrono::milliseconds request_timeout() const { return request_timeout_; }

 private:
  std::unique_ptr<core::HttpSession> own_session_;
  core::HttpSession* session_;
  ReaderPace pace_;
  std::size_t listed_items_ = 0;
  std::string api_base_url_;
  std::string web_base_url_;
  std::chrono::milliseconds request_timeout_ = REQUEST_TIMEOUT;
};

class UpbitWarningNoticeCrawler : public UpbitAnnouncements {
 public:
  UpbitWarningNoticeCrawler(core::HttpSession* session, core::Sleeper& sleeper, std::string api_base_url,
                            std::string web_base_url);

  std::vector<ListingNotice> fetch_designation_notices(int pages = 5, std::optional<int> limit = std::nullopt);
  nlohmann::ordered_json fetch_page(int page);
  // Throws std::invalid_argument for an item without an integer id; a missing title reads
  // as "", a missing listed_at as empty times.
  ListingNotice from_item(const nlohmann::ordered_json& item) const;
  // How the period collection pages this category (filter, record, waits).
  BoardPeriodReader period_reader();
};

class UpbitListingNoticeCrawler : public UpbitAnnouncements {
 public:
  UpbitListingNoticeCrawler(core::HttpSession* session, core::Sleeper& sleeper, std::string api_base_url,
                            std::string web_base_url);

  std::vector<ListingNotice> fetch_listing_notices(int pages = 2, std::optional<int> limit = std::nullopt,
                                                   bool fetch_detail = false);
  nlohmann::ordered_json fetch_page(int page);
  ListingNotice from_item(const nlohmann::ordered_json& item) const;
  // How the period collection pages this category (filter, record, waits).
  BoardPeriodReader period_reader();
  // Sets content_text and, when found, trading_start. Never throws.
  void enrich_with_detail(ListingNotice& notice);
};

}  // namespace kestovan::notices::upbit
