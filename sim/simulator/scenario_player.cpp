/*
 * Plays a parsed scenario against the simulated services on a background thread. The constructor
 * registers keys, balances, slippage and contracts, seeds each board with older notices and sets
 * the first prices. start() then runs a round every TICK_SECONDS: it advances the scenario clock,
 * queues faults and publishes announcements in time order once due, rewrites prices and candles,
 * and reports changed positions, triggers and Telegram messages through the report callback. One
 * mutex guards the clock and progress that the rounds share with elapsed() and published().
 */
#include "simulator/scenario_player.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/text.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::sim {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Whole seconds since the Unix epoch; duration_cast truncates.
std::int64_t epoch_of(std::chrono::system_clock::time_point instant) {
  return duration_cast<seconds>(instant.time_since_epoch()).count();
}

// Whole milliseconds since the Unix epoch, the unit the Binance articles carry.
std::int64_t epoch_ms_of(std::chrono::system_clock::time_point instant) {
  return duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

// Indices of `items` ordered by their time, ties as listed.
template <typename Item>
std::vector<std::size_t> by_time(const std::vector<Item>& items) {
  // stable_sort keeps ties in listed order, so two announcements both at 60 s publish in file
  // order.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return items[a].at_seconds < items[b].at_seconds; });
  return order;
}

// "2024.06.20 오후 2:05", as Bithumb writes a trading start.
std::string bithumb_time(core::DateTime time) {
  // Turns the 24-hour hour into a 12-hour one with a marker before noon and another from noon on:
  // 14 becomes 2, and both 0 and 12 become 12. Minutes keep their two digits.
  const int hour = std::stoi(core::format_datetime(time, "%H"));
  return fmt::format("{} {} {}:{}", core::format_datetime(time, "%Y.%m.%d"), hour < 12 ? "오전" : "오후",
                     hour % 12 == 0 ? 12 : hour % 12, core::format_datetime(time, "%M"));
}

// "6월 23일 14시", as Upbit writes a trading start.
std::string upbit_time(core::DateTime time) {
  // std::stoi drops leading zeros, so month 06 prints as 6 and hour 09 as 9.
  return fmt::format("{}월 {}일 {}시", std::stoi(core::format_datetime(time, "%m")),
                     std::stoi(core::format_datetime(time, "%d")), std::stoi(core::format_datetime(time, "%H")));
}

// Builds one reply for a fault; queue_fault copies it `count` times. Rate-limit and venue-error
// replies take each exchange's own shape from its fake. The closing 500 reply is returned only
// when an exchange or reply value matches no case.
fakes::Reply fault_reply(const Fault& fault) {
  using settings::Exchange;
  switch (fault.reply) {
    case FaultReply::server_error: {
      fakes::Reply reply = fakes::Reply::text(
          "<html><head><title>503 Service Temporarily Unavailable</title></head><body><center><h1>503 Service "
          "Temporarily Unavailable</h1></center></body></html>",
          503);
      reply.content_type = "text/html";
      return reply;
    }
    case FaultReply::too_many_requests:
      switch (fault.exchange) {
        case Exchange::BITGET: return fakes::FakeBitget::rate_limited();
        case Exchange::BYBIT: return fakes::FakeBybit::rate_limited();
        case Exchange::GATE: return fakes::FakeGate::rate_limited();
      }
      break;
    case FaultReply::dropped: return fakes::Reply::dropped();
    case FaultReply::served_then_dropped: return fakes::QueuedReplies::served_then_dropped();
    // A body cut off in the middle of an object, so parsing it fails.
    case FaultReply::malformed_json: return fakes::Reply::json(R"({"code":"00000","data":[{"symbol":)");
    case FaultReply::timeout:
      // The delay is rounded to whole milliseconds: 2.5 seconds gives 2500 ms.
      return fakes::Reply::text("", 504).with_delay(
          std::chrono::milliseconds(std::llround(fault.delay_seconds * 1000.0)));
    case FaultReply::venue_error:
      switch (fault.exchange) {
        case Exchange::BITGET: return fakes::FakeBitget::failure(fault.code, fault.message);
        // read_fault allows only up to nine digits in a Bybit code, so std::stoi fits it in an
        // int.
        case Exchange::BYBIT: return fakes::FakeBybit::failure(std::stoi(fault.code), fault.message);
        case Exchange::GATE: return fakes::FakeGate::failure(fault.code, fault.message);
      }
      break;
  }
  return fakes::Reply::text("", 500);
}

}  // namespace

