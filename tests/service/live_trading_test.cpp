/*
 * Tests LiveTrading::check_start, the single gate both the window and the headless run pass a
 * start request through. It checks the settings, then calls the confirmation callback with a
 * LiveStartSummary, then checks the sources. The result is either a LiveStart or a
 * LiveStartRefusal whose kind tells a bad setting, a declined confirmation and already running
 * engines apart. The fixture records whether the callback was called and with what, so tests check
 * both the verdict and the point at which it was reached.
 */
#include "service/live_trading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/sleeper.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::service {
namespace {

using settings::Exchange;
using ::testing::ElementsAre;

// A start as the live tab makes it with its defaults: Bybit's keys, every exchange on.
LiveStartRequest tab_request() {
  LiveStartRequest request(settings::TradingMode::LIVE);
  request.sources = {"bithumb", "upbit"};
  request.weight_label = "30%";
  request.leverage_label = "10배";
  // Only Bybit gets keys; the other exchanges are enabled by the preferences the request starts
  // with.
  request.keys.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  return request;
}

class LiveStartChecks : public ::testing::Test {
 protected:
  // The refusal of `request`, with the confirmation answered `yes`; "" for a start.
  LiveStartRefusal refusal(const LiveStartRequest& request, bool yes = true) {
    // Cleared so that `asked` reflects only this call.
    asked.reset();
    const auto check = live.check_start(request, [&](const LiveStartSummary& summary) {
      asked = summary;
      return yes;
    });
    // A LiveStart has no refusal, so it is reported as a setting kind with an empty message and
    // can be told apart only by that message.
    if (const auto* refused = std::get_if<LiveStartRefusal>(&check)) return *refused;
    return {LiveStartRefusal::Kind::setting, ""};
  }

