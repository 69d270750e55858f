/*
 * Loads backtest cases for warning, listing and delisting announcements, replays the enabled
 * strategies over them, and formats the run's statistics. Each loader fetches its announcement
 * list, then passes every announcement to a CaseFetch, which resolves the futures market, fetches
 * the candles of a chart window computed from fetch_timing, and appends a case through a callback
 * in announcement order. The simulate functions run a timing's enabled strategies over those
 * cases, gathering trades and, when asked, chart items. timing_max_bounds merges several timings
 * into one with the widest windows, and the summary functions group trades by strategy id to print
 * counts, win rates, means and totals.
 */
#include "backtest/backtest_runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/http.hpp"
#include "core/text.hpp"
#include "notices/listing_fetch.hpp"
#include "notices/listing_notice.hpp"
#include "notices/notice_parsers.hpp"
#include "notices/notice_period.hpp"
#include "notices/warning_fetch.hpp"

namespace kestovan::backtest {

using core::DateTime;
using nlohmann::ordered_json;
using settings::StrategyTiming;

namespace {

// Waited after each announcement with candles, only when fetching without request budgets (see
// write_answer).
constexpr core::Seconds CASE_PAUSE{0.3};
// Workers fetching candles when the client has request budgets. Each waits on the network
// and its exchange's budget, not the processor, so their number follows the budgets (three
// exchanges, a few requests in flight each), not the machine.
constexpr int CANDLE_FETCH_WORKERS = 8;
// Horizontal rule of 72 "=" framing the result headers.
const std::string RULE(72, '=');

// A null sink means progress is not wanted; every text sent gets exactly one trailing line break.
void emit(const TextSink& progress, std::string text) {
  if (!progress) return;
  if (!text.ends_with('\n')) text += '\n';
  progress(text);
}

std::string window_time(DateTime time) { return core::format_datetime(time, "%m-%d %H:%M"); }

// Signed percent with two decimals, used for every mean and total below.
std::string signed_pct(double value) { return core::format_signed_pct(value, 2); }

// What the three loaders share once the announcements are collected: for each
// announcement in turn, either a skip line or its market, window and candles, reported in
// announcement order with the (done, total) count after each.
//
// A client without request budgets fetches here, one announcement after another with the
// pauses between them. A client with budgets fetches on a small pool of workers, each with
// a client of its own sharing those budgets (and the candle store): markets are still
// resolved here, in order, and each announcement's lines are written once every earlier
// one's are, so the log reads exactly as one announcement after another. Only this thread
// writes to `progress`.
class CaseFetch {
 public:
  using Fetched = std::function<void(market::ExchangeMarket, std::vector<Candle>)>;

  // Reports (0, total) at once, so the progress callback knows the total before any fetch begins.
  CaseFetch(market::FuturesExchangeClient& client, const TextSink& progress,
            const std::function<void(int, int)>& on_progress, int total)
      : client_(client), progress_(progress), on_progress_(on_progress), total_(total) {
    report();
  }

  // Workers capture `this` and hold pointers into slots_, so the object must neither be copied nor
  // moved.
  CaseFetch(const CaseFetch&) = delete;
  CaseFetch& operator=(const CaseFetch&) = delete;

  int total() const { return total_; }

  // An announcement skipped before its market was looked up.
  void skip(std::string line) {
    // A skip is done at once, so its line is written as soon as every earlier announcement has
    // been written.
    Slot& slot = slots_.emplace_back();
    slot.lines.push_back(std::move(line));
    slot.done = true;
    write_ready();
  }

  // Finds the market (here; a failure reaches the caller once every earlier announcement is
  // written) and fetches the window's candles. `fetched` gets the market and candles of an
  // announcement with candles, in announcement order, on this thread.
  void fetch(int idx, const std::string& symbol, const std::function<TimeWindow()>& window,
             const std::function<std::string(const std::string& exchange, const TimeWindow&)>& fetch_text,
             Fetched fetched) {
    // Before rethrowing, every earlier announcement is written (waiting for workers), so their
    // lines and case callbacks land before the error reaches the caller.
    std::optional<market::ExchangeMarket> market;
    try {
      market = client_.resolve_market(symbol);
    } catch (...) {
      write_all();
      throw;
    }
    // A symbol with no futures market becomes a skip line, and its window is never computed.
    if (!market) {
      skip(fmt::format("  [{}/{}] {} — 선물 거래소 없음, 건너뜀", idx, total_, symbol));
      return;
    }
    // The window is computed only once a market exists, and then only once per announcement.
    const TimeWindow span = window();
    // slots_ is a deque, so this reference and the pointer queued below stay valid while later
    // announcements are added.
    Slot& slot = slots_.emplace_back();
    slot.idx = idx;
    slot.symbol = symbol;
    slot.lines.push_back(fetch_text(std::string(settings::display_label(market->exchange)), span));
    slot.fetched = std::move(fetched);
    slot.market = std::move(*market);
    slot.span = span;
    // Sequential path: the fetch text is written, the candles are fetched on this thread, and the
    // answer is written at once, all in announcement order.
    if (!parallel()) {
      write_ready();  // the fetch text, before the fetch
      run(client_, slot);
      write_ready();
      return;
    }
    // Workers start on the first announcement that is actually fetched, so a run whose
    // announcements are all skipped starts none.
    start_workers();
    {
      // The queue is shared with the workers; after notifying, write_ready without waiting writes
      // whatever earlier announcements have already finished.
      const std::lock_guard lock(mutex_);
      queue_.push_back(&slot);
    }
    changed_.notify_all();
    write_ready();
  }

