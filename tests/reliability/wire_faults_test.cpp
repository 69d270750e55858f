// Faults on the wire. For each exchange, each request of an entry, a deadline close and a
// reconciliation, and each fault a service or the network gives — its rate limit in the
// venue's own shape, a gateway error, a mangled body, a body cut in transit, a dropped
// connection, a time-out, and for requests that change the account the same after the
// exchange acted on them — the live executor runs its rounds against the loopback fake, and
// what must hold whatever the wire does is checked: the executor goes on and handles a later
// signal, no entry order reaches the exchange twice, every position the exchange holds has
// its stop-loss and an open journal entry, and the failure shows in the log or the error
// callback. The clock is a ManualSleeper; time-outs are a quarter second.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "engine/live_trade_executor.hpp"
#include "exchange/futures_account.hpp"
#include "fakes/fake_exchanges.hpp"
#include "journal/journal_store.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/fake_venue.hpp"
#include "support/live_recorder.hpp"
#include "support/temp_dir.hpp"

namespace kestovan {
namespace {

using engine::LiveTradeExecutor;
using engine::ScheduledTask;
using engine::TradeSignal;
using fakes::FakeBitget;
using fakes::FakeBybit;
using fakes::FakeExchangeState;
using fakes::FakeGate;
using fakes::QueuedReplies;
using fakes::Reply;
using settings::Exchange;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::HasSubstr;
using Host = FakeGate::Host;
using namespace std::chrono_literals;

// The test clock starts at the minute the test runs: the journal stamps each close with the
// machine's time, and a chart window stretched from a fixed past date to today would page
// through years of candles.
core::DateTime this_minute() { return std::chrono::floor<minutes>(core::to_kst(std::chrono::system_clock::now())); }
constexpr std::chrono::milliseconds SHORT_TIMEOUT = 250ms;

enum class Fault { rate_limited, server_error, malformed_json, truncated_body, dropped_connection, time_out };
enum class Phase { entry, close, reconcile };

const char* name_of(Fault fault) {
  switch (fault) {
    case Fault::rate_limited: return "RateLimited";
    case Fault::server_error: return "ServerError";
    case Fault::malformed_json: return "MalformedJson";
    case Fault::truncated_body: return "TruncatedBody";
    case Fault::dropped_connection: return "DroppedConnection";
    case Fault::time_out: return "TimeOut";
  }
  return "";
}

// One request of the flow, where the fault is queued.
struct Call {
  std::string name;  // a test-name word
  Phase phase;
  std::string path;      // queue key; "…/*" for every path it begins
  bool writes;           // a POST that acts on the account: it may be served before its answer fails
  int requests = 1;      // consecutive requests the fault meets (both tries of a TP/SL request)
  bool retried = false;  // Gate's public requests: retried, then sent to the second host
  // Replies queued ahead of the fault: a TP that passes, an order whose answer is lost.
  std::vector<std::pair<std::string, Reply>> before{};
};

struct Cell {
  Exchange exchange;
  Call call;
  Fault fault;
  bool served;  // the exchange acted on the request before its answer failed

  // Made good by a retry on the other host. A host that answers 200 has answered: a mangled
  // body there fails the request.
  bool absorbed() const { return call.retried && fault != Fault::malformed_json; }

