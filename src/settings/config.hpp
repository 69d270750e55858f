#pragma once
// The fixed vocabulary of the whole system: where state is kept, the futures exchanges and
// their priority order, the announcement sources, the strategy identifiers, every option a
// user picks from a drop-down (label, value, default, labels of earlier versions), the
// notice polling intervals and the leverage choices. Immutable; safe from any thread.
//
// Option labels are compared and stored as they stand: keep them character for character.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestovan::settings {

// ---- Base directory and state directory -------------------------------------------------

// The directory of the executable (absolute, links resolved) and "state" beside it.
const std::filesystem::path& app_base_dir();
const std::filesystem::path& state_dir();

inline constexpr std::string_view APP_TITLE = "Kestovan";

// ---- Futures exchanges -------------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> EXCHANGE_ORDER{"bitget", "bybit", "gate"};
using LabelMap = std::map<std::string, std::string, std::less<>>;
const LabelMap& EXCHANGE_LABELS();
// The label of an exchange key, or the key itself.
std::string exchange_label(std::string_view exchange);

// ---- Announcement sources ----------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> NOTICE_SOURCE_ORDER{"bithumb", "upbit", "binance"};
const LabelMap& NOTICE_SOURCE_LABELS();
std::string notice_source_label(std::string_view source);

// One text ("both", "bithumb,upbit", "binance+bithumb") or a sequence of keys.
using NoticeSources = std::variant<std::string, std::vector<std::string>>;

// ---- Strategy identifiers ----------------------------------------------------------------

inline constexpr std::string_view STRATEGY_WARNING_ID = "거래유의전략";
inline constexpr std::string_view STRATEGY_LISTING_LONG_ID = "상장전 롱";
inline constexpr std::string_view STRATEGY_LISTING_SHORT_ID = "상장후 숏";
inline constexpr std::string_view STRATEGY_DELISTING_SHORT_ID = "디리스트숏";
inline constexpr std::string_view STRATEGY_LISTING_LONG_LEGACY_ID = "상장롱";
inline constexpr std::string_view STRATEGY_LISTING_SHORT_LEGACY_ID = "상장숏";

// A legacy identifier counts as its current one.
bool is_listing_long_id(std::string_view strategy_id);
bool is_listing_short_id(std::string_view strategy_id);

// ---- Stop-loss and take-profit defaults --------------------------------------------------

inline constexpr double STOP_LOSS_PCT = 0.03;
inline constexpr double TAKE_PROFIT_PCT = 0.2;
inline constexpr std::string_view STOP_LOSS_DEFAULT = "3%";
inline constexpr std::string_view TAKE_PROFIT_DEFAULT = "20%";

// ---- Option tables -----------------------------------------------------------------------

// One row of a drop-down: the label shown and the number it stands for. A table's row
// order is its display order and the order searched when a value is turned into a label.
template <typename T>
struct OptionRow {
  std::string_view label;
  T value;
};

template <typename T, std::size_t N>
using OptionTable = std::array<OptionRow<T>, N>;

template <typename T, std::size_t N>
constexpr std::array<std::string_view, N> labels_of(const OptionTable<T, N>& table) {
  std::array<std::string_view, N> labels{};
  for (std::size_t i = 0; i < N; ++i) labels[i] = table[i].label;
  return labels;
}

// The value of a label, or nothing when the label is not a row.
template <typename T, std::size_t N>
constexpr std::optional<T> option_value(const OptionTable<T, N>& table, std::string_view label) {
  for (const auto& row : table) {
    if (row.label == label) return row.value;
  }
  return std::nullopt;
}

// The label of the first row whose value equals `value`, or nothing.
template <typename T, std::size_t N>
constexpr std::optional<std::string_view> option_label(const OptionTable<T, N>& table, const T& value) {
  for (const auto& row : table) {
    if (row.value == value) return row.label;
  }
  return std::nullopt;
}

template <typename T, std::size_t N>
constexpr bool has_label(const OptionTable<T, N>& table, std::string_view label) {
  return option_value(table, label).has_value();
}

using MaPeriods = std::pair<int, int>;  // (fast, slow), in one-minute candles