  // Writes what is still outstanding, waiting for the workers' answers.
  void finish() { write_all(); }

 private:
  // One announcement: its lines to write, its fetch request, and the answer a worker or this
  // thread fills in. A skip leaves `fetched` empty, so write_answer writes nothing more for it.
  struct Slot {
    std::vector<std::string> lines;  // the skip line, or the fetch text
    int idx = 0;
    std::string symbol;
    market::ExchangeMarket market;
    TimeWindow span{};
    Fetched fetched;
    // The answer, set by whoever fetched; read under the mutex until `done`.
    bool done = false;
    std::vector<Candle> candles;
    std::optional<std::string> api_error;
    std::exception_ptr failure;
  };

  // Parallel fetching is chosen only by whether the client's shared state carries request
  // limiters.
  bool parallel() const { return client_.shared().limiters != nullptr; }

  // Progress counts announcements fully written, not fetched, so it advances in announcement
  // order.
  void report() const {
    if (on_progress_) on_progress_(written_, total_);
  }

  // A RequestError becomes an error text: the announcement is reported and loading continues. Any
  // other exception is stored and rethrown in write_answer on the writing thread, in its turn.
  static void run(market::FuturesExchangeClient& client, Slot& slot) {
    std::vector<Candle> candles;
    std::optional<std::string> api_error;
    std::exception_ptr failure;
    try {
      candles = client.fetch_candles(slot.market, slot.span.first, slot.span.second);
    } catch (const core::RequestError& error) {
      api_error = error.what();
    } catch (...) {
      failure = std::current_exception();
    }
    slot.candles = std::move(candles);
    slot.api_error = std::move(api_error);
    slot.failure = failure;
    slot.done = true;
  }

  void start_workers() {
    if (!workers_.empty()) return;
    // At most eight workers and never more than announcements: 3 announcements give 3 workers, 0
    // still gives 1.
    const int count = std::min(CANDLE_FETCH_WORKERS, std::max(total_, 1));
    for (int i = 0; i < count; ++i) {
      // Each worker owns a sibling client sharing the budgets, and hands it the jthread's stop
      // token, which is requested when workers_ is destroyed.
      workers_.emplace_back([this, own = std::shared_ptr(client_.sibling())](std::stop_token stop) {
        own->set_stop(stop);
        work(stop, *own);
      });
    }
  }

  void work(const std::stop_token& stop, market::FuturesExchangeClient& client) {
    for (;;) {
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        // The wait returns false once stop is requested with nothing queued; the worker then ends.
        if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
        slot = queue_.front();
        queue_.pop_front();
      }
      // Fetching fills a local Slot outside the lock, so the shared slot is touched only under the
      // mutex while the writer reads `done`.
      Slot answer;
      answer.market = slot->market;
      answer.span = slot->span;
      try {
        run(client, answer);
      } catch (const market::FetchStopped&) {
        return;  // stopping: nobody waits for this answer any more
      }
      {
        // The answer is published in one step under the mutex, and `done` is set last.
        const std::lock_guard lock(mutex_);
        slot->candles = std::move(answer.candles);
        slot->api_error = std::move(answer.api_error);
        slot->failure = answer.failure;
        slot->done = true;
      }
      changed_.notify_all();
    }
  }

  // Writes the announcements at the head of the order: the first lines as soon as it is
  // the head's turn, the rest once its answer is in; with `wait`, waits for each answer.
  void write_ready(bool wait = false) {
    // written_ is the index of the first announcement not yet fully written; slots are written
    // strictly in that order.
    while (written_ < static_cast<int>(slots_.size())) {
      Slot& slot = slots_[static_cast<std::size_t>(written_)];
      // The head's lines are emitted and cleared, so a later pass over the same head, still
      // waiting for its answer, does not repeat them.
      for (auto& line : slot.lines) emit(progress_, std::move(line));
      slot.lines.clear();
      {
        std::unique_lock lock(mutex_);
        // With `wait` this blocks until the head's answer is in; without it, an unanswered head
        // stops writing until a later call.
        if (wait) changed_.wait(lock, [&] { return slot.done; });
        if (!slot.done) return;
      }
      // The answer is written outside the lock, because it runs the case callback and may sleep.
      write_answer(slot);
    }
  }

