#pragma once
// What every loopback fake exchange keeps and how it checks private requests: queued
// replies, API keys, the USDT account, positions, prices, trigger orders and market orders
// (FakeBook), behind one mutex (FakeExchangeState). The venue fakes (fake_bitget.hpp,
// fake_bybit.hpp, fake_gate.hpp) build on it; fake_exchanges.hpp includes all three.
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
// contract set by its owner (tickers answer from it; no price = an empty ticker), fills
// market orders at that price moved against the taker by the slippage fraction (in part
// where set_depth makes the book thin, at the depth's own price) and keeps them for the order
// queries, honours reduce-only, and fires the take-profit and stop-loss triggers that a new
// price reaches, at that price (a limit stop-loss rests until the price comes back). A
// position that goes flat becomes a closed-position record (average entry and exit price,
// size, open and close time, what closed it), which the venues' history queries answer.
//
// All members may be called from any thread while requests are served.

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

#include "fakes/fake_http_server.hpp"

namespace kestovan::fakes {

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

// Replies queued per request path: an exact path, or one ending in "*" for every path it
// begins (an exact queue that holds replies goes first). The owning fake guards it with its
// mutex.
class QueuedReplies {
 public:
  // A queued placeholder that lets the fake answer normally, so that a test can fail the
  // second page: {pass_through(), Reply::json("…", 500)}.
  static Reply pass_through();
  // For a private path: the fake serves the request (an order goes through) and `answer`
  // goes out in place of its answer (a drop, an error status, a cut or a late answer).
  static Reply served_then(Reply answer);
  static Reply served_then_dropped();

  void add(const std::string& path, std::vector<Reply> replies);
  // The next queued reply for the path; absent when none is queued or the next one is a
  // pass-through (which it consumes). A served_then() reply comes back as it is.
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
  std::int64_t opened_at_ms = 0;  // UTC epoch milliseconds of the first fill
  double closed_size = 0.0;       // reduced so far, and its value at the reducing fills
  double closed_value = 0.0;
};

// A position that went flat, as the venues' closed-position histories report it.
struct FakeClosedPosition {
  std::string symbol;
  std::string side;  // "long" or "short"
  double size = 0.0;  // the size closed over the position's life
  double entry_price = 0.0;
  double exit_price = 0.0;  // average of the reducing fills
  std::int64_t opened_at_ms = 0;
  std::int64_t closed_at_ms = 0;  // UTC epoch milliseconds of the last reducing fill
  // What made it flat: "tp" or "sl" (a trigger, under its kind or Gate text), "close" (an
  // order), "limit" (a resting stop-loss limit).
  std::string closed_by;
};

// A take-profit, stop-loss or trigger order waiting at a fake exchange for its price.
struct FakeTrigger {
  std::string symbol;
  std::string side;  // the side of the position it closes
  std::string kind;  // "tp", "sl", or a Gate order text
  double trigger_price = 0.0;
  bool fires_rising = false;   // fires when the price rises to the trigger, else when it falls to it
  double execute_price = 0.0;  // 0: closes at market; else a limit order at this price
  // Goes with its position: dropped once that position is flat (Bitget and Bybit position
  // TP/SL, Gate's close-long-position / close-short-position). A plain Gate price order
  // outlives the position and fires against whatever position of its side is held then.
  bool with_position = true;
};

// A market order as a fake received it, with what filled of it.
struct FakeOrder {
  std::string id;         // the exchange's order id
  std::string client_id;  // the caller's own id: Bitget clientOid, Bybit orderLinkId, Gate text
  std::string symbol;
  std::string side;   // as the order named it (buy/sell, Buy/Sell; Gate: by the size's sign)
  double size = 0.0;  // asked, above 0
  double filled = 0.0;
  double fill_price = 0.0;
  bool reduce_only = false;
  int hidden_lookups = 0;  // order lookups still to answer "no such order" (set_order_lookup_delay)
};

// Closed positions of `symbol` (all when empty) closed within [from_ms, to_ms], newest first.
std::vector<FakeClosedPosition> closed_between(const std::vector<FakeClosedPosition>& closed,
                                               const std::string& symbol, std::int64_t from_ms, std::int64_t to_ms);
// Realised profit of a closed position in its size unit × price.
double closed_pnl(const FakeClosedPosition& position);

// Positions per symbol and side, the last price per symbol, the triggers on them, and the
// market orders received. Market orders fill at the last price, or in a thin book (set_depth)
// at most its quantity at its price, the rest cancelled as an immediate-or-cancel order is.
// A fired trigger closes its position at market, or leaves a limit order that fills only
// once the price comes back to it (a limit stop-loss does not fill in a spike past it). The
// owning fake guards it with its mutex.
class FakeBook {
 public:
  // A slippage that tells a fill from the last price: 5 bps, a few ticks of a 0.0001 tick
  // at the prices the tests use. Market orders fill at the last price until it is set.
  static constexpr double TYPICAL_SLIPPAGE = 0.0005;

