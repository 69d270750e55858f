#pragma once
// Open USDT-margined positions of the futures exchanges in one normalised form, the keys
// that compare them with journal entries, and closing a position with a reduce-only market
// order.
//
// Threads: no shared state; any thread may call. Requests go over `access`.
//
// Failures: closing reports failures in its result and never throws for request failures.
// fetch_open_positions reads any failed request as an empty list for that exchange
// (query_open_positions tells the two apart); a row whose size is
// present but no number throws std::invalid_argument (deliberately not a RequestError).

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "exchange/futures_account.hpp"

namespace kestovan::exchange {

// (exchange, normalised symbol, side)
using PositionKey = std::tuple<Exchange, std::string, Side>;

PositionKey position_key(Exchange exchange, std::string_view symbol, Side side);

// `side` is the side of the open position; an empty market means the market-name rule
// applied to the symbol.
CloseResult close_position(Exchange exchange, const ExchangeCredentials& credentials, std::string_view symbol,
                           Side side, double quantity, std::string_view market, const ExchangeAccess& access);

std::vector<OpenPosition> fetch_open_positions(Exchange exchange, const ExchangeCredentials& credentials,
                                               const ExchangeAccess& access);
// One exchange's answer: its open positions, or why they could not be listed (no key set,
// a failed request) — which is not the same as holding none.
struct PositionQuery {
  Exchange exchange = Exchange::BITGET;
  std::vector<OpenPosition> positions;
  std::optional<std::string> error;  // absent when the exchange answered

  bool checked() const { return !error.has_value(); }
};
// Given exchanges when not empty, else the store's configured ones (catalogue order).
std::vector<PositionQuery> query_open_positions(const ExchangeCredentialsStore& store,
                                                const std::optional<std::vector<Exchange>>& exchanges,
                                                const ExchangeAccess& access);
// The same exchanges' positions together, a failed exchange counting as holding none.
std::vector<OpenPosition> fetch_all_open_positions(const ExchangeCredentialsStore& store,
                                                   const std::optional<std::vector<Exchange>>& exchanges,
                                                   const ExchangeAccess& access);
// How an exchange closed a position, by its own record.
struct ExchangeClose {
  double exit_price = 0.0;
  std::chrono::system_clock::time_point closed_at{};
  std::string exit_reason;  // "take_profit", "stop_loss", or "sync" when it cannot be told
};

// The exchange's record of the `side` position on `market` that closed at or after `since`
// (the oldest such in one page of its history); absent when it has none. The reason is the
// trigger the record names, else take_profit or stop_loss when the exit price reached
// `tp_price` or `sl_price` (within 0.1 %), else "sync". Throws RequestError when the history
// cannot be read.
std::optional<ExchangeClose> find_exchange_close(Exchange exchange, const ExchangeCredentials& credentials,
                                                 std::string_view market, Side side,
                                                 std::chrono::system_clock::time_point since,
                                                 std::optional<double> tp_price, std::optional<double> sl_price,
                                                 const ExchangeAccess& access);

// Keys of the positions with quantity above 0 (symbol, else the normalised market).
std::set<PositionKey> open_position_keys(const std::vector<OpenPosition>& positions);

}  // namespace kestovan::exchange
