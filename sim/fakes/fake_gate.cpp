/*
 * Serves Gate's APIv4 USDT futures on two loopback servers, a primary host and a futures-only
 * host, over the shared trading state. Public routes (contract list, one contract, candles,
 * tickers) go through serve(), which takes the mutex and answers a host-wide reply, then a queued
 * reply, then the path's service. Private routes exist only on the primary host: on_private()
 * wraps each handler in private_route(), so a host-wide reply, then authenticate(), then a queued
 * reply, then the handler answer in that order. The trading handlers run with the mutex held and
 * read and change book_, account_ and the dual-mode, margin-mode and leverage settings that the
 * locked accessors at the end report.
 */
#include "fakes/fake_gate.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "fakes/fake_venue_helpers.hpp"

namespace kestovan::fakes {

using nlohmann::ordered_json;
using namespace fake_support;

// ---- Gate ---------------------------------------------------------------------------------

namespace {

// Every contract row has the same fixed figures; only name, status and in_delisting vary.
// serve_contract() merges contract_fields_ over this row, and serve_contracts() lists it unmerged.
ordered_json gate_contract(const std::string& name, const std::string& status, bool in_delisting) {
  return ordered_json{{"name", name},
                      {"type", "direct"},
                      {"quanto_multiplier", "10"},
                      {"mark_type", "index"},
                      {"last_price", "0.6018"},
                      {"mark_price", "0.6018"},
                      {"order_price_round", "0.0001"},
                      {"order_size_min", 1},
                      {"order_size_max", 1000000},
                      {"leverage_min", "1"},
                      {"leverage_max", "75"},
                      {"funding_interval", 28800},
                      {"in_delisting", in_delisting},
                      {"status", status},
                      {"launch_time", 1620806400}};
}

// A FuturesOrder: sizes signed (positive buys), `left` the unfilled rest, `fill_price` the
// average fill ("0" when nothing filled); an immediate-or-cancel order whose rest was
// cancelled finishes as "ioc".
ordered_json gate_order(const FakeOrder& order) {
  // Any side other than "buy" counts as a sell, so sizes and `left` carry Gate's sign: a sell of 3
  // goes out as -3.
  const double sign = order.side == "buy" ? 1.0 : -1.0;
  // Whole amounts go out as JSON integers and fractions as doubles, e.g. a buy of 2.5 stays 2.5
  // and a sell of 4.0 becomes the integer -4.
  const auto contracts = [&](double amount) {
    const double value = sign * amount;
    return std::trunc(value) == value ? ordered_json(static_cast<std::int64_t>(value)) : ordered_json(value);
  };
  // A partial fill finishes as "ioc" even when nothing filled: size 10 with 4 filled gives
  // finish_as "ioc" and left 6 (or -6 for a sell).
  const bool whole = order.filled >= order.size;
  // Order ids are the decimal strings place_order() makes from next_order_id_, so they parse back
  // to Gate's numeric id; user and times are fixed.
  return ordered_json{{"id", std::stoll(order.id)},
                      {"user", 16123456},
                      {"create_time", 1750755603.512},
                      {"finish_time", 1750755603.512},
                      {"finish_as", whole ? "filled" : "ioc"},
                      {"status", "finished"},
                      {"contract", order.symbol},
                      {"size", contracts(order.size)},
                      {"price", "0"},
                      {"fill_price", order.filled > 0.0 ? price_text(order.fill_price) : "0"},
                      {"left", contracts(order.size - order.filled)},
                      {"text", order.client_id},
                      {"is_reduce_only", order.reduce_only},
                      {"tif", "ioc"}};
}

// Volume is truncated to whole contracts and `sum` is volume × close, e.g. volume 12.7 at close
// 0.6 gives v 12 and sum 7.62 as text.
ordered_json gate_row(const FakeCandle& candle) {
  return ordered_json{{"t", candle.open_time},
                      {"v", static_cast<std::int64_t>(candle.volume)},
                      {"c", price_text(candle.close)},
                      {"h", price_text(candle.high)},
                      {"l", price_text(candle.low)},
                      {"o", price_text(candle.open)},
                      {"sum", price_text(candle.volume * candle.close)}};
}

}  // namespace

// Both hosts get the public routes; only the primary host gets private routes, each through
// on_private().
FakeGate::FakeGate(int primary_port, int futures_port) : primary_(primary_port), futures_(futures_port) {
  route(primary_, Host::primary);
  route(futures_, Host::futures);
  on_private("GET", ACCOUNTS_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_accounts(request, key); });
  // Adapts a member that needs only the request into a PrivateHandler that ignores the accepted
  // key.
  const auto handle = [this](Reply (FakeGate::*member)(const RecordedRequest&)) {
    return [this, member](const RecordedRequest& request, const FakeApiKey&) { return (this->*member)(request); };
  };
  on_private("POST", DUAL_MODE_PATH, KeyUse::write, handle(&FakeGate::switch_dual_mode));
  on_private("POST", ORDERS_PATH, KeyUse::write, handle(&FakeGate::place_order));
  on_private("POST", PRICE_ORDERS_PATH, KeyUse::write, handle(&FakeGate::place_price_order));
  on_private("GET", POSITIONS_PATH, KeyUse::read,
             [this](const RecordedRequest&, const FakeApiKey&) { return list_positions(); });
  on_private("GET", POSITION_CLOSE_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return position_close(request); });
  // The regex captures the order id (or text) into request.groups for order_by_id().
  on_private("GET", PathMatch::regex(std::string(ORDERS_PATH) + "/([^/]+)"), KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return order_by_id(request); });
  // Registers the single-mode and dual_comp variants of margin mode and leverage; `dual` tells the
  // handler which path was called, so it can refuse the one of the other mode.
  for (const bool dual : {false, true}) {
    on_private(
        "POST", dual ? DUAL_CROSS_MODE_PATH : CROSS_MODE_PATH, KeyUse::write,
        [this, dual](const RecordedRequest& request, const FakeApiKey&) { return set_margin_mode(request, dual); });
    // leverage_path() with a capture group as contract builds the regex, so the contract name
    // arrives in request.groups.
    on_private("POST", PathMatch::regex(leverage_path("([^/]+)", dual)), KeyUse::write,
               [this, dual](const RecordedRequest& request, const FakeApiKey&) { return set_leverage(request, dual); });
  }
}

