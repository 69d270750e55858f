#pragma once
// One-minute candles kept on disk per exchange and contract, so that a range fetched once
// is read back instead of fetched again. The store remembers which minutes it has asked
// the exchange about ("covered"), with the candles the exchange had for them: a covered
// minute without a candle had none (before a listing, after a delisting), so it is not
// asked for again either.
//
// Files: "<directory>/<exchange key>/<contract>.candles", one per contract, in a binary
// layout of little-endian fields (all integers signed or unsigned as named):
//
//   offset 0   8 bytes  magic "KSTCNDL1"
//          8   u32      format version (1)
//         12   u32      number of covered spans S
//         16   u64      number of candles C
//         24   S × 16   covered spans: i64 first, i64 last (UTC epoch seconds of whole
//                       minutes, both included), ascending, disjoint, not touching
//              C × 40   candles: i64 open time (UTC epoch seconds), f64 open, high, low,
//                       close; ascending, one per minute, each inside a covered span
//   end − 8    u64      checksum of every byte before it
//
// A file whose size, magic, version, checksum or order does not hold cannot be read: it is
// kept aside as "<name>.corrupt-<UTC+9 timestamp>" and its minutes are fetched again.
// Every write replaces the whole file atomically (core::write_file_atomically), so a crash
// leaves the old or the new content, never a mix. Clearing the store is deleting its
// directory while the program is not running.
//
// Thread-safe: reads and writes of one contract's file are serialised inside the store, and
// an addition merges with what another thread added in the meantime. One store per
// directory per process.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::market {

// Whole minutes first..last, both included (UTC+9 wall clock).
struct MinuteSpan {
  core::DateTime first{};
  core::DateTime last{};
  bool operator==(const MinuteSpan&) const = default;
};

struct StoredCandles {
  std::vector<MinuteSpan> covered;  // ascending, disjoint, not touching
  std::vector<Candle> candles;      // ascending, one per minute
  bool operator==(const StoredCandles&) const = default;
};

// Minutes of the current candle and of the two before it are still moving and never stored.
inline constexpr std::chrono::minutes UNSETTLED_MINUTES{3};

class CandleStore {
 public:
  explicit CandleStore(std::filesystem::path directory);

  CandleStore(const CandleStore&) = delete;
  CandleStore& operator=(const CandleStore&) = delete;

  const std::filesystem::path& directory() const noexcept { return directory_; }
  // The contract's file; characters other than ASCII letters, digits, "_" and "-" in the
  // contract name are written as "%XX".
  std::filesystem::path file_path(settings::Exchange exchange, std::string_view market) const;

  // Temporary files of writes a crash interrupted, removed; their paths for the log. Call
  // it at start, while holding the state directory's instance lock.
  std::vector<std::filesystem::path> remove_stale_temp_files() const;

  // What is kept for the contract; empty when nothing is or the file cannot be read (then
  // kept aside).
  StoredCandles load(settings::Exchange exchange, const std::string& market);
  // Marks the spans covered with the candles fetched for them (candles outside the spans
  // are left out) and writes the file. A candle of a minute already kept is replaced.
  [[nodiscard]] core::WriteResult add(settings::Exchange exchange, const std::string& market,
                                      const std::vector<MinuteSpan>& spans, const std::vector<Candle>& candles);

 private:
  std::mutex& file_mutex(const std::filesystem::path& path);
  StoredCandles read_locked(const std::filesystem::path& path);

  std::filesystem::path directory_;
  std::mutex mutexes_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>> file_mutexes_;
};

// The whole minutes of [start, end] a fetch must ask for: fetches [first, last] of the range.
using RangeFetch = std::function<std::vector<Candle>(core::DateTime first, core::DateTime last)>;

// The candles whose opening minute lies in [start, end], ascending: the store's where it
// covers the minutes, the rest from `fetch`, asked once per stretch the store lacks. What
// was fetched is added to the store, up to the last settled minute before `now` (UTC+9).
// A failing fetch throws after what was fetched before it has been stored. The store's own
// write failures are not errors of the fetch: the candles are returned all the same.
std::vector<Candle> fetch_through_store(CandleStore& store, settings::Exchange exchange, const std::string& market,
                                        core::DateTime start, core::DateTime end, core::DateTime now,
                                        const RangeFetch& fetch);

}  // namespace kestovan::market
