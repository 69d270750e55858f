// The real engines, started by the engine controller on their own threads, against the
// simulator: the announcement of a scenario becomes a short on the simulated Bybit with its
// take-profit and stop-loss, a journal entry and alerts at the simulated Telegram, and the
// scenario's price path then fills the take-profit. The clock is stepped by the test: the
// notice engine's waits end only when the test moves the time past them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/engine_controller.hpp"
#include "journal/journal_store.hpp"
#include "simulator/scenario_player.hpp"
#include "support/stepped_sleeper.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"
#include "telegram/telegram_notifier.hpp"

namespace kestovan::sim {
namespace {

using settings::Exchange;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The longest any real-time wait of this test may take.
constexpr auto REAL_BOUND = std::chrono::seconds{20};

TEST(SimulatedLiveLoop, AnAnnouncementBecomesAShortWithItsTriggersJournalAndAlertsAndThePathTakesTheProfit) {
  const Scenario scenario = parse_scenario(nlohmann::ordered_json::parse(R"({
    "start": "first_board_request",
    "exchanges": [{"exchange": "bybit", "keys": [{"api_key": "sim-key", "secret": "sim-secret"}], "balance_usdt": 1000}],
    "coins": [{"coin": "XRP", "exchanges": ["bybit"],
               "path": [{"at_seconds": 0, "price": 2.0}, {"at_seconds": 60, "price": 2.0},
                        {"at_seconds": 70, "price": 1.85}]}],
    "announcements": [{"board": "bithumb", "kind": "caution", "coin": "XRP", "name": "엑스알피", "at_seconds": 10}],
    "strategy_options": {"warning_entry_delay_minutes": 0, "warning_hold_minutes": 10,
                         "warning_take_profit_pct": 0.05, "warning_stop_loss_pct": 0.03}
  })"));
  test_support::SteppedSleeper clock(core::to_utc(core::make_datetime(2024, 6, 20, 10)));
  Services services(scenario.telegram.token);
  ScenarioPlayer player(scenario, services, clock);
  test_support::TempDir state;
  const core::Runtime runtime{clock, services.endpoints(), state.path(), {}};
  telegram::TelegramNotifier notifier({true, scenario.telegram.token, scenario.telegram.chat_id},
                                      {&runtime.endpoints, &clock, {}});

  std::mutex lines_mutex;
  std::vector<std::string> lines;
  std::atomic<bool> noticed = false;
  engine::ControllerCallbacks callbacks;
  callbacks.on_log = [&](const std::string& line) {
    const std::lock_guard lock(lines_mutex);
    lines.push_back(line);
  };
  callbacks.on_notice = [&](const engine::NoticeEvent&) { noticed = true; };
  engine::EngineController controller(callbacks, runtime);
  exchange::ExchangeCredentialsStore keys;
  keys.set(Exchange::BYBIT, {"sim-key", "sim-secret", ""});
  engine::EngineStartOptions start(settings::TradingMode::LIVE);
  start.credentials = keys;
  start.poll_label = "5초";
  start.sources = std::vector<std::string>{"bithumb"};
  start.timing = scenario.strategy_options;
  start.enabled_exchanges = std::vector{Exchange::BYBIT};
  start.on_notify = [&](const std::string& text) { notifier.notify_live_trade(text); };
  controller.start(start);

  // Half a second at a time, each step once the engines wait for the clock again.
  const auto step_until = [&](const auto& condition, double seconds) {
    for (double stepped = 0; stepped < seconds; stepped += 0.5) {
      player.run_due();
      if (condition()) return true;
      if (!clock.wait_parked(1, REAL_BOUND)) return false;
      clock.advance(core::Seconds{0.5});
    }
    return condition();
  };
  // The first poll registers the empty board and starts the scenario clock; the
  // announcement comes ten seconds later and the next poll publishes it.
  ASSERT_TRUE(step_until([&] { return noticed.load(); }, 60));
  EXPECT_GE(player.elapsed().value_or(0), 10.0);
  EXPECT_LT(player.elapsed().value_or(99), 20.0);
  // The entry needs no clock (no delay): the trade engine and the executor act at once, and
  // the journal entry follows the order.
  std::vector<journal::JournalEntry> journal;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        journal = journal::load_journal(journal::journal_path(state.path()), clock);
        return !journal.empty();
      },
      REAL_BOUND));
  EXPECT_GT(services.bybit.position_size("XRPUSDT", "short"), 0.0);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].status, "open");
  EXPECT_EQ(journal[0].strategy_id, "거래유의전략");
  EXPECT_EQ(journal[0].notice_id, std::to_string(player.notice_id(0)));
  EXPECT_EQ(journal[0].entry_price, 1.999);  // the fill: sold 5 bps below the last price of 2
  const auto triggers = services.bybit.triggers();
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_DOUBLE_EQ(triggers[0].trigger_price, 1.9);   // 5 % below
  EXPECT_DOUBLE_EQ(triggers[1].trigger_price, 2.06);  // 3 % above

  // Stored chart candles and the entry alert follow the order; then the path falls through
  // the take-profit, which the simulated exchange fills.
  ASSERT_TRUE(step_until(
      [&] { return services.telegram.texts().size() >= 3 && services.bybit.position_size("XRPUSDT", "short") == 0.0; },
      120));
  EXPECT_GE(player.elapsed().value_or(0), 66.0);  // where the path crosses 1.9
  controller.stop();
  ASSERT_TRUE(notifier.wait_idle(REAL_BOUND));
  std::vector<std::string> heads;
  for (const auto& text : services.telegram.texts())
    heads.push_back(text.substr(0, text.find('\n', text.find('\n') + 1)));
  EXPECT_THAT(heads,
              ElementsAre("【Kestovan】\n[선물 발견] 거래유의전략", "【Kestovan】\n[매매 예약] Live · 거래유의전략",
                          "【Kestovan】\n[Live 진입] 거래유의전략"));
  const std::lock_guard lock(lines_mutex);
  EXPECT_THAT(lines, Contains(HasSubstr("[Live] 진입 OK SHORT XRP @ Bybit")));
}

}  // namespace
}  // namespace kestovan::sim
