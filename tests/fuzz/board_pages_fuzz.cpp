// The boards' list and detail data: Bithumb feed items, Upbit announcement items, Binance
// catalogue articles and CMS bodies, and the titles and bodies the symbols come from.
#include <stdexcept>

#include "core/sleeper.hpp"
#include "notices/binance_delisting_crawler.hpp"
#include "notices/bithumb_notices.hpp"
#include "notices/upbit_notices.hpp"
#include "fuzz_input.hpp"

using namespace kestovan;

namespace {

// One sleeper shared by every crawler below; at namespace scope it outlives all of them.
core::ManualSleeper sleeper;

// Feeds read the page itself, then each element or member value of an array or object, one level
// deep.
template <typename Read>
void each_item(const nlohmann::ordered_json& page, Read read) {
  const auto visit = [&](const nlohmann::ordered_json& item) {
    // A std::invalid_argument refuses only that item, so the loop moves on; any other exception
    // escapes to the fuzzer as a failure.
    try {
      read(item);
    } catch (const std::invalid_argument&) {  // an item the reader documents refusing
    }
  };
  visit(page);
  if (page.is_array() || page.is_object())
    for (const auto& item : page) visit(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so built once per process and reused for every input; the base URLs are never served,
  // since only item readers run.
  static core::HttpSession session;
  static notices::bithumb::BithumbListingCrawler bithumb_listing(&session, sleeper, "http://127.0.0.1:9");
  static notices::bithumb::BithumbWarningNoticeCrawler bithumb_warning(&session, sleeper, "http://127.0.0.1:9");
  static notices::upbit::UpbitListingNoticeCrawler upbit_listing(&session, sleeper, "http://127.0.0.1:9", "http://127.0.0.1:9");
  static notices::upbit::UpbitWarningNoticeCrawler upbit_warning(&session, sleeper, "http://127.0.0.1:9", "http://127.0.0.1:9");
  static notices::BinanceDelistingCrawler binance(&session, sleeper, "http://127.0.0.1:9");

  // The text readers run on every input, JSON or not.
  const std::string_view text = fuzz::text_of(data, size);
  (void)notices::bithumb::extract_symbols(text);
  (void)notices::upbit::extract_symbols(text);
  (void)notices::extract_symbols_from_text(text);
  (void)notices::extract_symbols_from_body(text);
  (void)notices::extract_trading_pairs_from_text(text);
  (void)notices::classify_notice_category(text, text);
  (void)notices::parse_delist_datetime_from_text(text, text);

  // Read into ordered_json, the default of fuzz::json_of.
  const auto page = fuzz::json_of(text);
  // Refused or too deeply nested input stops here, so only parsed JSON reaches the item readers.
  if (page.is_discarded()) return 0;
  (void)notices::parse_cms_body_text(page);
  each_item(page, [](const auto& item) { (void)bithumb_listing.from_feed_item(item); });
  each_item(page, [](const auto& item) { (void)bithumb_warning.from_feed_item(item); });
  each_item(page, [](const auto& item) { (void)upbit_listing.from_item(item); });
  each_item(page, [](const auto& item) { (void)upbit_warning.from_item(item); });
  // A Binance article's notice also goes through the delisting readers built on it.
  each_item(page, [](const auto& item) {
    const auto notice = binance.from_article(item);
    (void)notices::to_listing_notice(notice);
    (void)notices::extract_delisting_symbols(notice);
    (void)notices::parse_delist_datetime(notice);
  });
  // Each item is also read as a delisting notice directly.
  each_item(page, [](const auto& item) {
    const auto notice = notices::BinanceDelistingNotice::from_json(item);
    (void)notices::coins_for_notice(notice);
  });
  return 0;
}
