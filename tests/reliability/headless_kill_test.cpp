// The built program without a window (`kestovan --headless`) against the simulated services,
// killed with SIGKILL at a chosen step of its order flow or at a random moment, and started
// again on the same state directory. Each trial is one caution announcement traded on one
// venue with a one-minute hold, on a price path that stays (the deadline closes the
// position) or runs through the stop-loss (the exchange closes it, reconciliation records
// it). The invariants, checked on the fakes' own state and the journal file:
// - no opening order for the announcement reaches the exchange twice;
// - within a minute of the restart every exchange position has its stop-loss and an open
//   journal entry, and every open journal entry has its position (or the exchange's record
//   of its close, which the next reconciliation takes);
// - in the end every trade the exchange saw is journaled once, closed at the exchange's own
//   record of its close, and a close order of the program came at or after the deadline and
//   within a minute of it (or of the restart, when the deadline passed while it was down).
// Some trials end the program with SIGTERM instead while the exchange answers slowly: it
// must stop by itself, leaving every position with its stop-loss and its open entry.
//
// A kill at a step: the fake exchange's watch sees the program's Nth request of that step
// (entry order, order lookup, TP/SL order, close order, position listing, closed-position
// history) and ends the program "before" (the request is dropped unserved: it never left),
// "during" (the exchange serves it, the answer never arrives) or "after" (answered, killed a
// random 0–300 ms later, while the program handles the answer). A kill at a random moment
// comes 0–75 s after the start.
//
// The trials run on the real clock, several at once; every wait is a bounded condition.
// KESTOVAN_KILL_TRIALS sets the number of trials (scripts/check raises it),
// KESTOVAN_KILL_PARALLEL how many run at once. The figures are printed at the end.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "exchange/futures_account.hpp"
#include "journal/journal_store.hpp"
#include "market/futures_exchanges.hpp"
#include "simulator/program_state.hpp"
#include "simulator/scenario_player.hpp"
#include "support/child_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan {
namespace {

namespace fs = std::filesystem;
using settings::Exchange;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr const char* COIN = "XRP";
constexpr int HOLD_MINUTES = 1;
constexpr double STOP_LOSS = 0.03;
constexpr double TAKE_PROFIT = 0.05;
// How long after the restart the positions must be protected and journaled.
constexpr seconds RESTART_BOUND{60};
// How late after the deadline (or the restart) the deadline close may come.
constexpr seconds DEADLINE_BOUND{60};
// Bounds of what depends on the program's own pace, generous for a busy machine.
constexpr seconds STOP_BOUND{120};
constexpr seconds SETTLE_BOUND{150};
constexpr milliseconds SLOW_ANSWER{1500};

enum class Step { entry_order, order_lookup, stop_orders, close_order, position_list, close_history, moment };
constexpr std::array STEPS{Step::entry_order,   Step::order_lookup,  Step::stop_orders, Step::close_order,
                           Step::position_list, Step::close_history, Step::moment};

const char* name_of(Step step) {
  switch (step) {
    case Step::entry_order: return "entry order";
    case Step::order_lookup: return "order lookup";
    case Step::stop_orders: return "TP/SL order";
    case Step::close_order: return "close order";
    case Step::position_list: return "position listing";
    case Step::close_history: return "closed-position history";
    case Step::moment: return "random moment";
  }
  return "?";
}

enum class When { before, during, after };
const char* name_of(When when) {
  switch (when) {
    case When::before: return "before";
    case When::during: return "during";
    case When::after: return "after";
  }
  return "?";
}

// One trial: where, on which path, and where the program is ended.
struct Plan {
  int trial = 0;
  Exchange venue = Exchange::BYBIT;
  bool through_stop_loss = false;
  Step step = Step::entry_order;
  int occurrence = 1;  // the step's Nth request in the trial
  When when = When::during;
  milliseconds delay{0};  // "after": from the answer; a moment: from the start
  bool slow_sigterm = false;

