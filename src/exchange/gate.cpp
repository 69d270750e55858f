/*
 * Gate's implementation of FuturesAccount over its v4 USDT futures API. Every private call goes
 * through call(): gate_private_request signs the method, full path, query, SHA-512 of the body and
 * a timestamp with HMAC-SHA512, and parse_gate_response turns the reply into a PrivateResult. An
 * entry runs in a fixed order: position mode, isolated margin and leverage, the size check, the
 * immediate-or-cancel entry under its own text, then one close-position trigger each for TP and SL
 * at prices rebased on the fill. The trigger texts' prefixes are read back by closed_positions to
 * tell which trigger closed a position.
 */
#include "exchange/gate.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/json_body.hpp"
#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "exchange/order_numbers.hpp"
#include "exchange/order_plan.hpp"
#include "exchange/reply_fields.hpp"
#include "market/gate_market.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Every private path is signed with this prefix in front. full_path adds it when it is missing,
// and origin_of strips it from the host setting so it is not doubled.
constexpr std::string_view PREFIX = "/api/v4";
constexpr std::string_view ACCOUNTS_PATH = "/futures/usdt/accounts";
constexpr std::string_view TICKERS_PATH = "/futures/usdt/tickers";
constexpr std::string_view DUAL_MODE_PATH = "/futures/usdt/dual_mode";
constexpr std::string_view ORDERS_PATH = "/futures/usdt/orders";
constexpr std::string_view PRICE_ORDERS_PATH = "/futures/usdt/price_orders";
constexpr std::string_view POSITIONS_PATH = "/futures/usdt/positions";
constexpr std::string_view POSITION_CLOSE_PATH = "/futures/usdt/position_close";
// One page of the closed-position history.
constexpr std::string_view POSITION_CLOSE_PAGE = "100";
// Margin and leverage calls use this path in place of POSITIONS_PATH once the account is in
// two-way mode.
constexpr std::string_view DUAL_POSITIONS_PATH = "/futures/usdt/dual_comp/positions";

// Unix seconds with the fraction the clock gives (microseconds), as Python's time.time().
double unix_seconds_now() {
  // Microseconds since the epoch are divided by 1e6, e.g. 1500000 µs gives 1.5. gate_sign writes
  // the value once and uses that same text both in the signature and in the Timestamp header.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<double>(micros.count()) / 1e6;
}

// Eight hex digits for the order texts.
std::string random_hex8() { return core::uuid4().substr(0, 8); }

// A path already starting with /api/v4 is left as it is; any other gets the prefix:
// /futures/usdt/orders becomes /api/v4/futures/usdt/orders. The URL and the signature both use
// this form, so they agree whichever form the caller passes.
std::string full_path(std::string_view path) {
  return path.starts_with(PREFIX) ? std::string(path) : std::string(PREFIX) + std::string(path);
}

// The Gate host setting ends in /api/v4 (the public client appends relative paths); the
// private paths carry the prefix themselves.
std::string origin_of(std::string_view host) {
  std::string origin(host);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (origin.ends_with(PREFIX)) origin.erase(origin.size() - PREFIX.size());
  return origin;
}

// Only the key and the secret of the credentials take part in a Gate request, together with the
// private-request timeout.
PrivateResult call(const ExchangeCredentials& credentials, std::string_view method, const std::string& path,
                   const core::Fields& params, const std::optional<ordered_json>& body, const ExchangeAccess& access) {
  const auto reply = gate_private_request(credentials.api_key, credentials.secret_key, method, path, params, body,
                                          access.timeouts.private_requests, access);
  return parse_gate_response(reply);
}

// Sizes are whole contracts unless the contract takes decimals.
json contract_size(double contracts) {
  // Whole values go out as JSON integers, e.g. -200.0 becomes -200; fractional ones such as 0.5
  // keep their fraction. The 9e15 bound keeps the int64 cast in range and within the doubles that
  // hold integers exactly.
  if (std::trunc(contracts) == contracts && std::fabs(contracts) < 9e15) {
    return static_cast<std::int64_t>(contracts);
  }
  return contracts;
}

// The setup's outcome plus whether the account ended in two-way mode. That flag decides the
// position path prefix here and the close fields of the trigger orders later.
struct Preparation {
  Outcome outcome;
  bool two_way = false;
};

