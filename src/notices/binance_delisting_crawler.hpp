#pragma once
// Binance delisting announcements: the reader of the content-management catalogue 161
// ("Delisting") and the free functions that turn one announcement into affected coins, a
// market category and a delisting time.
//
// Binance writes its times in UTC. The stored texts (`published_at`) keep UTC with a
// " UTC" suffix and `published_ts` is UTC epoch milliseconds; the delisting instant is a
// UTC instant. Only parse_binance_published_at() converts to the system's UTC+9 wall clock.

#include <array>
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

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "notices/listing_notice.hpp"
#include "notices/reader_pace.hpp"

namespace kestovan::notices {

namespace binance {

inline constexpr int DELISTING_CATALOG_ID = 161;
inline constexpr std::string_view DELISTING_CATALOG_NAME = "Delisting";

inline constexpr std::string_view CATALOG_LIST_PATH = "/bapi/composite/v1/public/cms/article/catalog/list/query";
inline constexpr std::string_view ARTICLE_DETAIL_PATH = "/bapi/composite/v1/public/cms/article/detail/query";
// An announcement's web page is this path followed by its code.
inline constexpr std::string_view ANNOUNCEMENT_PATH = "/en/support/announcement/";
// The web page listing the delisting announcements (sent as Referer).
inline constexpr std::string_view DELISTING_PAGE_PATH = "/en/support/announcement/delisting?c=161&navId=161";

inline constexpr std::chrono::seconds REQUEST_TIMEOUT{20};
inline constexpr int MAX_PAGE_SIZE = 50;
inline constexpr core::Seconds DETAIL_PAUSE{0.15};  // after each article detail read
inline constexpr core::Seconds PAGE_PAUSE{0.25};    // between catalogue pages

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// User-Agent, Accept, Accept-Language and Referer (the delisting page on `web_base_url`),
// in that order.
core::Fields default_headers(std::string_view web_base_url);

inline constexpr std::string_view DATE_IN_TITLE = R"(([0-9]{4}-[0-9]{2}-[0-9]{2}))";
inline constexpr std::string_view SYMBOL_IN_TITLE = R"(\(([A-Z0-9]{2,15})\))";
// Case-insensitive.
inline constexpr std::string_view REMOVE_TOKENS =
    R"((?:Will Remove|Will Delist|Removal of|Delist(?:ed|ing)?|Remove)\s+(.+?)(?:\s+on\s+\d{4}-|\s*\(|$))";
inline constexpr std::string_view TRADING_PAIR = R"(\b([A-Z0-9]{2,15})/([A-Z0-9]{2,15})\b)";
inline constexpr std::string_view PAREN_SYMBOL = R"(\b([A-Z0-9]{2,15})\s*\()";
// Case-insensitive.
inline constexpr std::string_view DELIST_AT =
    R"((?:At|on)\s+([0-9]{4}-[0-9]{2}-[0-9]{2})\s+([0-9]{1,2}:[0-9]{2})\s*\(UTC\))";
inline constexpr std::string_view FUTURES_PERP_SYMBOL = R"(\b([A-Z0-9]{2,15})(?:USDT|USDC)\b)";

// Texts never taken as coins.
inline constexpr std::array<std::string_view, 26> SYMBOL_STOPWORDS = {
    "ADL", "ALL", "AND",  "API",  "BNB",  "BTC",  "CML",  "ETH",  "FAQ",  "FOR",  "PLN",   "SAS",    "URL",
    "USD", "UTC", "DATE", "DYOR", "EURI", "LOAN", "NOTE", "SPOT", "USDC", "USDT", "FDUSD", "MARGIN", "BINANCE"};

// Tried in this order when a pair name is cut down to its coin.
inline constexpr std::array<std::string_view, 3> QUOTE_SUFFIXES = {"USDT", "USDC", "FDUSD"};

}  // namespace binance

// One announcement of the delisting catalogue. A plain value.
struct BinanceDelistingNotice {
  std::int64_t id = 0;
  std::string code;          // keys the detail request and the web address
  std::string title;         // trimmed
  std::string published_at;  // "2024-06-20 03:00 UTC", a title date "2024-06-20", or "-"
  std::string url;
  std::vector<std::string> symbols;        // title tickers, then (after the detail read) body tickers
  std::vector<std::string> trading_pairs;  // "BASE/QUOTE" from the body, unique, in order
  std::string body_text;
  std::optional<std::int64_t> published_ts;  // UTC epoch milliseconds
  std::string category = "spot";             // "spot", "alpha" or "futures"
  std::int64_t catalog_id = binance::DELISTING_CATALOG_ID;
  std::string catalog_name = std::string(binance::DELISTING_CATALOG_NAME);

  // Exactly the twelve fields in order; sequences as arrays, an absent time as null.
  nlohmann::ordered_json to_json() const;
  // Unknown keys are ignored, missing ones take the defaults above (0 and "" where there
  // is none). Throws std::invalid_argument when a member has a type its field cannot take.
  static BinanceDelistingNotice from_json(const nlohmann::ordered_json& data);

  bool operator==(const BinanceDelistingNotice&) const = default;
};

// Reads the delisting catalogue and article details over one HTTP session.
//
// One thread at a time. Failures of the catalogue (HTTP status, a body that is not JSON, a
// service failure "Binance CMS 오류: {message}") and transport failures or HTTP statuses
// of article details throw core::RequestError out of the fetch calls. Pauses go through
// the sleeper, and "now" for the recency window is the sleeper's clock.
class BinanceDelistingCrawler {
 public:
  using ProgressCallback = std::function<void(const std::string&)>;

