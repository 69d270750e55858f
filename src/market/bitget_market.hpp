#pragma once
// Bitget's public USDT-M futures data (v2 mix): the contract list and history candles.

#include <string_view>

#include "market/venue_market.hpp"

namespace kestovan::market {

inline constexpr std::string_view BITGET_CONTRACTS_PATH = "/api/v2/mix/market/contracts";
inline constexpr std::string_view BITGET_CANDLES_PATH = "/api/v2/mix/market/history-candles";
inline constexpr std::string_view PRODUCT_TYPE = "USDT-FUTURES";

class BitgetMarket final : public ListedVenueMarket {
 public:
  explicit BitgetMarket(const VenueLink& link) : ListedVenueMarket(link.sleeper), link_(link) {}
  // Pages backwards from the end, CANDLE_PAGE_LIMIT rows a page.
  std::vector<Candle> fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) override;

 private:
  // Every contract of the product type counts, whatever its trading status.
  std::set<std::string> load_contracts() override;

  VenueLink link_;
};

}  // namespace kestovan::market
