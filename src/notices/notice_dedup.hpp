#pragma once
// When two announcements are one event. Bithumb and Upbit often announce the same caution
// designation or listing; these keys make it trade once, live (remembered across restarts)
// and in backtests (merging the boards' results).

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "notices/listing_notice.hpp"

namespace kestovan::notices {

// One caution designation of one coin after merging the boards.
struct DedupedWarning {
  ListingNotice notice;           // the earliest-published announcement of the event
  std::string symbol;             // the ticker as first met
  std::set<std::string> sources;  // boards that announced it

  // "both" for more than one board, else the one board.
  std::string source_key() const;
  // "빗썸+업비트" for more than one board, else the board's label.
  std::string source_label() const;

  bool operator==(const DedupedWarning&) const = default;
};

using SymbolExtractor = std::function<std::vector<SymbolPair>(const ListingNotice&)>;

// "ABC:2024-06-20": the ticker upper-cased and the publication date.
std::string warning_dedup_key(std::string_view symbol, std::string_view published_at);

// Latest first by publication text; equal times keep the order their keys were met in.
std::vector<DedupedWarning> dedupe_warnings(const std::vector<ListingNotice>& notices,
                                            const SymbolExtractor& extract_symbols_fn);

// "BTC:2024-06-20 14:00": the trading-start minute, else the publication minute, else the
// publication date.
std::string listing_dedup_key(std::string_view symbol, std::optional<core::DateTime> trading_start,
                              std::string_view published_at);
// Nothing for a notice without a ticker.
std::optional<std::string> listing_dedup_key_for_notice(const ListingNotice& notice);

// One notice per listing key (the earliest published), latest first.
std::vector<ListingNotice> dedupe_listings(const std::vector<ListingNotice>& notices);

}  // namespace kestovan::notices
