#pragma once
// Binance delisting announcements of a past span, one entry per announcement and coin.
// Runs on a backtest worker thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notices/binance_delisting_crawler.hpp"
#include "notices/board_session.hpp"

namespace kestovan::notices {

struct DelistingBacktestEntry {
  BinanceDelistingNotice notice;
  std::string symbol;
  const std::string& published_at() const { return notice.published_at; }

  bool operator==(const DelistingBacktestEntry&) const = default;
};

// Nothing unless `source` is "binance" or "all". Latest first. Catalogue and detail errors
// reach the caller; every report reaches `progress` ending in a line break.
std::vector<DelistingBacktestEntry> fetch_delisting_entries(
    BoardSession session, const std::string& source, int pages, std::optional<int> limit = std::nullopt,
    std::optional<core::DateTime> since = std::nullopt, bool fetch_body = true,
    const std::function<void(const std::string&)>& progress = {});

}  // namespace kestovan::notices
