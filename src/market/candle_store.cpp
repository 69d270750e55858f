/*
 * Caches one-minute candles per exchange and market in a binary file, together with the minute
 * spans already fetched. The file holds a 24-byte header, then spans as pairs of epoch seconds,
 * then candles as a time and four doubles, all little-endian, and a checksum of everything before
 * it. decode refuses any file whose size, order or checksum is off, and read_locked then sets that
 * file aside and treats it as empty. add reads, merges and rewrites the file atomically under that
 * file's mutex. fetch_through_store serves a range from the file, fetches only the uncovered gaps,
 * and records only settled minutes as covered.
 */
#include "market/candle_store.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

#include <fmt/format.h>

namespace kestovan::market {

namespace fs = std::filesystem;
using core::DateTime;
using std::chrono::minutes;

namespace {

// The first eight bytes of every file, compared byte for byte by decode.
constexpr std::array<char, 8> MAGIC{'K', 'S', 'T', 'C', 'N', 'D', 'L', '1'};
// decode refuses a file of any other version.
constexpr std::uint32_t VERSION = 1;
// Eight magic bytes, a 4-byte version, a 4-byte span count and an 8-byte candle count.
constexpr std::size_t HEADER_SIZE = 24;
// Two 8-byte epoch-second fields: the first and last minute of a span.
constexpr std::size_t SPAN_SIZE = 16;
// An 8-byte epoch-second open time followed by four 8-byte doubles.
constexpr std::size_t CANDLE_SIZE = 40;
constexpr std::size_t CHECKSUM_SIZE = 8;
constexpr std::string_view EXTENSION = ".candles";

// ---- Little-endian fields ----------------------------------------------------------------

template <typename Unsigned>
void put(std::string& out, Unsigned value) {
  // The low byte is written first: a uint16 of 0x0102 appends 0x02 and then 0x01.
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Two's-complement bits are stored unchanged, and get_i64 casts them back to the same value.
void put_i64(std::string& out, std::int64_t value) { put(out, static_cast<std::uint64_t>(value)); }
// The raw bit pattern is stored, so every double reads back bit for bit.
void put_f64(std::string& out, double value) { put(out, std::bit_cast<std::uint64_t>(value)); }

template <typename Unsigned>
Unsigned get(const char* at) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // Widening through unsigned char keeps bytes of 0x80 and above from being sign-extended into
    // the higher bits.
    value |= static_cast<Unsigned>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return value;
}

std::int64_t get_i64(const char* at) { return static_cast<std::int64_t>(get<std::uint64_t>(at)); }
double get_f64(const char* at) { return std::bit_cast<double>(get<std::uint64_t>(at)); }

// Not cryptographic: tells a torn, truncated or foreign file from one this store wrote. The
// content is always a whole number of 8-byte words.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Bytes past the last whole 8-byte word would be ignored, but every field size here is a
  // multiple of 8, so none are left over.
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    hash = (hash ^ get<std::uint64_t>(bytes.data() + at)) * 0x100000001b3ULL;
    hash ^= hash >> 29;
  }
  return hash;
}

// ---- File content ------------------------------------------------------------------------

std::int64_t seconds_of(DateTime time) { return core::epoch_seconds(time); }
DateTime time_of(std::int64_t seconds) { return core::from_epoch_seconds(seconds); }

std::string encode(const StoredCandles& stored) {
  std::string out;
  // Reserves exactly the final size: with 1 span and 2 candles that is 24 + 16 + 80 + 8 = 128
  // bytes.
  out.reserve(HEADER_SIZE + stored.covered.size() * SPAN_SIZE + stored.candles.size() * CANDLE_SIZE + CHECKSUM_SIZE);
  out.append(MAGIC.data(), MAGIC.size());
  put(out, VERSION);
  put(out, static_cast<std::uint32_t>(stored.covered.size()));
  put(out, static_cast<std::uint64_t>(stored.candles.size()));
  for (const auto& span : stored.covered) {
    put_i64(out, seconds_of(span.first));
    put_i64(out, seconds_of(span.last));
  }
  for (const auto& candle : stored.candles) {
    put_i64(out, seconds_of(candle.time));
    put_f64(out, candle.open);
    put_f64(out, candle.high);
    put_f64(out, candle.low);
    put_f64(out, candle.close);
  }
  // The checksum covers everything appended so far and is appended last, so decode reads it from
  // the final eight bytes.
  put(out, checksum(out));
  return out;
}