  test_support::TempDir dir;
  core::ManualSleeper sleeper;
  core::Runtime runtime{sleeper, test_support::unreachable_endpoints(), dir.path(), {}};
  Application application{runtime, {}};
  LiveTrading live{application};
  std::optional<LiveStartSummary> asked;
};

// The one table of start refusals the window and the headless run share; the confirmation
// is asked after the settings checks and before the sources are looked at.
TEST_F(LiveStartChecks, EachUnusableSettingRefusesWithItsMessage) {
  using Change = std::function<void(LiveStartRequest&)>;
  // confirmation_asked records whether the case fails before or after the callback, following the
  // order in the comment above.
  struct Case {
    std::string name;
    Change change;
    std::string message;
    bool confirmation_asked;
  };
  // The first six cases fail before the confirmation; the two source cases fail only after a yes,
  // which is why they carry true.
  const std::vector<Case> cases{
      {"poll label", [](LiveStartRequest& r) { r.poll_label = "1초"; },
       "감시간격 \"1초\" 은(는) 쓸 수 없습니다. 선택: 5초, 10초, 30초", false},
      {"weight label", [](LiveStartRequest& r) { r.weight_label = "100%"; },
       "비중 \"100%\" 은(는) 쓸 수 없습니다. 선택: 10%, 30%, 50%, 70%", false},
      {"leverage label", [](LiveStartRequest& r) { r.leverage_label = "50배"; },
       "레버리지 \"50배\" 은(는) 쓸 수 없습니다. 선택: 1배, 5배, 10배", false},
      {"no keys", [](LiveStartRequest& r) { r.keys = {}; },
       "Live 자동매매는 API 키가 필요합니다.\n「선물API키입력」에서 저장하세요.", false},
      {"keys only for a disabled exchange", [](LiveStartRequest& r) { r.preferences.enabled["bybit"] = false; },
       "사용으로 체크한 거래소 (Bitget → Bybit(OFF) → Gate) 중 API 키가 저장된 거래소가 없습니다.", false},
      {"no strategy on",
       [](LiveStartRequest& r) {
         r.timing.enable_warning_short = r.timing.enable_listing_long = r.timing.enable_listing_short =
             r.timing.enable_delisting_short = false;
       },
       "매매 전략을 최소 1개 이상 선택하세요.", false},
      {"an unknown source",
       [](LiveStartRequest& r) {
         r.sources = {"bithumb", "coinbase"};
       },
       "공지 출처 \"coinbase\" 은(는) 쓸 수 없습니다. 선택: bithumb, upbit, binance", true},
      {"no source", [](LiveStartRequest& r) { r.sources.clear(); }, "공지 출처를 최소 1개 이상 선택하세요.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveStartRequest request = tab_request();
    c.change(request);
    const LiveStartRefusal refused = refusal(request);
    EXPECT_EQ(refused.kind, LiveStartRefusal::Kind::setting);
    EXPECT_EQ(refused.message, c.message);
    // A failure before the callback leaves `asked` empty, which pins down the order of the checks.
    EXPECT_EQ(asked.has_value(), c.confirmation_asked);
  }
}

// A second start is refused before anything else is looked at; a paper start needs no keys.
TEST_F(LiveStartChecks, AStartWhileTheEnginesRunIsRefusedFirst) {
  engine::EngineStartOptions paper(settings::TradingMode::PAPER);
  paper.enabled_exchanges = std::vector{Exchange::BYBIT};
  // A paper start with an empty summary starts the engines without any keys.
  live.start(LiveStart(paper, {}));
  ASSERT_TRUE(live.running());
  LiveStartRequest request = tab_request();
  // Keys removed: had the running check not come first, this request would be refused for missing
  // keys.
  request.keys = {};
  const LiveStartRefusal refused = refusal(request);
  EXPECT_EQ(refused.kind, LiveStartRefusal::Kind::already_running);
  EXPECT_EQ(refused.message, "이미 실행 중입니다.");
  EXPECT_FALSE(asked.has_value());
  live.stop();
  EXPECT_FALSE(live.running());
}

TEST_F(LiveStartChecks, ADeclinedConfirmationStartsNothingAndSaysNothing) {
  LiveStartRequest request = tab_request();
  request.sources.clear();  // not looked at after a no
  // A decline is its own kind with an empty message, so callers can stay silent instead of showing
  // a setting error.
  const LiveStartRefusal refused = refusal(request, false);
  EXPECT_EQ(refused.kind, LiveStartRefusal::Kind::declined);
  EXPECT_EQ(refused.message, "");
  EXPECT_FALSE(live.running());
}

TEST_F(LiveStartChecks, APassingStartCarriesTheChoicesAndTheExchangesThatTrade) {
  LiveStartRequest request = tab_request();
  request.keys.set(Exchange::GATE, test_support::GATE_KEYS);
  // Gate gets keys but is disabled, so it is keyed but does not trade.
  request.preferences.enabled["gate"] = false;
  request.sources = {"upbit", "bithumb"};
  request.leverage_label = "5배";
  const auto check = live.check_start(request, [](const LiveStartSummary&) { return true; });
  ASSERT_TRUE(std::holds_alternative<LiveStart>(check));
  const LiveStart& start = std::get<LiveStart>(check);
  EXPECT_EQ(start.options.mode, settings::TradingMode::LIVE);
  EXPECT_EQ(std::get<std::vector<std::string>>(start.options.sources), (std::vector<std::string>{"bithumb", "upbit"}));
  // Every exchange still enabled is kept, Bitget included although it has no keys, while disabled
  // Gate is dropped.
  EXPECT_EQ(start.options.enabled_exchanges, (std::vector<Exchange>{Exchange::BITGET, Exchange::BYBIT}));
  EXPECT_EQ(start.options.leverage, 5);
  // The credentials pass through whole, Gate's included.
  EXPECT_EQ(start.options.credentials, request.keys);
  // The window's question names every exchange with keys; the headless line those that trade.
  EXPECT_THAT(start.summary.keyed_exchanges, ElementsAre("Bybit", "Gate"));
  EXPECT_THAT(start.summary.trading_exchanges, ElementsAre("Bybit"));
  // The question is built from the keyed list, so Gate is named here even though it does not
  // trade.
  EXPECT_EQ(format_start_question(start.summary),
            "실제 선물 주문이 실행됩니다.\n\n비중 30% · 5x · 진입 우선순위진입모드\n거래소: Bybit, Gate\n전략: "
            "거래유의숏 · 상장후 숏 · 디리스트숏\n\n계속하시겠습니까?");
}

}  // namespace
}  // namespace kestovan::service
