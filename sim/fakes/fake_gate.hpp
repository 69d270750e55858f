#pragma once
// Loopback fake of Gate's APIv4 USDT futures, on a primary and a futures-only host.
//
// - Gate has no envelope: the body is the object or array itself; errors are non-2xx with
//   {"label","message"}. Times in seconds. A candle request covering more than 1000 points
//   is refused (400 INVALID_PARAM_VALUE "Candlestick range too broad…"), and so is one
//   whose `from` lies more than 10000 minutes before the fake's now ("Candlestick too long
//   ago…"). Both hosts serve the same data under /api/v4.
//
// Trading:
// - Gate: dual_mode switches only while no position is held (400 POSITION_HOLDING);
//   single and dual_comp margin-mode and leverage paths each refuse the other mode; orders
//   follow the documented signed-size and reduce-only meaning (POSITION_EMPTY "Position is
//   empty" when reducing nothing); price_orders take auto_size close_long/close_short in
//   dual mode and close = true (no auto_size) in single mode, rule 1 above and rule 2
//   below the price; with order_type close-long-position / close-short-position they are
//   the position's TP/SL and go when it closes, without it they outlive the position and
//   may close a later one. Created orders answer 201 with size, left, finish_as and
//   fill_price as filled (a thin book fills in part or not at all); GET orders/{id}
//   answers an order by its id or its text (404 ORDER_NOT_FOUND when there is none).
//   position_close lists closed positions newest first (from/to in seconds, limit ≤ 1000,
//   offset), with the text of the order that closed it (a trigger's own text when one
//   fired) and the closing price as long_price of a short, short_price of a long.
//

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_exchange_state.hpp"

namespace kestovan::fakes {

class FakeGate : public FakeExchangeState {
 public:
  enum class Host { primary, futures };

  static constexpr const char* CONTRACTS_PATH = "/api/v4/futures/usdt/contracts";
  static constexpr const char* CANDLES_PATH = "/api/v4/futures/usdt/candlesticks";
  static constexpr int MAX_CANDLE_POINTS = 1000;
  static constexpr int MAX_CANDLE_AGE_POINTS = 10000;
  static constexpr const char* RANGE_TOO_BROAD =
      "Candlestick range too broad. Maximum 1000 data points are allowed per request";
  static constexpr const char* TOO_LONG_AGO = "Candlestick too long ago. Maximum 10000 points recently are allowed";
  static constexpr const char* ACCOUNTS_PATH = "/api/v4/futures/usdt/accounts";
  static constexpr const char* TICKERS_PATH = "/api/v4/futures/usdt/tickers";
  static constexpr const char* DUAL_MODE_PATH = "/api/v4/futures/usdt/dual_mode";
  static constexpr const char* ORDERS_PATH = "/api/v4/futures/usdt/orders";  // + "/{id or text}": one order
  static constexpr const char* PRICE_ORDERS_PATH = "/api/v4/futures/usdt/price_orders";
  static constexpr const char* POSITIONS_PATH = "/api/v4/futures/usdt/positions";
  static constexpr const char* POSITION_CLOSE_PATH = "/api/v4/futures/usdt/position_close";
  static constexpr const char* CROSS_MODE_PATH = "/api/v4/futures/usdt/positions/cross_mode";
  static constexpr const char* DUAL_CROSS_MODE_PATH = "/api/v4/futures/usdt/dual_comp/positions/cross_mode";
  // POSITIONS_PATH + "/{contract}/leverage", and the dual_comp twin
  static std::string leverage_path(const std::string& contract, bool dual);
  static constexpr const char* HOLDING_POSITION = "user has holding position, dual mode cannot be changed";
  static constexpr double TIMESTAMP_TOLERANCE_S = 60.0;

  // Port 0: an ephemeral one.
  explicit FakeGate(int primary_port = 0, int futures_port = 0);

  // "http://127.0.0.1:PORT/api/v4": what core::Endpoints::gate / gate_futures hold.
  std::string base_url(Host host) const;
  FakeHttpServer& server(Host host) { return host == Host::primary ? primary_ : futures_; }
  // CONTRACTS_PATH + "/" + name
  static std::string contract_path(const std::string& name);

  // `status`: prelaunch, trading, delisting, delisted.
  void add_contract(const std::string& name, const std::string& status = "trading", bool in_delisting = false);
  // Status of the CONTRACT_NOT_FOUND answer for an unknown contract (404 unless set).
  void set_unknown_contract_status(int status);
  // The fake's clock (epoch seconds) for the 10000-point age limit. Unset: one minute after
  // the latest candle of any contract.
  void set_now(std::int64_t epoch_seconds);
  void queue_replies(Host host, const std::string& path, std::vector<Reply> replies);
  // Every request to `host` gets `reply` (absent: normal service again).
  void set_host_reply(Host host, std::optional<Reply> reply);

  std::vector<RecordedRequest> requests(Host host) const { return server(host).requests(); }
  std::vector<RecordedRequest> requests(Host host, std::string_view path) const;

  // {"label":label,"message":message} with `status`.
  static Reply failure(const std::string& label, const std::string& message, int status = 400);
  // HTTP 429 TOO_MANY_REQUESTS.
  static Reply rate_limited();

  // ---- Private interface (primary host only, as the client uses it) ----
  // Reported as in_dual_mode; false (one-way) by default.
  void set_dual_mode(bool dual_mode);
  // Serves a private path: checked as described above, then queued replies, then `handler`.
  void on_private(const std::string& method, PathMatch path, KeyUse use, PrivateHandler handler);

  // ---- Trading state beyond FakeExchangeState ----
  bool dual_mode() const;
  // "ISOLATED" or "CROSS" as last set for the contract (absent when never set).
  std::optional<std::string> margin_mode(const std::string& contract) const;
  std::optional<std::string> leverage(const std::string& contract) const;

 private:
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) override;
  Reply serve_accounts(const RecordedRequest& request, const FakeApiKey& key) const;
  Reply serve_tickers(const RecordedRequest& request) const;
  Reply switch_dual_mode(const RecordedRequest& request);
  Reply set_margin_mode(const RecordedRequest& request, bool dual_path);
  Reply set_leverage(const RecordedRequest& request, bool dual_path);
  Reply place_order(const RecordedRequest& request);
  Reply place_price_order(const RecordedRequest& request);
  Reply order_by_id(const RecordedRequest& request);
  Reply list_positions() const;
  Reply position_close(const RecordedRequest& request) const;
  nlohmann::ordered_json position_row(const std::string& contract, const std::string& side) const;

  struct Contract {
    std::string name;
    std::string status;
    bool in_delisting = false;
  };

  const FakeHttpServer& server(Host host) const { return host == Host::primary ? primary_ : futures_; }
  void route(FakeHttpServer& server, Host host);
  Reply serve(Host host, const RecordedRequest& request);
  Reply serve_contracts() const;
  Reply serve_contract(const std::string& name) const;
  Reply serve_candles(const RecordedRequest& request) const;
  std::int64_t now_locked() const;

  std::vector<Contract> contracts_;
  int unknown_contract_status_ = 404;
  std::optional<std::int64_t> now_;
  std::map<Host, QueuedReplies> queued_;
  std::map<Host, Reply> host_replies_;
  bool dual_mode_ = false;
  std::map<std::string, std::string> margin_modes_;
  std::map<std::string, std::string> leverage_;
  std::int64_t next_order_id_ = 58828225842;
  FakeHttpServer primary_;  // last two: stop serving before the state above goes away
  FakeHttpServer futures_;
};

}  // namespace kestovan::fakes