  std::string text() const {
    const std::string where =
        step == Step::moment ? fmt::format("{} ({} ms)", name_of(step), delay.count())
                             : fmt::format("{} #{} {}", name_of(step), occurrence, name_of(when));
    return fmt::format("trial {} · {} · {} · {} {}", trial, settings::to_text(venue),
                       through_stop_loss ? "through the stop-loss" : "price stays",
                       slow_sigterm ? "SIGTERM (slow exchange) at" : "SIGKILL at", where);
  }
};

// Round robin over venues and steps, the rest drawn from the trial's own seed: any trial can
// be run again alone with the same plan.
Plan plan_for(int trial) {
  std::mt19937 random(static_cast<unsigned>(20240620 + trial));
  Plan plan;
  plan.trial = trial;
  plan.venue = settings::EXCHANGES[static_cast<std::size_t>(trial) % settings::EXCHANGES.size()];
  plan.step = STEPS[static_cast<std::size_t>(trial) % STEPS.size()];
  // Bybit's TP/SL travel with the entry order: no request of their own.
  if (plan.step == Step::stop_orders && plan.venue == Exchange::BYBIT) plan.step = Step::order_lookup;
  plan.through_stop_loss = std::bernoulli_distribution(0.4)(random);
  plan.when = std::array{When::before, When::during, When::after}[std::uniform_int_distribution(0, 2)(random)];
  const int most = plan.step == Step::position_list                                            ? 4
                   : plan.step == Step::order_lookup                                           ? 2
                   : plan.step == Step::stop_orders && plan.venue == Exchange::GATE ? 2
                                                                                                : 1;
  plan.occurrence = std::uniform_int_distribution(1, most)(random);
  plan.delay = plan.step == Step::moment ? milliseconds(std::uniform_int_distribution(0, 75'000)(random))
                                         : milliseconds(std::uniform_int_distribution(0, 300)(random));
  plan.slow_sigterm = trial % 8 == 7 && plan.step != Step::moment;
  return plan;
}

sim::Scenario scenario_for(const Plan& plan) {
  const std::string venue(settings::to_text(plan.venue));
  nlohmann::ordered_json key{{"api_key", "sim-key"}, {"secret", "sim-secret"}};
  if (plan.venue == Exchange::BITGET) key["passphrase"] = "sim-pass";
  // From 2.0, 10 % up 20–25 s after the first poll: through a stop-loss 3 % above the entry.
  // The announcement is the trial's to publish (Trial::board_watch).
  nlohmann::ordered_json path = nlohmann::ordered_json::array({{{"at_seconds", 0}, {"price", 2.0}}});
  if (plan.through_stop_loss) {
    path.push_back({{"at_seconds", 20}, {"price", 2.0}});
    path.push_back({{"at_seconds", 25}, {"price", 2.2}});
  }
  return sim::parse_scenario({
      {"start", "first_board_request"},
      {"exchanges", {{{"exchange", venue}, {"keys", {key}}, {"balance_usdt", 1000}}}},
      {"coins", {{{"coin", COIN}, {"exchanges", {venue}}, {"path", path}}}},
      {"strategy_options",
       {{"warning_entry_delay_minutes", 0},
        {"warning_hold_minutes", HOLD_MINUTES},
        {"warning_stop_loss_pct", STOP_LOSS},
        {"warning_take_profit_pct", TAKE_PROFIT}}},
  });
}

std::vector<fakes::FakeHttpServer*> venue_servers(sim::Services& services, Exchange venue) {
  switch (venue) {
    case Exchange::BITGET: return {&services.bitget.server()};
    case Exchange::BYBIT: return {&services.bybit.server()};
    case Exchange::GATE:
      return {&services.gate.server(fakes::FakeGate::Host::primary), &services.gate.server(fakes::FakeGate::Host::futures)};
  }
  return {};
}

// Which step of the order flow a request of the program to its venue is, if any.
std::optional<Step> step_of(Exchange venue, const fakes::RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const auto member = [&](const char* name) {
    if (!body.is_object() || !body.contains(name)) return std::string();
    return body[name].is_string() ? body[name].get<std::string>() : body[name].dump();
  };
  const bool post = request.method == "POST";
  const std::string& path = request.path;
  switch (venue) {
    case Exchange::BYBIT:
      if (post && path == fakes::FakeBybit::ORDER_CREATE_PATH)
        return member("reduceOnly") == "true" ? Step::close_order : Step::entry_order;
      if (path == fakes::FakeBybit::ORDER_REALTIME_PATH) return Step::order_lookup;
      if (path == fakes::FakeBybit::POSITION_LIST_PATH) return Step::position_list;
      if (path == fakes::FakeBybit::CLOSED_PNL_PATH) return Step::close_history;
      break;
    case Exchange::BITGET:
      if (post && path == fakes::FakeBitget::PLACE_ORDER_PATH)
        return member("reduceOnly") == "YES" || member("tradeSide") == "close" ? Step::close_order : Step::entry_order;
      if (path == fakes::FakeBitget::ORDER_DETAIL_PATH) return Step::order_lookup;
      if (post && path == fakes::FakeBitget::POS_TPSL_PATH) return Step::stop_orders;
      if (path == fakes::FakeBitget::ALL_POSITIONS_PATH) return Step::position_list;
      if (path == fakes::FakeBitget::HISTORY_POSITION_PATH) return Step::close_history;
      break;
    case Exchange::GATE: {
      const std::string orders = fakes::FakeGate::ORDERS_PATH;
      if (post && path == orders) return member("reduce_only") == "true" ? Step::close_order : Step::entry_order;
      if (!post && path.starts_with(orders + "/")) return Step::order_lookup;
      if (post && path == fakes::FakeGate::PRICE_ORDERS_PATH) return Step::stop_orders;
      if (!post && path == fakes::FakeGate::POSITIONS_PATH) return Step::position_list;
      if (path == fakes::FakeGate::POSITION_CLOSE_PATH) return Step::close_history;
      break;
    }
  }
  return std::nullopt;
}

// What the fakes' watch saw of one trial and what the trial's thread is asked to do.
struct Watched {
  std::mutex mutex;
  std::map<Step, int> received;
  std::map<Step, int> served;
  bool fired = false;                  // the plan's step came: the program was (or is to be) ended
  std::optional<Clock::time_point> kill_at;  // a SIGKILL the trial's thread still has to send
  bool killed = false;                 // sent by the watch itself
  bool terminated = false;             // SIGTERM sent
  std::atomic<pid_t> pid = -1;
};

// A position at the fake exchange of the trial.
struct Held {
  std::string side;
  double size = 0.0;
};

bool is_stop_loss(const fakes::FakeTrigger& trigger) {
  // A stop-loss closes a short when the price rises to it, a long when it falls to it.
  return trigger.fires_rising == (trigger.side == "short");
}

bool is_open_live(const journal::JournalEntry& entry) { return entry.mode == "live" && entry.status == "open"; }
bool is_trade(const journal::JournalEntry& entry) { return entry.mode == "live" && entry.status != "error"; }

// One trial: the services, the state directory, the program's runs and what they left.
class Trial {
 public:
  explicit Trial(Plan plan)
      : plan_(plan),
        scenario_(scenario_for(plan)),
        services_(scenario_.telegram.token),
        player_(scenario_, services_, core::system_sleeper()),
        venue_(services_.exchange(plan.venue)),
        contract_(market::to_market(plan.venue, COIN)),
        journal_(journal::journal_path(dir_.path())) {
    notice_id_ = player_.notice_id(0);
  }

  struct Outcome {
    std::vector<std::string> failures;  // each names the invariant and what broke it
    bool ended = false;                 // the plan's step came and the program was ended there
    bool entered = false;               // an entry order reached the exchange
    // Without an entry: whether a run saw the announcement and whether one scheduled it.
    bool seen = false;
    bool scheduled = false;
    double seconds = 0.0;
    std::string logs;  // the program's output, for a failing trial
  };

  Outcome run() {
    const auto began = Clock::now();
    player_.start();
    sim::write_program_state(scenario_, dir_.path());
    sim::write_endpoints_file(services_.endpoints(), dir_ / "endpoints.json");
    for (auto* server : venue_servers(services_, plan_.venue)) server->set_watch(watch());
    services_.bithumb.server().set_watch(board_watch());

    start();
    const auto first_start = Clock::now();
    if (plan_.step == Step::moment) {
      const std::lock_guard lock(watched_.mutex);
      watched_.fired = true;
      watched_.kill_at = first_start + plan_.delay;
    }
    wait_for_the_ending();
    if (ended_) restart();
    check_after_restart();
    settle_and_check();

    // A stop signal before the program has blocked it (its first milliseconds) ends it by the
    // signal's default: the stop is sent once its engines run.
    const bool running = test_support::eventually(
        [&] { return test_support::read_text(log_of(runs_)).find("엔진 시작 |") != std::string::npos; }, STOP_BOUND);
    if (!running) fail("restart", "the restarted program never started its engines");
    program_->signal(SIGTERM);
    if (program_->wait_exit(STOP_BOUND) != 0) fail("stop", "the program did not end cleanly on SIGTERM at the end");
    player_.stop();
    outcome_.ended = ended_;
    outcome_.entered = served(Step::entry_order) > 0;
    outcome_.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::string logs;
    for (int run = 1; run <= runs_; ++run) {
      logs += fmt::format("--- run {} ---\n{}", run, test_support::read_text(log_of(run)));
    }
    outcome_.seen = logs.find("[NoticeEngine] warning |") != std::string::npos;
    outcome_.scheduled = logs.find("[Live] 예약") != std::string::npos;
    if (!outcome_.failures.empty()) outcome_.logs = std::move(logs);
    return outcome_;
  }

 private:
  fakes::FakeHttpServer::Watch watch() {
    fakes::FakeHttpServer::Watch watch;
    watch.received = [this](const fakes::RecordedRequest& request) {
      const auto step = step_of(plan_.venue, request);
      if (!step) return true;
      const std::lock_guard lock(watched_.mutex);
      const int count = ++watched_.received[*step];
      if (watched_.fired || *step != plan_.step || count != plan_.occurrence) return true;
      watched_.fired = true;
      if (plan_.slow_sigterm) {
        for (auto* server : venue_servers(services_, plan_.venue)) server->set_answer_delay(SLOW_ANSWER);
        ::kill(watched_.pid, SIGTERM);
        watched_.terminated = true;
        return true;
      }
      switch (plan_.when) {
        case When::before:
          ::kill(watched_.pid, SIGKILL);
          watched_.killed = true;
          return false;  // it never reached the exchange
        case When::during:
          ::kill(watched_.pid, SIGKILL);
          watched_.killed = true;
          return true;  // the exchange takes it; its answer finds no one
        case When::after: return true;  // once answered (below)
      }
      return true;
    };
    watch.served = [this](const fakes::RecordedRequest& request) {
      const auto step = step_of(plan_.venue, request);
      if (!step) return;
      const std::lock_guard lock(watched_.mutex);
      const int count = ++watched_.served[*step];
      if (!plan_.slow_sigterm && plan_.when == When::after && *step == plan_.step && count == plan_.occurrence &&
          watched_.fired) {
        watched_.kill_at = Clock::now() + plan_.delay;
      }
    };
    return watch;
  }

  // The caution goes on the board at the first list request after the running program's
  // first poll has registered what the board held (that poll ends by saving its seen set):
  // the answer to that request carries it, so it is traded, never registered unseen.
  fakes::FakeHttpServer::Watch board_watch() {
    fakes::FakeHttpServer::Watch watch;
    watch.received = [this](const fakes::RecordedRequest& request) {
      if (request.path != "/notice" || announced_) return true;
      struct stat seen {};
      if (::stat((dir_ / "warning_seen.json").c_str(), &seen) != 0) return true;
      const auto saved = std::chrono::system_clock::time_point{std::chrono::seconds{seen.st_mtim.tv_sec} +
                                                               std::chrono::nanoseconds{seen.st_mtim.tv_nsec}};
      if (saved < run_started_.load()) return true;
      announced_ = true;
      fakes::BithumbNotice notice;
      notice.category_id = 5;
      notice.id = notice_id_;
      notice.title = fmt::format("[거래유의] 엑스알피({}) 거래유의종목 지정 안내", COIN);
      notice.published_at = core::format_datetime(core::now_kst(), "%Y-%m-%d %H:%M:%S");
      notice.content_html = fmt::format("<p>엑스알피({}) 종목이 거래유의종목으로 지정되었습니다.</p>", COIN);
      services_.bithumb.add_notice(std::move(notice));
      return true;
    };
    return watch;
  }

  int served(Step step) {
    const std::lock_guard lock(watched_.mutex);
    return watched_.served[step];
  }

  fs::path log_of(int run) const { return dir_ / fmt::format("program-{}.log", run); }

  void start() {
    ++runs_;
    program_.reset();
    program_ = std::make_unique<test_support::ChildProgram>(
        KESTOVAN_PROGRAM,
        std::vector<std::string>{"--headless", "--state", dir_.path().string(), "--poll", "5초", "--sources", "bithumb"},
        log_of(runs_));
    last_start_ = std::chrono::system_clock::now();
    run_started_ = last_start_;
    watched_.pid = program_->pid();
  }

  // Until the plan's step has come and the program is ended there, or the trade is over
  // without it (the step never came).
  void wait_for_the_ending() {
    const auto ready = [&] {
      std::unique_lock lock(watched_.mutex);
      if (watched_.kill_at && Clock::now() >= *watched_.kill_at) {
        ::kill(watched_.pid, SIGKILL);
        watched_.kill_at.reset();
        watched_.killed = true;
      }
      if (watched_.killed || watched_.terminated) return true;
      const bool fired = watched_.fired;
      lock.unlock();
      return !fired && trade_over();
    };
    if (!test_support::eventually(ready, SETTLE_BOUND + seconds{90})) {
      fail("progress", "neither the plan's step nor the end of the trade came");
      return;
    }
    const std::lock_guard lock(watched_.mutex);
    ended_ = watched_.killed || watched_.terminated;
  }

  void restart() {
    bool terminated = false;
    {
      const std::lock_guard lock(watched_.mutex);
      terminated = watched_.terminated;
    }
    if (terminated) {
      // A stop waits for the order flow under way, however slowly the exchange answers.
      const auto status = program_->wait_exit(STOP_BOUND);
      if (status != 0) {
        fail("SIGTERM", status ? fmt::format("exit status {}", *status) : "still running after the bound");
        program_->signal(SIGKILL);
        program_->wait_status();
      } else {
        for (const auto& problem : unprotected_or_unjournaled()) fail("SIGTERM leaves every position protected", problem);
      }
      for (auto* server : venue_servers(services_, plan_.venue)) server->set_answer_delay(milliseconds{0});
    } else if (const auto status = program_->wait_status(STOP_BOUND); !status || !WIFSIGNALED(*status)) {
      fail("kill", "the program was not ended by the kill");
    }
    start();
  }

  // Positions without a stop-loss or an open journal entry, and open entries with neither a
  // position nor the exchange's record of its close.
  std::vector<std::string> unprotected_or_unjournaled() {
    std::vector<std::string> problems;
    const auto entries = journal::load_journal(journal_, core::system_sleeper());
    const auto triggers = venue_.triggers();
    const auto positions = venue_.positions();
    const auto closed = venue_.closed_positions();
    for (const auto& position : positions) {
      const bool stop_loss = std::any_of(triggers.begin(), triggers.end(), [&](const fakes::FakeTrigger& trigger) {
        return trigger.symbol == position.symbol && trigger.side == position.side && is_stop_loss(trigger);
      });
      if (!stop_loss) problems.push_back(fmt::format("{} {} {} without a stop-loss", position.side, position.symbol,
                                                     position.size));
      const bool journaled = std::any_of(entries.begin(), entries.end(), [&](const journal::JournalEntry& entry) {
        return is_open_live(entry) && entry.side == position.side &&
               exchange::normalize_position_symbol(entry.symbol) == exchange::normalize_position_symbol(position.symbol);
      });
      if (!journaled) problems.push_back(fmt::format("{} {} {} without an open journal entry", position.side,
                                                     position.symbol, position.size));
    }
    for (const auto& entry : entries) {
      if (!is_open_live(entry)) continue;
      const auto same = [&](const auto& held) {
        return held.symbol == contract_ && held.side == entry.side;
      };
      if (std::none_of(positions.begin(), positions.end(), same) && std::none_of(closed.begin(), closed.end(), same)) {
        problems.push_back(fmt::format("open entry {} {} without a position or a close at the exchange", entry.id,
                                       entry.side));
      }
    }
    return problems;
  }

  void check_after_restart() {
    std::vector<std::string> problems;
    const bool held = test_support::eventually(
        [&] {
          problems = unprotected_or_unjournaled();
          return problems.empty();
        },
        RESTART_BOUND);
    if (held) return;
    for (const auto& problem : problems) {
      fail(problem.find("stop-loss") != std::string::npos ? "stop-loss within a minute"
                                                         : "journal matches the exchange within a minute",
           problem);
    }
  }

  // The deadline of the trade, from the announcement the journal entry names.
  std::optional<std::int64_t> deadline_ms() const {
    for (const auto& entry : journal::load_journal(journal_, core::system_sleeper())) {
      if (!is_trade(entry)) continue;
      const auto published = core::try_parse_iso(entry.notice_published_at);
      if (published) return core::epoch_ms(*published + std::chrono::minutes{HOLD_MINUTES});
    }
    return std::nullopt;
  }

  static std::int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  std::int64_t last_start_ms() const {
    return std::chrono::duration_cast<milliseconds>(last_start_.time_since_epoch()).count();
  }

  // Nothing held, nothing open, and the deadline passed (or, without a trade, time enough for
  // one after the last start).
  bool trade_over() const {
    if (!venue_.positions().empty()) return false;
    const auto entries = journal::load_journal(journal_, core::system_sleeper());
    if (std::any_of(entries.begin(), entries.end(), is_open_live)) return false;
    if (const auto deadline = deadline_ms()) return now_ms() >= *deadline + 10'000;
    return now_ms() >= last_start_ms() + 45'000;
  }

  void settle_and_check() {
    if (!test_support::eventually([&] { return trade_over(); }, SETTLE_BOUND)) {
      fail("deadline honoured", fmt::format("still held or open at the end: {} position(s), journal {}",
                                            venue_.positions().size(), test_support::read_text(journal_)));
    }
    const int entry_orders = served(Step::entry_order);
    if (entry_orders > 1) fail("one opening order", fmt::format("{} entry orders reached the exchange", entry_orders));

    const auto entries = journal::load_journal(journal_, core::system_sleeper());
    const auto closed = venue_.closed_positions();
    const auto trades = std::count_if(entries.begin(), entries.end(), is_trade);
    if (static_cast<std::size_t>(trades) != closed.size() + venue_.positions().size()) {
      fail("every trade journaled once", fmt::format("{} journal trade(s) for {} exchange position(s)", trades,
                                                     closed.size() + venue_.positions().size()));
    }
    for (const auto& entry : entries) {
      if (!is_trade(entry) || entry.status != "closed") continue;
      const bool recorded = std::any_of(closed.begin(), closed.end(), [&](const fakes::FakeClosedPosition& record) {
        return record.side == entry.side && entry.exit_price &&
               std::fabs(record.exit_price - *entry.exit_price) <= 1e-9 * record.exit_price;
      });
      if (!recorded) {
        std::vector<std::string> exits;
        for (const auto& record : closed) exits.push_back(fmt::format("{} by {}", record.exit_price, record.closed_by));
        fail("closed with the exchange's record",
             fmt::format("entry {} closed at {} ({}), the exchange closed at [{}]", entry.id,
                         entry.exit_price.value_or(0.0), entry.exit_reason, fmt::join(exits, ", ")));
      }
    }
    const auto deadline = deadline_ms();
    for (const auto& record : closed) {
      if (record.closed_by != "close" || !deadline) continue;
      if (record.closed_at_ms < *deadline) {
        fail("deadline honoured", fmt::format("closed {} ms before the deadline", *deadline - record.closed_at_ms));
      }
      const std::int64_t latest = std::max(*deadline, last_start_ms()) + DEADLINE_BOUND.count() * 1000;
      if (record.closed_at_ms > latest) {
        fail("deadline honoured", fmt::format("closed {} ms after the deadline", record.closed_at_ms - *deadline));
      }
    }
  }

  void fail(const std::string& invariant, const std::string& what) {
    outcome_.failures.push_back(fmt::format("{}: {}", invariant, what));
  }

  const Plan plan_;
  test_support::TempDir dir_;
  // What the servers' watches use, outliving the servers.
  Watched watched_;
  std::atomic<std::chrono::system_clock::time_point> run_started_{};
  std::atomic<bool> announced_ = false;
  std::int64_t notice_id_ = 0;
  const sim::Scenario scenario_;
  sim::Services services_;
  sim::ScenarioPlayer player_;
  fakes::FakeExchangeState& venue_;
  const std::string contract_;
  const fs::path journal_;
  std::unique_ptr<test_support::ChildProgram> program_;
  int runs_ = 0;
  std::chrono::system_clock::time_point last_start_{};
  bool ended_ = false;
  Outcome outcome_;
};

int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::max(1, std::atoi(text)) : fallback;
}

TEST(HeadlessKills, EveryRestartKeepsOneOrderAStopLossTheJournalAndTheDeadline) {
  const int trials = env_number("KESTOVAN_KILL_TRIALS", 8);
  const int parallel = std::min(trials, env_number("KESTOVAN_KILL_PARALLEL", 8));
  std::vector<Plan> plans;
  for (int trial = 0; trial < trials; ++trial) plans.push_back(plan_for(trial));
  std::vector<Trial::Outcome> outcomes(plans.size());

  const auto began = Clock::now();
  std::atomic<std::size_t> next = 0;
  {
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < parallel; ++worker) {
      workers.emplace_back([&] {
        for (std::size_t index = next++; index < plans.size(); index = next++) {
          try {
            outcomes[index] = Trial(plans[index]).run();
          } catch (const std::exception& error) {
            outcomes[index].failures.push_back(fmt::format("trial: {}", error.what()));
          }
        }
      });
    }
  }
  const double seconds_taken = std::chrono::duration<double>(Clock::now() - began).count();

  // The figures: what was ended where, and which invariant failed in which trial.
  std::map<std::string, int> ended_at;
  std::map<std::string, std::vector<int>> failed;
  int ended = 0;
  int terminated = 0;
  int entered = 0;
  std::vector<std::string> never_entered;
  double longest = 0.0;
  std::string first_logs;
  for (std::size_t index = 0; index < plans.size(); ++index) {
    const Plan& plan = plans[index];
    const auto& outcome = outcomes[index];
    longest = std::max(longest, outcome.seconds);
    if (outcome.entered) {
      ++entered;
    } else {
      never_entered.push_back(fmt::format("{} ({})", plan.trial,
                                          outcome.scheduled ? "scheduled"
                                          : outcome.seen    ? "seen, never scheduled"
                                                            : "never seen"));
    }
    if (outcome.ended) {
      ++ended;
      terminated += plan.slow_sigterm ? 1 : 0;
      ended_at[plan.step == Step::moment ? std::string(name_of(plan.step))
                                         : fmt::format("{} {}", name_of(plan.step),
                                                       plan.slow_sigterm ? "SIGTERM" : name_of(plan.when))]++;
    }
    for (const auto& failure : outcome.failures) {
      failed[failure.substr(0, failure.find(':'))].push_back(plan.trial);
      ADD_FAILURE() << plan.text() << "\n  " << failure;
    }
    if (!outcome.failures.empty() && first_logs.empty()) first_logs = plan.text() + "\n" + outcome.logs;
  }
  std::vector<std::string> places;
  for (const auto& [place, count] : ended_at) places.push_back(fmt::format("{} {}", place, count));
  std::vector<std::string> failures;
  for (const auto& [invariant, trial_numbers] : failed)
    failures.push_back(fmt::format("{} (trials {})", invariant, fmt::join(trial_numbers, " ")));
  std::printf("[kill test] %d trials in %.0f s (%d at once, longest %.0f s); ended at their step %d (SIGTERM %d), "
              "not reached %d; entered %d, never entered: %s\n[kill test] ended at: %s\n"
              "[kill test] invariant failures: %s\n",
              trials, seconds_taken, parallel, longest, ended, terminated, trials - ended, entered,
              never_entered.empty() ? "none" : fmt::format("trials {}", fmt::join(never_entered, ", ")).c_str(),
              fmt::format("{}", fmt::join(places, ", ")).c_str(),
              failures.empty() ? "none" : fmt::format("{}", fmt::join(failures, "; ")).c_str());
  if (!first_logs.empty()) std::printf("[kill test] the first failing trial's program output:\n%s\n", first_logs.c_str());
}

}  // namespace
}  // namespace kestovan
