/*
 * Saves and loads two session files as JSON: the loaded backtest cases with their candles, and the
 * chart items with their trades. Saving builds the whole document in one pre-sized string, with
 * the small objects dumped compactly by nlohmann and their closing brace cut off, the candle
 * arrays printed by hand, and the result written in one atomic write. Loading maps the file
 * read-only and walks it with JsonCursor: candle arrays are parsed straight into Candle values,
 * and every other member is handed to nlohmann and then converted with checks. Any defect becomes
 * one SessionLoadError prefixed with the file's path, and unknown top-level keys are skipped.
 */
#include "backtest/backtest_sessions.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"

namespace kestovan::backtest {

namespace fs = std::filesystem;
using core::DateTime;
using nlohmann::ordered_json;

// Both paths are rebuilt from settings::state_dir on each call rather than kept.
fs::path DEFAULT_OHLCV_CACHE() { return settings::state_dir() / settings::OHLCV_SESSION_FILE_NAME; }
fs::path DEFAULT_CHART_CACHE() { return settings::state_dir() / settings::CHART_SESSION_FILE_NAME; }

namespace {

// ---- writing ------------------------------------------------------------------------------
//
// Small objects (announcements, markets, trades, the header) go through nlohmann and the
// shared compact dump; the candle arrays are printed here directly. Numbers use nlohmann's
// own shortest round-trip printer, so the file is byte for byte what a dump of the whole
// document would give.

ordered_json datetime_json(DateTime time) { return core::to_iso(time); }

// An absent time is written as JSON null, and optional_datetime_of reads null, a missing key or an
// empty text back as absent.
ordered_json optional_datetime_json(const std::optional<DateTime>& time) {
  return time ? datetime_json(*time) : ordered_json(nullptr);
}

// The exchange is stored as its settings text; market_of maps it back with exchange_from_text and
// rejects names it does not know.
ordered_json market_json(const market::ExchangeMarket& market) {
  ordered_json data = ordered_json::object();
  data["exchange"] = settings::to_text(market.exchange);
  data["symbol"] = market.symbol;
  data["market"] = market.market;
  return data;
}

// return_pct_min and return_pct_max are written only as a pair. is_open is not stored, and
// trade_of sets it to false on load.
ordered_json trade_json(const TradeResult& trade) {
  ordered_json data = ordered_json::object();
  data["strategy_id"] = trade.strategy_id;
  data["strategy_label"] = trade.strategy_label;
  data["symbol"] = trade.symbol;
  data["exchange"] = trade.exchange;
  data["side"] = to_text(trade.side);
  data["notice_title"] = trade.notice_title;
  data["notice_source"] = trade.notice_source;
  data["entry_time"] = datetime_json(trade.entry_time);
  data["exit_time"] = datetime_json(trade.exit_time);
  data["entry_price"] = trade.entry_price;
  data["exit_price"] = trade.exit_price;
  data["exit_reason"] = to_text(trade.exit_reason);
  data["return_pct"] = trade.return_pct;
  data["stop_loss_price"] = trade.stop_loss_price;
  data["take_profit_price"] = trade.take_profit_price;
  if (trade.return_pct_min && trade.return_pct_max) {
    data["return_pct_min"] = *trade.return_pct_min;
    data["return_pct_max"] = *trade.return_pct_max;
  }
  return data;
}

// Expects a value below 100 and always writes two characters: 7 gives "07", 42 gives "42".
void put_two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// "%Y-%m-%dT%H:%M:%S", as core::to_iso writes it; 19 characters for the years 0 to 9999.
char* put_iso(char* out, DateTime time) {
  using namespace std::chrono;
  // Flooring to days keeps time minus day non-negative, also for times before the epoch, so the
  // hour, minute and second below never go negative.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // Years that do not fit four digits go through core::to_iso, and the fixed layout below is
  // skipped.
  if (year < 0 || year > 9999) {
    const std::string text = core::to_iso(time);  // at most 21 characters ("-32767-…")
    return std::copy_n(text.data(), text.size(), out);
  }
  // The count since midnight is split into hours, minutes and seconds below: 45296 gives
  // 45296/3600 = 12, 45296/60%60 = 34, 45296%60 = 56, so "12:34:56".
  const auto seconds_of_day = static_cast<unsigned>((time - day).count());
  // The year is written as two pairs, zero-padded to four digits: 987 gives "09" and "87", so
  // "0987".
  put_two_digits(out, static_cast<unsigned>(year) / 100);
  put_two_digits(out + 2, static_cast<unsigned>(year) % 100);
  out[4] = '-';
  put_two_digits(out + 5, static_cast<unsigned>(date.month()));
  out[7] = '-';
  put_two_digits(out + 8, static_cast<unsigned>(date.day()));
  out[10] = 'T';
  put_two_digits(out + 11, seconds_of_day / 3600);
  out[13] = ':';
  put_two_digits(out + 14, seconds_of_day / 60 % 60);
  out[16] = ':';
  put_two_digits(out + 17, seconds_of_day % 60);
  return out + 19;
}

// nlohmann's printer needs 25 characters at most; NaN and infinities become null, as in
// nlohmann's dump.
char* put_number(char* out, double value) {
  // The end bound of out + 32 lies above the 25 characters the printer can use, so the caller's
  // buffer must leave that much room.
  if (!std::isfinite(value)) return std::copy_n("null", 4, out);
  return nlohmann::detail::to_chars(out, out + 32, value);
}

// N - 1 drops the literal's terminating NUL, so only the visible characters are copied.
template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
  return std::copy_n(text, N - 1, out);
}

// Each candle is formatted into a stack buffer and appended in one call. At most about 165 bytes
// are needed: a comma, the fixed key texts, a time of up to 21 characters and four numbers of up
// to 25 each, which stays within the 256 bytes.
void append_candles(std::string& out, const std::vector<Candle>& candles) {
  out += '[';
  std::array<char, 256> text{};
  for (std::size_t i = 0; i < candles.size(); ++i) {
    const Candle& candle = candles[i];
    char* end = text.data();
    // The separating comma goes into the same buffer, so the first candle has none and every later
    // one is preceded by one.
    if (i > 0) *end++ = ',';
    end = put(end, R"({"time":")");
    end = put_iso(end, candle.time);
    end = put(end, R"(","open":)");
    end = put_number(end, candle.open);
    end = put(end, R"(,"high":)");
    end = put_number(end, candle.high);
    end = put(end, R"(,"low":)");
    end = put_number(end, candle.low);
    end = put(end, R"(,"close":)");
    end = put_number(end, candle.close);
    *end++ = '}';
    out.append(text.data(), static_cast<std::size_t>(end - text.data()));
  }
  out += ']';
}

// Writes `head` without its closing brace, ready for more members.
void append_open_object(std::string& out, const ordered_json& head) {
  // The compact dump ends with '}', and dropping that last character leaves the object open for
  // more members. For an empty head, "{}" becomes "{" and no comma follows, so the next member
  // starts right after the brace.
  const std::string text = core::dump_json(head, core::JsonStyle::compact);
  out.append(text, 0, text.size() - 1);
  if (!head.empty()) out += ',';
}

// `head` followed by "candles", closed.
void append_case(std::string& out, const ordered_json& head, const std::vector<Candle>& candles) {
  // The candles always come as the object's last member, after all of head's members.
  append_open_object(out, head);
  out += R"("candles":)";
  append_candles(out, candles);
  out += '}';
}

// Writes "key":[...] with no leading comma, so callers put commas between consecutive arrays. The
// key is copied unescaped, and every caller passes a plain literal.
template <typename Item, typename Append>
void append_array(std::string& out, std::string_view key, const std::vector<Item>& items, Append append_item) {
  out += '"';
  out += key;
  out += R"(":[)";
  bool first = true;
  for (const Item& item : items) {
    if (!first) out += ',';
    first = false;
    append_item(item);
  }
  out += ']';
}

// Sums the candles of all items; this is used only to size the output buffer.
std::size_t candle_count(const auto& items) {
  std::size_t count = 0;
  for (const auto& item : items) count += item.candles.size();
  return count;
}

// A session's text is tens of megabytes, filled once. Huge pages spare the page fault per
// 4 KiB that a fresh buffer otherwise costs on first touch (a hint; ignored where the
// system has none).
std::string session_buffer(std::size_t candles) {
  std::string out;
  // Reserves 4096 bytes for the header plus 110 per candle. For 200000 candles that is 22,004,096
  // bytes.
  out.reserve(4096 + 110 * candles);  // a candle takes about 100 bytes
  // Only whole 2 MiB pages inside the reserved block are advised: first rounds the start up and
  // last rounds the end down. With begin at 4096 and a 5 MiB capacity, first is 2 MiB and last is
  // 4 MiB, so one huge page is advised. madvise's result is ignored.
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + out.capacity()) & ~(huge_page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  return out;
}

// A failed write is raised as core::FileWriteError carrying the error's text, so the session is
// either fully written or reported as not written.
void write_session(const fs::path& path, const std::string& bytes) {
  if (auto result = core::write_file_atomically(path, bytes); !result) throw core::FileWriteError(result.error);
}

// ---- reading ------------------------------------------------------------------------------

[[noreturn]] void fail(const std::string& message) { throw SessionLoadError(message); }

// A forward reader over the file's text. Candle arrays are read member by member into
// values; every other value is cut out as its text and handed to nlohmann, which also
// checks it. Any defect of the text ends in SessionLoadError with the byte offset.
class JsonCursor {
 public:
  // Holds only a view: the text must outlive the cursor, and in load_session the FileText does.
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // The offset is the cursor's position when the failure is found, which for a bad value may lie
  // inside it or just past it.
  [[noreturn]] void fail_here(std::string_view what) const { fail(fmt::format("{} at byte {}", what, pos_)); }

