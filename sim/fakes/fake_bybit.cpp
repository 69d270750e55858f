/*
 * Fakes Bybit's linear-perpetual REST endpoints on a loopback FakeHttpServer, combining instrument
 * and kline data with a simulated order and position book. Public routes enter serve, which takes
 * the mutex, returns any reply queued for the path and checks category before dispatching. Private
 * routes are wrapped by on_private and checked by authenticate. Position mode is kept per symbol
 * in hedge_symbols_ and leverage per symbol in leverage_, order ids come from next_order_id_, and
 * all of these sit alongside the inherited book_ and account_. Replies use the
 * retCode/retMsg/result/retExtInfo/time envelope, and errors carry a non-zero retCode.
 */
#include "fakes/fake_bybit.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "fakes/fake_venue_helpers.hpp"

namespace kestovan::fakes {

using nlohmann::ordered_json;
using namespace fake_support;

// ---- Bybit --------------------------------------------------------------------------------

namespace {

// An instrument cursor is this prefix followed by the offset of the next row, for example
// "page-2".
constexpr std::string_view BYBIT_CURSOR_PREFIX = "page-";

// A success always has retCode 0, an empty retExtInfo object and the fixed REQUEST_TIME_MS as
// time.
ordered_json bybit_envelope(ordered_json result) {
  ordered_json answer = ordered_json::object();
  answer["retCode"] = 0;
  answer["retMsg"] = "OK";
  answer["result"] = std::move(result);
  answer["retExtInfo"] = ordered_json::object();
  answer["time"] = REQUEST_TIME_MS;
  return answer;
}

ordered_json bybit_instrument(const std::string& symbol, const std::string& status) {
  // "BTCUSDT" yields the base "BTC". A symbol of four characters or fewer is kept as its own base.
  const std::string base = symbol.size() > 4 ? symbol.substr(0, symbol.size() - 4) : symbol;
  // isPreListing is true only for the exact status "PreLaunch". The filters are fixed defaults,
  // which serve_instruments can override from contract_fields_.
  return ordered_json{
      {"symbol", symbol},
      {"contractType", "LinearPerpetual"},
      {"status", status},
      {"baseCoin", base},
      {"quoteCoin", "USDT"},
      {"launchTime", "1620806400000"},
      {"priceScale", "4"},
      {"settleCoin", "USDT"},
      {"isPreListing", status == "PreLaunch"},
      {"leverageFilter", {{"minLeverage", "1"}, {"maxLeverage", "75.00"}, {"leverageStep", "0.01"}}},
      {"priceFilter", {{"minPrice", "0.0001"}, {"maxPrice", "199.9998"}, {"tickSize", "0.0001"}}},
      {"lotSizeFilter",
       {{"maxOrderQty", "2420000"}, {"minOrderQty", "1"}, {"qtyStep", "1"}, {"minNotionalValue", "5"}}}};
}

}  // namespace

FakeBybit::FakeBybit(int port) : server_(port) {
  // instruments and kline share serve, which dispatches on the path.
  for (const char* path : {INSTRUMENTS_PATH, KLINE_PATH}) {
    server_.on("GET", path, [this](const RecordedRequest& request) { return serve(request); });
  }
  on_private("GET", WALLET_BALANCE_PATH, KeyUse::read, [this](const RecordedRequest& request, const FakeApiKey& key) {
    return serve_wallet_balance(request, key);
  });
  on_private("GET", QUERY_API_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_query_api(request, key); });
  // Tickers is public like the market data and goes through the same serve.
  server_.on("GET", TICKERS_PATH, [this](const RecordedRequest& request) { return serve(request); });
  on_private("POST", SWITCH_MODE_PATH, KeyUse::write,
             [this](const RecordedRequest& request, const FakeApiKey&) { return switch_mode(request); });
  on_private("POST", SET_LEVERAGE_PATH, KeyUse::write,
             [this](const RecordedRequest& request, const FakeApiKey&) { return set_leverage(request); });
  on_private("POST", ORDER_CREATE_PATH, KeyUse::write,
             [this](const RecordedRequest& request, const FakeApiKey&) { return create_order(request); });
  on_private("GET", POSITION_LIST_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return position_list(request); });
  on_private("GET", ORDER_REALTIME_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return order_realtime(request); });
  on_private("GET", CLOSED_PNL_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return closed_pnl_list(request); });
}

