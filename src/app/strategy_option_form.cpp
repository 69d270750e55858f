/*
 * Defines the twelve option rows once: key, label, choices taken from a settings table, default
 * label and the strategies that show the row. The form keeps one FormText per row, plus four
 * strategy flags, three exchange flags and an entry-mode label. collect_timing() turns row labels
 * into numbers through the settings tables, falling back to a row's default when its label is not
 * in the table. apply_timing() goes the other way through backtest::timing_to_gui_labels. Rows are
 * found by key with a linear search of option_rows(), and options_ must stay index-aligned with
 * that table.
 */
#include "app/strategy_option_form.hpp"

#include <algorithm>
#include <stdexcept>

#include "backtest/interactive_backtest.hpp"

namespace kestovan::app {

namespace {

using settings::StrategyTiming;

// Keeps table order. The views refer to the table's label strings, so they stay valid only as long
// as those strings do.
template <typename Table>
std::vector<std::string_view> choices_of(const Table& table) {
  std::vector<std::string_view> choices;
  for (const auto& row : table) choices.push_back(row.label);
  return choices;
}

// The row's value of a label, the default label's value when the label is not a choice.
template <typename Table>
auto value_or_default(const Table& table, std::string_view label, std::string_view default_label) {
  // The default label's lookup is dereferenced directly, so every default label must be one of its
  // own table's labels. Example: an unrecognised warning_entry label yields the value of
  // WARNING_ENTRY_DEFAULT.
  return settings::option_value(table, label).value_or(*settings::option_value(table, default_label));
}

}  // namespace

const std::vector<OptionRowSpec>& option_rows() {
  using settings::STOP_LOSS_DEFAULT;
  using settings::TAKE_PROFIT_DEFAULT;
  // This is a function-local static built on the first call. The stop-loss and take-profit tables
  // each serve three rows with the same default. The listing visibility covers both listing
  // strategies.
  static const std::vector<OptionRowSpec> rows{
      {"warning_entry", "거래유의 · 진입", choices_of(settings::WARNING_ENTRY_MINUTES), settings::WARNING_ENTRY_DEFAULT,
       RowVisibility::warning},
      {"warning_hold", "거래유의 · 보유", choices_of(settings::WARNING_HOLD_MINUTES), settings::WARNING_HOLD_DEFAULT,
       RowVisibility::warning},
      {"warning_stop_loss", "거래유의 · 손절", choices_of(settings::STOP_LOSS_PCT_BY_LABEL), STOP_LOSS_DEFAULT,
       RowVisibility::warning},
      {"warning_take_profit", "거래유의 · 익절", choices_of(settings::TAKE_PROFIT_PCT_BY_LABEL), TAKE_PROFIT_DEFAULT,
       RowVisibility::warning},
      {"long_exit", "상장전 롱 · 청산", choices_of(settings::LISTING_LONG_EXIT_OFFSET_MINUTES),
       settings::LISTING_LONG_EXIT_DEFAULT, RowVisibility::listing_long},
      {"short_hold", "상장후 숏 · 청산", choices_of(settings::LISTING_SHORT_HOLD_MINUTES),
       settings::LISTING_SHORT_HOLD_DEFAULT, RowVisibility::listing_short},
      {"short_ma", "상장후 숏 · MA", choices_of(settings::LISTING_SHORT_MA_PERIODS), settings::LISTING_SHORT_MA_DEFAULT,
       RowVisibility::listing_short},
      {"listing_stop_loss", "상장 · 손절", choices_of(settings::STOP_LOSS_PCT_BY_LABEL), STOP_LOSS_DEFAULT,
       RowVisibility::listing},
      {"listing_take_profit", "상장 · 익절", choices_of(settings::TAKE_PROFIT_PCT_BY_LABEL), TAKE_PROFIT_DEFAULT,
       RowVisibility::listing},
      {"delisting_hold", "디리스트 · 청산", choices_of(settings::DELISTING_SHORT_HOLD_MINUTES),
       settings::DELISTING_SHORT_HOLD_DEFAULT, RowVisibility::delisting},
      {"delisting_stop_loss", "디리스트 · 손절", choices_of(settings::STOP_LOSS_PCT_BY_LABEL), STOP_LOSS_DEFAULT,
       RowVisibility::delisting},
      {"delisting_take_profit", "디리스트 · 익절", choices_of(settings::TAKE_PROFIT_PCT_BY_LABEL), TAKE_PROFIT_DEFAULT,
       RowVisibility::delisting},
  };
  return rows;
}

StrategyOptionForm::StrategyOptionForm(QObject* parent) : QObject(parent) {
  // Creates one FormText per row, in option_rows() order, each starting at its row's default
  // label. option(i) and row_index() depend on this alignment.
  for (const auto& row : option_rows()) options_.push_back(std::make_unique<FormText>(qs(row.default_label)));
  // Only the four strategy flags trigger strategies_changed. Option labels and exchange flags
  // never cause a re-layout.
  for (FormFlag* flag : {&warning_short, &listing_long, &listing_short, &delisting_short}) {
    connect(flag, &FormFlag::changed, this, &StrategyOptionForm::strategies_changed);
  }
}

namespace {

std::size_t row_index(std::string_view key) {
  const auto& rows = option_rows();
  const auto found = std::find_if(rows.begin(), rows.end(), [key](const OptionRowSpec& row) { return row.key == key; });
  // An unknown key throws instead of returning a sentinel. Both option() overloads pass this
  // exception on to their caller.
  if (found == rows.end()) throw std::out_of_range("no option row " + std::string(key));
  return static_cast<std::size_t>(found - rows.begin());
}

}  // namespace

FormText& StrategyOptionForm::option(std::string_view key) { return *options_[row_index(key)]; }

const FormText& StrategyOptionForm::option(std::string_view key) const { return *options_[row_index(key)]; }

bool StrategyOptionForm::row_visible(const OptionRowSpec& row) const {
  switch (row.visibility) {
    case RowVisibility::warning: return warning_short.value();
    case RowVisibility::listing_long: return listing_long.value();
    case RowVisibility::listing_short: return listing_short.value();
    // The shared listing stop-loss and take-profit rows show when either listing strategy is on.
    case RowVisibility::listing: return listing_long.value() || listing_short.value();
    case RowVisibility::delisting: return delisting_short.value();
  }
  // Reached only for a value outside the enum.
  return false;
}

// Indices come out ascending, so the panel's left and right blocks follow table order.
std::vector<std::size_t> StrategyOptionForm::visible_rows() const {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < option_rows().size(); ++i) {
    if (row_visible(option_rows()[i])) rows.push_back(i);
  }
  return rows;
}

