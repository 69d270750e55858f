/*
 * Implements the Bybit v5 futures account: request signing, wallet balances, prices, contract
 * specs, market entries carrying TP/SL, closes, open positions, order lookups and closed-position
 * history. Every private call goes through send(), which signs the timestamp, key, receive window
 * and either the sorted query or the JSON body; bybit_request then judges the reply by its
 * retCode. place_entry runs its steps in a fixed order: the key check (shorts only), the
 * position-mode switch, leverage, the oversize check, and then the order itself. If the order's
 * answer is unclear, or the fill is asked for afterwards, look_up_order is called with the order's
 * client id.
 */
#include "exchange/bybit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "exchange/order_numbers.hpp"
#include "exchange/order_plan.hpp"
#include "exchange/reply_fields.hpp"
#include "market/bybit_market.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Sent in the X-BAPI-RECV-WINDOW header and also mixed into the signed prehash, so both read this
// one constant and cannot disagree.
constexpr std::string_view RECV_WINDOW = "5000";
constexpr std::string_view WALLET_PATH = "/v5/account/wallet-balance";
constexpr std::string_view TICKERS_PATH = "/v5/market/tickers";
constexpr std::string_view QUERY_API_PATH = "/v5/user/query-api";
constexpr std::string_view SWITCH_MODE_PATH = "/v5/position/switch-mode";
constexpr std::string_view LEVERAGE_PATH = "/v5/position/set-leverage";
constexpr std::string_view ORDER_PATH = "/v5/order/create";
constexpr std::string_view ORDER_REALTIME_PATH = "/v5/order/realtime";
constexpr std::string_view POSITIONS_PATH = "/v5/position/list";
constexpr std::string_view CLOSED_PNL_PATH = "/v5/position/closed-pnl";
// One page of the closed-position history (Bybit's largest).
constexpr std::string_view CLOSED_PNL_PAGE = "100";
using market::CATEGORY;

// The retCode of a reply, when it is the number Bybit sends.
std::optional<double> ret_code(const json& payload) {
  // A missing retCode, or one sent as a string, gives nullopt, so such a reply never counts as a
  // success.
  const json& code = member_or_empty(payload, "retCode");
  if (!code.is_number()) return std::nullopt;
  return code.get<double>();
}

// The optional is compared directly: retCode 0 gives true, while a nonzero or absent code gives
// false, because nullopt never equals 0.0.
bool succeeded(const json& payload) { return ret_code(payload) == 0.0; }

// Bybit reports its own server trouble ("internal error") with HTTP 200: the order may or
// may not have reached the book, so such an answer is treated like a lost one.
constexpr double INTERNAL_ERROR_CODE = 10016;

// An order answer tells with a numeric retCode other than "internal error".
std::optional<std::string> unclear_order_answer(const PrivateResult& reply) {
  // A numeric 10016 returns the reply's own message as the reason the outcome is unclear. Every
  // other reply goes to unclear_reason, which is told whether a numeric retCode came back at all.
  const auto code = ret_code(reply.payload);
  if (code == INTERNAL_ERROR_CODE) return reply.message;
  return unclear_reason(reply, code.has_value());
}

