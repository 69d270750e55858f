#include "exchange/bitget.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "exchange/order_numbers.hpp"
#include "exchange/order_plan.hpp"
#include "exchange/reply_fields.hpp"
#include "market/bitget_market.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The USDT futures account request, query included (balances and the position mode).
constexpr std::string_view ACCOUNTS_REQUEST = "/api/v2/mix/account/accounts?productType=USDT-FUTURES";
constexpr std::string_view TICKER_PATH = "/api/v2/mix/market/ticker";
constexpr std::string_view LEVERAGE_PATH = "/api/v2/mix/account/set-leverage";
constexpr std::string_view PLACE_ORDER_PATH = "/api/v2/mix/order/place-order";
constexpr std::string_view POS_TPSL_PATH = "/api/v2/mix/order/place-pos-tpsl";
constexpr std::string_view ORDER_DETAIL_PATH = "/api/v2/mix/order/detail";
constexpr std::string_view HISTORY_POSITION_PATH = "/api/v2/mix/position/history-position";
// One page of the closed-position history (Bitget's largest).
constexpr std::string_view HISTORY_PAGE = "100";
constexpr std::string_view ALL_POSITIONS_REQUEST =
    "/api/v2/mix/position/all-position?productType=USDT-FUTURES&marginCoin=USDT";
// order/detail's answer for an order it cannot find.
constexpr std::string_view ORDER_NOT_FOUND_CODE = "40109";
using market::PRODUCT_TYPE;

bool succeeded(const json& payload) {
  const auto code = payload.find("code");
  return code != payload.end() && code->is_string() && code->get_ref<const std::string&>() == "00000";
}

// An order answer tells with its code as text ("00000", or the refusal's).
std::optional<std::string> unclear_order_answer(const PrivateResult& reply) {
  const json& code = member_or_empty(reply.payload, "code");
  return unclear_reason(reply, code.is_string());
}

core::HttpResponse send(const ExchangeCredentials& credentials, std::string_view method, std::string_view request_path,
                        const std::optional<ordered_json>& body, const ExchangeAccess& access) {
  const std::string verb = core::to_upper_ascii(method);
  std::string path(request_path);
  std::string query;
  if (const auto mark = path.find('?'); mark != std::string::npos) {
    query = path.substr(mark + 1);
    path.erase(mark);
  }
  const std::string signed_path = query.empty() ? path : path + "?" + query;
  const std::string body_text = body ? core::json_body_text(*body) : std::string();
  const std::string timestamp = std::to_string(unix_ms_now());

  core::HttpRequest request;
  request.method = verb;
  request.url = access.endpoints.bitget_private + signed_path;
  request.headers = {{"ACCESS-KEY", credentials.api_key},
                     {"ACCESS-SIGN", bitget_sign(credentials.secret_key, timestamp, verb, signed_path, body_text)},
                     {"ACCESS-TIMESTAMP", timestamp},
                     {"ACCESS-PASSPHRASE", credentials.passphrase},
                     {"Content-Type", "application/json"},
                     {"locale", "en-US"}};
  if (body) request.body = body_text;
  request.timeout = access.timeouts.private_requests;
  make_signed(request);
  return access.http().send(request);
}

// The account's position mode as the accounts reply reports it ("hedge_mode" or
// "one_way_mode"), or the reason it cannot be told.
struct PositionMode {
  std::optional<std::string> mode;
  std::string message;
};

PositionMode position_mode(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const PrivateResult reply = bitget_request(credentials, "GET", ACCOUNTS_REQUEST, std::nullopt, access);
  if (!reply.ok) return {std::nullopt, reply.message};
  const json& data = member_or_empty(reply.payload, "data");
  if (data.is_array()) {
    const json* chosen = nullptr;
    for (const auto& row : data) {
      if (!row.is_object()) continue;
      if (chosen == nullptr || row.value("marginCoin", json()) == json("USDT")) chosen = &row;
    }
    if (chosen != nullptr) {
      const json mode = chosen->value("posMode", json());
      if (mode == json("hedge_mode") || mode == json("one_way_mode")) return {mode.get<std::string>(), {}};
    }
  }
  return {std::nullopt, "posMode 없음"};
}

std::string order_id_of(const json& payload) {
  const json& data = member_or_empty(payload, "data");
  std::string id = id_text(data, "orderId");
  return id.empty() ? id_text(data, "clientOid") : id;
}

