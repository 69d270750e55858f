#pragma once
// Loopback fake of Bitget's v2 mix interface (USDT-FUTURES), public and private.
//
// - Bitget wraps every answer in {"code","msg","requestTime","data"}; "00000" is success,
//   errors come with HTTP 400 and data null. Candle rows are arrays of strings, times in
//   ms, oldest first, at most 200 per page, the rows at or before endTime.
//
// Trading:
// - Bitget: hedge mode (default) names the position with `side` + `tradeSide` (close short
//   = sell + close); one-way mode takes `side` as the direction, ignores `tradeSide`, and
//   closes with the opposite side and reduceOnly "YES". Closing a side without a position
//   is 22002 "No position to close". place-pos-tpsl takes holdSide long/short in hedge and
//   buy/sell in one-way mode, needs a position, refuses triggers on the wrong side of the
//   price and prices off the contract's tick (priceEndStep × 10^-pricePlace, 40808); a
//   stop-loss with an execute price becomes a limit order that does not fill when the
//   price jumps past it. all-position reports posMode. order/detail answers an order by
//   orderId or clientOid (400 40109 when there is none). history-position lists the closed
//   positions newest first (startTime/endTime in ms, limit ≤ 100, idLessThan pages on).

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
  static constexpr const char* HISTORY_POSITION_PATH = "/api/v2/mix/position/history-position";
  static constexpr const char* NO_POSITION_TO_CLOSE = "No position to close";  // code 22002
  static constexpr std::int64_t TIMESTAMP_TOLERANCE_MS = 30'000;

  explicit FakeBitget(int port = 0);  // port 0: an ephemeral one

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // `symbol_status`: normal, listed, maintain, limit_open, restrictedAPI, off.
  void add_contract(const std::string& symbol, const std::string& symbol_status = "normal");
  // The candle history of a symbol, any order (served sorted by time).
  void queue_replies(const std::string& path, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // {"code":code,"msg":msg,"requestTime":…,"data":null} with `status`.
  static Reply failure(const std::string& code, const std::string& msg, int status = 400);
  // The rate limit: HTTP 429 {"code":"429","msg":"Too Many Requests",…}.
  static Reply rate_limited();

  // ---- Private interface ----
  // "hedge_mode" (the default) or "one_way_mode", reported as posMode.
  void set_position_mode(const std::string& mode);
  // Serves a private path: checked as described above, then queued replies, then `handler`.
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

  // ---- Trading state beyond FakeExchangeState ----
  std::optional<std::string> leverage(const std::string& symbol) const;

 private:
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) override;
  Reply serve(const RecordedRequest& request);
  Reply serve_contracts(const RecordedRequest& request) const;
  nlohmann::ordered_json contract_row(const std::string& symbol, const std::string& status) const;
  std::optional<double> price_tick(const std::string& symbol) const;
  Reply serve_ticker(const RecordedRequest& request) const;
  Reply place_order(const RecordedRequest& request);
  Reply place_pos_tpsl(const RecordedRequest& request);
  Reply all_positions(const RecordedRequest& request) const;
  Reply order_detail(const RecordedRequest& request);
  Reply history_position(const RecordedRequest& request) const;
  Reply serve_candles(const RecordedRequest& request) const;
  Reply serve_accounts(const RecordedRequest& request, const FakeApiKey& key) const;

  std::string position_mode_ = "hedge_mode";
  std::map<std::string, std::string> leverage_;
  int next_order_id_ = 1;
  std::vector<std::pair<std::string, std::string>> contracts_;  // symbol, status
  QueuedReplies queued_;
  FakeHttpServer server_;  // last: stops serving before the state above goes away
};

}  // namespace kestovan::fakes