  // Without a session the crawler owns one; a given session must outlive the crawler. On
  // creation the Binance request headers are set on the session (replacing those of the
  // same name, keeping the others). `base_url` is the Binance web host, without a trailing
  // "/", used for both interface paths, the announcement addresses and the Referer.
  BinanceDelistingCrawler(core::HttpSession* session, core::Sleeper& sleeper, std::string base_url);

  // Announcements published within the last `within_days` days (at least 1), latest first.
  // Pages of `page_size` (sent clamped to 1..50) up to `max_pages`; with `fetch_body`
  // every listed article with a code gets its detail read. Each progress text reaches
  // `on_progress` ending in a line break.
  std::vector<BinanceDelistingNotice> fetch_delisting_notices(int within_days = 30, int page_size = 20,
                                                              int max_pages = 20, bool fetch_body = true,
                                                              const ProgressCallback& on_progress = {});

  // The notice engine's poll: the same without progress reports.
  std::vector<BinanceDelistingNotice> fetch_latest_notices(int page_size = 10, int max_pages = 2,
                                                           bool fetch_body = true, int within_days = 14);

  // Fills times, body, pairs, symbols and category from the article detail. An answer
  // without success leaves the record unchanged; request errors reach the caller.
  void enrich_with_detail(BinanceDelistingNotice& notice);

  // The steps of a listing, usable on their own.
  //
  // One catalogue page: an object with `articles` and `total` (in the catalogue-list
  // answer shape, the first catalogue as sent), or absent when the answer holds neither.
  std::optional<nlohmann::ordered_json> fetch_catalog_page(int page, int page_size);
  // The article object of the detail answer, or absent when the answer reports no success
  // or holds no object.
  std::optional<nlohmann::ordered_json> fetch_article_detail(const std::string& article_code);
  // Throws std::invalid_argument when the article's `id` is not a whole number (or text
  // holding one).
  BinanceDelistingNotice from_article(const nlohmann::ordered_json& item) const;

  const std::string& base_url() const noexcept { return base_url_; }
  // Once `stop` is requested, waits end at once and no further request is sent: the call
  // in progress throws ReadStopped.
  void set_stop(std::stop_token stop) { pace_.set_stop(std::move(stop)); }
  // Catalogue articles (in or out of any window) the listings have answered since creation.
  std::size_t listed_items() const noexcept { return listed_items_; }

 private:
  std::unique_ptr<core::HttpSession> owned_session_;
  core::HttpSession* session_;
  ReaderPace pace_;
  std::string base_url_;
  std::size_t listed_items_ = 0;
};

// False for announcements that delist nothing tradable (monitoring tags, stock tokens).
bool should_analyze_notice(const BinanceDelistingNotice& notice);
// "alpha", "futures" or "spot", decided on the title alone.
std::string classify_notice_category(std::string_view title, std::string_view body_text = {});
// The affected coins, in order, unique, by the rules of the notice's category.
std::vector<std::string> coins_for_notice(const BinanceDelistingNotice& notice);
// coins_for_notice() as (coin, ticker) pairs with both parts equal.
std::vector<SymbolPair> extract_delisting_symbols(const BinanceDelistingNotice& notice);
// Trimmed and upper-cased, with one quote suffix (USDT, USDC, FDUSD) cut off when
// something remains before it: "1000PEPEUSDT" -> "1000PEPE".
std::string normalize_coin_symbol(std::string_view symbol);

// Tickers of a title or text: bracketed tickers, the pieces of a removal phrase, pair
// bases; stop words, all-digit and invalid candidates skipped; unique, in order.
std::vector<std::string> extract_symbols_from_text(std::string_view text);
// Tickers of a body: pair bases, then tickers followed by "(".
std::vector<std::string> extract_symbols_from_body(std::string_view body_text);
// "BASE/QUOTE" pairs, unique, in order of appearance.
std::vector<std::string> extract_trading_pairs_from_text(std::string_view text);

// Plain text of an article body: a node tree (decoded, or as JSON text) or plain text.
// Never throws.
std::string parse_cms_body_text(const nlohmann::ordered_json& body_raw);

// The delisting instant (UTC): the earliest "at/on YYYY-MM-DD HH:MM (UTC)" of body and
// title, else the last title date at 03:00 UTC, else absent.
std::optional<core::UtcTime> parse_delist_datetime_from_text(std::string_view title, std::string_view body_text);
std::optional<core::UtcTime> parse_delist_datetime(const BinanceDelistingNotice& notice);

// A `published_at` text read back ("… UTC", a bare date as midnight) and converted to the
// UTC+9 wall clock; absent for "", "-" and unreadable text.
std::optional<core::DateTime> parse_binance_published_at(std::string_view text);
// A UTC+9 time written back as Binance writes publication times ("2024-06-20 03:00 UTC"
// for 12:00:59 UTC+9): the UTC reading to the minute.
std::string format_binance_published_at(core::DateTime time);

// The record as the one notice type: category "Delisting", source "binance", the body as
// content_text, no coin name or ticker.
ListingNotice to_listing_notice(const BinanceDelistingNotice& notice);

// The first YYYY-MM-DD in the title, or "-".
std::string extract_date_from_title(std::string_view title);

}  // namespace kestovan::notices
