#pragma once
// LiveTrading: starting live watching and trading with every check before it, stopping it,
// its state and open trades, and closing a live position by hand. The window's "▶ 시작" and `kestovan
// --headless` both start through check_start() and start(), so a check exists once.
//
// check_start() runs the checks in this order, the first failing one refusing:
//   engines already running; the polling, weight and leverage labels; keys (none at all,
//   or none for an enabled exchange); at least one strategy on; then `confirm` is asked with
//   the summary (no: declined); then the notice sources (known names, at least one).
//
// Threads: check_start() on the caller's thread (it calls `confirm` there). start() and
// stop() block: start reads contract lists and fixes the day's basis, stop waits for an
// order flow under way; call them off the window's thread.
#include <functional>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine_controller.hpp"
#include "engine/position_exit.hpp"
#include "exchange/exchange_credentials.hpp"
#include "service/application.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/strategy_timing.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::service {

struct LiveStartRequest {
  // The mode has no default: every start names it.
  explicit LiveStartRequest(settings::TradingMode trading_mode) : mode(trading_mode) {}
  settings::TradingMode mode;
  std::string poll_label{settings::DEFAULT_NOTICE_POLL_LABEL};
  std::vector<std::string> sources;  // notice source keys, as chosen
  std::string weight_label;
  std::string leverage_label;
  settings::StrategyTiming timing;
  settings::ExchangePreferences preferences;
  exchange::ExchangeCredentialsStore keys;
};

struct LiveStartSummary {
  std::string weight_label;
  int leverage = 0;
  std::string entry_mode_label;                // "우선순위진입모드"
  std::vector<std::string> keyed_exchanges;    // labels of every exchange with keys
  std::vector<std::string> trading_exchanges;  // labels of the enabled ones with keys, in priority order
  std::string strategies;                      // the strategies on, joined
};

// "실제 선물 주문이 실행됩니다.\n\n비중 30% · 10x · 진입 …\n거래소: …\n전략: …\n\n계속하시겠습니까?"
std::string format_start_question(const LiveStartSummary& summary);
// "비중 30% · 10x · 진입 우선순위진입모드 | 거래소: Bybit | 전략: …"
std::string format_start_summary(const LiveStartSummary& summary);

struct LiveStartRefusal {
  enum class Kind { already_running, setting, declined };
  Kind kind = Kind::setting;
  std::string message;  // empty when declined
};

struct LiveStart {
  LiveStart(engine::EngineStartOptions start_options, LiveStartSummary start_summary)
      : options(std::move(start_options)), summary(std::move(start_summary)) {}
  engine::EngineStartOptions options;
  LiveStartSummary summary;
};

using LiveStartCheck = std::variant<LiveStart, LiveStartRefusal>;
using StartConfirmation = std::function<bool(const LiveStartSummary&)>;

class LiveTrading {
 public:
  // `application` must outlive the service.
  explicit LiveTrading(Application& application) : application_(application) {}

  bool running() const { return application_.controller().running(); }
  LiveStartCheck check_start(const LiveStartRequest& request, const StartConfirmation& confirm) const;
  // Starts the engines; alerts go to the Application's log and notifier, errors to its
  // log. Throws what a failed start throws, with nothing left running.
  void start(const LiveStart& start);
  void stop() { application_.controller().stop(); }
  // The live trades of the running engines still to enter, watch or close.
  std::vector<engine::ScheduledTask> open_tasks() { return application_.controller().open_tasks(); }
  // A close by hand of a live journal entry's position (EngineController::request_close).
  std::future<engine::PositionExit> request_close(const std::string& journal_id) {
    return application_.controller().request_close(journal_id);
  }

 private:
  Application& application_;
};

}  // namespace kestovan::service
