#pragma once
// NoticeEngine watches the selected announcement boards on a thread of its own and
// publishes one NoticeEvent per new announcement on a queue the trade engine consumes.
// What it has handled (announcement ids and coin/date or coin/time events) lives in six
// JSON files in the state directory, so a restart never trades an announcement twice.
//
// What stood on the boards when watching began is only registered, never traded: nothing
// is published during the first poll of a session, nor from a board's list of one kind
// before that list has once answered with at least one item (of any title) in the session,
// and an announcement published before the session began is never published.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/blocking_queue.hpp"
#include "core/endpoints.hpp"
#include "core/error_report.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "core/sleeper.hpp"
#include "notices/binance_delisting_crawler.hpp"
#include "notices/bithumb_notices.hpp"
#include "notices/upbit_notices.hpp"
#include "settings/config.hpp"
#include "settings/vocabulary.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::engine {

using settings::NoticeKind;
using settings::Side;
using settings::StrategyId;
using strategy::NoticeEvent;
using strategy::TradeSignal;

// A publication time more than this after the moment its notice was read counts as that
// moment: the event then carries the moment, written in the board's own form, so that the
// trade engine, the journal and the alerts see one time and no trade is scheduled ahead.
inline constexpr std::chrono::minutes MAX_PUBLISHED_LEAD{5};

// The (coin name, ticker) pairs of a Korean-board notice's title, by its board's rule.
std::vector<notices::SymbolPair> extract_notice_symbols(const notices::ListingNotice& notice);

class NoticeEngine {
 public:
  using EventCallback = std::function<void(const NoticeEvent&)>;
  // (category, context, error text)
  using ErrorCallback = core::ErrorCallback;

  struct Options {
    std::vector<settings::NoticeSource> sources{settings::NoticeSource::BITHUMB, settings::NoticeSource::UPBIT};
    settings::PollWaitRange poll_wait = settings::notice_poll_wait_range(settings::DEFAULT_NOTICE_POLL_LABEL);
    EventCallback on_event;
    ErrorCallback on_error;
    // Required: where the six state files live, the clock and waits, the boards' hosts.
    std::filesystem::path state_dir;
    core::Sleeper* sleeper = nullptr;
    const core::Endpoints* endpoints = nullptr;
    core::LogSink log;  // start, stop, publish and error lines, the readers' warnings
  };

  // Loads the six sets. Throws std::invalid_argument when a required option is missing.
  NoticeEngine(core::BlockingQueue<NoticeEvent>& queue, Options options);
  ~NoticeEngine();  // stops and joins the thread
  NoticeEngine(const NoticeEngine&) = delete;
  NoticeEngine& operator=(const NoticeEngine&) = delete;

  // Starts a session on the "NoticeEngine" thread; nothing when it already runs.
  void start();
  // Ends the wait between polls at once, and a poll in progress at its next wait or
  // request (a request under way runs to its answer or time-out). Returns when the thread
  // has ended, or after the polling label's upper bound plus 5 seconds; from then on the
  // engine publishes nothing and calls no callback, even from a poll still finishing.
  void stop();
  bool is_running() const;

  // One poll as the thread runs it, for callers that drive polling themselves (tests).
  // begin_session() makes the next poll the first of a session. Once `stop` is requested
  // the poll sends no further request and throws notices::ReadStopped at its next wait or
  // request.
  void begin_session();
  void poll(std::stop_token stop = {});

  // A set by file name ("warning_seen.json", …). Only while the thread is not running.
  std::set<std::string> state_set(const std::string& file_name) const;

 private:
  struct StateSet {
    std::string file_name;
    std::set<std::string> ids;
  };

  void run(std::stop_token stop);
  void poll_warnings();
  void poll_listings();
  void poll_delistings(bool first_poll);
  // Registers one listing; publishes it unless its board is still registering only.
  void register_listing(notices::ListingNotice notice, bool read_body, bool register_only);
  // The event of a notice read just now: seen_at and detected_at are now, and a publication
  // time beyond MAX_PUBLISHED_LEAD from now is replaced by now (with a log line).
  NoticeEvent new_event(notices::ListingNotice notice, NoticeKind kind, std::vector<notices::SymbolPair> symbols,
                        std::optional<std::string> notice_source = std::nullopt);
  void publish(const NoticeEvent& event);
  void report(const std::string& category, const std::string& context, const core::ErrorReport& error);
  void console(const std::string& line) const { options_.log.line(line); }
  void save(const StateSet& set);
  // True during the first poll of a session and until the list of `kind` on `board` has
  // answered with items in this session; the first such answer marks it.
  bool registers_only(std::string_view kind, std::string_view board, bool answered_with_items);
  // The publication time (UTC+9) is known and lies before the session began.
  bool published_before_session(std::optional<core::DateTime> published) const;
  bool has_source(settings::NoticeSource source) const;
  StateSet& set(std::string_view file_name);

  core::BlockingQueue<NoticeEvent>& queue_;
  Options options_;
  std::filesystem::path state_dir_;
  core::Sleeper& sleeper_;
  notices::ReaderPace pace_;  // the engine's own pauses between reads
  std::unique_ptr<core::HttpSession> session_;
  notices::bithumb::BithumbWarningNoticeCrawler bithumb_warnings_;
  notices::upbit::UpbitWarningNoticeCrawler upbit_warnings_;
  notices::bithumb::BithumbListingCrawler bithumb_listings_;
  notices::upbit::UpbitListingNoticeCrawler upbit_listings_;
  notices::BinanceDelistingCrawler binance_;

  std::vector<StateSet> sets_;
  bool session_start_ = false;
  core::DateTime session_started_at_{};
  std::set<std::string> answered_boards_;  // "kind:board" that answered with items this session

  mutable std::mutex thread_mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = true;
  // Set by stop(): a poll that outlives the stop wait publishes and reports nothing more.
  std::atomic<bool> stopped_{false};
  std::jthread thread_;
};

}  // namespace kestovan::engine