core::HttpResponse send(const ExchangeCredentials& credentials, std::string_view method, std::string_view path,
                        const core::Fields& params, const std::optional<ordered_json>& body,
                        const ExchangeAccess& access, bool with_content_type) {
  // The method is upper-cased so that a caller passing "get" still takes the query branch and
  // signs the same verb it sends.
  const std::string verb = core::to_upper_ascii(method);
  // One millisecond timestamp serves both the header and the prehash; if they differed, the
  // signature would not match.
  const std::string timestamp = std::to_string(unix_ms_now());
  core::HttpRequest request;
  request.method = verb;
  request.url = access.endpoints.bybit_private + std::string(path);
  std::string payload;
  if (verb == "GET") {
    // Parameters are sorted by key before encoding, and the same string is both appended to the
    // URL and signed. stable_sort keeps repeated keys in their given order. For example, {symbol,
    // category} is sent as "category=…&symbol=…".
    core::Fields sorted = params;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    payload = form_encode(sorted);
    // With no parameters, no "?" is added and the signed payload is empty.
    if (!payload.empty()) request.url += "?" + payload;
  } else {
    // A missing body is sent as an empty JSON object. The signed text is exactly the serialized
    // string placed in the body, so the two match byte for byte.
    payload = core::json_body_text(body ? *body : ordered_json::object());
    request.body = payload;
  }
  // Prehash layout: timestamp, then the API key, then the receive window, then the query or body
  // text, with no separators.
  const std::string prehash = timestamp + credentials.api_key + std::string(RECV_WINDOW) + payload;
  request.headers = {{"X-BAPI-API-KEY", credentials.api_key},
                     {"X-BAPI-SIGN", bybit_sign(credentials.secret_key, prehash)},
                     {"X-BAPI-TIMESTAMP", timestamp},
                     {"X-BAPI-RECV-WINDOW", std::string(RECV_WINDOW)}};
  // Only fetch_assets passes false; requests made through bybit_request carry the JSON content
  // type even on GET.
  if (with_content_type) request.headers.emplace_back("Content-Type", "application/json");
  request.timeout = access.timeouts.private_requests;
  make_signed(request);
  return access.http().send(request);
}

std::optional<double> member_balance(const json& object, const char* name) {
  const auto found = object.find(name);
  // Gives nullopt when the member is absent; otherwise gives whatever balance_number reads from
  // it.
  return found == object.end() ? std::nullopt : balance_number(*found);
}

// walletBalance − totalPositionIM − totalOrderIM − locked − bonus, floored at 0.
std::optional<double> free_amount(const json& coin) {
  // Without walletBalance there is no figure at all, and parse_assets falls back to other fields.
  // Example: walletBalance 100, totalPositionIM 30, totalOrderIM 5, locked absent, bonus 0 gives
  // 65. If the deductions pass the wallet, the result is 0.
  const auto wallet = member_balance(coin, "walletBalance");
  if (!wallet) return std::nullopt;
  double free = *wallet;
  for (const char* name : {"totalPositionIM", "totalOrderIM", "locked", "bonus"}) {
    free -= member_balance(coin, name).value_or(0.0);
  }
  return std::max(free, 0.0);
}

bool is_empty_list(const json& permissions, const char* name) {
  const auto found = permissions.find(name);
  // A missing, null or empty-array permission counts as empty. Any other value, even a non-array,
  // counts as granted.
  return found == permissions.end() || found->is_null() || (found->is_array() && found->empty());
}

// The key check: the refusal text when the key is read-only or lacks contract trade rights;
// absent when it may trade or the check itself cannot tell. Transport failures throw.
std::optional<std::string> trade_block_reason(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const PrivateResult reply = bybit_request(credentials, "GET", QUERY_API_PATH, {}, std::nullopt, access);
  // A reply that is not ok yields no refusal, so a failing check never blocks a trade; the later
  // requests decide instead.
  if (!reply.ok) return std::nullopt;
  const json& result = member_or_empty(reply.payload, "result");
  if (!reply.payload.is_object() || !reply.payload.contains("result") || !result.is_object()) return std::nullopt;
  const auto read_only = reply_number(result.value("readOnly", json()));
  // readOnly is truncated, so 1 or 1.5 reads as read-only, while 0, a missing value or an
  // unreadable value moves on to the permission lists.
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
    // When the reply names no key, the hint is taken from the configured key instead.
    if (key.empty()) key = credentials.api_key;
    // The text reaches the log, the journal and Telegram: never more than a hint of the key.
    const std::string key_hint = core::utf8_truncate(key, 4);
    return fmt::format("Bybit API 키가 Read-Only 입니다{}. 키 {}… → Read-Write 키 새로 발급 후 GUI에 저장하세요.",
                       suffix, key_hint);
  }
  const auto permissions = result.find("permissions");
  // The key is refused only when both ContractTrade and Derivatives are empty; entries in either
  // one let it through.
  if (permissions != result.end() && permissions->is_object() && is_empty_list(*permissions, "ContractTrade") &&
      is_empty_list(*permissions, "Derivatives")) {
    return "Bybit API 키에 Contract/Derivatives Trade 권한이 없습니다.";
  }
  return std::nullopt;
}

