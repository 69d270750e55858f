#include "exchange/futures_trading.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/config.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::chrono::milliseconds PUBLIC_TIMEOUT{15'000};
constexpr std::chrono::milliseconds GATE_PRIVATE_TIMEOUT{15'000};

constexpr std::string_view BITGET_TICKER_PATH = "/api/v2/mix/market/ticker";
constexpr std::string_view BYBIT_TICKERS_PATH = "/v5/market/tickers";
constexpr std::string_view GATE_TICKERS_PATH = "/futures/usdt/tickers";

constexpr std::string_view BITGET_LEVERAGE_PATH = "/api/v2/mix/account/set-leverage";
constexpr std::string_view BITGET_PLACE_ORDER_PATH = "/api/v2/mix/order/place-order";
constexpr std::string_view BITGET_POS_TPSL_PATH = "/api/v2/mix/order/place-pos-tpsl";
constexpr std::string_view BITGET_ORDER_DETAIL_PATH = "/api/v2/mix/order/detail";
constexpr std::string_view BYBIT_QUERY_API_PATH = "/v5/user/query-api";
constexpr std::string_view BYBIT_SWITCH_MODE_PATH = "/v5/position/switch-mode";
constexpr std::string_view BYBIT_LEVERAGE_PATH = "/v5/position/set-leverage";
constexpr std::string_view BYBIT_ORDER_PATH = "/v5/order/create";
constexpr std::string_view BYBIT_ORDER_REALTIME_PATH = "/v5/order/realtime";
constexpr std::string_view GATE_ACCOUNTS_PATH = "/futures/usdt/accounts";
constexpr std::string_view GATE_DUAL_MODE_PATH = "/futures/usdt/dual_mode";
constexpr std::string_view GATE_ORDERS_PATH = "/futures/usdt/orders";
constexpr std::string_view GATE_PRICE_ORDERS_PATH = "/futures/usdt/price_orders";

enum class Side { short_side, long_side };

std::string exchange_title(std::string_view exchange) {
  if (exchange == "bitget") return "Bitget";
  if (exchange == "bybit") return "Bybit";
  if (exchange == "gate") return "Gate";
  return std::string(exchange);
}

core::RequestError no_price(std::string_view exchange) {
  return core::RequestError(core::RequestErrorKind::service, fmt::format("{} 시세 없음", exchange_title(exchange)));
}

std::invalid_argument unsupported(std::string_view exchange) {
  return std::invalid_argument(fmt::format("지원하지 않는 거래소: {}", exchange));
}

bool contains_lower(std::string_view message, std::string_view needle) {
  return core::to_lower_ascii(message).find(needle) != std::string::npos;
}

std::string random_hex8() { return core::uuid4().substr(0, 8); }

// "Or" in the contract tables: missing, null, empty text or a numeric zero count as not
// given (the text "0" is given).
std::optional<double> given_number(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (found->is_string() && found->get_ref<const std::string&>().empty()) return std::nullopt;
  if (found->is_number() && found->get<double>() == 0.0) return std::nullopt;
  return _reply_number(*found);
}

const json& member_or_empty(const json& object, const char* name) {
  static const json EMPTY = json::object();
  if (!object.is_object()) return EMPTY;
  const auto found = object.find(name);
  return found == object.end() ? EMPTY : *found;
}

// An id member as text (numbers as written); empty when missing or null.
std::string id_text(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

json first_row(const json& list) {
  if (list.is_array() && !list.empty()) return list.front();
  return json::object();
}

std::string reply_text(const json& payload, const char* member) {
  if (payload.is_object()) {
    const auto found = payload.find(member);
    if (found != payload.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get<std::string>();
    }
  }
  return payload.dump();
}

core::HttpResponse public_get(const ExchangeAccess& access, const std::string& url, const core::Fields& query) {
  core::HttpRequest request;
  request.url = url;
  request.query = query;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = PUBLIC_TIMEOUT;
  return access.http().send(request);
}

// A first-row price above 0, else the exchange's "시세 없음".
double price_of(std::string_view exchange, const json& row, const char* member) {
  const auto price = given_number(row, member);
  if (!price || !std::isfinite(*price) || !(*price > 0.0)) throw no_price(exchange);
  return *price;
}

// ---- Results -----------------------------------------------------------------------------

ShortEntryResult from_plan(const ShortEntryPlan& plan, bool ok, std::string message, std::string order_id = {}) {
  ShortEntryResult result;
  result.exchange = plan.exchange;
  result.ok = ok;
  result.message = std::move(message);
  result.market = plan.market;
  result.order_id = std::move(order_id);
  result.entry_price = plan.entry_price;
  result.quantity = plan.quantity;
  result.tp_price = plan.tp_price;
  result.sl_price = plan.sl_price;
  result.notional_usdt = plan.notional_usdt;
  result.estimated_notional_usdt = plan.estimated_notional_usdt();
  result.contract_multiplier = plan.contract_multiplier;
  return result;
}

// The refusal of a plan worth more than SIZE_CHECK_FACTOR × its target (the minimum
// quantity wins over the target when sizing), checked just before the order.
std::optional<std::string> oversize_refusal(const ShortEntryPlan& plan) {
  if (!(plan.estimated_notional_usdt() > SIZE_CHECK_FACTOR * plan.notional_usdt)) return std::nullopt;
  return fmt::format("수량 오류: 예상 {:.1f} USDT (목표 {} USDT, 계약배수 {})", plan.estimated_notional_usdt(),
                     core::format_general(plan.notional_usdt), core::format_general(plan.contract_multiplier));
}

// ---- Orders whose answer was lost ------------------------------------------------------------

// Our own id of a Bitget or Bybit entry order (clientOid, orderLinkId), so that an order
// whose answer never came can be asked for: 32 hex digits, within both exchanges' limits.
std::string client_order_id() {
  std::string id = core::uuid4();
  std::erase(id, '-');
  return id;
}

PrivateResult gate_call(const ExchangeCredentials& credentials, std::string_view method, const std::string& path,
                        const core::Fields& params, const std::optional<ordered_json>& body,
                        const ExchangeAccess& access) {
  const auto reply = gate_private_request(credentials.api_key, credentials.secret_key, method, path, params, body,
                                          GATE_PRIVATE_TIMEOUT, access);
  return parse_gate_response(reply);
}

// What an entry order really filled, in the exchange's unit and at its average price.
struct OrderFill {
  std::string order_id;
  double quantity = 0.0;
  double price = 0.0;
};

// The order request failed in transport: the order may or may not be on the exchange, and a
// position of that market and side proves nothing (an earlier trade's, or one opened by
// hand). The exchange is asked for the order by our own id: what filled of it, whole or in
// part, makes the entry. An unknown order or one that filled nothing throws `lost` again; a
// lookup that fails in transport throws its own error.
OrderFill lost_order_fill(const ShortEntryPlan& plan, const ExchangeCredentials& credentials,
                          const std::string& client_id, const core::RequestError& lost, const ExchangeAccess& access) {
  OrderFill fill;
  std::optional<double> filled;
  std::optional<double> price;
  if (plan.exchange == "bitget") {
    const std::string request = fmt::format(
        "{}?{}", BITGET_ORDER_DETAIL_PATH,
        core::encode_query({{"symbol", plan.market}, {"productType", "USDT-FUTURES"}, {"clientOid", client_id}}));
    const PrivateResult reply = _bitget_request(credentials, "GET", request, std::nullopt, access);
    const json order = reply.ok ? member_or_empty(reply.payload, "data") : json();
    filled = _reply_number(member_or_empty(order, "baseVolume"));
    price = _reply_number(member_or_empty(order, "priceAvg"));
    fill.order_id = id_text(order, "orderId");
  } else if (plan.exchange == "bybit") {
    const PrivateResult reply =
        _bybit_request(credentials, "GET", BYBIT_ORDER_REALTIME_PATH,
                       {{"category", "linear"}, {"symbol", plan.market}, {"orderLinkId", client_id}}, std::nullopt,
                       access);
    const json order = reply.ok ? first_row(member_or_empty(member_or_empty(reply.payload, "result"), "list")) : json();
    filled = _reply_number(member_or_empty(order, "cumExecQty"));
    price = _reply_number(member_or_empty(order, "avgPrice"));
    fill.order_id = id_text(order, "orderId");
  } else {
    // Gate answers an order by its text while it is open and for a minute after it ended.
    const PrivateResult reply =
        gate_call(credentials, "GET", std::string(GATE_ORDERS_PATH) + "/" + client_id, {}, std::nullopt, access);
    const json order = reply.ok ? reply.payload : json();
    const auto size = _reply_number(member_or_empty(order, "size"));
    const auto left = _reply_number(member_or_empty(order, "left"));
    if (size && left) filled = std::fabs(*size) - std::fabs(*left);
    price = _reply_number(member_or_empty(order, "fill_price"));
    fill.order_id = id_text(order, "id");
  }
  if (!filled || !std::isfinite(*filled) || !(*filled > 0.0)) throw lost;
  fill.quantity = *filled;
  fill.price = price && std::isfinite(*price) && *price > 0.0 ? *price : plan.entry_price;
  return fill;
}

// The plan as its order really filled.
ShortEntryPlan as_filled(ShortEntryPlan plan, const OrderFill& fill) {
  plan.quantity = fill.quantity;
  plan.entry_price = fill.price;
  return plan;
}

// ---- Bitget --------------------------------------------------------------------------------

std::string bitget_order_id(const json& payload) {
  const json& data = member_or_empty(payload, "data");
  std::string id = id_text(data, "orderId");
  return id.empty() ? id_text(data, "clientOid") : id;
}

ShortEntryResult bitget_flow(const ShortEntryPlan& plan, const ExchangeCredentials& credentials, Side side,
                             const ExchangeAccess& access) {
  // Hedge accounts (the default) name the position with `side`; one-way accounts take the
  // direction and name the TP/SL position buy/sell. The mode decides both.
  std::string mode_message;
  const auto mode = _bitget_position_mode(credentials, mode_message, access);
  if (!mode) return from_plan(plan, false, fmt::format("포지션 모드 조회 실패: {}", mode_message));
  const bool one_way = *mode == "one_way_mode";

  ordered_json leverage = ordered_json::object();
  leverage["symbol"] = plan.market;
  leverage["productType"] = "USDT-FUTURES";
  leverage["marginCoin"] = "USDT";
  leverage["leverage"] = std::to_string(plan.leverage);
  const PrivateResult set_leverage = _bitget_request(credentials, "POST", BITGET_LEVERAGE_PATH, leverage, access);
  if (!set_leverage.ok) return from_plan(plan, false, fmt::format("레버리지 설정 실패: {}", set_leverage.message));
  if (auto refusal = oversize_refusal(plan)) return from_plan(plan, false, *refusal);

  const bool is_long = side == Side::long_side;
  ordered_json order = ordered_json::object();
  order["symbol"] = plan.market;
  order["productType"] = "USDT-FUTURES";
  order["marginMode"] = "isolated";
  order["marginCoin"] = "USDT";
  order["size"] = _fmt_num(plan.quantity);
  order["side"] = is_long ? "buy" : "sell";
  order["orderType"] = "market";
  if (!one_way) order["tradeSide"] = "open";
  const std::string client_id = client_order_id();
  order["clientOid"] = client_id;
  PrivateResult placed;
  std::optional<OrderFill> recovered;  // the order's answer was lost; the exchange says it filled
  try {
    placed = _bitget_request(credentials, "POST", BITGET_PLACE_ORDER_PATH, order, access);
  } catch (const core::RequestError& error) {
    recovered = lost_order_fill(plan, credentials, client_id, error, access);
  }
  if (!recovered && !placed.ok) return from_plan(plan, false, placed.message);
  const ShortEntryPlan entered = recovered ? as_filled(plan, *recovered) : plan;
  const std::string order_id = recovered ? recovered->order_id : bitget_order_id(placed.payload);

  ordered_json tpsl = ordered_json::object();
  tpsl["marginCoin"] = "USDT";
  tpsl["productType"] = "USDT-FUTURES";
  tpsl["symbol"] = plan.market;
  tpsl["holdSide"] = one_way ? (is_long ? "buy" : "sell") : (is_long ? "long" : "short");
  tpsl["stopSurplusTriggerPrice"] = _fmt_num(plan.tp_price);
  tpsl["stopSurplusTriggerType"] = "mark_price";
  tpsl["stopSurplusExecutePrice"] = _fmt_num(plan.tp_price);
  tpsl["stopLossTriggerPrice"] = _fmt_num(plan.sl_price);
  tpsl["stopLossTriggerType"] = "mark_price";
  // A limit at the trigger price would rest unfilled when the price jumps past it; the
  // stop-loss executes at market.
  tpsl["stopLossExecutePrice"] = "0";
  try {
    const PrivateResult placed_tpsl = _bitget_request(credentials, "POST", BITGET_POS_TPSL_PATH, tpsl, access);
    if (!placed_tpsl.ok) {
      return from_plan(entered, true, fmt::format("진입 OK, TP/SL 실패: {}", placed_tpsl.message), order_id);
    }
  } catch (const core::RequestError& error) {
    return from_plan(entered, true, fmt::format("진입 OK, TP/SL 실패: {}", error.what()), order_id);
  }
  return from_plan(entered, true, "OK + TP/SL", order_id);
}

// ---- Bybit ---------------------------------------------------------------------------------

bool is_empty_list(const json& permissions, const char* name) {
  const auto found = permissions.find(name);
  return found == permissions.end() || found->is_null() || (found->is_array() && found->empty());
}

// The short's answer to a "permission denied": the key check's refusal, else the general
// text.
std::string permission_refusal(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  if (auto reason = _bybit_trade_block_reason(credentials, access)) return *reason;
  return "API 키 거래 권한 없음 (Read-Write + Unified Trading)";
}

ShortEntryResult bybit_flow(const ShortEntryPlan& plan, const ExchangeCredentials& credentials, Side side,
                            const ExchangeAccess& access) {
  const bool is_short = side == Side::short_side;
  if (is_short) {
    if (auto reason = _bybit_trade_block_reason(credentials, access)) return from_plan(plan, false, *reason);
  }

  ordered_json mode = ordered_json::object();
  mode["category"] = "linear";
  mode["symbol"] = plan.market;
  mode["mode"] = 3;
  const PrivateResult switched = _bybit_request(credentials, "POST", BYBIT_SWITCH_MODE_PATH, {}, mode, access);
  if (!switched.ok && !contains_lower(switched.message, "same") && !contains_lower(switched.message, "not modified")) {
    if (is_short && contains_lower(switched.message, "permission denied")) {
      return from_plan(plan, false, permission_refusal(credentials, access));
    }
    return from_plan(plan, false, fmt::format("헷지 모드 설정 실패: {}", switched.message));
  }

  ordered_json leverage = ordered_json::object();
  leverage["category"] = "linear";
  leverage["symbol"] = plan.market;
  leverage["buyLeverage"] = std::to_string(plan.leverage);
  leverage["sellLeverage"] = std::to_string(plan.leverage);
  const PrivateResult set_leverage = _bybit_request(credentials, "POST", BYBIT_LEVERAGE_PATH, {}, leverage, access);
  // "leverage not modified" means it already is what was asked.
  if (!set_leverage.ok && !contains_lower(set_leverage.message, "not modified")) {
    if (is_short && contains_lower(set_leverage.message, "permission denied")) {
      return from_plan(plan, false, permission_refusal(credentials, access));
    }
    return from_plan(plan, false, fmt::format("레버리지 설정 실패: {}", set_leverage.message));
  }
  if (auto refusal = oversize_refusal(plan)) return from_plan(plan, false, *refusal);

  ordered_json order = ordered_json::object();
  order["category"] = "linear";
  order["symbol"] = plan.market;
  order["side"] = is_short ? "Sell" : "Buy";
  order["orderType"] = "Market";
  order["qty"] = _fmt_num(plan.quantity);
  order["positionIdx"] = is_short ? 2 : 1;
  order["takeProfit"] = _fmt_num(plan.tp_price);
  order["stopLoss"] = _fmt_num(plan.sl_price);
  order["tpTriggerBy"] = "LastPrice";
  order["slTriggerBy"] = "LastPrice";
  const std::string client_id = client_order_id();
  order["orderLinkId"] = client_id;
  PrivateResult placed;
  try {
    placed = _bybit_request(credentials, "POST", BYBIT_ORDER_PATH, {}, order, access);
  } catch (const core::RequestError& error) {
    // TP/SL travel with the order here: a filled order already carries them.
    const OrderFill fill = lost_order_fill(plan, credentials, client_id, error, access);
    return from_plan(as_filled(plan, fill), true, "OK", fill.order_id);
  }
  if (!placed.ok) {
    if (is_short && contains_lower(placed.message, "permission denied")) {
      return from_plan(plan, false, "API 키 거래 권한 없음 (Contract Trade 권한 확인)");
    }
    return from_plan(plan, false, placed.message);
  }
  return from_plan(plan, true, placed.message, id_text(member_or_empty(placed.payload, "result"), "orderId"));
}

// ---- Gate ----------------------------------------------------------------------------------

// Gate sizes are whole contracts unless the contract takes decimals.
json gate_size(double contracts) {
  if (std::trunc(contracts) == contracts && std::fabs(contracts) < 9e15) {
    return static_cast<std::int64_t>(contracts);
  }
  return contracts;
}

// One trigger order closing the position. Two-way accounts close one side with auto_size;
// one-way accounts refuse auto_size and close with `close` = true.
std::optional<std::string> gate_trigger(const ExchangeCredentials& credentials, const ShortEntryPlan& plan,
                                        bool two_way, const char* auto_size, const std::string& label, double price,
                                        int rule, const ExchangeAccess& access) {
  ordered_json initial = ordered_json::object();
  initial["contract"] = plan.market;
  initial["size"] = 0;
  initial["price"] = "0";
  initial["tif"] = "ioc";
  if (two_way) {
    initial["auto_size"] = auto_size;
    initial["close"] = false;
  } else {
    initial["close"] = true;
  }
  initial["reduce_only"] = true;
  initial["text"] = fmt::format("t-{}-{}", label, random_hex8());
  ordered_json trigger = ordered_json::object();
  trigger["strategy_type"] = 0;
  trigger["price_type"] = 0;
  trigger["price"] = _fmt_num(price);
  trigger["rule"] = rule;
  ordered_json body = ordered_json::object();
  body["initial"] = std::move(initial);
  body["trigger"] = std::move(trigger);
  try {
    const PrivateResult placed =
        gate_call(credentials, "POST", std::string(GATE_PRICE_ORDERS_PATH), {}, body, access);
    if (!placed.ok) return placed.message;
  } catch (const core::RequestError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

ShortEntryResult gate_flow(const ShortEntryPlan& plan, const ExchangeCredentials& credentials, Side side,
                           const ExchangeAccess& access) {
  const bool is_long = side == Side::long_side;
  const GatePreparation prepared = _prepare_gate_hedge_isolated(credentials, plan.market, plan.leverage, access);
  if (!prepared.ok) return from_plan(plan, false, prepared.message);

  if (auto refusal = oversize_refusal(plan)) return from_plan(plan, false, *refusal);

  ordered_json order = ordered_json::object();
  order["contract"] = plan.market;
  order["size"] = gate_size(is_long ? plan.quantity : -plan.quantity);
  order["price"] = "0";
  order["tif"] = "ioc";
  // The text is our own id of the order, which an order whose answer was lost is asked for by.
  const std::string text = (is_long ? std::string("t-long-") : std::string("t-xrp-short-")) + random_hex8();
  order["text"] = text;
  PrivateResult placed;
  std::optional<OrderFill> recovered;  // the order's answer was lost; the exchange says it filled
  try {
    placed = gate_call(credentials, "POST", std::string(GATE_ORDERS_PATH), {}, order, access);
  } catch (const core::RequestError& error) {
    recovered = lost_order_fill(plan, credentials, text, error, access);
  }
  if (!recovered && !placed.ok) return from_plan(plan, false, placed.message);
  const ShortEntryPlan entered = recovered ? as_filled(plan, *recovered) : plan;
  const std::string order_id = recovered ? recovered->order_id : id_text(placed.payload, "id");

  const std::string suffix = prepared.two_way ? "" : " (헷지 미적용·단방향 격리)";
  const char* auto_size = is_long ? "close_long" : "close_short";
  // Both trigger orders are tried whatever the first gives.
  const auto tp_error = gate_trigger(credentials, plan, prepared.two_way, auto_size, is_long ? "tp-long" : "tp",
                                     plan.tp_price, is_long ? 1 : 2, access);
  const auto sl_error = gate_trigger(credentials, plan, prepared.two_way, auto_size, is_long ? "sl-long" : "sl",
                                     plan.sl_price, is_long ? 2 : 1, access);
  if (!tp_error && !sl_error) return from_plan(entered, true, "OK" + suffix, order_id);
  if (is_long) return from_plan(entered, true, fmt::format("진입 OK{}, TP/SL 일부 실패", suffix), order_id);
  std::vector<std::string> failed;
  if (tp_error) failed.push_back("TP:" + *tp_error);
  if (sl_error) failed.push_back("SL:" + *sl_error);
  return from_plan(entered, true, fmt::format("진입 OK{}, {}", suffix, fmt::join(failed, " · ")), order_id);
}

// ---- Plans and entries ---------------------------------------------------------------------

ShortEntryPlan build_plan(Side side, std::string_view exchange, std::string_view symbol, double margin_usdt,
                          int leverage, double tp_pct, double sl_pct, std::optional<double> entry_price,
                          const ExchangeAccess& access, core::Sleeper& sleeper) {
  const auto& catalogue = settings::EXCHANGE_ORDER;
  if (std::find(catalogue.begin(), catalogue.end(), exchange) == catalogue.end()) throw unsupported(exchange);
  const double price = entry_price ? *entry_price : fetch_mark_price(exchange, symbol, access, sleeper);
  // Sizing divides by the price, and TP/SL built on 0 would sit on the wrong side.
  if (!std::isfinite(price) || !(price > 0.0)) throw no_price(exchange);
  const double notional = margin_usdt * leverage;
  const ContractSpecs specs = _fetch_contract_specs(exchange, symbol, access, sleeper);

  ShortEntryPlan plan;
  plan.exchange = std::string(exchange);
  plan.symbol = std::string(symbol);
  plan.market = market::_to_market(exchange, symbol);
  plan.margin_usdt = margin_usdt;
  plan.leverage = leverage;
  plan.notional_usdt = notional;
  plan.entry_price = price;
  plan.contract_multiplier = specs.contract_multiplier;
  const double raw = notional / (price * specs.contract_multiplier);
  plan.quantity = std::max(_round_down(raw, specs.quantity_step), specs.min_quantity);
  // Contract steps that size no real order (a multiplier of 0 gives an infinite quantity,
  // a negative one a negative value) must not reach the exchange: NaN and infinity slip
  // through every later comparison.
  const double value = plan.estimated_notional_usdt();
  if (!std::isfinite(plan.quantity) || !(plan.quantity > 0.0) || !std::isfinite(value) || !(value > 0.0)) {
    throw core::RequestError(core::RequestErrorKind::service,
                             fmt::format("{} 계약 정보 오류: 주문 수량 {} (계약배수 {})", exchange_title(exchange),
                                         core::format_general(plan.quantity),
                                         core::format_general(plan.contract_multiplier)));
  }
  plan.tp_pct = tp_pct;
  plan.sl_pct = sl_pct;
  if (side == Side::short_side) {
    plan.tp_price = _round_to_step(price * (1.0 - tp_pct / 100.0), specs.price_step);
    plan.sl_price = _round_to_step(price * (1.0 + sl_pct / 100.0), specs.price_step);
  } else {
    plan.tp_price = _round_to_step(price * (1.0 + tp_pct / 100.0), specs.price_step);
    plan.sl_price = _round_to_step(price * (1.0 - sl_pct / 100.0), specs.price_step);
  }
  return plan;
}

ShortEntryResult enter(Side side, std::string_view exchange, const ExchangeCredentials& credentials,
                       std::string_view symbol, double margin_usdt, int leverage, double tp_pct, double sl_pct,
                       bool dry_run, const ExchangeAccess& access, core::Sleeper& sleeper) {
  const auto failed = [&](std::string message) {
    ShortEntryResult result;
    result.exchange = std::string(exchange);
    result.ok = false;
    result.message = std::move(message);
    result.dry_run = dry_run;
    return result;
  };
  ShortEntryPlan plan;
  try {
    plan = build_plan(side, exchange, symbol, margin_usdt, leverage, tp_pct, sl_pct, std::nullopt, access, sleeper);
  } catch (const core::RequestError& error) {
    return failed(error.what());
  } catch (const std::invalid_argument& error) {
    return failed(error.what());
  }
  if (dry_run) {
    ShortEntryResult result = from_plan(plan, true, "DRY-RUN");
    result.dry_run = true;
    return result;
  }
  try {
    if (exchange == "bitget") return bitget_flow(plan, credentials, side, access);
    if (exchange == "bybit") return bybit_flow(plan, credentials, side, access);
    if (exchange == "gate") return gate_flow(plan, credentials, side, access);
  } catch (const core::RequestError& error) {
    return failed(error.what());
  }
  return failed("지원하지 않는 거래소");
}

}  // namespace

// ---- Numbers -------------------------------------------------------------------------------

std::string _fmt_num(double value) {
  std::string text = fmt::format("{:.8f}", value);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text.empty() || text == "-0") return "0";
  return text;
}

int _step_decimals(double step) {
  if (!(step < 1.0)) return 0;
  std::string text = fmt::format("{:.12f}", step);
  while (!text.empty() && text.back() == '0') text.pop_back();
  const auto point = text.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

double _round_down(double value, double step) {
  if (!(step > 0.0)) return value;
  const double units = std::floor(value / step + 1e-12);
  return core::round_to_decimals(units * step, _step_decimals(step));
}

double _round_to_step(double value, double step) {
  if (!(step > 0.0)) return value;
  const double units = std::nearbyint(value / step);  // the default mode: halves to even
  return core::round_to_decimals(units * step, _step_decimals(step));
}

std::optional<double> _reply_number(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string text = core::trim(value.get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// ---- Public data ---------------------------------------------------------------------------

double fetch_mark_price(std::string_view exchange, std::string_view symbol, const ExchangeAccess& access,
                        core::Sleeper& sleeper) {
  const std::string market = market::_to_market(exchange, symbol);
  if (exchange == "bitget") {
    const auto reply = public_get(access, access.hosts().bitget_public + std::string(BITGET_TICKER_PATH),
                                  {{"symbol", market}, {"productType", "USDT-FUTURES"}});
    reply.raise_for_status();
    const json payload = reply.json();
    if (!payload.is_object() || payload.value("code", json()) != "00000") {
      throw core::RequestError(core::RequestErrorKind::service, reply_text(payload, "msg"));
    }
    const json& data = member_or_empty(payload, "data");
    if (!data.is_array() || data.empty()) throw no_price(exchange);
    return price_of(exchange, data.front(), "lastPr");
  }
  if (exchange == "bybit") {
    const auto reply = public_get(access, access.hosts().bybit_public + std::string(BYBIT_TICKERS_PATH),
                                  {{"category", "linear"}, {"symbol", market}});
    reply.raise_for_status();
    const json payload = reply.json();
    const json code = payload.is_object() ? payload.value("retCode", json()) : json();
    if (!code.is_number() || code.get<double>() != 0.0) {
      throw core::RequestError(core::RequestErrorKind::service, reply_text(payload, "retMsg"));
    }
    const json& list = member_or_empty(member_or_empty(payload, "result"), "list");
    if (!list.is_array() || list.empty()) throw no_price(exchange);
    return price_of(exchange, list.front(), "lastPrice");
  }
  if (exchange == "gate") {
    const auto reply =
        market::_gate_request(access.http(), sleeper, access.hosts(), GATE_TICKERS_PATH, {{"contract", market}},
                              PUBLIC_TIMEOUT);
    if (reply.status >= 400) {
      throw core::RequestError(core::RequestErrorKind::http_status,
                               fmt::format("{} {}", reply.status, reply.reason.empty() ? "Not Found" : reply.reason),
                               reply.status);
    }
    const json payload = reply.json();
    if (!payload.is_array() || payload.empty()) throw no_price(exchange);
    return price_of(exchange, payload.front(), "last");
  }
  throw unsupported(exchange);
}

ContractSpecs _fetch_contract_specs(std::string_view exchange, std::string_view symbol, const ExchangeAccess& access,
                                    core::Sleeper& sleeper) {
  const std::string market = market::_to_market(exchange, symbol);
  ContractSpecs specs;
  if (exchange == "bitget") {
    const auto reply = public_get(access, access.hosts().bitget_public + std::string(market::BITGET_CONTRACTS_PATH),
                                  {{"productType", "USDT-FUTURES"}, {"symbol", market}});
    reply.raise_for_status();
    const json row = first_row(member_or_empty(reply.json(), "data"));
    const auto min_trade = given_number(row, "minTradeNum");
    const auto volume_place = row.is_object() && row.contains("volumePlace") && !row["volumePlace"].is_null()
                                  ? _reply_number(row["volumePlace"])
                                  : std::nullopt;
    const auto price_place = row.is_object() && row.contains("pricePlace") && !row["pricePlace"].is_null()
                                 ? _reply_number(row["pricePlace"])
                                 : std::nullopt;
    specs.quantity_step = volume_place ? std::pow(10.0, -*volume_place) : min_trade.value_or(0.1);
    specs.min_quantity = min_trade.value_or(specs.quantity_step);
    // The tick is priceEndStep units of the last price decimal (5 × 0.001 = 0.005).
    const double end_step = given_number(row, "priceEndStep").value_or(1.0);
    specs.price_step = price_place ? end_step / std::pow(10.0, *price_place) : 0.0001;
    specs.contract_multiplier = 1.0;
    return specs;
  }
  if (exchange == "bybit") {
    const auto reply = public_get(access, access.hosts().bybit_public + std::string(market::BYBIT_INSTRUMENTS_PATH),
                                  {{"category", "linear"}, {"symbol", market}});
    reply.raise_for_status();
    const json row = first_row(member_or_empty(member_or_empty(reply.json(), "result"), "list"));
    const json& lot = member_or_empty(row, "lotSizeFilter");
    specs.quantity_step = given_number(lot, "qtyStep").value_or(1.0);
    specs.min_quantity = given_number(lot, "minOrderQty").value_or(specs.quantity_step);
    specs.price_step = given_number(member_or_empty(row, "priceFilter"), "tickSize").value_or(0.0001);
    specs.contract_multiplier = 1.0;
    return specs;
  }
  if (exchange == "gate") {
    const auto body = market::_gate_get_json(access.http(), sleeper, access.hosts(),
                                             std::string(market::GATE_CONTRACTS_PATH) + "/" + market, {},
                                             PUBLIC_TIMEOUT);
    if (!body || !body->is_object()) return {1.0, 1.0, 0.0001, 1.0};
    const bool decimal = body->value("enable_decimal", json(false)) == json(true);
    const auto size_min = _reply_number(body->value("order_size_min", json()));
    specs.min_quantity = size_min && *size_min > 0.0 ? *size_min : (decimal ? 0.01 : 1.0);
    specs.quantity_step = decimal ? 0.01 : std::max(specs.min_quantity, 1.0);
    specs.price_step = given_number(*body, "order_price_round").value_or(0.0001);
    specs.contract_multiplier = given_number(*body, "quanto_multiplier").value_or(1.0);
    return specs;
  }
  throw unsupported(exchange);
}

// ---- Plans and entries ---------------------------------------------------------------------

ShortEntryPlan build_short_entry_plan(std::string_view exchange, std::string_view symbol, double margin_usdt,
                                      int leverage, double tp_pct, double sl_pct, std::optional<double> entry_price,
                                      const ExchangeAccess& access, core::Sleeper& sleeper) {
  return build_plan(Side::short_side, exchange, symbol, margin_usdt, leverage, tp_pct, sl_pct, entry_price, access,
                    sleeper);
}

ShortEntryPlan build_long_entry_plan(std::string_view exchange, std::string_view symbol, double margin_usdt,
                                     int leverage, double tp_pct, double sl_pct, std::optional<double> entry_price,
                                     const ExchangeAccess& access, core::Sleeper& sleeper) {
  return build_plan(Side::long_side, exchange, symbol, margin_usdt, leverage, tp_pct, sl_pct, entry_price, access,
                    sleeper);
}

ShortEntryResult open_position(std::string_view exchange, const ExchangeCredentials& credentials,
                               std::string_view side, std::string_view symbol, double margin_usdt, int leverage,
                               double tp_pct, double sl_pct, bool dry_run, const ExchangeAccess& access,
                               core::Sleeper& sleeper) {
  return enter(side == "long" ? Side::long_side : Side::short_side, exchange, credentials, symbol, margin_usdt,
               leverage, tp_pct, sl_pct, dry_run, access, sleeper);
}

ShortEntryResult open_short_position(std::string_view exchange, const ExchangeCredentials& credentials,
                                     std::string_view symbol, double margin_usdt, int leverage, double tp_pct,
                                     double sl_pct, bool dry_run, const ExchangeAccess& access,
                                     core::Sleeper& sleeper) {
  return enter(Side::short_side, exchange, credentials, symbol, margin_usdt, leverage, tp_pct, sl_pct, dry_run,
               access, sleeper);
}

ShortEntryResult open_long_position(std::string_view exchange, const ExchangeCredentials& credentials,
                                    std::string_view symbol, double margin_usdt, int leverage, double tp_pct,
                                    double sl_pct, bool dry_run, const ExchangeAccess& access,
                                    core::Sleeper& sleeper) {
  return enter(Side::long_side, exchange, credentials, symbol, margin_usdt, leverage, tp_pct, sl_pct, dry_run,
               access, sleeper);
}

// ---- Account checks and preparation --------------------------------------------------------

std::optional<std::string> _bybit_trade_block_reason(const ExchangeCredentials& credentials,
                                                     const ExchangeAccess& access) {
  const PrivateResult reply = _bybit_request(credentials, "GET", BYBIT_QUERY_API_PATH, {}, std::nullopt, access);
  if (!reply.ok) return std::nullopt;
  const json& result = member_or_empty(reply.payload, "result");
  if (!reply.payload.is_object() || !reply.payload.contains("result") || !result.is_object()) return std::nullopt;
  const auto read_only = _reply_number(result.value("readOnly", json()));
  if (read_only && std::trunc(*read_only) == 1.0) {
    std::string note;
    if (const auto found = result.find("note"); found != result.end() && found->is_string()) {
      note = core::trim(found->get_ref<const std::string&>());
    }
    const std::string suffix = note.empty() ? std::string() : fmt::format(" ({})", note);
    std::string key;
    if (const auto found = result.find("apiKey"); found != result.end() && found->is_string()) {
      key = found->get<std::string>();
    }
    if (key.empty()) key = credentials.api_key;
    // The text reaches the log, the journal and Telegram: never more than a hint of the key.
    const std::string key_hint = core::utf8_truncate(key, 4);
    return fmt::format("Bybit API 키가 Read-Only 입니다{}. 키 {}… → Read-Write 키 새로 발급 후 GUI에 저장하세요.",
                       suffix, key_hint);
  }
  const auto permissions = result.find("permissions");
  if (permissions != result.end() && permissions->is_object() && is_empty_list(*permissions, "ContractTrade") &&
      is_empty_list(*permissions, "Derivatives")) {
    return "Bybit API 키에 Contract/Derivatives Trade 권한이 없습니다.";
  }
  return std::nullopt;
}

GatePreparation _prepare_gate_hedge_isolated(const ExchangeCredentials& credentials, std::string_view contract,
                                             int leverage, const ExchangeAccess& access) {
  const std::string name(contract);
  const PrivateResult account = gate_call(credentials, "GET", std::string(GATE_ACCOUNTS_PATH), {}, std::nullopt, access);
  if (!account.ok) return {false, fmt::format("계정 조회 실패: {}", account.message), false};
  bool two_way = account.payload.is_object() && account.payload.value("in_dual_mode", json(false)) == json(true);
  if (!two_way) {
    const PrivateResult switched =
        gate_call(credentials, "POST", std::string(GATE_DUAL_MODE_PATH), {{"dual_mode", "true"}}, std::nullopt, access);
    if (switched.ok) {
      if (switched.payload.is_object()) two_way = switched.payload.value("in_dual_mode", json(false)) == json(true);
    } else if (!contains_lower(switched.message, "holding position") &&
               !contains_lower(switched.message, "position_holding")) {
      return {false, fmt::format("헷지 모드 설정 실패: {}", switched.message), false};
    }
  }
  const std::string prefix = two_way ? "/futures/usdt/dual_comp/positions" : "/futures/usdt/positions";
  ordered_json margin = ordered_json::object();
  margin["contract"] = name;
  margin["mode"] = "ISOLATED";
  const PrivateResult isolated = gate_call(credentials, "POST", prefix + "/cross_mode", {}, margin, access);
  if (!isolated.ok) return {false, fmt::format("격리 마진 설정 실패: {}", isolated.message), two_way};
  const PrivateResult set_leverage = gate_call(credentials, "POST", prefix + "/" + name + "/leverage",
                                               {{"leverage", std::to_string(leverage)}}, std::nullopt, access);
  if (!set_leverage.ok) return {false, fmt::format("레버리지 설정 실패: {}", set_leverage.message), two_way};
  return {true, "OK", two_way};
}

std::optional<std::string> _bitget_position_mode(const ExchangeCredentials& credentials, std::string& message,
                                                 const ExchangeAccess& access) {
  const PrivateResult reply = _bitget_request(credentials, "GET", BITGET_ACCOUNTS_REQUEST, std::nullopt, access);
  if (!reply.ok) {
    message = reply.message;
    return std::nullopt;
  }
  const json& data = member_or_empty(reply.payload, "data");
  if (data.is_array()) {
    const json* chosen = nullptr;
    for (const auto& row : data) {
      if (!row.is_object()) continue;
      if (chosen == nullptr || row.value("marginCoin", json()) == json("USDT")) chosen = &row;
    }
    if (chosen != nullptr) {
      const json mode = chosen->value("posMode", json());
      if (mode == json("hedge_mode") || mode == json("one_way_mode")) return mode.get<std::string>();
    }
  }
  message = "posMode 없음";
  return std::nullopt;
}

}  // namespace kestovan::exchange