// Two-way position mode where Gate allows it, then isolated margin and the leverage on the
// contract. Transport failures throw.
Preparation prepare_hedge_isolated(const ExchangeCredentials& credentials, const std::string& contract, int leverage,
                                   const ExchangeAccess& access) {
  const PrivateResult account = call(credentials, "GET", std::string(ACCOUNTS_PATH), {}, std::nullopt, access);
  if (!account.ok) return {{false, fmt::format("계정 조회 실패: {}", account.message)}, false};
  // A missing or non-true in_dual_mode counts as one-way.
  bool two_way = account.payload.is_object() && account.payload.value("in_dual_mode", json(false)) == json(true);
  if (!two_way) {
    // The switch is asked for only when the account is not already two-way.
    const PrivateResult switched =
        call(credentials, "POST", std::string(DUAL_MODE_PATH), {{"dual_mode", "true"}}, std::nullopt, access);
    if (switched.ok) {
      // two_way is read from the switch's answer, not assumed from its success.
      if (switched.payload.is_object()) two_way = switched.payload.value("in_dual_mode", json(false)) == json(true);
    } else if (!contains_lower(switched.message, {"holding position", "position_holding"})) {
      return {{false, fmt::format("헷지 모드 설정 실패: {}", switched.message)}, false};
    }
  }
  // Both calls below depend on this prefix, which is why the mode step must come first.
  const std::string prefix(two_way ? DUAL_POSITIONS_PATH : POSITIONS_PATH);
  ordered_json margin = ordered_json::object();
  margin["contract"] = contract;
  margin["mode"] = "ISOLATED";
  // ISOLATED is sent as the mode to the cross_mode endpoint of the chosen path, for this contract
  // only.
  const PrivateResult isolated = call(credentials, "POST", prefix + "/cross_mode", {}, margin, access);
  // Failures after the mode step still report two_way as it was found.
  if (!isolated.ok) return {{false, fmt::format("격리 마진 설정 실패: {}", isolated.message)}, two_way};
  const PrivateResult set_leverage = call(credentials, "POST", prefix + "/" + contract + "/leverage",
                                          {{"leverage", std::to_string(leverage)}}, std::nullopt, access);
  if (!set_leverage.ok) return {{false, fmt::format("레버리지 설정 실패: {}", set_leverage.message)}, two_way};
  return {{true, "OK"}, two_way};
}

// One trigger order closing the `side` position, tried twice (with_second_try): its error
// text, absent once placed. Two-way accounts close one side with auto_size; one-way accounts
// refuse auto_size and close with `close` = true. The order is the position's own TP/SL
// (order_type close-…-position) and goes when the position closes: a plain price order
// would outlive it and close the next trade on the contract at this trade's levels.
std::optional<std::string> place_trigger(const ExchangeCredentials& credentials, const ShortEntryPlan& plan,
                                         bool two_way, Side side, const std::string& label, double price, int rule,
                                         std::vector<std::string>& warnings, const ExchangeAccess& access) {
  const bool is_long = side == Side::LONG;
  ordered_json initial = ordered_json::object();
  initial["contract"] = plan.market;
  // The size stays 0 because the order closes by auto_size or close, not by a quantity.
  initial["size"] = 0;
  initial["price"] = "0";
  initial["tif"] = "ioc";
  if (two_way) {
    initial["auto_size"] = is_long ? "close_long" : "close_short";
    initial["close"] = false;
  } else {
    initial["close"] = true;
  }
  initial["reduce_only"] = true;
  // The text is "t-", the label and eight hex digits, e.g. "t-sl-long-…". closed_positions matches
  // "t-tp" and "t-sl", which the short labels (tp, sl) and the long ones (tp-long, sl-long) both
  // begin with.
  initial["text"] = fmt::format("t-{}-{}", label, random_hex8());
  ordered_json trigger = ordered_json::object();
  trigger["strategy_type"] = 0;
  trigger["price_type"] = 0;
  trigger["price"] = fmt_num(price);
  // Callers pass rule 1 for the trigger above the entry (long TP, short SL) and 2 for the one
  // below it (long SL, short TP).
  trigger["rule"] = rule;
  ordered_json body = ordered_json::object();
  body["initial"] = std::move(initial);
  body["trigger"] = std::move(trigger);
  body["order_type"] = is_long ? "close-long-position" : "close-short-position";
  // Each try goes through request_error, and the label's prefix picks "TP" or "SL" as the name
  // used in any warning.
  return with_second_try(
      [&] {
        return request_error(
            [&] { return call(credentials, "POST", std::string(PRICE_ORDERS_PATH), {}, body, access); });
      },
      access.sleeper, warnings, label.starts_with("tp") ? "TP" : "SL");
}

