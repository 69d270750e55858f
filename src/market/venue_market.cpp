#include "market/venue_market.hpp"

#include "market/bitget_market.hpp"
#include "market/bybit_market.hpp"
#include "market/gate_market.hpp"

namespace kestovan::market {

void VenueLink::before_request() const {
  if (budget != nullptr && !budget->acquire(stop != nullptr ? *stop : std::stop_token{})) throw FetchStopped{};
}

void VenueLink::between_pages(core::Seconds pause) const {
  if (budget == nullptr) sleeper.sleep_for(pause);
}

core::HttpResponse VenueLink::get(const std::string& url, const core::Fields& query,
                                  std::chrono::milliseconds timeout) const {
  before_request();
  return session.get(url, query, timeout);
}

const std::set<std::string>& ListedVenueMarket::contracts() {
  if (!contracts_) {
    contracts_ = load_contracts();
    loaded_at_ = clock_.now();
  }
  return *contracts_;
}

bool ListedVenueMarket::has_contract(const std::string& market) {
  if (contracts().contains(market)) return true;
  if (clock_.now() - loaded_at_ < CONTRACT_LIST_REFRESH) return false;
  try {
    *contracts_ = load_contracts();
  } catch (const core::RequestError&) {
    // The old list stands; the next miss tries again.
  }
  loaded_at_ = clock_.now();
  return contracts_->contains(market);
}

std::unique_ptr<VenueMarket> make_venue_market(settings::Exchange exchange, const VenueLink& link) {
  switch (exchange) {
    case settings::Exchange::BITGET: return std::make_unique<BitgetMarket>(link);
    case settings::Exchange::BYBIT: return std::make_unique<BybitMarket>(link);
    case settings::Exchange::GATE: return std::make_unique<GateMarket>(link);
  }
  return nullptr;  // unreachable: every venue is listed
}

}  // namespace kestovan::market