  // Only the four JSON whitespace characters are skipped.
  void skip_blanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  // Fails at the end of the text, so every caller that peeks may assume a character is there.
  char peek() {
    skip_blanks();
    if (pos_ >= text_.size()) fail_here("invalid JSON: unexpected end");
    return text_[pos_];
  }

  void expect(char c) {
    if (peek() != c) fail_here(fmt::format("invalid JSON: expected '{}'", c));
    ++pos_;
  }

  // After the document, only whitespace may follow.
  void expect_end() {
    skip_blanks();
    if (pos_ != text_.size()) fail_here("invalid JSON: text after the document");
  }

  // Calls on_member(key) with the cursor before each member's value; the callback reads it.
  template <typename OnMember>
  void read_object(std::string_view what, OnMember&& on_member) {
    // on_member must consume exactly one value. If it reads too little or too much, the next peek
    // sees the wrong character and the object fails.
    if (peek() != '{') fail_here(fmt::format("{}: not an object", what));
    ++pos_;
    if (peek() == '}') {
      ++pos_;
      return;
    }
    std::string storage;
    while (true) {
      // After a comma a key is required, so a trailing comma as in {"a":1,} fails with "expected a
      // key".
      if (peek() != '"') fail_here("invalid JSON: expected a key");
      // The key may be a view into storage, which the next key overwrites, so callbacks may use it
      // only during their own call.
      const std::string_view key = read_text(storage);
      expect(':');
      on_member(key);
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect('}');
      return;
    }
  }