// A FuturesOrder, as Gate answers a new order and a lookup alike: what filled is
// |size| − |left| (absent when either is missing), at fill_price; an open order is still
// working.
OrderLookup read_order(const json& order) {
  // Signs are dropped because Gate's size is negative for a short: size -200 with left -50 gives
  // 150 filled, and size 200 with left 200 gives 0.
  const auto size = reply_number(member_or_empty(order, "size"));
  const auto left = reply_number(member_or_empty(order, "left"));
  std::optional<double> filled;
  if (size && left) filled = std::fabs(*size) - std::fabs(*left);
  // Only status "open" sets pending. A finished order that filled nothing is not pending, and its
  // filled is 0 rather than absent.
  return {id_text(order, "id"), filled, reply_number(member_or_empty(order, "fill_price")),
          id_text(order, "status") == "open"};
}

// A created order tells with what filled of it, a refusal with its label.
std::optional<std::string> unclear_order_answer(const PrivateResult& reply) {
  // The flag tells unclear_reason whether the answer can be read: for a created order when its
  // fill can be computed, for a refusal when it carries a label string.
  if (reply.ok) return unclear_reason(reply, read_order(reply.payload).filled.has_value());
  return unclear_reason(reply, member_or_empty(reply.payload, "label").is_string());
}

}  // namespace

std::pair<std::string, std::string> gate_sign(std::string_view secret_key, std::string_view method,
                                              std::string_view request_path, std::string_view query_string,
                                              std::string_view body) {
  // The signed string has five lines: upper-case method, full path, raw query string, SHA-512 hex
  // of the body and timestamp. The secret keys an HMAC-SHA512 over it, and the same timestamp text
  // is returned so the header matches what was signed.
  std::string timestamp = core::shortest_decimal(unix_seconds_now());
  const std::string sign_string = fmt::format("{}\n{}\n{}\n{}\n{}", core::to_upper_ascii(method),
                                              full_path(request_path), query_string, core::sha512_hex(body), timestamp);
  return {std::move(timestamp), core::hmac_sha512_hex(secret_key, sign_string)};
}

core::Fields gate_auth_headers(std::string_view api_key, std::string_view secret_key, std::string_view method,
                               std::string_view request_path, std::string_view query_string, std::string_view body) {
  auto [timestamp, signature] = gate_sign(secret_key, method, request_path, query_string, body);
  return {{"Accept", "application/json"},
          {"Content-Type", "application/json"},
          {"KEY", std::string(api_key)},
          {"Timestamp", std::move(timestamp)},
          {"SIGN", std::move(signature)}};
}

core::HttpResponse gate_private_request(std::string_view api_key, std::string_view secret_key, std::string_view method,
                                        std::string_view path, const core::Fields& params,
                                        const std::optional<ordered_json>& body, std::chrono::milliseconds timeout,
                                        const ExchangeAccess& access) {
  // The method is upper-cased before the check, so "get" passes. Anything else throws
  // std::invalid_argument, which is not a RequestError.
  const std::string verb = core::to_upper_ascii(method);
  if (verb != "GET" && verb != "POST") {
    throw std::invalid_argument(fmt::format("지원하지 않는 HTTP method: {}", method));
  }
  const std::string path_text = full_path(path);
  // The query is encoded once, and the same text goes into both the URL and the signature; empty
  // params add no "?".
  const std::string query = form_encode(params);
  const std::string body_text = body ? core::json_body_text(*body) : std::string();

  core::HttpRequest request;
  request.method = verb;
  request.url = origin_of(access.endpoints.gate) + path_text;
  if (!query.empty()) request.url += "?" + query;
  // A GET signs an empty body even if one was given, and only a POST sends one, so the signature
  // and the request stay in step.
  request.headers = gate_auth_headers(api_key, secret_key, verb, path_text, query, verb == "GET" ? "" : body_text);
  if (verb == "POST") request.body = body_text;
  request.timeout = timeout;
  make_signed(request);
  return access.http().send(request);
}

PrivateResult parse_gate_response(const core::HttpResponse& reply) {
  // A body that is not JSON is a failure whatever the status, carrying the raw body as a JSON
  // string.
  json payload = core::parse_json_or_discarded<json>(reply.body);
  if (payload.is_discarded()) {
    return {false, fmt::format("JSON 파싱 실패 (HTTP {})", reply.status), json(reply.body), reply.status};
  }
  // Any status below 400 with a JSON body is success, an empty array included.
  if (reply.status < 400) return {true, "OK", std::move(payload), reply.status};
  if (payload.is_object()) {
    // The error is named by the text first_text finds among message, detail and label. When none
    // gives one, the whole object is dumped.
    std::string message = first_text(payload, {"message", "detail", "label"});
    if (message.empty()) message = payload.dump();
    return {false, std::move(message), std::move(payload), reply.status};
  }
  return {false, fmt::format("HTTP {}", reply.status), std::move(payload), reply.status};
}

