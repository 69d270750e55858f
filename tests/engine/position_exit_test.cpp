#include "engine/position_exit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "core/text.hpp"
#include "exchange/positions.hpp"
#include "fakes/fake_exchanges.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/fake_venue.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::engine {
namespace {

using settings::Exchange;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const core::DateTime TEN = core::make_datetime(2024, 6, 20, 10);
const core::DateTime HALF_PAST = core::make_datetime(2024, 6, 20, 10, 30);

// An open live short of 30 (coins; contracts on Gate) on XRP, entered at 2.0 and held at the
// exchange, with the price now at 1.9. Market orders fill a few ticks off the last price.
class ClosingByHand : public ::testing::Test {
 protected:
  explicit ClosingByHand(Exchange exchange = Exchange::BYBIT) : venue(exchange) {
    venue.point(endpoints);
    venue.state().set_slippage(fakes::FakeBook::TYPICAL_SLIPPAGE);
    credentials.set(exchange, test_support::keys_for(exchange));
    venue.hold("XRP", "short", 30.0);
    venue.state().set_price(market(), 1.9);
    journal::JournalEntry entry;
    entry.id = "e1";
    entry.mode = "live";
    entry.source = "notice_engine";
    entry.status = "open";
    entry.strategy_id = "거래유의전략";
    entry.symbol = "XRP";
    entry.exchange = std::string(settings::to_text(exchange));
    entry.market = market();
    entry.side = "short";
    entry.entry_time = "2024-06-20T10:00:00";
    entry.entry_price = 2.0;
    entry.quantity = 30.0;
    entry.margin_usdt = 12.0;
    entry.leverage = 5;
    journal::append_entry(journal_file(), sleeper, entry);
  }

  std::string market() const { return venue.market("XRP"); }
  std::filesystem::path journal_file() const { return journal::journal_path(dir.path()); }
  journal::JournalEntry stored() { return journal::load_journal(journal_file(), sleeper).at(0); }

  // The close by hand of the entry as the window showed it.
  PositionExit close(const journal::JournalEntry& seen) {
    core::HttpSession session;
    return close_entry_position(seen, credentials, {&session, endpoints, sleeper}, journal_file(), HALF_PAST,
                                {[this](const std::string& text) { log += text; },
                                 [this](const std::string& text) { alerts.push_back(text); }});
  }

