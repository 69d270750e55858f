#include "exchange/asset_rows.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/endpoints.hpp"
#include "core/sleeper.hpp"
#include "fakes/fake_exchanges.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::exchange {
namespace {

using namespace std::chrono_literals;
using Figures = std::vector<std::pair<Exchange, double>>;

// 2024-06-21 00:30 in Korea.
const auto NOW = std::chrono::sys_days{std::chrono::year{2024} / 6 / 20} + 15h + 30min;

nlohmann::json balance_reply(Exchange exchange, const std::string& total, const std::string& available) {
  if (exchange == Exchange::BITGET) {
    return {{"code", "00000"},
            {"msg", "success"},
            {"data", {{{"marginCoin", "USDT"}, {"accountEquity", total}, {"available", available}}}}};
  }
  return {{"currency", "USDT"}, {"total", total}, {"available", available}};
}

struct FakeBalances {
  std::map<Exchange, PrivateResult> replies;
  std::vector<Exchange> asked;

  BasisContext context(const core::Endpoints& endpoints, core::Sleeper& clock) {
    BasisContext context{ExchangeAccess{nullptr, endpoints, clock}, {}};
    context.fetch_assets = [this](Exchange exchange, const ExchangeCredentials&) {
      asked.push_back(exchange);
      const auto found = replies.find(exchange);
      return found == replies.end() ? PrivateResult{false, "연결 실패: refused", nullptr} : found->second;
    };
    return context;
  }
};

class AssetRowTest : public ::testing::Test {
 protected:
  AssetRowTest() {
    keys.set(Exchange::BITGET, {"bg-key", "bg-secret", "bg-pass"});
    keys.set(Exchange::GATE, {"gt-key", "gt-secret", ""});
  }

