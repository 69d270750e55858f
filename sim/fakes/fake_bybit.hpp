#pragma once
// Loopback fake of Bybit's v5 interface (linear, unified account), public and private.
//
// - Bybit wraps in {"retCode","retMsg","result","retExtInfo","time"} and answers business
//   errors with HTTP 200. Klines come newest first (limit 1–1000, default 200, the rows at
//   or before end); instruments-info lists only "Trading" instruments unless `status` is
//   given, paged by an opaque cursor.
//
// Trading:
// - Bybit: position mode per symbol (one-way by default); switch-mode and set-leverage
//   answer 110025 "Position mode is not modified" / 110043 "leverage not modified" when
//   nothing changes; orders need positionIdx 1/2 in hedge mode and 0 in one-way mode; a
//   reduce-only order on nothing is 110017; TP/SL attached to an order are checked
//   against the price and fire on it (only once something filled). position/list serves
//   one page of `limit` rows; order/realtime lists the order with the asked orderLinkId or
//   orderId (an empty list when there is none). closed-pnl lists closed positions newest
//   first (startTime/endTime in ms, limit 1–100, default 50, paged by cursor), each with the
//   side of the order that closed it (Buy closes a short).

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
  static constexpr const char* CLOSED_PNL_PATH = "/v5/position/closed-pnl";
  static constexpr const char* ZERO_POSITION = "current position is zero, cannot fix reduce-only order qty";  // 110017
  static constexpr const char* SIGN_ERROR = "Error sign, please check your signature generation algorithm.";

  explicit FakeBybit(int port = 0);  // port 0: an ephemeral one

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // `status`: Trading, PreLaunch, Settling, Delivering, Closed.
  void add_instrument(const std::string& symbol, const std::string& status = "Trading");
  // At most this many instruments per page whatever `limit` asks, so that paging shows
  // without a thousand instruments.
  void set_instruments_page_cap(int count);
  void queue_replies(const std::string& path, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view path) const;

  // HTTP 200 {"retCode":code,"retMsg":msg,"result":{},"retExtInfo":{},"time":…}
  static Reply failure(int ret_code, const std::string& ret_msg);
  // The per-key rate limit: HTTP 200 with retCode 10006 "Too many visits!".
  static Reply rate_limited();

  // ---- Private interface ----
  // Live 10004 replies have been seen to quote the text the server signed, API key
  // included: "… origin_string[{text}]". Off by default.
  void set_sign_error_echo(bool echo);
  // Serves a private path: checked as described above, then queued replies, then `handler`.
  void on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler);

  // ---- Trading state beyond FakeExchangeState ----
  // Position mode per symbol: one-way (the exchange's default) or both sides.
  void set_hedge_mode(const std::string& symbol, bool hedge);
  bool hedge_mode(const std::string& symbol) const;

 private:
  const FakeApiKey* authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) override;
  Reply serve(const RecordedRequest& request);
  Reply serve_instruments(const RecordedRequest& request) const;
  Reply serve_tickers(const RecordedRequest& request) const;
  Reply switch_mode(const RecordedRequest& request);
  Reply set_leverage(const RecordedRequest& request);
  Reply create_order(const RecordedRequest& request);
  Reply position_list(const RecordedRequest& request) const;
  Reply order_realtime(const RecordedRequest& request);
  Reply closed_pnl_list(const RecordedRequest& request) const;
  Reply serve_kline(const RecordedRequest& request) const;

  Reply serve_wallet_balance(const RecordedRequest& request, const FakeApiKey& key) const;
  Reply serve_query_api(const RecordedRequest& request, const FakeApiKey& key) const;

  bool sign_error_echo_ = false;
  std::set<std::string> hedge_symbols_;
  std::map<std::string, std::string> leverage_;
  int next_order_id_ = 1;
  std::vector<std::pair<std::string, std::string>> instruments_;  // symbol, status
  std::optional<int> instruments_page_cap_;
  QueuedReplies queued_;
  FakeHttpServer server_;  // last
};

}  // namespace kestovan::fakes
