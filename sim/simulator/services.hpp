#pragma once
// Services: one loopback fake of every outside service the program talks to — the Bithumb
// notice site, Upbit's announcements interface, Binance's CMS, Bitget, Bybit, Gate (primary
// and futures host) and the Telegram Bot API — running from construction to destruction,
// with the endpoints that point the program at them.
//
// Ports: ephemeral ones, or with a port base N the fixed ports N (bithumb_notice), N+1
// (upbit), N+2 (binance_web), N+3 (bitget), N+4 (bybit), N+5 (gate), N+6 (gate_futures) and
// N+7 (telegram). Construction throws std::runtime_error when a port cannot be bound.
// Members are the fakes themselves and thread-safe as they are.

#include <string>
#include <utility>
#include <vector>

#include "core/endpoints.hpp"
#include "fakes/fake_binance_cms.hpp"
#include "fakes/fake_exchanges.hpp"
#include "fakes/fake_notice_boards.hpp"
#include "fakes/fake_telegram.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::sim {

class Services {
 public:
  static constexpr int PORTS_USED = 8;  // from the port base on

  // `port_base` 0: ephemeral ports.
  Services(const std::string& telegram_token, int port_base = 0);

  core::Endpoints endpoints() const;
  // (endpoints file key, base URL) of every service, in the endpoints file's order:
  // bithumb_notice, upbit_api, upbit_web, binance_web, bitget, bybit, gate, gate_futures,
  // telegram.
  std::vector<std::pair<std::string, std::string>> listening() const;

  fakes::FakeExchangeState& exchange(settings::Exchange exchange);
  // Adds the contract of `coin` to the exchange's public list (XRPUSDT, XRP_USDT on Gate).
  void list_contract(settings::Exchange exchange, const std::string& coin);
  // The next calls of `path` get `replies`, one each (Gate: on the primary host unless
  // `gate_futures_host`).
  void queue_replies(settings::Exchange exchange, const std::string& path, std::vector<fakes::Reply> replies,
                     bool gate_futures_host = false);
  // Requests the three boards have received so far (at least 1 once any came).
  std::size_t board_requests();
  // Every service keeps at most about `most` of the requests it received.
  void keep_requests(std::size_t most);

  fakes::FakeBithumbSite bithumb;
  fakes::FakeUpbitApi upbit;
  fakes::FakeBinanceCms binance;
  fakes::FakeBitget bitget;
  fakes::FakeBybit bybit;
  fakes::FakeGate gate;
  fakes::FakeTelegram telegram;
};

}  // namespace kestovan::sim