// Every private path shares the primary host's reply queue, so queue_replies(Host::primary, path,
// …) reaches private paths too.
void FakeGate::on_private(const std::string& method, PathMatch path, KeyUse use, PrivateHandler handler) {
  QueuedReplies* queued = nullptr;
  {
    const std::lock_guard lock(mutex_);
    queued = &queued_[Host::primary];  // a map entry stays where it is
  }
  // The early check answers the host-wide reply before authentication; it reads host_replies_
  // without locking because private_route() calls it with the mutex held.
  primary_.on(method, path, private_route(use, *queued, std::move(handler), [this]() -> std::optional<Reply> {
                const auto down = host_replies_.find(Host::primary);
                return down == host_replies_.end() ? std::nullopt : std::optional<Reply>(down->second);
              }));
}

// Checks run in a fixed order and the first failure is the refusal: headers, timestamp, key,
// signature, then write permission.
const FakeApiKey* FakeGate::authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) {
  // Records "status LABEL message" in the keyring for auth_refusals() and sets the Gate-shaped
  // error body; status defaults to 401.
  const auto refuse = [&](const char* label, const std::string& message, int status = 401) -> const FakeApiKey* {
    keys_.note_refusal(request, fmt::format("{} {} {}", status, label, message));
    refusal = failure(label, message, status);
    return nullptr;
  };
  // A header present with an empty value counts as missing.
  for (const char* name : {"KEY", "SIGN", "Timestamp"}) {
    if (request.header(name).value_or("").empty()) {
      return refuse("MISSING_REQUIRED_HEADER", fmt::format("Missing required header: {}", name));
    }
  }
  const std::string timestamp = *request.header("Timestamp");
  double sent_s = 0.0;
  // The whole header must parse as a finite number of seconds, fractions allowed; trailing text
  // fails. With now_ms() at 1000500 ms and Timestamp "1000", the gap is 0.5 s.
  const auto [end, error] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), sent_s);
  const double server_s = static_cast<double>(now_ms()) / 1000.0;
  if (error != std::errc() || end != timestamp.data() + timestamp.size() || !std::isfinite(sent_s) ||
      std::fabs(server_s - sent_s) > TIMESTAMP_TOLERANCE_S) {
    return refuse("REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60");
  }
  // The key is looked up only after the timestamp passes, so a stale request with an unknown key
  // reports REQUEST_EXPIRED.
  const FakeApiKey* key = keys_.find(*request.header("KEY"));
  if (key == nullptr) return refuse("INVALID_KEY", "Invalid key provided");
  // Signed from the request as received: method, raw path, raw query, hex SHA-512 of the body (an
  // empty body is hashed too) and the timestamp text, joined by newlines. Any re-encoding by the
  // client shows up as a mismatch.
  const std::string sign_string = fmt::format("{}\n{}\n{}\n{}\n{}", request.method, raw_path(request), request.query,
                                              core::sha512_hex(request.body), timestamp);
  // The hex digests are compared as exact strings, so letter case matters.
  if (core::hmac_sha512_hex(key->secret_key, sign_string) != *request.header("SIGN")) {
    return refuse("INVALID_SIGNATURE", "Signature mismatch");
  }
  // Checked after the signature, so a bad signature on a read-only key is refused as
  // INVALID_SIGNATURE; a read-only refusal answers 403.
  if (use == KeyUse::write && key->read_only) return refuse("READ_ONLY", "Read only API key", 403);
  return key;
}

