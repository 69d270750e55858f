#pragma once
// Loopback fakes of the futures exchanges' public market data: FakeBitget (v2 mix),
// FakeBybit (v5 linear) and FakeGate (APIv4 USDT futures, primary and futures-only host).
//
// They answer like the real interfaces (tests/support has no other source of truth than
// the exchanges' documented and observed behaviour):
// - Bitget wraps every answer in {"code","msg","requestTime","data"}; "00000" is success,
//   errors come with HTTP 400 and data null. Candle rows are arrays of strings, times in
//   ms, oldest first, at most 200 per page, the rows at or before endTime.
// - Bybit wraps in {"retCode","retMsg","result","retExtInfo","time"} and answers business
//   errors with HTTP 200. Klines come newest first (limit 1–1000, default 200, the rows at
//   or before end); instruments-info lists only "Trading" instruments unless `status` is
//   given, paged by an opaque cursor.
// - Gate has no envelope: the body is the object or array itself; errors are non-2xx with
//   {"label","message"}. Times in seconds. A candle request covering more than 1000 points
//   is refused (400 INVALID_PARAM_VALUE "Candlestick range too broad…"), and so is one
//   whose `from` lies more than 10000 minutes before the fake's now ("Candlestick too long
//   ago…"). Both hosts serve the same data under /api/v4.
//
// Every fake records the requests it received, and a test can queue replies for a path
// (404, 5xx, delayed replies for time-outs, dropped connections, failure envelopes) that
// answer before the normal service, one per request. Overlapping pages: a set overlap
// makes each candle page reach that many minutes beyond the asked boundary.
//
// Private interfaces. Each fake keeps one USDT futures account and the API keys that may
// use it, and checks every private request the way the exchange does, from the request
// exactly as received (raw path, raw query, raw body): the auth headers are present, the
// timestamp is fresh against the machine clock (Bitget ±30 s, Bybit recv window, Gate
// ±60 s), the key is known, the signature recomputed from what arrived matches, Bitget's
// passphrase is the key's, and a read-only key is refused on paths that write. A refusal
// answers in the exchange's own shape (Bitget HTTP 400 code/msg such as 40009 "sign
// signature error"; Bybit HTTP 200 retCode such as 10004; Gate 401 INVALID_SIGNATURE
// "Signature mismatch") and is listed by auth_refusals(). Only an accepted request meets
// the queued replies and then the path's handler, which runs with the fake's mutex held.
// New private paths are added with one on_private(…) line and one handler each.
//
// Trading. Each fake keeps positions per contract and side (FakeBook), a last price per
// contract set by the test (tickers answer from it; no price = an empty ticker), fills
// market orders at that price (in part where set_depth makes the book thin) and keeps them
// for the order queries, honours reduce-only, and fires take-profit, stop-loss and
// trigger orders when a new price reaches them, closing the position:
// - Bitget: hedge mode (default) names the position with `side` + `tradeSide` (close short
//   = sell + close); one-way mode takes `side` as the direction, ignores `tradeSide`, and
//   closes with the opposite side and reduceOnly "YES". Closing a side without a position
//   is 22002 "No position to close". place-pos-tpsl takes holdSide long/short in hedge and
//   buy/sell in one-way mode, needs a position, refuses triggers on the wrong side of the
//   price and prices off the contract's tick (priceEndStep × 10^-pricePlace, 40808); a
//   stop-loss with an execute price becomes a limit order that does not fill when the
//   price jumps past it. all-position reports posMode. order/detail answers an order by
//   orderId or clientOid (400 40109 when there is none).
// - Bybit: position mode per symbol (one-way by default); switch-mode and set-leverage
//   answer 110025 "Position mode is not modified" / 110043 "leverage not modified" when
//   nothing changes; orders need positionIdx 1/2 in hedge mode and 0 in one-way mode; a
//   reduce-only order on nothing is 110017; TP/SL attached to an order are checked
//   against the price and fire on it (only once something filled). position/list serves
//   one page of `limit` rows; order/realtime lists the order with the asked orderLinkId or
//   orderId (an empty list when there is none).
// - Gate: dual_mode switches only while no position is held (400 POSITION_HOLDING);
//   single and dual_comp margin-mode and leverage paths each refuse the other mode; orders
//   follow the documented signed-size and reduce-only meaning (POSITION_EMPTY "Position is
//   empty" when reducing nothing); price_orders take auto_size close_long/close_short in
//   dual mode and close = true (no auto_size) in single mode, rule 1 above and rule 2
//   below the price. Created orders answer 201; GET orders/{id} answers an order by its id
//   or its text (404 ORDER_NOT_FOUND when there is none).
//
// All members may be called from the test thread while requests are served.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.hpp"

