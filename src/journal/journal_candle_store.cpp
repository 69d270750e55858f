#include "journal/journal_candle_store.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "journal/journal_entry.hpp"
#include "settings/state_files.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using market::Candle;
using nlohmann::ordered_json;

namespace {

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string text_member(const ordered_json& object, const char* key, std::string fallback = {}) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

const ordered_json& required_member(const ordered_json& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end()) throw std::invalid_argument(fmt::format("저장된 캔들에 {} 값이 없습니다", key));
  return *found;
}

Candle candle_from_json(const ordered_json& row) {
  const ordered_json& time = required_member(row, "time");
  if (!time.is_string()) throw std::invalid_argument("저장된 캔들의 time 값이 문자열이 아닙니다");
  std::string text = core::replace_all(time.get<std::string>(), " ", "T");
  Candle candle;
  try {
    candle.time = core::parse_iso(core::utf8_truncate(text, 19));
  } catch (const core::InvalidDateTime& error) {
    throw std::invalid_argument(fmt::format("저장된 캔들의 time 값을 읽을 수 없습니다: {}", error.what()));
  }
  candle.open = core::json_to_real(required_member(row, "open"), "open");
  candle.high = core::json_to_real(required_member(row, "high"), "high");
  candle.low = core::json_to_real(required_member(row, "low"), "low");
  candle.close = core::json_to_real(required_member(row, "close"), "close");
  return candle;
}

StoredNoticeChart chart_from_json(const ordered_json& object) {
  StoredNoticeChart chart;
  chart.notice_id = text_member(object, "notice_id");
  chart.symbol = text_member(object, "symbol");
  chart.exchange = text_member(object, "exchange");
  chart.notice_title = text_member(object, "notice_title");
  chart.notice_source = text_member(object, "notice_source");
  chart.notice_published_at = text_member(object, "notice_published_at");
  chart.kind = text_member(object, "kind", "listing");
  chart.trading_start = text_member(object, "trading_start");
  chart.updated_at = text_member(object, "updated_at");
  if (const auto rows = object.find("candles"); rows != object.end() && rows->is_array()) {
    std::vector<Candle> candles;
    candles.reserve(rows->size());
    for (const auto& row : *rows) {
      if (row.is_object()) candles.push_back(candle_from_json(row));
    }
    chart.candles = market::merge_candles({}, candles);
  }
  return chart;
}

using TextMember = std::string StoredNoticeChart::*;
using PriceMember = double Candle::*;

// The text fields of a record before its candles, in file order.
constexpr std::array<std::pair<std::string_view, TextMember>, 8> CHART_TEXTS{{
    {"notice_id", &StoredNoticeChart::notice_id},
    {"symbol", &StoredNoticeChart::symbol},
    {"exchange", &StoredNoticeChart::exchange},
    {"notice_title", &StoredNoticeChart::notice_title},
    {"notice_source", &StoredNoticeChart::notice_source},
    {"notice_published_at", &StoredNoticeChart::notice_published_at},
    {"kind", &StoredNoticeChart::kind},
    {"trading_start", &StoredNoticeChart::trading_start},
}};
constexpr std::array<std::pair<std::string_view, PriceMember>, 4> CANDLE_PRICES{{
    {"open", &Candle::open},
    {"high", &Candle::high},
    {"low", &Candle::low},
    {"close", &Candle::close},
}};

// The file's line breaks and keys as an indented dump writes them: records two levels
// deep ("charts", then the key), candle rows four.
struct StoreLayout {
  core::JsonLayout root{'{', 0};
  core::JsonLayout charts{'{', 1};
  core::JsonLayout chart{'{', 2};
  core::JsonLayout candles{'[', 3};
  core::JsonLayout candle{'{', 4};
  std::array<std::string, 2> before_root;
  std::array<std::string, CHART_TEXTS.size()> before_text;
  std::string before_candles;
  std::string before_updated_at;
  std::string before_time;
  std::array<std::string, CANDLE_PRICES.size()> before_price;

  StoreLayout() {
    before_root = {root.before_member(0, "updated_at"), root.before_member(1, "charts")};
    for (std::size_t i = 0; i < CHART_TEXTS.size(); ++i) before_text[i] = chart.before_member(i, CHART_TEXTS[i].first);
    before_candles = chart.before_member(CHART_TEXTS.size(), "candles");
    before_updated_at = chart.before_member(CHART_TEXTS.size() + 1, "updated_at");
    before_time = candle.before_member(0, "time");
    for (std::size_t i = 0; i < CANDLE_PRICES.size(); ++i) {
      before_price[i] = candle.before_member(i + 1, CANDLE_PRICES[i].first);
    }
  }
};

const StoreLayout& layout() {
  static const StoreLayout instance;
  return instance;
}

