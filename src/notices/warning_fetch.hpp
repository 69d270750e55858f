#pragma once
// Caution designations of a past span from the selected Korean boards, merged across the
// boards when both are selected. Runs on a backtest worker thread.

#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "notices/board_session.hpp"
#include "notices/notice_dedup.hpp"
#include "settings/config.hpp"

namespace kestovan::notices {

// The pairs of a Korean-board notice's title, by its board's rule.
std::vector<SymbolPair> board_title_symbols(const ListingNotice& notice);

// Latest first. With `since`, each board is paged back to the period start; otherwise
// `pages` pages of each are read. Reader errors reach the caller.
std::vector<DedupedWarning> fetch_deduped_warnings(BoardSession session, const settings::NoticeSources& source,
                                                   int pages, std::optional<int> limit = std::nullopt,
                                                   std::optional<core::DateTime> since = std::nullopt);

}  // namespace kestovan::notices