  void write_all() { write_ready(true); }

  void write_answer(Slot& slot) {
    // A stored failure is rethrown here, before written_ advances, so the announcements after it
    // are never written.
    if (slot.failure) std::rethrow_exception(slot.failure);
    if (slot.api_error) {
      emit(progress_, fmt::format("  [{}/{}] {} — API 오류: {}", slot.idx, total_, slot.symbol, *slot.api_error));
    } else if (slot.fetched && slot.candles.empty()) {
      emit(progress_, fmt::format("  [{}/{}] {} — 캔들 없음, 건너뜀", slot.idx, total_, slot.symbol));
    } else if (slot.fetched) {
      emit(progress_, fmt::format("  [{}/{}] {} — {}봉 수집 완료", slot.idx, total_, slot.symbol, slot.candles.size()));
      slot.fetched(std::move(slot.market), std::move(slot.candles));
      // Without budgets, the pause that keeps the exchanges' limits; with them, their job.
      if (!parallel()) client_.sleeper().sleep_for(CASE_PAUSE);
    }
    ++written_;
    report();
  }

  market::FuturesExchangeClient& client_;
  const TextSink& progress_;
  const std::function<void(int, int)>& on_progress_;
  const int total_;
  std::deque<Slot> slots_;  // every announcement so far, in order; workers hold pointers
  int written_ = 0;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Slot*> queue_;
  std::vector<std::jthread> workers_;  // last: stopped and joined before the rest goes
};

// A date-bounded range collects by notice date; otherwise the note shows the page limit.
std::string range_note(const notices::AnalysisRange& range, int pages) {
  return range.since ? std::string("공지 날짜 기준 자동 수집") : fmt::format("최대 {}페이지", pages);
}

// Sources are one text or a list, the list shown comma-separated.
std::string sources_text(const settings::NoticeSources& source) {
  if (const auto* text = std::get_if<std::string>(&source)) return *text;
  return fmt::format("{}", fmt::join(std::get<std::vector<std::string>>(source), ", "));
}

std::string standard_fetch_text(int idx, int total, const std::string& symbol, const std::string& exchange,
                                const TimeWindow& span) {
  return fmt::format("  [{}/{}] {} @ {} — 1분봉 수집 중 ({}~{})", idx, total, symbol, exchange, window_time(span.first),
                     window_time(span.second));
}

void print_case(const RunOutput& output, const std::string& source, const std::string& published_at,
                const std::string& title, const std::string& symbol, const std::string& exchange, std::size_t candles) {
  output.line(
      fmt::format("  [{}] {} | {}", source, notices::published_display_time(published_at).substr(0, 16), title));
  output.line(fmt::format("    → 선물 {} @ {} (OHLCV {}개)", symbol, exchange, candles));
}

// The item copies the candles; trades are added later through record.
BacktestChartItem chart_item(const std::string& kind, const std::string& symbol, const market::ExchangeMarket& market,
                             const std::string& title, const std::string& source, DateTime notice_time,
                             const std::vector<Candle>& candles) {
  BacktestChartItem item;
  item.symbol = symbol;
  item.exchange = settings::to_text(market.exchange);
  item.notice_title = title;
  item.notice_source = source;
  item.notice_time = notice_time;
  item.kind = kind;
  item.candles = candles;
  return item;
}

// Appends the trade to the result and to the chart item (when one is being built).
void record(std::optional<TradeResult> trade, std::vector<TradeResult>& trades, BacktestChartItem* item) {
  if (!trade) return;
  if (item) item->add_trade(*trade);
  trades.push_back(std::move(*trade));
}

// An item is kept only when charts are wanted and it has candles, and it is moved into the list.
void keep_chart(std::vector<BacktestChartItem>* charts, std::optional<BacktestChartItem>& item) {
  if (charts && item && !item->candles.empty()) charts->push_back(std::move(*item));
}

// Formatted figures of one strategy's trades, shared by the printed summary and the summary text.
struct GroupStats {
  int count = 0;  // complete trades
  int wins = 0;
  std::string rate;
  std::string avg;
  std::string total;
  std::string incomplete_note;  // the incomplete trades left out, or empty
};

// Count, wins, win rate and mean of one strategy's complete trades, the incomplete ones
// counted apart; the pre-listing long shows its mean and total as ranges (an empty id
// stands for all strategies together). With `total_as_text` the total is
// format_total_return_pct.
GroupStats group_stats(const std::string& id, const std::vector<TradeResult>& group, bool total_as_text) {
  // Only complete trades enter the figures; incomplete trades are counted from the whole group
  // into the note.
  const std::vector<TradeResult> trades = complete_trades(group);
  GroupStats stats;
  stats.count = static_cast<int>(trades.size());
  double sum = 0;
  double low_sum = 0;
  double high_sum = 0;
  for (const auto& trade : trades) {
    if (trade.return_pct > 0) ++stats.wins;
    sum += trade.return_pct;
    const auto [low, high] = sum_return_range(std::span(&trade, 1)).value();
    low_sum += low;
    high_sum += high;
  }
  // n is at least 1, so an empty group gives rate and mean 0 without dividing by zero; 3 wins in 4
  // trades give "75".
  const double n = std::max(1, stats.count);
  stats.rate = fmt::format("{:.0f}", stats.wins / n * 100);
  // The pre-listing long shows its mean and total as low~high, summed from each trade's return
  // range.
  if (settings::is_listing_long_id(id)) {
    stats.avg = fmt::format("{}~{}", signed_pct(low_sum / n), signed_pct(high_sum / n));
    stats.total = fmt::format("{}~{}", signed_pct(low_sum), signed_pct(high_sum));
  } else {
    stats.avg = signed_pct(sum / n);
    stats.total = signed_pct(sum);
  }
  // The text total replaces whichever total was computed above, ranged or not.
  if (total_as_text) stats.total = format_total_return_pct(trades);
  stats.incomplete_note = format_incomplete_note(count_incomplete(group));
  return stats;
}

}  // namespace