// The content of a file this store wrote, or nothing when any check fails.
std::optional<StoredCandles> decode(std::string_view bytes) {
  // 32 bytes is the smallest valid file: a header and a checksum, with no spans and no candles.
  if (bytes.size() < HEADER_SIZE + CHECKSUM_SIZE) return std::nullopt;
  if (!std::equal(MAGIC.begin(), MAGIC.end(), bytes.begin())) return std::nullopt;
  if (get<std::uint32_t>(bytes.data() + 8) != VERSION) return std::nullopt;
  const std::uint64_t span_count = get<std::uint32_t>(bytes.data() + 12);
  const std::uint64_t candle_count = get<std::uint64_t>(bytes.data() + 16);
  // Counts that cannot fit the file are refused before any size arithmetic can overflow.
  if (candle_count > bytes.size() / CANDLE_SIZE) return std::nullopt;
  // Requires the exact size. A span count of up to 2^32−1 times 16 cannot overflow 64 bits, and
  // the candle count was bounded just above.
  if (bytes.size() != HEADER_SIZE + span_count * SPAN_SIZE + candle_count * CANDLE_SIZE + CHECKSUM_SIZE) {
    return std::nullopt;
  }
  const std::string_view content = bytes.substr(0, bytes.size() - CHECKSUM_SIZE);
  if (checksum(content) != get<std::uint64_t>(bytes.data() + content.size())) return std::nullopt;

  StoredCandles stored;
  stored.covered.reserve(span_count);
  stored.candles.reserve(candle_count);
  const char* at = bytes.data() + HEADER_SIZE;
  std::optional<std::int64_t> previous;
  for (std::uint64_t i = 0; i < span_count; ++i, at += SPAN_SIZE) {
    const std::int64_t first = get_i64(at);
    const std::int64_t last = get_i64(at + 8);
    // Each span must have first ≤ last and start after the previous span's last second;
    // overlapping or unordered spans reject the file.
    if (first > last || (previous && first <= *previous)) return std::nullopt;
    previous = last;
    stored.covered.push_back({time_of(first), time_of(last)});
  }
  previous.reset();
  for (std::uint64_t i = 0; i < candle_count; ++i, at += CANDLE_SIZE) {
    const std::int64_t open_time = get_i64(at);
    // Candle times must rise strictly, so a repeated minute rejects the file.
    if (previous && open_time <= *previous) return std::nullopt;
    previous = open_time;
    stored.candles.push_back(
        {time_of(open_time), get_f64(at + 8), get_f64(at + 16), get_f64(at + 24), get_f64(at + 32)});
  }
  return stored;
}

// Gives nothing when the file cannot be opened, its size cannot be told, or fewer bytes are read
// than it holds.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0, std::ios::beg);
  in.read(bytes.data(), size);
  if (in.gcount() != size) return std::nullopt;
  return bytes;
}

// ---- Spans and candles -------------------------------------------------------------------

// Sorted, with overlapping and touching spans joined.
std::vector<MinuteSpan> joined(std::vector<MinuteSpan> spans) {
  // Sorts by start, then extends the last span while the next one starts within a minute of its
  // end: [10:00, 10:05] and [10:06, 10:09] become [10:00, 10:09].
  std::sort(spans.begin(), spans.end(), [](const MinuteSpan& a, const MinuteSpan& b) { return a.first < b.first; });
  std::vector<MinuteSpan> result;
  for (const auto& span : spans) {
    if (!result.empty() && span.first <= result.back().last + minutes{1}) {
      result.back().last = std::max(result.back().last, span.last);
    } else {
      result.push_back(span);
    }
  }
  return result;
}

bool inside(const std::vector<MinuteSpan>& spans, DateTime time) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const MinuteSpan& span) { return span.first <= time && time <= span.last; });
}

// Both ascending and one per minute; of two candles of one minute the added one wins.
std::vector<Candle> merged(const std::vector<Candle>& kept, const std::vector<Candle>& added) {
  std::vector<Candle> result;
  result.reserve(kept.size() + added.size());
  auto k = kept.begin();
  auto a = added.begin();
  while (k != kept.end() || a != added.end()) {
    // A kept candle is taken while added is used up or the kept one is earlier. Otherwise the
    // added candle is taken and a kept candle of the same minute is skipped.
    if (a == added.end() || (k != kept.end() && k->time < a->time)) {
      result.push_back(*k++);
    } else {
      if (k != kept.end() && k->time == a->time) ++k;
      result.push_back(*a++);
    }
  }
  return result;
}

// The parts of [first, last] that no span covers, ascending.
std::vector<MinuteSpan> missing(const std::vector<MinuteSpan>& covered, DateTime first, DateTime last) {
  // Expects `covered` sorted and joined. With covered [10:03, 10:05], first 10:00 and last 10:10,
  // the gaps are [10:00, 10:02] and [10:06, 10:10].
  std::vector<MinuteSpan> gaps;
  DateTime next = first;
  for (const auto& span : covered) {
    if (span.last < next) continue;
    if (span.first > last) break;
    if (span.first > next) gaps.push_back({next, span.first - minutes{1}});
    next = span.last + minutes{1};
    // When a span reaches `last`, no trailing gap is added.
    if (next > last) return gaps;
  }
  gaps.push_back({next, last});
  return gaps;
}

// Every other character is written as % and two uppercase hex digits, so '/' becomes "%2F" and the
// file name holds no path separator.
bool safe_file_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

CandleStore::CandleStore(fs::path directory) : directory_(std::move(directory)) {}

