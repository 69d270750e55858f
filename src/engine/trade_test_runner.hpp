#pragma once
// The trade test: checks the whole live order path with real orders without waiting for a
// new announcement. It takes the latest caution designation and the latest listing published
// before today's Korean date on the selected Korean boards, builds signals from them as if
// they had just appeared, and enters them at once through the live executor's synchronous
// paths (the post-listing short watches for a death cross from now on).
//
// Threads: everything runs on the caller's (worker) thread and blocks it; a post-listing short
// polls every minute through the runtime's sleeper for up to its scan hours. The test's
// executor has its own margin allocator, so engines running at the same time are unaffected.
//
// Failures: board reads and market lookups throw (core::RequestError and what the readers
// throw) to the caller; order failures count as attempts without success. Positions opened
// keep their exchange-side take-profit and stop-loss; no deadline exit is scheduled.
//
// "Now" and "today" are the UTC+9 wall clock of the runtime's sleeper.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "engine/live_trade_executor.hpp"
#include "notices/listing_notice.hpp"
#include "settings/config.hpp"
#include "settings/strategy_timing.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::engine {

using settings::NoticeKind;
using settings::Side;
using settings::StrategyId;
using strategy::NoticeEvent;
using strategy::TradeSignal;

struct TradeTestSelection {
  std::optional<notices::ListingNotice> warning;
  std::optional<notices::ListingNotice> listing;
  std::string today_kst;  // YYYY-MM-DD

  bool operator==(const TradeTestSelection&) const = default;
};

// Takes one text; the test's own lines carry their line breaks.
using TradeTestLog = std::function<void(const std::string&)>;

// Reads the boards of `sources` ("bithumb", "upbit"; Binance is never read) over one HTTP
// session, `pages` list pages per board and kind, and picks per kind the notice with the
// latest publication time before today (the first in Bithumb-then-board order among equal
// times). A chosen Bithumb listing has its body read, which fills its trading start.
TradeTestSelection fetch_test_notices(const core::Runtime& runtime,
                                      const settings::NoticeSources& sources = std::vector<std::string>{"bithumb",
                                                                                                        "upbit"},
                                      int pages = 4, const TradeTestLog& log = {});

// Warning, then long, then short, each for the first ticker of its notice only; `now` is the
// UTC+9 wall clock at which the test pretends the notices appeared.
std::vector<TradeSignal> build_test_signals(const TradeTestSelection& selection, const settings::StrategyTiming& timing,
                                            core::DateTime now);

// Three lines joined by "\n", without a final line break.
std::string format_test_selection_summary(const TradeTestSelection& selection);

struct TradeTestOptions {
  // Credentials, timing, weight, leverage and the enabled exchanges in priority order.
  ExecutorSettings trading;
  std::string entry_mode = "priority";  // or "simultaneous"
  settings::NoticeSources sources = std::vector<std::string>{"bithumb", "upbit"};
  // Given: used as it is and no board is read.
  std::optional<TradeTestSelection> selection;
  TradeTestLog on_log;
  std::function<void()> on_journal_refresh;
  // What must not go unseen: a position left without its stop-loss.
  core::ErrorCallback on_error;
};

struct TradeTestCounts {
  int successes = 0;
  int attempts = 0;

  bool operator==(const TradeTestCounts&) const = default;
};

// Sends no alerts: every step goes to `on_log`, and a position left open without its
// stop-loss also to `on_error`.
TradeTestCounts run_trade_test(const TradeTestOptions& options, const core::Runtime& runtime);

}  // namespace kestovan::engine