// The short's answer to a "permission denied": the key check's refusal, else the general
// text.
std::string permission_refusal(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  // Called only after a "permission denied" answer. It repeats the query-api request to find a
  // more specific reason before falling back to the general text.
  if (auto reason = trade_block_reason(credentials, access)) return *reason;
  return "API 키 거래 권한 없음 (Read-Write + Unified Trading)";
}

}  // namespace

std::string bybit_sign(std::string_view secret_key, std::string_view payload) {
  return core::hmac_sha256_hex(secret_key, payload);
}

PrivateResult bybit_request(const ExchangeCredentials& credentials, std::string_view method, std::string_view path,
                            const core::Fields& params, const std::optional<ordered_json>& body,
                            const ExchangeAccess& access) {
  const auto reply = send(credentials, method, path, params, body, access, /*with_content_type=*/true);
  // Success means a numeric retCode of 0; retMsg and retCode name the fields used for the result's
  // text.
  return envelope_outcome(reply, credentials, succeeded, "retMsg", "retCode");
}

// An empty list: Bybit does not know the order, or not yet.
OrderLookup BybitAccount::look_up_order(const std::string& market, const std::string& client_id,
                                        const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  // The query is keyed by orderLinkId, the client id this code sets on entries and closes, so an
  // order can be found even when its own reply was lost.
  const PrivateResult reply = bybit_request(
      credentials, "GET", ORDER_REALTIME_PATH,
      {{"category", std::string(CATEGORY)}, {"symbol", market}, {"orderLinkId", client_id}}, std::nullopt, access);
  const json& list = member_or_empty(member_or_empty(reply.payload, "result"), "list");
  listing_payload(reply, list.is_array(), "Bybit 주문 조회");
  // If listing_payload returns for a missing list, nlohmann's empty() is true for a null value, so
  // that case also reads as not known. Only the first listed order is read.
  if (list.empty()) return OrderLookup::not_known();
  const json& order = list.front();
  const std::string status = id_text(order, "orderStatus");
  // The order counts as still pending only in the Created or New states. Fill quantity and average
  // price come from cumExecQty and avgPrice.
  return {id_text(order, "orderId"), reply_number(member_or_empty(order, "cumExecQty")),
          reply_number(member_or_empty(order, "avgPrice")), status == "Created" || status == "New"};
}

// closed-pnl names neither trigger: the record's price tells (see positions.hpp). Its side is
// the closing order's: Buy closed a short.
std::vector<ClosedPositionRecord> BybitAccount::closed_positions(const std::string& market,
                                                                 std::chrono::system_clock::time_point since,
                                                                 const ExchangeCredentials& credentials,
                                                                 const ExchangeAccess& access) const {
  // This is one request for at most CLOSED_PNL_PAGE rows from startTime onward; no further pages
  // are asked for.
  const PrivateResult reply = bybit_request(credentials, "GET", CLOSED_PNL_PATH,
                                            {{"category", std::string(CATEGORY)},
                                             {"symbol", market},
                                             {"startTime", std::to_string(epoch_ms(since))},
                                             {"limit", std::string(CLOSED_PNL_PAGE)}},
                                            std::nullopt, access);
  const json& list = member_or_empty(member_or_empty(reply.payload, "result"), "list");
  listing_payload(reply, list.is_array(), "Bybit 포지션 기록");
  std::vector<ClosedPositionRecord> records;
  for (const auto& row : list) {
    // "Buy" in any case maps to SHORT; every other value, including an empty one, maps to LONG.
    const Side side = core::to_lower_ascii(id_text(row, "side")) == "buy" ? Side::SHORT : Side::LONG;
    // Rows that closed_record turns down, for example ones without a usable exit price or time,
    // are left out of the result.
    if (auto record = closed_record(side, member_or_empty(row, "avgExitPrice"), member_or_empty(row, "updatedTime"),
                                    1e-3)) {
      records.push_back(*record);
    }
  }
  return records;
}

