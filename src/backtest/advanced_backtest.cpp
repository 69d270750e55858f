/*
 * Plans and scores parameter sweeps for the four strategies, and summarizes trade results into
 * statistics and report text. build_per_strategy_sweep_steps picks step keys from the enabled
 * strategies. For each key, generate_sweep_step_timings copies a timing and varies only that
 * step's fields over the settings tables. filter_results_for_sweep then keeps the step's trades
 * and sweep_step_score condenses them. generate_advanced_timings instead varies the defaults one
 * field at a time.
 */
#include "backtest/advanced_backtest.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"
#include "settings/config.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::backtest {

using settings::StrategyTiming;

namespace {

// format_stats_line prints totals whose minimum and maximum differ by no more than this as one
// number.
constexpr double SAME_RETURN = 0.000001;

// These are the strategy ids whose trades each step keeps. The listing steps also accept the
// legacy ids, so trades under either id count.
constexpr std::array<std::string_view, 1> WARNING_IDS{settings::STRATEGY_WARNING_ID};
constexpr std::array<std::string_view, 2> LISTING_LONG_IDS{settings::STRATEGY_LISTING_LONG_ID,
                                                           settings::STRATEGY_LISTING_LONG_LEGACY_ID};
constexpr std::array<std::string_view, 2> LISTING_SHORT_IDS{settings::STRATEGY_LISTING_SHORT_ID,
                                                            settings::STRATEGY_LISTING_SHORT_LEGACY_ID};
constexpr std::array<std::string_view, 1> DELISTING_IDS{settings::STRATEGY_DELISTING_SHORT_ID};
// The warning and delisting shorts share the entry delay, so the step that varies it scores the
// trades of both.
constexpr std::array<std::string_view, 2> ENTRY_SHARED_IDS{settings::STRATEGY_WARNING_ID,
                                                           settings::STRATEGY_DELISTING_SHORT_ID};

struct StepRow {
  std::string_view key;
  std::string_view label;
  std::span<const std::string_view> ids;
};

const std::array<StepRow, 5> STEP_ROWS{{
    {SWEEP_STEP_WARNING, "거래유의숏", WARNING_IDS},
    {SWEEP_STEP_LISTING_LONG, "상장전 롱", LISTING_LONG_IDS},
    {SWEEP_STEP_LISTING_SHORT, "상장후 숏", LISTING_SHORT_IDS},
    {SWEEP_STEP_DELISTING, "디리스트숏", DELISTING_IDS},
    {SWEEP_STEP_ENTRY_SHARED, "진입시점(유의·디리스트)", ENTRY_SHARED_IDS},
}};

const StepRow* step_row(std::string_view key) {
  for (const StepRow& row : STEP_ROWS) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// The row is dereferenced, so the key must be one of STEP_ROWS; only those constants are passed
// here.
SweepStep make_step(std::string_view key) {
  const StepRow* row = step_row(key);
  return {std::string(key), std::string(row->label)};
}

constexpr int ENTRY_SIZE = static_cast<int>(settings::WARNING_ENTRY_MINUTES.size());
constexpr int WARNING_HOLD_SIZE = static_cast<int>(settings::WARNING_HOLD_MINUTES.size());
constexpr int EXIT_SIZE = static_cast<int>(settings::LISTING_LONG_EXIT_OFFSET_MINUTES.size());
constexpr int SHORT_HOLD_SIZE = static_cast<int>(settings::LISTING_SHORT_HOLD_MINUTES.size());
constexpr int MA_SIZE = static_cast<int>(settings::LISTING_SHORT_MA_PERIODS.size());
constexpr int DELISTING_HOLD_SIZE = static_cast<int>(settings::DELISTING_SHORT_HOLD_MINUTES.size());
constexpr int STOP_LOSS_SIZE = static_cast<int>(settings::STOP_LOSS_PCT_BY_LABEL.size());
constexpr int TAKE_PROFIT_SIZE = static_cast<int>(settings::TAKE_PROFIT_PCT_BY_LABEL.size());

// Every (stop-loss, take-profit) pair, take-profit varying fastest.
template <typename Apply>
void for_each_sl_tp(Apply apply) {
  // Calls apply STOP_LOSS_SIZE × TAKE_PROFIT_SIZE times. For example, 3 stop-losses and 4
  // take-profits give 12 calls: (s1,t1) to (s1,t4), then (s2,t1), and so on.
  for (const auto& stop_loss : settings::STOP_LOSS_PCT_BY_LABEL) {
    for (const auto& take_profit : settings::TAKE_PROFIT_PCT_BY_LABEL) apply(stop_loss.value, take_profit.value);
  }
}

std::string signed_pct(double value) { return core::format_signed_pct(value, 2); }

// Fractions as whole percent: 0.03 -> "3".
std::string whole_pct(double fraction) { return fmt::format("{:.0f}", fraction * 100); }

}  // namespace

const TradeStats* find_stats(const StrategyStats& stats, std::string_view strategy_id) {
  for (const auto& [id, entry] : stats) {
    if (id == strategy_id) return &entry;
  }
  return nullptr;
}

// An unknown key gives nullopt, which filter_results_for_sweep treats as keeping every complete
// trade.
std::optional<std::span<const std::string_view>> sweep_step_strategy_ids(std::string_view step_key) {
  if (const StepRow* row = step_row(step_key)) return row->ids;
  return std::nullopt;
}

// Steps come in a fixed order, and the list is empty when no strategy is enabled. The shared-entry
// step comes last, and only when both the warning and delisting shorts are on.
std::vector<SweepStep> build_per_strategy_sweep_steps(const StrategyTiming& base) {
  std::vector<SweepStep> steps;
  if (base.enable_warning_short) steps.push_back(make_step(SWEEP_STEP_WARNING));
  if (base.enable_listing_long) steps.push_back(make_step(SWEEP_STEP_LISTING_LONG));
  if (base.enable_listing_short) steps.push_back(make_step(SWEEP_STEP_LISTING_SHORT));
  if (base.enable_delisting_short) steps.push_back(make_step(SWEEP_STEP_DELISTING));
  if (base.enable_warning_short && base.enable_delisting_short) steps.push_back(make_step(SWEEP_STEP_ENTRY_SHARED));
  return steps;
}

// Each candidate is a copy of `current` with only the step's fields replaced. For example, 2
// delays, 3 holds, 2 stop-losses and 2 take-profits make the warning step yield 24 timings, with
// the delay varying slowest. An unknown key yields `current` alone.
std::vector<StrategyTiming> generate_sweep_step_timings(const StrategyTiming& current, std::string_view step_key) {
  std::vector<StrategyTiming> timings;
  if (step_key == SWEEP_STEP_WARNING) {
    for (const auto& delay : settings::WARNING_ENTRY_MINUTES) {
      for (const auto& hold : settings::WARNING_HOLD_MINUTES) {
        for_each_sl_tp([&](double stop_loss, double take_profit) {
          StrategyTiming timing = current;
          timing.warning_entry_delay_minutes = delay.value;
          timing.warning_hold_minutes = hold.value;
          timing.warning_stop_loss_pct = stop_loss;
          timing.warning_take_profit_pct = take_profit;
          timings.push_back(timing);
        });
      }
    }
  } else if (step_key == SWEEP_STEP_LISTING_LONG) {
    for (const auto& exit : settings::LISTING_LONG_EXIT_OFFSET_MINUTES) {
      for_each_sl_tp([&](double stop_loss, double take_profit) {
        StrategyTiming timing = current;
        timing.listing_long_exit_offset_minutes = exit.value;
        timing.listing_stop_loss_pct = stop_loss;
        timing.listing_take_profit_pct = take_profit;
        timings.push_back(timing);
      });
    }
  } else if (step_key == SWEEP_STEP_LISTING_SHORT) {
    for (const auto& hold : settings::LISTING_SHORT_HOLD_MINUTES) {
      for (const auto& periods : settings::LISTING_SHORT_MA_PERIODS) {
        const int fast = periods.value.first;
        const int slow = periods.value.second;
        // MA pairs whose fast period is not below the slow one are skipped. This step can
        // therefore yield fewer timings than hold × MA × stop-loss × take-profit.
        if (fast >= slow) continue;
        for_each_sl_tp([&](double stop_loss, double take_profit) {
          StrategyTiming timing = current;
          timing.listing_short_hold_minutes = hold.value;
          timing.listing_short_ma_fast = fast;
          timing.listing_short_ma_slow = slow;
          timing.listing_stop_loss_pct = stop_loss;
          timing.listing_take_profit_pct = take_profit;
          timings.push_back(timing);
        });
      }
    }
  } else if (step_key == SWEEP_STEP_DELISTING) {
    // The entry delay is shared with the warning short; when that is on, its step chose
    // the delay already and "entry_shared" revisits it.
    std::vector<int> delays{current.warning_entry_delay_minutes};
    // With the warning short off, no other step varies the delay, so every delay in the table is
    // tried here.
    if (!current.enable_warning_short) {
      delays.clear();
      for (const auto& delay : settings::WARNING_ENTRY_MINUTES) delays.push_back(delay.value);
    }
    for (const int delay : delays) {
      for (const auto& hold : settings::DELISTING_SHORT_HOLD_MINUTES) {
        for_each_sl_tp([&](double stop_loss, double take_profit) {
          StrategyTiming timing = current;
          timing.warning_entry_delay_minutes = delay;
          timing.delisting_short_hold_minutes = hold.value;
          timing.delisting_stop_loss_pct = stop_loss;
          timing.delisting_take_profit_pct = take_profit;
          timings.push_back(timing);
        });
      }
    }
  } else if (step_key == SWEEP_STEP_ENTRY_SHARED) {
    for (const auto& delay : settings::WARNING_ENTRY_MINUTES) {
      StrategyTiming timing = current;
      timing.warning_entry_delay_minutes = delay.value;
      timings.push_back(timing);
    }
  } else {
    timings.push_back(current);
  }
  return timings;
}

// The factor text uses the full table sizes. The delisting step shows the entry factor only when
// the warning short is off. For example, 4 holds, 3 stop-losses and 2 take-profits give 24 with
// the warning short on, and 5 × 24 = 120 with 5 delays and it off. Unknown keys give an empty
// string.
std::string describe_sweep_step_detail(std::string_view step_key, const StrategyTiming& timing) {
  if (step_key == SWEEP_STEP_WARNING) {
    return fmt::format("진입{}×보유{}×손절{}×익절{}={}", ENTRY_SIZE, WARNING_HOLD_SIZE, STOP_LOSS_SIZE,
                       TAKE_PROFIT_SIZE, ENTRY_SIZE * WARNING_HOLD_SIZE * STOP_LOSS_SIZE * TAKE_PROFIT_SIZE);
  }
  if (step_key == SWEEP_STEP_LISTING_LONG) {
    return fmt::format("청산{}×손절{}×익절{}={}", EXIT_SIZE, STOP_LOSS_SIZE, TAKE_PROFIT_SIZE,
                       EXIT_SIZE * STOP_LOSS_SIZE * TAKE_PROFIT_SIZE);
  }
  if (step_key == SWEEP_STEP_LISTING_SHORT) {
    return fmt::format("청산{}×MA{}×손절{}×익절{}={}", SHORT_HOLD_SIZE, MA_SIZE, STOP_LOSS_SIZE, TAKE_PROFIT_SIZE,
                       SHORT_HOLD_SIZE * MA_SIZE * STOP_LOSS_SIZE * TAKE_PROFIT_SIZE);
  }
  if (step_key == SWEEP_STEP_DELISTING) {
    const int product = DELISTING_HOLD_SIZE * STOP_LOSS_SIZE * TAKE_PROFIT_SIZE;
    if (timing.enable_warning_short) {
      return fmt::format("청산{}×손절{}×익절{}={}", DELISTING_HOLD_SIZE, STOP_LOSS_SIZE, TAKE_PROFIT_SIZE, product);
    }
    return fmt::format("진입{}×청산{}×손절{}×익절{}={}", ENTRY_SIZE, DELISTING_HOLD_SIZE, STOP_LOSS_SIZE,
                       TAKE_PROFIT_SIZE, ENTRY_SIZE * product);
  }
  if (step_key == SWEEP_STEP_ENTRY_SHARED) return fmt::format("진입{}={}", ENTRY_SIZE, ENTRY_SIZE);
  return {};
}

// Every step is sized against the same base, not against earlier steps' choices. The count is the
// length of the generated list, so skipped MA pairs are not counted.
std::vector<SweepPlanRow> describe_per_strategy_sweep_plan(const StrategyTiming& base) {
  std::vector<SweepPlanRow> plan;
  for (const SweepStep& step : build_per_strategy_sweep_steps(base)) {
    const StrategyTiming unchanged = base;
    plan.push_back({step.label, static_cast<int>(generate_sweep_step_timings(unchanged, step.key).size()),
                    describe_sweep_step_detail(step.key, unchanged)});
  }
  return plan;
}

// Sums the plan's counts: how many timings all steps together generate from `base`.
int count_per_strategy_sweep_combinations(const StrategyTiming& base) {
  int total = 0;
  for (const SweepPlanRow& row : describe_per_strategy_sweep_plan(base)) total += row.count;
  return total;
}

// An unknown key keeps every complete trade. A known key keeps the complete trades whose strategy
// id exactly matches one of the step's ids.
std::vector<TradeResult> filter_results_for_sweep(std::span<const TradeResult> trades, std::string_view step_key) {
  const auto ids = sweep_step_strategy_ids(step_key);
  if (!ids) return complete_trades(trades);
  std::vector<TradeResult> kept;
  for (const TradeResult& trade : trades) {
    if (std::find(ids->begin(), ids->end(), trade.strategy_id) != ids->end()) kept.push_back(trade);
  }
  return complete_trades(kept);
}

SweepScore sweep_step_score(std::span<const TradeResult> trades) {
  const TradeStats stats = summarize_results(trades);
  return {stats.total, stats.avg, stats.count};
}

// Parts are joined with " | ", and the stop-loss/take-profit levels form one last part joined with
// " · ". The two listing strategies share one level pair, printed once. The delisting part shows
// the warning entry delay, which the two shorts share. Nothing enabled gives an empty string.
std::string advanced_timing_label(const StrategyTiming& timing) {
  std::vector<std::string> parts;
  if (timing.enable_warning_short) {
    parts.push_back(fmt::format("유의({}m→{}m)", timing.warning_entry_delay_minutes, timing.warning_hold_minutes));
  }
  if (timing.enable_listing_long) {
    parts.push_back(
        fmt::format("롱(공지직후→{})", settings::listing_long_exit_label(timing.listing_long_exit_offset_minutes)));
  }
  if (timing.enable_listing_short) {
    parts.push_back(fmt::format("숏MA{}/{} {}", timing.listing_short_ma_fast, timing.listing_short_ma_slow,
                                settings::listing_short_hold_label(timing.listing_short_hold_minutes)));
  }
  if (timing.enable_delisting_short) {
    parts.push_back(fmt::format("디리스트({}m진입→{})", timing.warning_entry_delay_minutes,
                                settings::delisting_short_hold_label(timing.delisting_short_hold_minutes)));
  }
  std::vector<std::string> levels;
  if (timing.enable_warning_short) {
    levels.push_back(fmt::format("유의SL{}%/TP{}%", whole_pct(timing.warning_stop_loss_pct),
                                 whole_pct(timing.warning_take_profit_pct)));
  }
  if (timing.enable_listing_long || timing.enable_listing_short) {
    levels.push_back(fmt::format("상장SL{}%/TP{}%", whole_pct(timing.listing_stop_loss_pct),
                                 whole_pct(timing.listing_take_profit_pct)));
  }
  if (timing.enable_delisting_short) {
    levels.push_back(fmt::format("디리스트SL{}%/TP{}%", whole_pct(timing.delisting_stop_loss_pct),
                                 whole_pct(timing.delisting_take_profit_pct)));
  }
  if (!levels.empty()) parts.push_back(fmt::format("{}", fmt::join(levels, " · ")));
  return fmt::format("{}", fmt::join(parts, " | "));
}

// Starts from the defaults, adds variants that each change one field, then adds every exit offset
// paired with every short hold. add drops timings already present and those whose fast MA is not
// below the slow one, so a variant equal to the defaults appears only once.
std::vector<StrategyTiming> generate_advanced_timings() {
  const StrategyTiming defaults;
  std::vector<StrategyTiming> timings;
  auto add = [&](const StrategyTiming& timing) {
    if (timing.listing_short_ma_fast >= timing.listing_short_ma_slow) return;
    if (std::find(timings.begin(), timings.end(), timing) != timings.end()) return;
    timings.push_back(timing);
  };
  // One field of the defaults changed.
  auto vary = [&](auto member, auto value) {
    StrategyTiming timing = defaults;
    timing.*member = value;
    add(timing);
  };

  add(defaults);
  for (const auto& row : settings::WARNING_ENTRY_MINUTES) vary(&StrategyTiming::warning_entry_delay_minutes, row.value);
  for (const auto& row : settings::WARNING_HOLD_MINUTES) vary(&StrategyTiming::warning_hold_minutes, row.value);
  for (const auto& row : settings::LISTING_LONG_EXIT_OFFSET_MINUTES) {
    vary(&StrategyTiming::listing_long_exit_offset_minutes, row.value);
  }
  for (const auto& row : settings::LISTING_SHORT_HOLD_MINUTES)
    vary(&StrategyTiming::listing_short_hold_minutes, row.value);
  // Only the slow period of each MA pair is used; the fast one stays at its default. Pairs whose
  // slow period is not above that default are dropped by add.
  for (const auto& row : settings::LISTING_SHORT_MA_PERIODS)
    vary(&StrategyTiming::listing_short_ma_slow, row.value.second);
  for (const auto& row : settings::DELISTING_SHORT_HOLD_MINUTES) {
    vary(&StrategyTiming::delisting_short_hold_minutes, row.value);
  }
  for (const auto member : {&StrategyTiming::warning_stop_loss_pct, &StrategyTiming::listing_stop_loss_pct,
                            &StrategyTiming::delisting_stop_loss_pct}) {
    for (const auto& row : settings::STOP_LOSS_PCT_BY_LABEL) vary(member, row.value);
  }
  for (const auto member : {&StrategyTiming::warning_take_profit_pct, &StrategyTiming::listing_take_profit_pct,
                            &StrategyTiming::delisting_take_profit_pct}) {
    for (const auto& row : settings::TAKE_PROFIT_PCT_BY_LABEL) vary(member, row.value);
  }
  // The only two-field grid. For example, 3 exits and 4 holds add up to 12 timings, less any
  // already present.
  for (const auto& exit : settings::LISTING_LONG_EXIT_OFFSET_MINUTES) {
    for (const auto& hold : settings::LISTING_SHORT_HOLD_MINUTES) {
      StrategyTiming timing = defaults;
      timing.listing_long_exit_offset_minutes = exit.value;
      timing.listing_short_hold_minutes = hold.value;
      add(timing);
    }
  }
  return timings;
}

// Incomplete trades are counted from the whole input but left out of every other figure. A return
// must be above zero to count as a win. For example, returns +2, −1 and 0 give total 1, 1 win, win
// rate 33.3 and average 0.333. With no complete trades, only incomplete is set.
TradeStats summarize_results(std::span<const TradeResult> given) {
  const std::vector<TradeResult> trades = complete_trades(given);
  TradeStats stats;
  stats.incomplete = count_incomplete(given);
  if (trades.empty()) return stats;
  stats.count = static_cast<int>(trades.size());
  for (const TradeResult& trade : trades) {
    stats.total += trade.return_pct;
    if (trade.return_pct > 0) ++stats.wins;
  }
  stats.win_rate = static_cast<double>(stats.wins) / stats.count * 100;
  stats.avg = stats.total / stats.count;
  return stats;
}

// The range of totals is filled only when at least one complete trade has both a minimum and a
// maximum return. Otherwise total_min and total_max stay as summarize_results left them.
TradeStats stats_from_trades(std::span<const TradeResult> given) {
  TradeStats stats = summarize_results(given);
  const std::vector<TradeResult> trades = complete_trades(given);
  const bool has_range = std::any_of(trades.begin(), trades.end(), [](const TradeResult& trade) {
    return trade.return_pct_min.has_value() && trade.return_pct_max.has_value();
  });
  if (has_range) {
    const auto sums = sum_return_range(trades);
    stats.total_min = sums->first;
    stats.total_max = sums->second;
  }
  return stats;
}

// Groups come in the order warning, listing long, listing short, delisting. Each flag adds its
// groups even when no trade matches, giving them a count of zero.
StrategyStats summarize_display_groups(std::span<const TradeResult> trades, bool include_warning, bool include_listing,
                                       bool include_delisting) {
  auto family = [&](auto belongs) {
    std::vector<TradeResult> members;
    for (const TradeResult& trade : trades) {
      if (belongs(trade.strategy_id)) members.push_back(trade);
    }
    return stats_from_trades(members);
  };
  StrategyStats stats;
  if (include_warning) {
    stats.emplace_back(settings::STRATEGY_WARNING_ID, family([](std::string_view id) {
                         return settings::strategy_from_text(id) == settings::StrategyId::WARNING;
                       }));
  }
  if (include_listing) {
    stats.emplace_back(settings::STRATEGY_LISTING_LONG_ID, family(settings::is_listing_long_id));
    stats.emplace_back(settings::STRATEGY_LISTING_SHORT_ID, family(settings::is_listing_short_id));
  }
  if (include_delisting) {
    stats.emplace_back(settings::STRATEGY_DELISTING_SHORT_ID, family([](std::string_view id) {
                         return settings::strategy_from_text(id) == settings::StrategyId::DELISTING_SHORT;
                       }));
  }
  return stats;
}

// The total becomes a "min~max" range only when both ends exist and differ by more than
// SAME_RETURN. For example, ends 1.2 and 1.2000005 still print one total. The win rate is rounded
// to a whole percent.
std::string format_stats_line(std::string_view label, const TradeStats& stats, std::string_view indent) {
  std::string total = signed_pct(stats.total);
  if (stats.total_min && stats.total_max && std::abs(*stats.total_max - *stats.total_min) > SAME_RETURN) {
    total = fmt::format("{}~{}", signed_pct(*stats.total_min), signed_pct(*stats.total_max));
  }
  return fmt::format("{}{}: {}건 | 합계 {} | 승률 {:.0f}%{}", indent, label, stats.count, total, stats.win_rate,
                     format_incomplete_note(stats.incomplete));
}

// An empty stats list prints one no-trades line. Warning and delisting lines appear only when
// their stats are found, but all four listing ids, legacy ones included, always get a line, with
// zero stats when missing. The listing heading and two extra spaces of indent appear only when
// warning is included too. The text ends with a newline.
std::string format_combo_breakdown(const StrategyStats& by_strategy, bool include_warning, bool include_listing,
                                   bool include_delisting, std::string_view indent) {
  if (by_strategy.empty()) return fmt::format("{}(거래 없음)\n", indent);
  std::vector<std::string> lines;
  if (include_warning) {
    if (const TradeStats* stats = find_stats(by_strategy, settings::STRATEGY_WARNING_ID)) {
      lines.push_back(format_stats_line(settings::STRATEGY_WARNING_ID, *stats, indent));
    }
  }
  if (include_listing) {
    std::string listing_indent(indent);
    if (include_warning) {
      lines.push_back(fmt::format("{}[상장]", indent));
      listing_indent += "  ";
    }
    for (const std::string_view id :
         {settings::STRATEGY_LISTING_LONG_ID, settings::STRATEGY_LISTING_LONG_LEGACY_ID,
          settings::STRATEGY_LISTING_SHORT_ID, settings::STRATEGY_LISTING_SHORT_LEGACY_ID}) {
      const TradeStats* stats = find_stats(by_strategy, id);
      lines.push_back(format_stats_line(id, stats ? *stats : TradeStats{}, listing_indent));
    }
  }
  if (include_delisting) {
    if (const TradeStats* stats = find_stats(by_strategy, settings::STRATEGY_DELISTING_SHORT_ID)) {
      lines.push_back(format_stats_line(settings::STRATEGY_DELISTING_SHORT_ID, *stats, indent));
    }
  }
  return fmt::format("{}\n", fmt::join(lines, "\n"));
}

}  // namespace kestovan::backtest
