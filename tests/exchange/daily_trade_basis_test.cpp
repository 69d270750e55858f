#include "exchange/daily_trade_basis.hpp"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sleeper.hpp"
#include "exchange/margin_allocator.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::exchange {
namespace {

using namespace std::chrono_literals;
using Figures = std::vector<std::pair<Exchange, double>>;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// 2024-06-20 15:30 UTC is already 2024-06-21 00:30 in Korea.
std::chrono::system_clock::time_point utc(std::chrono::sys_days day, std::chrono::seconds time_of_day) {
  return day + time_of_day;
}
const auto AFTER_KOREAN_MIDNIGHT = utc(std::chrono::sys_days{std::chrono::year{2024} / 6 / 20}, 15h + 30min);

// The success reply of each exchange's balance request, with the given available USDT.
nlohmann::json balance_reply(Exchange exchange, const std::string& available) {
  if (exchange == Exchange::BITGET) {
    return {{"code", "00000"},
            {"msg", "success"},
            {"data", {{{"marginCoin", "USDT"}, {"accountEquity", "1500"}, {"available", available}}}}};
  }
  if (exchange == Exchange::BYBIT) {
    return {{"retCode", 0},
            {"retMsg", "OK"},
            {"result",
             {{"list",
               {{{"totalEquity", "1500"},
                 {"totalAvailableBalance", available},
                 {"coin", {{{"coin", "USDT"}, {"equity", "1500"}, {"walletBalance", available}}}}}}}}}};
  }
  return {{"currency", "USDT"}, {"total", "1500"}, {"available", available}};
}

// Balance replies per exchange in place of the signed requests; records who was asked.
struct FakeBalances {
  std::map<Exchange, PrivateResult> replies;
  std::vector<Exchange> asked;