// Runs with the mutex held, from the accounts route and from switch_dual_mode(). total is the
// wallet balance, available and cross_available are both account_.available(),
// cross_margin_balance is equity, and the history's dnw repeats the wallet balance.
Reply FakeGate::serve_accounts(const RecordedRequest&, const FakeApiKey&) const {
  const std::string available = price_text(account_.available());
  ordered_json history{{"dnw", price_text(account_.wallet_balance)}, {"pnl", "0"}, {"fee", "0"}, {"fund", "0"}};
  ordered_json answer{{"user", 16123456},
                      {"currency", "USDT"},
                      {"total", price_text(account_.wallet_balance)},
                      {"unrealised_pnl", price_text(account_.unrealised_pnl)},
                      {"position_margin", price_text(account_.position_margin)},
                      {"order_margin", price_text(account_.order_margin)},
                      {"available", available},
                      {"point", "0"},
                      {"bonus", "0"},
                      {"in_dual_mode", dual_mode_},
                      {"cross_available", available},
                      {"cross_margin_balance", price_text(account_.equity())},
                      {"isolated_position_margin", price_text(account_.position_margin)},
                      {"history", std::move(history)}};
  return Reply::json(answer.dump());
}

// Sets the mode directly, without the open-position check that switch_dual_mode() applies to
// requests.
void FakeGate::set_dual_mode(bool dual_mode) {
  const std::lock_guard lock(mutex_);
  dual_mode_ = dual_mode;
}

// One handler serves all four public paths; serve() tells them apart by request.path, and the
// regex route captures the contract name.
void FakeGate::route(FakeHttpServer& server, Host host) {
  auto handler = [this, host](const RecordedRequest& request) { return serve(host, request); };
  server.on("GET", CONTRACTS_PATH, handler);
  server.on("GET", PathMatch::regex(std::string(CONTRACTS_PATH) + "/([^/]+)"), handler);
  server.on("GET", CANDLES_PATH, handler);
  server.on("GET", TICKERS_PATH, handler);
}

// Both hosts serve the same paths, so a client differs only in the port.
std::string FakeGate::base_url(Host host) const { return server(host).base_url() + "/api/v4"; }

std::string FakeGate::contract_path(const std::string& name) { return std::string(CONTRACTS_PATH) + "/" + name; }