  // Calls on_element() with the cursor before each element.
  template <typename OnElement>
  void read_array(std::string_view what, OnElement&& on_element) {
    // A trailing comma as in [1,] is left to the element reader, which then meets ']' and rejects
    // it.
    if (peek() != '[') fail_here(fmt::format("{}: not an array", what));
    ++pos_;
    if (peek() == ']') {
      ++pos_;
      return;
    }
    while (true) {
      on_element();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      expect(']');
      return;
    }
  }

  // A JSON text. Plain ASCII without escapes is returned in place; anything else is
  // decoded (and checked) by nlohmann into `storage`.
  std::string_view read_text(std::string& storage, std::string_view what = "value") {
    // Fast path: the closing quote is searched for, stopping at a backslash, a control character
    // or a non-ASCII byte. Anything else is cut out by skip_value and parsed by nlohmann, which
    // decodes escapes and checks the text. An unterminated text also takes that path and fails
    // there.
    if (peek() != '"') fail_here(fmt::format("{}: not a text", what));
    const std::size_t start = pos_ + 1;
    for (std::size_t i = start; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') {
        pos_ = i + 1;
        // The returned view points into the file itself, so no copy is made for plain keys and
        // candle times.
        return text_.substr(start, i - start);
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    storage = parse_span(skip_value()).get<std::string>();
    return storage;
  }

  // The JSON number grammar is checked by hand before std::from_chars, which alone would also take
  // forms JSON forbids. "012" fails on the leading zero, "1." and "1e" fail for lack of digits,
  // and "-0.5e+3" passes and gives -500.
  double read_number(std::string_view what) {
    skip_blanks();
    const std::size_t start = pos_;
    std::size_t i = pos_;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
      return i - from;
    };
    if (i < text_.size() && text_[i] == '-') ++i;
    const bool leading_zero = i < text_.size() && text_[i] == '0';
    const std::size_t whole = digits();
    bool valid = whole > 0 && !(leading_zero && whole > 1);
    if (valid && i < text_.size() && text_[i] == '.') {
      ++i;
      valid = digits() > 0;
    }
    if (valid && i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      valid = digits() > 0;
    }
    if (!valid) fail_here(fmt::format("{}: not a number", what));
    double value = 0.0;
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + i, value);
    // from_chars flags values that do not fit a double, such as 1e999, and the end check makes
    // sure every validated character was used.
    if (error != std::errc() || end != text_.data() + i) fail_here(fmt::format("{}: number out of range", what));
    pos_ = i;
    return value;
  }

  // Any value, parsed by nlohmann.
  ordered_json read_value() { return parse_span(skip_value()); }

