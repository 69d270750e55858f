#include "settings/config.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/crypto.hpp"
#include "core/json_convert.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace kestovan::settings {

const std::filesystem::path& app_base_dir() { return core::executable_dir(); }
const std::filesystem::path& state_dir() { return core::state_dir(); }

const LabelMap& EXCHANGE_LABELS() {
  static const LabelMap labels{{"bitget", "Bitget"}, {"bybit", "Bybit"}, {"gate", "Gate"}};
  return labels;
}

std::string exchange_label(std::string_view exchange) {
  const auto& labels = EXCHANGE_LABELS();
  const auto found = labels.find(exchange);
  return found != labels.end() ? found->second : std::string(exchange);
}

const LabelMap& NOTICE_SOURCE_LABELS() {
  static const LabelMap labels{
      {"bithumb", "빗썸"}, {"upbit", "업비트"}, {"binance", "바이낸스"}, {"both", "빗썸+업비트"}, {"all", "전체"}};
  return labels;
}

std::string notice_source_label(std::string_view source) {
  const auto& labels = NOTICE_SOURCE_LABELS();
  const auto found = labels.find(source);
  return found != labels.end() ? found->second : std::string(source);
}

bool is_listing_long_id(std::string_view strategy_id) {
  return strategy_id == STRATEGY_LISTING_LONG_ID || strategy_id == STRATEGY_LISTING_LONG_LEGACY_ID;
}

bool is_listing_short_id(std::string_view strategy_id) {
  return strategy_id == STRATEGY_LISTING_SHORT_ID || strategy_id == STRATEGY_LISTING_SHORT_LEGACY_ID;
}

std::string exchange_order_text(const std::optional<LabelMap>& labels) {
  const LabelMap& chosen = labels && !labels->empty() ? *labels : EXCHANGE_LABELS();
  std::vector<std::string> names;
  for (const auto exchange : EXCHANGE_ORDER) {
    const auto found = chosen.find(exchange);
    if (found == chosen.end()) {
      throw std::out_of_range(fmt::format("no label for exchange '{}'", exchange));
    }
    names.push_back(found->second);
  }
  return fmt::format("{}", fmt::join(names, " → "));
}

namespace {

// Every key of the canonical order that is among `pieces`.
std::vector<std::string> in_canonical_order(const std::vector<std::string>& pieces) {
  std::vector<std::string> keys;
  for (const auto key : NOTICE_SOURCE_ORDER) {
    if (std::find(pieces.begin(), pieces.end(), key) != pieces.end()) keys.emplace_back(key);
  }
  return keys;
}

std::vector<std::string> normalize_text(const std::string& source) {
  const std::string text = core::to_lower_ascii(core::trim(source));
  if (text == "both") return {"bithumb", "upbit"};
  if (text == "all") return {"bithumb", "upbit", "binance"};
  if (std::find(NOTICE_SOURCE_ORDER.begin(), NOTICE_SOURCE_ORDER.end(), text) != NOTICE_SOURCE_ORDER.end()) {
    return {text};
  }
  if (text.find(',') != std::string::npos || text.find('+') != std::string::npos) {
    std::vector<std::string> pieces;
    for (const auto& piece : core::split(core::replace_all(text, "+", ","), ",")) {
      if (std::string trimmed = core::trim(piece); !trimmed.empty()) pieces.push_back(std::move(trimmed));
    }
    return in_canonical_order(pieces);
  }
  return {"bithumb", "upbit"};
}

std::vector<std::string> normalize_sequence(const std::vector<std::string>& source) {
  std::vector<std::string> pieces;
  for (const auto& element : source) pieces.push_back(core::to_lower_ascii(core::trim(element)));
  return in_canonical_order(pieces);
}

template <std::size_t N>
std::string normalize_label(std::string_view label, const std::array<LegacyLabels, N>& legacy,
                            std::span<const std::string_view> rows, std::string_view fallback) {
  for (const auto& [old_label, current] : legacy) {
    if (label == old_label) {
      label = current;
      break;
    }
  }
  if (std::find(rows.begin(), rows.end(), label) != rows.end()) return std::string(label);
  return std::string(fallback);
}

template <typename T, std::size_t N>
std::string label_or_default(const OptionTable<T, N>& table, const T& value, std::string_view fallback) {
  return std::string(option_label(table, value).value_or(fallback));
}

std::pair<double, double> poll_range(std::string_view label) {
  if (auto range = option_value(NOTICE_POLL_RANGES, label)) return *range;
  throw std::invalid_argument(fmt::format("unknown polling interval: {}", label));
}

}  // namespace