void FakeBybit::on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler) {
  // private_route receives the KeyUse and the queued_ store. Under KeyUse::write, authenticate
  // refuses read-only keys.
  server_.on(method, path, private_route(use, queued_, std::move(handler)));
}

const FakeApiKey* FakeBybit::authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) {
  // Refusals default to HTTP 200, and missing headers override that with 401. Each refusal is
  // logged through note_refusal as "<code> <msg>".
  const auto refuse = [&](int code, const std::string& msg, int status = 200) -> const FakeApiKey* {
    keys_.note_refusal(request, fmt::format("{} {}", code, msg));
    refusal = failure(code, msg);
    refusal.status = status;
    return nullptr;
  };
  // The headers are checked in this order, and the 10003 message names the first one that is
  // missing or empty.
  for (const char* name : {"X-BAPI-API-KEY", "X-BAPI-SIGN", "X-BAPI-TIMESTAMP"}) {
    if (request.header(name).value_or("").empty()) {
      return refuse(10003, fmt::format("missing required header {}", name), 401);
    }
  }
  // A GET with a body gets a plain-text 403 instead of the JSON envelope, before any key or
  // signature is examined.
  if (request.method == "GET" && !request.body.empty()) {
    keys_.note_refusal(request, "403 GET with a body");
    refusal = Reply::text("403 Forbidden", 403);
    return nullptr;
  }
  const std::string api_key = *request.header("X-BAPI-API-KEY");
  const std::string timestamp = *request.header("X-BAPI-TIMESTAMP");
  // Without X-BAPI-RECV-WINDOW the window is "5000", and that same text goes into the signed
  // string.
  const std::string recv_window = request.header("X-BAPI-RECV-WINDOW").value_or("5000");
  const auto sent_ms = digits_value(timestamp);
  const auto window_ms = digits_value(recv_window);
  const std::int64_t server_ms = now_ms();
  // A request passes only when server − window ≤ sent < server + 1000. With the server at 100,000
  // ms and a 5000 window, 95,000 and 100,999 pass, while 94,999 and 101,000 are refused with
  // 10002. Unparseable numbers also fail here.
  if (!sent_ms || !window_ms || *sent_ms < server_ms - *window_ms || *sent_ms >= server_ms + 1000) {
    return refuse(10002, fmt::format("invalid request, please check your server timestamp or recv_window param. "
                                     "req_timestamp[{}],server_timestamp[{}],recv_window[{}]",
                                     timestamp, server_ms, recv_window));
  }
  // The key is looked up only after the timestamp passes, so a stale request with an unknown key
  // reports 10002.
  const FakeApiKey* key = keys_.find(api_key);
  if (key == nullptr) return refuse(10003, "API key is invalid.");
  // A GET signs the raw query string and other methods sign the raw body. Timestamp, key and
  // window come first, joined with no separators.
  const std::string signed_text =
      timestamp + api_key + recv_window + (request.method == "GET" ? request.query : request.body);
  // The hex HMAC-SHA256 is compared as exact text, so letter case in X-BAPI-SIGN matters.
  if (core::hmac_sha256_hex(key->secret_key, signed_text) != *request.header("X-BAPI-SIGN")) {
    // When sign_error_echo_ is set, the message also carries the string the fake signed, so it can
    // be compared with what the client signed.
    return refuse(10004, sign_error_echo_ ? fmt::format("{} origin_string[{}]", SIGN_ERROR, signed_text) : SIGN_ERROR);
  }
  if (use == KeyUse::write && key->read_only) {
    return refuse(10005, "Permission denied, please check your API key permissions.");
  }
  return key;
}