// id_base_ is the construction time in epoch seconds times 100; the seeded notices take the three
// ids just below it. announcement_order_ and fault_order_ read scenario_, so it must be
// initialized before them, which needs it declared earlier in the class.
ScenarioPlayer::ScenarioPlayer(Scenario scenario, Services& services, core::Sleeper& clock, Report report)
    : scenario_(std::move(scenario)),
      services_(services),
      clock_(clock),
      report_(std::move(report)),
      id_base_(epoch_of(clock.now()) * 100),
      announcement_order_(by_time(scenario_.announcements)),
      fault_order_(by_time(scenario_.faults)) {
  // Takes the lock like every round, because the setup and move_prices write the same state the
  // queries read.
  const std::lock_guard lock(mutex_);
  now_ = clock_.now();
  // With first_board_request, started_at_ stays empty here and run_due sets it later. Until then
  // scenario_seconds returns 0, so the prices stay at each path's start.
  if (scenario_.start == ClockStart::immediately) started_at_ = now_;
  set_up_exchanges();
  seed_boards();
  move_prices(now_);
}

ScenarioPlayer::~ScenarioPlayer() { stop(); }

// Slippage goes from basis points to a fraction: 5 bps becomes 0.0005. Contracts are listed on
// every exchange a coin names, whether or not the scenario gives that exchange an entry.
void ScenarioPlayer::set_up_exchanges() {
  for (const auto& entry : scenario_.exchanges) {
    auto& exchange = services_.exchange(entry.exchange);
    for (const auto& key : entry.keys) {
      fakes::FakeApiKey accepted;
      accepted.api_key = key.api_key;
      accepted.secret_key = key.secret;
      accepted.passphrase = key.passphrase;
      exchange.add_api_key(std::move(accepted));
    }
    fakes::FakeUsdtAccount account;
    account.wallet_balance = entry.balance_usdt;
    exchange.set_account(account);
    exchange.set_slippage(entry.slippage_bps / 10'000.0);
  }
  for (const auto& coin : scenario_.coins) {
    for (const auto exchange : coin.exchanges) services_.list_contract(exchange, coin.coin);
  }
}

void ScenarioPlayer::seed_boards() {
  // The seeded notices are dated one and two days before today in Korean time, so the boards hold
  // older entries before any scenario announcement appears.
  const core::DateTime today = core::to_kst(now_);
  const auto days_ago = [&](int days) { return today - std::chrono::days{days}; };
  const auto bithumb_at = [](core::DateTime time) { return core::format_datetime(time, "%Y-%m-%d %H:%M:%S"); };
  const auto upbit_at = [](core::DateTime time) { return core::format_datetime(time, "%Y-%m-%dT%H:%M:%S+09:00"); };
  // Oldest first: each one goes on top of the board.
  services_.bithumb.add_notice({9, id_base_ - 3, "[마켓 추가] 아카이브(ARC) 원화 마켓 추가", std::nullopt,
                                bithumb_at(days_ago(2)), "",
                                fmt::format("<p>지원 마켓 : 원화(KRW) 마켓</p><p>거래 개시 시점 : {}</p>",
                                            bithumb_time(days_ago(2) + std::chrono::hours{2}))});
  services_.bithumb.add_notice({5, id_base_ - 2, "[거래유의] 히스토리(HIS) 거래유의종목 지정 안내", std::nullopt,
                                bithumb_at(days_ago(1)), "", "<p>히스토리(HIS) 거래유의종목 지정</p>"});
  // Rounds up to the whole hour before adding two hours, matching the whole-hour starts that
  // publish writes for Upbit.
  services_.upbit.add_notice(
      {id_base_ - 3, "아카이브(ARC) 신규 거래지원 안내 (KRW 마켓)", "거래", upbit_at(days_ago(2)),
       fmt::format("<p>거래지원 개시 시점: {} 예정</p>",
                   upbit_time(std::chrono::ceil<std::chrono::hours>(days_ago(2)) + std::chrono::hours{2}))});
  services_.upbit.add_notice({id_base_ - 2, "히스토리(HIS) 거래 유의 종목 지정 안내", "거래", upbit_at(days_ago(1)),
                              "<p>히스토리(HIS) 거래 유의 종목 지정</p>"});
  // The Binance article is three days old. Its title date comes from the Korean time shifted back
  // by KST_OFFSET, the same step publish uses for the UTC times in its article body.
  const auto old = now_ - std::chrono::days{3};
  services_.binance.publish_article(
      {id_base_ - 1, fmt::format("sim{}", id_base_ - 1),
       fmt::format("Binance Will Delist OLDX on {}",
                   core::format_datetime(core::to_kst(old) - core::KST_OFFSET, "%Y-%m-%d")),
       epoch_ms_of(old), epoch_ms_of(old), "Binance will delist OLDX."});
}

// A second call while the thread runs does nothing. A round runs before the first sleep. An
// exception in one round is reported and the loop goes on. The stop token goes to sleep_for, and
// its false result ends the loop.
void ScenarioPlayer::start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "ScenarioPlayer");
    do {
      try {
        run_due();
      } catch (const std::exception& error) {
        say(fmt::format("[sim] round failed: {}", error.what()));
      }
    } while (clock_.sleep_for(core::Seconds{TICK_SECONDS}, stop));
  });
}

