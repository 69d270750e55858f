#pragma once
// Paging the Korean notice boards (Bithumb, Upbit): the newest pages by count, or back to
// the start of a period. The readers supply what differs per board and category.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "notices/listing_notice.hpp"
#include "notices/reader_pace.hpp"

namespace kestovan::notices {

// The `id` of a raw list item; throws std::invalid_argument when it has none.
std::int64_t notice_item_id(const nlohmann::ordered_json& item);
// The `title` of a raw list item, "" when it has none.
std::string notice_item_title(const nlohmann::ordered_json& item);
std::string strip_trailing_slash(std::string url);

inline void append(std::vector<ListingNotice>& into, std::vector<ListingNotice> more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

struct BoardPaging {
  std::function<nlohmann::ordered_json(int page)> fetch_page{};  // raw items of one page
  std::function<bool(const std::string& title)> title_filter{};  // empty: every title
  std::function<ListingNotice(const nlohmann::ordered_json&)> build{};
  std::function<bool(ListingNotice&)> finish{};  // completes a record in place; false drops it
  core::Seconds page_pause{0.5};                 // after each page read to its end
};

// Pages 1 to `pages`, stopping at an empty page; an id met earlier in the call is skipped;
// returns at once when `limit` (absent or 0: none) records are reached. Newest first. The
// page pauses go through `pace` (a stop ends the call with ReadStopped).
std::vector<ListingNotice> page_board(const BoardPaging& board, int pages, std::optional<int> limit,
                                      const ReaderPace& pace);

struct BoardPeriodReader {
  BoardPaging paging{};
  std::string date_member{};  // the raw publication time member of an item
  std::function<std::vector<SymbolPair>(const std::string& title)> pairs{};
  bool keep_without_pair = false;  // Bithumb listings are kept also without a ticker
  bool take_first_pair = false;    // Upbit listings get coin and ticker here
};

// Up to MAX_AUTO_PAGES pages, ending at an empty page or one wholly before `since`; the
// records not published before `since` (also those whose time does not parse), newest first.
std::vector<ListingNotice> collect_board_period(const BoardPeriodReader& reader, core::DateTime since,
                                                core::Sleeper& sleeper);

}  // namespace kestovan::notices