 private:
  // The text of the next value; only its extent is found here.
  std::string_view skip_value() {
    // Finds only the extent of the next value, by counting brackets and quotes, and leaves full
    // checking to nlohmann. A scalar ends before the first comma, whitespace or closing bracket at
    // depth zero, which stays for the caller: at "12," the span is "12". Brackets are counted
    // without matching their kinds, so a pair like {] reaches nlohmann's parse.
    const std::size_t start = (skip_blanks(), pos_);
    int depth = 0;
    bool in_text = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (in_text) {
        if (c == '\\') {
          // A backslash skips the next character, so an escaped quote does not end the text.
          ++pos_;
        } else if (c == '"') {
          in_text = false;
          if (depth == 0) return text_.substr(start, pos_ - start);
        }
        continue;
      }
      if (c == '"') {
        in_text = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) {
          --pos_;
          return text_.substr(start, pos_ - start);
        }
        if (--depth == 0) return text_.substr(start, pos_ - start);
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
        --pos_;
        return text_.substr(start, pos_ - start);
      }
    }
    // Running out of text inside a text or an open container fails. A bare scalar that reaches the
    // end of the text is returned whole.
    if (in_text || depth > 0) fail_here("invalid JSON: unexpected end");
    return text_.substr(start);
  }

  // The offset in the message is the position just past the span that failed to parse.
  ordered_json parse_span(std::string_view span) const {
    ordered_json value = core::parse_json_or_discarded<ordered_json>(span);
    if (value.is_discarded()) fail(fmt::format("invalid JSON before byte {}", pos_));
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The bytes of a session file, mapped read-only (no copy of tens of megabytes). Saves
// rename a new file over the old one and never rewrite it in place, so the mapped bytes
// stay as they were while they are read.
class FileText {
 public:
  // refuse closes the descriptor itself before throwing, because a constructor that throws never
  // runs the destructor.
  explicit FileText(const fs::path& path) {
    const auto refuse = [&](std::string_view why) {
      if (fd_ >= 0) ::close(fd_);
      fail(fmt::format("cannot read {}: {}", path.string(), why));
    };
    // Only the reason text of a failed open is used; the failure kind is not looked at.
    core::ReadFailure failure = core::ReadFailure::none;
    std::string reason;
    fd_ = core::open_state_file(path, failure, reason);
    if (fd_ < 0) refuse(reason);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) refuse(std::strerror(errno));
    size_ = static_cast<std::size_t>(info.st_size);
    // A mapping of length zero is not possible, so an empty file keeps data_ null, text() gives an
    // empty view, and the reader then fails with "unexpected end".
    if (size_ == 0) return;
    // MAP_POPULATE faults the pages in during the call, so reading the tens of megabytes does not
    // fault page by page.
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
    if (data == MAP_FAILED) refuse(std::strerror(errno));
    data_ = static_cast<const char*>(data);
  }
  // Unmaps only when a mapping was made, as it was not for an empty file, and then closes the
  // descriptor.
  ~FileText() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    ::close(fd_);
  }
  // Copies are forbidden because the object owns a descriptor and a mapping, and two owners would
  // unmap and close them twice.
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  // Valid only while this FileText lives.
  std::string_view text() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  int fd_ = -1;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// ---- conversions of the small values ------------------------------------------------------

const ordered_json& required(const ordered_json& object, const char* key, std::string_view what) {
  const auto found = object.find(key);
  if (found == object.end()) fail(fmt::format("{}: missing \"{}\"", what, key));
  return *found;
}