// Each loader opens its own HTTP session for the announcement lists; candles go through `client`.
LoadedCases<WarningBacktestCase> load_warning_backtest_cases(market::FuturesExchangeClient& client,
                                                             const settings::NoticeSources& source, int pages,
                                                             const std::string& analysis_range,
                                                             const StrategyTiming& fetch_timing,
                                                             const TextSink& progress,
                                                             const LoadEnvironment& environment) {
  core::HttpSession session;
  // The range text gives the page limit and, when it is date-based, the earliest date to collect.
  const auto range = notices::parse_analysis_range(analysis_range, environment.today);
  emit(progress,
       fmt::format("[거래유의] 공지 목록 조회 중... (출처: {}, 범위: {})", sources_text(source), analysis_range));
  const auto warnings =
      notices::fetch_deduped_warnings({session, environment.sleeper, environment.endpoints, environment.warnings},
                                      source, pages, range.limit, range.since);
  // `collected` is the number of announcements listed, skipped ones included, and is the total of
  // every [i/n] line.
  LoadedCases<WarningBacktestCase> loaded{{}, range_note(range, pages), static_cast<int>(warnings.size())};
  emit(progress, fmt::format("[거래유의] 공지 {}건 — OHLCV 수집 시작", warnings.size()));

  CaseFetch fetch{client, progress, environment.on_progress, loaded.collected};
  int idx = 0;
  for (const auto& warning : warnings) {
    ++idx;
    const auto notice_time = notices::parse_published_at(warning.notice.published_at);
    // An announcement whose published time cannot be parsed is skipped before any market lookup.
    if (!notice_time) {
      fetch.skip(fmt::format("  [{}/{}] {} — 공지 시각 파싱 실패, 건너뜀", idx, fetch.total(), warning.symbol));
      continue;
    }
    // The window and text lambdas run inside this call, so capturing by reference is enough. The
    // case callback may run later, after this iteration ends, so it copies the notice time and
    // keeps references only to objects that outlive the loop.
    fetch.fetch(
        idx, warning.symbol, [&] { return chart_window_for_warning(*notice_time, fetch_timing); },
        [&](const std::string& exchange, const TimeWindow& span) {
          return standard_fetch_text(idx, fetch.total(), warning.symbol, exchange, span);
        },
        [&loaded, &warning, time = *notice_time](market::ExchangeMarket market, std::vector<Candle> candles) {
          loaded.cases.push_back({warning, time, std::move(market), std::move(candles)});
        });
  }
  // Waits for outstanding workers; only then does loaded.cases hold every case.
  fetch.finish();
  // The first count is the announcements with candles, the second every announcement listed.
  emit(progress, fmt::format("[거래유의] OHLCV 수집 완료 — {}/{}건", loaded.cases.size(), fetch.total()));
  return loaded;
}