namespace kestovan::testing {

// One one-minute candle as the fakes serve it. Times are UTC epoch seconds.
struct FakeCandle {
  std::int64_t open_time = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  double volume = 0.0;
};

// Consecutive minutes from `first_open_time`, one per close: open = the previous close (the
// first candle opens at its own close), high and low 0.1 % beyond the body.
std::vector<FakeCandle> candles_from_prices(std::int64_t first_open_time, const std::vector<double>& closes);
// `count` minutes from `first_open_time` with closes first_close, first_close + step, …
std::vector<FakeCandle> minute_candles(std::int64_t first_open_time, int count, double first_close = 100.0,
                                       double step = 0.01);

// Replies queued per exact request path. The owning fake guards it with its mutex.
class QueuedReplies {
 public:
  // A queued placeholder that lets the fake answer normally, so that a test can fail the
  // second page: {pass_through(), Reply::json("…", 500)}.
  static Reply pass_through();
  // A queued placeholder for a private path: the fake serves the request (an order goes
  // through) and then closes the connection without the answer.
  static Reply served_then_dropped();
  static bool is_served_then_dropped(const Reply& reply);

  void add(const std::string& path, std::vector<Reply> replies);
  // The next queued reply for the path; absent when none is queued or the next one is a
  // pass-through (which it consumes). A served_then_dropped() comes back as it is.
  std::optional<Reply> take(const std::string& path);

 private:
  std::map<std::string, std::deque<Reply>> queued_;
};

// An API key a fake exchange accepts.
struct FakeApiKey {
  std::string api_key;
  std::string secret_key;
  std::string passphrase;  // Bitget only
  bool read_only = false;  // refused on paths that write
  // What Bybit's query-api reports for the key.
  std::string note;
  std::vector<std::string> contract_trade{"Order", "Position"};
  std::vector<std::string> derivatives{"DerivativesTrade"};
};

// The USDT figures of a fake futures account. Each fake reports them in its exchange's
// members (Bitget accountEquity/available…, Bybit totalEquity/coin walletBalance…, Gate
// total/available…).
struct FakeUsdtAccount {
  double wallet_balance = 1500.0;  // deposits, realised profit and fees
  double unrealised_pnl = 0.0;
  double position_margin = 0.0;  // initial margin held by open positions
  double order_margin = 0.0;     // margin held by open orders

  double equity() const { return wallet_balance + unrealised_pnl; }
  // Equity less the margins held, never below 0.
  double available() const;
};

// The keys of one fake and the refusals it gave. The owning fake guards it with its mutex.
class FakeKeyring {
 public:
  void add(FakeApiKey key);  // replaces a key of the same api_key
  const FakeApiKey* find(std::string_view api_key) const;
  void note_refusal(const RecordedRequest& request, std::string_view why);
  const std::vector<std::string>& refusals() const { return refusals_; }

