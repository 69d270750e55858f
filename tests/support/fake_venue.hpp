#pragma once
// One venue's loopback fake, reached the same way whichever it is: an account that knows the
// test keys and holds 1000 USDT, and the given coins' contracts at one price.

#include <memory>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "fakes/fake_exchanges.hpp"
#include "market/futures_exchanges.hpp"
#include "support/exchange_test_keys.hpp"

namespace kestovan::test_support {

class FakeVenue {
 public:
  explicit FakeVenue(settings::Exchange exchange, const std::vector<std::string>& symbols = {"XRP", "ABC"},
                     double price = 2.0)
      : exchange_(exchange) {
    switch (exchange) {
      case settings::Exchange::BITGET: bitget_ = std::make_unique<fakes::FakeBitget>(); break;
      case settings::Exchange::BYBIT: bybit_ = std::make_unique<fakes::FakeBybit>(); break;
      case settings::Exchange::GATE: gate_ = std::make_unique<fakes::FakeGate>(); break;
    }
    state().add_api_key(key_of(keys_for(exchange)));
    fakes::FakeUsdtAccount account;
    account.wallet_balance = 1000.0;
    state().set_account(account);
    for (const auto& symbol : symbols) {
      const std::string name = market(symbol);
      if (bitget_) bitget_->add_contract(name);
      if (bybit_) bybit_->add_instrument(name);
      if (gate_) gate_->add_contract(name);
      state().set_price(name, price);
    }
  }

  fakes::FakeExchangeState& state() {
    if (bitget_) return *bitget_;
    if (bybit_) return *bybit_;
    return *gate_;
  }

  void point(core::Endpoints& endpoints) const {
    if (bitget_) endpoints.bitget_public = endpoints.bitget_private = bitget_->base_url();
    if (bybit_) endpoints.bybit_public = endpoints.bybit_private = bybit_->base_url();
    if (gate_) {
      endpoints.gate = gate_->base_url(fakes::FakeGate::Host::primary);
      endpoints.gate_futures = gate_->base_url(fakes::FakeGate::Host::futures);
    }
  }

  void queue(const std::string& path, std::vector<fakes::Reply> replies) {
    if (bitget_) bitget_->queue_replies(path, std::move(replies));
    if (bybit_) bybit_->queue_replies(path, std::move(replies));
    if (gate_) gate_->queue_replies(fakes::FakeGate::Host::primary, path, std::move(replies));
  }

  fakes::Reply rate_limited() const {
    if (bitget_) return fakes::FakeBitget::rate_limited();
    if (bybit_) return fakes::FakeBybit::rate_limited();
    return fakes::FakeGate::rate_limited();
  }

  // An open position of the coin as an entry leaves it (Bybit in hedge mode, which entries
  // switch to), filled at the current price.
  void hold(const std::string& symbol, const std::string& side, double size) {
    if (bybit_) bybit_->set_hedge_mode(market(symbol), true);
    state().set_position(market(symbol), side, size);
  }

  // The venue's path of market orders (entries and closes).
  std::string order_path() const {
    if (bitget_) return fakes::FakeBitget::PLACE_ORDER_PATH;
    if (bybit_) return fakes::FakeBybit::ORDER_CREATE_PATH;
    return fakes::FakeGate::ORDERS_PATH;
  }

  // The venue's history of closed positions.
  std::string closed_positions_path() const {
    if (bitget_) return fakes::FakeBitget::HISTORY_POSITION_PATH;
    if (bybit_) return fakes::FakeBybit::CLOSED_PNL_PATH;
    return fakes::FakeGate::POSITION_CLOSE_PATH;
  }

  std::string market(const std::string& symbol) const { return market::to_market(exchange_, symbol); }

 private:
  settings::Exchange exchange_;
  std::unique_ptr<fakes::FakeBitget> bitget_;
  std::unique_ptr<fakes::FakeBybit> bybit_;
  std::unique_ptr<fakes::FakeGate> gate_;
};

}  // namespace kestovan::test_support