LoadedCases<ListingBacktestCase> load_listing_backtest_cases(market::FuturesExchangeClient& client,
                                                             const settings::NoticeSources& source, int pages,
                                                             const std::string& analysis_range,
                                                             const StrategyTiming& fetch_timing,
                                                             const TextSink& progress,
                                                             const LoadEnvironment& environment) {
  core::HttpSession session;
  const auto range = notices::parse_analysis_range(analysis_range, environment.today);
  emit(progress, fmt::format("[상장] 공지 목록 조회 중... (출처: {}, 범위: {})", sources_text(source), analysis_range));
  const auto listings =
      notices::fetch_listing_notices({session, environment.sleeper, environment.endpoints, environment.warnings},
                                     source, pages, range.limit, range.since, true);
  LoadedCases<ListingBacktestCase> loaded{{}, range_note(range, pages), static_cast<int>(listings.size())};
  emit(progress, fmt::format("[상장] 공지 {}건 — OHLCV 수집 시작", listings.size()));

  CaseFetch fetch{client, progress, environment.on_progress, loaded.collected};
  int idx = 0;
  for (const auto& notice : listings) {
    ++idx;
    const auto notice_time = notices::parse_published_at(notice.published_at);
    // A listing needs both a parsed time and a symbol to be fetched.
    if (!notice_time || !notice.symbol) {
      fetch.skip(fmt::format("  [{}/{}] — 공지/심볼 없음, 건너뜀", idx, fetch.total()));
      continue;
    }
    // The trading start is resolved from the notice's own field, its content text and its time,
    // and may stay unknown.
    const auto trading_start = notices::resolve_trading_start(notice.trading_start, notice.content_text, notice_time);
    const std::string& symbol = *notice.symbol;
    fetch.fetch(
        idx, symbol, [&] { return chart_window_for_listing(*notice_time, trading_start, fetch_timing); },
        [&](const std::string& exchange, const TimeWindow& span) {
          return standard_fetch_text(idx, fetch.total(), symbol, exchange, span);
        },
        [&loaded, &notice, time = *notice_time, trading_start](market::ExchangeMarket market,
                                                               std::vector<Candle> candles) {
          loaded.cases.push_back({notice, time, trading_start, std::move(market), std::move(candles)});
        });
  }
  fetch.finish();
  emit(progress, fmt::format("[상장] OHLCV 수집 완료 — {}/{}건", loaded.cases.size(), fetch.total()));
  return loaded;
}

LoadedCases<DelistingBacktestCase> load_delisting_backtest_cases(
    market::FuturesExchangeClient& client, const std::string& source, int pages, const std::string& analysis_range,
    const StrategyTiming& fetch_timing, const TextSink& progress, const LoadEnvironment& environment) {
  core::HttpSession session;
  const auto range = notices::parse_analysis_range(analysis_range, environment.today);
  emit(progress,
       fmt::format("[디리스트숏] 바이낸스 공지 수집 중... (범위: {}, 본문·폐지일 파싱 포함)", analysis_range));
  const auto entries =
      notices::fetch_delisting_entries({session, environment.sleeper, environment.endpoints, environment.warnings},
                                       source, pages, range.limit, range.since, true, progress);
  LoadedCases<DelistingBacktestCase> loaded{{}, range_note(range, pages), static_cast<int>(entries.size())};
  emit(progress, fmt::format("[디리스트숏] 분석 대상 {}건 — OHLCV 수집 시작", entries.size()));

  CaseFetch fetch{client, progress, environment.on_progress, loaded.collected};
  int idx = 0;
  for (const auto& entry : entries) {
    ++idx;
    // Delisting notices use their own published-time parser.
    const auto notice_time = notices::parse_binance_published_at(entry.notice.published_at);
    if (!notice_time) {
      fetch.skip(fmt::format("  [{}/{}] {} — 공지 시각 파싱 실패, 건너뜀", idx, fetch.total(), entry.symbol));
      continue;
    }
    std::optional<DateTime> delist_time;
    // The delist time is parsed as UTC and converted to KST, matching the notice time's zone.
    if (const auto utc = notices::parse_delist_datetime(entry.notice)) delist_time = core::to_kst(*utc);
    fetch.fetch(
        idx, entry.symbol, [&] { return chart_window_for_delisting(*notice_time, delist_time, fetch_timing); },
        [&](const std::string& exchange, const TimeWindow& span) {
          return fmt::format("  [{}/{}] {} @ {} — 1분봉 수집 중 (공지~폐지 {}, {}~{})", idx, fetch.total(),
                             entry.symbol, exchange, delist_time ? window_time(*delist_time) : std::string("미상"),
                             window_time(span.first), window_time(span.second));
        },
        [&loaded, &entry, time = *notice_time, delist_time](market::ExchangeMarket market,
                                                            std::vector<Candle> candles) {
          loaded.cases.push_back({entry, time, delist_time, std::move(market), std::move(candles)});
        });
  }
  fetch.finish();
  emit(progress, fmt::format("[디리스트숏] OHLCV 수집 완료 — {}/{}건", loaded.cases.size(), fetch.total()));
  return loaded;
}