 private:
  std::vector<FakeApiKey> keys_;
  std::vector<std::string> refusals_;
};

// Whether a private path only reads the account or changes it (a read-only key may read).
enum class KeyUse { read, write };

// One open position of a fake account.
struct FakePosition {
  std::string symbol;  // the exchange's contract name (XRPUSDT, XRP_USDT)
  std::string side;    // "long" or "short"
  double size = 0.0;   // above 0: coins on Bitget and Bybit, contracts on Gate
  double entry_price = 0.0;
};

// A take-profit, stop-loss or trigger order waiting at a fake exchange for its price.
struct FakeTrigger {
  std::string symbol;
  std::string side;             // the side of the position it closes
  std::string kind;             // "tp", "sl", or a Gate order text
  double trigger_price = 0.0;
  bool fires_rising = false;    // fires when the price rises to the trigger, else when it falls to it
  double execute_price = 0.0;   // 0: closes at market; else a limit order at this price
};

// A market order as a fake received it, with what filled of it.
struct FakeOrder {
  std::string id;         // the exchange's order id
  std::string client_id;  // the caller's own id: Bitget clientOid, Bybit orderLinkId, Gate text
  std::string symbol;
  std::string side;       // as the order named it (buy/sell, Buy/Sell; Gate: by the size's sign)
  double size = 0.0;      // asked, above 0
  double filled = 0.0;
  double fill_price = 0.0;
  bool reduce_only = false;
};

// Positions per symbol and side, the last price per symbol, the triggers on them, and the
// market orders received. Market orders fill at the last price, or in a thin book (set_depth)
// at most its quantity at its price, the rest cancelled as an immediate-or-cancel order is.
// A fired trigger closes its position at market, or leaves a limit order that fills only
// once the price comes back to it (a limit stop-loss does not fill in a spike past it). The
// owning fake guards it with its mutex.
class FakeBook {
 public:
  std::optional<double> price(const std::string& symbol) const;
  // Fills the resting limits and fires the triggers that the new price reaches.
  void set_price(const std::string& symbol, double price);
  double size(const std::string& symbol, const std::string& side) const;
  // A position grows at `fill_price`, else at the last price.
  void open(const std::string& symbol, const std::string& side, double size,
            std::optional<double> fill_price = std::nullopt);
  void set_depth(const std::string& symbol, double quantity, double price);
  // (filled, price) of a market order of `size` on `symbol`.
  std::pair<double, double> market_fill(const std::string& symbol, double size) const;
  void record(FakeOrder order);
  // The order with this order id or client id; null when none.
  const FakeOrder* order(const std::string& id) const;
  // Reduces the position by at most `size` and returns by how much; a flat position drops
  // its triggers.
  double reduce(const std::string& symbol, const std::string& side, double size);
  std::vector<FakePosition> positions() const;
  bool flat() const { return positions_.empty(); }
  void add_trigger(FakeTrigger trigger);
  const std::vector<FakeTrigger>& triggers() const { return triggers_; }
  const std::vector<FakeTrigger>& resting_limits() const { return resting_; }

 private:
  std::vector<FakePosition> positions_;
  std::map<std::string, double> prices_;
  std::vector<FakeTrigger> triggers_;
  std::vector<FakeTrigger> resting_;
  std::map<std::string, std::pair<double, double>> depth_;  // symbol → (quantity, price)
  std::vector<FakeOrder> orders_;
};


// What every fake exchange keeps (keys, account, prices, positions, trigger orders, contract
// fields), behind the one mutex its request handlers also hold.
class FakeExchangeState {
 public:
  // The last traded price of a contract: tickers, market fills and triggers use it.
  void set_price(const std::string& symbol, double price);
  // Puts a position on the account as if an order had filled at the current price.
  void set_position(const std::string& symbol, const std::string& side, double size);
  // A thin book: each market order on the symbol fills at most `quantity` (0: nothing), at
  // `price`.
  void set_depth(const std::string& symbol, double quantity, double price);
  double position_size(const std::string& symbol, const std::string& side) const;
  std::vector<FakePosition> positions() const;
  std::vector<FakeTrigger> triggers() const;
  std::vector<FakeTrigger> resting_limits() const;
  // Members merged into the contract's public row (a null member removes it).
  void set_contract_fields(const std::string& symbol, nlohmann::ordered_json fields);

