#pragma once
// Public market data of the futures exchanges (USDT-margined perpetual contracts): on
// which enabled exchange a coin has a contract, and the one-minute candles of such a
// contract over a range of any length, fetched page by page.
//
// Times: every DateTime here is the system's UTC+9 wall clock. Bitget and Bybit take and
// give epoch milliseconds, Gate epoch seconds; the conversion happens in the venue files.
//
// Errors: every failed request (transport, HTTP status, a failure the exchange reports in
// its reply) is a core::RequestError. A candle row that cannot be read (missing field, a
// value that is no number) throws std::invalid_argument, which is deliberately not a
// RequestError.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::market {

// One one-minute candle; `time` is its opening minute (UTC+9 wall clock).
struct Candle {
  core::DateTime time{};
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;

  bool operator==(const Candle&) const = default;
};

// `stored` and `newer` merged by time, ascending, one candle per time: a newer candle
// replaces a stored one of the same time.
std::vector<Candle> merge_candles(const std::vector<Candle>& stored, const std::vector<Candle>& newer);

// A coin's perpetual contract on one exchange.
struct ExchangeMarket {
  settings::Exchange exchange = settings::Exchange::BITGET;
  std::string symbol;  // the ticker as the caller gave it, case kept
  std::string market;  // the exchange's contract name (to_market)

  bool operator==(const ExchangeMarket&) const = default;
};

inline constexpr int CANDLE_PAGE_LIMIT = 200;  // Bitget and Bybit rows per page