// The destructor calls this, so the thread is joined before the player's members go away.
void ScenarioPlayer::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

// Returns nullopt until the clock starts, then the scenario seconds at the last round's now_, not
// at the moment of the call.
std::optional<double> ScenarioPlayer::elapsed() const {
  const std::lock_guard lock(mutex_);
  if (!started_at_) return std::nullopt;
  return scenario_seconds(now_);
}

// Counts the announcements published so far, i.e. how far the time-ordered list has been walked.
std::size_t ScenarioPlayer::published() const {
  const std::lock_guard lock(mutex_);
  return next_announcement_;
}

// Wall time since the start, times speed, clamped at zero for earlier instants. At speed 2, 30 s
// after the start gives 60. Before the start it is always 0.
double ScenarioPlayer::scenario_seconds(Instant instant) const {
  if (!started_at_) return 0.0;
  return std::max(0.0, std::chrono::duration<double>(instant - *started_at_).count() * scenario_.speed);
}

void ScenarioPlayer::say(const std::string& text) const {
  if (report_) report_(text);
}

// The start check comes first, so the round that sees the first board request already handles
// anything due at 0 s. Within a round, due faults are queued before due announcements are
// published.
void ScenarioPlayer::run_due() {
  const std::lock_guard lock(mutex_);
  now_ = clock_.now();
  if (!started_at_ && services_.board_requests() > 0) {
    started_at_ = now_;
    say("[sim] the scenario clock starts: a board received its first request");
  }
  if (started_at_) {
    const double elapsed = scenario_seconds(now_);
    // next_fault_ only grows, so each fault is queued once, and every fault due by now is queued
    // in the same round.
    while (next_fault_ < fault_order_.size() && scenario_.faults[fault_order_[next_fault_]].at_seconds <= elapsed) {
      queue_fault(scenario_.faults[fault_order_[next_fault_++]]);
    }
    while (next_announcement_ < announcement_order_.size() &&
           scenario_.announcements[announcement_order_[next_announcement_]].at_seconds <= elapsed) {
      publish(announcement_order_[next_announcement_++], now_);
    }
  }
  move_prices(now_);
  report_positions();
  report_messages();
}