  std::optional<double> price(const std::string& symbol) const;
  // Fills the resting limits and fires the triggers that the new price reaches.
  void set_price(const std::string& symbol, double price);
  double size(const std::string& symbol, const std::string& side) const;
  // A position grows at `fill_price`, else at the last price.
  void open(const std::string& symbol, const std::string& side, double size,
            std::optional<double> fill_price = std::nullopt);
  void set_depth(const std::string& symbol, double quantity, double price);
  void set_slippage(double fraction) { slippage_ = fraction; }
  // The clock of fills and closed-position records: UTC epoch milliseconds.
  void set_clock(std::function<std::int64_t()> now_ms) { clock_ = std::move(now_ms); }
  std::int64_t now_ms() const;
  // (filled, price) of a market order of `size` on `symbol` that buys or sells.
  std::pair<double, double> market_fill(const std::string& symbol, double size, bool buys) const;
  // Keeps the order, hidden from the next set_lookup_delay() lookups.
  void record(FakeOrder order);
  // An order lookup: the order with this order id or client id; null when none, or while it
  // is still hidden from lookups (each such lookup counts).
  const FakeOrder* look_up(const std::string& id);
  void set_lookup_delay(int lookups) { lookup_delay_ = lookups; }
  const std::vector<FakeOrder>& orders() const { return orders_; }
  // Reduces the position by at most `size` at `price` and returns by how much; a flat
  // position drops the triggers that go with it and becomes a closed-position record.
  double reduce(const std::string& symbol, const std::string& side, double size, double price,
                const std::string& closed_by = "close");
  std::vector<FakePosition> positions() const;
  // Oldest first.
  const std::vector<FakeClosedPosition>& closed_positions() const { return closed_; }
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
  std::vector<FakeClosedPosition> closed_;
  int lookup_delay_ = 0;
  double slippage_ = 0.0;
  std::function<std::int64_t()> clock_;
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
  // The market orders that went through, in arrival order.
  std::vector<FakeOrder> orders() const;
  // The fraction market orders fill beyond the last price, against the taker (0: at it).
  void set_slippage(double fraction);
  // The clock that stamps fills and closed positions (UTC epoch ms); the machine's unless set.
  void set_clock(std::function<std::int64_t()> now_ms);
  // Positions that went flat, oldest first.
  std::vector<FakeClosedPosition> closed_positions() const;
  // Orders received from now on are unknown to the first `lookups` order lookups about
  // them, as an order that reaches the book a moment after its answer was lost.
  void set_order_lookup_delay(int lookups);
  // Members merged into the contract's public row (a null member removes it).
  void set_contract_fields(const std::string& symbol, nlohmann::ordered_json fields);

  // The API keys the fake knows and the USDT account its balance endpoints report.
  void add_api_key(FakeApiKey key);
  void set_account(const FakeUsdtAccount& account);
  FakeUsdtAccount account() const;
  // Every refused private request, one line each, e.g.
  // "GET /api/v2/mix/account/accounts: 40009 sign signature error".
  std::vector<std::string> auth_refusals() const;

  // The candle history of a contract, any order (served sorted by time).
  void set_candles(const std::string& symbol, std::vector<FakeCandle> candles);
  // Each candle page reaches this many minutes beyond the asked boundary.
  void set_page_overlap(int minutes);

  // Serves a private path after its checks, called with the fake's mutex held (it must not
  // call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;

  FakeExchangeState() = default;
  virtual ~FakeExchangeState() = default;
  FakeExchangeState(const FakeExchangeState&) = delete;
  FakeExchangeState& operator=(const FakeExchangeState&) = delete;

 protected:
  // The key of a request that passes every check of the venue, else null with `refusal`
  // set. Called with the mutex held.
  virtual const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) = 0;
  // The server handler of a private path: with the mutex held, `early` answers first when
  // it gives a reply, then the request is checked by authenticate(), then a queued reply
  // for the path (served_then_dropped() serves and drops the answer), then `handler`.
  FakeHttpServer::Handler private_route(KeyUse use, QueuedReplies& queued, PrivateHandler handler,
                                        std::function<std::optional<Reply>()> early = {});

  mutable std::mutex mutex_;
  FakeKeyring keys_;
  FakeUsdtAccount account_;
  FakeBook book_;
  std::map<std::string, nlohmann::ordered_json> contract_fields_;
  std::map<std::string, std::vector<FakeCandle>> candles_;
  int overlap_minutes_ = 0;
};

}  // namespace kestovan::fakes