// Duplicates are kept: the list shows every entry, and serve_contract() answers the first with the
// name.
void FakeGate::add_contract(const std::string& name, const std::string& status, bool in_delisting) {
  const std::lock_guard lock(mutex_);
  contracts_.push_back({name, status, in_delisting});
}

// The HTTP status used when a single-contract request names a contract that was never added.
void FakeGate::set_unknown_contract_status(int status) {
  const std::lock_guard lock(mutex_);
  unknown_contract_status_ = status;
}

// Fixes "now" for the candle range and age checks; until it is set, now_locked() derives it from
// the candles.
void FakeGate::set_now(std::int64_t epoch_seconds) {
  const std::lock_guard lock(mutex_);
  now_ = epoch_seconds;
}

void FakeGate::queue_replies(Host host, const std::string& path, std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  queued_[host].add(path, std::move(replies));
}

// While set, this reply answers every request to the host, public ones in serve() and private ones
// through the early check, ahead of authentication; nullopt removes it.
void FakeGate::set_host_reply(Host host, std::optional<Reply> reply) {
  const std::lock_guard lock(mutex_);
  if (reply) {
    host_replies_.insert_or_assign(host, std::move(*reply));
  } else {
    host_replies_.erase(host);
  }
}

// Filters the host server's recorded requests to the given path.
std::vector<RecordedRequest> FakeGate::requests(Host host, std::string_view path) const {
  return only_path(server(host).requests(), path);
}

// A ready Gate 429 body for tests to queue.
Reply FakeGate::rate_limited() { return failure("TOO_MANY_REQUESTS", "Request Rate limit Exceeded", 429); }

// Gate has no envelope: the error body is only {"label","message"}.
Reply FakeGate::failure(const std::string& label, const std::string& message, int status) {
  ordered_json body = ordered_json::object();
  body["label"] = label;
  body["message"] = message;
  return Reply::json(body.dump(), status);
}

// Needs the mutex held. Without set_now(), now is latest_open_time(candles_) + 60: a newest candle
// opening at 1000 gives 1060.
std::int64_t FakeGate::now_locked() const { return now_ ? *now_ : latest_open_time(candles_) + 60; }

// A host-wide reply goes first, then a queued reply for the exact request path, then the path's
// service; anything else is the single-contract route.
Reply FakeGate::serve(Host host, const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  if (const auto down = host_replies_.find(host); down != host_replies_.end()) return down->second;
  // queued_[host] creates an empty queue on first use, which take() answers with nothing.
  if (auto queued = queued_[host].take(request.path)) return *queued;
  if (request.path == CONTRACTS_PATH) return serve_contracts();
  if (request.path == CANDLES_PATH) return serve_candles(request);
  if (request.path == TICKERS_PATH) return serve_tickers(request);
  return serve_contract(request.groups.empty() ? std::string() : request.groups.front());
}

Reply FakeGate::serve_contracts() const {
  ordered_json list = ordered_json::array();
  for (const auto& contract : contracts_) {
    list.push_back(gate_contract(contract.name, contract.status, contract.in_delisting));
  }
  return Reply::json(list.dump());
}

// Contract fields set by set_contract_fields() are merged over the fixed row, so a null member
// removes it from the answer.
Reply FakeGate::serve_contract(const std::string& name) const {
  for (const auto& contract : contracts_) {
    if (contract.name != name) continue;
    ordered_json row = gate_contract(name, contract.status, contract.in_delisting);
    if (const auto fields = contract_fields_.find(name); fields != contract_fields_.end()) {
      merge_fields(row, fields->second);
    }
    return Reply::json(row.dump());
  }
  return failure("CONTRACT_NOT_FOUND", "Contract not found", unknown_contract_status_);
}