  std::string name() const {
    return std::string(settings::display_label(exchange)) + "_" + call.name + "_" + (served ? "Served" : "") +
           name_of(fault);
  }
};

void PrintTo(const Cell& cell, std::ostream* out) { *out << cell.name(); }

std::vector<Call> calls_of(Exchange exchange) {
  const Reply order_answer_lost = QueuedReplies::served_then_dropped();
  switch (exchange) {
    case Exchange::BITGET:
      return {{"EntryPrice", Phase::entry, FakeBitget::TICKER_PATH, false},
              {"EntryPositionMode", Phase::entry, FakeBitget::ACCOUNTS_PATH, false},
              {"EntryOrder", Phase::entry, FakeBitget::PLACE_ORDER_PATH, true},
              {"EntryFillLookup",
               Phase::entry,
               FakeBitget::ORDER_DETAIL_PATH,
               false,
               1,
               false,
               {{FakeBitget::PLACE_ORDER_PATH, order_answer_lost}}},
              {"EntryTpSl", Phase::entry, FakeBitget::POS_TPSL_PATH, true, 2},
              {"CloseOrder", Phase::close, FakeBitget::PLACE_ORDER_PATH, true},
              {"ClosePrice", Phase::close, FakeBitget::TICKER_PATH, false},
              {"ReconcilePositions", Phase::reconcile, FakeBitget::ALL_POSITIONS_PATH, false}};
    case Exchange::BYBIT:
      return {{"EntryPrice", Phase::entry, FakeBybit::TICKERS_PATH, false},
              {"EntryPositionMode", Phase::entry, FakeBybit::SWITCH_MODE_PATH, true},
              {"EntryOrder", Phase::entry, FakeBybit::ORDER_CREATE_PATH, true},
              {"EntryFillLookup",
               Phase::entry,
               FakeBybit::ORDER_REALTIME_PATH,
               false,
               1,
               false,
               {{FakeBybit::ORDER_CREATE_PATH, order_answer_lost}}},
              {"CloseOrder", Phase::close, FakeBybit::ORDER_CREATE_PATH, true},
              {"ClosePrice", Phase::close, FakeBybit::TICKERS_PATH, false},
              {"ReconcilePositions", Phase::reconcile, FakeBybit::POSITION_LIST_PATH, false}};
    case Exchange::GATE:
      return {{"EntryPrice", Phase::entry, FakeGate::TICKERS_PATH, false, 3, true},
              {"EntryPositionMode", Phase::entry, FakeGate::ACCOUNTS_PATH, false},
              {"EntryOrder", Phase::entry, FakeGate::ORDERS_PATH, true},
              {"EntryFillLookup",
               Phase::entry,
               std::string(FakeGate::ORDERS_PATH) + "/*",
               false,
               1,
               false,
               {{FakeGate::ORDERS_PATH, order_answer_lost}}},
              // The take-profit goes first and passes; the stop-loss fails on both tries.
              {"EntryTpSl",
               Phase::entry,
               FakeGate::PRICE_ORDERS_PATH,
               true,
               2,
               false,
               {{FakeGate::PRICE_ORDERS_PATH, QueuedReplies::pass_through()}}},
              {"CloseOrder", Phase::close, FakeGate::ORDERS_PATH, true},
              {"ClosePrice", Phase::close, FakeGate::TICKERS_PATH, false, 3, true},
              {"ReconcilePositions", Phase::reconcile, FakeGate::POSITIONS_PATH, false}};
  }
  return {};
}

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (const auto exchange : settings::EXCHANGES) {
    for (const auto& call : calls_of(exchange)) {
      for (const auto fault : {Fault::rate_limited, Fault::server_error, Fault::malformed_json, Fault::truncated_body,
                               Fault::dropped_connection, Fault::time_out}) {
        cells.push_back({exchange, call, fault, false});
        // A rate limit refuses before the exchange acts.
        if (call.writes && fault != Fault::rate_limited) cells.push_back({exchange, call, fault, true});
      }
    }
  }
  return cells;
}

using Venue = test_support::FakeVenue;

// The replies that make up one fault on one request.
std::vector<Reply> fault_replies(const Venue& venue, const Cell& cell) {
  Reply reply;
  switch (cell.fault) {
    case Fault::rate_limited: reply = venue.rate_limited(); break;
    case Fault::server_error: reply = Reply::text("<html><body><h1>502 Bad Gateway</h1></body></html>", 502); break;
    case Fault::malformed_json: reply = Reply::json(R"({"code":"00000","retCode":0,"data":{"orderId":"12)"); break;
    case Fault::truncated_body:
      reply = Reply::truncated(R"({"code":"00000","msg":"success","retCode":0,"result":{},"data":{}})", 11);
      break;
    case Fault::dropped_connection: reply = Reply::dropped(); break;
    case Fault::time_out: reply = Reply::json("{}").with_delay(5s); break;  // cut short when the fake stops
  }
  if (cell.served) reply = QueuedReplies::served_then(reply);
  // libcurl sends a GET once more when its kept-alive connection dies without an answer.
  const bool resent = cell.fault == Fault::dropped_connection && !cell.call.writes;
  return std::vector<Reply>(static_cast<std::size_t>(cell.call.requests * (resent ? 2 : 1)), reply);
}

bool is_stop_loss(const fakes::FakeTrigger& trigger) {
  return trigger.kind == "sl" || trigger.kind.starts_with("t-sl-");
}

bool names_a_failure(const std::string& text) {
  for (const char* word : {"실패", "오류", "FAIL", "유실", "재시도"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// What the first signal's task comes to under the fault.
std::string expected_status(const Cell& cell) {
  if (cell.call.phase != Phase::entry) return "closed";  // by the next round, or the next reconciliation
  if (cell.absorbed()) return "entered";
  // The order went through, and asking for it tells.
  if (cell.call.name == "EntryFillLookup" || (cell.call.name == "EntryOrder" && cell.served)) return "entered";
  // Entered without a stop-loss: closed at once.
  if (cell.call.name == "EntryTpSl") return "closed";
  return "error";  // nothing was opened
}

class WireFaults : public ::testing::TestWithParam<Cell> {
 protected:
  WireFaults() : venue(GetParam().exchange) {
    venue.point(runtime.endpoints);
    engine::ExecutorSettings settings;
    settings.credentials.set(GetParam().exchange, test_support::keys_for(GetParam().exchange));
    settings.timing.warning_stop_loss_pct = 0.03;
    settings.timing.warning_take_profit_pct = 0.2;
    settings.weight_label = "30%";
    settings.leverage = 5;
    settings.enabled_exchanges = {GetParam().exchange};
    // Short limits for the slow answers only: a busy machine must not time out the others.
    if (GetParam().fault == Fault::time_out) settings.request_timeouts = {SHORT_TIMEOUT, SHORT_TIMEOUT};
    executor = std::make_unique<LiveTradeExecutor>(settings, recorder.callbacks(), runtime);
    executor->prepare_sync();  // the day's basis is read before any fault
  }

  void at(core::DateTime time) {
    sleeper.advance(core::Seconds(core::to_utc(time) - std::chrono::time_point_cast<seconds>(sleeper.now())));
  }

  // A round as the scheduler thread runs it: what ends it is reported, and the loop goes on.
  void round() {
    try {
      executor->run_round();
    } catch (const std::exception& error) {
      recorder.errors.push_back(std::string("round|") + error.what());
    }
  }

  void schedule(const std::string& symbol, core::DateTime entry) {
    TradeSignal signal;
    signal.strategy_id = settings::StrategyId::WARNING;
    signal.symbol = symbol;
    signal.side = settings::Side::SHORT;
    signal.notice_event.notice.id = 42;
    signal.notice_event.notice.title = "[거래유의] " + symbol;
    signal.notice_event.notice.published_at = core::format_datetime(start, "%Y-%m-%d %H:%M:%S");
    signal.notice_event.notice.source = "bithumb";
    signal.entry_time = entry;
    signal.exit_deadline = entry + minutes{30};
    executor->schedule(signal, {GetParam().exchange, symbol, venue.market(symbol)});
  }

  void inject() {
    const Cell& cell = GetParam();
    for (const auto& [path, reply] : cell.call.before) venue.queue(path, {reply});
    venue.queue(cell.call.path, fault_replies(venue, cell));
  }

  std::vector<journal::JournalEntry> journal() const {
    return journal::load_journal(journal::journal_path(dir.path()), runtime.sleeper);
  }
  std::optional<journal::JournalEntry> journal_entry(const std::string& id) const {
    for (const auto& entry : journal()) {
      if (entry.id == id) return entry;
    }
    return std::nullopt;
  }
  // The journal entry of the first signal; an empty one when there is none.
  journal::JournalEntry first_entry() const {
    return journal_entry(task("XRP").journal_id).value_or(journal::JournalEntry{});
  }
  ScheduledTask task(const std::string& symbol) const {
    for (const auto& task : executor->tasks()) {
      if (task.signal.symbol == symbol) return task;
    }
    ADD_FAILURE() << "no task for " << symbol;
    return {};
  }

  Venue venue;
  test_support::TempDir dir;
  const core::DateTime start = this_minute();
  core::ManualSleeper sleeper{core::to_utc(start)};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  test_support::LiveRecorder recorder;
  std::unique_ptr<LiveTradeExecutor> executor;
};

TEST_P(WireFaults, NoOrderTwiceNoPositionUnguardedAndEveryFailureReported) {
  const Cell& cell = GetParam();
  schedule("XRP", start);
  if (cell.call.phase == Phase::entry) inject();
  round();  // the entry, then the first reconciliation

  if (cell.call.phase != Phase::entry) {
    ASSERT_EQ(task("XRP").status, engine::TaskStatus::ENTERED) << task("XRP").message;
  }
  if (cell.call.phase == Phase::close) {
    at(start + minutes{30});
    inject();
    round();  // the deadline close meets the fault
    at(start + minutes{30} + seconds{5});
    round();  // and the next round closes what is left
    EXPECT_EQ(task("XRP").status, engine::TaskStatus::CLOSED);
    // A close that went through before its answer failed may be seen first by the
    // reconciliation of the same round.
    EXPECT_THAT(first_entry().exit_reason, ::testing::AnyOf("time", "sync"));
  }
  if (cell.call.phase == Phase::reconcile) {
    venue.state().set_price(venue.market("XRP"), 2.07);  // through the stop-loss at 2.06
    ASSERT_EQ(venue.state().position_size(venue.market("XRP"), "short"), 0.0);
    at(start + minutes{1});
    inject();
    round();  // the reconciliation cannot see the exchange: nothing is closed on a guess
    EXPECT_EQ(task("XRP").status, engine::TaskStatus::ENTERED);
    EXPECT_EQ(first_entry().status, "open");
    at(start + minutes{2});
    round();
    EXPECT_EQ(task("XRP").status, engine::TaskStatus::CLOSED);
    EXPECT_EQ(first_entry().exit_reason, "stop_loss");  // the exchange's record, at 2.07
  }

  EXPECT_EQ(to_text(task("XRP").status), expected_status(cell)) << task("XRP").message;

  // The executor goes on: a later signal is still handled.
  const core::DateTime later = core::to_kst(sleeper.now()) + seconds{5};
  at(later);
  schedule("ABC", later);
  round();
  EXPECT_NE(task("ABC").status, engine::TaskStatus::PENDING);
  EXPECT_NE(task("XRP").status, engine::TaskStatus::PENDING);

  // No entry order reached the exchange twice, and no close took more than was opened.
  std::map<std::string, int> entries;
  std::map<std::string, double> opened;
  std::map<std::string, double> closed;
  for (const auto& order : venue.state().orders()) {
    if (order.reduce_only) {
      closed[order.symbol] += order.filled;
    } else {
      ++entries[order.symbol];
      opened[order.symbol] += order.filled;
      EXPECT_FALSE(order.client_id.empty());
    }
  }
  for (const auto& [symbol, count] : entries) EXPECT_LE(count, 1) << symbol;
  for (const auto& [symbol, quantity] : closed) EXPECT_LE(quantity, opened[symbol]) << symbol;

  // Every position the exchange holds has its stop-loss there and its open journal entry.
  const auto triggers = venue.state().triggers();
  const auto book = journal();
  for (const auto& position : venue.state().positions()) {
    EXPECT_TRUE(std::any_of(triggers.begin(), triggers.end(),
                            [&](const auto& trigger) {
                              return trigger.symbol == position.symbol && trigger.side == position.side &&
                                     is_stop_loss(trigger);
                            }))
        << position.symbol << " has no stop-loss";
    EXPECT_TRUE(std::any_of(book.begin(), book.end(),
                            [&](const journal::JournalEntry& entry) {
                              return entry.status == "open" && entry.mode == "live" &&
                                     entry.exchange == settings::to_text(cell.exchange) &&
                                     exchange::normalize_position_symbol(entry.symbol) ==
                                         exchange::normalize_position_symbol({}, position.symbol) &&
                                     entry.side == position.side;
                            }))
        << position.symbol << " has no open journal entry";
  }

  // Each handled signal has its one journal entry, in the state of its task; the margin
  // still reserved is that of the entered tasks.
  double reserved = 0.0;
  for (const auto& handled : executor->tasks()) {
    const auto entry = journal_entry(handled.journal_id);
    ASSERT_TRUE(entry) << handled.signal.symbol << " has no journal entry";
    const std::map<std::string, std::string> expected{{"entered", "open"}, {"closed", "closed"}, {"error", "error"}};
    EXPECT_EQ(entry->status, expected.at(std::string(to_text(handled.status)))) << handled.signal.symbol;
    if (handled.status == engine::TaskStatus::ENTERED) reserved += handled.margin_usdt;
  }
  EXPECT_EQ(book.size(), executor->tasks().size());
  EXPECT_DOUBLE_EQ(executor->allocator()->reserved_total(cell.exchange), reserved);

  // The failure shows, unless a retry on the other host made it good.
  std::vector<std::string> reports = recorder.lines;
  reports.insert(reports.end(), recorder.alerts.begin(), recorder.alerts.end());
  const bool reported = !recorder.errors.empty() || std::any_of(reports.begin(), reports.end(), names_a_failure);
  EXPECT_EQ(reported, !cell.absorbed()) << recorder.all_lines();
}

INSTANTIATE_TEST_SUITE_P(EveryCall, WireFaults, ::testing::ValuesIn(all_cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return info.param.name(); });

// The same flows without a fault: the checks above do not see failures where there are none.
class CleanWire : public ::testing::TestWithParam<Exchange> {};

TEST_P(CleanWire, EntersClosesAndReconcilesWithoutAFailure) {
  Venue venue(GetParam());
  test_support::TempDir dir;
  const core::DateTime start = this_minute();
  core::ManualSleeper sleeper{core::to_utc(start)};
  core::Runtime runtime{sleeper, {}, dir.path(), {}};
  venue.point(runtime.endpoints);
  test_support::LiveRecorder recorder;
  engine::ExecutorSettings settings;
  settings.credentials.set(GetParam(), test_support::keys_for(GetParam()));
  settings.weight_label = "30%";
  settings.leverage = 5;
  settings.enabled_exchanges = {GetParam()};
  LiveTradeExecutor executor(settings, recorder.callbacks(), runtime);
  executor.prepare_sync();
  const auto signal = [&](const std::string& symbol) {
    TradeSignal out;
    out.strategy_id = settings::StrategyId::WARNING;
    out.symbol = symbol;
    out.side = settings::Side::SHORT;
    out.entry_time = start;
    out.exit_deadline = start + minutes{30};
    return out;
  };
  executor.schedule(signal("XRP"), {GetParam(), "XRP", venue.market("XRP")});
  executor.schedule(signal("ABC"), {GetParam(), "ABC", venue.market("ABC")});
  executor.run_round();
  venue.state().set_price(venue.market("ABC"), 2.5);  // through ABC's stop-loss
  sleeper.advance(core::Seconds{60});
  executor.run_round();
  sleeper.advance(core::Seconds{29 * 60});
  executor.run_round();

  const auto tasks = executor.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].status, engine::TaskStatus::CLOSED);
  EXPECT_EQ(tasks[1].status, engine::TaskStatus::CLOSED);
  EXPECT_TRUE(venue.state().positions().empty());
  EXPECT_EQ(recorder.errors, std::vector<std::string>{});
  for (const auto& line : recorder.lines) EXPECT_FALSE(names_a_failure(line)) << line;
  for (const auto& alert : recorder.alerts) EXPECT_FALSE(names_a_failure(alert)) << alert;
  EXPECT_THAT(recorder.all_lines(), HasSubstr("청산 반영"));
}

INSTANTIATE_TEST_SUITE_P(EachExchange, CleanWire, ::testing::ValuesIn(settings::EXCHANGES),
                         [](const ::testing::TestParamInfo<Exchange>& info) {
                           return std::string(settings::display_label(info.param));
                         });

}  // namespace
}  // namespace kestovan