// A key holding null counts as missing, so callers treat both the same way.
const ordered_json* optional_member(const ordered_json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::string text_of(const ordered_json& value, std::string_view what) {
  if (!value.is_string()) fail(fmt::format("{}: not a text", what));
  return value.get<std::string>();
}

// Any JSON number passes, integers included, and it is converted to double.
double number_of(const ordered_json& value, std::string_view what) {
  if (!value.is_number()) fail(fmt::format("{}: not a number", what));
  return value.get<double>();
}

// The date parser's InvalidDateTime is turned into a SessionLoadError that names the field and
// quotes its text.
DateTime datetime_of_text(std::string_view text, std::string_view what) {
  try {
    return core::parse_iso(text);
  } catch (const core::InvalidDateTime&) {
    fail(fmt::format("{}: not a date-time: \"{}\"", what, text));
  }
}

DateTime datetime_of(const ordered_json& value, std::string_view what) {
  if (!value.is_string()) fail(fmt::format("{}: not a date-time text", what));
  return datetime_of_text(value.get_ref<const std::string&>(), what);
}

// Missing, null or empty: absent.
std::optional<DateTime> optional_datetime_of(const ordered_json& object, const char* key, std::string_view what) {
  const ordered_json* value = optional_member(object, key);
  if (value == nullptr || (value->is_string() && value->get_ref<const std::string&>().empty())) return std::nullopt;
  return datetime_of(*value, fmt::format("{}: {}", what, key));
}

std::string required_text(const ordered_json& object, const char* key, std::string_view what) {
  return text_of(required(object, key, what), fmt::format("{}: {}", what, key));
}

// A meta text: missing or null gives the default.
std::string meta_text(const ordered_json& value, std::string fallback, std::string_view key) {
  if (value.is_null()) return fallback;
  return text_of(value, key);
}

// Every problem is reported under "<what>: market_info", for example "listing case 2: market_info:
// missing \"symbol\"".
market::ExchangeMarket market_of(const ordered_json& value, std::string_view what) {
  const std::string where = fmt::format("{}: market_info", what);
  if (!value.is_object()) fail(fmt::format("{}: not an object", where));
  const std::string key = required_text(value, "exchange", where);
  const auto exchange = settings::exchange_from_text(key);
  if (!exchange) fail(fmt::format("{}: unknown exchange \"{}\"", where, key));
  return {*exchange, required_text(value, "symbol", where), required_text(value, "market", where)};
}

// The records' own readers ignore unknown keys; a stored announcement must not have any.
void check_fields(const ordered_json& value, const ordered_json& fields_of_record, std::string_view what) {
  if (!value.is_object()) fail(fmt::format("{}: notice: not an object", what));
  for (const auto& [key, member] : value.items()) {
    if (!fields_of_record.contains(key)) fail(fmt::format("{}: notice: unknown field \"{}\"", what, key));
  }
}

notices::ListingNotice listing_notice_of(const ordered_json& value, std::string_view what) {
  // The list of allowed fields is built once, on the first call, by static initialisation.
  static const ordered_json fields = notices::ListingNotice{}.to_json();
  check_fields(value, fields, what);
  try {
    return notices::ListingNotice::from_json(value);
  } catch (const std::invalid_argument& error) {
    fail(fmt::format("{}: {}", what, error.what()));
  }
}

notices::BinanceDelistingNotice delisting_notice_of(const ordered_json& value, std::string_view what) {
  static const ordered_json fields = notices::BinanceDelistingNotice{}.to_json();
  check_fields(value, fields, what);
  try {
    return notices::BinanceDelistingNotice::from_json(value);
  } catch (const std::invalid_argument& error) {
    fail(fmt::format("{}: {}", what, error.what()));
  }
}

// A missing or null "sources" gives an empty set. Duplicate entries collapse, and the set keeps
// them sorted.
std::set<std::string> sources_of(const ordered_json& object, std::string_view what) {
  std::set<std::string> sources;
  const ordered_json* value = optional_member(object, "sources");
  if (value == nullptr) return sources;
  if (!value->is_array()) fail(fmt::format("{}: sources: not an array", what));
  for (const auto& source : *value) sources.insert(text_of(source, fmt::format("{}: sources", what)));
  return sources;
}

// The text is matched against to_text of each side, so the accepted spelling is whatever the
// writer uses.
Side side_of(const ordered_json& value, std::string_view what) {
  const std::string text = text_of(value, what);
  if (text == to_text(Side::LONG)) return Side::LONG;
  if (text == to_text(Side::SHORT)) return Side::SHORT;
  fail(fmt::format("{}: unknown side \"{}\"", what, text));
}

// Tries the four reasons in turn; any other text fails and is quoted in the error.
ExitReason exit_reason_of(const ordered_json& value, std::string_view what) {
  const std::string text = text_of(value, what);
  for (const ExitReason reason : {ExitReason::TIME, ExitReason::STOP_LOSS, ExitReason::TAKE_PROFIT, ExitReason::OPEN}) {
    if (text == to_text(reason)) return reason;
  }
  fail(fmt::format("{}: unknown exit reason \"{}\"", what, text));
}

// The strategy id is taken from "strategy_id", or from "strategy" when the first is missing, null
// or empty. {"strategy_id":"","strategy":"s1"} gives "s1", and if both are empty the id stays as
// the default of TradeResult.
TradeResult trade_of(const ordered_json& value, std::string_view what) {
  if (!value.is_object()) fail(fmt::format("{}: not an object", what));
  const auto number = [&](const char* key) {
    return number_of(required(value, key, what), fmt::format("{}: {}", what, key));
  };
  TradeResult trade;
  for (const char* key : {"strategy_id", "strategy"}) {
    if (const ordered_json* id = optional_member(value, key)) {
      trade.strategy_id = text_of(*id, fmt::format("{}: {}", what, key));
      if (!trade.strategy_id.empty()) break;
    }
  }
  trade.strategy_label = required_text(value, "strategy_label", what);
  trade.symbol = required_text(value, "symbol", what);
  trade.exchange = required_text(value, "exchange", what);
  trade.side = side_of(required(value, "side", what), fmt::format("{}: side", what));
  trade.notice_title = required_text(value, "notice_title", what);
  trade.notice_source = required_text(value, "notice_source", what);
  trade.entry_time = datetime_of(required(value, "entry_time", what), fmt::format("{}: entry_time", what));
  trade.exit_time = datetime_of(required(value, "exit_time", what), fmt::format("{}: exit_time", what));
  trade.entry_price = number("entry_price");
  trade.exit_price = number("exit_price");
  trade.exit_reason = exit_reason_of(required(value, "exit_reason", what), fmt::format("{}: exit_reason", what));
  trade.return_pct = number("return_pct");
  trade.stop_loss_price = number("stop_loss_price");
  trade.take_profit_price = number("take_profit_price");
  if (const ordered_json* low = optional_member(value, "return_pct_min")) {
    trade.return_pct_min = number_of(*low, fmt::format("{}: return_pct_min", what));
  }
  if (const ordered_json* high = optional_member(value, "return_pct_max")) {
    trade.return_pct_max = number_of(*high, fmt::format("{}: return_pct_max", what));
  }
  // is_open is not part of the stored trade, so every trade read here is marked as not open.
  trade.is_open = false;
  return trade;
}

// ---- reading the big arrays ---------------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SS" as the writer puts it, read without the general ISO reader;
// anything else goes through core::parse_iso.
DateTime candle_time(std::string_view text) {
  // The fast path takes only a 19-character text with digits wherever the shape has 'd'. date.ok()
  // rejects impossible days and months, and the hour, minute and second checks reject values such
  // as 24 or 60. Whatever fails here is handed to core::parse_iso, which accepts or rejects it by
  // its own rules.
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  bool plain = text.size() == shape.size();
  for (std::size_t i = 0; plain && i < shape.size(); ++i) {
    plain = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
  }
  if (plain) {
    const auto number = [&](std::size_t at, std::size_t width) {
      int value = 0;
      for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
      return value;
    };
    using namespace std::chrono;
    const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                              day{static_cast<unsigned>(number(8, 2))}};
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (date.ok() && hour < 24 && minute < 60 && second < 60) {
      return local_days{date} + hours{hour} + minutes{minute} + seconds{second};
    }
  }
  return datetime_of_text(text, "candle time");
}