Reply FakeBybit::serve_wallet_balance(const RecordedRequest& request, const FakeApiKey&) const {
  const auto account_type = request.param("accountType");
  // accountType is required and must be exactly "UNIFIED"; any other value gives 10001.
  if (!account_type || account_type->empty()) return failure(10001, "params error: accountType is required");
  if (*account_type != "UNIFIED") return failure(10001, "accountType only support UNIFIED.");
  const std::string equity = price_text(account_.equity());
  ordered_json coin{{"coin", "USDT"},
                    {"equity", equity},
                    {"usdValue", equity},
                    {"walletBalance", price_text(account_.wallet_balance)},
                    {"locked", "0"},
                    {"totalOrderIM", price_text(account_.order_margin)},
                    {"totalPositionIM", price_text(account_.position_margin)},
                    {"unrealisedPnl", price_text(account_.unrealised_pnl)},
                    {"bonus", "0"},
                    {"availableToWithdraw", ""}};
  // totalInitialMargin is position margin plus order margin, so 30 and 20 give "50". The other
  // totals reuse equity, wallet balance, available and unrealised PnL from account_.
  ordered_json row{{"accountType", "UNIFIED"},
                   {"totalEquity", equity},
                   {"totalWalletBalance", price_text(account_.wallet_balance)},
                   {"totalMarginBalance", equity},
                   {"totalAvailableBalance", price_text(account_.available())},
                   {"totalPerpUPL", price_text(account_.unrealised_pnl)},
                   {"totalInitialMargin", price_text(account_.position_margin + account_.order_margin)},
                   {"totalMaintenanceMargin", "0"},
                   {"coin", ordered_json::array({std::move(coin)})}};
  ordered_json result = ordered_json::object();
  result["list"] = ordered_json::array({std::move(row)});
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

Reply FakeBybit::serve_query_api(const RecordedRequest&, const FakeApiKey& key) const {
  // The contract-trade and derivatives lists come from the key's own lists. The spot and wallet
  // lists are always empty.
  ordered_json permissions{{"ContractTrade", string_array(key.contract_trade)},
                           {"Derivatives", string_array(key.derivatives)},
                           {"Spot", ordered_json::array()},
                           {"Wallet", ordered_json::array()}};
  ordered_json result{{"id", "16651472"},
                      {"note", key.note},
                      {"apiKey", key.api_key},
                      {"readOnly", key.read_only ? 1 : 0},
                      {"secret", ""},
                      {"permissions", std::move(permissions)},
                      {"ips", ordered_json::array({"*"})},
                      {"type", 1},
                      {"expiredAt", "2025-09-15T03:13:24Z"},
                      {"unified", 0},
                      {"uta", 1},
                      {"userID", 53888001}};
  ordered_json answer = bybit_envelope(std::move(result));
  // This route replaces the envelope's retMsg with "".
  answer["retMsg"] = "";
  return Reply::json(answer.dump());
}

void FakeBybit::set_sign_error_echo(bool echo) {
  const std::lock_guard lock(mutex_);
  // authenticate reads this flag when a signature fails to match.
  sign_error_echo_ = echo;
}

void FakeBybit::add_instrument(const std::string& symbol, const std::string& status) {
  const std::lock_guard lock(mutex_);
  // Instruments keep insertion order, and the status string must match the status filter exactly.
  instruments_.emplace_back(symbol, status);
}

void FakeBybit::set_instruments_page_cap(int count) {
  const std::lock_guard lock(mutex_);
  // A cap smaller than the requested limit forces extra pages, which exercises a client's cursor
  // loop.
  instruments_page_cap_ = count;
}

void FakeBybit::queue_replies(const std::string& path, std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  queued_.add(path, std::move(replies));
}

std::vector<RecordedRequest> FakeBybit::requests(std::string_view path) const {
  return only_path(server_.requests(), path);
}

// Rate limiting here is retCode 10006 in the normal failure body, and no HTTP status is set.
Reply FakeBybit::rate_limited() { return failure(10006, "Too many visits!"); }

// Builds the error body with an empty result object. No status is set here, and authenticate sets
// one on its own refusals afterwards.
Reply FakeBybit::failure(int ret_code, const std::string& ret_msg) {
  ordered_json body = ordered_json::object();
  body["retCode"] = ret_code;
  body["retMsg"] = ret_msg;
  body["result"] = ordered_json::object();
  body["retExtInfo"] = ordered_json::object();
  body["time"] = REQUEST_TIME_MS;
  return Reply::json(body.dump());
}

Reply FakeBybit::serve(const RecordedRequest& request) {
  // The lock covers the queue and the state that the handlers below read.
  const std::lock_guard lock(mutex_);
  // A queued reply is returned before any category check.
  if (auto queued = queued_.take(request.path)) return *queued;
  const auto category = request.param("category");
  if (request.path == INSTRUMENTS_PATH) {
    // Only instruments requires category. Kline and tickers accept a missing category, but any
    // category given must be exactly "linear".
    if (!category || category->empty()) return failure(10001, "params error: category is required");
  }
  if (category && *category != "linear") return failure(10001, "params error: category only support linear");
  if (request.path == INSTRUMENTS_PATH) return serve_instruments(request);
  if (request.path == TICKERS_PATH) return serve_tickers(request);
  // The kline path is the remaining route registered to serve.
  return serve_kline(request);
}

Reply FakeBybit::serve_instruments(const RecordedRequest& request) const {
  // limit defaults to 500 and must lie between 1 and MAX_LIMIT.
  const auto limit = request.whole_param("limit").value_or(500);
  if (limit < 1 || limit > MAX_LIMIT) return failure(10001, "params error: limit");
  // When a cap is set, the page size is the smaller of limit and the cap.
  const std::size_t page_size =
      static_cast<std::size_t>(instruments_page_cap_ ? std::min<long long>(limit, *instruments_page_cap_) : limit);

  std::size_t offset = 0;
  if (const auto cursor = request.param("cursor"); cursor && !cursor->empty()) {
    const std::string_view text(*cursor);
    std::size_t value = 0;
    // The digits are whatever follows the prefix. A cursor shorter than the prefix yields an empty
    // tail, which from_chars then rejects.
    const auto digits = text.substr(std::min(text.size(), BYBIT_CURSOR_PREFIX.size()));
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The cursor must be the prefix followed only by digits, so both "page-3x" and "page-" are
    // refused.
    if (!text.starts_with(BYBIT_CURSOR_PREFIX) || error != std::errc() || end != digits.data() + digits.size()) {
      return failure(10001, "params error: cursor invalid");
    }
    offset = value;
  }

  // Without `status` only trading instruments are listed.
  const std::string wanted = request.param("status").value_or("Trading");
  std::vector<const std::pair<std::string, std::string>*> matching;
  const auto only = request.param("symbol");
  // matching holds pointers into instruments_, and they are used only within this call while the
  // caller holds the lock.
  for (const auto& instrument : instruments_) {
    if (instrument.second == wanted && (!only || *only == instrument.first)) matching.push_back(&instrument);
  }
  ordered_json list = ordered_json::array();
  // Rows from offset up to offset + page_size are served. An offset past the end gives an empty
  // list.
  for (std::size_t i = offset; i < matching.size() && i < offset + page_size; ++i) {
    ordered_json row = bybit_instrument(matching[i]->first, matching[i]->second);
    if (const auto fields = contract_fields_.find(matching[i]->first); fields != contract_fields_.end()) {
      merge_fields(row, fields->second);
    }
    list.push_back(std::move(row));
  }
  // For example, five trading instruments with a cap of 2 give pages at offsets 0, 2 and 4, with
  // cursors "page-2", "page-4" and then "".
  const bool more = offset + page_size < matching.size();
  ordered_json result = ordered_json::object();
  result["category"] = "linear";
  result["list"] = std::move(list);
  result["nextPageCursor"] = more ? fmt::format("{}{}", BYBIT_CURSOR_PREFIX, offset + page_size) : "";
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

Reply FakeBybit::serve_kline(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  const auto series = candles_.find(symbol);
  const bool listed = std::any_of(instruments_.begin(), instruments_.end(),
                                  [&](const auto& instrument) { return instrument.first == symbol; });
  // symbol is checked before interval. A symbol with neither candles nor an instrument entry gets
  // "Not supported symbols", and so does a missing symbol, unless candles exist under "".
  if (series == candles_.end() && !listed) return failure(10001, "Not supported symbols");
  // interval must be exactly "1".
  if (request.param("interval").value_or("") != "1") return failure(10001, "params error: interval invalid");
  // limit defaults to 200 and must lie between 1 and MAX_LIMIT. Out-of-range values are refused,
  // not capped.
  const auto limit = request.whole_param("limit").value_or(200);
  if (limit < 1 || limit > MAX_LIMIT) return failure(10001, "params error: limit");

  // The default end is the newest candle's open_time multiplied by 1000, or 0 when there are no
  // candles.
  const std::int64_t latest_ms =
      series == candles_.end() || series->second.empty() ? 0 : series->second.back().open_time * 1000;
  // overlap_minutes_ pushes the end later by that many minutes, so an end of 1,000,000 with an
  // overlap of 1 becomes 1,060,000.
  const std::int64_t end_ms = request.whole_param("end").value_or(latest_ms) + overlap_minutes_ * 60'000LL;
  const std::int64_t start_ms = request.whole_param("start").value_or(0);

  ordered_json list = ordered_json::array();
  if (series != candles_.end()) {
    // latest_in selects up to limit rows from the window, and the loop below reverses them for
    // output.
    const auto rows = latest_in(series->second, start_ms, end_ms, static_cast<std::size_t>(limit));
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) list.push_back(array_row(*row));  // newest first
  }
  ordered_json result = ordered_json::object();
  result["category"] = "linear";
  result["symbol"] = symbol;
  result["list"] = std::move(list);
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

// ---- Bybit trading -------------------------------------------------------------------------

Reply FakeBybit::serve_tickers(const RecordedRequest& request) const {
  // A missing symbol becomes "", which gets no book price unless one is set under "", so the list
  // is empty rather than an error.
  const std::string symbol = request.param("symbol").value_or("");
  ordered_json list = ordered_json::array();
  if (const auto price = book_.price(symbol)) {
    // Last, index, mark, bid and ask all use the single book price.
    const std::string text = price_text(*price);
    list.push_back(ordered_json{{"symbol", symbol},
                                {"lastPrice", text},
                                {"indexPrice", text},
                                {"markPrice", text},
                                {"bid1Price", text},
                                {"ask1Price", text}});
  }
  ordered_json result = ordered_json::object();
  result["category"] = "linear";
  result["list"] = std::move(list);
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

Reply FakeBybit::switch_mode(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string symbol = body_text(body, "symbol");
  const std::string mode = body_text(body, "mode");
  // mode "0" is one-way and "3" is hedge. Any other value, or an empty symbol, gives 10001.
  if (symbol.empty() || (mode != "0" && mode != "3")) return failure(10001, "params error: mode");
  const bool hedge = mode == "3";
  // Asking for the mode the symbol already has gives 110025, and this is checked before positions.
  if (hedge == (hedge_symbols_.count(symbol) > 0)) return failure(110025, "Position mode is not modified");
  // A position on either side blocks the switch with 110024.
  if (book_.size(symbol, "long") > 0.0 || book_.size(symbol, "short") > 0.0) {
    return failure(110024, "You have an existing position, so position mode cannot be switched");
  }
  if (hedge) {
    hedge_symbols_.insert(symbol);
  } else {
    hedge_symbols_.erase(symbol);
  }
  return Reply::json(bybit_envelope(ordered_json::object()).dump());
}

Reply FakeBybit::set_leverage(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string symbol = body_text(body, "symbol");
  const std::string buy = body_text(body, "buyLeverage");
  // Buy and sell leverage must both be present and be identical text, so "10" and "10.0" differ.
  if (symbol.empty() || buy.empty() || buy != body_text(body, "sellLeverage")) {
    return failure(10001, "params error: leverage");
  }
  // Sending the value already stored gives 110043. The first set for a symbol always succeeds.
  if (const auto found = leverage_.find(symbol); found != leverage_.end() && found->second == buy) {
    return failure(110043, "leverage not modified");
  }
  leverage_[symbol] = buy;
  return Reply::json(bybit_envelope(ordered_json::object()).dump());
}

// Hedge mode: positionIdx 1 is the long side, 2 the short side, and a reduce-only order
// reduces the side it names. One-way mode: positionIdx 0 and one net position. Take-profit
// and stop-loss attach to the position and fire on the last price.
Reply FakeBybit::create_order(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string symbol = body_text(body, "symbol");
  const std::string side = body_text(body, "side");
  const auto qty = body_number(body, "qty");
  // Side must be capitalised "Buy" or "Sell". qty must parse and be strictly positive, which also
  // rejects NaN.
  if (symbol.empty() || (side != "Buy" && side != "Sell") || !qty || !(*qty > 0.0)) {
    return failure(10001, "params error: side or qty invalid");
  }
  if (body_text(body, "orderType") != "Market") return failure(10001, "this fake fills market orders only");
  const auto current = book_.price(symbol);
  // The book price serves both as the symbol check and as the reference for the TP/SL side checks.
  if (!current) return failure(10001, "Not supported symbols");
  // positionIdx defaults to 0 and is truncated to an int.
  const int index = static_cast<int>(body_number(body, "positionIdx").value_or(0));
  const bool hedge = hedge_symbols_.count(symbol) > 0;
  // Hedge symbols need idx 1 or 2, and one-way symbols need idx 0.
  if (hedge ? (index != 1 && index != 2) : index != 0) return failure(10001, "position idx not match position mode");
  // reduceOnly counts only when body_text gives exactly "true".
  const bool reduce_only = body_text(body, "reduceOnly") == "true";
  const auto take_profit = body_number(body, "takeProfit");
  const auto stop_loss = body_number(body, "stopLoss");

  // The fill is taken before the remaining checks, and a "Buy" side is what makes it a buy.
  const auto [filled, fill_price] = book_.market_fill(symbol, *qty, side == "Buy");
  std::string position;  // the side the order acts on
  if (hedge) {
    position = index == 1 ? "long" : "short";
    // In hedge mode an opening order must match its idx: idx 1 with Buy, or idx 2 with Sell. A
    // reduce-only order acts on the side its idx names, whatever its own side is.
    if (!reduce_only && (position == "long") != (side == "Buy")) {
      return failure(10001, "position idx not match position mode");
    }
  } else {
    // A one-way reduce-only order acts on the opposite side, so a reduce-only Buy reduces the
    // short.
    position = reduce_only ? (side == "Buy" ? "short" : "long") : (side == "Buy" ? "long" : "short");
  }
  if (reduce_only) {
    if (take_profit || stop_loss) return failure(10001, "TP/SL cannot be set on a reduce-only order");
    // Reducing a side that has no size gives 110017.
    if (book_.size(symbol, position) <= 0.0) return failure(110017, ZERO_POSITION);
    book_.reduce(symbol, position, filled, fill_price);
  } else {
    const bool is_long = position == "long";
    // A long's take-profit must be above the current price and a short's below it; a stop-loss is
    // the reverse. Equal prices are refused, and the messages echo both prices.
    if (take_profit && (is_long ? !(*take_profit > *current) : !(*take_profit < *current))) {
      return failure(10001,
                     fmt::format("TakeProfit:{} set for {} position should be {} than base_price:{}", *take_profit,
                                 is_long ? "Buy" : "Sell", is_long ? "higher" : "lower", *current));
    }
    if (stop_loss && (is_long ? !(*stop_loss < *current) : !(*stop_loss > *current))) {
      return failure(10001, fmt::format("StopLoss:{} set for {} position should be {} than base_price:{}", *stop_loss,
                                        is_long ? "Buy" : "Sell", is_long ? "lower" : "higher", *current));
    }
    // Hedge mode never nets. One-way mode first reduces the other side and opens the rest: if
    // reduce reports 3 of a Buy of 5 taken off a short, a long of 2 opens.
    const double reduced = hedge ? 0.0 : book_.reduce(symbol, other_side(position), filled, fill_price);
    book_.open(symbol, position, filled - reduced, fill_price);
    // Triggers attach only when something filled, and their execute price is 0.0.
    if (take_profit && filled > 0.0) book_.add_trigger({symbol, position, "tp", *take_profit, is_long, 0.0});
    if (stop_loss && filled > 0.0) book_.add_trigger({symbol, position, "sl", *stop_loss, !is_long, 0.0});
  }
  // Each id embeds the counter as twelve zero-padded digits.
  const std::string id = fmt::format("fd4300ae-7847-404e-b947-{:012d}", next_order_id_++);
  // orderLinkId is echoed as given, or empty when absent; no default is generated.
  const std::string link_id = body_text(body, "orderLinkId");
  book_.record({id, link_id, symbol, side, *qty, filled, fill_price, reduce_only});
  return Reply::json(bybit_envelope(ordered_json{{"orderId", id}, {"orderLinkId", link_id}}).dump());
}

// The order with the asked orderLinkId or orderId, else an empty list. A market order's
// unfilled rest is cancelled at once.
Reply FakeBybit::order_realtime(const RecordedRequest& request) {
  // category must be exactly "linear".
  if (request.param("category").value_or("") != "linear") return failure(10001, "params error: category");
  // orderId takes precedence over orderLinkId.
  const std::string wanted = request.param("orderId").value_or(request.param("orderLinkId").value_or(""));
  ordered_json list = ordered_json::array();
  const FakeOrder* order = book_.look_up(wanted);
  // A symbol parameter that differs from the order's symbol gives an empty list rather than an
  // error. Without the parameter, any symbol matches.
  if (order != nullptr && request.param("symbol").value_or(order->symbol) == order->symbol) {
    // For an order of size 5: filled 5 is "Filled", filled 2 is "PartiallyFilledCanceled" and
    // filled 0 is "Cancelled".
    const char* status = order->filled >= order->size ? "Filled"
                         : order->filled > 0.0        ? "PartiallyFilledCanceled"
                                                      : "Cancelled";
    list.push_back(ordered_json{{"orderId", order->id},
                                {"orderLinkId", order->client_id},
                                {"symbol", order->symbol},
                                {"side", order->side},
                                {"orderType", "Market"},
                                {"qty", price_text(order->size)},
                                {"cumExecQty", price_text(order->filled)},
                                {"avgPrice", order->filled > 0.0 ? price_text(order->fill_price) : ""},
                                {"orderStatus", status},
                                {"timeInForce", "IOC"},
                                {"reduceOnly", order->reduce_only}});
  }
  ordered_json result = ordered_json::object();
  result["list"] = std::move(list);
  result["nextPageCursor"] = "";
  result["category"] = "linear";
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

// With settleCoin only positions of size above 0; one page of at most `limit` (1–200,
// default 20) rows, the rest behind an opaque cursor.
// The cursor is the number of rows already served.
Reply FakeBybit::closed_pnl_list(const RecordedRequest& request) const {
  if (request.param("category").value_or("") != "linear") return failure(10001, "params error: category");
  // limit defaults to 50 and must be between 1 and 100.
  const auto limit = request.whole_param("limit").value_or(50);
  if (limit < 1 || limit > 100) return failure(10001, "params error: limit");
  // closed_between filters by symbol and by the time bounds. An empty symbol is passed when none
  // is given.
  const auto rows = closed_between(book_.closed_positions(), request.param("symbol").value_or(""),
                                   request.whole_param("startTime").value_or(0),
                                   request.whole_param("endTime").value_or(INT64_MAX));
  // A cursor that digits_value cannot parse falls back to 0, so the listing restarts from the
  // first row.
  const auto skip = static_cast<std::size_t>(std::max<long long>(0, digits_value(request.param("cursor").value_or("0")).value_or(0)));
  ordered_json list = ordered_json::array();
  std::size_t next = skip;
  // With seven matching rows and limit 3, the pages are rows 0–2 with cursor "3", then rows 3–5
  // with "6", then row 6 with "".
  for (; next < rows.size() && list.size() < static_cast<std::size_t>(limit); ++next) {
    const auto& record = rows[next];
    // side is the closing trade, so a short closes with Buy and a long with Sell. orderId is built
    // from next + 1, the row's place in this filtered list. The entry and exit values are price ×
    // size, so entry 100 and size 2 give "200".
    list.push_back(ordered_json{{"symbol", record.symbol},
                                {"orderId", fmt::format("c1a5ed00-0000-4000-8000-{:012d}", next + 1)},
                                {"side", record.side == "short" ? "Buy" : "Sell"},
                                {"qty", price_text(record.size)},
                                {"orderPrice", price_text(record.exit_price)},
                                {"orderType", "Market"},
                                {"execType", "Trade"},
                                {"closedSize", price_text(record.size)},
                                {"cumEntryValue", price_text(record.entry_price * record.size)},
                                {"avgEntryPrice", price_text(record.entry_price)},
                                {"cumExitValue", price_text(record.exit_price * record.size)},
                                {"avgExitPrice", price_text(record.exit_price)},
                                {"closedPnl", price_text(closed_pnl(record))},
                                {"fillCount", "1"},
                                {"leverage", leverage_.count(record.symbol) ? leverage_.at(record.symbol) : "10"},
                                {"createdTime", std::to_string(record.closed_at_ms)},
                                {"updatedTime", std::to_string(record.closed_at_ms)}});
  }
  ordered_json result = ordered_json::object();
  result["category"] = "linear";
  result["list"] = std::move(list);
  // next stops where the page filled, and a cursor is given only when rows remain.
  result["nextPageCursor"] = next < rows.size() ? std::to_string(next) : "";
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

Reply FakeBybit::position_list(const RecordedRequest& request) const {
  // category must be exactly "linear".
  if (request.param("category").value_or("") != "linear") return failure(10001, "params error: category");
  // At least one of settleCoin and symbol must be present.
  if (!request.param("settleCoin") && !request.param("symbol")) {
    return failure(10001, "params error: symbol or settleCoin is required");
  }
  const auto limit = request.whole_param("limit").value_or(20);
  // limit defaults to 20 and must be between 1 and 200.
  if (limit < 1 || limit > 200) return failure(10001, "params error: limit");
  ordered_json list = ordered_json::array();
  const auto positions = book_.positions();
  // Rows are the book's positions in the book's order, cut off at limit.
  for (std::size_t i = 0; i < positions.size() && i < static_cast<std::size_t>(limit); ++i) {
    const auto& position = positions[i];
    const bool hedge = hedge_symbols_.count(position.symbol) > 0;
    // positionIdx is 1 for a hedge long, 2 for a hedge short and 0 in one-way mode. side shows Buy
    // for a long and Sell for a short, and leverage falls back to "10".
    list.push_back(ordered_json{{"positionIdx", hedge ? (position.side == "long" ? 1 : 2) : 0},
                                {"symbol", position.symbol},
                                {"side", position.side == "long" ? "Buy" : "Sell"},
                                {"size", price_text(position.size)},
                                {"avgPrice", price_text(position.entry_price)},
                                {"leverage", leverage_.count(position.symbol) ? leverage_.at(position.symbol) : "10"},
                                {"markPrice", price_text(book_.price(position.symbol).value_or(0.0))}});
  }
  ordered_json result = ordered_json::object();
  result["category"] = "linear";
  result["nextPageCursor"] = positions.size() > static_cast<std::size_t>(limit) ? "page-2" : "";
  result["list"] = std::move(list);
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

void FakeBybit::set_hedge_mode(const std::string& symbol, bool hedge) {
  const std::lock_guard lock(mutex_);
  // Sets the mode directly, without switch_mode's position and unchanged-mode checks.
  if (hedge) {
    hedge_symbols_.insert(symbol);
  } else {
    hedge_symbols_.erase(symbol);
  }
}

bool FakeBybit::hedge_mode(const std::string& symbol) const {
  const std::lock_guard lock(mutex_);
  // True only for symbols put into hedge mode, so a symbol starts out one-way.
  return hedge_symbols_.count(symbol) > 0;
}

}  // namespace kestovan::fakes