std::vector<TradeResult> simulate_warning_backtest_cases(const std::vector<WarningBacktestCase>& cases,
                                                         const StrategyTiming& timing,
                                                         std::vector<BacktestChartItem>* charts, bool quiet,
                                                         const RunOutput& output) {
  std::vector<TradeResult> trades;
  // With the strategy disabled nothing is simulated or printed, and no chart items are built.
  if (!timing.is_strategy_enabled(settings::STRATEGY_WARNING_ID)) return trades;
  for (const auto& item : cases) {
    const auto& notice = item.entry.notice;
    // The source key goes into the chart and the trade context; its label is used only for
    // printing.
    const std::string source = item.entry.source_key();
    if (!quiet) {
      print_case(output, item.entry.source_label(), notice.published_at, notice.title, item.entry.symbol,
                 std::string(settings::to_text(item.market_info.exchange)), item.candles.size());
    }
    std::optional<BacktestChartItem> chart;
    if (charts) {
      chart = chart_item("warning", item.entry.symbol, item.market_info, notice.title, source, item.notice_time,
                         item.candles);
    }
    const TradeContext context{item.entry.symbol, std::string(settings::to_text(item.market_info.exchange)),
                               notice.title, source};
    // The trade is added to the chart item only when charts are being built.
    record(run_strategy_a(item.candles, item.notice_time, context, timing), trades, chart ? &*chart : nullptr);
    keep_chart(charts, chart);
  }
  return trades;
}

std::vector<TradeResult> simulate_listing_backtest_cases(const std::vector<ListingBacktestCase>& cases,
                                                         const StrategyTiming& timing,
                                                         std::vector<BacktestChartItem>* charts, bool quiet,
                                                         const RunOutput& output) {
  std::vector<TradeResult> trades;
  const bool long_on = timing.is_strategy_enabled(settings::STRATEGY_LISTING_LONG_ID);
  const bool short_on = timing.is_strategy_enabled(settings::STRATEGY_LISTING_SHORT_ID);
  for (const auto& item : cases) {
    const auto& notice = item.notice;
    // A listing without a parsed symbol falls back to the market's symbol.
    const std::string symbol = notice.symbol.value_or(item.market_info.symbol);
    if (!quiet) {
      print_case(output, settings::notice_source_label(notice.source), notice.published_at, notice.title, symbol,
                 std::string(settings::to_text(item.market_info.exchange)), item.candles.size());
    }
    std::optional<BacktestChartItem> chart;
    if (charts) {
      chart =
          chart_item("listing", symbol, item.market_info, notice.title, notice.source, item.notice_time, item.candles);
      chart->trading_start = item.trading_start;
    }
    const TradeContext context{symbol, std::string(settings::to_text(item.market_info.exchange)), notice.title,
                               notice.source};
    BacktestChartItem* chart_target = chart ? &*chart : nullptr;
    if (long_on) {
      record(run_strategy_listing_long(item.candles, item.notice_time, context, timing, item.trading_start), trades,
             chart_target);
    }
    // The short is anchored on the trading start rather than the notice, so it runs only when the
    // start is known.
    if (item.trading_start && short_on) {
      record(run_strategy_b2_death_cross_short(item.candles, *item.trading_start, context, timing), trades,
             chart_target);
    }
    keep_chart(charts, chart);
  }
  return trades;
}

std::vector<TradeResult> simulate_delisting_backtest_cases(const std::vector<DelistingBacktestCase>& cases,
                                                           const StrategyTiming& timing,
                                                           std::vector<BacktestChartItem>* charts, bool quiet,
                                                           const TextSink& progress, const RunOutput& output) {
  std::vector<TradeResult> trades;
  if (!timing.is_strategy_enabled(settings::STRATEGY_DELISTING_SHORT_ID)) return trades;
  const std::size_t total = cases.size();
  emit(progress, fmt::format("[디리스트숏] 시뮬레이션 시작 ({}건)", total));
  std::size_t idx = 0;
  for (const auto& item : cases) {
    ++idx;
    const auto& notice = item.entry.notice;
    const std::string& symbol = item.entry.symbol;
    // An error in one case is reported and the loop moves on; that case's chart item is dropped.
    try {
      if (!quiet && progress) emit(progress, fmt::format("  [{}/{}] {} 수익률 계산 중...", idx, total, symbol));
      if (!quiet) {
        print_case(output, "바이낸스", notice.published_at, notice.title, symbol,
                   std::string(settings::to_text(item.market_info.exchange)), item.candles.size());
      }
      std::optional<BacktestChartItem> chart;
      if (charts) {
        chart =
            chart_item("delisting", symbol, item.market_info, notice.title, "binance", item.notice_time, item.candles);
        chart->delist_time = item.delist_time;
      }
      const TradeContext context{symbol, std::string(settings::to_text(item.market_info.exchange)), notice.title,
                                 "binance"};
      record(run_strategy_delisting_short(item.candles, item.notice_time, context, item.delist_time, timing), trades,
             chart ? &*chart : nullptr);
      keep_chart(charts, chart);
    } catch (const std::exception& error) {
      emit(progress, fmt::format("  [{}/{}] {} — 시뮬레이션 오류: {}", idx, total, symbol, error.what()));
      if (!quiet) output.error_line(fmt::format("  [오류] {}: {}", symbol, error.what()));
    }
  }
  emit(progress, fmt::format("[디리스트숏] 시뮬레이션 완료 — {}/{}건 거래", trades.size(), total));
  return trades;
}