PrivateResult BybitAccount::fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  // This call uses send directly with the UNIFIED account type and no content-type header. Its
  // reply is judged by balance_outcome rather than envelope_outcome.
  const auto reply = send(credentials, "GET", WALLET_PATH, {{"accountType", "UNIFIED"}}, std::nullopt, access,
                          /*with_content_type=*/false);
  // An HTTP failure status is raised before the envelope is examined.
  raise_for_status(reply, credentials, "retMsg");
  return balance_outcome(reply, credentials, succeeded, "retMsg", "retCode");
}

std::optional<ExchangeAssetSnapshot> BybitAccount::parse_assets(const json& payload) const {
  const auto result = payload.find("result");
  if (result == payload.end() || !result->is_object()) return std::nullopt;
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array() || list->empty()) return std::nullopt;
  // Only the first object in the list is read; a list with no object gives no snapshot.
  const json* account = first_object(*list);
  if (account == nullptr) return std::nullopt;

  ExchangeAssetSnapshot snapshot;
  // The total is taken from totalEquity, or from totalWalletBalance when that is not usable.
  snapshot.total = first_usable_balance(*account, {"totalEquity", "totalWalletBalance"});
  const auto account_available = member_balance(*account, "totalAvailableBalance");
  snapshot.available = account_available;

  const auto coins = account->find("coin");
  // With no coin array, or no USDT entry, the snapshot keeps the account-level figures.
  if (coins == account->end() || !coins->is_array()) return snapshot;
  const auto usdt = std::find_if(coins->begin(), coins->end(), [](const json& coin) {
    return coin.is_object() && coin.contains("coin") && coin["coin"] == "USDT";
  });
  if (usdt == coins->end()) return snapshot;

  // USDT equity replaces the total only when it is present and nonzero.
  if (const auto equity = member_balance(*usdt, "equity"); equity && *equity != 0.0) snapshot.total = equity;
  // Availability falls back in three steps. Example: walletBalance 100 with totalPositionIM 100
  // gives a free amount of 0, so a totalAvailableBalance of 40 is used. If that is also 0 or
  // absent, the value comes from availableToWithdraw, which may be nullopt.
  if (const auto free = free_amount(*usdt); free && *free != 0.0) {
    snapshot.available = free;
  } else if (account_available && *account_available != 0.0) {
    snapshot.available = account_available;
  } else {
    snapshot.available = member_balance(*usdt, "availableToWithdraw");
  }
  return snapshot;
}

double BybitAccount::fetch_mark_price(const std::string& market, const ExchangeAccess& access) const {
  const auto reply =
      public_get(access, access.endpoints.bybit_public + std::string(TICKERS_PATH),
                 {{"category", std::string(CATEGORY)}, {"symbol", market}}, access.timeouts.public_requests);
  reply.raise_for_status();
  const json payload = reply.json();
  const json code = payload.is_object() ? payload.value("retCode", json()) : json();
  // Unless retCode is a numeric 0, the reply is reported as a service error carrying retMsg.
  if (!code.is_number() || code.get<double>() != 0.0) {
    throw core::RequestError(core::RequestErrorKind::service, reply_text(payload, "retMsg"));
  }
  const json& list = member_or_empty(member_or_empty(payload, "result"), "list");
  if (!list.is_array() || list.empty()) throw no_price(exchange());
  // The returned price is the lastPrice of the first ticker row, checked by positive_price.
  return positive_price(exchange(), list.front(), "lastPrice");
}

