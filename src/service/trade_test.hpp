#pragma once
// TradeTest: the live tab's trade test — real futures orders on the latest caution and
// listing notices published before today, with the user's weight, leverage, strategies and
// exchanges (see engine/trade_test_runner.hpp for what it sends).
//
// The flow: check() refuses or returns the plan; fetch_notices() reads the boards; the face
// asks the user with confirm_question() (or shows no_notice_text() when nothing was found);
// run() sends the orders.
//
// Threads: check() and the texts anywhere. fetch_notices() and run() send requests and block
// the calling thread (never the window's); they throw what the boards and markets throw.
#include <string>
#include <variant>
#include <vector>

#include "engine/trade_test_runner.hpp"
#include "service/application.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::service {

struct TradeTestRequest {
  std::vector<std::string> sources;  // notice source keys, as chosen
  std::string weight_label;
  int leverage = 0;
  settings::StrategyTiming timing;
  settings::ExchangePreferences preferences;
};

struct TradeTestPlan {
  engine::TradeTestOptions options;
  // "\n\n비중 … · 거래소 …\n거래유의=즉시 숏 · …\n\n계속하시겠습니까?"
  std::string confirm_tail;
};

using TradeTestSelection = engine::TradeTestSelection;

class TradeTest {
 public:
  // `application` must outlive the service.
  explicit TradeTest(Application& application) : application_(application) {}

  // With the held keys. Refusals, in this order: no keys at all, no notice source, no
  // strategy on; each with its message.
  std::variant<TradeTestPlan, std::string> check(const TradeTestRequest& request) const;
  // The notices to trade; `log` takes the test's lines.
  TradeTestSelection fetch_notices(const TradeTestPlan& plan, const engine::TradeTestLog& log) const;
  static bool found_notices(const TradeTestSelection& selection);
  // "KST {today} 이전 거래유의·상장 공지를 찾지 못했습니다."
  static std::string no_notice_text(const TradeTestSelection& selection);
  static std::string confirm_question(const TradeTestPlan& plan, const TradeTestSelection& selection);
  // Sends the orders for `selection`; lines to `log`, a position left without its
  // stop-loss to the Application's error report, the journal's changes announced.
  void run(TradeTestPlan plan, const TradeTestSelection& selection, const engine::TradeTestLog& log);

 private:
  Application& application_;
};

}  // namespace kestovan::service
