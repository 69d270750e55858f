/*
 * Watches the notice boards named in the options (Bithumb and Upbit trading warnings and listings,
 * Binance delistings) on its own thread and turns each new notice into a NoticeEvent, pushed onto
 * the shared queue and handed to on_event. Each round polls warnings, then listings, then
 * delistings, and then sleeps a wait drawn from poll_wait. The stop token is passed to the HTTP
 * session and to every reader, so a stop also cuts a request short. Six id sets are loaded from
 * the state directory at construction and written back after each board; they record which notices
 * were seen and which coin-and-time keys were handled. A session's first poll, and each board's
 * polls up to the first in which it answers with items, only register what the feed holds, so only
 * notices arriving later are published.
 */
#include "engine/notice_engine.hpp"

#include <pthread.h>

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_file.hpp"
#include "notices/notice_dedup.hpp"
#include "notices/notice_parsers.hpp"
#include "notices/warning_fetch.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"

namespace kestovan::engine {

using nlohmann::ordered_json;
using notices::ListingNotice;
using notices::SymbolPair;

namespace {

// The six state sets, each kept in a file of that name under state_dir. The *_SEEN sets hold
// "source:id" keys of notices already looked at. The *_DEDUP sets hold keys of coins and times
// already handled, so a second notice about the same thing is not published again.
constexpr std::string_view WARNING_SEEN = settings::WARNING_SEEN_FILE_NAME;
constexpr std::string_view WARNING_DEDUP = settings::WARNING_DEDUP_FILE_NAME;
constexpr std::string_view LISTING_SEEN = settings::LISTING_SEEN_FILE_NAME;
constexpr std::string_view LISTING_DEDUP = settings::LISTING_DEDUP_FILE_NAME;
constexpr std::string_view DELISTING_SEEN = settings::DELISTING_SEEN_FILE_NAME;
constexpr std::string_view DELISTING_DEDUP = settings::DELISTING_DEDUP_FILE_NAME;
// Pause after each Binance announcement body read, between detail requests.
constexpr core::Seconds DETAIL_PAUSE{0.15};

// A string element is taken as it is; any other JSON value is written out, so a numeric id 4521
// becomes "4521".
std::string element_text(const ordered_json& element) {
  return element.is_string() ? element.get<std::string>() : element.dump();
}

// When read_json_file gives nothing, or the document is not an object or has no "ids" array, the
// result is an empty set rather than an error, so nothing counts as seen.
std::set<std::string> load_set(const std::filesystem::path& path, bool bare_ids_are_bithumb) {
  std::set<std::string> ids;
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return ids;
  const auto list = document->find("ids");
  if (list == document->end() || !list->is_array()) return ids;
  for (const auto& element : *list) {
    std::string text = element_text(element);
    // Earlier versions stored bare Bithumb listing ids.
    if (bare_ids_are_bithumb && (!element.is_string() || text.find(':') == std::string::npos)) {
      // With the flag set (only for the listing seen file), 4521 or "4521" becomes "bithumb:4521"
      // while "upbit:77" is kept, so the keys match the "source:id" form register_listing builds.
      text = "bithumb:" + text;
    }
    ids.insert(std::move(text));
  }
  return ids;
}

// "bithumb, upbit": the keys as stored.
std::string sources_text(const std::vector<settings::NoticeSource>& sources) {
  std::vector<std::string_view> keys;
  for (const auto source : sources) keys.push_back(to_text(source));
  return fmt::format("{}", fmt::join(keys, ", "));
}

// `read_at` in the form of `event`'s publication text when that text lies more than
// MAX_PUBLISHED_LEAD after it: Binance's UTC text to the minute, the Korean boards' UTC+9 text
// to the second with the text's own separator. Absent when the text is not that far ahead
// or cannot be read.
std::optional<std::string> publication_text_held_to(const NoticeEvent& event, core::DateTime read_at) {
  const std::string& text = event.notice.published_at;
  const bool binance = event.kind == NoticeKind::DELISTING;
  const auto published = binance ? notices::parse_binance_published_at(text) : notices::parse_published_at(text);
  // Nothing changes when the text cannot be parsed or lies no more than MAX_PUBLISHED_LEAD after
  // read_at; only a strictly later time is pulled back.
  if (!published || *published <= read_at + MAX_PUBLISHED_LEAD) return std::nullopt;
  if (binance) return notices::format_binance_published_at(read_at);
  // Index 10 is the first character after the "YYYY-MM-DD" date part. A 'T' there keeps the ISO
  // form; anything else, or a text too short, gets the space form.
  const bool t_separated = text.size() > 10 && text[10] == 'T';
  return core::format_datetime(read_at, t_separated ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
}

NoticeEngine::Options validated(NoticeEngine::Options options) {
  // A missing state_dir, sleeper or endpoints makes construction throw invalid_argument; the
  // constructor dereferences both pointers for the readers.
  if (options.state_dir.empty() || options.sleeper == nullptr || options.endpoints == nullptr) {
    throw std::invalid_argument("NoticeEngine: state_dir, sleeper and endpoints are required");
  }
  return options;
}

}  // namespace

std::vector<SymbolPair> extract_notice_symbols(const ListingNotice& notice) {
  // The coin name and symbol pairs found in the notice's board title; warnings and listings both
  // take their symbols from here.
  return notices::board_title_symbols(notice);
}

NoticeEngine::NoticeEngine(core::BlockingQueue<NoticeEvent>& queue, Options options)
    : queue_(queue),
      options_(validated(std::move(options))),
      state_dir_(options_.state_dir),
      sleeper_(*options_.sleeper),
      pace_(sleeper_),
      session_(std::make_unique<core::HttpSession>()),
      bithumb_warnings_(session_.get(), sleeper_, (*options_.endpoints).bithumb_notice),
      upbit_warnings_(session_.get(), sleeper_, (*options_.endpoints).upbit_api, (*options_.endpoints).upbit_web),
      bithumb_listings_(session_.get(), sleeper_, (*options_.endpoints).bithumb_notice),
      upbit_listings_(session_.get(), sleeper_, (*options_.endpoints).upbit_api, (*options_.endpoints).upbit_web),
      binance_(session_.get(), sleeper_, (*options_.endpoints).binance_web) {
  // Warnings from the two Bithumb readers go to the error log as text; the Upbit and Binance
  // readers are given no output here.
  const auto warn = [this](const std::string& text) { options_.log.error_text(text); };
  bithumb_warnings_.set_warning_output(warn);
  bithumb_listings_.set_warning_output(warn);
  // Each set is read from its own file; only LISTING_SEEN turns bare ids into Bithumb keys. Later
  // saves overwrite these files, so what is loaded here carries over between runs.
  for (const std::string_view name :
       {WARNING_SEEN, WARNING_DEDUP, LISTING_SEEN, LISTING_DEDUP, DELISTING_SEEN, DELISTING_DEDUP}) {
    sets_.push_back({std::string(name), load_set(state_dir_ / name, name == LISTING_SEEN)});
  }
}

NoticeEngine::~NoticeEngine() {
  // stop() may return without joining when a poll outlives its wait; the join here then waits for
  // that thread to end.
  stop();
  if (thread_.joinable()) thread_.join();
}

void NoticeEngine::start() {
  std::lock_guard lock(thread_mutex_);
  // finished_ is false while a thread runs, so a second start does nothing. A thread that has
  // already ended is joined before a new one replaces it.
  if (!finished_) return;
  if (thread_.joinable()) thread_.join();
  // Each start opens a new session: its first poll registers the boards' current notices without
  // publishing them.
  begin_session();
  finished_ = false;
  stopped_ = false;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void NoticeEngine::stop() {
  std::unique_lock lock(thread_mutex_);
  if (!thread_.joinable()) return;
  // Set before the stop request so that reports and events from the poll winding down are dropped.
  stopped_ = true;
  thread_.request_stop();
  // Waits poll_wait.high plus 5 seconds for run to set finished_, e.g. 35 s when high is 30. A
  // wait that times out leaves the thread joinable for the destructor.
  const auto bound = core::Seconds{options_.poll_wait.high + 5.0};
  if (finished_changed_.wait_for(lock, bound, [this] { return finished_; })) {
    lock.unlock();
    thread_.join();
  }
  // Otherwise a poll is still running; the destructor joins it.
}

bool NoticeEngine::is_running() const {
  std::lock_guard lock(thread_mutex_);
  // True from start until run's loop ends, including after stop() has been asked while a poll has
  // not yet returned.
  return !finished_;
}

void NoticeEngine::begin_session() {
  session_start_ = true;
  // Notices whose parsed publication time is before this KST instant are never published in this
  // session.
  session_started_at_ = core::to_kst(sleeper_.now());
  // Cleared so that every board counts as unanswered again and registers only until it has
  // answered with items.
  answered_boards_.clear();
}

void NoticeEngine::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "NoticeEngine");
  console(fmt::format("[NoticeEngine] 감시 시작 (출처: {})", sources_text(options_.sources)));
  while (!stop.stop_requested()) {
    try {
      poll(stop);
    } catch (const notices::ReadStopped&) {
      break;
    } catch (const std::exception& error) {
      report("공지 감시", "폴링", core::ErrorReport::of(error));
    } catch (...) {
      report("공지 감시", "폴링", "unknown error");
    }
    if (stop.stop_requested()) break;
    try {
      // A new wait is drawn from poll_wait each round; the stop token ends it early.
      sleeper_.sleep_for(core::Seconds{settings::sample_notice_poll_wait(options_.poll_wait)}, stop);
    } catch (const std::exception& error) {
      report("공지 감시", "폴링", core::ErrorReport::of(error));
    }
  }
  console("[NoticeEngine] 감시 종료");
  // Set under the lock and signalled so that stop()'s timed wait sees it.
  std::lock_guard lock(thread_mutex_);
  finished_ = true;
  finished_changed_.notify_all();
}

void NoticeEngine::poll(std::stop_token stop) {
  session_->set_stop(stop);  // a stop also abandons a request under way
  pace_.set_stop(stop);
  bithumb_warnings_.set_stop(stop);
  upbit_warnings_.set_stop(stop);
  bithumb_listings_.set_stop(stop);
  upbit_listings_.set_stop(stop);
  binance_.set_stop(stop);
  // Read before the polls and cleared only after all three finish. If one throws (a failed save
  // does), the next poll is still a first poll and registers only.
  const bool first_poll = session_start_;
  if (first_poll) console("[NoticeEngine] 감시 세션 시작 - 현재 피드 공지는 등록만 (이후 신규만 매매)");
  poll_warnings();
  poll_listings();
  poll_delistings(first_poll);
  session_start_ = false;
}

bool NoticeEngine::has_source(settings::NoticeSource source) const {
  return std::find(options_.sources.begin(), options_.sources.end(), source) != options_.sources.end();
}

// The key is "kind:board", e.g. "listing:upbit". `known` is read before the insert, so the poll in
// which a board first answers with items still registers only, and publishing starts with its next
// poll. A board whose listed count did not grow stays unanswered.
bool NoticeEngine::registers_only(std::string_view kind, std::string_view board, bool answered_with_items) {
  const std::string key = fmt::format("{}:{}", kind, board);
  const bool known = answered_boards_.contains(key);
  if (answered_with_items) answered_boards_.insert(key);
  return session_start_ || !known;
}

// An absent (unparsed) publication time does not count as before the session, so such a notice can
// still be published.
bool NoticeEngine::published_before_session(std::optional<core::DateTime> published) const {
  return published && *published < session_started_at_;
}

NoticeEngine::StateSet& NoticeEngine::set(std::string_view file_name) {
  // Throws logic_error for a name not among the six loaded in the constructor; state_set below
  // returns a copy instead, empty for an unknown name.
  for (auto& state : sets_) {
    if (state.file_name == file_name) return state;
  }
  throw std::logic_error("unknown state set " + std::string(file_name));
}

std::set<std::string> NoticeEngine::state_set(const std::string& file_name) const {
  for (const auto& state : sets_) {
    if (state.file_name == file_name) return state.ids;
  }
  return {};
}

void NoticeEngine::save(const StateSet& state) {
  // Written as {"ids": [...], "updated_at": KST ISO text}. A failed write throws out of the poll
  // and is reported by run.
  ordered_json document = ordered_json::object();
  document["ids"] = state.ids;  // a std::set: already in text order
  document["updated_at"] = core::to_iso(core::to_kst(sleeper_.now()));
  core::write_json_file_or_throw(state_dir_ / state.file_name, document);
}

void NoticeEngine::report(const std::string& category, const std::string& context, const core::ErrorReport& error) {
  // Once stop() has been asked, errors are neither logged nor passed to on_error.
  if (stopped_) return;
  options_.log.error_line(fmt::format("[NoticeEngine] {} 오류: {}", context, error.text));
  if (options_.on_error) options_.on_error(category, context, error);
}

NoticeEvent NoticeEngine::new_event(ListingNotice notice, NoticeKind kind, std::vector<SymbolPair> symbols,
                                    std::optional<std::string> notice_source) {
  NoticeEvent event{std::move(notice), kind, std::move(symbols), {}, std::move(notice_source)};
  // seen_at is the sleeper's clock at creation, and detected_at is the same instant in KST, which
  // publication times are compared against.
  event.seen_at = sleeper_.now();
  event.detected_at = core::to_kst(event.seen_at);
  // A publication text more than MAX_PUBLISHED_LEAD ahead of detection is replaced by the
  // detection time in its own format; the console line shows both texts.
  if (auto held = publication_text_held_to(event, event.detected_at)) {
    if (!stopped_) {
      console(
          fmt::format("[NoticeEngine] 게시 시각 보정 (확인 시각보다 {}분 넘게 늦음): {} 공지 {} | {} | 게시 {} → {}",
                      MAX_PUBLISHED_LEAD.count(), settings::notice_source_label(event.resolved_source()),
                      event.notice.id, event.notice.title, event.notice.published_at, *held));
    }
    event.notice.published_at = std::move(*held);
  }
  return event;
}

void NoticeEngine::publish(const NoticeEvent& event) {
  if (stopped_) return;
  // Pushed to the queue before the on_event callback and the console line; nothing is published
  // once stop() has been asked.
  queue_.push(event);
  if (options_.on_event) options_.on_event(event);
  console(fmt::format("[NoticeEngine] {} | {} | {}", to_text(event.kind),
                      settings::notice_source_label(event.resolved_source()), event.notice.title));
}

void NoticeEngine::poll_warnings() {
  struct BoardResult {
    std::string board;
    std::vector<ListingNotice> notices;
    bool register_only = true;
  };
  std::vector<BoardResult> results;
  // A reader that throws is reported and leaves no result, so the other board is still processed.
  // The listed_items count before and after the fetch tells whether this board answered with
  // items.
  auto read_board = [&](settings::NoticeSource source, const std::string& context, auto& reader) {
    if (!has_source(source)) return;
    const std::string board(to_text(source));
    try {
      const std::size_t listed_before = reader.listed_items();
      auto found = reader.fetch_designation_notices(2);
      const bool register_only = registers_only("warning", board, reader.listed_items() > listed_before);
      results.push_back({board, std::move(found), register_only});
    } catch (const std::exception& error) {
      report("공지 크롤링", context, core::ErrorReport::of(error));
    }
  };
  read_board(settings::NoticeSource::BITHUMB, "빗썸 · 거래유의", bithumb_warnings_);
  read_board(settings::NoticeSource::UPBIT, "업비트 · 거래유의", upbit_warnings_);

  StateSet& seen = set(WARNING_SEEN);
  StateSet& handled = set(WARNING_DEDUP);
  for (const BoardResult& result : results) {
    for (const ListingNotice& notice : result.notices) {
      const std::string key = fmt::format("{}:{}", notice.source, notice.id);
      if (seen.ids.contains(key)) continue;
      const auto pairs = extract_notice_symbols(notice);
      // Notices with no symbols are skipped before they are marked seen, so they are looked at
      // again on every poll.
      if (pairs.empty()) continue;
      // Seen and handled keys are recorded even when registering only; this is what keeps the
      // feed's current notices from being published later.
      seen.ids.insert(key);
      std::vector<SymbolPair> remaining;
      for (const auto& pair : pairs) {
        // Only pairs whose symbol-and-publication key is new go on, so a coin already warned about
        // at that time is dropped.
        if (handled.ids.insert(notices::warning_dedup_key(pair.second, notice.published_at)).second) {
          remaining.push_back(pair);
        }
      }
      // Published only outside register-only polls, with at least one new pair, and only when the
      // notice was not published before the session started.
      if (!result.register_only && !remaining.empty() &&
          !published_before_session(notices::parse_published_at(notice.published_at))) {
        publish(new_event(notice, NoticeKind::WARNING, std::move(remaining)));
      }
    }
  }
  save(seen);
  save(handled);
}

void NoticeEngine::poll_listings() {
  auto poll_board = [&](settings::NoticeSource source, const std::string& context, const auto& reader, auto fetch,
                        bool read_body) {
    if (!has_source(source)) return;
    const std::string board(to_text(source));
    const std::size_t listed_before = reader.listed_items();
    std::vector<ListingNotice> found;
    try {
      found = fetch();
    } catch (const std::exception& error) {
      report("공지 크롤링", context, core::ErrorReport::of(error));
      return;
    }
    const bool register_only = registers_only("listing", board, reader.listed_items() > listed_before);
    for (ListingNotice& notice : found) {
      const auto pairs = extract_notice_symbols(notice);
      if (pairs.empty()) continue;
      // The first pair names the listing; register_listing relies on symbol being set here.
      notice.coin_name = pairs.front().first;
      notice.symbol = pairs.front().second;
      register_listing(std::move(notice), read_body, register_only);
    }
    // Both listing sets are written after each board, even when nothing changed.
    save(set(LISTING_SEEN));
    save(set(LISTING_DEDUP));
  };
  poll_board(
      settings::NoticeSource::BITHUMB, "빗썸 · 상장", bithumb_listings_,
      [&] { return bithumb_listings_.fetch_listings_from_feed(2, std::nullopt, false); }, true);
  poll_board(
      settings::NoticeSource::UPBIT, "업비트 · 상장", upbit_listings_,
      [&] { return upbit_listings_.fetch_listing_notices(2, std::nullopt, true); }, false);
}

void NoticeEngine::register_listing(ListingNotice notice, bool read_body, bool register_only) {
  StateSet& seen = set(LISTING_SEEN);
  const std::string key = fmt::format("{}:{}", notice.source, notice.id);
  if (seen.ids.contains(key)) return;
  if (read_body && settings::notice_source_from_text(notice.source) == settings::NoticeSource::BITHUMB) {
    try {
      bithumb_listings_.enrich_with_detail(notice);
    } catch (const std::exception& error) {
      report("공지 크롤링", fmt::format("빗썸 · 상장 상세 (공지 {})", notice.id), core::ErrorReport::of(error));
      return;
    }
  }
  const auto listing_key = notices::listing_dedup_key_for_notice(notice);
  // A notice that yields no listing dedup key returns before it is marked seen, so it is looked at
  // again on every poll.
  if (!listing_key) return;
  seen.ids.insert(key);
  StateSet& handled = set(LISTING_DEDUP);
  // Another notice already handled this key, so that first notice stays the one used; the skip is
  // logged only outside register-only polls.
  if (handled.ids.contains(*listing_key)) {
    if (!register_only) {
      console(fmt::format("[NoticeEngine] 상장 중복 스킵: {} (동일 코인·거래개시/일자, 먼저 처리된 공지 사용)",
                          *notice.symbol));
    }
    return;
  }
  // The key is taken even when registering only or when the notice predates the session, so a
  // later notice about the same listing is skipped.
  handled.ids.insert(*listing_key);
  if (register_only || published_before_session(notices::parse_published_at(notice.published_at))) return;

  const std::string symbol = *notice.symbol;
  // An absent or empty coin name falls back to the symbol.
  const std::string coin = notice.coin_name && !notice.coin_name->empty() ? *notice.coin_name : symbol;
  const NoticeEvent event = new_event(std::move(notice), NoticeKind::LISTING, {{coin, symbol}});
  const auto& listing = event.notice;
  // The trading start is resolved from the notice's own field, its body text and its publication
  // time. When found it is only logged, and the event is published either way.
  if (const auto start = notices::resolve_trading_start(listing.trading_start, listing.content_text,
                                                        notices::parse_published_at(listing.published_at))) {
    console(fmt::format("[NoticeEngine] 거래개시 {} | {} {}", core::format_datetime(*start, "%Y-%m-%d %H:%M"),
                        listing.source, symbol));
  }
  publish(event);
}

void NoticeEngine::poll_delistings(bool first_poll) {
  if (!has_source(settings::NoticeSource::BINANCE)) return;
  // Listed without bodies: only announcements not handled yet get theirs read below, each on
  // its own, so one unreadable body holds back nothing but its own announcement.
  const std::size_t listed_before = binance_.listed_items();
  std::vector<notices::BinanceDelistingNotice> found;
  try {
    found = binance_.fetch_latest_notices(10, 2, false, 14);
  } catch (const std::exception& error) {
    report("공지 크롤링", "바이낸스 · 디리스트", core::ErrorReport::of(error));
    return;
  }
  const bool register_only = registers_only("delisting", "binance", binance_.listed_items() > listed_before);
  StateSet& seen = set(DELISTING_SEEN);
  StateSet& handled = set(DELISTING_DEDUP);
  for (auto& announcement : found) {
    const std::string key = fmt::format("binance:{}", announcement.id);
    if (seen.ids.contains(key)) continue;
    // Announcements that should_analyze_notice rejects are marked seen at once and never looked at
    // again.
    if (!notices::should_analyze_notice(announcement)) {
      seen.ids.insert(key);
      continue;
    }
    // Bodies are read only after the first poll (which registers only), only when the list gave
    // none, and only when there is a code to fetch one by.
    if (!first_poll && announcement.body_text.empty() && !announcement.code.empty()) {
      try {
        binance_.enrich_with_detail(announcement);
        pace_.pause(DETAIL_PAUSE);
      } catch (const std::exception& error) {
        report("공지 크롤링", fmt::format("바이낸스 · 디리스트 상세 (공지 {})", announcement.id), core::ErrorReport::of(error));
        // A body that cannot be read is reported, and its announcement is left unmarked to be
        // tried again on the next poll.
        continue;
      }
    }
    const auto pairs = notices::extract_delisting_symbols(announcement);
    seen.ids.insert(key);
    if (pairs.empty()) continue;
    std::vector<SymbolPair> remaining;
    for (const auto& pair : pairs) {
      // Keys here are "symbol:publication text"; only pairs whose key is new go on to be
      // published.
      if (handled.ids.insert(fmt::format("{}:{}", pair.second, announcement.published_at)).second) {
        remaining.push_back(pair);
      }
    }
    if (!register_only && !remaining.empty() &&
        !published_before_session(notices::parse_binance_published_at(announcement.published_at))) {
      // The source is given as "binance" explicitly. Because the kind is DELISTING, new_event
      // keeps the Binance minute format when it pulls the publication time back.
      publish(new_event(notices::to_listing_notice(announcement), NoticeKind::DELISTING, std::move(remaining),
                        std::string("binance")));
    }
  }
  save(seen);
  save(handled);
}

}  // namespace kestovan::engine
