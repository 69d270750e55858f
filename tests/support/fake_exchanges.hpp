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
// All members may be called from the test thread while requests are served.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  void add(const std::string& path, std::vector<Reply> replies);
  // The next queued reply for the path; absent when none is queued or the next one is a
  // pass-through (which it consumes).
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

class FakeBitget {
 public:
  static constexpr const char* CONTRACTS_PATH = "/api/v2/mix/market/contracts";
  static constexpr const char* CANDLES_PATH = "/api/v2/mix/market/history-candles";
  static constexpr int MAX_CANDLE_LIMIT = 200;
  static constexpr const char* ACCOUNTS_PATH = "/api/v2/mix/account/accounts";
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
  void add_api_key(FakeApiKey key);
  void set_account(const FakeUsdtAccount& account);
  FakeUsdtAccount account() const;
  // "hedge_mode" (the default) or "one_way_mode", reported as posMode.
  void set_position_mode(const std::string& mode);
  // "GET /api/v2/mix/account/accounts: 40009 sign signature error", one per refusal.
  std::vector<std::string> auth_refusals() const;
  // Serves a private path: checked as described above, then queued replies, then `handler`,
  // called with the fake's mutex held (it must not call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

 private:
  Reply serve(const RecordedRequest& request);
  Reply serve_contracts(const RecordedRequest& request) const;
  Reply serve_candles(const RecordedRequest& request) const;

  // The key of a request that passes every check, else null with `refusal` set.
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal);
  Reply serve_accounts(const RecordedRequest& request, const FakeApiKey& key) const;

  mutable std::mutex mutex_;
  FakeKeyring keys_;
  FakeUsdtAccount account_;
  std::string position_mode_ = "hedge_mode";
  std::vector<std::pair<std::string, std::string>> contracts_;  // symbol, status
  std::map<std::string, std::vector<FakeCandle>> candles_;
  int overlap_minutes_ = 0;
  QueuedReplies queued_;
  FakeHttpServer server_;  // last: stops serving before the state above goes away
};

class FakeBybit {
 public:
  static constexpr const char* INSTRUMENTS_PATH = "/v5/market/instruments-info";
  static constexpr const char* KLINE_PATH = "/v5/market/kline";
  static constexpr int MAX_LIMIT = 1000;
  static constexpr const char* WALLET_BALANCE_PATH = "/v5/account/wallet-balance";
  static constexpr const char* QUERY_API_PATH = "/v5/user/query-api";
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
  void add_api_key(FakeApiKey key);
  void set_account(const FakeUsdtAccount& account);
  FakeUsdtAccount account() const;
  // Live 10004 replies have been seen to quote the text the server signed, API key
  // included: "… origin_string[{text}]". Off by default.
  void set_sign_error_echo(bool echo);
  // "GET /v5/account/wallet-balance: 10004 Error sign, …", one per refusal.
  std::vector<std::string> auth_refusals() const;
  // Serves a private path: checked as described above, then queued replies, then `handler`,
  // called with the fake's mutex held (it must not call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

 private:
  Reply serve(const RecordedRequest& request);
  Reply serve_instruments(const RecordedRequest& request) const;
  Reply serve_kline(const RecordedRequest& request) const;

  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal);
  Reply serve_wallet_balance(const RecordedRequest& request, const FakeApiKey& key) const;
  Reply serve_query_api(const RecordedRequest& request, const FakeApiKey& key) const;

  mutable std::mutex mutex_;
  FakeKeyring keys_;
  FakeUsdtAccount account_;
  bool sign_error_echo_ = false;
  std::vector<std::pair<std::string, std::string>> instruments_;  // symbol, status
  std::optional<int> instruments_page_cap_;
  std::map<std::string, std::vector<FakeCandle>> candles_;
  int overlap_minutes_ = 0;
  QueuedReplies queued_;
  FakeHttpServer server_;  // last
};

class FakeGate {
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
  void add_api_key(FakeApiKey key);
  void set_account(const FakeUsdtAccount& account);
  FakeUsdtAccount account() const;
  // Reported as in_dual_mode; false (one-way) by default.
  void set_dual_mode(bool dual_mode);
  // "GET /api/v4/futures/usdt/accounts: 401 INVALID_SIGNATURE Signature mismatch", one per refusal.
  std::vector<std::string> auth_refusals() const;
  // Serves a private path: checked as described above, then queued replies, then `handler`,
  // called with the fake's mutex held (it must not call the fake's own members).
  using PrivateHandler = std::function<Reply(const RecordedRequest&, const FakeApiKey&)>;
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

 private:
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal);
  Reply serve_accounts(const RecordedRequest& request, const FakeApiKey& key) const;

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

  mutable std::mutex mutex_;
  std::vector<Contract> contracts_;
  int unknown_contract_status_ = 404;
  std::map<std::string, std::vector<FakeCandle>> candles_;
  std::optional<std::int64_t> now_;
  int overlap_minutes_ = 0;
  std::map<Host, QueuedReplies> queued_;
  std::map<Host, Reply> host_replies_;
  FakeKeyring keys_;
  FakeUsdtAccount account_;
  bool dual_mode_ = false;
  FakeHttpServer primary_;  // last two: stop serving before the state above goes away
  FakeHttpServer futures_;
};

}  // namespace kestovan::testing
