#pragma once
// One exchange's public market data as the client asks for it: whether a market has a
// contract, the venue's contract list, and one-minute candles over a range. One
// implementation per venue (bitget_market, bybit_market, gate_market); make_venue_market
// picks it. Used by one thread at a time, like the client that owns it.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/rate_limiter.hpp"
#include "core/sleeper.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::market {

// What a venue's requests go over and how they are spaced; owned by the client, which
// outlives its venues.
struct VenueLink {
  core::HttpSession& session;
  core::Sleeper& sleeper;
  const core::Endpoints& endpoints;
  const FuturesTimeouts& timeouts;
  core::RateLimiter* budget = nullptr;    // the venue's shared budget; null: the fixed pauses
  const std::stop_token* stop = nullptr;  // the client's stop, ending a wait for the budget

  // Before every request: waits for a turn in the budget (FetchStopped on a stop).
  void before_request() const;
  // Between two pages of one answer: the fixed pause, unless the budget spaces requests.
  void between_pages(core::Seconds pause) const;
  // A GET after before_request().
  core::HttpResponse get(const std::string& url, const core::Fields& query, std::chrono::milliseconds timeout) const;
};

class VenueMarket {
 public:
  virtual ~VenueMarket() = default;

  virtual bool has_contract(const std::string& market) = 0;
  // Loaded on first need and cached; the reference stays valid for the venue's lifetime.
  virtual const std::set<std::string>& contracts() = 0;
  // Candles whose opening minute lies in [start, end], ascending, one per minute.
  virtual std::vector<Candle> fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) = 0;
};

// A venue whose contracts are known from its full list: a market has a contract when the
// list names it. A list that fails to load throws and caches nothing. A market the list
// lacks reloads it once it is CONTRACT_LIST_REFRESH old, so a contract listed after the
// list was read is found (a failing reload keeps the old list).
inline constexpr std::chrono::seconds CONTRACT_LIST_REFRESH{60};

class ListedVenueMarket : public VenueMarket {
 public:
  explicit ListedVenueMarket(core::Sleeper& clock) : clock_(clock) {}
  bool has_contract(const std::string& market) override;
  const std::set<std::string>& contracts() override;

 protected:
  virtual std::set<std::string> load_contracts() = 0;

 private:
  core::Sleeper& clock_;
  std::optional<std::set<std::string>> contracts_;
  std::chrono::system_clock::time_point loaded_at_{};
};

std::unique_ptr<VenueMarket> make_venue_market(settings::Exchange exchange, const VenueLink& link);

}  // namespace kestovan::market