// The notice is dated with the round's now, not the announcement's scheduled time, so a late round
// dates it later. A title given in the scenario replaces the generated one, and `title` then holds
// the shown title for the report line.
void ScenarioPlayer::publish(std::size_t index, Instant now) {
  const Announcement& announcement = scenario_.announcements[index];
  const std::int64_t id = notice_id(index);
  const core::DateTime published = core::to_kst(now);
  std::string title;
  switch (announcement.board) {
    case Board::bithumb: {
      fakes::BithumbNotice notice;
      notice.id = id;
      notice.published_at = core::format_datetime(published, "%Y-%m-%d %H:%M:%S");
      if (announcement.kind == AnnouncementKind::caution) {
        notice.category_id = 5;
        title = fmt::format("[거래유의] {}({}) 거래유의종목 지정 안내", announcement.name, announcement.coin);
        notice.content_html =
            fmt::format("<p>{}({}) 종목이 거래유의종목으로 지정되었습니다.</p>", announcement.name, announcement.coin);
      } else {
        // Rounds up to the whole minute: published at 14:05:20 with 10 minutes gives 14:16.
        const auto start = std::chrono::ceil<std::chrono::minutes>(
            published + seconds(std::llround(announcement.trading_start_after_minutes * 60.0)));
        notice.category_id = 9;
        title = fmt::format("[마켓 추가] {}({}) 원화 마켓 추가", announcement.name, announcement.coin);
        notice.content_html =
            fmt::format("<p>지원 마켓 : 원화(KRW) 마켓</p><p>거래 개시 시점 : {}</p>", bithumb_time(start));
      }
      notice.title = announcement.title.value_or(title);
      title = notice.title;
      services_.bithumb.add_notice(std::move(notice));
      break;
    }
    case Board::upbit: {
      // Listing starts round up to the whole hour: published at 14:05 with 30 minutes gives 15:00,
      // and with 60 minutes 16:00.
      fakes::UpbitNotice notice;
      notice.id = id;
      notice.listed_at = core::format_datetime(published, "%Y-%m-%dT%H:%M:%S+09:00");
      if (announcement.kind == AnnouncementKind::caution) {
        title = fmt::format("{}({}) 거래 유의 종목 지정 안내", announcement.name, announcement.coin);
        notice.body_html = fmt::format("<p>{}({}) 종목이 거래 유의 종목으로 지정되었습니다.</p>", announcement.name,
                                       announcement.coin);
      } else {
        // Upbit names whole hours only.
        const auto start = std::chrono::ceil<std::chrono::hours>(
            published + seconds(std::llround(announcement.trading_start_after_minutes * 60.0)));
        title = fmt::format("{}({}) 신규 거래지원 안내 (KRW 마켓)", announcement.name, announcement.coin);
        notice.body_html = fmt::format("<p>거래지원 개시 시점: {} 예정</p>", upbit_time(start));
      }
      notice.title = announcement.title.value_or(title);
      title = notice.title;
      services_.upbit.add_notice(std::move(notice));
      break;
    }
    case Board::binance: {
      // Adds the delisting delay to the UTC time and rounds up to the minute: with the default 24
      // hours and now at 09:30:10 UTC, the delisting falls at 09:31 the next day.
      const auto delisted = std::chrono::ceil<std::chrono::minutes>(
          core::to_kst(now) - core::KST_OFFSET + seconds(std::llround(announcement.delisting_after_hours * 3600.0)));
      fakes::CmsArticle article;
      article.id = id;
      article.code = fmt::format("sim{}", id);
      title =
          fmt::format("Binance Will Delist {} on {}", announcement.coin, core::format_datetime(delisted, "%Y-%m-%d"));
      article.title = announcement.title.value_or(title);
      title = article.title;
      // The release and publish dates are both the round's time in milliseconds.
      article.release_date = article.publish_date = epoch_ms_of(now);
      article.body = fmt::format("Binance will delist and cease trading on all trading pairs of {} at {} (UTC).",
                                 announcement.coin, core::format_datetime(delisted, "%Y-%m-%d %H:%M"));
      services_.binance.publish_article(std::move(article));
      break;
    }
  }
  // Prints e.g. "[sim +120s] upbit listing XRP: " followed by the shown title.
  say(fmt::format("[sim +{:.0f}s] {} {} {}: {}", scenario_seconds(now), to_text(announcement.board),
                  to_text(announcement.kind), announcement.coin, title));
}

// Queues all `count` copies for the path at once, on Gate's futures host when the fault asks for
// it. The log line uses the round's now_.
void ScenarioPlayer::queue_fault(const Fault& fault) {
  services_.queue_replies(fault.exchange, fault.path, std::vector<fakes::Reply>(fault.count, fault_reply(fault)),
                          fault.gate_futures_host);
  say(fmt::format("[sim +{:.0f}s] {} {}: the next {} call(s) get {}", scenario_seconds(now_),
                  settings::to_text(fault.exchange), fault.path, fault.count, to_text(fault.reply)));
}

// A price is pushed only when it changes, but candles are rebuilt on a change or once per new
// wall-clock minute. History starts HISTORY_MINUTES before the clock's start, or before now while
// the clock waits. Once started, the first minute stays fixed and the list grows.
void ScenarioPlayer::move_prices(Instant now) {
  const double elapsed = scenario_seconds(now);
  const std::int64_t minute = epoch_of(now) / 60;
  const Instant anchor = started_at_ ? std::min(*started_at_, now) : now;
  const std::int64_t first_minute = epoch_of(anchor) / 60 - HISTORY_MINUTES;
  for (const auto& coin : scenario_.coins) {
    const double price = coin.price_at(elapsed);
    for (const auto exchange : coin.exchanges) {
      const auto key = std::make_pair(exchange, market::to_market(exchange, coin.coin));
      auto& venue = services_.exchange(exchange);
      const auto set = prices_set_.find(key);
      const bool moved = set == prices_set_.end() || set->second != price;
      if (moved) {
        venue.set_price(key.second, price);
        prices_set_[key] = price;
      }
      // A key seen for the first time always counts as moved, so this only skips keys whose
      // candles were already built in this minute.
      if (!moved && candles_minute_[key] == minute) continue;
      candles_minute_[key] = minute;
      // Each minute from its own start to its end (the running one to now), on the path.
      std::vector<fakes::FakeCandle> candles;
      // Minutes before the start map to scenario second 0, so their candles sit flat at the first
      // price. Each candle opens at the price at its start and closes at the price at its end,
      // with high and low from range and a fixed 1000 as the last value.
      for (std::int64_t m = first_minute; m <= minute; ++m) {
        const Instant begin{seconds(m * 60)};
        const Instant end = std::min(begin + seconds(60), now);
        const double from = scenario_seconds(begin);
        const double to = scenario_seconds(end);
        const auto [low, high] = coin.range(from, to);
        candles.push_back({m * 60, coin.price_at(from), high, low, coin.price_at(to), 1000.0});
      }
      venue.set_candles(key.second, std::move(candles));
    }
  }
}