// Refusals come first, in Gate's shape, before any row is read.
Reply FakeGate::serve_candles(const RecordedRequest& request) const {
  const std::string contract = request.param("contract").value_or("");
  if (contract.empty()) return failure("MISSING_REQUIRED_PARAM", "Missing required parameter: contract");
  // An absent interval counts as "5m" and is refused, so requests must name "1m".
  if (request.param("interval").value_or("5m") != "1m") {
    return failure("INVALID_PARAM_VALUE", "this fake serves interval 1m only");
  }
  const auto from = request.whole_param("from");
  const auto to_param = request.whole_param("to");
  if (request.param("limit") && (from || to_param)) {
    return failure("INVALID_PARAM_VALUE", "limit cannot be used together with from or to");
  }
  const std::int64_t now = now_locked();
  const std::int64_t to = to_param.value_or(now);
  // With no `from`, the range ends at `to` and spans `limit` minutes (default 100): to 6000 and
  // limit 100 give start 6000 − 99 × 60 = 60.
  const std::int64_t start = from.value_or(to - (request.whole_param("limit").value_or(100) - 1) * 60);
  // Counts points inclusively: start 0 and to 60000 make 1001 points. The check applies only when
  // to ≥ start; an inverted range goes on to return no rows.
  if (to >= start && (to - start) / 60 + 1 > MAX_CANDLE_POINTS) return failure("INVALID_PARAM_VALUE", RANGE_TOO_BROAD);
  // The age limit is measured from now_locked(), not from `to`.
  if (start < now - static_cast<std::int64_t>(MAX_CANDLE_AGE_POINTS) * 60) {
    return failure("INVALID_PARAM_VALUE", TOO_LONG_AGO);
  }

  ordered_json rows = ordered_json::array();
  const auto series = candles_.find(contract);
  if (series != candles_.end()) {
    // The overlap moves only the lower boundary: with overlap 2, start 6000 serves rows from 5880
    // up to `to` inclusive.
    const std::int64_t first = start - overlap_minutes_ * 60LL;
    for (const auto& candle : series->second) {
      if (candle.open_time >= first && candle.open_time <= to) rows.push_back(gate_row(candle));  // oldest first
    }
  }
  return Reply::json(rows.dump());
}

// ---- Gate trading --------------------------------------------------------------------------

std::string FakeGate::leverage_path(const std::string& contract, bool dual) {
  // dual inserts "dual_comp/": contract XRP_USDT in single mode gives
  // /api/v4/futures/usdt/positions/XRP_USDT/leverage.
  return fmt::format("/api/v4/futures/usdt/{}positions/{}/leverage", dual ? "dual_comp/" : "", contract);
}

// A missing contract param or a contract without a price gives an empty array; every price field
// is the same last price, so bid and ask show no spread.
Reply FakeGate::serve_tickers(const RecordedRequest& request) const {
  const std::string contract = request.param("contract").value_or("");
  ordered_json rows = ordered_json::array();
  if (const auto price = book_.price(contract)) {
    const std::string text = price_text(*price);
    rows.push_back(ordered_json{{"contract", contract},
                                {"last", text},
                                {"mark_price", text},
                                {"index_price", text},
                                {"highest_bid", text},
                                {"lowest_ask", text}});
  }
  return Reply::json(rows.dump());
}

// Refused while any position is held, as Gate does.
Reply FakeGate::switch_dual_mode(const RecordedRequest& request) {
  const std::string wanted = request.param("dual_mode").value_or("");
  if (wanted != "true" && wanted != "false") return failure("INVALID_PARAM_VALUE", "Invalid dual_mode");
  if (!book_.flat()) return failure("POSITION_HOLDING", HOLDING_POSITION);
  dual_mode_ = wanted == "true";
  return serve_accounts(request, FakeApiKey{});
}

// Builds a row even for a flat side (size 0). Shorts carry a negative size, leverage is the text
// set for the contract or "10", and entry_price and mark_price both show the last price, 0 when
// none is set.
ordered_json FakeGate::position_row(const std::string& contract, const std::string& side) const {
  const double size = book_.size(contract, side);
  const auto leverage = leverage_.find(contract);
  return ordered_json{
      {"user", 16123456},
      {"contract", contract},
      {"size", std::trunc(size) == size ? ordered_json(static_cast<std::int64_t>(side == "short" ? -size : size))
                                        : ordered_json(side == "short" ? -size : size)},
      {"leverage", leverage == leverage_.end() ? "10" : leverage->second},
      {"entry_price", price_text(book_.price(contract).value_or(0.0))},
      {"mark_price", price_text(book_.price(contract).value_or(0.0))},
      {"mode", dual_mode_ ? (side == "long" ? "dual_long" : "dual_short") : "single"}};
}