std::vector<std::string> normalize_notice_sources(const NoticeSources& source) {
  if (const auto* text = std::get_if<std::string>(&source)) return normalize_text(*text);
  return normalize_sequence(std::get<std::vector<std::string>>(source));
}

std::vector<std::string> resolve_notice_sources(const NoticeSources& source) {
  return normalize_notice_sources(source);
}

std::string format_notice_sources_label(const NoticeSources& source) {
  const auto keys = normalize_notice_sources(source);
  if (keys.empty()) return "(없음)";
  std::vector<std::string> labels;
  for (const auto& key : keys) labels.push_back(notice_source_label(key));
  return fmt::format("{}", fmt::join(labels, "+"));
}

bool domestic_notice_dedupe_enabled(const NoticeSources& source) {
  const auto keys = normalize_notice_sources(source);
  auto has = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  return has("bithumb") && has("upbit");
}

std::optional<std::string> resolve_delisting_backtest_source(const NoticeSources& source) {
  const auto keys = normalize_notice_sources(source);
  if (std::find(keys.begin(), keys.end(), "binance") != keys.end()) return "binance";
  return std::nullopt;
}

std::string normalize_listing_long_entry_label(std::string_view label) {
  return normalize_label(label, LISTING_LONG_ENTRY_LEGACY, LISTING_LONG_ENTRY_OPTIONS, LISTING_LONG_ENTRY_DEFAULT);
}

std::string normalize_listing_long_exit_label(std::string_view label) {
  return normalize_label(label, LISTING_LONG_EXIT_LEGACY, LISTING_LONG_EXIT_OPTIONS, LISTING_LONG_EXIT_DEFAULT);
}

std::string normalize_listing_short_hold_label(std::string_view label) {
  return normalize_label(label, LISTING_SHORT_HOLD_LEGACY, LISTING_SHORT_HOLD_OPTIONS, LISTING_SHORT_HOLD_DEFAULT);
}

std::string normalize_delisting_short_hold_label(std::string_view label) {
  return normalize_label(label, std::array<LegacyLabels, 0>{}, DELISTING_SHORT_HOLD_OPTIONS,
                         DELISTING_SHORT_HOLD_DEFAULT);
}

std::string listing_long_entry_label(int minutes) {
  return label_or_default(LISTING_LONG_ENTRY_MINUTES, minutes, LISTING_LONG_ENTRY_DEFAULT);
}

std::string listing_long_exit_label(int offset_minutes) {
  return label_or_default(LISTING_LONG_EXIT_OFFSET_MINUTES, offset_minutes, LISTING_LONG_EXIT_DEFAULT);
}

std::string listing_short_hold_label(int minutes) {
  return label_or_default(LISTING_SHORT_HOLD_MINUTES, minutes, LISTING_SHORT_HOLD_DEFAULT);
}

std::string delisting_short_hold_label(int minutes) {
  return label_or_default(DELISTING_SHORT_HOLD_MINUTES, minutes, DELISTING_SHORT_HOLD_DEFAULT);
}

double sample_notice_poll_wait(std::string_view label) {
  const auto [low, high] = poll_range(label);
  return sample_notice_poll_wait(PollWaitRange{low, high});
}

PollWaitRange notice_poll_wait_range(std::string_view label) {
  const auto range = option_value(NOTICE_POLL_RANGES, label);
  if (!range) throw std::invalid_argument(fmt::format("지원하지 않는 감시 간격: {}", label));
  return {range->first, range->second};
}

double sample_notice_poll_wait(PollWaitRange range) { return core::uniform_real(range.low, range.high); }

double notice_poll_wait_max(std::string_view label) { return poll_range(label).second; }

std::string notice_poll_range_text(std::string_view label) {
  const auto [low, high] = poll_range(label);
  return fmt::format("{}~{}초 랜덤", core::format_general(low), core::format_general(high));
}

int parse_leverage_label(std::string_view label) {
  std::string text = core::trim(label);
  for (const std::string_view mark : {"배", "x", "X"}) text = core::replace_all(std::move(text), mark, "");
  const auto number = core::parse_whole_number(text);
  if (!number) throw std::invalid_argument(fmt::format("레버리지가 정수가 아닙니다: {}", label));
  const std::string offered = fmt::format("{}배", *number);
  if (std::find(LEVERAGE_OPTIONS.begin(), LEVERAGE_OPTIONS.end(), offered) == LEVERAGE_OPTIONS.end()) {
    throw std::invalid_argument(fmt::format("지원하지 않는 레버리지: {}", label));
  }
  return static_cast<int>(*number);
}

}  // namespace kestovan::settings