// Gate answers an order by its text while it is open and for a minute after it ended;
// ORDER_NOT_FOUND before it reached the book.
OrderLookup GateAccount::look_up_order(const std::string&, const std::string& client_id,
                                       const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  // The market goes unused because Gate finds the order by the text in its path. Only an error
  // labelled ORDER_NOT_FOUND reads as "not known yet"; every other answer goes through
  // listing_payload.
  const PrivateResult reply =
      call(credentials, "GET", std::string(ORDERS_PATH) + "/" + client_id, {}, std::nullopt, access);
  if (!reply.ok && id_text(reply.payload, "label") == "ORDER_NOT_FOUND") return OrderLookup::not_known();
  return read_order(listing_payload(reply, true, "Gate 주문 조회"));
}

// position_close carries the text of the order that closed the position: our own trigger
// orders' texts ("t-tp…", "t-sl…") name the trigger. The closing price is the buying side's
// for a short (long_price) and the selling side's for a long (short_price).
std::vector<ClosedPositionRecord> GateAccount::closed_positions(const std::string& market,
                                                                std::chrono::system_clock::time_point since,
                                                                const ExchangeCredentials& credentials,
                                                                const ExchangeAccess& access) const {
  // Cutting since to whole seconds rounds it down, so closes earlier in that same second also come
  // back.
  const auto from = std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
  const PrivateResult reply =
      call(credentials, "GET", std::string(POSITION_CLOSE_PATH),
           {{"contract", market}, {"from", std::to_string(from)}, {"limit", std::string(POSITION_CLOSE_PAGE)}},
           std::nullopt, access);
  std::vector<ClosedPositionRecord> records;
  // Only an array answer is passed to listing_payload as readable.
  for (const auto& row : listing_payload(reply, reply.payload.is_array(), "Gate 포지션 기록")) {
    // Any side other than "long" is read as short.
    const Side side = id_text(row, "side") == "long" ? Side::LONG : Side::SHORT;
    const std::string text = id_text(row, "text");
    const CloseTrigger trigger = text.starts_with("t-tp")   ? CloseTrigger::take_profit
                                 : text.starts_with("t-sl") ? CloseTrigger::stop_loss
                                                            : CloseTrigger::unknown;
    // A short is closed by buying and reads long_price; a long reads short_price.
    const json& price = member_or_empty(row, side == Side::SHORT ? "long_price" : "short_price");
    // Rows for which closed_record gives nothing are left out, so the list can be shorter than the
    // page.
    if (auto record = closed_record(side, price, member_or_empty(row, "time"), 1.0, trigger)) {
      records.push_back(*record);
    }
  }
  return records;
}

PrivateResult GateAccount::fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  PrivateResult result = call(credentials, "GET", std::string(ACCOUNTS_PATH), {}, std::nullopt, access);
  if (result.ok) return result;
  // Only a failure's message is redacted against the credentials; a success is returned untouched.
  result.message = redact(std::move(result.message), credentials);
  return result;
}

std::optional<ExchangeAssetSnapshot> GateAccount::parse_assets(const json& payload) const {
  ExchangeAssetSnapshot snapshot;
  snapshot.currency = currency_of(payload, "currency");
  snapshot.total = first_usable_balance(payload, {"total", "equity"});
  snapshot.available = first_usable_balance(payload, {"available", "cross_available"});
  // A total below 0.000001 is replaced by the available figure when there is one: total 0 with
  // available 12.5 gives a total of 12.5. A snapshot is returned even when no figure was found.
  if (snapshot.total && *snapshot.total < 0.000001 && snapshot.available) snapshot.total = snapshot.available;
  return snapshot;
}