// Bitget's "first usable of total, available": present and neither empty nor zero. A value
// that is there but no number is a damaged reply and stops the listing.
double position_size(const json& row) {
  for (const char* name : {"total", "available"}) {
    const auto found = row.find(name);
    if (found == row.end()) continue;
    const double size = listed_size(*found);
    if (size != 0.0) return size;
  }
  return 0.0;
}

}  // namespace

std::string bitget_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                        std::string_view request_path, std::string_view body) {
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + request_path.size() + body.size());
  prehash.append(timestamp).append(core::to_upper_ascii(method)).append(request_path).append(body);
  return core::hmac_sha256_base64(secret_key, prehash);
}

PrivateResult bitget_request(const ExchangeCredentials& credentials, std::string_view method,
                             std::string_view request_path, const std::optional<ordered_json>& body,
                             const ExchangeAccess& access) {
  const auto reply = send(credentials, method, request_path, body, access);
  return envelope_outcome(reply, credentials, succeeded, "msg", "code");
}

OrderLookup BitgetAccount::look_up_order(const std::string& market, const std::string& client_id,
                                         const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  const std::string request =
      fmt::format("{}?{}", ORDER_DETAIL_PATH,
                  core::encode_query(
                      {{"symbol", market}, {"productType", std::string(PRODUCT_TYPE)}, {"clientOid", client_id}}));
  const PrivateResult reply = bitget_request(credentials, "GET", request, std::nullopt, access);
  if (!reply.ok && id_text(reply.payload, "code") == ORDER_NOT_FOUND_CODE) return OrderLookup::not_known();
  const json& order = member_or_empty(listing_payload(reply, true, "Bitget 주문 조회"), "data");
  return {id_text(order, "orderId"), reply_number(member_or_empty(order, "baseVolume")),
          reply_number(member_or_empty(order, "priceAvg")), id_text(order, "state") == "live"};
}

// history-position names neither trigger: the record's price tells (see positions.hpp).
std::vector<ClosedPositionRecord> BitgetAccount::closed_positions(const std::string& market,
                                                                  std::chrono::system_clock::time_point since,
                                                                  const ExchangeCredentials& credentials,
                                                                  const ExchangeAccess& access) const {
  const std::string request = fmt::format(
      "{}?{}", HISTORY_POSITION_PATH,
      core::encode_query({{"symbol", market},
                          {"productType", std::string(PRODUCT_TYPE)},
                          {"startTime", std::to_string(epoch_ms(since))},
                          {"limit", std::string(HISTORY_PAGE)}}));
  const PrivateResult reply = bitget_request(credentials, "GET", request, std::nullopt, access);
  const json& list = member_or_empty(member_or_empty(reply.payload, "data"), "list");
  listing_payload(reply, list.is_array(), "Bitget 포지션 기록");
  std::vector<ClosedPositionRecord> records;
  for (const auto& row : list) {
    const Side side = core::to_lower_ascii(id_text(row, "holdSide")) == "long" ? Side::LONG : Side::SHORT;
    if (auto record = closed_record(side, member_or_empty(row, "closeAvgPrice"), member_or_empty(row, "uTime"), 1e-3)) {
      records.push_back(*record);
    }
  }
  return records;
}

std::optional<std::string> BitgetAccount::missing_key(const ExchangeCredentials& credentials) const {
  if (auto missing = FuturesAccount::missing_key(credentials)) return missing;
  if (core::trim(credentials.passphrase).empty()) return "Bitget Passphrase를 입력하세요.";
  return std::nullopt;
}

PrivateResult BitgetAccount::fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  const auto reply = send(credentials, "GET", ACCOUNTS_REQUEST, std::nullopt, access);
  raise_for_status(reply, credentials, "msg");
  return balance_outcome(reply, credentials, succeeded, "msg", "code");
}

std::optional<ExchangeAssetSnapshot> BitgetAccount::parse_assets(const json& payload) const {
  const auto data = payload.find("data");
  if (data == payload.end() || !data->is_array() || data->empty()) return std::nullopt;
  const json* account = first_object(*data);
  if (account == nullptr) return std::nullopt;
  ExchangeAssetSnapshot snapshot;
  snapshot.currency = currency_of(*account, "marginCoin");
  snapshot.total = first_usable_balance(*account, {"accountEquity", "usdtEquity", "equity"});
  snapshot.available = first_usable_balance(*account, {"available", "crossedMaxAvailable", "unionAvailable"});
  return snapshot;
}