  // The API keys the fake knows and the USDT account its balance endpoints report.
  void add_api_key(FakeApiKey key);
  void set_account(const FakeUsdtAccount& account);
  FakeUsdtAccount account() const;
  // Every refused private request, one line each, e.g.
  // "GET /api/v2/mix/account/accounts: 40009 sign signature error".
  std::vector<std::string> auth_refusals() const;

 protected:
  mutable std::mutex mutex_;
  FakeKeyring keys_;
  FakeUsdtAccount account_;
  FakeBook book_;
  std::map<std::string, nlohmann::ordered_json> contract_fields_;
};

class FakeBitget : public FakeExchangeState {
 public:
  static constexpr const char* CONTRACTS_PATH = "/api/v2/mix/market/contracts";
  static constexpr const char* CANDLES_PATH = "/api/v2/mix/market/history-candles";
  static constexpr int MAX_CANDLE_LIMIT = 200;
  static constexpr const char* ACCOUNTS_PATH = "/api/v2/mix/account/accounts";
  static constexpr const char* TICKER_PATH = "/api/v2/mix/market/ticker";
  static constexpr const char* SET_LEVERAGE_PATH = "/api/v2/mix/account/set-leverage";
  static constexpr const char* PLACE_ORDER_PATH = "/api/v2/mix/order/place-order";
  static constexpr const char* POS_TPSL_PATH = "/api/v2/mix/order/place-pos-tpsl";
  static constexpr const char* ALL_POSITIONS_PATH = "/api/v2/mix/position/all-position";
  static constexpr const char* ORDER_DETAIL_PATH = "/api/v2/mix/order/detail";
  static constexpr const char* NO_POSITION_TO_CLOSE = "No position to close";  // code 22002
  static constexpr std::int64_t TIMESTAMP_TOLERANCE_MS = 30'000;

  FakeBitget();

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // `symbol_status`: normal, listed, maintain, limit_open, restrictedAPI, off.
  void add_contract(const std::string& symbol, const std::string& symbol_status = "normal");
  // The candle history of a symbol, any order (served sorted by time).
  void set_candles(const std::string& symbol, std::vector<FakeCandle> candles);
  void set_page_overlap(int minutes);
  void queue_replies(const std::string& path, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // {"code":code,"msg":msg,"requestTime":…,"data":null} with `status`.
  static Reply failure(const std::string& code, const std::string& msg, int status = 400);

  // ---- Private interface ----
  // "hedge_mode" (the default) or "one_way_mode", reported as posMode.
  void set_position_mode(const std::string& mode);
  // Serves a private path: checked as described above, then queued replies, then `handler`,
  // called with the fake's mutex held (it must not call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

  // ---- Trading state beyond FakeExchangeState ----
  std::optional<std::string> leverage(const std::string& symbol) const;

 private:
  Reply serve(const RecordedRequest& request);
  Reply serve_contracts(const RecordedRequest& request) const;
  nlohmann::ordered_json contract_row(const std::string& symbol, const std::string& status) const;
  std::optional<double> price_tick(const std::string& symbol) const;
  Reply serve_ticker(const RecordedRequest& request) const;
  Reply place_order(const RecordedRequest& request);
  Reply place_pos_tpsl(const RecordedRequest& request);
  Reply all_positions(const RecordedRequest& request) const;
  Reply order_detail(const RecordedRequest& request) const;
  Reply serve_candles(const RecordedRequest& request) const;

  // The key of a request that passes every check, else null with `refusal` set.
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal);
  Reply serve_accounts(const RecordedRequest& request, const FakeApiKey& key) const;