// Compares this round's positions and triggers with the last round's snapshot. A new key reports
// an opening, a changed size a change, and a key gone from the snapshot a close. A trigger's key
// includes its price, so a moved trigger is reported as new; a trigger that disappears is not
// reported.
void ScenarioPlayer::report_positions() {
  const double elapsed = scenario_seconds(now_);
  std::map<PositionKey, double> positions;
  std::set<TriggerKey> triggers;
  for (const auto exchange : settings::EXCHANGES) {
    auto& venue = services_.exchange(exchange);
    for (const auto& position : venue.positions()) {
      positions[{exchange, position.symbol, position.side}] = position.size;
      const PositionKey key{exchange, position.symbol, position.side};
      const auto before = positions_.find(key);
      if (before == positions_.end()) {
        say(fmt::format("[sim +{:.0f}s] {}: {} {} {} opened at {}", elapsed, settings::to_text(exchange), position.side,
                        position.symbol, core::format_general(position.size),
                        core::format_general(position.entry_price)));
      } else if (before->second != position.size) {
        say(fmt::format("[sim +{:.0f}s] {}: {} {} now {}", elapsed, settings::to_text(exchange), position.side,
                        position.symbol, core::format_general(position.size)));
      }
    }
    for (const auto& trigger : venue.triggers()) {
      const TriggerKey key{exchange, trigger.symbol, trigger.side, trigger.kind, trigger.trigger_price};
      triggers.insert(key);
      if (triggers_.count(key) != 0) continue;
      // A trigger that closes a short when the price falls takes profit; so does one that
      // closes a long when it rises.
      const bool take_profit = (trigger.side == "short") != trigger.fires_rising;
      say(fmt::format("[sim +{:.0f}s] {}: {} {} {} at {}", elapsed, settings::to_text(exchange), trigger.side,
                      trigger.symbol, take_profit ? "take-profit" : "stop-loss",
                      core::format_general(trigger.trigger_price)));
    }
  }
  for (const auto& [key, size] : positions_) {
    if (positions.count(key) != 0) continue;
    const auto& [exchange, symbol, side] = key;
    // The exchange's own record of the close: the average of its closing fills.
    std::optional<double> exit_price;
    for (const auto& record : services_.exchange(exchange).closed_positions()) {
      if (record.symbol == symbol && record.side == side) exit_price = record.exit_price;
    }
    if (!exit_price) {
      const auto price = prices_set_.find({exchange, symbol});
      if (price != prices_set_.end()) exit_price = price->second;
    }
    say(fmt::format("[sim +{:.0f}s] {}: {} {} closed (price {})", elapsed, settings::to_text(exchange), side, symbol,
                    core::format_general_or_dash(exit_price)));
  }
  // Replacing both snapshots after reporting makes each change reported once.
  positions_ = std::move(positions);
  triggers_ = std::move(triggers);
}

// messages_seen_ counts the messages already printed, so each round prints only the new ones, with
// every line indented by four spaces. A chat id that is not a JSON string prints in its JSON form.
void ScenarioPlayer::report_messages() {
  const auto messages = services_.telegram.messages();
  for (; messages_seen_ < messages.size(); ++messages_seen_) {
    const auto& message = messages[messages_seen_];
    const std::string indented = "    " + core::replace_all(message.text, "\n", "\n    ");
    say(fmt::format("[sim +{:.0f}s] telegram to {}:\n{}", scenario_seconds(now_),
                    message.chat_id.is_string() ? message.chat_id.get<std::string>() : message.chat_id.dump(),
                    indented));
  }
}

}  // namespace kestovan::sim