  test_support::FakeVenue venue;
  test_support::TempDir dir;
  core::ManualSleeper sleeper{core::to_utc(TEN)};
  core::Endpoints endpoints;
  exchange::ExchangeCredentialsStore credentials;
  std::string log;
  std::vector<std::string> alerts;
};

class OnEveryVenue : public ClosingByHand, public ::testing::WithParamInterface<Exchange> {
 protected:
  OnEveryVenue() : ClosingByHand(GetParam()) {}
};

TEST_P(OnEveryVenue, TheJournaledQuantityIsClosedAndRecordedAtItsFill) {
  const PositionExit exit = close(stored());
  ASSERT_EQ(exit.outcome, ExitOutcome::closed) << exit.message << log;

  const auto order = venue.state().orders().back();
  EXPECT_TRUE(order.reduce_only);
  EXPECT_DOUBLE_EQ(order.size, 30.0);
  EXPECT_EQ(venue.state().position_size(market(), "short"), 0.0);
  ASSERT_NE(order.fill_price, 1.9);  // bought back above the last price

  const auto closed = stored();
  EXPECT_EQ(closed.status, "closed");
  EXPECT_EQ(closed.exit_reason, "manual");
  EXPECT_EQ(closed.exit_time, "2024-06-20T10:30:00");
  EXPECT_DOUBLE_EQ(*closed.exit_price, order.fill_price);
  EXPECT_TRUE(exit.priced_by_fill);
  EXPECT_EQ(exit.entry, closed);

  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_THAT(alerts[0], HasSubstr("[Live 청산] 거래유의전략"));
  EXPECT_THAT(alerts[0], HasSubstr("수동 청산 · "));
  EXPECT_THAT(log,
              HasSubstr(fmt::format("[매매일지] 수동 청산 SHORT XRP @ {} · 수량 30 · {}",
                                    settings::display_label(GetParam()), core::format_signed_pct(*closed.return_pct))));
}

TEST_P(OnEveryVenue, ACloseTheExchangeRefusesLeavesTheEntryOpen) {
  venue.queue(venue.order_path(), {venue.rate_limited()});
  const PositionExit exit = close(stored());
  EXPECT_EQ(exit.outcome, ExitOutcome::refused);
  EXPECT_FALSE(exit.message.empty());
  EXPECT_EQ(stored().status, "open");
  EXPECT_EQ(venue.state().position_size(market(), "short"), 30.0);
  EXPECT_THAT(alerts, IsEmpty());
}

// The position was gone before the close came: its stop-loss had closed it. The journal
// takes the exchange's own record of that close (price, time, trigger), not the last price.
TEST_P(OnEveryVenue, APositionTheExchangeClosedFirstIsRecordedAtTheExchangesClose) {
  ASSERT_TRUE(journal::update_entry(journal_file(), sleeper, "e1", {{"tp_price", 1.8}, {"sl_price", 2.06}}));
  core::HttpSession session;
  const exchange::ExchangeAccess access{&session, endpoints, sleeper};
  venue.state().set_price(market(), 2.07);
  // The stop-loss's fill, standing in: an order of its own takes the position first.
  ASSERT_TRUE(exchange::close_position(GetParam(), credentials.get(GetParam()), "XRP", settings::Side::SHORT, 30.0,
                                       market(), access)
                  .ok);
  const auto record = venue.state().closed_positions().back();
  venue.state().set_price(market(), 2.2);

  const PositionToClose position{GetParam(), "XRP", settings::Side::SHORT, 30.0, market(), 2.0, "e1"};
  const PositionExit exit = close_and_record(position, credentials.get(GetParam()), access, journal_file(), HALF_PAST,
                                             "time", [this](const std::string& note) { log += note + "\n"; });
  ASSERT_EQ(exit.outcome, ExitOutcome::closed) << exit.message;
  const auto closed = stored();
  EXPECT_DOUBLE_EQ(*closed.exit_price, record.exit_price);
  EXPECT_EQ(closed.exit_reason, "stop_loss");
  EXPECT_EQ(closed.exit_time,
            core::to_iso(core::to_kst(std::chrono::system_clock::time_point{std::chrono::milliseconds{record.closed_at_ms}})));
  EXPECT_THAT(log, HasSubstr(fmt::format("체결가 미확인 · XRP — 거래소 청산 기록 {}로 기록",
                                         core::shortest_decimal(record.exit_price))));
}

INSTANTIATE_TEST_SUITE_P(Venues, OnEveryVenue, ::testing::Values(Exchange::BITGET, Exchange::BYBIT, Exchange::GATE),
                         [](const auto& info) { return std::string(settings::display_label(info.param)); });

// A deadline exit or a reconciliation closed the entry after the window showed it: its exit
// stands, and no order goes out for a position that may by now be another trade's.
TEST_F(ClosingByHand, AnEntryClosedSinceItWasShownIsLeftAlone) {
  const journal::JournalEntry seen = stored();
  ASSERT_TRUE(journal::close_entry(journal_file(), sleeper, "e1", 1.95, "2024-06-20T10:20:00", "sync",
                                   journal::CloseScope::only_open));
  EXPECT_EQ(close(seen).outcome, ExitOutcome::already_closed);
  EXPECT_THAT(venue.state().orders(), IsEmpty());
  EXPECT_EQ(stored().exit_reason, "sync");
  EXPECT_EQ(stored().exit_price, 1.95);
  EXPECT_THAT(alerts, IsEmpty());
}

// A reconciliation that saw the position go while the close order was out records its close
// first; the close by hand then writes nothing over it.
TEST_F(ClosingByHand, ACloseRecordedWhileTheOrderWasOutStands) {
  core::HttpSession session;
  const PositionToClose position{Exchange::BYBIT, "XRP", settings::Side::SHORT, 30.0, market(), 2.0, "e1"};
  const PositionExit exit = close_and_record(
      position, test_support::BYBIT_KEYS, {&session, endpoints, sleeper}, journal_file(), HALF_PAST, "manual",
      [](const std::string&) {},
      [this](const exchange::CloseResult&) {
        journal::close_entry(journal_file(), sleeper, "e1", 1.95, "2024-06-20T10:29:59", "sync",
                             journal::CloseScope::only_open);
      });
  EXPECT_EQ(exit.outcome, ExitOutcome::already_closed);
  EXPECT_EQ(venue.state().position_size(market(), "short"), 0.0);
  EXPECT_EQ(stored().exit_reason, "sync");
  EXPECT_EQ(stored().exit_price, 1.95);
}

TEST_F(ClosingByHand, WithoutAReportedFillTheExchangesRecordOfTheCloseIsRecorded) {
  venue.state().set_order_lookup_delay(1000);  // the close's fill is never found
  const PositionExit exit = close(stored());
  ASSERT_EQ(exit.outcome, ExitOutcome::closed) << exit.message;
  EXPECT_FALSE(exit.priced_by_fill);
  EXPECT_DOUBLE_EQ(*stored().exit_price, venue.state().closed_positions().back().exit_price);
  EXPECT_EQ(stored().exit_reason, "manual");  // the close was our own order: no trigger to name
}

TEST_F(ClosingByHand, WithoutAReportedFillOrARecordTheLastPriceIsRecordedAndSaidSo) {
  venue.state().set_order_lookup_delay(1000);  // the close's fill is never found
  venue.queue(venue.closed_positions_path(), {venue.rate_limited(), venue.rate_limited()});  // nor its record
  const PositionExit exit = close(stored());
  ASSERT_EQ(exit.outcome, ExitOutcome::closed) << exit.message;
  EXPECT_FALSE(exit.priced_by_fill);
  EXPECT_EQ(stored().exit_price, 1.9);
  EXPECT_THAT(log, HasSubstr("[매매일지] 체결가 미확인 · XRP — 최근가 1.9로 기록\n"));
}

}  // namespace
}  // namespace kestovan::engine
