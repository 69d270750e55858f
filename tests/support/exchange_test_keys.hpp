#pragma once
// The key sets the exchange tests sign with, and what the fakes need to know them.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange/exchange_credentials.hpp"
#include "fakes/fake_exchanges.hpp"

namespace kestovan::test_support {

inline const exchange::ExchangeCredentials BITGET_KEYS{"bg-key-1", "bg-secret-1", "bg-pass-1"};
inline const exchange::ExchangeCredentials BYBIT_KEYS{"bb-key-1", "bb-secret-1", ""};
inline const exchange::ExchangeCredentials GATE_KEYS{"gt-key-1", "gt-secret-1", ""};

// The key set above for an exchange.
inline const exchange::ExchangeCredentials& keys_for(settings::Exchange exchange) {
  switch (exchange) {
    case settings::Exchange::BITGET: return BITGET_KEYS;
    case settings::Exchange::BYBIT: return BYBIT_KEYS;
    case settings::Exchange::GATE: return GATE_KEYS;
  }
  return GATE_KEYS;
}

// The fake's record of a key set.
inline fakes::FakeApiKey key_of(const exchange::ExchangeCredentials& credentials, bool read_only = false) {
  fakes::FakeApiKey key;
  key.api_key = credentials.api_key;
  key.secret_key = credentials.secret_key;
  key.passphrase = credentials.passphrase;
  key.read_only = read_only;
  return key;
}

// A Bybit account that knows BYBIT_KEYS, holds `wallet_balance` USDT and trades each of
// `symbols` at `price`.
inline void open_bybit_account(fakes::FakeBybit& bybit, double wallet_balance, const std::vector<std::string>& symbols,
                               double price) {
  bybit.add_api_key(key_of(BYBIT_KEYS));
  fakes::FakeUsdtAccount account;
  account.wallet_balance = wallet_balance;
  bybit.set_account(account);
  for (const auto& symbol : symbols) {
    bybit.add_instrument(symbol);
    bybit.set_price(symbol, price);
  }
}

inline nlohmann::json body_of(const fakes::RecordedRequest& request) { return nlohmann::json::parse(request.body); }

// A request whose answer never arrives. libcurl retries once when a kept-alive connection
// dies without an answer, so the retry is dropped too.
inline std::vector<fakes::Reply> lost() { return {fakes::Reply::dropped(), fakes::Reply::dropped()}; }
// An order that the fake serves (it goes through) but whose answer never arrives. Orders go
// out on a connection of their own, which libcurl never retries.
inline std::vector<fakes::Reply> answer_lost() { return {fakes::QueuedReplies::served_then_dropped()}; }

}  // namespace kestovan::test_support