double GateAccount::fetch_mark_price(const std::string& market, const ExchangeAccess& access) const {
  // The ticker is a public request, made without credentials.
  const auto reply = market::gate_request(access.http(), access.sleeper, access.endpoints, TICKERS_PATH,
                                          {{"contract", market}}, access.timeouts.public_requests);
  // An error status throws with the status and its reason, or "Not Found" when the reply gives no
  // reason.
  if (reply.status >= 400) {
    throw core::RequestError(core::RequestErrorKind::http_status,
                             fmt::format("{} {}", reply.status, reply.reason.empty() ? "Not Found" : reply.reason),
                             reply.status);
  }
  const json payload = reply.json();
  // Only the first ticker's last price is read; an empty or non-array list has no price.
  if (!payload.is_array() || payload.empty()) throw no_price(exchange());
  return positive_price(exchange(), payload.front(), "last");
}

ContractSpecs GateAccount::fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const {
  const auto body = market::gate_get_json(access.http(), access.sleeper, access.endpoints,
                                          std::string(market::GATE_CONTRACTS_PATH) + "/" + market, {},
                                          access.timeouts.public_requests);
  // Without a readable contract the defaults are used: whole contracts of one coin each and a
  // price step of 0.0001.
  if (!body || !body->is_object()) return {1.0, 1.0, 0.0001, 1.0};
  ContractSpecs specs;
  const bool decimal = body->value("enable_decimal", json(false)) == json(true);
  const auto size_min = reply_number(body->value("order_size_min", json()));
  // order_size_min counts only when it is above 0; otherwise the minimum is 0.01 for decimal
  // contracts and 1 for whole ones.
  specs.min_quantity = size_min && *size_min > 0.0 ? *size_min : (decimal ? 0.01 : 1.0);
  // For whole contracts the step is the minimum size when that is larger, e.g. a minimum of 5
  // gives a step of 5. Decimal contracts step by 0.01 whatever their minimum.
  specs.quantity_step = decimal ? 0.01 : std::max(specs.min_quantity, 1.0);
  specs.price_step = given_number(*body, "order_price_round").value_or(0.0001);
  // quanto_multiplier is the coins per contract that build_plan divides the notional by.
  specs.contract_multiplier = given_number(*body, "quanto_multiplier").value_or(1.0);
  return specs;
}

std::string GateAccount::new_entry_client_id(Side side) const {
  return (side == Side::LONG ? std::string("t-long-") : std::string("t-xrp-short-")) + random_hex8();
}

ShortEntryResult GateAccount::place_entry(const ShortEntryPlan& plan, Side side, const ExchangeCredentials& credentials,
                                          const ExchangeAccess& access) const {
  const bool is_long = side == Side::LONG;
  // Mode, margin and leverage are set before the size check, so they change even for an entry that
  // is then refused.
  const Preparation prepared = prepare_hedge_isolated(credentials, plan.market, plan.leverage, access);
  if (!prepared.outcome.ok) return from_plan(plan, false, prepared.outcome.message);

  // When oversize_refusal gives a text, it fails the entry before any order is sent.
  if (auto refusal = oversize_refusal(plan)) return from_plan(plan, false, *refusal);

  ordered_json order = ordered_json::object();
  order["contract"] = plan.market;
  // A positive size buys into a long and a negative one sells into a short, e.g. a short of 200
  // contracts is sent as -200.
  order["size"] = contract_size(is_long ? plan.quantity : -plan.quantity);
  order["price"] = "0";
  // With ioc, whatever does not fill at once is cancelled.
  order["tif"] = "ioc";
  // The text is our own id of the order, which an order whose answer was lost is asked for by.
  const std::string text = plan.client_id.empty() ? new_entry_client_id(side) : plan.client_id;
  order["text"] = text;
  // send_entry_order gets the sender, the unclear-answer test, the plan and a lookup by this text.
  // When an answer is lost, it can settle the entry from the lookup; that result is
  // sent.recovered.
  const SentOrder sent =
      send_entry_order([&] { return call(credentials, "POST", std::string(ORDERS_PATH), {}, order, access); },
                       unclear_order_answer, plan, access.sleeper,
                       [&] { return look_up_order(plan.market, text, credentials, access); });
  // A refusal with nothing recovered fails the entry with Gate's message.
  if (!sent.recovered && !sent.reply.ok) return from_plan(plan, false, sent.reply.message);
  // An immediate-or-cancel order may fill in part or not at all: the entry is what filled.
  const auto filled = sent.recovered ? sent.recovered : reported_fill(plan, read_order(sent.reply.payload));
  // An order that filled nothing, e.g. an IOC cancelled in full, fails the entry and names Gate's
  // finish_as.
  if (!filled) {
    return from_plan(plan, false, fmt::format("체결 없음 (finish_as {})", id_text(sent.reply.payload, "finish_as")));
  }
  // TP/SL go on after the fill, at the plan's percentages from it.
  const ShortEntryPlan entered = rebased_on_fill(plan, *filled, side);
  const std::string& order_id = filled->order_id;
  std::vector<std::string> warnings;
  // A recovered entry keeps the note of how it was settled among the warnings.
  if (sent.recovered) warnings.push_back(sent.recovered->note);

  // The suffix marks an entry made in one-way mode.
  const std::string suffix = prepared.two_way ? "" : " (헷지 미적용·단방향 격리)";
  // Both trigger orders are tried whatever the first gives.
  const auto tp_error = place_trigger(credentials, plan, prepared.two_way, side, is_long ? "tp-long" : "tp",
                                      entered.tp_price, is_long ? 1 : 2, warnings, access);
  // The SL is placed second, and its failure alone sets stop_loss_missing.
  const auto sl_error = place_trigger(credentials, plan, prepared.two_way, side, is_long ? "sl-long" : "sl",
                                      entered.sl_price, is_long ? 2 : 1, warnings, access);
  const auto finish = [&](std::string message) {
    // The result is built from the rebased plan and carries the filled order's id.
    ShortEntryResult result = from_plan(entered, true, std::move(message), order_id);
    result.stop_loss_missing = sl_error.has_value();
    result.warnings = std::move(warnings);
    return result;
  };
  if (!tp_error && !sl_error) return finish("OK" + suffix);
  // A long with a failed trigger gets a fixed message. A short's message names each failed trigger
  // with Gate's text, joined by " · ".
  if (is_long) return finish(fmt::format("진입 OK{}, TP/SL 일부 실패", suffix));
  std::vector<std::string> failed;
  if (tp_error) failed.push_back("TP:" + *tp_error);
  if (sl_error) failed.push_back("SL:" + *sl_error);
  return finish(fmt::format("진입 OK{}, {}", suffix, fmt::join(failed, " · ")));
}