// 1. Warning-short entry, minutes after the announcement time.
inline constexpr OptionTable<int, 2> WARNING_ENTRY_MINUTES{{{"공지 직후", 0}, {"공지 후 1분", 1}}};
inline constexpr auto WARNING_ENTRY_OPTIONS = labels_of(WARNING_ENTRY_MINUTES);
inline constexpr std::string_view WARNING_ENTRY_DEFAULT = "공지 후 1분";

// 2. Warning-short hold, minutes after entry.
inline constexpr OptionTable<int, 3> WARNING_HOLD_MINUTES{{{"10분", 10}, {"1시간", 60}, {"2시간", 120}}};
inline constexpr auto WARNING_HOLD_OPTIONS = labels_of(WARNING_HOLD_MINUTES);
inline constexpr std::string_view WARNING_HOLD_DEFAULT = "1시간";

// 3. Listing-long entry, minutes after the announcement time.
inline constexpr OptionTable<int, 2> LISTING_LONG_ENTRY_MINUTES{{{"공지직후", 0}, {"공지후 1분", 1}}};
inline constexpr auto LISTING_LONG_ENTRY_OPTIONS = labels_of(LISTING_LONG_ENTRY_MINUTES);
inline constexpr std::string_view LISTING_LONG_ENTRY_DEFAULT = "공지직후";

// 4. Listing-long exit, minutes relative to the trading start.
inline constexpr OptionTable<int, 3> LISTING_LONG_EXIT_OFFSET_MINUTES{
    {{"거래개시 1분전", -1}, {"거래개시직후", 0}, {"거래개시1분후", 1}}};
inline constexpr auto LISTING_LONG_EXIT_OPTIONS = labels_of(LISTING_LONG_EXIT_OFFSET_MINUTES);
inline constexpr std::string_view LISTING_LONG_EXIT_DEFAULT = "거래개시직후";

// 5. Listing-short hold, minutes after the short entry.
inline constexpr OptionTable<int, 3> LISTING_SHORT_HOLD_MINUTES{
    {{"진입후 30분", 30}, {"진입후 1시간", 60}, {"진입후 2시간", 120}}};
inline constexpr auto LISTING_SHORT_HOLD_OPTIONS = labels_of(LISTING_SHORT_HOLD_MINUTES);
inline constexpr std::string_view LISTING_SHORT_HOLD_DEFAULT = "진입후 1시간";

// 6. Listing-short moving averages (fast, slow).
inline constexpr OptionTable<MaPeriods, 3> LISTING_SHORT_MA_PERIODS{
    {{"5/10", {5, 10}}, {"5/15", {5, 15}}, {"5/20", {5, 20}}}};
inline constexpr auto LISTING_SHORT_MA_OPTIONS = labels_of(LISTING_SHORT_MA_PERIODS);
inline constexpr std::string_view LISTING_SHORT_MA_DEFAULT = "5/10";

// 7. Delisting-short hold, minutes after entry; -1 holds until the delisting time.
inline constexpr OptionTable<int, 3> DELISTING_SHORT_HOLD_MINUTES{
    {{"1시간", 60}, {"3시간", 180}, {"폐지시점까지", -1}}};
inline constexpr auto DELISTING_SHORT_HOLD_OPTIONS = labels_of(DELISTING_SHORT_HOLD_MINUTES);
inline constexpr std::string_view DELISTING_SHORT_HOLD_DEFAULT = "폐지시점까지";

// 8. Stop-loss, fraction of the entry price.
inline constexpr OptionTable<double, 2> STOP_LOSS_PCT_BY_LABEL{{{"3%", 0.03}, {"5%", 0.05}}};
inline constexpr auto STOP_LOSS_OPTIONS = labels_of(STOP_LOSS_PCT_BY_LABEL);

// 9. Take-profit, fraction of the entry price.
inline constexpr OptionTable<double, 4> TAKE_PROFIT_PCT_BY_LABEL{
    {{"5%", 0.05}, {"10%", 0.1}, {"15%", 0.15}, {"20%", 0.2}}};
inline constexpr auto TAKE_PROFIT_OPTIONS = labels_of(TAKE_PROFIT_PCT_BY_LABEL);

// Labels of earlier versions -> the current label that replaces them.
using LegacyLabels = std::pair<std::string_view, std::string_view>;
inline constexpr std::array<LegacyLabels, 2> LISTING_LONG_ENTRY_LEGACY{{{"0분", "공지직후"}, {"+1분", "공지후 1분"}}};
inline constexpr std::array<LegacyLabels, 3> LISTING_LONG_EXIT_LEGACY{
    {{"-1분", "거래개시 1분전"}, {"0분", "거래개시직후"}, {"+1분", "거래개시1분후"}}};