// The single-mode paths answer one Position; the dual_comp paths an array of both legs. A
// path of the other mode is refused.
Reply FakeGate::set_margin_mode(const RecordedRequest& request, bool dual_path) {
  if (dual_path != dual_mode_) {
    return dual_mode_ ? failure("POSITION_DUAL_MODE", "dual mode is enabled, use the dual_comp endpoints")
                      : failure("INVALID_REQUEST", "dual mode is not enabled");
  }
  const ordered_json body = parse_body(request);
  const std::string contract = body_text(body, "contract");
  const std::string mode = body_text(body, "mode");
  if (contract.empty() || (mode != "ISOLATED" && mode != "CROSS")) {
    return failure("INVALID_PARAM_VALUE", "Invalid request parameter `mode`");
  }
  margin_modes_[contract] = mode;
  if (!dual_path) return Reply::json(position_row(contract, "long").dump());
  return Reply::json(ordered_json::array({position_row(contract, "long"), position_row(contract, "short")}).dump());
}

// The contract comes from the path capture and the leverage from the query; 0 is accepted and
// anything above 75 (the contracts' leverage_max) refused. It is kept as decimal text: 20 becomes
// "20".
Reply FakeGate::set_leverage(const RecordedRequest& request, bool dual_path) {
  if (dual_path != dual_mode_) {
    return dual_mode_ ? failure("POSITION_DUAL_MODE", "dual mode is enabled, use the dual_comp endpoints")
                      : failure("INVALID_REQUEST", "dual mode is not enabled");
  }
  const std::string contract = request.groups.empty() ? std::string() : request.groups.front();
  const auto leverage = request.whole_param("leverage");
  if (!leverage || *leverage < 0) return failure("INVALID_PARAM_VALUE", "Invalid request parameter `leverage`");
  if (*leverage > 75) return failure("LEVERAGE_TOO_HIGH", "leverage too high");
  leverage_[contract] = std::to_string(*leverage);
  if (!dual_path) return Reply::json(position_row(contract, "long").dump());
  return Reply::json(ordered_json::array({position_row(contract, "long"), position_row(contract, "short")}).dump());
}

// Dual mode: positive sizes add to the long and negative to the short; reduce-only positive
// sizes reduce the short and negative the long. Single mode: one net position.
Reply FakeGate::place_order(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string contract = body_text(body, "contract");
  const auto size = body_number(body, "size");
  const std::string text = body_text(body, "text");
  // An order text, when given, must begin with "t-", as Gate requires.
  if (!text.empty() && !text.starts_with("t-")) {
    return failure("INVALID_PARAM_VALUE", fmt::format("Invalid request parameter `text` value: {}", text));
  }
  if (contract.empty() || !size || *size == 0.0)
    return failure("INVALID_PARAM_VALUE", "Invalid request parameter `size`");
  if (body_text(body, "price") != "0" || body_text(body, "tif") != "ioc") {
    return failure("INVALID_PARAM_VALUE", "this fake fills market orders (price 0, ioc) only");
  }
  const auto fill = book_.price(contract);
  if (!fill) return failure("CONTRACT_NOT_FOUND", "Contract not found");
  const bool reduce_only = body_text(body, "reduce_only") == "true";
  // The fill uses the absolute size and buys when the size is positive; in a thin book `filled`
  // can be less than asked.
  const auto [filled, fill_price] = book_.market_fill(contract, std::fabs(*size), *size > 0);
  // A reduce-only order needs a position on the opposite side to the order; its text, or "close",
  // becomes the closed-position record's closed_by.
  if (reduce_only) {
    const std::string reduces = *size > 0 ? "short" : "long";
    if (book_.size(contract, reduces) <= 0.0) return failure("POSITION_EMPTY", "Position is empty");
    book_.reduce(contract, reduces, filled, fill_price, text.empty() ? "close" : text);
  } else {
    const std::string grows = *size > 0 ? "long" : "short";
    // Single mode nets: with a short of 5 held, a buy filling 8 reduces the short by 5 and opens a
    // long of 3. In dual mode nothing is reduced and the whole fill opens.
    const double reduced = dual_mode_ ? 0.0 : book_.reduce(contract, other_side(grows), filled, fill_price);
    book_.open(contract, grows, filled - reduced, fill_price);
  }
  // Market and price orders draw ids from the same counter, so their ids never repeat.
  FakeOrder order{std::to_string(next_order_id_++),
                  text,
                  contract,
                  *size > 0 ? "buy" : "sell",
                  std::fabs(*size),
                  filled,
                  fill_price,
                  reduce_only};
  // Recording makes the order visible to order_by_id(), subject to any lookup delay.
  book_.record(order);
  return Reply::json(gate_order(order).dump(), 201);
}

