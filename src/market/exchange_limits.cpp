/*
 * Gives each exchange a fixed request budget and builds one rate limiter per exchange from it.
 * Each limiter's window is stretched by DELIVERY_MARGIN, so Gate's 10 requests per second become
 * 10 per 1.1 s.
 */
#include "market/exchange_limits.hpp"

namespace kestovan::market {

RequestBudget public_request_budget(settings::Exchange exchange) {
  switch (exchange) {
    case settings::Exchange::BITGET: return {10, core::Seconds{1}};
    case settings::Exchange::BYBIT: return {60, core::Seconds{1}};
    case settings::Exchange::GATE: return {10, core::Seconds{1}};
  }
  return {1, core::Seconds{1}};  // unreachable: every exchange is listed
}

ExchangeLimiters::ExchangeLimiters(core::Sleeper& sleeper) {
  for (const auto exchange : settings::EXCHANGES) {
    const RequestBudget budget = public_request_budget(exchange);
    // All limiters share the one sleeper passed in, so every budget wait goes through it.
    limiters_.emplace(exchange, std::make_unique<core::RateLimiter>(sleeper, budget.requests,
                                                                    budget.window * (1.0 + DELIVERY_MARGIN)));
  }
}

}  // namespace kestovan::market