ContractSpecs BybitAccount::fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const {
  const auto reply =
      public_get(access, access.endpoints.bybit_public + std::string(market::BYBIT_INSTRUMENTS_PATH),
                 {{"category", std::string(CATEGORY)}, {"symbol", market}}, access.timeouts.public_requests);
  reply.raise_for_status();
  const json row = first_row(member_or_empty(member_or_empty(reply.json(), "result"), "list"));
  const json& lot = member_or_empty(row, "lotSizeFilter");
  ContractSpecs specs;
  // Fields that are missing take defaults: quantity step 1, minimum quantity equal to the step,
  // and price step 0.0001. The multiplier is always 1.
  specs.quantity_step = given_number(lot, "qtyStep").value_or(1.0);
  specs.min_quantity = given_number(lot, "minOrderQty").value_or(specs.quantity_step);
  specs.price_step = given_number(member_or_empty(row, "priceFilter"), "tickSize").value_or(0.0001);
  specs.contract_multiplier = 1.0;
  return specs;
}

ShortEntryResult BybitAccount::place_entry(const ShortEntryPlan& plan, Side side,
                                           const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  const bool is_short = side == Side::SHORT;
  // Only shorts go through the key check before any setting is changed.
  if (is_short) {
    if (auto reason = trade_block_reason(credentials, access)) return from_plan(plan, false, *reason);
  }

  ordered_json mode = ordered_json::object();
  mode["category"] = CATEGORY;
  mode["symbol"] = plan.market;
  // Mode 3 is the mode whose failure text below names hedge mode, and positionIdx 1 and 2 rely on
  // it.
  mode["mode"] = 3;
  const PrivateResult switched = bybit_request(credentials, "POST", SWITCH_MODE_PATH, {}, mode, access);
  // An answer containing "same" or "not modified" means the symbol is already in that mode, so the
  // entry continues.
  if (!switched.ok && !contains_lower(switched.message, {"same", "not modified"})) {
    // For shorts, a denied permission is answered with the key check's own reason rather than the
    // raw message.
    if (is_short && contains_lower(switched.message, {"permission denied"})) {
      return from_plan(plan, false, permission_refusal(credentials, access));
    }
    return from_plan(plan, false, fmt::format("헷지 모드 설정 실패: {}", switched.message));
  }

  ordered_json leverage = ordered_json::object();
  leverage["category"] = CATEGORY;
  leverage["symbol"] = plan.market;
  // The same leverage is set for both the buy and sell sides, sent as text.
  leverage["buyLeverage"] = std::to_string(plan.leverage);
  leverage["sellLeverage"] = std::to_string(plan.leverage);
  const PrivateResult set_leverage = bybit_request(credentials, "POST", LEVERAGE_PATH, {}, leverage, access);
  // "leverage not modified" means it already is what was asked.
  if (!set_leverage.ok && !contains_lower(set_leverage.message, {"not modified"})) {
    if (is_short && contains_lower(set_leverage.message, {"permission denied"})) {
      return from_plan(plan, false, permission_refusal(credentials, access));
    }
    return from_plan(plan, false, fmt::format("레버리지 설정 실패: {}", set_leverage.message));
  }
  // The size check runs after mode and leverage are set but before any order is sent.
  if (auto refusal = oversize_refusal(plan)) return from_plan(plan, false, *refusal);

  ordered_json order = ordered_json::object();
  order["category"] = CATEGORY;
  order["symbol"] = plan.market;
  order["side"] = is_short ? "Sell" : "Buy";
  order["orderType"] = "Market";
  order["qty"] = fmt_num(plan.quantity);
  // positionIdx 2 is the short slot and 1 the long slot under the hedge mode set above.
  order["positionIdx"] = is_short ? 2 : 1;
  order["takeProfit"] = fmt_num(plan.tp_price);
  order["stopLoss"] = fmt_num(plan.sl_price);
  order["tpTriggerBy"] = "LastPrice";
  order["slTriggerBy"] = "LastPrice";
  // A client id given in the plan is reused, so a repeated entry and its lookups refer to the same
  // order.
  const std::string client_id = plan.client_id.empty() ? client_order_id() : plan.client_id;
  order["orderLinkId"] = client_id;
  // The ask lambda serves two purposes: recovering an order after an unclear answer, and reading
  // the fill after a clear one.
  const auto ask = [&] { return look_up_order(plan.market, client_id, credentials, access); };
  const SentOrder sent =
      send_entry_order([&] { return bybit_request(credentials, "POST", ORDER_PATH, {}, order, access); },
                       unclear_order_answer, plan, access.sleeper, ask);
  // Set when the order's answer was unclear but the lookup found the order, so success is reported
  // with the recovered fill and its note.
  if (sent.recovered) {
    // TP/SL travel with the order here: a filled order already carries them.
    ShortEntryResult result = from_plan(as_filled(plan, *sent.recovered), true, "OK", sent.recovered->order_id);
    result.warnings.push_back(sent.recovered->note);
    return result;
  }
  const PrivateResult& placed = sent.reply;
  if (!placed.ok) {
    if (is_short && contains_lower(placed.message, {"permission denied"})) {
      return from_plan(plan, false, "API 키 거래 권한 없음 (Contract Trade 권한 확인)");
    }
    return from_plan(plan, false, placed.message);
  }
  // The answer only acknowledges the order: what filled, and at what price, is asked for.
  // TP/SL went with the order from the reference price and stay so.
  std::vector<std::string> warnings;
  // When no fill can be read, the plan's own figures stand and the lookup's warnings are passed
  // back.
  const auto filled = fill_of_placed_order(plan, access.sleeper, ask, warnings);
  ShortEntryResult result = from_plan(filled ? as_filled(plan, *filled) : plan, true, placed.message,
                                      id_text(member_or_empty(placed.payload, "result"), "orderId"));
  result.warnings = std::move(warnings);
  return result;
}