StrategyTiming StrategyOptionForm::collect_timing() const {
  auto label = [this](std::string_view key) { return option(key).text(); };
  StrategyTiming timing;
  timing.enable_warning_short = warning_short.value();
  timing.enable_listing_long = listing_long.value();
  timing.enable_listing_short = listing_short.value();
  timing.enable_delisting_short = delisting_short.value();
  timing.warning_entry_delay_minutes =
      value_or_default(settings::WARNING_ENTRY_MINUTES, label("warning_entry"), settings::WARNING_ENTRY_DEFAULT);
  timing.warning_hold_minutes =
      value_or_default(settings::WARNING_HOLD_MINUTES, label("warning_hold"), settings::WARNING_HOLD_DEFAULT);
  // The listing-long entry delay and the scan hours below are constants, not form values.
  timing.listing_long_entry_delay_minutes = settings::LISTING_LONG_ENTRY_FIXED_MINUTES;
  // The long_exit and short_hold labels are normalised and the result is dereferenced with no
  // default fallback. The normalise functions must therefore return a label present in their
  // table.
  timing.listing_long_exit_offset_minutes = *settings::option_value(
      settings::LISTING_LONG_EXIT_OFFSET_MINUTES, settings::normalize_listing_long_exit_label(label("long_exit")));
  timing.listing_short_hold_minutes = *settings::option_value(
      settings::LISTING_SHORT_HOLD_MINUTES, settings::normalize_listing_short_hold_label(label("short_hold")));
  timing.listing_short_scan_hours = settings::STRATEGY_B2_SCAN_HOURS;
  // The MA row maps to a pair of periods, split into the fast and slow averages.
  const auto [fast, slow] =
      value_or_default(settings::LISTING_SHORT_MA_PERIODS, label("short_ma"), settings::LISTING_SHORT_MA_DEFAULT);
  timing.listing_short_ma_fast = fast;
  timing.listing_short_ma_slow = slow;
  timing.delisting_short_hold_minutes = value_or_default(
      settings::DELISTING_SHORT_HOLD_MINUTES, label("delisting_hold"), settings::DELISTING_SHORT_HOLD_DEFAULT);
  // The three stop-loss rows share one table and default, and so do the three take-profit rows.
  // Only the key decides which strategy's field is read.
  auto stop_loss = [&](std::string_view key) {
    return value_or_default(settings::STOP_LOSS_PCT_BY_LABEL, label(key), settings::STOP_LOSS_DEFAULT);
  };
  auto take_profit = [&](std::string_view key) {
    return value_or_default(settings::TAKE_PROFIT_PCT_BY_LABEL, label(key), settings::TAKE_PROFIT_DEFAULT);
  };
  timing.warning_stop_loss_pct = stop_loss("warning_stop_loss");
  timing.warning_take_profit_pct = take_profit("warning_take_profit");
  timing.listing_stop_loss_pct = stop_loss("listing_stop_loss");
  timing.listing_take_profit_pct = take_profit("listing_take_profit");
  timing.delisting_stop_loss_pct = stop_loss("delisting_stop_loss");
  timing.delisting_take_profit_pct = take_profit("delisting_take_profit");
  return timing;
}

