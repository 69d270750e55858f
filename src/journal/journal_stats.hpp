#pragma once
// Statistics over journal entries: counts, win rate and returns, per strategy and in all.
// Pure; closed entries count towards rates and returns, open ones only as open.
#include <string>
#include <utility>
#include <vector>

#include "journal/journal_entry.hpp"

namespace kestovan::journal {

// Statistics of one strategy (or of the whole journal): "count" closed entries, "open",
// "wins", "losses", "win_rate", "total_return_pct", "avg_return_pct".
struct StrategyStats {
  int count = 0;
  int open = 0;
  int wins = 0;
  int losses = 0;
  double win_rate = 0.0;
  double total_return_pct = 0.0;
  double avg_return_pct = 0.0;

  bool operator==(const StrategyStats&) const = default;
};

struct JournalSummary {
  int total = 0;
  int open_count = 0;
  int closed_count = 0;
  int wins = 0;
  int losses = 0;
  double win_rate = 0.0;
  double total_return_pct = 0.0;
  double avg_return_pct = 0.0;
  // In the order the strategies are first met.
  std::vector<std::pair<std::string, StrategyStats>> by_strategy;
};

JournalSummary summarize_journal(const std::vector<JournalEntry>& entries);

}  // namespace kestovan::journal