// The thread_local buffer keeps its capacity across calls, so after the largest case no more
// growth is needed.
std::vector<Candle> read_candles(JsonCursor& cursor, std::string_view what) {
  // Filled first, then copied once into a vector of the exact size, instead of growing
  // every case's vector step by step.
  thread_local std::vector<Candle> buffer;
  buffer.clear();
  std::string storage;
  cursor.read_array(what, [&] {
    Candle candle;
    // Each member sets one bit, and all five together make 31. A candle without "low" ends with
    // 1+2+4+16 = 23 and fails. A repeated key overwrites the earlier value, and unknown keys are
    // read and dropped.
    unsigned seen = 0;
    cursor.read_object("candle", [&](std::string_view key) {
      if (key == "time") {
        candle.time = candle_time(cursor.read_text(storage, "candle time"));
        seen |= 1u;
      } else if (key == "open") {
        candle.open = cursor.read_number("candle open");
        seen |= 2u;
      } else if (key == "high") {
        candle.high = cursor.read_number("candle high");
        seen |= 4u;
      } else if (key == "low") {
        candle.low = cursor.read_number("candle low");
        seen |= 8u;
      } else if (key == "close") {
        candle.close = cursor.read_number("candle close");
        seen |= 16u;
      } else {
        cursor.read_value();
      }
    });
    if (seen != 31u) cursor.fail_here(fmt::format("{}: candle without time, open, high, low or close", what));
    buffer.push_back(candle);
  });
  // The copy gives a vector of the exact size and leaves the buffer's capacity for the next array.
  return {buffer.begin(), buffer.end()};
}

// A case or chart object: its candles read by the cursor, every other member as a JSON value.
ordered_json read_item(JsonCursor& cursor, std::string_view what, std::vector<Candle>& candles, bool& has_candles) {
  ordered_json members = ordered_json::object();
  has_candles = false;
  cursor.read_object(what, [&](std::string_view key) {
    if (key == "candles") {
      candles = read_candles(cursor, fmt::format("{}: candles", what));
      has_candles = true;
    } else {
      members[std::string(key)] = cursor.read_value();
    }
  });
  return members;
}

// index is the case's position in its array and is used only in error labels such as "warning case
// 0".
WarningBacktestCase read_warning_case(JsonCursor& cursor, std::size_t index) {
  const std::string what = fmt::format("warning case {}", index);
  WarningBacktestCase item;
  bool has_candles = false;
  const ordered_json members = read_item(cursor, what, item.candles, has_candles);
  // For cases the candles are required, while read_chart accepts a chart without them and leaves
  // its candles empty.
  if (!has_candles) fail(fmt::format("{}: missing \"candles\"", what));
  item.entry.notice = listing_notice_of(required(members, "notice", what), what);
  item.entry.symbol = required_text(members, "symbol", what);
  item.entry.sources = sources_of(members, what);
  item.notice_time = datetime_of(required(members, "notice_time", what), what + ": notice_time");
  item.market_info = market_of(required(members, "market_info", what), what);
  return item;
}

ListingBacktestCase read_listing_case(JsonCursor& cursor, std::size_t index) {
  const std::string what = fmt::format("listing case {}", index);
  ListingBacktestCase item;
  bool has_candles = false;
  const ordered_json members = read_item(cursor, what, item.candles, has_candles);
  if (!has_candles) fail(fmt::format("{}: missing \"candles\"", what));
  item.notice = listing_notice_of(required(members, "notice", what), what);
  item.notice_time = datetime_of(required(members, "notice_time", what), what + ": notice_time");
  item.trading_start = optional_datetime_of(members, "trading_start", what);
  item.market_info = market_of(required(members, "market_info", what), what);
  return item;
}

DelistingBacktestCase read_delisting_case(JsonCursor& cursor, std::size_t index) {
  const std::string what = fmt::format("delisting case {}", index);
  DelistingBacktestCase item;
  bool has_candles = false;
  const ordered_json members = read_item(cursor, what, item.candles, has_candles);
  if (!has_candles) fail(fmt::format("{}: missing \"candles\"", what));
  item.entry.notice = delisting_notice_of(required(members, "notice", what), what);
  item.entry.symbol = required_text(members, "symbol", what);
  item.notice_time = datetime_of(required(members, "notice_time", what), what + ": notice_time");
  item.delist_time = optional_datetime_of(members, "delist_time", what);
  item.market_info = market_of(required(members, "market_info", what), what);
  return item;
}