double BitgetAccount::fetch_mark_price(const std::string& market, const ExchangeAccess& access) const {
  const auto reply =
      public_get(access, access.endpoints.bitget_public + std::string(TICKER_PATH),
                 {{"symbol", market}, {"productType", std::string(PRODUCT_TYPE)}}, access.timeouts.public_requests);
  reply.raise_for_status();
  const json payload = reply.json();
  if (!payload.is_object() || payload.value("code", json()) != "00000") {
    throw core::RequestError(core::RequestErrorKind::service, reply_text(payload, "msg"));
  }
  const json& data = member_or_empty(payload, "data");
  if (!data.is_array() || data.empty()) throw no_price(exchange());
  return positive_price(exchange(), data.front(), "lastPr");
}

ContractSpecs BitgetAccount::fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const {
  const auto reply =
      public_get(access, access.endpoints.bitget_public + std::string(market::BITGET_CONTRACTS_PATH),
                 {{"productType", std::string(PRODUCT_TYPE)}, {"symbol", market}}, access.timeouts.public_requests);
  reply.raise_for_status();
  const json row = first_row(member_or_empty(reply.json(), "data"));
  const auto place = [&](const char* name) {
    return row.is_object() && row.contains(name) && !row[name].is_null() ? reply_number(row[name]) : std::nullopt;
  };
  const auto min_trade = given_number(row, "minTradeNum");
  const auto volume_place = place("volumePlace");
  const auto price_place = place("pricePlace");
  ContractSpecs specs;
  specs.quantity_step = volume_place ? std::pow(10.0, -*volume_place) : min_trade.value_or(0.1);
  specs.min_quantity = min_trade.value_or(specs.quantity_step);
  // The tick is priceEndStep units of the last price decimal (5 × 0.001 = 0.005).
  const double end_step = given_number(row, "priceEndStep").value_or(1.0);
  specs.price_step = price_place ? end_step / std::pow(10.0, *price_place) : 0.0001;
  specs.contract_multiplier = 1.0;
  return specs;
}

ShortEntryResult BitgetAccount::place_entry(const ShortEntryPlan& plan, Side side,
                                            const ExchangeCredentials& credentials,
                                            const ExchangeAccess& access) const {
  const PositionMode mode = position_mode(credentials, access);
  if (!mode.mode) return from_plan(plan, false, fmt::format("포지션 모드 조회 실패: {}", mode.message));
  const bool one_way = *mode.mode == "one_way_mode";

  ordered_json leverage = ordered_json::object();
  leverage["symbol"] = plan.market;
  leverage["productType"] = PRODUCT_TYPE;
  leverage["marginCoin"] = "USDT";
  leverage["leverage"] = std::to_string(plan.leverage);
  const PrivateResult set_leverage = bitget_request(credentials, "POST", LEVERAGE_PATH, leverage, access);
  if (!set_leverage.ok) return from_plan(plan, false, fmt::format("레버리지 설정 실패: {}", set_leverage.message));
  if (auto refusal = oversize_refusal(plan)) return from_plan(plan, false, *refusal);

  const bool is_long = side == Side::LONG;
  ordered_json order = ordered_json::object();
  order["symbol"] = plan.market;
  order["productType"] = PRODUCT_TYPE;
  order["marginMode"] = "isolated";
  order["marginCoin"] = "USDT";
  order["size"] = fmt_num(plan.quantity);
  order["side"] = is_long ? "buy" : "sell";
  order["orderType"] = "market";
  if (!one_way) order["tradeSide"] = "open";
  const std::string client_id = plan.client_id.empty() ? client_order_id() : plan.client_id;
  order["clientOid"] = client_id;
  const auto ask = [&] { return look_up_order(plan.market, client_id, credentials, access); };
  const SentOrder sent =
      send_entry_order([&] { return bitget_request(credentials, "POST", PLACE_ORDER_PATH, order, access); },
                       unclear_order_answer, plan, access.sleeper, ask);
  if (!sent.recovered && !sent.reply.ok) return from_plan(plan, false, sent.reply.message);
  std::vector<std::string> warnings;
  if (sent.recovered) warnings.push_back(sent.recovered->note);
  // The answer only acknowledges the order: what filled, and at what price, is asked for.
  const auto filled = sent.recovered ? sent.recovered : fill_of_placed_order(plan, access.sleeper, ask, warnings);
  // TP/SL go on after the fill, at the plan's percentages from it.
  const ShortEntryPlan entered = filled ? rebased_on_fill(plan, *filled, side) : plan;
  const std::string order_id = sent.recovered ? sent.recovered->order_id : order_id_of(sent.reply.payload);

  ordered_json tpsl = ordered_json::object();
  tpsl["marginCoin"] = "USDT";
  tpsl["productType"] = PRODUCT_TYPE;
  tpsl["symbol"] = plan.market;
  tpsl["holdSide"] = one_way ? (is_long ? "buy" : "sell") : (is_long ? "long" : "short");
  tpsl["stopSurplusTriggerPrice"] = fmt_num(entered.tp_price);
  tpsl["stopSurplusTriggerType"] = "mark_price";
  tpsl["stopSurplusExecutePrice"] = fmt_num(entered.tp_price);
  tpsl["stopLossTriggerPrice"] = fmt_num(entered.sl_price);
  tpsl["stopLossTriggerType"] = "mark_price";
  // A limit at the trigger price would rest unfilled when the price jumps past it; the
  // stop-loss executes at market.
  tpsl["stopLossExecutePrice"] = "0";
  const auto tpsl_error = with_second_try(
      [&] { return request_error([&] { return bitget_request(credentials, "POST", POS_TPSL_PATH, tpsl, access); }); },
      access.sleeper, warnings, "TP/SL");
  ShortEntryResult result =
      tpsl_error ? from_plan(entered, true, fmt::format("진입 OK, TP/SL 실패: {}", *tpsl_error), order_id)
                 : from_plan(entered, true, "OK + TP/SL", order_id);
  result.stop_loss_missing = tpsl_error.has_value();
  result.warnings = std::move(warnings);
  return result;
}