  std::string position_mode_ = "hedge_mode";
  std::map<std::string, std::string> leverage_;
  int next_order_id_ = 1;
  std::vector<std::pair<std::string, std::string>> contracts_;  // symbol, status
  std::map<std::string, std::vector<FakeCandle>> candles_;
  int overlap_minutes_ = 0;
  QueuedReplies queued_;
  FakeHttpServer server_;  // last: stops serving before the state above goes away
};

class FakeBybit : public FakeExchangeState {
 public:
  static constexpr const char* INSTRUMENTS_PATH = "/v5/market/instruments-info";
  static constexpr const char* KLINE_PATH = "/v5/market/kline";
  static constexpr int MAX_LIMIT = 1000;
  static constexpr const char* WALLET_BALANCE_PATH = "/v5/account/wallet-balance";
  static constexpr const char* QUERY_API_PATH = "/v5/user/query-api";
  static constexpr const char* TICKERS_PATH = "/v5/market/tickers";
  static constexpr const char* SWITCH_MODE_PATH = "/v5/position/switch-mode";
  static constexpr const char* SET_LEVERAGE_PATH = "/v5/position/set-leverage";
  static constexpr const char* ORDER_CREATE_PATH = "/v5/order/create";
  static constexpr const char* POSITION_LIST_PATH = "/v5/position/list";
  static constexpr const char* ORDER_REALTIME_PATH = "/v5/order/realtime";
  static constexpr const char* ZERO_POSITION = "current position is zero, cannot fix reduce-only order qty";  // 110017
  static constexpr const char* SIGN_ERROR = "Error sign, please check your signature generation algorithm.";

  FakeBybit();

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // `status`: Trading, PreLaunch, Settling, Delivering, Closed.
  void add_instrument(const std::string& symbol, const std::string& status = "Trading");
  // At most this many instruments per page whatever `limit` asks, so that paging shows
  // without a thousand instruments.
  void set_instruments_page_cap(int count);
  void set_candles(const std::string& symbol, std::vector<FakeCandle> candles);
  void set_page_overlap(int minutes);
  void queue_replies(const std::string& path, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // HTTP 200 {"retCode":code,"retMsg":msg,"result":{},"retExtInfo":{},"time":…}
  static Reply failure(int ret_code, const std::string& ret_msg);

  // ---- Private interface ----
  // Live 10004 replies have been seen to quote the text the server signed, API key
  // included: "… origin_string[{text}]". Off by default.
  void set_sign_error_echo(bool echo);
  // Serves a private path: checked as described above, then queued replies, then `handler`,
  // called with the fake's mutex held (it must not call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

  // ---- Trading state beyond FakeExchangeState ----
  // Position mode per symbol: one-way (the exchange's default) or both sides.
  void set_hedge_mode(const std::string& symbol, bool hedge);
  bool hedge_mode(const std::string& symbol) const;

 private:
  Reply serve(const RecordedRequest& request);
  Reply serve_instruments(const RecordedRequest& request) const;
  Reply serve_tickers(const RecordedRequest& request) const;
  Reply switch_mode(const RecordedRequest& request);
  Reply set_leverage(const RecordedRequest& request);
  Reply create_order(const RecordedRequest& request);
  Reply position_list(const RecordedRequest& request) const;
  Reply order_realtime(const RecordedRequest& request) const;
  Reply serve_kline(const RecordedRequest& request) const;

  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal);
  Reply serve_wallet_balance(const RecordedRequest& request, const FakeApiKey& key) const;
  Reply serve_query_api(const RecordedRequest& request, const FakeApiKey& key) const;