// What an indented dump of the record's tree writes, written directly.
void append_chart(std::string& out, const StoredNoticeChart& chart) {
  const StoreLayout& l = layout();
  for (std::size_t i = 0; i < CHART_TEXTS.size(); ++i) {
    out += l.before_text[i];
    core::append_json_string(out, chart.*CHART_TEXTS[i].second);
  }
  out += l.before_candles;
  if (chart.candles.empty()) out += "[]";
  for (std::size_t row = 0; row < chart.candles.size(); ++row) {
    const Candle& candle = chart.candles[row];
    out += row == 0 ? l.candles.open : l.candles.between;
    out += l.before_time;
    core::append_json_string(out, core::to_iso(candle.time));
    for (std::size_t i = 0; i < CANDLE_PRICES.size(); ++i) {
      out += l.before_price[i];
      core::append_json_number(out, candle.*CANDLE_PRICES[i].second);
    }
    out += l.candle.close;
  }
  if (!chart.candles.empty()) out += l.candles.close;
  out += l.before_updated_at;
  core::append_json_string(out, chart.updated_at);
  out += l.chart.close;
}

// Candle times as this store writes them ("2024-06-20T12:01:00"), read without a parser
// for the common case of a row on the same day as the one before.
class WrittenTimeReader {
 public:
  std::optional<core::DateTime> read(std::string_view text) {
    constexpr std::string_view PATTERN = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != PATTERN.size()) return std::nullopt;
    for (std::size_t i = 0; i < PATTERN.size(); ++i) {
      if (PATTERN[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != PATTERN[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t width) {
      int value = 0;
      for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
      return value;
    };
    if (text.substr(0, 10) != day_) {
      const auto start = core::try_make_datetime(number(0, 4), number(5, 2), number(8, 2));
      if (!start) return std::nullopt;
      day_ = text.substr(0, 10);
      day_start_ = *start;
    }
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return day_start_ + std::chrono::seconds{hour * 3600 + minute * 60 + second};
  }

 private:
  std::string_view day_;
  core::DateTime day_start_{};
};

// The length of the record at the start of `text` when it is laid out exactly as
// append_chart writes it (so that rewriting it unchanged can copy its text), else npos.
// With `chart`, also reads the record into it: what chart_from_json makes of the same text.
std::size_t match_written_chart(std::string_view text, StoredNoticeChart* chart) {
  constexpr std::size_t NPOS = std::string_view::npos;
  const StoreLayout& l = layout();
  core::JsonLayoutMatcher matcher(text);
  std::string_view value;
  for (std::size_t i = 0; i < CHART_TEXTS.size(); ++i) {
    if (!matcher.expect(l.before_text[i]) || !matcher.plain_string(value)) return NPOS;
    if (chart) chart->*CHART_TEXTS[i].second = value;
  }
  if (!matcher.expect(l.before_candles)) return NPOS;
  if (!matcher.expect("[]")) {
    if (!matcher.expect(l.candles.open)) return NPOS;
    WrittenTimeReader times;
    std::string_view previous;
    do {
      Candle candle;
      if (!matcher.expect(l.before_time) || !matcher.plain_string(value) || value <= previous) return NPOS;
      const auto time = times.read(value);
      if (!time) return NPOS;
      previous = value;
      candle.time = *time;
      for (std::size_t i = 0; i < CANDLE_PRICES.size(); ++i) {
        core::JsonNumber number;
        if (!matcher.expect(l.before_price[i]) || !matcher.dumped_number(number)) return NPOS;
        if (chart) candle.*CANDLE_PRICES[i].second = core::json_number_to_double(number);
      }
      if (!matcher.expect(l.candle.close)) return NPOS;
      if (chart) chart->candles.push_back(candle);
    } while (matcher.expect(l.candles.between));
    if (!matcher.expect(l.candles.close)) return NPOS;
  }
  if (!matcher.expect(l.before_updated_at) || !matcher.plain_string(value)) return NPOS;
  if (chart) chart->updated_at = value;
  return matcher.expect(l.chart.close) ? matcher.position() : NPOS;
}

// A record of the store as a scan meets it.
struct ScannedRecord {
  std::string key;
  std::optional<StoredNoticeChart> chart;  // absent when not wanted and `text` says it all
  std::string_view text;                   // the record's text when it is exactly what append_chart writes
};

// Reads the store file at `path` through `scanner`, giving `visit` each record in file
// order (views last until visit returns). Every record is read but those other than
// `wanted` whose text is as this store writes it (all are read when nothing is wanted).
// False when the scanner refuses the text, for the caller to read it as a tree. A record
// with a row that cannot be read throws std::invalid_argument, once the whole text is
// known to be JSON (text that is not reads as an empty store instead).
bool scan_store(const fs::path& path, core::JsonScanner& scanner, std::optional<std::string_view> wanted,
                const std::function<void(ScannedRecord&)>& visit) {
  // Enough text at hand for a record of several thousand candles, matched in one go.
  constexpr std::size_t RECORD_AHEAD = 1 << 18;
  std::exception_ptr unreadable;
  std::unordered_set<std::string> keys;
  const auto scan_record = [&](ScannedRecord& record) {
    const std::size_t start = scanner.position();
    const bool read_it = !wanted || *wanted == record.key;
    if (read_it) record.chart.emplace();
    std::size_t length = match_written_chart(scanner.ahead(RECORD_AHEAD), record.chart ? &*record.chart : nullptr);
    if (length != std::string_view::npos) {
      record.text = scanner.ahead(0).substr(0, length);
      scanner.skip_checked(length);
      return true;
    }
    // Another layout, or a record longer than the text at hand.
    scanner.hold(start);
    const bool valid = scanner.skip_value();
    const std::string_view text = scanner.text_from(start);
    scanner.release();
    if (!valid) return false;
    if (read_it) record.chart.emplace();
    if (match_written_chart(text, record.chart ? &*record.chart : nullptr) == text.size()) {
      record.text = text;
      return true;
    }
    auto tree = core::parse_json_text<ordered_json>(text);
    if (!tree.value) return false;
    try {
      record.chart = chart_from_json(*tree.value);
    } catch (const std::invalid_argument&) {
      if (!unreadable) unreadable = std::current_exception();
      record.chart.reset();
    }
    return true;
  };
  const auto scan_charts = [&] {
    scanner.enter_object();
    std::string_view key;
    while (scanner.next_key(key)) {
      ScannedRecord record{std::string(key), std::nullopt, {}};
      if (!keys.insert(record.key).second) return false;  // the tree keeps the last of repeated keys
      if (scanner.peek() != core::JsonKind::object) {
        scanner.skip_value();
        continue;
      }
      if (!scan_record(record)) return false;
      if (record.chart || !record.text.empty()) visit(record);
    }
    return !scanner.failed();
  };

  if (!core::scan_root_member(scanner, "charts", core::JsonKind::object, scan_charts)) return false;
  if (unreadable) std::rethrow_exception(unreadable);
  core::remember_valid_json(path);
  return true;
}

// What the store file holds: an object whose "charts" is an object. A file of another shape
// reads as empty and is kept aside before it is replaced.
bool is_store_shape(const ordered_json& root) {
  const auto found = root.is_object() ? root.find("charts") : root.end();
  return root.is_object() && found != root.end() && found->is_object();
}

// The store read as one tree: the reading of text the scanner refuses.
StoredCharts tree_charts(const fs::path& path) {
  StoredCharts charts;
  const auto text = core::read_file_text(path);
  const auto root = text ? core::parse_json_text<ordered_json>(*text).value : std::nullopt;
  if (!root || !root->is_object()) return charts;
  const auto found = root->find("charts");
  if (found == root->end() || !found->is_object()) return charts;
  charts.reserve(found->size());
  for (const auto& [key, value] : found->items()) {
    if (value.is_object()) charts.emplace_back(key, chart_from_json(value));
  }
  return charts;
}

// Caller holds the store mutex. Every record, or only `wanted`.
StoredCharts read_store(const fs::path& path, std::optional<std::string_view> wanted = std::nullopt) {
  StoredCharts charts;
  const auto scanner = core::JsonScanner::open(path);
  if (!scanner) return charts;
  const bool scanned = scan_store(path, *scanner, wanted, [&](ScannedRecord& record) {
    if (!wanted || *wanted == record.key) charts.emplace_back(std::move(record.key), std::move(*record.chart));
  });
  if (scanned) return charts;
  charts = tree_charts(path);
  if (wanted) std::erase_if(charts, [&](const auto& item) { return item.first != *wanted; });
  return charts;
}

// The store file written record by record.
class StoreWriter {
 public:
  StoreWriter(const fs::path& path, std::string_view updated_at) : file_(path, is_store_shape) {
    const StoreLayout& l = layout();
    file_.buffer() += l.before_root[0];
    core::append_json_string(file_.buffer(), updated_at);
    file_.buffer() += l.before_root[1];
  }

  // `text` when the record's text is at hand as append_chart writes it, else `chart`.
  void add(std::string_view key, const StoredNoticeChart* chart, std::string_view text = {}) {
    std::string& out = file_.buffer();
    out += records_++ == 0 ? layout().charts.open : layout().charts.between;
    core::append_json_string(out, key);
    out += ": ";
    if (text.empty()) {
      append_chart(out, *chart);
    } else {
      out += text;
    }
    file_.flush_when_full();
  }

  void commit() {
    file_.buffer() += records_ == 0 ? "{}" : layout().charts.close;
    file_.buffer() += layout().root.close;
    file_.commit_or_throw();
  }

 private:
  core::JsonTextFile file_;
  std::size_t records_ = 0;
};

// Given the stored record of a key (null when there is none), the record to store in its
// place, or nothing to leave the store unwritten.
using RecordChange = std::function<std::optional<StoredNoticeChart>(const StoredNoticeChart* stored)>;

// Caller holds the store mutex. Rewrites the store with the record of `key` changed, the
// file stamped `now`; the record stored, or absent when nothing was written. Records read
// only to be written back are copied as text wherever their text is as this store writes
// them.
std::optional<StoredNoticeChart> rewrite_record(const fs::path& path, std::string_view key, const std::string& now,
                                                const RecordChange& change) {
  if (const auto scanner = core::JsonScanner::open(path)) {
    StoreWriter writer(path, now);
    std::optional<StoredNoticeChart> changed;
    bool found = false;
    const bool scanned = scan_store(path, *scanner, key, [&](ScannedRecord& record) {
      if (record.key != key) {
        writer.add(record.key, record.chart ? &*record.chart : nullptr, record.text);
        return;
      }
      found = true;
      changed = change(&*record.chart);
      if (changed) writer.add(key, &*changed);
    });
    if (scanned) {
      if (!found) {
        changed = change(nullptr);
        if (changed) writer.add(key, &*changed);
      }
      if (changed) writer.commit();
      return changed;
    }
  }
  // A missing file or text the scanner refuses.
  StoredCharts charts = tree_charts(path);
  const auto stored = std::find_if(charts.begin(), charts.end(), [&](const auto& item) { return item.first == key; });
  auto changed = change(stored == charts.end() ? nullptr : &stored->second);
  if (!changed) return std::nullopt;
  if (stored == charts.end()) {
    charts.emplace_back(std::string(key), *changed);
  } else {
    stored->second = *changed;
  }
  StoreWriter writer(path, now);
  for (const auto& [name, chart] : charts) writer.add(name, &chart);
  writer.commit();
  return changed;
}

void replace_when_given(std::string& stored, const std::string& given) {
  if (!given.empty()) stored = given;
}

}  // namespace

fs::path journal_candles_path(const fs::path& state_dir) { return state_dir / settings::JOURNAL_CANDLES_FILE_NAME; }

std::string chart_storage_key(std::string_view notice_id, std::string_view symbol, std::string_view exchange) {
  return fmt::format("{}|{}|{}", notice_id, symbol, exchange);
}

std::optional<StoredNoticeChart> load_stored_chart(const fs::path& path, std::string_view key) {
  std::lock_guard lock(store_mutex());
  StoredCharts charts = read_store(path, key);
  if (charts.empty()) return std::nullopt;
  return std::move(charts.front().second);
}

StoredCharts load_all_stored_charts(const fs::path& path) {
  std::lock_guard lock(store_mutex());
  return read_store(path);
}

std::optional<StoredNoticeChart> merge_stored_candles(const fs::path& path, core::Sleeper& clock, std::string_view key,
                                                      const std::vector<Candle>& candles,
                                                      const std::optional<StoredNoticeChart>& metadata) {
  if (candles.empty() && !metadata) return load_stored_chart(path, key);
  std::lock_guard lock(store_mutex());
  const std::string now = journal_now(clock);
  return rewrite_record(path, key, now, [&](const StoredNoticeChart* stored) -> std::optional<StoredNoticeChart> {
    if (!stored && !metadata) return std::nullopt;
    StoredNoticeChart record = stored ? *stored : *metadata;
    if (stored && metadata) {
      replace_when_given(record.notice_title, metadata->notice_title);
      replace_when_given(record.notice_source, metadata->notice_source);
      replace_when_given(record.notice_published_at, metadata->notice_published_at);
      replace_when_given(record.kind, metadata->kind);
      replace_when_given(record.trading_start, metadata->trading_start);
    }
    record.candles = market::merge_candles(record.candles, candles);
    record.updated_at = now;
    return record;
  });
}

void save_stored_chart(const fs::path& path, core::Sleeper& clock, std::string_view key, StoredNoticeChart record) {
  std::lock_guard lock(store_mutex());
  record.updated_at = journal_now(clock);
  rewrite_record(path, key, record.updated_at, [&](const StoredNoticeChart*) { return record; });
}

void clear_all_stored_charts(const fs::path& path) {
  std::lock_guard lock(store_mutex());
  core::remove_file_or_throw(path);
}

std::optional<fs::path> keep_stored_charts_aside(const fs::path& path, std::string_view stamp) {
  std::lock_guard lock(store_mutex());
  return core::keep_file_aside(path, "reset", stamp);
}

}  // namespace kestovan::journal