settings::ExchangePreferences StrategyOptionForm::collect_preferences() {
  // The reset is made on the form itself, which is why this method is not const. It lets the
  // lookup below find the label, provided ENTRY_MODE_PRIORITY_LABEL is in ENTRY_MODE_BY_LABEL.
  if (!settings::has_label(settings::ENTRY_MODE_BY_LABEL, entry_mode.text())) {
    entry_mode.set(ENTRY_MODE_PRIORITY_LABEL);
  }
  settings::ExchangePreferences preferences;
  // Map keys are exchange names, and exchange_enabled[i] pairs with EXCHANGE_ORDER[i]. The
  // catalogue therefore needs no more entries than the three flags.
  for (std::size_t i = 0; i < settings::EXCHANGE_ORDER.size(); ++i) {
    preferences.enabled[std::string(settings::EXCHANGE_ORDER[i])] = exchange_enabled[i].value();
  }
  preferences.entry_mode = std::string(*settings::option_value(settings::ENTRY_MODE_BY_LABEL, entry_mode.text()));
  return preferences;
}

void StrategyOptionForm::apply_timing(const StrategyTiming& timing) {
  // find(...)->second is used without a check, so the labels map must contain every key passed to
  // show().
  const auto labels = backtest::timing_to_gui_labels(timing);
  auto show = [&](std::string_view key, std::string_view label_key) {
    option(key).set(labels.find(label_key)->second);
  };
  warning_short.set(timing.enable_warning_short);
  listing_long.set(timing.enable_listing_long);
  listing_short.set(timing.enable_listing_short);
  delisting_short.set(timing.enable_delisting_short);
  // Rows of a strategy that is off are left untouched, so switching it back on shows the labels
  // last picked.
  if (timing.enable_warning_short) {
    for (auto key : {"warning_entry", "warning_hold", "warning_stop_loss", "warning_take_profit"}) show(key, key);
  }
  if (timing.enable_listing_long) show("long_exit", "long_exit");
  if (timing.enable_listing_short) {
    show("short_hold", "short_hold");
    show("short_ma", "short_ma");
  }
  if (timing.enable_listing_long || timing.enable_listing_short) {
    show("listing_stop_loss", "listing_stop_loss");
    show("listing_take_profit", "listing_take_profit");
  }
  if (timing.enable_delisting_short) {
    // The delisting hold label comes from its own settings helper, not from the labels map.
    option("delisting_hold").set(settings::delisting_short_hold_label(timing.delisting_short_hold_minutes));
    // The delisting short enters after the caution short's entry delay.
    show("warning_entry", "warning_entry");
    show("delisting_stop_loss", "delisting_stop_loss");
    show("delisting_take_profit", "delisting_take_profit");
  }
}

void StrategyOptionForm::apply_preferences(const settings::ExchangePreferences& preferences) {
  for (std::size_t i = 0; i < settings::EXCHANGE_ORDER.size(); ++i) {
    // Exchanges missing from the preferences take whatever is_enabled reports for them.
    exchange_enabled[i].set(preferences.is_enabled(settings::EXCHANGE_ORDER[i]));
  }
  entry_mode.set(settings::entry_mode_label(preferences.entry_mode));
}

}  // namespace kestovan::app