CloseResult GateAccount::close_position(const std::string& market, Side side, double quantity,
                                        const ExchangeCredentials& credentials, const ExchangeAccess& access) const {
  ordered_json body = ordered_json::object();
  body["contract"] = market;
  // The close trades against the position: a short is bought back with a positive size and a long
  // sold with a negative one.
  body["size"] = contract_size(side == Side::SHORT ? quantity : -quantity);
  body["price"] = "0";
  body["tif"] = "ioc";
  body["reduce_only"] = true;
  // The text starts with "t-close", which closed_positions matches to neither trigger, so such a
  // close reads as unknown.
  body["text"] = "t-close-" + random_hex8();
  const PrivateResult parsed = call(credentials, "POST", std::string(ORDERS_PATH), {}, body, access);
  // Gate labels a reduce-only order against nothing POSITION_EMPTY ("Position is empty");
  // the label says the same as the texts below.
  bool gone = contains_lower(parsed.message, {"empty position", "position not found"});
  if (parsed.payload.is_object()) {
    const std::string label = id_text(parsed.payload, "label");
    gone = gone || label == "POSITION_EMPTY" || label == "POSITION_NOT_FOUND";
  }
  // A position that is already gone counts as closed, so closing it twice still reports success.
  CloseResult result = close_outcome(exchange(), parsed.ok || gone, parsed);
  // The created order's answer carries what filled and at what price.
  if (parsed.ok) {
    const OrderLookup order = read_order(parsed.payload);
    // A fill price is kept only for an order that filled above 0 at a price above 0.
    if (order.filled && *order.filled > 0.0 && order.price && *order.price > 0.0) result.fill_price = order.price;
  }
  return result;
}

std::vector<OpenPosition> GateAccount::open_positions(const ExchangeCredentials& credentials,
                                                      const ExchangeAccess& access) const {
  const PrivateResult parsed = call(credentials, "GET", std::string(POSITIONS_PATH), {}, std::nullopt, access);
  std::vector<OpenPosition> positions;
  for (const auto& row : listing_payload(parsed, parsed.payload.is_array(), "Gate positions")) {
    // Rows that are not objects are skipped, and so are rows whose size is missing or zero.
    if (!row.is_object()) continue;
    const double size = row.contains("size") ? listed_size(row["size"]) : 0.0;
    if (size == 0.0) continue;
    // The sign of size gives the side: 150 is a long of 150 and -150 a short of 150, counted in
    // contracts.
    positions.push_back(
        listed_position(exchange(), size > 0.0 ? Side::LONG : Side::SHORT, std::fabs(size), id_text(row, "contract")));
  }
  return positions;
}

}  // namespace kestovan::exchange