  test_support::TempDir dir;
  std::filesystem::path basis_path = dir / "daily_trade_basis.json";
  core::ManualSleeper clock{NOW};
  core::Endpoints endpoints;
  FakeBalances balances;
  BasisContext context = balances.context(endpoints, clock);
  ExchangeCredentialsStore keys;  // Bybit has no keys
};

ExchangeAssetRow no_keys_row() {
  return {Exchange::BYBIT, "Bybit",      "-",          "-",          "-",         "-",
          "키 미설정",     std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(AssetRowAmounts, AreWrittenWithSeparatorsAndAtMostFourDecimals) {
  const struct {
    std::optional<double> amount;
    const char* text;
  } cases[] = {
      {1234.5, "1,234.5"},
      {100.0, "100"},
      {0.0, "0"},
      {1234567.123456, "1,234,567.1235"},
      {0.00004, "0"},
      {0.00005, "0.0001"},
      {-1234.5, "-1,234.5"},
      {999.99995, "1,000"},
      {std::nullopt, "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_asset_amount(c.amount), c.text) << c.text;
}

TEST_F(AssetRowTest, RowsShowBalanceBasisAndMarginPerExchange) {
  balances.replies[Exchange::BITGET] = {true, "OK", balance_reply(Exchange::BITGET, "1500", "1234.5")};
  balances.replies[Exchange::GATE] = {false, "연결 실패: timed out", nullptr};
  const DailyTradeBasis basis{"2024-06-21", "2024-06-21 00:01:00",
                              Figures{{Exchange::BITGET, 1000.0}, {Exchange::GATE, 200.0}}};

  const auto [rows, used] = fetch_exchange_asset_rows(keys, parse_weight_pct("30%"), basis, basis_path, context);

  EXPECT_EQ(used, basis);
  EXPECT_FALSE(std::filesystem::exists(basis_path));  // a given basis is neither read nor captured
  EXPECT_EQ(balances.asked, (std::vector<Exchange>{Exchange::BITGET, Exchange::GATE}));
  const std::vector<ExchangeAssetRow> expected{
      {Exchange::BITGET, "Bitget", "1,500 USDT", "1,234.5 USDT", "1,000 USDT", "300 USDT", "OK", 1000.0, 300.0, 1234.5,
       1500.0},
      no_keys_row(),
      {Exchange::GATE, "Gate", "-", "-", "200 USDT", "60 USDT", "연결 실패: timed out", 200.0, 60.0, std::nullopt,
       std::nullopt},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(AssetRowTest, WithoutABasisTheDaysBasisIsCapturedFirst) {
  balances.replies[Exchange::BITGET] = {true, "OK", balance_reply(Exchange::BITGET, "2000", "1000")};
  balances.replies[Exchange::GATE] = {true, "OK", balance_reply(Exchange::GATE, "0", "0")};

  const auto [rows, used] = fetch_exchange_asset_rows(keys, parse_weight_pct("10%"), std::nullopt, basis_path, context);

  const DailyTradeBasis captured{"2024-06-21", "2024-06-21 00:30:00", Figures{{Exchange::BITGET, 1000.0}}};
  EXPECT_EQ(used, captured);
  EXPECT_EQ(load_daily_basis(basis_path, clock), captured);
  // The capture asks once, and the rows ask again for the balance now.
  EXPECT_EQ(balances.asked,
            (std::vector<Exchange>{Exchange::BITGET, Exchange::GATE, Exchange::BITGET, Exchange::GATE}));
  const std::vector<ExchangeAssetRow> expected{
      {Exchange::BITGET, "Bitget", "2,000 USDT", "1,000 USDT", "1,000 USDT", "100 USDT", "OK", 1000.0, 100.0, 1000.0,
       2000.0},
      no_keys_row(),
      // A zero balance is not part of the basis: no basis and no margin.
      {Exchange::GATE, "Gate", "0 USDT", "0 USDT", "-", "-", "OK", std::nullopt, std::nullopt, 0.0, 0.0},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(AssetRowTest, UnknownWeightShowsTheBasisWithoutMargin) {
  balances.replies[Exchange::GATE] = {true, "OK", balance_reply(Exchange::GATE, "50.123456", "40")};
  const DailyTradeBasis basis{"2024-06-21", "", Figures{{Exchange::GATE, 40.0}}};

  const auto rows = fetch_exchange_asset_rows(keys, parse_weight_pct("25%"), basis, basis_path, context).rows;

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (ExchangeAssetRow{Exchange::GATE, "Gate", "50.1235 USDT", "40 USDT", "40 USDT", "-", "OK", 40.0,
                                       std::nullopt, 40.0, 50.123456}));
  EXPECT_EQ(rows[0].status, "연결 실패: refused");
}

// The whole way over HTTP: signed balance requests to the fake exchanges, the day's basis
// captured from their answers and saved, and the rows built from fresh requests.
TEST(AssetRowOverHttp, CapturesTheBasisAndBuildsRowsFromTheExchanges) {
  fakes::FakeBitget bitget;
  fakes::FakeBybit bybit;
  fakes::FakeGate gate;
  const auto key = [](std::string api_key, std::string secret_key, std::string passphrase) {
    fakes::FakeApiKey accepted;
    accepted.api_key = std::move(api_key);
    accepted.secret_key = std::move(secret_key);
    accepted.passphrase = std::move(passphrase);
    return accepted;
  };
  bitget.add_api_key(key("bg-key", "bg-secret", "bg-pass"));
  bitget.set_account({2000.0, 0.0, 500.0, 0.0});  // 1500 available
  bybit.add_api_key(key("bb-key", "bb-secret", ""));
  gate.add_api_key(key("gt-key", "gt-secret", ""));
  gate.set_account({1000.0, 0.0, 0.0, 0.0});

  core::Endpoints hosts;
  hosts.bitget_private = bitget.base_url();
  hosts.bybit_private = bybit.base_url();
  hosts.gate = gate.base_url(fakes::FakeGate::Host::primary);
  // The real clock: the capture is dated by the machine's Korean date.
  core::Sleeper& clock = core::system_sleeper();
  const BasisContext context{ExchangeAccess{nullptr, hosts, clock}, {}};

  ExchangeCredentialsStore keys;
  keys.set(Exchange::BITGET, {"bg-key", "bg-secret", "bg-pass"});
  keys.set(Exchange::BYBIT, {"bb-unknown", "bb-secret", ""});  // the exchange refuses this key
  keys.set(Exchange::GATE, {"gt-key", "gt-secret", ""});
  test_support::TempDir dir;
  const auto basis_path = dir / "state" / "daily_trade_basis.json";

  const std::string day_before = kst_today(clock);
  const auto [rows, basis] =
      fetch_exchange_asset_rows(keys, parse_weight_pct("30%"), std::nullopt, basis_path, context);

  EXPECT_EQ(basis.exchanges, (Figures{{Exchange::BITGET, 1500.0}, {Exchange::GATE, 1000.0}}));
  EXPECT_TRUE(basis.date == day_before || basis.date == kst_today(clock)) << basis.date;
  EXPECT_EQ(load_daily_basis(basis_path, clock), basis);
  const std::vector<ExchangeAssetRow> expected{
      {Exchange::BITGET, "Bitget", "2,000 USDT", "1,500 USDT", "1,500 USDT", "450 USDT", "OK", 1500.0, 450.0, 1500.0,
       2000.0},
      {Exchange::BYBIT, "Bybit", "-", "-", "-", "-", "API key is invalid.", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {Exchange::GATE, "Gate", "1,000 USDT", "1,000 USDT", "1,000 USDT", "300 USDT", "OK", 1000.0, 300.0, 1000.0,
       1000.0},
  };
  EXPECT_EQ(rows, expected);
  // Capture and rows each asked every exchange once; every request passed the signature checks
  // except Bybit's unknown key.
  EXPECT_EQ(bitget.requests(fakes::FakeBitget::ACCOUNTS_PATH).size(), 2u);
  EXPECT_EQ(gate.requests(fakes::FakeGate::Host::primary, fakes::FakeGate::ACCOUNTS_PATH).size(), 2u);
  EXPECT_TRUE(bitget.auth_refusals().empty());
  EXPECT_TRUE(gate.auth_refusals().empty());
  EXPECT_EQ(bybit.auth_refusals().size(), 2u);
}

}  // namespace
}  // namespace kestovan::exchange
