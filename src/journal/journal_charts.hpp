#pragma once
// Journal trades as the same chart items as backtested announcements: the candles stored
// when the trades happened (captured after an entry, extended after a close) and the trades
// themselves converted to simulator results. Building the charts never uses the network.
//
// Threads: no state of its own; the candle store serialises the writes.
//
// Failures: capture and extension let fetch failures (core::RequestError) and store errors
// through to their callers, which decide whether they matter.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backtest/backtest_charts.hpp"
#include "backtest/strategy_simulator.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "journal/journal_store.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/strategy_timing.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::journal {

// A date-time text of an entry: the announcement-time rule, else ISO text (a blank for the
// T) cut to 19 characters; absent for empty or unreadable text.
std::optional<core::DateTime> read_journal_time(std::string_view text);

// The storage key of an entry's chart: its notice id, or its own id without one.
std::string entry_chart_key(const JournalEntry& entry);

// The market of an entry: its exchange and symbol, its contract name or "{symbol}USDT".
// Absent when the exchange is not one the program trades on.
std::optional<market::ExchangeMarket> entry_market(const JournalEntry& entry);

// Stores the candles around the signal's announcement just after an entry; the number of
// candles fetched (0 when nothing was stored).
int capture_candles_at_entry(const std::filesystem::path& store_path, core::Sleeper& clock, const JournalEntry& entry,
                             const strategy::TradeSignal& signal, const market::ExchangeMarket& market,
                             market::FuturesExchangeClient& client, const settings::StrategyTiming& timing);
// Extends the stored chart of a closed entry so that it covers the exit; the number of
// candles fetched (0 when nothing was stored).
int extend_candles_at_close(const std::filesystem::path& store_path, core::Sleeper& clock, const JournalEntry& entry,
                            const market::ExchangeMarket& market, market::FuturesExchangeClient& client);

// (earliest start, latest end) around the notice and the entries' entry, exit and close times.
backtest::TimeWindow chart_window_for_journal_entries(const std::vector<JournalEntry>& entries,
                                                      core::DateTime notice_time);

// Absent for an entry that cannot be drawn (no readable entry time or price, or an entry
// that is neither open nor closed with an exit price).
std::optional<backtest::TradeResult> journal_entry_to_trade(const JournalEntry& entry);

// Entries with symbol and exchange, errors left out, grouped by storage key in the order of
// each group's first entry.
std::vector<std::pair<std::string, std::vector<JournalEntry>>> group_journal_entries(
    const std::vector<JournalEntry>& entries);

// One chart per group with stored candles, newest announcement first; each group without
// candles is reported on `log`.
std::vector<backtest::BacktestChartItem> build_journal_chart_items(const std::vector<JournalEntry>& entries,
                                                                   const std::filesystem::path& store_path,
                                                                   const core::LogSink& log = {});

}  // namespace kestovan::journal