CloseResult BitgetAccount::close_position(const std::string& market, Side side, double quantity,
                                          const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  // In hedge mode `side` names the position (close short = sell + close); in one-way mode it
  // is the direction and the close is the opposite side, reduce-only. Sending the wrong
  // shape closes nothing (or opens the other side), and the exchange's "No position to
  // close" would then read as a success, so the mode is read first and nothing is sent
  // when it cannot be.
  const PositionMode mode = position_mode(credentials, access);
  if (!mode.mode) return {exchange(), false, mode.message, {}, side, std::nullopt};
  const bool is_short = side == Side::SHORT;
  ordered_json body = ordered_json::object();
  body["symbol"] = market;
  body["productType"] = PRODUCT_TYPE;
  body["marginMode"] = "isolated";
  body["marginCoin"] = "USDT";
  body["size"] = fmt_num(quantity);
  if (*mode.mode == "one_way_mode") {
    body["side"] = is_short ? "buy" : "sell";
    body["orderType"] = "market";
    body["reduceOnly"] = "YES";
  } else {
    body["side"] = is_short ? "sell" : "buy";
    body["orderType"] = "market";
    body["tradeSide"] = "close";
  }
  const std::string client_id = client_order_id();
  body["clientOid"] = client_id;
  const PrivateResult reply = bitget_request(credentials, "POST", PLACE_ORDER_PATH, body, access);
  return close_with_fill(exchange(), reply.ok || contains_lower(reply.message, {"no position", "not exist"}), reply, access.sleeper,
                         [&] { return look_up_order(market, client_id, credentials, access); });
}

std::vector<OpenPosition> BitgetAccount::open_positions(const ExchangeCredentials& credentials,
                                                        const ExchangeAccess& access) const {
  const PrivateResult reply = bitget_request(credentials, "GET", ALL_POSITIONS_REQUEST, std::nullopt, access);
  const bool listed = reply.payload.is_object() && reply.payload.contains("data") && reply.payload["data"].is_array();
  const auto& data = listing_payload(reply, listed, "Bitget positions")["data"];
  std::vector<OpenPosition> positions;
  for (const auto& row : data) {
    if (!row.is_object()) continue;
    const double size = position_size(row);
    if (!(size > 0.0)) continue;
    std::string hold = id_text(row, "holdSide");
    if (hold.empty()) hold = id_text(row, "posSide");
    // One-way rows name the direction (buy/sell) rather than the position.
    const std::string lower = core::to_lower_ascii(hold);
    const bool is_long = lower == "long" || lower == "buy";
    positions.push_back(listed_position(exchange(), is_long ? Side::LONG : Side::SHORT, size, id_text(row, "symbol")));
  }
  return positions;
}

}  // namespace kestovan::exchange
