#pragma once
// Open USDT-margined positions of Bitget, Bybit and Gate in one normalised form, the keys
// that compare them with journal entries, and closing a position with a reduce-only market
// order.
//
// Threads: no shared state; any thread may call. Requests go over `access`.
//
// Failures: closing reports failures in its result and never throws for request failures.
// Listing reads any failed request as an empty list for that exchange; a row whose size is
// present but no number throws std::invalid_argument (deliberately not a RequestError).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "exchange/exchange_credentials.hpp"

namespace kestovan::exchange {

struct CloseResult {
  std::string exchange;
  bool ok = false;
  std::string message;
  std::string symbol;
  std::string side;  // the side of the position that was to be closed

  bool operator==(const CloseResult&) const = default;
};

struct OpenPosition {
  std::string exchange;
  std::string symbol;  // normalised ticker
  std::string side;    // "long" or "short"
  double quantity = 0.0;  // above 0; coins on Bitget and Bybit, contracts on Gate
  std::string market;     // the contract name as the exchange reports it

  bool operator==(const OpenPosition&) const = default;
};

// (exchange key, normalised symbol, side in lower case)
using PositionKey = std::tuple<std::string, std::string, std::string>;

// The symbol (else the market) upper-cased, without "_" and "-", with a trailing "USDT" or
// "USDC" cut when something is left: XYZ_USDT → XYZ, xyzusdt → XYZ, USDT → USDT.
std::string normalize_position_symbol(std::string_view symbol, std::string_view market = {});
PositionKey _position_key(std::string_view exchange, std::string_view symbol, std::string_view side);

// `side` is the side of the open position ("short" or "long"); an empty market means the
// market-name rule applied to the symbol. Bitget: the close is shaped for the account's
// position mode (hedge: side names the position; one-way: opposite side, reduce-only), read
// from the accounts reply first; when the mode cannot be read nothing is sent.
CloseResult close_position(std::string_view exchange, const ExchangeCredentials& credentials,
                           std::string_view symbol, std::string_view side, double quantity,
                           std::string_view market = {}, const ExchangeAccess& access = {});

std::vector<OpenPosition> fetch_open_positions(std::string_view exchange, const ExchangeCredentials& credentials,
                                               const ExchangeAccess& access = {});
// Given exchanges when not empty, else the store's configured ones (catalogue order).
std::vector<OpenPosition> fetch_all_open_positions(const ExchangeCredentialsStore& store,
                                                   const std::optional<std::vector<std::string>>& exchanges = {},
                                                   const ExchangeAccess& access = {});
// Keys of the positions with quantity above 0 (symbol, else the normalised market).
std::set<PositionKey> open_position_keys(const std::vector<OpenPosition>& positions);

}  // namespace kestovan::exchange
