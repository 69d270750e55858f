/*
 * Folds a list of journal entries into one summary: a Tally for the whole list and one per
 * strategy id, each fed every entry once in list order, then turned into StrategyStats. Buckets
 * sit in a vector searched linearly, so they keep first-met order; each lookup costs one pass over
 * the strategies seen so far.
 */
#include "journal/journal_stats.hpp"

#include <algorithm>

namespace kestovan::journal {

namespace {

// Counts of one bucket of entries; wins, losses and returns over the closed ones only.
struct Tally {
  int closed = 0;
  int open = 0;
  int wins = 0;
  int losses = 0;
  double total_return_pct = 0.0;

  // An entry counts as open, closed or neither (an error entry, for one). Only closed entries have
  // return_pct dereferenced, so this relies on every closed entry carrying a return.
  void add(const JournalEntry& entry) {
    if (entry.is_open()) ++open;
    if (!entry.is_closed()) return;
    ++closed;
    // A return of exactly 0 is neither a win nor a loss, so wins plus losses can fall below
    // closed. Returns 2, 0 and -1 give 1 win, 1 loss and 3 closed.
    wins += *entry.return_pct > 0.0;
    losses += *entry.return_pct < 0.0;
    total_return_pct += *entry.return_pct;
  }
  // Flat trades stay in the divisor: 1 win of 3 closed gives 33.33. With no closed entries the
  // rate is 0 rather than a division by zero.
  double win_rate() const { return closed > 0 ? static_cast<double>(wins) / closed * 100.0 : 0.0; }
  double avg_return_pct() const { return closed > 0 ? total_return_pct / closed : 0.0; }
  StrategyStats stats() const { return {closed, open, wins, losses, win_rate(), total_return_pct, avg_return_pct()}; }
};

}  // namespace

JournalSummary summarize_journal(const std::vector<JournalEntry>& entries) {
  Tally whole;
  std::vector<std::pair<std::string, Tally>> buckets;
  for (const auto& entry : entries) {
    whole.add(entry);
    auto bucket =
        std::find_if(buckets.begin(), buckets.end(), [&](const auto& item) { return item.first == entry.strategy_id; });
    if (bucket == buckets.end()) bucket = buckets.insert(buckets.end(), {entry.strategy_id, {}});
    bucket->second.add(entry);
  }
  const StrategyStats all = whole.stats();
  JournalSummary summary{static_cast<int>(entries.size()),
                         all.open,
                         all.count,
                         all.wins,
                         all.losses,
                         all.win_rate,
                         all.total_return_pct,
                         all.avg_return_pct,
                         {}};
  for (const auto& [id, tally] : buckets) summary.by_strategy.emplace_back(id, tally.stats());
  return summary;
}

}  // namespace kestovan::journal
