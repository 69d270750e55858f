#pragma once
// The candles of journal trades, kept so that a journal chart never needs the network: one
// record per announcement, coin and exchange in one JSON file. Like the journal file, it is
// scanned and written in place (core/json_text), not parsed as a tree: it holds the minutes
// around every trade charted, megabytes after a while, and every merge rewrites it.
//
// Threads: one process-wide mutex guards the store. Merges and saves hold it from their
// read to the end of their write, so concurrent merges never lose each other's records;
// reads and the clearing take it too, so a clearing is never undone by a merge in flight
// and a reader never meets a half-done change.
//
// Clock: updated_at (of a record and of the file) is `clock`'s now as UTC+9 wall-clock
// text; pass the runtime's sleeper.
//
// Failures: a missing file, or one whose "charts" is not an object, reads as an empty
// store; an unparseable file reads as empty and is kept aside (".corrupt-<time>") by the
// next write. A candle row with a missing key or an unreadable value throws
// std::invalid_argument (a merge then writes nothing). Write failures throw
// core::FileWriteError.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sleeper.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::journal {

std::filesystem::path journal_candles_path(const std::filesystem::path& state_dir);

struct StoredNoticeChart {
  std::string notice_id;
  std::string symbol;
  std::string exchange;
  std::string notice_title;
  std::string notice_source;
  std::string notice_published_at;
  std::string kind = "listing";         // "warning" or "listing"
  std::string trading_start;            // ISO to the second, or empty
  std::vector<market::Candle> candles;  // ascending by time, one per time
  std::string updated_at;

  bool operator==(const StoredNoticeChart&) const = default;
};

// Records under their storage keys, in file order.
using StoredCharts = std::vector<std::pair<std::string, StoredNoticeChart>>;

// "{notice_id}|{symbol}|{exchange}"
std::string chart_storage_key(std::string_view notice_id, std::string_view symbol, std::string_view exchange);

std::optional<StoredNoticeChart> load_stored_chart(const std::filesystem::path& path, std::string_view key);
StoredCharts load_all_stored_charts(const std::filesystem::path& path);

// Merges `candles` into the record of `key` (created from `metadata` when there is none;
// otherwise the metadata's non-empty texts replace the stored ones, never the identity).
// Absent, writing nothing, when there is no record and no metadata.
std::optional<StoredNoticeChart> merge_stored_candles(const std::filesystem::path& path, core::Sleeper& clock,
                                                      std::string_view key, const std::vector<market::Candle>& candles,
                                                      const std::optional<StoredNoticeChart>& metadata);
// Stores `record` whole under `key`, stamping its updated_at.
void save_stored_chart(const std::filesystem::path& path, core::Sleeper& clock, std::string_view key,
                       StoredNoticeChart record);
// Deletes the file when it exists.
void clear_all_stored_charts(const std::filesystem::path& path);
// Moves the store to "<name>.reset-<stamp>" (a journal reset keeps the old charts); the path
// it was kept at, or absent when there was no store. Throws core::FileWriteError.
std::optional<std::filesystem::path> keep_stored_charts_aside(const std::filesystem::path& path,
                                                              std::string_view stamp);

}  // namespace kestovan::journal