// By the order's id or its text; a market order's unfilled rest is cancelled at once.
Reply FakeGate::order_by_id(const RecordedRequest& request) {
  const FakeOrder* order = book_.look_up(request.groups.empty() ? std::string() : request.groups.front());
  if (order == nullptr) return failure("ORDER_NOT_FOUND", "Order not found", 404);
  return Reply::json(gate_order(*order).dump());
}

// A full close waits for its price: dual mode size 0 + auto_size close_long/close_short;
// single mode size 0 + close true (auto_size is refused there). Rule 1 fires when the price
// rises to the trigger, rule 2 when it falls to it; a trigger already passed is refused.
// With order_type close-long-position / close-short-position the order is the position's
// take-profit or stop-loss and goes when the position closes; without it, it is a plain
// price order that waits for its price whatever becomes of the position.
Reply FakeGate::place_price_order(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const ordered_json initial = body.is_object() ? body.value("initial", ordered_json()) : ordered_json();
  const ordered_json trigger = body.is_object() ? body.value("trigger", ordered_json()) : ordered_json();
  const std::string contract = body_text(initial, "contract");
  const std::string text = body_text(initial, "text");
  if (!text.empty() && !text.starts_with("t-")) {
    return failure("INVALID_PARAM_VALUE", fmt::format("Invalid request parameter `text` value: {}", text));
  }
  const auto current = book_.price(contract);
  if (!current) return failure("CONTRACT_NOT_FOUND", "Contract not found");
  const std::string auto_size = body_text(initial, "auto_size");
  const bool close = body_text(initial, "close") == "true";
  const std::string order_type = body_text(body, "order_type");
  std::string bound_side;  // the position the order goes with
  if (order_type == "close-long-position") bound_side = "long";
  if (order_type == "close-short-position") bound_side = "short";
  // Only the two close-position types are accepted; an empty order_type makes a plain price order.
  if (!order_type.empty() && bound_side.empty()) {
    return failure("INVALID_PARAM_VALUE", fmt::format("Invalid request parameter `order_type` value: {}", order_type));
  }
  std::string side;
  if (dual_mode_) {
    if (close) return failure("INVALID_PARAM_VALUE", "close is not allowed in dual mode, use auto_size");
    if (auto_size == "close_long") side = "long";
    if (auto_size == "close_short") side = "short";
    if (side.empty()) return failure("INVALID_PARAM_VALUE", "auto_size is required in dual mode");
  } else {
    if (!auto_size.empty()) return failure("INVALID_PARAM_VALUE", "auto_size is only allowed in dual mode");
    if (!close) return failure("INVALID_PARAM_VALUE", "Invalid request parameter `size` value: 0");
    // Single mode without an order_type closes the long when one is held, otherwise the short,
    // even when no position is held.
    side = !bound_side.empty() ? bound_side : book_.size(contract, "long") > 0.0 ? "long" : "short";
  }
  // Only dual mode can reach this mismatch, since single mode takes bound_side as the side.
  if (!bound_side.empty() && bound_side != side) {
    return failure("INVALID_PARAM_VALUE", fmt::format("order_type {} does not close the {} side", order_type, side));
  }
  const auto price = body_number(trigger, "price");
  const std::string rule = body_text(trigger, "rule");
  if (!price || (rule != "1" && rule != "2")) return failure("INVALID_PARAM_VALUE", "Invalid trigger");
  const bool rising = rule == "1";
  // The trigger must lie strictly beyond the last price in its direction: with last 0.60, rule 1
  // at 0.60 is refused and at 0.61 accepted.
  if (rising ? !(*price > *current) : !(*price < *current)) {
    return failure("INVALID_PARAM_VALUE", "trigger price is on the wrong side of the last price");
  }
  // The text becomes the trigger kind, execute_price 0 closes at market, and only orders with an
  // order_type go with their position.
  book_.add_trigger({contract, side, text, *price, rising, 0.0, !bound_side.empty()});
  return Reply::json(ordered_json{{"id", next_order_id_++}}.dump(), 201);
}

