/*
 * Implements the exchange client. It builds one VenueMarket per exchange over a shared session,
 * sleeper, endpoints and optional budget, then routes contract lookups and candle fetches to them.
 * Market lookups walk the enabled exchanges in priority order through walk_markets: resolve_market
 * stops it at the first match, and resolve_all_markets lets it run to the end. Candle fetches go
 * to the venue directly, or through the candle store when one is shared, with the current UTC+9
 * time deciding which minutes are settled. Free helpers search, filter and merge candle vectors by
 * opening minute.
 */
#include "market/futures_exchanges.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "market/candle_store.hpp"
#include "market/exchange_limits.hpp"
#include "market/gate_market.hpp"
#include "market/venue_market.hpp"

namespace kestovan::market {

// ---- Market names -------------------------------------------------------------------------

std::string to_market(settings::Exchange exchange, std::string_view symbol) {
  std::string market(symbol);
  // Example: symbol "BTC" gives "BTC_USDT" on Gate and "BTCUSDT" on Bitget or Bybit; case is not
  // changed, so "btc" stays lowercase.
  market += exchange == settings::Exchange::GATE ? "_USDT" : "USDT";
  return market;
}

std::string contract_list_failure_text(settings::Exchange exchange, std::string_view error) {
  return fmt::format("계약 목록 읽기 실패: {} — {}", settings::display_label(exchange), error);
}

// ---- FuturesExchangeClient ----------------------------------------------------------------

FuturesExchangeClient::FuturesExchangeClient(std::vector<settings::Exchange> enabled_exchanges,
                                             core::HttpSession* session, core::Sleeper& sleeper,
                                             const core::Endpoints& endpoints, FuturesTimeouts timeouts,
                                             SharedFetching shared)
    : owned_session_(session == nullptr ? std::make_unique<core::HttpSession>() : nullptr),
      session_(session == nullptr ? owned_session_.get() : session),
      sleeper_(&sleeper),
      endpoints_(endpoints),
      timeouts_(timeouts),
      shared_(shared),
      enabled_exchanges_(std::move(enabled_exchanges)) {
  // The header is set before the venues are built, so every venue's requests carry it. With a
  // caller's session, it changes that shared session too.
  session_->set_header("Accept", "application/json");
  for (const auto exchange : settings::EXCHANGES) {
    // Venues are built for every known exchange, not only the enabled ones, so venue() answers for
    // any exchange. Without shared limiters the budget is null and the venues keep their fixed
    // page pauses.
    core::RateLimiter* budget = shared_.limiters != nullptr ? &shared_.limiters->of(exchange) : nullptr;
    // The link holds the address of stop_, so a later set_stop reaches venues that were built
    // here.
    const VenueLink link{*session_, *sleeper_, endpoints_, timeouts_, budget, &stop_};
    venues_.emplace(exchange, make_venue_market(exchange, link));
  }
}

FuturesExchangeClient::~FuturesExchangeClient() = default;

std::unique_ptr<FuturesExchangeClient> FuturesExchangeClient::sibling() const {
  // nullptr makes the sibling own a fresh session. shared_ is copied, but its pointers still reach
  // the same limiters and store.
  return std::make_unique<FuturesExchangeClient>(enabled_exchanges_, nullptr, *sleeper_, endpoints_, timeouts_,
                                                 shared_);
}

VenueMarket& FuturesExchangeClient::venue(settings::Exchange exchange) { return *venues_.at(exchange); }

template <typename OnMatch>
void FuturesExchangeClient::walk_markets(const std::string& symbol, OnMatch on_match) {
  // Only the earliest error is kept for the final throw; later failures are reported but not kept.
  std::optional<core::RequestError> first_failure;
  bool matched = false;
  for (const auto exchange : enabled_exchanges_) {
    std::string market = to_market(exchange, symbol);
    try {
      if (!has_contract(exchange, market)) continue;
    } catch (const core::RequestError& error) {
      // One exchange out of reach must not hide the coin on the next one.
      if (report_lookup_failure_) report_lookup_failure_(exchange, error);
      if (!first_failure) first_failure = error;
      continue;
    }
    matched = true;
    // A false return ends the walk at once, skipping later exchanges and the throw below, since a
    // match already happened.
    if (!on_match(ExchangeMarket{exchange, symbol, std::move(market)})) return;
  }
  // "No contract anywhere" would be a false answer while an exchange went unasked.
  if (!matched && first_failure) throw *first_failure;
}

std::optional<ExchangeMarket> FuturesExchangeClient::resolve_market(const std::string& symbol) {
  std::optional<ExchangeMarket> first;
  // Returning false after the first match means later exchanges are never asked, so their failures
  // cannot surface.
  walk_markets(symbol, [&](ExchangeMarket market) {
    first = std::move(market);
    return false;
  });
  return first;
}

std::vector<ExchangeMarket> FuturesExchangeClient::resolve_all_markets(const std::string& symbol) {
  std::vector<ExchangeMarket> markets;
  // Returning true keeps the walk going over every enabled exchange, so one exchange's failure is
  // thrown only when none matched.
  walk_markets(symbol, [&](ExchangeMarket market) {
    markets.push_back(std::move(market));
    return true;
  });
  return markets;
}

std::vector<ExchangeMarket> FuturesExchangeClient::resolve_markets(const std::string& symbol, bool simultaneous) {
  if (simultaneous) return resolve_all_markets(symbol);
  std::vector<ExchangeMarket> markets;
  if (auto first = resolve_market(symbol)) markets.push_back(std::move(*first));
  return markets;
}

bool FuturesExchangeClient::has_contract(settings::Exchange exchange, const std::string& market) {
  return venue(exchange).has_contract(market);
}

const std::set<std::string>& FuturesExchangeClient::get_contracts(settings::Exchange exchange) {
  return venue(exchange).contracts();
}

core::HttpResponse FuturesExchangeClient::gate_request(std::string_view path, const core::Fields& params,
                                                       std::chrono::milliseconds timeout) {
  return market::gate_request(*session_, *sleeper_, endpoints_, path, params, timeout);
}

std::optional<nlohmann::json> FuturesExchangeClient::gate_get_json(std::string_view path, const core::Fields& params,
                                                                   std::chrono::milliseconds timeout) {
  return market::gate_get_json(*session_, *sleeper_, endpoints_, path, params, timeout);
}

bool FuturesExchangeClient::gate_has_contract(const std::string& market) {
  return venue(settings::Exchange::GATE).has_contract(market);
}

std::vector<Candle> FuturesExchangeClient::fetch_candles(const ExchangeMarket& market, core::DateTime start,
                                                         core::DateTime end) {
  VenueMarket& source = venue(market.exchange);
  // Without a store, every minute of the range is fetched from the venue, unsettled ones included.
  if (shared_.store == nullptr) return source.fetch_candles(market.market, start, end);
  // now is the sleeper's clock converted to UTC+9, which lets the store tell settled minutes
  // apart. The lambda captures source and market by reference; both outlive the call.
  return fetch_through_store(
      *shared_.store, market.exchange, market.market, start, end, core::to_kst(sleeper_->now()),
      [&](core::DateTime first, core::DateTime last) { return source.fetch_candles(market.market, first, last); });
}

// ---- Candle helpers -----------------------------------------------------------------------

std::optional<Candle> candle_at_or_after(const std::vector<Candle>& candles, core::DateTime target) {
  // Example: target 10:05:42 becomes 10:05:00. A candle opening at 10:05 is returned if present,
  // otherwise the first one after it.
  const core::DateTime minute = std::chrono::floor<std::chrono::minutes>(target);
  const auto found = std::lower_bound(candles.begin(), candles.end(), minute,
                                      [](const Candle& candle, core::DateTime time) { return candle.time < time; });
  if (found == candles.end()) return std::nullopt;
  return *found;
}

// A linear scan with both ends inclusive, so the input need not be sorted.
std::vector<Candle> candles_between(const std::vector<Candle>& candles, core::DateTime start, core::DateTime end) {
  std::vector<Candle> selected;
  for (const auto& candle : candles) {
    if (candle.time >= start && candle.time <= end) selected.push_back(candle);
  }
  return selected;
}

std::vector<Candle> merge_candles(const std::vector<Candle>& stored, const std::vector<Candle>& newer) {
  std::vector<Candle> merged;
  merged.reserve(stored.size() + newer.size());
  // Newer candles first, so a stable sort and unique keep them over stored ones.
  merged.insert(merged.end(), newer.begin(), newer.end());
  merged.insert(merged.end(), stored.begin(), stored.end());
  // Example: stored {10:00 a, 10:01 b} and newer {10:01 c} sort to [10:00 a, 10:01 c, 10:01 b],
  // because equal times keep their order. unique then keeps the first of each run, giving [10:00
  // a, 10:01 c]. Among duplicates inside newer, the earliest wins.
  std::stable_sort(merged.begin(), merged.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  merged.erase(
      std::unique(merged.begin(), merged.end(), [](const Candle& a, const Candle& b) { return a.time == b.time; }),
      merged.end());
  return merged;
}

std::vector<Candle> fetch_range_with_buffer(FuturesExchangeClient& client, const ExchangeMarket& market,
                                            core::DateTime center, int before_minutes, int after_minutes) {
  // The offsets shift whole minutes, so a center with seconds keeps those seconds in both ends.
  return client.fetch_candles(market, center - std::chrono::minutes(before_minutes),
                              center + std::chrono::minutes(after_minutes));
}

}  // namespace kestovan::market
