/*
 * Scores strategy options against loaded backtest cases, searches for the best combination, and
 * formats the outcome for the log and a confirmation message. sweep_optimal_timing walks the
 * per-strategy sweep steps in order. In each step, SweepScorer::score rates every candidate timing
 * with a lean replay that yields returns only, not trade records. The best candidate becomes the
 * base for the next step, and a full run_simulation_on_cases plus build_run_record produce that
 * step's record. SweepScorer keeps death-cross searches per listing case across candidates, so a
 * repeat of the same MA periods and scan window reuses the earlier search.
 */
#include "backtest/interactive_backtest.hpp"

#include <cxxabi.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"
#include "settings/vocabulary.hpp"
#include "strategy/moving_average_cross.hpp"

namespace kestovan::backtest {

using core::DateTime;
using settings::StrategyTiming;

namespace {

// Totals closer than this are treated as one value in total_text.
constexpr double SAME_RETURN = 0.000001;
// Tolerance for matching a stored percentage against a label table row in timing_to_gui_labels.
constexpr double SAME_FRACTION = 0.000000001;
const std::string RULE(72, '=');

std::string signed_pct(double value) { return core::format_signed_pct(value, 2); }

// Trims trailing spaces, tabs, CR and LF, so the breakdown block ends exactly where callers add
// their own newlines.
std::string rstrip(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// "합계 {total} | {count}건 | 승률 {win_rate}%", then the incomplete trades left out.
std::string record_headline(const InteractiveRunRecord& record) {
  // The win rate is rounded to a whole number, e.g. 66.7 prints as 67.
  return fmt::format("합계 {} | {}건 | 승률 {:.0f}%{}", record.total_text(), record.count, record.win_rate,
                     format_incomplete_note(record.incomplete));
}

void append(std::vector<TradeResult>& trades, std::vector<TradeResult> more) {
  trades.insert(trades.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// What a failure was, for the line after the error text: the exception's type.
std::string failure_detail(const std::exception& error, const std::string& context) {
  // Like the task-level helper, but appends a context such as the step key and option label after
  // the type name.
  const char* mangled = typeid(error).name();
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                         std::free);
  return fmt::format("{} — {}", status == 0 && demangled ? demangled.get() : mangled, context);
}

// ---- Lean simulation ------------------------------------------------------------------------
// The same arithmetic as simulate_trade (levels from sl_tp_prices, return from return_pct,
// stop-loss tested before take-profit, time exit at the last candle at or before the
// deadline), without the trade record.

// Absent for a hold the candles end before (incomplete, never scored).
template <Side SIDE>
std::optional<double> walk_return(Candles candles, std::size_t entry_index, DateTime deadline, double stop_loss_pct,
                                  double take_profit_pct) {
  // Entry is at the open of the entry candle; the stop-loss and take-profit levels are derived
  // from that price.
  const double entry_price = candles[entry_index].open;
  const auto [stop_loss, take_profit] = sl_tp_prices(entry_price, SIDE, stop_loss_pct, take_profit_pct);
  const TradeExit exit = walk_to_exit(candles, entry_index, deadline, SIDE, stop_loss, take_profit);
  // An OPEN exit means the candles ran out before an exit or the deadline; such a trade is left
  // out of the tally instead of being scored at a partial price.
  if (exit.reason == ExitReason::OPEN) return std::nullopt;
  return return_pct(entry_price, exit.price, SIDE);
}

// Return of a trade entered at the first candle at or after `entry_time`; absent without one
// or when it is incomplete.
template <Side SIDE>
std::optional<double> lean_trade(Candles candles, DateTime entry_time, DateTime deadline,
                                 std::pair<double, double> sl_tp) {
  const std::size_t entry_index = entry_candle_index(candles, entry_time);
  // An index past the end means no candle at or after entry_time, so there is no trade.
  if (entry_index >= candles.size()) return std::nullopt;
  return walk_return<SIDE>(candles, entry_index, deadline, sl_tp.first, sl_tp.second);
}

// Absent returns are skipped, so count covers only scored trades, e.g. 2.0, absent, -1.0 give
// total 1.0, count 2 and an average of 0.5 in score.
struct Tally {
  double total = 0.0;
  int count = 0;
  void add(std::optional<double> value) {
    if (!value) return;
    total += *value;
    ++count;
  }
};

}  // namespace

// Thin wrappers so each kind's scope test reads the same at every call site.
bool scope_includes_warning(std::string_view scope) {
  return settings::scope_includes(scope, settings::NoticeKind::WARNING);
}
bool scope_includes_listing(std::string_view scope) {
  return settings::scope_includes(scope, settings::NoticeKind::LISTING);
}
bool scope_includes_delisting(std::string_view scope) {
  return settings::scope_includes(scope, settings::NoticeKind::DELISTING);
}

// A min and max within SAME_RETURN show as the single total; otherwise the text is "min~max".
std::string InteractiveRunRecord::total_text() const {
  if (std::abs(total_min - total_max) < SAME_RETURN) return signed_pct(total);
  return fmt::format("{}~{}", signed_pct(total_min), signed_pct(total_max));
}

// Only kinds that are in scope and have cases are simulated, with no chart collection; trades come
// out in the order warning, listing, delisting.
std::vector<TradeResult> run_simulation_on_cases(const std::vector<WarningBacktestCase>& warning_cases,
                                                 const std::vector<ListingBacktestCase>& listing_cases,
                                                 const std::vector<DelistingBacktestCase>& delisting_cases,
                                                 const StrategyTiming& timing, std::string_view scope) {
  std::vector<TradeResult> trades;
  if (scope_includes_warning(scope) && !warning_cases.empty()) {
    append(trades, simulate_warning_backtest_cases(warning_cases, timing, nullptr, true));
  }
  if (scope_includes_listing(scope) && !listing_cases.empty()) {
    append(trades, simulate_listing_backtest_cases(listing_cases, timing, nullptr, true));
  }
  if (scope_includes_delisting(scope) && !delisting_cases.empty()) {
    append(trades, simulate_delisting_backtest_cases(delisting_cases, timing, nullptr, true));
  }
  return trades;
}

// All summaries are taken before the trades are moved into the record. The total range uses
// complete trades only and stays at its defaults when sum_return_range yields nothing.
InteractiveRunRecord build_run_record(std::vector<TradeResult> trades, const StrategyTiming& timing,
                                      std::string_view scope, int run_index) {
  InteractiveRunRecord record;
  record.run_index = run_index;
  record.timestamp = core::to_iso(core::now_kst());
  record.timing = timing;
  record.label = advanced_timing_label(timing);
  const TradeStats stats = summarize_results(trades);
  record.total = stats.total;
  record.avg = stats.avg;
  record.count = stats.count;
  record.win_rate = stats.win_rate;
  record.incomplete = stats.incomplete;
  record.by_strategy = summarize_display_groups(trades, scope_includes_warning(scope), scope_includes_listing(scope),
                                                scope_includes_delisting(scope));
  if (const auto sums = sum_return_range(complete_trades(trades))) {
    record.total_min = sums->first;
    record.total_max = sums->second;
  }
  record.results = std::move(trades);
  return record;
}

// e.g. case scope "all" with only the warning short enabled gives "warning", with warning and a
// listing side enabled gives "all", and with nothing enabled gives "none".
std::string resolve_optimal_strategy_scope(std::string_view case_scope, const StrategyTiming& timing) {
  std::vector<std::string_view> kinds;
  if (scope_includes_warning(case_scope) && timing.enable_warning_short) kinds.emplace_back("warning");
  if (scope_includes_listing(case_scope) && (timing.enable_listing_long || timing.enable_listing_short)) {
    kinds.emplace_back("listing");
  }
  if (scope_includes_delisting(case_scope) && timing.enable_delisting_short) kinds.emplace_back("delisting");
  if (kinds.empty()) return "none";
  if (kinds.size() == 1) return std::string(kinds.front());
  return "all";
}

// ---- SweepScorer --------------------------------------------------------------------------------

SweepScorer::SweepScorer(const std::vector<WarningBacktestCase>& warning_cases,
                         const std::vector<ListingBacktestCase>& listing_cases,
                         const std::vector<DelistingBacktestCase>& delisting_cases, std::string_view scope)
    : warning_cases_(warning_cases),
      listing_cases_(listing_cases),
      delisting_cases_(delisting_cases),
      warnings_(scope_includes_warning(scope)),
      listings_(scope_includes_listing(scope)),
      delistings_(scope_includes_delisting(scope)),
      crosses_(listing_cases.size()) {}

// Memos are matched on fast, slow, scan start and scan end. The case must have a trading_start,
// which score checks first. The returned reference points into this case's memo vector and stays
// valid only until another memo is added for the same case.
const std::optional<DateTime>& SweepScorer::death_cross(std::size_t listing_index, const StrategyTiming& timing) {
  const ListingBacktestCase& item = listing_cases_[listing_index];
  const DateTime scan_start = timing.listing_short_scan_start(*item.trading_start);
  const DateTime scan_end = scan_start + std::chrono::hours{timing.listing_short_scan_hours};
  std::vector<CrossMemo>& memos = crosses_[listing_index];
  for (const CrossMemo& memo : memos) {
    if (memo.fast == timing.listing_short_ma_fast && memo.slow == timing.listing_short_ma_slow &&
        memo.scan_start == scan_start && memo.scan_end == scan_end) {
      return memo.signal;
    }
  }
  memos.push_back({timing.listing_short_ma_fast, timing.listing_short_ma_slow, scan_start, scan_end,
                   strategy::find_death_cross(item.candles, scan_start, scan_end, timing.listing_short_ma_fast,
                                    timing.listing_short_ma_slow)});
  return memos.back().signal;
}

// A strategy is scored only when the scope includes it, the candidate enables it and the step
// lists it; a step with no id list scores every strategy. Returns nullopt when no trade scored, so
// the caller skips the candidate.
std::optional<SweepScore> SweepScorer::score(const StrategyTiming& candidate, std::string_view step_key) {
  auto scored = [&](std::string_view id) {
    const auto ids = sweep_step_strategy_ids(step_key);
    return !ids || std::find(ids->begin(), ids->end(), id) != ids->end();
  };
  const bool warning = warnings_ && candidate.is_strategy_enabled(settings::STRATEGY_WARNING_ID) &&
                       scored(settings::STRATEGY_WARNING_ID);
  const bool listing_long = listings_ && candidate.is_strategy_enabled(settings::STRATEGY_LISTING_LONG_ID) &&
                            scored(settings::STRATEGY_LISTING_LONG_ID);
  const bool listing_short = listings_ && candidate.is_strategy_enabled(settings::STRATEGY_LISTING_SHORT_ID) &&
                             scored(settings::STRATEGY_LISTING_SHORT_ID);
  const bool delisting = delistings_ && candidate.is_strategy_enabled(settings::STRATEGY_DELISTING_SHORT_ID) &&
                         scored(settings::STRATEGY_DELISTING_SHORT_ID);

  // Trades are summed in the order run_simulation_on_cases produces them.
  Tally tally;
  // The warning entry delay is shared by the warning and delisting shorts.
  const std::chrono::minutes entry_delay{candidate.warning_entry_delay_minutes};
  if (warning) {
    const auto sl_tp = candidate.sl_tp_for(settings::STRATEGY_WARNING_ID);
    const std::chrono::minutes hold{candidate.warning_hold_minutes};
    for (const WarningBacktestCase& item : warning_cases_) {
      const DateTime entry = item.notice_time + entry_delay;
      tally.add(lean_trade<Side::SHORT>(item.candles, entry, entry + hold, sl_tp));
    }
  }
  if (listing_long || listing_short) {
    // One stop-loss/take-profit pair, read under the listing-short id, is applied to both listing
    // sides.
    const auto sl_tp = candidate.sl_tp_for(settings::STRATEGY_LISTING_SHORT_ID);
    const std::chrono::minutes short_hold{candidate.listing_short_hold_minutes};
    for (std::size_t i = 0; i < listing_cases_.size(); ++i) {
      const ListingBacktestCase& item = listing_cases_[i];
      // A listing case without a trading start yields no trade on either side.
      if (!item.trading_start) continue;
      if (listing_long) {
        // Only the primary entry counts for the score; the +1 minute alternative widens the
        // return range, not `return_pct`.
        const DateTime entry = item.notice_time + std::chrono::minutes{settings::LISTING_LONG_ENTRY_FIXED_MINUTES};
        const DateTime deadline = candidate.listing_long_exit_deadline(*item.trading_start);
        // The long is skipped when the fixed entry is not before the exit deadline.
        if (entry < deadline) tally.add(lean_trade<Side::LONG>(item.candles, entry, deadline, sl_tp));
      }
      if (listing_short) {
        // The short trades only when a death cross is found: it enters at the signal time and
        // exits after short_hold at most.
        if (const auto& signal = death_cross(i, candidate)) {
          tally.add(lean_trade<Side::SHORT>(item.candles, *signal, *signal + short_hold, sl_tp));
        }
      }
    }
  }
  if (delisting) {
    const auto sl_tp = candidate.sl_tp_for(settings::STRATEGY_DELISTING_SHORT_ID);
    for (const DelistingBacktestCase& item : delisting_cases_) {
      const DateTime entry = item.notice_time + entry_delay;
      // The exit deadline comes from the delisting rule applied to the entry time and the delist
      // time.
      tally.add(lean_trade<Side::SHORT>(item.candles, entry,
                                        candidate.delisting_short_exit_deadline(entry, item.delist_time), sl_tp));
    }
  }
  if (tally.count == 0) return std::nullopt;
  // Total, mean and count of the scored returns, e.g. total 1.0 over 2 trades gives an average of
  // 0.5.
  return SweepScore{tally.total, tally.total / tally.count, tally.count};
}

// ---- The search ---------------------------------------------------------------------------------

OptimalSweepResult sweep_optimal_timing(const std::vector<WarningBacktestCase>& warning_cases,
                                        const std::vector<ListingBacktestCase>& listing_cases,
                                        const std::vector<DelistingBacktestCase>& delisting_cases,
                                        std::string_view case_scope, const StrategyTiming& timing,
                                        const TextSink& log) {
  auto emit = [&log](const std::string& text) {
    if (log) log(text);
  };
  const std::string scope = resolve_optimal_strategy_scope(case_scope, timing);
  // "none" means no enabled strategy matches the loaded case kinds, so there is nothing to score.
  if (scope == "none") {
    emit("\n체크된 전략과 OHLCV 데이터 유형이 맞지 않습니다.\n");
    return {};
  }
  const std::vector<SweepStep> steps = build_per_strategy_sweep_steps(timing);
  if (steps.empty()) {
    emit("\n탐색할 전략이 없습니다.\n");
    return {};
  }
  // Steps are searched one after another, so this total is the sum of per-step counts, not their
  // product.
  const int total = count_per_strategy_sweep_combinations(timing);

  std::string plan =
      fmt::format("\n최적 조합 탐색: {} · 전략별 {}개 조합 계산 중...\n", timing.enabled_labels_text(), total);
  for (const SweepPlanRow& row : describe_per_strategy_sweep_plan(timing)) {
    plan += row.formula.empty() ? fmt::format("  · {}: {}개\n", row.label, row.count)
                                : fmt::format("  · {}: {}개 ({})\n", row.label, row.count, row.formula);
  }
  plan += "  (전략 간 옵션을 곱하지 않고, 전략별로 순차 최적화 후 합칩니다)\n";
  emit(plan);

  SweepScorer scorer(warning_cases, listing_cases, delisting_cases, scope);
  StrategyTiming current = timing;
  // Counts every candidate tried, including skipped and failed ones; it labels errors and becomes
  // each step record's run index.
  int counter = 0;
  std::optional<InteractiveRunRecord> best_record;
  for (const SweepStep& step : steps) {
    const std::vector<StrategyTiming> candidates = generate_sweep_step_timings(current, step.key);
    emit(fmt::format("  [{}] {}개 조합 탐색...\n", step.label, candidates.size()));
    StrategyTiming step_best = current;
    std::optional<SweepScore> best_score;
    for (const StrategyTiming& candidate : candidates) {
      ++counter;
      try {
        const auto score = scorer.score(candidate, step.key);
        if (!score) continue;
        // Strict comparison keeps the earliest of equal scores; if no candidate scores, step_best
        // stays the incoming timing.
        if (!best_score || *score > *best_score) {
          best_score = score;
          step_best = candidate;
        }
      } catch (const std::exception& error) {
        emit(fmt::format("\n[오류] 조합 {}/{} 계산 실패: {}\n{}\n", counter, total, error.what(),
                         failure_detail(error, fmt::format("{}: {}", step.key, advanced_timing_label(candidate)))));
      }
    }
    // The next step builds its candidates from this winner, so earlier choices stay fixed.
    current = step_best;
    try {
      // best_record ends as the record of the last step that summarized successfully, which
      // reflects the final combined timing, not a maximum across steps.
      InteractiveRunRecord record =
          build_run_record(run_simulation_on_cases(warning_cases, listing_cases, delisting_cases, current, scope),
                           current, scope, counter);
      emit(fmt::format("  [{}] 완료 → 합계 {} ({}건){}\n", step.label, record.total_text(), record.count,
                       format_incomplete_note(record.incomplete)));
      best_record = std::move(record);
    } catch (const std::exception& error) {
      emit(fmt::format("\n[오류] [{}] 결과 집계 실패: {}\n{}\n", step.label, error.what(),
                       failure_detail(error, fmt::format("{}: {}", step.key, advanced_timing_label(current)))));
    }
  }

  // No record means every step's summary failed; the combination count is still returned.
  if (!best_record) {
    emit("\n최적 조합 탐색 결과 없음\n");
    return {std::nullopt, total};
  }
  emit(format_optimal_combo_log(*best_record, scope, total));
  return {std::move(best_record), total};
}

// ---- Texts ----------------------------------------------------------------------------------------

std::string format_optimal_combo_log(const InteractiveRunRecord& record, std::string_view scope, int combinations) {
  const std::string breakdown =
      rstrip(format_combo_breakdown(record.by_strategy, scope_includes_warning(scope), scope_includes_listing(scope),
                                    scope_includes_delisting(scope), "  "));
  std::vector<std::string> values;
  // Values follow to_dict's key order: booleans print as True/False, floats in shortest decimal
  // form, anything else as JSON text, so strings keep their quotes.
  const auto fields = record.timing.to_dict();
  for (const auto& [field, value] : fields.items()) {
    std::string text;
    if (value.is_boolean()) {
      text = value.get<bool>() ? "True" : "False";
    } else if (value.is_number_float()) {
      text = core::shortest_decimal(value.get<double>());
    } else {
      text = value.dump();
    }
    values.push_back(fmt::format("  · {}: {}", field, text));
  }
  std::string text = "\n";
  text += RULE + "\n";
  text += fmt::format("★ 최적 조합 탐색 결과 (전략별 {}개 조합)\n", combinations);
  text += RULE + "\n\n";
  text += record_headline(record) + "\n\n";
  text += fmt::format("옵션: {}\n\n", record.label);
  text += "【전략별】\n";
  text += breakdown + "\n\n";
  text += "【옵션 값】\n";
  text += fmt::format("{}\n", fmt::join(values, "\n"));
  return text;
}

std::string format_optimal_combo_message(const InteractiveRunRecord& record, int combinations, std::string_view scope) {
  const auto labels = timing_to_gui_labels(record.timing);
  // Dereferences find without an end check; every key looked up below is one timing_to_gui_labels
  // always inserts.
  auto label = [&labels](std::string_view key) { return labels.find(key)->second; };
  const StrategyTiming& timing = record.timing;
  std::vector<std::string> lines{
      fmt::format("{}개 조합 중 최고 수익 옵션", combinations),
      "",
      record_headline(record),
      "",
      "【전략별 수익률】",
      rstrip(format_combo_breakdown(record.by_strategy, scope_includes_warning(scope), scope_includes_listing(scope),
                                    scope_includes_delisting(scope), "  ")),
      "",
      "【옵션】",
  };
  if (timing.enable_warning_short) {
    lines.push_back(fmt::format("  거래유의 진입: {}", label("warning_entry")));
    lines.push_back(fmt::format("  거래유의 보유: {}", label("warning_hold")));
    lines.push_back(
        fmt::format("  거래유의 손절/익절: {} / {}", label("warning_stop_loss"), label("warning_take_profit")));
  }
  if (timing.enable_listing_long) {
    lines.push_back(fmt::format("  상장전 롱 진입시점: {}", label("long_entry")));
    lines.push_back(fmt::format("  상장전 롱 청산시점: {}", label("long_exit")));
  }
  if (timing.enable_listing_short) {
    lines.push_back(fmt::format("  상장후 숏 청산시점: {}", label("short_hold")));
    lines.push_back(fmt::format("  상장후 숏 MA: {}", label("short_ma")));
  }
  if (timing.enable_listing_long || timing.enable_listing_short) {
    lines.push_back(fmt::format("  상장 손절/익절: {} / {}", label("listing_stop_loss"), label("listing_take_profit")));
  }
  if (timing.enable_delisting_short) {
    // The delisting entry shows the warning entry label because score uses
    // warning_entry_delay_minutes for both.
    lines.push_back(fmt::format("  디리스트숏 진입: {}", label("warning_entry")));
    lines.push_back(fmt::format("  디리스트숏 청산: {}", label("delisting_hold")));
    lines.push_back(
        fmt::format("  디리스트 손절/익절: {} / {}", label("delisting_stop_loss"), label("delisting_take_profit")));
  }
  lines.emplace_back("");
  lines.emplace_back("이 옵션을 전략 설정에 반영할까요?");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::map<std::string, std::string, std::less<>> timing_to_gui_labels(const StrategyTiming& timing) {
  // Whole-number options are looked up exactly, and the fallback text is used when a value is not
  // in the table.
  auto whole = [](const auto& table, int value, std::string_view fallback) {
    return std::string(settings::option_label(table, value).value_or(fallback));
  };
  // Percentages are stored as doubles, so a row matches within SAME_FRACTION instead of by
  // equality.
  auto fraction = [](const auto& table, double value, std::string_view fallback) {
    for (const auto& row : table) {
      if (std::abs(row.value - value) < SAME_FRACTION) return std::string(row.label);
    }
    return std::string(fallback);
  };
  // The fast and slow MA periods are looked up together as one pair.
  const settings::MaPeriods periods{timing.listing_short_ma_fast, timing.listing_short_ma_slow};
  return {
      {"warning_entry", whole(settings::WARNING_ENTRY_MINUTES, timing.warning_entry_delay_minutes, "공지 후 1분")},
      {"warning_hold", whole(settings::WARNING_HOLD_MINUTES, timing.warning_hold_minutes, "10분")},
      {"long_entry", "공지직후 (고정)"},
      {"long_exit",
       whole(settings::LISTING_LONG_EXIT_OFFSET_MINUTES, timing.listing_long_exit_offset_minutes, "거래개시직후")},
      {"short_hold", whole(settings::LISTING_SHORT_HOLD_MINUTES, timing.listing_short_hold_minutes, "진입후 1시간")},
      {"short_ma", std::string(settings::option_label(settings::LISTING_SHORT_MA_PERIODS, periods).value_or("5/20"))},
      {"delisting_hold",
       whole(settings::DELISTING_SHORT_HOLD_MINUTES, timing.delisting_short_hold_minutes, "폐지시점까지")},
      {"warning_stop_loss", fraction(settings::STOP_LOSS_PCT_BY_LABEL, timing.warning_stop_loss_pct, "5%")},
      {"listing_stop_loss", fraction(settings::STOP_LOSS_PCT_BY_LABEL, timing.listing_stop_loss_pct, "5%")},
      {"delisting_stop_loss", fraction(settings::STOP_LOSS_PCT_BY_LABEL, timing.delisting_stop_loss_pct, "5%")},
      {"warning_take_profit", fraction(settings::TAKE_PROFIT_PCT_BY_LABEL, timing.warning_take_profit_pct, "10%")},
      {"listing_take_profit", fraction(settings::TAKE_PROFIT_PCT_BY_LABEL, timing.listing_take_profit_pct, "10%")},
      {"delisting_take_profit", fraction(settings::TAKE_PROFIT_PCT_BY_LABEL, timing.delisting_take_profit_pct, "10%")},
  };
}

}  // namespace kestovan::backtest
