#pragma once
// Paging one Korean board back to the start of a period.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "notices/listing_notice.hpp"

namespace kestovan::notices {

struct BoardPeriodReader {
  std::function<nlohmann::ordered_json(int page)> fetch_page{};           // raw items of one page
  std::string date_member{};                                              // raw publication time member
  std::function<bool(const std::string& title)> title_filter{};           // empty: every title
  std::function<ListingNotice(const nlohmann::ordered_json&)> build{};    // record of one item
  std::function<std::vector<SymbolPair>(const std::string&)> pairs{};     // (coin, ticker) pairs of a title
  bool keep_without_pair = false;  // Bithumb listings are kept also without a ticker
  bool take_first_pair = false;    // Upbit listings get coin and ticker here
  double wait_seconds = 0.5;       // after each page
};

// Up to MAX_AUTO_PAGES pages, ending at an empty page or one wholly before `since`; the
// records of the period (and those whose time does not parse), newest first.
std::vector<ListingNotice> collect_board_period(const BoardPeriodReader& reader, core::DateTime since,
                                                core::Sleeper& sleeper);

}  // namespace kestovan::notices
