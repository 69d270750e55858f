#include "journal/journal_candle_store.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using market::Candle;
using nlohmann::ordered_json;

namespace {

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string now_text() { return core::to_iso(core::now_kst()); }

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

ordered_json chart_to_json(const StoredNoticeChart& chart) {
  ordered_json candles = ordered_json::array();
  for (const auto& candle : chart.candles) {
    candles.push_back(ordered_json{{"time", core::to_iso(candle.time)},
                                   {"open", candle.open},
                                   {"high", candle.high},
                                   {"low", candle.low},
                                   {"close", candle.close}});
  }
  return ordered_json{{"notice_id", chart.notice_id},
                      {"symbol", chart.symbol},
                      {"exchange", chart.exchange},
                      {"notice_title", chart.notice_title},
                      {"notice_source", chart.notice_source},
                      {"notice_published_at", chart.notice_published_at},
                      {"kind", chart.kind},
                      {"trading_start", chart.trading_start},
                      {"candles", std::move(candles)},
                      {"updated_at", chart.updated_at}};
}

// Caller holds the store mutex.
StoredCharts read_store(const fs::path& path) {
  StoredCharts charts;
  const auto root = core::read_json_file(path);
  if (!root || !root->is_object()) return charts;
  const auto found = root->find("charts");
  if (found == root->end() || !found->is_object()) return charts;
  charts.reserve(found->size());
  for (const auto& [key, value] : found->items()) {
    if (value.is_object()) charts.emplace_back(key, chart_from_json(value));
  }
  return charts;
}

void write_store(const fs::path& path, const StoredCharts& charts) {
  ordered_json by_key = ordered_json::object();
  for (const auto& [key, chart] : charts) by_key[key] = chart_to_json(chart);
  core::write_json_file_or_throw(path, ordered_json{{"updated_at", now_text()}, {"charts", std::move(by_key)}});
}

StoredNoticeChart* find_chart(StoredCharts& charts, std::string_view key) {
  const auto found = std::find_if(charts.begin(), charts.end(), [&](const auto& item) { return item.first == key; });
  return found == charts.end() ? nullptr : &found->second;
}

void replace_when_given(std::string& stored, const std::string& given) {
  if (!given.empty()) stored = given;
}

}  // namespace

fs::path journal_candles_path(const fs::path& state_dir) { return state_dir / JOURNAL_CANDLES_FILE_NAME; }

std::string chart_storage_key(std::string_view notice_id, std::string_view symbol, std::string_view exchange) {
  return fmt::format("{}|{}|{}", notice_id, symbol, exchange);
}

std::optional<StoredNoticeChart> load_stored_chart(const fs::path& path, std::string_view key) {
  StoredCharts charts = load_all_stored_charts(path);
  if (auto* chart = find_chart(charts, key)) return std::move(*chart);
  return std::nullopt;
}

StoredCharts load_all_stored_charts(const fs::path& path) {
  std::lock_guard lock(store_mutex());
  return read_store(path);
}

std::optional<StoredNoticeChart> merge_stored_candles(const fs::path& path, std::string_view key,
                                                      const std::vector<Candle>& candles,
                                                      const std::optional<StoredNoticeChart>& metadata) {
  if (candles.empty() && !metadata) return load_stored_chart(path, key);
  std::lock_guard lock(store_mutex());
  StoredCharts charts = read_store(path);
  StoredNoticeChart* record = find_chart(charts, key);
  if (!record && !metadata) return std::nullopt;
  if (!record) {
    record = &charts.emplace_back(std::string(key), *metadata).second;
  } else if (metadata) {
    replace_when_given(record->notice_title, metadata->notice_title);
    replace_when_given(record->notice_source, metadata->notice_source);
    replace_when_given(record->notice_published_at, metadata->notice_published_at);
    replace_when_given(record->kind, metadata->kind);
    replace_when_given(record->trading_start, metadata->trading_start);
  }
  record->candles = market::merge_candles(record->candles, candles);
  record->updated_at = now_text();
  const StoredNoticeChart result = *record;
  write_store(path, charts);
  return result;
}

void save_stored_chart(const fs::path& path, std::string_view key, StoredNoticeChart record) {
  std::lock_guard lock(store_mutex());
  StoredCharts charts = read_store(path);
  record.updated_at = now_text();
  if (auto* stored = find_chart(charts, key)) {
    *stored = std::move(record);
  } else {
    charts.emplace_back(std::string(key), std::move(record));
  }
  write_store(path, charts);
}

void clear_all_stored_charts(const fs::path& path) {
  std::lock_guard lock(store_mutex());
  core::remove_file_or_throw(path);
}

}  // namespace kestovan::journal