// "trades" may be missing or null, which gives no trades. When present, each element must be a
// trade object and is labelled "chart N: trade M" in errors.
BacktestChartItem read_chart(JsonCursor& cursor, std::size_t index) {
  const std::string what = fmt::format("chart {}", index);
  BacktestChartItem item;
  bool has_candles = false;
  const ordered_json members = read_item(cursor, what, item.candles, has_candles);
  item.symbol = required_text(members, "symbol", what);
  item.exchange = required_text(members, "exchange", what);
  item.notice_title = required_text(members, "notice_title", what);
  item.notice_source = required_text(members, "notice_source", what);
  item.notice_time = datetime_of(required(members, "notice_time", what), what + ": notice_time");
  item.kind = required_text(members, "kind", what);
  item.trading_start = optional_datetime_of(members, "trading_start", what);
  item.delist_time = optional_datetime_of(members, "delist_time", what);
  if (const ordered_json* trades = optional_member(members, "trades")) {
    if (!trades->is_array()) fail(fmt::format("{}: trades: not an array", what));
    for (std::size_t i = 0; i < trades->size(); ++i) {
      item.trades.push_back(trade_of((*trades)[i], fmt::format("{}: trade {}", what, i)));
    }
  }
  return item;
}

// The index passed is items.size() before the push, so it is the element's zero-based position.
template <typename Read>
auto read_items(JsonCursor& cursor, std::string_view key, Read read) {
  std::vector<decltype(read(cursor, std::size_t{}))> items;
  cursor.read_array(key, [&] { items.push_back(read(cursor, items.size())); });
  return items;
}

// Runs `read` over the file's text; every failure becomes one SessionLoadError naming the file.
template <typename Read>
auto load_session(const fs::path& path, Read read) {
  // The FileText lives inside the try, so the file is unmapped and closed before the relabelled
  // error is thrown. Exceptions other than the two caught below pass through unchanged.
  try {
    const FileText file(path);
    JsonCursor cursor(file.text());
    auto session = read(cursor);
    // A complete document followed by anything other than whitespace is rejected.
    cursor.expect_end();
    return session;
  } catch (const SessionLoadError& error) {
    throw SessionLoadError(fmt::format("{}: {}", path.string(), error.what()));
  } catch (const nlohmann::json::exception& error) {
    throw SessionLoadError(fmt::format("{}: {}", path.string(), error.what()));
  }
}

}  // namespace

// Writes the header members first, then the three case arrays in a fixed order. Each case is its
// small members followed by its candles, and the reader accepts the top-level keys in any order.
void save_ohlcv_session(const fs::path& path, const std::vector<WarningBacktestCase>& warning_cases,
                        const std::vector<ListingBacktestCase>& listing_cases,
                        const std::vector<DelistingBacktestCase>& delisting_cases, const std::string& strategy,
                        const std::string& source, const std::string& analysis_range,
                        const std::optional<settings::StrategyTiming>& fetch_timing) {
  ordered_json head = ordered_json::object();
  // generated_at is the save time from core::now_kst.
  head["generated_at"] = datetime_json(core::now_kst());
  head["strategy"] = strategy;
  head["source"] = source;
  head["analysis_range"] = analysis_range;
  // Without a timing, fetch_timing is written as null, and the loader keeps null as an absent meta
  // timing.
  head["fetch_timing"] = fetch_timing ? fetch_timing->to_dict() : ordered_json(nullptr);

  std::string out =
      session_buffer(candle_count(warning_cases) + candle_count(listing_cases) + candle_count(delisting_cases));
  append_open_object(out, head);
  append_array(out, "warning_cases", warning_cases, [&](const WarningBacktestCase& item) {
    ordered_json data = ordered_json::object();
    data["notice"] = item.entry.notice.to_json();
    data["symbol"] = item.entry.symbol;
    // The set is written as a JSON array in the set's sorted order.
    data["sources"] = item.entry.sources;
    data["notice_time"] = datetime_json(item.notice_time);
    data["market_info"] = market_json(item.market_info);
    append_case(out, data, item.candles);
  });
  // append_array writes no separator of its own, so the commas between the arrays are added here.
  out += ',';
  append_array(out, "listing_cases", listing_cases, [&](const ListingBacktestCase& item) {
    ordered_json data = ordered_json::object();
    data["notice"] = item.notice.to_json();
    data["notice_time"] = datetime_json(item.notice_time);
    data["trading_start"] = optional_datetime_json(item.trading_start);
    data["market_info"] = market_json(item.market_info);
    append_case(out, data, item.candles);
  });
  out += ',';
  append_array(out, "delisting_cases", delisting_cases, [&](const DelistingBacktestCase& item) {
    ordered_json data = ordered_json::object();
    data["notice"] = item.entry.notice.to_json();
    data["symbol"] = item.entry.symbol;
    data["notice_time"] = datetime_json(item.notice_time);
    data["delist_time"] = optional_datetime_json(item.delist_time);
    data["market_info"] = market_json(item.market_info);
    append_case(out, data, item.candles);
  });
  out += '}';
  write_session(path, out);
}