  bool sign_error_echo_ = false;
  std::set<std::string> hedge_symbols_;
  std::map<std::string, std::string> leverage_;
  int next_order_id_ = 1;
  std::vector<std::pair<std::string, std::string>> instruments_;  // symbol, status
  std::optional<int> instruments_page_cap_;
  std::map<std::string, std::vector<FakeCandle>> candles_;
  int overlap_minutes_ = 0;
  QueuedReplies queued_;
  FakeHttpServer server_;  // last
};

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
  static constexpr const char* CROSS_MODE_PATH = "/api/v4/futures/usdt/positions/cross_mode";
  static constexpr const char* DUAL_CROSS_MODE_PATH = "/api/v4/futures/usdt/dual_comp/positions/cross_mode";
  // POSITIONS_PATH + "/{contract}/leverage", and the dual_comp twin
  static std::string leverage_path(const std::string& contract, bool dual);
  static constexpr const char* HOLDING_POSITION = "user has holding position, dual mode cannot be changed";
  static constexpr double TIMESTAMP_TOLERANCE_S = 60.0;

  FakeGate();

  // "http://127.0.0.1:PORT/api/v4": what core::Endpoints::gate / gate_futures hold.
  std::string base_url(Host host) const;
  FakeHttpServer& server(Host host) { return host == Host::primary ? primary_ : futures_; }
  // CONTRACTS_PATH + "/" + name
  static std::string contract_path(const std::string& name);

  // `status`: prelaunch, trading, delisting, delisted.
  void add_contract(const std::string& name, const std::string& status = "trading", bool in_delisting = false);
  // Status of the CONTRACT_NOT_FOUND answer for an unknown contract (404 unless set).
  void set_unknown_contract_status(int status);
  void set_candles(const std::string& contract, std::vector<FakeCandle> candles);
  // The fake's clock (epoch seconds) for the 10000-point age limit. Unset: one minute after
  // the latest candle of any contract.
  void set_now(std::int64_t epoch_seconds);
  void set_page_overlap(int minutes);
  void queue_replies(Host host, const std::string& path, std::vector<Reply> replies);
  // Every request to `host` gets `reply` (absent: normal service again).
  void set_host_reply(Host host, std::optional<Reply> reply);

  std::vector<RecordedRequest> requests(Host host) const { return server(host).requests(); }
  std::vector<RecordedRequest> requests(Host host, std::string_view path) const;

  // {"label":label,"message":message} with `status`.
  static Reply failure(const std::string& label, const std::string& message, int status = 400);

  // ---- Private interface (primary host only, as the client uses it) ----
  // Reported as in_dual_mode; false (one-way) by default.
  void set_dual_mode(bool dual_mode);
  // Serves a private path: checked as described above, then queued replies, then `handler`,
  // called with the fake's mutex held (it must not call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;
  void on_private(const std::string& method, PathMatch path, KeyUse use, PrivateHandler handler);

  // ---- Trading state beyond FakeExchangeState ----
  bool dual_mode() const;
  // "ISOLATED" or "CROSS" as last set for the contract (absent when never set).
  std::optional<std::string> margin_mode(const std::string& contract) const;
  std::optional<std::string> leverage(const std::string& contract) const;

 private:
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal);
  Reply serve_accounts(const RecordedRequest& request, const FakeApiKey& key) const;
  Reply serve_tickers(const RecordedRequest& request) const;
  Reply switch_dual_mode(const RecordedRequest& request);
  Reply set_margin_mode(const RecordedRequest& request, bool dual_path);
  Reply set_leverage(const RecordedRequest& request, bool dual_path);
  Reply place_order(const RecordedRequest& request);
  Reply place_price_order(const RecordedRequest& request);
  Reply order_by_id(const RecordedRequest& request) const;
  Reply list_positions() const;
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
  std::map<std::string, std::vector<FakeCandle>> candles_;
  std::optional<std::int64_t> now_;
  int overlap_minutes_ = 0;
  std::map<Host, QueuedReplies> queued_;
  std::map<Host, Reply> host_replies_;
  bool dual_mode_ = false;
  std::map<std::string, std::string> margin_modes_;
  std::map<std::string, std::string> leverage_;
  std::int64_t next_order_id_ = 58828225842;
  FakeHttpServer primary_;  // last two: stop serving before the state above goes away
  FakeHttpServer futures_;
};

}  // namespace kestovan::testing