inline constexpr std::array<LegacyLabels, 3> LISTING_SHORT_HOLD_LEGACY{
    {{"30분", "진입후 30분"}, {"1시간", "진입후 1시간"}, {"2시간", "진입후 2시간"}}};

inline constexpr int DELISTING_SHORT_HOLD_UNTIL_DELIST = -1;
inline constexpr int STRATEGY_A_HOLD_MINUTES = 60;
inline constexpr int LISTING_LONG_ENTRY_FIXED_MINUTES = 0;
inline constexpr std::pair<int, int> LISTING_LONG_ENTRY_RANGE_MINUTES{0, 1};
inline constexpr int STRATEGY_B2_MA_FAST = 5;
inline constexpr int STRATEGY_B2_MA_SLOW = 10;
inline constexpr int STRATEGY_B2_HOLD_MINUTES = 60;
inline constexpr int STRATEGY_B2_SCAN_HOURS = 6;
inline constexpr int LISTING_SHORT_SCAN_DELAY_MINUTES = 10;

// ---- Notice polling ----------------------------------------------------------------------

inline constexpr OptionTable<std::pair<double, double>, 3> NOTICE_POLL_RANGES{
    {{"5초", {3.0, 5.0}}, {"10초", {8.0, 10.0}}, {"30초", {28.0, 30.0}}}};
inline constexpr auto NOTICE_POLL_OPTIONS = labels_of(NOTICE_POLL_RANGES);
inline constexpr std::string_view DEFAULT_NOTICE_POLL_LABEL = "30초";

// ---- Leverage ----------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> LEVERAGE_OPTIONS{"1배", "5배", "10배"};
inline constexpr std::string_view DEFAULT_LEVERAGE_LABEL = "10배";

// ---- Operations --------------------------------------------------------------------------

// "Bitget → Bybit → Gate". `labels`, when given and not empty, must hold all three keys
// (std::out_of_range otherwise).
std::string exchange_order_text(const std::optional<LabelMap>& labels = std::nullopt);

std::vector<std::string> normalize_notice_sources(const NoticeSources& source);
std::vector<std::string> resolve_notice_sources(const NoticeSources& source);
// "빗썸+업비트+바이낸스", or "(없음)" for an empty selection.
std::string format_notice_sources_label(const NoticeSources& source);
bool domestic_notice_dedupe_enabled(const NoticeSources& source);
std::optional<std::string> resolve_delisting_backtest_source(const NoticeSources& source);

// Current label of table 3, 4 or 5 (legacy labels replaced, anything unknown -> default).
std::string normalize_listing_long_entry_label(std::string_view label);
std::string normalize_listing_long_exit_label(std::string_view label);
std::string normalize_listing_short_hold_label(std::string_view label);
std::string normalize_delisting_short_hold_label(std::string_view label);

// Label of the first row with that number, else the table's default label.
std::string listing_long_entry_label(int minutes);
std::string listing_long_exit_label(int offset_minutes);
std::string listing_short_hold_label(int minutes);
std::string delisting_short_hold_label(int minutes);

// Seconds drawn uniformly from the label's range, bounds included. Each of the three
// polling functions throws std::invalid_argument for a label that is not a polling option.
double sample_notice_poll_wait(std::string_view label);
double notice_poll_wait_max(std::string_view label);
// "3~5초 랜덤"
std::string notice_poll_range_text(std::string_view label);

// The wait between two polls, in seconds: drawn uniformly from [low, high].
struct PollWaitRange {
  double low = 28.0;
  double high = 30.0;
  bool operator==(const PollWaitRange&) const = default;
};
// The range of a polling label, where the form is read. Throws std::invalid_argument
// "지원하지 않는 감시 간격: {label}" for a label that is not offered.
PollWaitRange notice_poll_wait_range(std::string_view label);
double sample_notice_poll_wait(PollWaitRange range);

// "10배" -> 10. Throws std::invalid_argument: for a text that is no whole number, and
// "지원하지 않는 레버리지: {label}" for a number that is not offered.
int parse_leverage_label(std::string_view label);

}  // namespace kestovan::settings
