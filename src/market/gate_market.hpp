#pragma once
// Gate's public USDT futures data (APIv4): requests with host fallback, contracts (a list
// and per-contract queries) and candlesticks.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "market/venue_market.hpp"

namespace kestovan::market {

// Relative to a base ending in /api/v4 (core::Endpoints::gate, gate_futures).
inline constexpr std::string_view GATE_CONTRACTS_PATH = "/futures/usdt/contracts";
inline constexpr std::string_view GATE_CANDLES_PATH = "/futures/usdt/candlesticks";
// Gate refuses a candle request whose from..to covers more than 1000 points, so one request
// spans at most 1000 minutes, both ends included.
inline constexpr int GATE_MAX_CANDLE_POINTS = 1000;
inline constexpr int GATE_ATTEMPTS_PER_BASE = 3;
inline constexpr core::Seconds GATE_RETRY_PAUSE_STEP{0.4};  // × attempt number: 0.4 s, 0.8 s

// Gate's public interface with host fallback, free so that the order code can use it over
// its own session. The path is relative to the /api/v4 bases (a missing leading "/" is
// added). Up to three attempts on `endpoints.gate`, then up to three on
// `endpoints.gate_futures`; a 2xx, 3xx or 404 reply is returned at once, any other status
// or a transport failure is retried after 0.4 s × attempt number (no wait before switching
// base). When both bases are used up it throws the HTTP status error of the last reply
// received (its message carries Gate's `message`/`detail`/`label`), else the last transport
// failure. Waits go through `sleeper`; `before_attempt`, when given, runs before every
// attempt (a wait for a request budget).
core::HttpResponse gate_request(core::HttpSession& session, core::Sleeper& sleeper, const core::Endpoints& endpoints,
                                std::string_view path, const core::Fields& params, std::chrono::milliseconds timeout,
                                const std::function<void()>& before_attempt = {});
// gate_request, then: absent for a 404, RequestError for any other error status, else the
// parsed body (RequestError of kind service when it is not JSON).
std::optional<nlohmann::json> gate_get_json(core::HttpSession& session, core::Sleeper& sleeper,
                                            const core::Endpoints& endpoints, std::string_view path,
                                            const core::Fields& params, std::chrono::milliseconds timeout,
                                            const std::function<void()>& before_attempt = {});

class GateMarket final : public VenueMarket {
 public:
  explicit GateMarket(const VenueLink& link) : link_(link) {}

  // The contract is trading and not being delisted: known from the list or an earlier
  // query, else asked for one by one and remembered (a failed query is not remembered and
  // counts as "no contract" for that call only).
  bool has_contract(const std::string& market) override;
  // The trading contracts of the list, with those found one by one; a failed list counts as
  // empty and is cached as such.
  const std::set<std::string>& contracts() override;
  // Pages forwards from the start, at most GATE_MAX_CANDLE_POINTS minutes a request.
  std::vector<Candle> fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) override;

 private:
  std::optional<nlohmann::json> get_json(std::string_view path, const core::Fields& params,
                                         std::chrono::milliseconds timeout);

  VenueLink link_;
  std::optional<std::set<std::string>> listed_;
  // Contracts found trading by a per-contract query, and those found absent or not
  // tradable. Both only grow.
  std::set<std::string> found_;
  std::set<std::string> missing_;
};

}  // namespace kestovan::market