// Keys may come in any order, and unknown top-level keys are read and dropped. Each known key is
// read by the reader that fits it.
OhlcvSession load_ohlcv_session(const fs::path& path) {
  return load_session(path, [](JsonCursor& cursor) {
    OhlcvSession session;
    OhlcvSessionMeta& meta = session.meta;
    cursor.read_object("session", [&](std::string_view key) {
      if (key == "warning_cases") {
        session.warning_cases = read_items(cursor, key, read_warning_case);
      } else if (key == "listing_cases") {
        session.listing_cases = read_items(cursor, key, read_listing_case);
      } else if (key == "delisting_cases") {
        session.delisting_cases = read_items(cursor, key, read_delisting_case);
      } else if (key == "generated_at") {
        meta.generated_at = meta_text(cursor.read_value(), "", key);
      } else if (key == "strategy") {
        meta.strategy = meta_text(cursor.read_value(), "all", key);
      } else if (key == "source") {
        meta.source = meta_text(cursor.read_value(), "", key);
      } else if (key == "analysis_range") {
        meta.analysis_range = meta_text(cursor.read_value(), "", key);
      } else if (key == "fetch_timing") {
        ordered_json timing = cursor.read_value();
        // fetch_timing is kept as raw JSON: it is only checked to be an object or null here, not
        // converted to a StrategyTiming.
        if (!timing.is_null() && !timing.is_object()) fail("fetch_timing: not an object");
        meta.fetch_timing = timing.is_null() ? std::nullopt : std::optional(std::move(timing));
      } else {
        cursor.read_value();
      }
    });
    return session;
  });
}

// Each chart is written as its small members, then its candles, then its trades as one compact
// array. A missing timing is written as an empty object, unlike fetch_timing, which is written as
// null.
void save_chart_session(const fs::path& path, const std::vector<BacktestChartItem>& charts,
                        const std::optional<settings::StrategyTiming>& timing, const std::string& strategy,
                        const std::string& source, const std::string& analysis_range) {
  ordered_json head = ordered_json::object();
  head["generated_at"] = datetime_json(core::now_kst());
  head["strategy"] = strategy;
  head["source"] = source;
  head["analysis_range"] = analysis_range;
  head["timing"] = timing ? timing->to_dict() : ordered_json::object();

  std::string out = session_buffer(candle_count(charts));
  append_open_object(out, head);
  append_array(out, "charts", charts, [&](const BacktestChartItem& item) {
    ordered_json data = ordered_json::object();
    data["symbol"] = item.symbol;
    data["exchange"] = item.exchange;
    data["notice_title"] = item.notice_title;
    data["notice_source"] = item.notice_source;
    data["notice_time"] = datetime_json(item.notice_time);
    data["kind"] = item.kind;
    data["trading_start"] = optional_datetime_json(item.trading_start);
    data["delist_time"] = optional_datetime_json(item.delist_time);
    // data always has members, so append_open_object adds the comma before "candles".
    append_open_object(out, data);
    out += R"("candles":)";
    append_candles(out, item.candles);
    ordered_json trades = ordered_json::array();
    for (const TradeResult& trade : item.trades) trades.push_back(trade_json(trade));
    out += R"(,"trades":)";
    out += core::dump_json(trades, core::JsonStyle::compact);
    out += '}';
  });
  out += '}';
  write_session(path, out);
}

ChartSession load_chart_session(const fs::path& path) {
  ChartSession loaded = load_session(path, [](JsonCursor& cursor) {
    ChartSession session;
    ChartSessionMeta& meta = session.meta;
    cursor.read_object("session", [&](std::string_view key) {
      if (key == "charts") {
        session.charts = read_items(cursor, key, read_chart);
      } else if (key == "generated_at") {
        meta.generated_at = meta_text(cursor.read_value(), "", key);
      } else if (key == "strategy") {
        meta.strategy = meta_text(cursor.read_value(), "", key);
      } else if (key == "source") {
        meta.source = meta_text(cursor.read_value(), "", key);
      } else if (key == "analysis_range") {
        meta.analysis_range = meta_text(cursor.read_value(), "", key);
      } else if (key == "timing") {
        ordered_json timing = cursor.read_value();
        if (!timing.is_null() && !timing.is_object()) fail("timing: not an object");
        // A null timing is read as an empty object, the same form that save_chart_session writes
        // for a missing timing.
        meta.timing = timing.is_null() ? ordered_json::object() : std::move(timing);
      } else {
        cursor.read_value();
      }
    });
    return session;
  });
  // The path is set after reading, so meta.path always names the file the session came from,
  // whatever the file holds.
  loaded.meta.path = path.string();
  return loaded;
}

}  // namespace kestovan::backtest
