#pragma once
// Listings of a past span from the selected Korean boards, with their bodies read so that
// trading starts resolve. Runs on a backtest worker thread.

#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "notices/board_session.hpp"
#include "notices/listing_notice.hpp"
#include "settings/config.hpp"

namespace kestovan::notices {

// Latest first. Bodies are read only for the records kept after the period filter and
// the limit; with both boards selected the result is merged by listing key.
std::vector<ListingNotice> fetch_listing_notices(BoardSession session, const settings::NoticeSources& source, int pages,
                                                 std::optional<int> limit = std::nullopt,
                                                 std::optional<core::DateTime> since = std::nullopt,
                                                 bool fetch_detail = true);

// Reads the body of each listing with its board's reader. Never throws for a body.
void enrich_listing_notices(BoardSession session, std::vector<ListingNotice>& notices);

}  // namespace kestovan::notices