// Times in the query are whole seconds and the rows come from closed_between() newest first.
Reply FakeGate::position_close(const RecordedRequest& request) const {
  const auto limit = request.whole_param("limit").value_or(100);
  if (limit < 1 || limit > 1000) return failure("INVALID_PARAM_VALUE", "Invalid request parameter `limit`");
  // Whole seconds; `to` takes in its whole second.
  const auto to = request.whole_param("to");
  // An absent `to` reaches the end of time; `to` 1700 becomes 1700999 ms, the end of that second.
  auto rows = closed_between(book_.closed_positions(), request.param("contract").value_or(""),
                             request.whole_param("from").value_or(0) * 1000,
                             to ? *to * 1000 + 999 : std::numeric_limits<std::int64_t>::max());
  // The side filter applies after the time filter, so offset and limit count only rows of that
  // side.
  if (const auto side = request.param("side")) std::erase_if(rows, [&](const auto& row) { return row.side != *side; });
  // A negative offset counts as 0; an offset past the end gives an empty array.
  const auto offset = static_cast<std::size_t>(std::max<long long>(0, request.whole_param("offset").value_or(0)));
  ordered_json list = ordered_json::array();
  for (std::size_t index = offset; index < rows.size() && list.size() < static_cast<std::size_t>(limit); ++index) {
    const auto& record = rows[index];
    const bool is_long = record.side == "long";
    const std::string pnl = price_text(closed_pnl(record));
    // time is in fractional seconds while first_open_time is truncated to whole seconds; max_size
    // and accum_size both show the size closed over the position's life.
    list.push_back(ordered_json{{"time", static_cast<double>(record.closed_at_ms) / 1000.0},
                                {"contract", record.symbol},
                                {"side", record.side},
                                {"pnl", pnl},
                                {"pnl_pnl", pnl},
                                {"pnl_fund", "0"},
                                {"pnl_fee", "0"},
                                {"text", record.closed_by},
                                {"max_size", price_text(record.size)},
                                {"accum_size", price_text(record.size)},
                                {"first_open_time", record.opened_at_ms / 1000},
                                {"long_price", price_text(is_long ? record.entry_price : record.exit_price)},
                                {"short_price", price_text(is_long ? record.exit_price : record.entry_price)}});
  }
  return Reply::json(list.dump());
}

// Only positions the book holds are listed, each shaped by position_row().
Reply FakeGate::list_positions() const {
  ordered_json rows = ordered_json::array();
  for (const auto& position : book_.positions()) rows.push_back(position_row(position.symbol, position.side));
  return Reply::json(rows.dump());
}

// The accessors below lock for themselves, for tests reading the settings while requests are
// served.
bool FakeGate::dual_mode() const {
  const std::lock_guard lock(mutex_);
  return dual_mode_;
}

// nullopt until a margin-mode request for the contract has succeeded.
std::optional<std::string> FakeGate::margin_mode(const std::string& contract) const {
  const std::lock_guard lock(mutex_);
  const auto found = margin_modes_.find(contract);
  return found == margin_modes_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The leverage text last accepted for the contract, or nullopt when none was set.
std::optional<std::string> FakeGate::leverage(const std::string& contract) const {
  const std::lock_guard lock(mutex_);
  const auto found = leverage_.find(contract);
  return found == leverage_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace kestovan::fakes