inline constexpr std::chrono::milliseconds CONTRACTS_TIMEOUT{20'000};
inline constexpr std::chrono::milliseconds CANDLES_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds GATE_TIMEOUT{20'000};

inline constexpr core::Seconds CANDLE_PAGE_PAUSE{0.15};
inline constexpr core::Seconds INSTRUMENTS_PAGE_PAUSE{0.2};

// Request time-outs of a client. The defaults are the production values; tests shorten them.
struct FuturesTimeouts {
  std::chrono::milliseconds contracts = CONTRACTS_TIMEOUT;  // contract lists, Gate contract queries
  std::chrono::milliseconds candles = CANDLES_TIMEOUT;      // every candle page
};

class CandleStore;
class ExchangeLimiters;

// What the clients of one owner's fetching threads share; both optional, both must outlive
// the clients.
struct SharedFetching {
  // Each exchange's request budget. With it every request first waits for its turn in the
  // budget, and the fixed pauses between pages are left out; without it the pauses are kept.
  ExchangeLimiters* limiters = nullptr;
  // Candles asked for are read from the store where it has them; what is fetched is added.
  CandleStore* store = nullptr;
};

// Thrown out of a client whose stop was requested while it waited for its turn in a
// budget. On purpose no std::exception: handlers of failed requests let it pass.
struct FetchStopped {};

// "계약 목록 읽기 실패: {Exchange} — {error}": an exchange's contract list that could not be
// read, as the logs write it.
std::string contract_list_failure_text(settings::Exchange exchange, std::string_view error);

// The market-name rule: Gate "XYZ_USDT", every other exchange "XYZUSDT". The ticker's case
// is kept. The order modules build their markets with it too.
std::string to_market(settings::Exchange exchange, std::string_view symbol);

class VenueMarket;

// The one client of the exchanges' public market data; each venue's requests and replies
// live in its own VenueMarket (venue_market.hpp).
//
// Used by one thread at a time; takes no locks of its own (what it shares is thread-safe).
// Its contract lists are loaded once per exchange and read again only when a coin is
// missing from a list a minute old; Gate answers are remembered per contract, so a
// long-running owner creates a new client when it starts again. Pauses between pages and retries, and the waits for a
// budget, go through the sleeper.
class FuturesExchangeClient {
 public:
  // `enabled_exchanges` in priority order, as the caller read them. Without a session the
  // client owns one; a given session must outlive the client. Either way the default header
  // "Accept: application/json" is set on it.
  FuturesExchangeClient(std::vector<settings::Exchange> enabled_exchanges, core::HttpSession* session,
                        core::Sleeper& sleeper, const core::Endpoints& endpoints, FuturesTimeouts timeouts = {},
                        SharedFetching shared = {});
  ~FuturesExchangeClient();

  FuturesExchangeClient(const FuturesExchangeClient&) = delete;
  FuturesExchangeClient& operator=(const FuturesExchangeClient&) = delete;

  // Exchanges consulted, in priority order.
  const std::vector<settings::Exchange>& enabled_exchanges() const noexcept { return enabled_exchanges_; }
  const SharedFetching& shared() const noexcept { return shared_; }
  core::Sleeper& sleeper() const noexcept { return *sleeper_; }

  // A client for another thread: the same exchanges, sleeper, hosts, time-outs and shared
  // budget and store, with a session and caches of its own.
  std::unique_ptr<FuturesExchangeClient> sibling() const;
  // A stop ends a wait for a budget at once with FetchStopped; requests already sent run to
  // their answer or time-out.
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

  // Reports an exchange whose contract list could not be read during a market lookup.
  using LookupFailureReport = std::function<void(settings::Exchange, const core::RequestError&)>;
  // Where the lookups below report each exchange they could not ask; unset: nowhere.
  void set_lookup_failure_report(LookupFailureReport report) { report_lookup_failure_ = std::move(report); }

  // The first enabled exchange listing the coin's contract; later exchanges are not
  // contacted. An exchange whose list cannot be loaded (Bitget, Bybit) is reported and
  // passed over, so that the next exchange can still serve; when no exchange matched and
  // one failed, the first failure's RequestError is thrown. Gate never fails here (a failed
  // query counts as "no contract" for that call only).
  std::optional<ExchangeMarket> resolve_market(const std::string& symbol);
  // Every enabled exchange listing it, in priority order; possibly empty. Failures as above.
  std::vector<ExchangeMarket> resolve_all_markets(const std::string& symbol);
  // simultaneous: resolve_all_markets; otherwise at most the first match.
  std::vector<ExchangeMarket> resolve_markets(const std::string& symbol, bool simultaneous = false);

  // Candles whose opening minute lies in [start, end], ascending, one per minute. Any
  // failed page throws RequestError and the candles of earlier pages are dropped with it.
  // With a store, only the minutes it lacks are fetched, and the settled ones are added.
  std::vector<Candle> fetch_candles(const ExchangeMarket& market, core::DateTime start, core::DateTime end);

  // Bitget, Bybit: the market is in the exchange's contract list. Gate: the contract is
  // trading and not being delisted (per-contract query, remembered).
  bool has_contract(settings::Exchange exchange, const std::string& market);
  // The contract names of one exchange, loaded on first need and cached (the reference
  // stays valid for the client's lifetime). Bitget and Bybit failures throw RequestError
  // and cache nothing; a failed Gate list is cached as empty.
  const std::set<std::string>& get_contracts(settings::Exchange exchange);

  // Gate's public interface over this client's session, sleeper and endpoints.
  core::HttpResponse gate_request(std::string_view path, const core::Fields& params = {},
                                  std::chrono::milliseconds timeout = GATE_TIMEOUT);
  std::optional<nlohmann::json> gate_get_json(std::string_view path, const core::Fields& params = {},
                                              std::chrono::milliseconds timeout = GATE_TIMEOUT);
  // The Gate per-contract query behind has_contract(Exchange::GATE, …).
  bool gate_has_contract(const std::string& market);

 private:
  // Calls `on_match` for each enabled exchange having the coin, in order, until it returns
  // false. Failed exchanges are reported and passed over; thrown only when nothing matched.
  template <typename OnMatch>
  void walk_markets(const std::string& symbol, OnMatch on_match);
  VenueMarket& venue(settings::Exchange exchange);

  std::unique_ptr<core::HttpSession> owned_session_;
  core::HttpSession* session_;
  core::Sleeper* sleeper_;
  core::Endpoints endpoints_;
  FuturesTimeouts timeouts_;
  SharedFetching shared_;
  std::stop_token stop_;
  std::vector<settings::Exchange> enabled_exchanges_;
  std::map<settings::Exchange, std::unique_ptr<VenueMarket>> venues_;
  LookupFailureReport report_lookup_failure_;
};

// The first candle, in sequence order, at or after `target` cut down to its whole minute;
// absent when there is none. `candles` must be in ascending time order (binary search).
std::optional<Candle> candle_at_or_after(const std::vector<Candle>& candles, core::DateTime target);
// The candles with start ≤ time ≤ end, in the order given.
std::vector<Candle> candles_between(const std::vector<Candle>& candles, core::DateTime start, core::DateTime end);
// fetch_candles over [center − before_minutes, center + after_minutes].
std::vector<Candle> fetch_range_with_buffer(FuturesExchangeClient& client, const ExchangeMarket& market,
                                            core::DateTime center, int before_minutes, int after_minutes);

}  // namespace kestovan::market
