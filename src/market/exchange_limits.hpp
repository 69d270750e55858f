#pragma once
// Our budget of requests to each exchange's public market data: half of the limit the
// exchange publishes per IP, so that the program stays well clear of it whatever else runs.
//
//   Bitget  20 requests/s per endpoint   → 10 per second
//   Bybit   600 requests per 5 s          → 60 per second
//   Gate    200 requests per 10 s per endpoint → 10 per second
//
// One budget covers every public request to the exchange (contracts and candles alike). A
// request reaches the exchange a little after its turn, some later than others; the turns
// are spread over a window a tenth longer than the budget's, so that what arrives within
// any one second stays within the budget all the same.

#include <map>
#include <memory>

#include "core/rate_limiter.hpp"
#include "core/sleeper.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::market {

struct RequestBudget {
  int requests = 0;
  core::Seconds window{};
};

RequestBudget public_request_budget(settings::Exchange exchange);

inline constexpr double DELIVERY_MARGIN = 0.1;

// One limiter per exchange, shared by every thread that fetches for one owner. Thread-safe.
class ExchangeLimiters {
 public:
  explicit ExchangeLimiters(core::Sleeper& sleeper);

  core::RateLimiter& of(settings::Exchange exchange) { return *limiters_.at(exchange); }

 private:
  std::map<settings::Exchange, std::unique_ptr<core::RateLimiter>> limiters_;
};

}  // namespace kestovan::market