CloseResult BybitAccount::close_position(const std::string& market, Side side, double quantity,
                                         const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  const bool is_short = side == Side::SHORT;
  ordered_json body = ordered_json::object();
  body["category"] = CATEGORY;
  body["symbol"] = market;
  // A close sends the opposite side into the same position slot and is reduce-only, so it can only
  // shrink the position.
  body["side"] = is_short ? "Buy" : "Sell";
  body["orderType"] = "Market";
  body["qty"] = fmt_num(quantity);
  body["positionIdx"] = is_short ? 2 : 1;
  body["reduceOnly"] = true;
  // Each close gets a fresh client id, which close_with_fill uses to ask for the fill.
  const std::string client_id = client_order_id();
  body["orderLinkId"] = client_id;
  const PrivateResult reply = bybit_request(credentials, "POST", ORDER_PATH, {}, body, access);
  // Messages containing "zero position" or "reduce-only" are passed to close_with_fill as success,
  // just like an ok reply.
  return close_with_fill(exchange(), reply.ok || contains_lower(reply.message, {"zero position", "reduce-only"}), reply, access.sleeper,
                         [&] { return look_up_order(market, client_id, credentials, access); });
}

std::vector<OpenPosition> BybitAccount::open_positions(const ExchangeCredentials& credentials,
                                                       const ExchangeAccess& access) const {
  const PrivateResult reply = bybit_request(
      credentials, "GET", POSITIONS_PATH,
      {{"category", std::string(CATEGORY)}, {"settleCoin", "USDT"}, {"limit", "200"}}, std::nullopt, access);
  const auto& payload = reply.payload;
  const bool listed = payload.is_object() && payload.contains("result") && payload["result"].is_object() &&
                      payload["result"].contains("list") && payload["result"]["list"].is_array();
  const auto& list = listing_payload(reply, listed, "Bybit positions")["result"]["list"];
  std::vector<OpenPosition> positions;
  for (const auto& row : list) {
    if (!row.is_object()) continue;
    // A missing size reads as 0. The negated comparison also skips NaN sizes, along with zero and
    // negative ones.
    const double size = row.contains("size") ? listed_size(row["size"]) : 0.0;
    if (!(size > 0.0)) continue;
    const std::string side = core::to_lower_ascii(id_text(row, "side"));
    // "buy" or "long" maps to LONG; every other side value maps to SHORT.
    positions.push_back(listed_position(exchange(), side == "buy" || side == "long" ? Side::LONG : Side::SHORT, size,
                                        id_text(row, "symbol")));
  }
  return positions;
}

}  // namespace kestovan::exchange