// Builds the widest timing through its dictionary form: booleans are OR-ed and numbers take their
// maximum. Most numbers include the defaults, but the exit offset and the delisting hold start
// from the first given timing, so the defaults never widen those two.
StrategyTiming timing_max_bounds(const std::vector<StrategyTiming>& timings) {
  const StrategyTiming defaults;
  if (timings.empty()) return defaults;
  ordered_json bounds = defaults.to_dict();
  std::vector<ordered_json> given;
  for (const auto& timing : timings) given.push_back(timing.to_dict());
  for (auto& [key, value] : bounds.items()) {
    if (value.is_boolean()) {
      bool any = value.get<bool>();
      // Every dictionary is read with the keys of the defaults, so each given timing is expected
      // to produce the same keys.
      for (const auto& map : given) any = any || map[key].get<bool>();
      value = any;
    } else if (value.is_number_float()) {
      double highest = value.get<double>();
      for (const auto& map : given) highest = std::max(highest, map[key].get<double>());
      value = highest;
    } else if (key == "listing_long_exit_offset_minutes") {
      int highest = given.front()[key].get<int>();
      for (const auto& map : given) highest = std::max(highest, map[key].get<int>());
      value = highest;
    } else if (key == "delisting_short_hold_minutes") {
      bool until_delisting = false;
      int highest = given.front()[key].get<int>();
      for (const auto& map : given) {
        until_delisting = until_delisting || map[key].get<int>() == settings::DELISTING_SHORT_HOLD_UNTIL_DELIST;
        highest = std::max(highest, map[key].get<int>());
      }
      // Hold-until-delisting beats any fixed hold, since its window is the widest: holds 60 and
      // 240 give 240, while 60, 240 and until-delisting give until-delisting.
      value = until_delisting ? settings::DELISTING_SHORT_HOLD_UNTIL_DELIST : highest;
    } else {
      int highest = value.get<int>();
      for (const auto& map : given) highest = std::max(highest, map[key].get<int>());
      value = highest;
    }
  }
  return StrategyTiming::from_dict(bounds);
}

ExchangeCounts summarize_cases_by_exchange(const std::vector<WarningBacktestCase>& warning_cases,
                                           const std::vector<ListingBacktestCase>& listing_cases,
                                           const std::vector<DelistingBacktestCase>& delisting_cases) {
  ExchangeCounts counts;
  // Cases are counted by exchange text, one per case, whatever their trades.
  for (const auto& item : warning_cases) ++counts[std::string(settings::to_text(item.market_info.exchange))];
  for (const auto& item : listing_cases) ++counts[std::string(settings::to_text(item.market_info.exchange))];
  for (const auto& item : delisting_cases) ++counts[std::string(settings::to_text(item.market_info.exchange))];
  return counts;
}

ExchangeCounts summarize_results_by_exchange(const std::vector<TradeResult>& trades) {
  ExchangeCounts counts;
  for (const auto& trade : trades) ++counts[trade.exchange];
  return counts;
}

std::string format_exchange_counts(const ExchangeCounts& counts, const std::string& prefix) {
  if (counts.empty()) return fmt::format("{}: (없음)", prefix);
  std::vector<std::pair<std::string, int>> ordered(counts.begin(), counts.end());
  // The sort is stable and descending by count, so tied exchanges keep the order in which
  // ExchangeCounts iterates them.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [exchange, count] : ordered)
    parts.push_back(fmt::format("{} {}건", settings::exchange_label(exchange), count));
  const std::string joined = fmt::format("{}", fmt::join(parts, ", "));
  // With an empty prefix only the joined list is returned.
  return prefix.empty() ? joined : fmt::format("{}: {}", prefix, joined);
}

