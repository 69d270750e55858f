#pragma once
// Bybit's public USDT perpetual data (v5 linear): the instrument list and klines.

#include <string_view>

#include "market/venue_market.hpp"

namespace kestovan::market {

inline constexpr std::string_view BYBIT_INSTRUMENTS_PATH = "/v5/market/instruments-info";
inline constexpr std::string_view BYBIT_KLINE_PATH = "/v5/market/kline";
inline constexpr std::string_view CATEGORY = "linear";
inline constexpr int BYBIT_INSTRUMENTS_LIMIT = 1000;

class BybitMarket final : public ListedVenueMarket {
 public:
  explicit BybitMarket(const VenueLink& link) : ListedVenueMarket(link.sleeper), link_(link) {}
  // Pages backwards from the end, CANDLE_PAGE_LIMIT rows a page.
  std::vector<Candle> fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) override;

 private:
  // Every instrument the paged list reports, following its cursor (a cursor met before ends
  // the paging), INSTRUMENTS_PAGE_PAUSE between pages.
  std::set<std::string> load_contracts() override;

  VenueLink link_;
};

}  // namespace kestovan::market
