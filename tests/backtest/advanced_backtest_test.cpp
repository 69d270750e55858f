#include "backtest/advanced_backtest.hpp"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backtest/backtest_runner.hpp"
#include "support/backtest_fixtures.hpp"

namespace kestovan::backtest {
namespace {

using test_support::enabled;

using settings::StrategyTiming;
using ::testing::ElementsAre;

TradeResult trade(std::string_view id, double return_pct) {
  TradeResult result;
  result.strategy_id = id;
  result.return_pct = return_pct;
  return result;
}

TradeResult ranged(std::string_view id, double return_pct, double low, double high) {
  TradeResult result = trade(id, return_pct);
  result.return_pct_min = low;
  result.return_pct_max = high;
  return result;
}

std::vector<std::string> keys_of(const std::vector<SweepStep>& steps) {
  std::vector<std::string> keys;
  for (const auto& step : steps) keys.push_back(step.key);
  return keys;
}

// ---- Steps, plans and counts ---------------------------------------------------------------

TEST(AdvancedSweepSteps, StepsFollowTheEnabledStrategies) {
  struct Row {
    StrategyTiming timing;
    std::vector<std::string> keys;
    int count;
  };
  const std::vector<Row> rows{
      {enabled(true, true, true, true), {"warning", "listing_long", "listing_short", "delisting", "entry_shared"}, 170},
      {StrategyTiming{}, {"warning", "listing_short", "delisting", "entry_shared"}, 146},
      {enabled(false, false, false, true), {"delisting"}, 48},
      {enabled(true, false, false, false), {"warning"}, 48},
      {enabled(false, true, true, false), {"listing_long", "listing_short"}, 96},
      {enabled(false, false, false, false), {}, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(keys_of(build_per_strategy_sweep_steps(row.timing)), row.keys);
    EXPECT_EQ(count_per_strategy_sweep_combinations(row.timing), row.count);
  }
}

TEST(AdvancedSweepSteps, PlanListsLabelCountAndFormula) {
  EXPECT_THAT(describe_per_strategy_sweep_plan(enabled(true, true, true, true)),
              ElementsAre(SweepPlanRow{"거래유의숏", 48, "진입2×보유3×손절2×익절4=48"},
                          SweepPlanRow{"상장전 롱", 24, "청산3×손절2×익절4=24"},
                          SweepPlanRow{"상장후 숏", 72, "청산3×MA3×손절2×익절4=72"},
                          SweepPlanRow{"디리스트숏", 24, "청산3×손절2×익절4=24"},
                          SweepPlanRow{"진입시점(유의·디리스트)", 2, "진입2=2"}));
  EXPECT_THAT(describe_per_strategy_sweep_plan(enabled(false, false, false, true)),
              ElementsAre(SweepPlanRow{"디리스트숏", 48, "진입2×청산3×손절2×익절4=48"}));
  EXPECT_EQ(describe_sweep_step_detail("somewhere_else", StrategyTiming{}), "");
}

// ---- Candidate generation -----------------------------------------------------------------

// The candidate with the step's own fields put back to `current`'s values.
StrategyTiming without_step_fields(StrategyTiming candidate, const StrategyTiming& current, std::string_view key) {
  if (key == "warning" || key == "delisting" || key == "entry_shared") {
    candidate.warning_entry_delay_minutes = current.warning_entry_delay_minutes;
  }
  if (key == "warning") {
    candidate.warning_hold_minutes = current.warning_hold_minutes;
    candidate.warning_stop_loss_pct = current.warning_stop_loss_pct;
    candidate.warning_take_profit_pct = current.warning_take_profit_pct;
  }
  if (key == "listing_long" || key == "listing_short") {
    candidate.listing_stop_loss_pct = current.listing_stop_loss_pct;
    candidate.listing_take_profit_pct = current.listing_take_profit_pct;
  }
  if (key == "listing_long") candidate.listing_long_exit_offset_minutes = current.listing_long_exit_offset_minutes;
  if (key == "listing_short") {
    candidate.listing_short_hold_minutes = current.listing_short_hold_minutes;
    candidate.listing_short_ma_fast = current.listing_short_ma_fast;
    candidate.listing_short_ma_slow = current.listing_short_ma_slow;
  }
  if (key == "delisting") {
    candidate.delisting_short_hold_minutes = current.delisting_short_hold_minutes;
    candidate.delisting_stop_loss_pct = current.delisting_stop_loss_pct;
    candidate.delisting_take_profit_pct = current.delisting_take_profit_pct;
  }
  return candidate;
}

TEST(AdvancedSweepTimings, CandidatesChangeOnlyTheirStepsFieldsAndAreDistinct) {
  // A current timing off the grid everywhere, so a field changed by mistake shows.
  StrategyTiming current = enabled(true, true, true, true);
  current.warning_entry_delay_minutes = 7;
  current.warning_hold_minutes = 33;
  current.listing_long_exit_offset_minutes = 4;
  current.listing_short_hold_minutes = 45;
  current.listing_short_ma_fast = 3;
  current.listing_short_ma_slow = 8;
  current.delisting_short_hold_minutes = 90;
  current.warning_stop_loss_pct = current.listing_stop_loss_pct = current.delisting_stop_loss_pct = 0.07;
  current.warning_take_profit_pct = current.listing_take_profit_pct = current.delisting_take_profit_pct = 0.3;
  for (const std::string key : {"warning", "listing_long", "listing_short", "delisting", "entry_shared"}) {
    const auto candidates = generate_sweep_step_timings(current, key);
    std::set<std::string> distinct;
    for (const auto& candidate : candidates) {
      EXPECT_EQ(without_step_fields(candidate, current, key), current) << key;
      distinct.insert(candidate.to_dict().dump());
    }
    EXPECT_EQ(distinct.size(), candidates.size()) << key;
  }
  EXPECT_THAT(generate_sweep_step_timings(current, "other"), ElementsAre(current));
}

TEST(AdvancedSweepTimings, GenerationOrderRunsTheLastOptionFastest) {
  const StrategyTiming current = enabled(true, true, true, true);
  const auto warning = generate_sweep_step_timings(current, "warning");
  ASSERT_EQ(warning.size(), 48u);
  struct WarningRow {
    std::size_t index;
    int delay;
    int hold;
    double stop_loss;
    double take_profit;
  };
  for (const WarningRow& row :
       {WarningRow{0, 0, 10, 0.03, 0.05}, WarningRow{1, 0, 10, 0.03, 0.1}, WarningRow{3, 0, 10, 0.03, 0.2},
        WarningRow{4, 0, 10, 0.05, 0.05}, WarningRow{8, 0, 60, 0.03, 0.05}, WarningRow{24, 1, 10, 0.03, 0.05},
        WarningRow{47, 1, 120, 0.05, 0.2}}) {
    const StrategyTiming& timing = warning[row.index];
    EXPECT_EQ(timing.warning_entry_delay_minutes, row.delay) << row.index;
    EXPECT_EQ(timing.warning_hold_minutes, row.hold) << row.index;
    EXPECT_EQ(timing.warning_stop_loss_pct, row.stop_loss) << row.index;
    EXPECT_EQ(timing.warning_take_profit_pct, row.take_profit) << row.index;
  }

  const auto listing_long = generate_sweep_step_timings(current, "listing_long");
  ASSERT_EQ(listing_long.size(), 24u);
  EXPECT_EQ(listing_long[0].listing_long_exit_offset_minutes, -1);
  EXPECT_EQ(listing_long[8].listing_long_exit_offset_minutes, 0);
  EXPECT_EQ(listing_long[23].listing_long_exit_offset_minutes, 1);

  const auto listing_short = generate_sweep_step_timings(current, "listing_short");
  ASSERT_EQ(listing_short.size(), 72u);
  EXPECT_EQ(listing_short[0].listing_short_hold_minutes, 30);
  EXPECT_EQ(listing_short[0].listing_short_ma_slow, 10);
  EXPECT_EQ(listing_short[8].listing_short_ma_slow, 15);
  EXPECT_EQ(listing_short[16].listing_short_ma_slow, 20);
  EXPECT_EQ(listing_short[24].listing_short_hold_minutes, 60);
  EXPECT_EQ(listing_short[24].listing_short_ma_slow, 10);
  EXPECT_EQ(listing_short[5].listing_stop_loss_pct, 0.05);
  EXPECT_EQ(listing_short[5].listing_take_profit_pct, 0.1);

  // With the warning short on, the delisting step keeps the shared entry delay.
  const auto delisting = generate_sweep_step_timings(current, "delisting");
  ASSERT_EQ(delisting.size(), 24u);
  for (const auto& timing : delisting) EXPECT_EQ(timing.warning_entry_delay_minutes, 1);
  EXPECT_EQ(delisting[0].delisting_short_hold_minutes, 60);
  EXPECT_EQ(delisting[8].delisting_short_hold_minutes, 180);
  EXPECT_EQ(delisting[16].delisting_short_hold_minutes, -1);

  // Without it, the delay is the outermost loop.
  const auto alone = generate_sweep_step_timings(enabled(false, false, false, true), "delisting");
  ASSERT_EQ(alone.size(), 48u);
  EXPECT_EQ(alone[0].warning_entry_delay_minutes, 0);
  EXPECT_EQ(alone[23].warning_entry_delay_minutes, 0);
  EXPECT_EQ(alone[24].warning_entry_delay_minutes, 1);
  EXPECT_EQ(alone[24].delisting_short_hold_minutes, 60);

  const auto shared = generate_sweep_step_timings(current, "entry_shared");
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].warning_entry_delay_minutes, 0);
  EXPECT_EQ(shared[1].warning_entry_delay_minutes, 1);
}

// ---- Filtering and scoring ----------------------------------------------------------------

TEST(SweepScoring, StepsKeepTheirOwnStrategiesTrades) {
  const std::vector<TradeResult> trades{trade("거래유의전략", 1), trade("상장전 롱", 2), trade("상장롱", 3),
                                        trade("상장후 숏", 4),    trade("상장숏", 5),    trade("디리스트숏", 6)};
  auto kept = [&](std::string_view key) {
    std::vector<double> returns;
    for (const auto& result : filter_results_for_sweep(trades, key)) returns.push_back(result.return_pct);
    return returns;
  };
  EXPECT_THAT(kept("warning"), ElementsAre(1));
  EXPECT_THAT(kept("listing_long"), ElementsAre(2, 3));
  EXPECT_THAT(kept("listing_short"), ElementsAre(4, 5));
  EXPECT_THAT(kept("delisting"), ElementsAre(6));
  EXPECT_THAT(kept("entry_shared"), ElementsAre(1, 6));
  EXPECT_THAT(kept("unknown"), ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(SweepScoring, TotalThenMeanThenCount) {
  const std::vector<TradeResult> two_fives{trade("x", 5), trade("x", 5)};
  const std::vector<TradeResult> one_ten{trade("x", 10)};
  const std::vector<TradeResult> one_eleven{trade("x", 11)};
  const std::vector<TradeResult> pair_even{trade("x", 1), trade("x", -1)};
  const std::vector<TradeResult> single_zero{trade("x", 0)};

  EXPECT_EQ(sweep_step_score(two_fives), (SweepScore{10, 5, 2}));
  EXPECT_EQ(sweep_step_score({}), (SweepScore{0, 0, 0}));
  EXPECT_GT(sweep_step_score(one_eleven), sweep_step_score(two_fives));   // total first
  EXPECT_GT(sweep_step_score(one_ten), sweep_step_score(two_fives));      // equal total: higher mean
  EXPECT_GT(sweep_step_score(pair_even), sweep_step_score(single_zero));  // equal total and mean: more trades
  EXPECT_FALSE(sweep_step_score(one_ten) > sweep_step_score(one_ten));
}

// ---- Labels -------------------------------------------------------------------------------

TEST(AdvancedLabels, OnePartPerEnabledStrategyThenTheLevels) {
  struct Row {
    StrategyTiming timing;
    std::string label;
  };
  StrategyTiming everything = enabled(true, true, true, true);
  everything.warning_entry_delay_minutes = 0;
  everything.warning_hold_minutes = 120;
  everything.listing_long_exit_offset_minutes = -1;
  everything.listing_short_ma_slow = 20;
  everything.listing_short_hold_minutes = 30;
  everything.delisting_short_hold_minutes = 180;
  everything.warning_stop_loss_pct = 0.05;
  everything.warning_take_profit_pct = 0.15;
  everything.listing_take_profit_pct = 0.05;
  everything.delisting_take_profit_pct = 0.1;
  StrategyTiming long_only = enabled(false, true, false, false);
  long_only.listing_long_exit_offset_minutes = 1;

  const std::vector<Row> rows{
      {StrategyTiming{},
       "유의(1m→60m) | 숏MA5/10 진입후 1시간 | 디리스트(1m진입→폐지시점까지) | 유의SL3%/TP20% · 상장SL3%/TP20% · "
       "디리스트SL3%/TP20%"},
      {everything,
       "유의(0m→120m) | 롱(공지직후→거래개시 1분전) | 숏MA5/20 진입후 30분 | 디리스트(0m진입→3시간) | "
       "유의SL5%/TP15% · 상장SL3%/TP5% · 디리스트SL3%/TP10%"},
      {long_only, "롱(공지직후→거래개시1분후) | 상장SL3%/TP20%"},
      {enabled(false, false, false, false), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(advanced_timing_label(row.timing), row.label);
}

// ---- Coverage timings ---------------------------------------------------------------------

TEST(AdvancedCoverage, TwentyEightDistinctTimingsCoverEveryOptionValue) {
  const auto timings = generate_advanced_timings();
  ASSERT_EQ(timings.size(), 28u);
  EXPECT_EQ(timings.front(), StrategyTiming{});
  std::set<std::string> distinct;
  std::set<int> delays, warning_holds, exits, short_holds, slows, delisting_holds;
  std::set<std::pair<int, int>> exit_hold_pairs;
  std::set<double> stop_losses[3], take_profits[3];
  for (const auto& timing : timings) {
    distinct.insert(timing.to_dict().dump());
    EXPECT_LT(timing.listing_short_ma_fast, timing.listing_short_ma_slow);
    delays.insert(timing.warning_entry_delay_minutes);
    warning_holds.insert(timing.warning_hold_minutes);
    exits.insert(timing.listing_long_exit_offset_minutes);
    short_holds.insert(timing.listing_short_hold_minutes);
    slows.insert(timing.listing_short_ma_slow);
    delisting_holds.insert(timing.delisting_short_hold_minutes);
    exit_hold_pairs.insert({timing.listing_long_exit_offset_minutes, timing.listing_short_hold_minutes});
    stop_losses[0].insert(timing.warning_stop_loss_pct);
    stop_losses[1].insert(timing.listing_stop_loss_pct);
    stop_losses[2].insert(timing.delisting_stop_loss_pct);
    take_profits[0].insert(timing.warning_take_profit_pct);
    take_profits[1].insert(timing.listing_take_profit_pct);
    take_profits[2].insert(timing.delisting_take_profit_pct);
  }
  EXPECT_EQ(distinct.size(), 28u);
  EXPECT_EQ(delays, (std::set<int>{0, 1}));
  EXPECT_EQ(warning_holds, (std::set<int>{10, 60, 120}));
  EXPECT_EQ(exits, (std::set<int>{-1, 0, 1}));
  EXPECT_EQ(short_holds, (std::set<int>{30, 60, 120}));
  EXPECT_EQ(slows, (std::set<int>{10, 15, 20}));
  EXPECT_EQ(delisting_holds, (std::set<int>{60, 180, -1}));
  EXPECT_EQ(exit_hold_pairs.size(), 9u);
  for (int family = 0; family < 3; ++family) {
    EXPECT_EQ(stop_losses[family], (std::set<double>{0.03, 0.05}));
    EXPECT_EQ(take_profits[family], (std::set<double>{0.05, 0.1, 0.15, 0.2}));
  }

  // The widest windows the loader fetches with them.
  const StrategyTiming bounds = timing_max_bounds(timings);
  EXPECT_EQ(bounds.warning_entry_delay_minutes, 1);
  EXPECT_EQ(bounds.warning_hold_minutes, 120);
  EXPECT_EQ(bounds.listing_long_exit_offset_minutes, 1);
  EXPECT_EQ(bounds.listing_short_hold_minutes, 120);
  EXPECT_EQ(bounds.listing_short_ma_slow, 20);
  EXPECT_EQ(bounds.delisting_short_hold_minutes, -1);
}

// ---- Statistics and breakdown texts -------------------------------------------------------

TEST(AdvancedBreakdown, StatisticsOfTradesAndGroups) {
  EXPECT_EQ(summarize_results({}), TradeStats{});
  const std::vector<TradeResult> trades{trade("거래유의전략", 3),    trade("거래유의전략", -1),
                                        trade("거래유의전략", 0),    ranged("상장전 롱", 0.5, -1, 0.5),
                                        ranged("상장롱", 1, 0, 1.5), trade("디리스트숏", 2)};
  const TradeStats all = summarize_results(trades);
  EXPECT_EQ(all.count, 6);
  EXPECT_EQ(all.wins, 4);
  EXPECT_DOUBLE_EQ(all.win_rate, 4.0 / 6 * 100);
  EXPECT_DOUBLE_EQ(all.total, 5.5);
  EXPECT_DOUBLE_EQ(all.avg, 5.5 / 6);
  EXPECT_FALSE(all.total_min.has_value());

  const StrategyStats groups = summarize_display_groups(trades, true, true, false);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, "거래유의전략");
  EXPECT_EQ(groups[0].second.count, 3);
  EXPECT_FALSE(groups[0].second.total_min.has_value());
  EXPECT_EQ(groups[1].first, "상장전 롱");  // the legacy id is counted with the current one
  EXPECT_EQ(groups[1].second.count, 2);
  EXPECT_DOUBLE_EQ(*groups[1].second.total_min, -1);
  EXPECT_DOUBLE_EQ(*groups[1].second.total_max, 2);
  EXPECT_EQ(groups[2].first, "상장후 숏");
  EXPECT_EQ(groups[2].second, TradeStats{});  // included without trades: all zero
  EXPECT_EQ(find_stats(groups, "디리스트숏"), nullptr);
}

TEST(AdvancedBreakdown, IncompleteTradesAreCountedApartFromEveryFigure) {
  auto incomplete = [](TradeResult result) {
    result.exit_reason = ExitReason::OPEN;
    return result;
  };
  const std::vector<TradeResult> trades{trade("디리스트숏", -1), incomplete(trade("디리스트숏", 10)),
                                        ranged("상장전 롱", 1, 1, 2), incomplete(ranged("상장전 롱", 5, 5, 9))};
  // Two complete trades (-1, +1), two left out.
  EXPECT_EQ(summarize_results(trades), (TradeStats{2, 1, 50, 0, 0, std::nullopt, std::nullopt, 2}));

  const StrategyStats groups = summarize_display_groups(trades, false, true, true);
  const TradeStats* listing_long = find_stats(groups, "상장전 롱");
  ASSERT_NE(listing_long, nullptr);
  EXPECT_EQ(listing_long->count, 1);
  EXPECT_DOUBLE_EQ(*listing_long->total_min, 1);
  EXPECT_DOUBLE_EQ(*listing_long->total_max, 2);
  EXPECT_EQ(format_stats_line("디리스트숏", *find_stats(groups, "디리스트숏"), ""),
            "디리스트숏: 1건 | 합계 -1.00% | 승률 0% | 미완료 1건 제외 (캔들 부족)");

  // No step scores them, whatever its key.
  for (const std::string_view key : {"delisting", "listing_long", "unknown"}) {
    for (const TradeResult& kept : filter_results_for_sweep(trades, key)) EXPECT_FALSE(kept.is_incomplete()) << key;
  }
  EXPECT_EQ(filter_results_for_sweep(trades, "unknown").size(), 2u);
  EXPECT_EQ(sweep_step_score(trades), (SweepScore{0, 0, 2}));
}

TEST(AdvancedBreakdown, StatsLines) {
  TradeStats ranged_stats{2, 1, 50, 0.75, 1.5, -1.0, 2.0};
  EXPECT_EQ(format_stats_line("상장전 롱", ranged_stats, "  "), "  상장전 롱: 2건 | 합계 -1.00%~+2.00% | 승률 50%");
  ranged_stats.total_max = -1.0000001;  // sums that differ by no more than 0.000001 show the total
  EXPECT_EQ(format_stats_line("상장전 롱", ranged_stats, ""), "상장전 롱: 2건 | 합계 +1.50% | 승률 50%");
  EXPECT_EQ(format_stats_line("거래유의전략", TradeStats{8, 1, 12.5, -0.1, -0.8, std::nullopt, std::nullopt}, " "),
            " 거래유의전략: 8건 | 합계 -0.80% | 승률 12%");
}

TEST(AdvancedBreakdown, BreakdownTexts) {
  const std::vector<TradeResult> trades{trade("거래유의전략", 2), trade("디리스트숏", -1.5)};
  EXPECT_EQ(format_combo_breakdown(summarize_display_groups(trades, true, true, true), true, true, true),
            "      거래유의전략: 1건 | 합계 +2.00% | 승률 100%\n"
            "      [상장]\n"
            "        상장전 롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "        상장롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "        상장후 숏: 0건 | 합계 +0.00% | 승률 0%\n"
            "        상장숏: 0건 | 합계 +0.00% | 승률 0%\n"
            "      디리스트숏: 1건 | 합계 -1.50% | 승률 0%\n");
  // Listings alone: no header, no extra indent.
  EXPECT_EQ(format_combo_breakdown(summarize_display_groups(trades, false, true, false), false, true, false, "  "),
            "  상장전 롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "  상장롱: 0건 | 합계 +0.00% | 승률 0%\n"
            "  상장후 숏: 0건 | 합계 +0.00% | 승률 0%\n"
            "  상장숏: 0건 | 합계 +0.00% | 승률 0%\n");
  // A family that is included but has no statistics is left out.
  EXPECT_EQ(format_combo_breakdown(summarize_display_groups(trades, false, false, true), true, false, true, ""),
            "디리스트숏: 1건 | 합계 -1.50% | 승률 0%\n");
  EXPECT_EQ(format_combo_breakdown({}, true, true, true), "      (거래 없음)\n");
}

}  // namespace
}  // namespace kestovan::backtest