std::string format_ohlcv_exchange_report(const std::vector<WarningBacktestCase>& warning_cases,
                                         const std::vector<ListingBacktestCase>& listing_cases,
                                         const std::vector<DelistingBacktestCase>& delisting_cases, bool details) {
  std::vector<std::string> lines{
      format_exchange_counts(summarize_cases_by_exchange(warning_cases, listing_cases, delisting_cases))};
  // Without details only the summary line is returned.
  if (!details) return lines.front();
  auto cut = [](const std::string& title) {
    return core::utf8_length(title) > 48 ? core::utf8_truncate(title, 48) + "…" : title;
  };
  auto line = [&](const char* kind, const std::string& symbol, const market::ExchangeMarket& market,
                  const std::string& title) {
    lines.push_back(
        fmt::format("  · [{}] {} @ {} | {}", kind, symbol, settings::display_label(market.exchange), cut(title)));
  };
  lines.emplace_back("【OHLCV 거래소 상세】");
  for (const auto& item : warning_cases) line("거래유의", item.entry.symbol, item.market_info, item.entry.notice.title);
  for (const auto& item : listing_cases) {
    line("상장", item.notice.symbol.value_or(item.market_info.symbol), item.market_info, item.notice.title);
  }
  for (const auto& item : delisting_cases)
    line("디리스트", item.entry.symbol, item.market_info, item.entry.notice.title);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::vector<std::pair<std::string, std::vector<TradeResult>>> group_by_strategy(
    const std::vector<TradeResult>& trades) {
  std::map<std::string, std::vector<TradeResult>> groups;  // byte order of UTF-8 is code-point order
  for (const auto& trade : trades) groups[trade.strategy_id].push_back(trade);
  return {groups.begin(), groups.end()};
}

void print_summary(const std::vector<TradeResult>& trades, const RunOutput& output) {
  if (trades.empty()) {
    output.line("");
    output.line("백테스트 결과 없음");
    return;
  }
  output.line("");
  output.line(RULE);
  output.line("백테스트 결과");
  output.line(RULE);
  output.line("");
  output.line(format_exchange_counts(summarize_results_by_exchange(trades), "거래별 선물 거래소"));
  // One section per strategy id in sorted order: its figures line, then each of its trades.
  for (const auto& [id, group] : group_by_strategy(trades)) {
    const GroupStats stats = group_stats(id, group, false);
    output.line("");
    output.line(fmt::format("전략 {} ({}) — {}건 | 승률 {}/{} ({}%) | 평균 {} | 합계 {}{}", id,
                            group.front().strategy_label, stats.count, stats.wins, stats.count, stats.rate, stats.avg,
                            stats.total, stats.incomplete_note));
    for (const auto& trade : group) {
      // An incomplete trade did not exit: its last time is where the candles end.
      output.line(fmt::format("  [{}] [{}] {} {} @ {} | {} ({}) | 진입 {} → {} {}", trade.strategy_id,
                              settings::notice_source_label(trade.notice_source),
                              core::to_upper_ascii(to_text(trade.side)), trade.symbol, trade.exchange,
                              format_return_pct(trade), to_text(trade.exit_reason), window_time(trade.entry_time),
                              trade.is_incomplete() ? "마지막 캔들" : "청산", window_time(trade.exit_time)));
    }
  }
  // The empty id is not the listing long, so the overall line uses plain sums, and its total is
  // the text form.
  const GroupStats all = group_stats({}, trades, true);
  output.line("");
  output.line(fmt::format("전체 합계 — {}건 | 합계 {}{}", all.count, all.total, all.incomplete_note));
}

std::string format_strategy_return_summary(const std::vector<TradeResult>& trades) {
  // Even with no trades, the framed header is returned with a no-results line.
  if (trades.empty()) return fmt::format("\n{}\n【전략별 수익률 요약】\n{}\n거래 결과 없음\n", RULE, RULE);
  std::vector<std::string> lines{"", RULE, "【전략별 수익률 요약】", RULE};
  for (const auto& [id, group] : group_by_strategy(trades)) {
    const GroupStats stats = group_stats(id, group, true);
    lines.push_back(fmt::format("· {} ({}) — {}건 | 승률 {}/{} ({}%) | 평균 {} | 합계 {}{}", id,
                                group.front().strategy_label, stats.count, stats.wins, stats.count, stats.rate,
                                stats.avg, stats.total, stats.incomplete_note));
  }
  const GroupStats all = group_stats({}, trades, true);
  lines.emplace_back("");
  lines.emplace_back(72, '-');
  lines.push_back(fmt::format("【전체 합계】 {}건 | 승률 {}/{} ({}%) | 합계 {}{}", all.count, all.wins, all.count,
                              all.rate, all.total, all.incomplete_note));
  lines.emplace_back("");
  return fmt::format("{}\n", fmt::join(lines, "\n"));
}

}  // namespace kestovan::backtest
