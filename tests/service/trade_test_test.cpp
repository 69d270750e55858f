/*
 * Tests TradeTest::check, which combines a trade-test request with the keys held by the
 * Application's key store and yields either a refusal message or a TradeTestPlan with engine
 * options and a confirmation tail. Keys come from the store, not from the request, so a test must
 * save keys before a check can get past the first refusal. The static helpers report whether a
 * notice selection found anything and word the message for an empty one.
 */
#include "service/trade_test.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/sleeper.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::service {
namespace {

using settings::Exchange;

class TradeTestChecks : public ::testing::Test {
 protected:
  TradeTestRequest tab_request() const {
    TradeTestRequest request;
    request.sources = {"bithumb", "upbit"};
    request.weight_label = "50%";
    request.leverage = 5;
    return request;
  }
  // Saves through the application's key store, which is where check finds the keys, as the
  // ordering test relies on.
  void hold_bybit_keys() {
    exchange::ExchangeCredentialsStore keys;
    keys.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
    application.keys().save(keys);
  }

  test_support::TempDir dir;
  core::ManualSleeper sleeper;
  core::Runtime runtime{sleeper, test_support::unreachable_endpoints(), dir.path(), {}};
  Application application{runtime, {}};
  TradeTest trade_test{application};
};

// Keys are asked for first, then a source, then a strategy; each refusal with its message.
TEST_F(TradeTestChecks, RefusalsComeInOrderWithTheirMessages) {
  // One request that fails all three checks, so each refusal shows only after the earlier one is
  // cleared.
  TradeTestRequest nothing = tab_request();
  nothing.sources.clear();
  nothing.timing.enable_warning_short = nothing.timing.enable_listing_short = nothing.timing.enable_delisting_short =
      false;
  EXPECT_EQ(std::get<std::string>(trade_test.check(nothing)),
            "API 키가 필요합니다.\n「선물API키입력」에서 저장하세요.");
  hold_bybit_keys();
  EXPECT_EQ(std::get<std::string>(trade_test.check(nothing)), "공지 출처를 최소 1개 이상 선택하세요.");
  nothing.sources = {"upbit"};
  // With a source given, the strategy refusal is the only one left.
  EXPECT_EQ(std::get<std::string>(trade_test.check(nothing)), "매매 전략을 최소 1개 이상 선택하세요.");
}

TEST_F(TradeTestChecks, ThePlanTradesTheEnabledExchangesWithTheHeldKeysAndSaysSo) {
  hold_bybit_keys();
  TradeTestRequest request = tab_request();
  request.preferences.enabled["bitget"] = false;
  request.preferences.entry_mode = "simultaneous";
  const auto plan = std::get<TradeTestPlan>(trade_test.check(request));
  EXPECT_TRUE(plan.options.trading.credentials.is_configured(Exchange::BYBIT));
  // Bitget, turned off, is dropped, while Gate stays although only Bybit's keys are held.
  EXPECT_EQ(plan.options.trading.enabled_exchanges, (std::vector<Exchange>{Exchange::BYBIT, Exchange::GATE}));
  EXPECT_EQ(plan.options.entry_mode, "simultaneous");
  EXPECT_EQ(
      plan.confirm_tail,
      "\n\n비중 50% · 5x · 진입 동시진입모드 · 거래소 Bybit, Gate\n거래유의=즉시 숏 · 상장=롱 즉시 + MA숏(데드크로스 "
      "시)\n\n계속하시겠습니까?");

  TradeTestSelection none;
  none.today_kst = "2024-06-20";
  // An empty selection counts as no notices found, and the message names the day set on the
  // selection.
  EXPECT_FALSE(TradeTest::found_notices(none));
  EXPECT_EQ(TradeTest::no_notice_text(none), "KST 2024-06-20 이전 거래유의·상장 공지를 찾지 못했습니다.");
}

}  // namespace
}  // namespace kestovan::service