fs::path CandleStore::file_path(settings::Exchange exchange, std::string_view market) const {
  std::string name;
  for (const char c : market) {
    if (safe_file_char(c)) {
      name.push_back(c);
    } else {
      name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  name += EXTENSION;
  // The path is <directory>/<exchange text>/<escaped market>.candles.
  return directory_ / std::string(settings::to_text(exchange)) / name;
}

// Exchanges without a folder are skipped. Returns the paths the core helper removed.
std::vector<fs::path> CandleStore::remove_stale_temp_files() const {
  std::vector<fs::path> removed;
  for (const auto exchange : settings::EXCHANGES) {
    const fs::path folder = directory_ / std::string(settings::to_text(exchange));
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    for (auto& path : core::remove_stale_temp_files(folder)) removed.push_back(std::move(path));
  }
  return removed;
}

// Creates one mutex per path string on first use and never removes it. The unique_ptr keeps the
// mutex's address fixed, so the returned reference survives later insertions into the map.
std::mutex& CandleStore::file_mutex(const fs::path& path) {
  const std::lock_guard lock(mutexes_mutex_);
  auto& slot = file_mutexes_[path.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// A missing file and an undecodable one both give empty content, so all their minutes count as
// uncovered.
StoredCandles CandleStore::read_locked(const fs::path& path) {
  const auto bytes = read_bytes(path);
  if (!bytes) return {};
  if (auto stored = decode(*bytes)) return std::move(*stored);
  // Unreadable: kept aside for whoever wants to look at it; its minutes are fetched again.
  // Should even that fail, the next write replaces it.
  (void)core::keep_corrupt_file_aside(path);
  return {};
}

StoredCandles CandleStore::load(settings::Exchange exchange, const std::string& market) {
  const fs::path path = file_path(exchange, market);
  const std::lock_guard lock(file_mutex(path));
  return read_locked(path);
}

core::WriteResult CandleStore::add(settings::Exchange exchange, const std::string& market,
                                   const std::vector<MinuteSpan>& spans, const std::vector<Candle>& candles) {
  // With no spans nothing is read or written, and a default WriteResult is returned.
  if (spans.empty()) return {};
  const fs::path path = file_path(exchange, market);
  const std::lock_guard lock(file_mutex(path));
  // The read happens under the same lock as the write, so two adds to one file cannot drop each
  // other's candles.
  StoredCandles stored = read_locked(path);

  std::vector<Candle> added;
  for (const auto& candle : candles) {
    // Only candles inside the given spans are kept, so the file never holds candles outside its
    // covered spans.
    if (inside(spans, candle.time)) added.push_back(candle);
  }
  // Sorting and std::unique leave one candle per minute. Because std::sort is not stable, which of
  // several same-minute candles survives is not fixed.
  std::sort(added.begin(), added.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  added.erase(
      std::unique(added.begin(), added.end(), [](const Candle& a, const Candle& b) { return a.time == b.time; }),
      added.end());

  std::vector<MinuteSpan> covered = stored.covered;
  covered.insert(covered.end(), spans.begin(), spans.end());
  stored.covered = joined(std::move(covered));
  stored.candles = merged(stored.candles, added);
  return core::write_file_atomically(path, encode(stored));
}

std::vector<Candle> fetch_through_store(CandleStore& store, settings::Exchange exchange, const std::string& market,
                                        DateTime start, DateTime end, DateTime now, const RangeFetch& fetch) {
  // Rounds start up and end down to whole minutes: start 10:00:30 and end 10:05:00 give 10:01
  // through 10:05. A range inside one minute gives first > last and an empty result.
  const DateTime first = std::chrono::ceil<minutes>(start);
  const DateTime last = std::chrono::floor<minutes>(end);
  if (first > last) return {};
  // Minutes after settled_last are fetched and returned but never recorded as covered.
  const DateTime settled_last = std::chrono::floor<minutes>(now) - UNSETTLED_MINUTES;

  StoredCandles stored = store.load(exchange, market);
  std::vector<Candle> result;
  for (const auto& candle : stored.candles) {
    if (candle.time >= first && candle.time <= last) result.push_back(candle);
  }

  std::vector<MinuteSpan> fetched_spans;
  std::vector<Candle> fetched;
  // Clips each fetched span at settled_last and drops spans that start after it. add then discards
  // fetched candles outside the clipped spans, so unsettled minutes are fetched again next time.
  const auto keep_settled = [&] {
    std::vector<MinuteSpan> settled;
    for (const auto& span : fetched_spans) {
      if (span.first <= settled_last) settled.push_back({span.first, std::min(span.last, settled_last)});
    }
    // The store is a cache: a failed write costs a fetch next time, not these candles.
    (void)store.add(exchange, market, settled, fetched);
  };
  try {
    // A gap is recorded only after its fetch returns, so a gap whose fetch throws stays uncovered.
    for (const auto& gap : missing(stored.covered, first, last)) {
      auto candles = fetch(gap.first, gap.last);
      fetched_spans.push_back(gap);
      fetched.insert(fetched.end(), candles.begin(), candles.end());
    }
  } catch (...) {
    keep_settled();
    throw;
  }
  keep_settled();

  // Fetched candles win over stored ones of the same minute, since merged prefers its second
  // argument.
  result = merged(result, fetched);
  return result;
}

}  // namespace kestovan::market
