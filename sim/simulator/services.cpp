/*
 * Builds the eight loopback fakes of Services and routes calls to the right one. The constructor
 * gives each fake its port from the port base, and endpoints() and listening() read their base
 * URLs back. The per-exchange helpers dispatch on settings::Exchange to the Bitget, Bybit or Gate
 * fake. Gate is the one fake with two hosts, so it takes two ports, and its replies, URLs and
 * request limits are handled per host.
 */
#include "simulator/services.hpp"

#include "market/futures_exchanges.hpp"

namespace kestovan::sim {

namespace {

// A base of 0 stays 0 for every service, so each binds an ephemeral port; otherwise base 9000 with
// offset 7 gives 9007 for the Telegram fake.
int port_at(int port_base, int offset) { return port_base == 0 ? 0 : port_base + offset; }

}  // namespace

// Offsets 0 to 7 match PORTS_USED, with Gate taking 5 and 6, one per host.
Services::Services(const std::string& telegram_token, int port_base)
    : bithumb(port_at(port_base, 0)),
      upbit(port_at(port_base, 1)),
      binance(port_at(port_base, 2)),
      bitget(port_at(port_base, 3)),
      bybit(port_at(port_base, 4)),
      gate(port_at(port_base, 5), port_at(port_base, 6)),
      telegram(telegram_token, port_at(port_base, 7)) {}

core::Endpoints Services::endpoints() const {
  core::Endpoints endpoints;
  endpoints.bithumb_notice = bithumb.base_url();
  // Upbit's API and web endpoints, like the public and private endpoints of Bitget and Bybit,
  // point at a single fake each.
  endpoints.upbit_api = endpoints.upbit_web = upbit.base_url();
  endpoints.binance_web = binance.base_url();
  endpoints.bitget_public = endpoints.bitget_private = bitget.base_url();
  endpoints.bybit_public = endpoints.bybit_private = bybit.base_url();
  endpoints.gate = gate.base_url(fakes::FakeGate::Host::primary);
  endpoints.gate_futures = gate.base_url(fakes::FakeGate::Host::futures);
  endpoints.telegram = telegram.base_url();
  return endpoints;
}

std::vector<std::pair<std::string, std::string>> Services::listening() const {
  // Built from endpoints(); the private exchange endpoints are left out because they equal the
  // public ones.
  const core::Endpoints hosts = endpoints();
  return {{"bithumb_notice", hosts.bithumb_notice},
          {"upbit_api", hosts.upbit_api},
          {"upbit_web", hosts.upbit_web},
          {"binance_web", hosts.binance_web},
          {"bitget", hosts.bitget_public},
          {"bybit", hosts.bybit_public},
          {"gate", hosts.gate},
          {"gate_futures", hosts.gate_futures},
          {"telegram", hosts.telegram}};
}

fakes::FakeExchangeState& Services::exchange(settings::Exchange exchange) {
  switch (exchange) {
    case settings::Exchange::BITGET: return bitget;
    case settings::Exchange::BYBIT: return bybit;
    case settings::Exchange::GATE: return gate;
  }
  // Reached only for a value outside the three enumerators, which gets the Bybit fake.
  return bybit;
}

void Services::list_contract(settings::Exchange exchange, const std::string& coin) {
  // The contract name comes from market::to_market, so the fake lists the same name the program
  // asks for.
  const std::string contract = market::to_market(exchange, coin);
  switch (exchange) {
    case settings::Exchange::BITGET: bitget.add_contract(contract); break;
    case settings::Exchange::BYBIT: bybit.add_instrument(contract); break;
    case settings::Exchange::GATE: gate.add_contract(contract); break;
  }
}

void Services::queue_replies(settings::Exchange exchange, const std::string& path, std::vector<fakes::Reply> replies,
                             bool gate_futures_host) {
  switch (exchange) {
    case settings::Exchange::BITGET: bitget.queue_replies(path, std::move(replies)); break;
    case settings::Exchange::BYBIT: bybit.queue_replies(path, std::move(replies)); break;
    case settings::Exchange::GATE:
      gate.queue_replies(gate_futures_host ? fakes::FakeGate::Host::futures : fakes::FakeGate::Host::primary, path,
                         std::move(replies));
      break;
  }
}

void Services::keep_requests(std::size_t most) {
  for (fakes::FakeHttpServer* server : {&bithumb.server(), &upbit.server(), &binance.server(), &bitget.server(),
                                        &bybit.server(), &gate.server(fakes::FakeGate::Host::primary),
                                        &gate.server(fakes::FakeGate::Host::futures), &telegram.server()}) {
    server->keep_requests(most);
  }
}

std::size_t Services::board_requests() {
  // Only the three notice fakes are counted; exchange and Telegram traffic does not raise this
  // total.
  return bithumb.server().request_count() + upbit.server().request_count() + binance.server().request_count();
}

}  // namespace kestovan::sim