  void answer(Exchange exchange, const std::string& available) {
    replies[exchange] = PrivateResult{true, "OK", balance_reply(exchange, available)};
  }
  void fail(Exchange exchange, const std::string& message) {
    replies[exchange] = PrivateResult{false, message, nullptr};
  }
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

ExchangeCredentialsStore all_keys() {
  ExchangeCredentialsStore store;
  store.set(Exchange::BITGET, {"bg-key", "bg-secret", "bg-pass"});
  store.set(Exchange::BYBIT, {"bb-key", "bb-secret", ""});
  store.set(Exchange::GATE, {"gt-key", "gt-secret", ""});
  return store;
}

class DailyBasisTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir / "state/daily_trade_basis.json";
  core::ManualSleeper clock{AFTER_KOREAN_MIDNIGHT};
  core::Endpoints endpoints;
  FakeBalances balances;
  BasisContext context = balances.context(endpoints, clock);
};

TEST(DailyBasisWeights, ParsesOnlyTheOfferedLabels) {
  const struct {
    const char* label;
    std::optional<double> share;
  } cases[] = {
      {"10%", 0.1},     {"30%", 0.3},          {"50%", 0.5},         {"70%", 0.7},       {" 30% ", 0.3},
      {"\t70%\n", 0.7}, {"25%", std::nullopt}, {"30", std::nullopt}, {"", std::nullopt}, {"3 0%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_weight_pct(c.label), c.share) << '"' << c.label << '"';
  EXPECT_EQ(parse_weight_pct(DEFAULT_WEIGHT_LABEL), 0.3);
}

TEST(DailyBasisClock, TodayIsTheKoreanDate) {
  const auto day = std::chrono::sys_days{std::chrono::year{2024} / 12 / 31};
  core::ManualSleeper before(utc(day, 14h + 59min + 59s));
  core::ManualSleeper after(utc(day, 15h));
  EXPECT_EQ(kst_today(before), "2024-12-31");
  EXPECT_EQ(kst_today(after), "2025-01-01");
}

TEST_F(DailyBasisTest, SavedFileHasTheFixedLayoutAndReadsBack) {
  const DailyTradeBasis basis{"2024-06-21", "2024-06-21 00:30:00",
                              Figures{{Exchange::BITGET, 1000.0}, {Exchange::GATE, 250.5}}};
  EXPECT_EQ(save_daily_basis(basis, path), path);
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"date\": \"2024-06-21\",\n"
            "  \"captured_at\": \"2024-06-21 00:30:00\",\n"
            "  \"exchanges\": {\n"
            "    \"bitget\": 1000.0,\n"
            "    \"gate\": 250.5\n"
            "  }\n"
            "}");
  EXPECT_EQ(load_daily_basis(path, clock), basis);
}

TEST_F(DailyBasisTest, UnusableFilesReadAsTodayWithNothingCaptured) {
  const DailyTradeBasis nothing{"2024-06-21", "", {}};
  EXPECT_EQ(load_daily_basis(dir / "missing.json", clock), nothing);
  for (const char* text : {"", "{", "[1, 2]", "\"text\"", "null", "{}", "{\"date\": \"\"}"}) {
    write_text(path, text);
    EXPECT_EQ(load_daily_basis(path, clock), nothing) << text;
  }
}

TEST_F(DailyBasisTest, ReadingKeepsCatalogueFiguresInCatalogueOrder) {
  write_text(path, R"({"exchanges": {"gate": 12.5, "okx": 99, "bybit": " 300.25 ", "bitget": 100},
                       "captured_at": "2024-06-20 09:00:00", "date": "2024-06-20", "extra": 1})");
  EXPECT_EQ(load_daily_basis(path, clock),
            (DailyTradeBasis{"2024-06-20", "2024-06-20 09:00:00",
                             Figures{{Exchange::BITGET, 100.0}, {Exchange::BYBIT, 300.25}, {Exchange::GATE, 12.5}}}));
}

// A hand-edited or damaged figure must never fail the read nor size a trade: the exchange
// drops out of the basis and its entries find no margin.
TEST_F(DailyBasisTest, FigureThatIsNotANumberDropsOnlyThatExchange) {
  for (const char* bad :
       {"null", "true", "false", "\"abc\"", "\"\"", "\"nan\"", "\"inf\"", "[100]", "{\"usdt\": 100}"}) {
    write_text(path, std::string(R"({"date": "2024-06-21", "captured_at": "", "exchanges": {"bitget": )") + bad +
                         R"(, "bybit": 100}})");
    const DailyTradeBasis basis = load_daily_basis(path, clock);
    EXPECT_EQ(basis.exchanges, (Figures{{Exchange::BYBIT, 100.0}})) << bad;
    EXPECT_EQ(margin_from_basis(basis, Exchange::BITGET, parse_weight_pct("30%")), std::nullopt) << bad;
    MarginAllocator allocator(basis, parse_weight_pct("30%"));
    EXPECT_EQ(allocator.allocate(Exchange::BITGET), std::nullopt) << bad;
    EXPECT_EQ(allocator.allocate(Exchange::BYBIT), 30.0) << bad;
  }
}

TEST_F(DailyBasisTest, DateThatIsNotTextIsNeverToday) {
  write_text(path, R"({"date": 20240621, "exchanges": {"bybit": 100}})");
  EXPECT_NE(load_daily_basis(path, clock).date, "2024-06-21");
  balances.answer(Exchange::BYBIT, "80");
  EXPECT_EQ(get_daily_basis(all_keys(), path, context).exchanges, (Figures{{Exchange::BYBIT, 80.0}}));
}

TEST_F(DailyBasisTest, CaptureKeepsFiguresAboveZeroAndSavesThem) {
  balances.answer(Exchange::BITGET, "1000.5");
  balances.answer(Exchange::BYBIT, "0");
  balances.fail(Exchange::GATE, "연결 실패: timed out");

  const DailyTradeBasis basis = capture_daily_basis(all_keys(), false, path, context);

  const DailyTradeBasis expected{"2024-06-21", "2024-06-21 00:30:00", Figures{{Exchange::BITGET, 1000.5}}};
  EXPECT_EQ(basis, expected);
  EXPECT_EQ(balances.asked, (std::vector<Exchange>{Exchange::BITGET, Exchange::BYBIT, Exchange::GATE}));
  EXPECT_EQ(load_daily_basis(path, clock), expected);
}

TEST_F(DailyBasisTest, CaptureAsksOnlyExchangesWithKeys) {
  ExchangeCredentialsStore store;
  store.set(Exchange::BITGET, {"bg-key", "bg-secret", ""});  // Bitget without passphrase
  store.set(Exchange::GATE, {"gt-key", "gt-secret", ""});
  balances.answer(Exchange::GATE, "75");

  EXPECT_EQ(capture_daily_basis(store, false, path, context).exchanges, (Figures{{Exchange::GATE, 75.0}}));
  EXPECT_EQ(balances.asked, std::vector<Exchange>{Exchange::GATE});
}

TEST_F(DailyBasisTest, CaptureWithNothingKeptStillWritesTheDay) {
  const DailyTradeBasis basis = capture_daily_basis(ExchangeCredentialsStore{}, false, path, context);
  EXPECT_TRUE(balances.asked.empty());
  EXPECT_EQ(basis, (DailyTradeBasis{"2024-06-21", "2024-06-21 00:30:00", {}}));
  EXPECT_EQ(load_daily_basis(path, clock), basis);
}

TEST_F(DailyBasisTest, CaptureWithoutForceKeepsTodaysBasis) {
  const DailyTradeBasis today{"2024-06-21", "2024-06-21 00:05:00", Figures{{Exchange::BYBIT, 100.0}}};
  save_daily_basis(today, path);
  balances.answer(Exchange::BYBIT, "500");

  EXPECT_EQ(capture_daily_basis(all_keys(), false, path, context), today);
  EXPECT_TRUE(balances.asked.empty());

  EXPECT_EQ(capture_daily_basis(all_keys(), true, path, context).exchanges, (Figures{{Exchange::BYBIT, 500.0}}));
  EXPECT_EQ(load_daily_basis(path, clock).exchanges, (Figures{{Exchange::BYBIT, 500.0}}));
}

TEST_F(DailyBasisTest, CaptureReturnsTheBasisWhenTheFileCannotBeWritten) {
  const auto blocked = dir / "not-a-directory";
  write_text(blocked, "x");
  balances.answer(Exchange::BYBIT, "100");
  EXPECT_EQ(capture_daily_basis(all_keys(), false, blocked / "daily_trade_basis.json", context).exchanges,
            (Figures{{Exchange::BYBIT, 100.0}}));
}

TEST_F(DailyBasisTest, OnDemandBasisIsCapturedOncePerKoreanDay) {
  balances.answer(Exchange::BYBIT, "100");
  save_daily_basis({"2024-06-20", "2024-06-20 09:00:00", Figures{{Exchange::BYBIT, 40.0}}}, path);

  // Yesterday's basis is replaced and the file rewritten with today's date.
  const DailyTradeBasis first = get_daily_basis(all_keys(), path, context);
  EXPECT_EQ(first, (DailyTradeBasis{"2024-06-21", "2024-06-21 00:30:00", Figures{{Exchange::BYBIT, 100.0}}}));
  EXPECT_EQ(load_daily_basis(path, clock), first);
  EXPECT_EQ(balances.asked.size(), 3u);

  // Later the same day: the stored basis, no request, even when the balance moved.
  balances.answer(Exchange::BYBIT, "250");
  clock.advance(23h);
  EXPECT_EQ(get_daily_basis(all_keys(), path, context), first);
  EXPECT_EQ(balances.asked.size(), 3u);

  // Past the next Korean midnight (15:00 UTC): a new capture.
  clock.advance(1h);
  EXPECT_EQ(get_daily_basis(all_keys(), path, context),
            (DailyTradeBasis{"2024-06-22", "2024-06-22 00:30:00", Figures{{Exchange::BYBIT, 250.0}}}));
}

TEST_F(DailyBasisTest, BasisWithoutFiguresIsCapturedAgainAtEveryCall) {
  save_daily_basis({"2024-06-21", "2024-06-21 00:01:00", {}}, path);
  get_daily_basis(all_keys(), path, context);
  get_daily_basis(all_keys(), path, context);
  EXPECT_EQ(balances.asked.size(), 6u);

  balances.answer(Exchange::GATE, "10");
  EXPECT_EQ(get_daily_basis(all_keys(), path, context).exchanges, (Figures{{Exchange::GATE, 10.0}}));
  get_daily_basis(all_keys(), path, context);
  EXPECT_EQ(balances.asked.size(), 9u);
}

TEST(DailyBasisMargin, IsTheWeightedFigureRoundedTo4Decimals) {
  const DailyTradeBasis basis{"2024-06-21", "",
                              Figures{{Exchange::BITGET, 100.0}, {Exchange::BYBIT, 1234.56789}, {Exchange::GATE, 0.0}}};
  const struct {
    Exchange exchange;
    const char* weight;
    std::optional<double> margin;
  } cases[] = {
      {Exchange::BITGET, "30%", 30.0},         {Exchange::BITGET, " 70% ", 70.0},
      {Exchange::BYBIT, "10%", 123.4568},      {Exchange::BYBIT, "50%", 617.2839},
      {Exchange::GATE, "30%", std::nullopt},    // figure not above 0
      {Exchange::BITGET, "25%", std::nullopt},  // not an offered weight
  };
  for (const auto& c : cases)
    EXPECT_EQ(margin_from_basis(basis, c.exchange, parse_weight_pct(c.weight)), c.margin)
        << settings::to_text(c.exchange) << c.weight;
  EXPECT_EQ(margin_from_basis({"2024-06-21", "", Figures{{Exchange::BITGET, -50.0}}}, Exchange::BITGET,
                              parse_weight_pct("30%")),
            std::nullopt);
  EXPECT_EQ(margin_from_basis({"2024-06-21", "", Figures{{Exchange::BITGET, 100.0}}}, Exchange::BYBIT,
                              parse_weight_pct("30%")),
            std::nullopt);  // no figure
}

}  // namespace
}  // namespace kestovan::exchange
