/*
 * Fakes the Bitget USDT-FUTURES REST interface on a loopback FakeHttpServer, so client code can
 * run against canned market data and a simulated position book. Public market routes all enter
 * through serve, which takes the mutex, returns any reply queued for the path first, checks
 * productType and then dispatches by path. Private routes are wrapped by on_private, and
 * authenticate checks them before their handler runs. The trading handlers share position_mode_,
 * leverage_ and next_order_id_ with the inherited book_, account_, candles_ and contract_fields_.
 * Successes are wrapped by bitget_envelope and refusals are built by failure, so both carry the
 * same four keys.
 */
#include "fakes/fake_bitget.hpp"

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

// ---- Bitget -------------------------------------------------------------------------------

namespace {

// Wraps a payload in the success shape: code "00000", msg "success", the fixed REQUEST_TIME_MS and
// the data. ordered_json keeps insertion order, so the keys come out in exactly this order.
ordered_json bitget_envelope(ordered_json data) {
  ordered_json answer = ordered_json::object();
  answer["code"] = "00000";
  answer["msg"] = "success";
  answer["requestTime"] = REQUEST_TIME_MS;
  answer["data"] = std::move(data);
  return answer;
}

ordered_json bitget_contract(const std::string& symbol, const std::string& status) {
  // The base coin is the symbol minus its last four characters, which assumes a USDT suffix.
  // "BTCUSDT" gives "BTC", while "USDT" is not longer than four and is kept whole.
  const std::string base = symbol.size() > 4 ? symbol.substr(0, symbol.size() - 4) : symbol;
  // Every field except symbol, base and status is a fixed default, and contract_row merges
  // per-symbol overrides later. With pricePlace "4" and priceEndStep "1", the default tick is 1 /
  // 10^4 = 0.0001.
  return ordered_json{
      {"symbol", symbol},         {"baseCoin", base},      {"quoteCoin", "USDT"},       {"makerFeeRate", "0.0002"},
      {"takerFeeRate", "0.0006"}, {"minTradeNum", "1"},    {"priceEndStep", "1"},       {"volumePlace", "0"},
      {"pricePlace", "4"},        {"sizeMultiplier", "1"}, {"symbolType", "perpetual"}, {"minTradeUSDT", "5"},
      {"symbolStatus", status},   {"offTime", "-1"},       {"limitOpenTime", "-1"},     {"launchTime", ""},
      {"fundInterval", "8"},      {"minLever", "1"},       {"maxLever", "100"}};
}

}  // namespace

FakeBitget::FakeBitget(int port) : server_(port) {
  // The three public market paths share one handler, and serve tells them apart by request.path.
  for (const char* path : {CONTRACTS_PATH, CANDLES_PATH, TICKER_PATH}) {
    server_.on("GET", path, [this](const RecordedRequest& request) { return serve(request); });
  }
  // Each private route is registered through on_private, so it is checked with the stated KeyUse
  // before its lambda runs.
  on_private("GET", ACCOUNTS_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_accounts(request, key); });
  // set-leverage needs a write key. The leverage text is stored exactly as sent, with no numeric
  // check, and all_positions and leverage() report it later.
  on_private("POST", SET_LEVERAGE_PATH, KeyUse::write, [this](const RecordedRequest& request, const FakeApiKey&) {
    const ordered_json body = parse_body(request);
    const std::string symbol = body_text(body, "symbol");
    const std::string leverage = body_text(body, "leverage");
    // When either field is missing or empty, the reply is 40808 and nothing is stored.
    if (symbol.empty() || leverage.empty()) return failure("40808", "Parameter verification exception");
    leverage_[symbol] = leverage;
    // The one stored value is echoed as long, short and cross leverage alike.
    return Reply::json(bitget_envelope(ordered_json{{"symbol", symbol},
                                                    {"marginCoin", "USDT"},
                                                    {"longLeverage", leverage},
                                                    {"shortLeverage", leverage},
                                                    {"crossMarginLeverage", leverage},
                                                    {"marginMode", "isolated"}})
                           .dump());
  });
  on_private("POST", PLACE_ORDER_PATH, KeyUse::write,
             [this](const RecordedRequest& request, const FakeApiKey&) { return place_order(request); });
  on_private("POST", POS_TPSL_PATH, KeyUse::write,
             [this](const RecordedRequest& request, const FakeApiKey&) { return place_pos_tpsl(request); });
  on_private("GET", ALL_POSITIONS_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return all_positions(request); });
  on_private("GET", ORDER_DETAIL_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return order_detail(request); });
  on_private("GET", HISTORY_POSITION_PATH, KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return history_position(request); });
}

void FakeBitget::on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler) {
  // private_route also receives the queued_ store, so replies can be queued for private paths. The
  // KeyUse decides whether a read-only key is refused.
  server_.on(method, path, private_route(use, queued_, std::move(handler)));
}

// The checks run in a fixed order and the first failure wins. A request with several problems
// reports only the earliest: missing headers, then timestamp format and age, unknown key,
// signature, passphrase, content type and finally permission.
const FakeApiKey* FakeBitget::authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) {
  // Each refusal is logged through keys_.note_refusal as "<code> <msg>" and also written into the
  // caller's refusal reply. The nullptr tells the caller to send that reply.
  const auto refuse = [&](const char* code, const std::string& msg) -> const FakeApiKey* {
    keys_.note_refusal(request, fmt::format("{} {}", code, msg));
    refusal = failure(code, msg);
    return nullptr;
  };
  const std::string api_key = request.header("ACCESS-KEY").value_or("");
  const std::string sign = request.header("ACCESS-SIGN").value_or("");
  const std::string timestamp = request.header("ACCESS-TIMESTAMP").value_or("");
  const std::string passphrase = request.header("ACCESS-PASSPHRASE").value_or("");
  if (api_key.empty()) return refuse("40001", "ACCESS_KEY cannot be empty");
  if (sign.empty()) return refuse("40002", "ACCESS_SIGN cannot be empty");
  if (timestamp.empty()) return refuse("40003", "ACCESS_TIMESTAMP cannot be empty");
  if (passphrase.empty()) return refuse("40011", "ACCESS_PASSPHRASE cannot be empty");
  // digits_value parses the timestamp. A value it rejects gets 40005, not the expired-time error.
  const auto sent_ms = digits_value(timestamp);
  if (!sent_ms) return refuse("40005", "Invalid ACCESS_TIMESTAMP");
  // The age check works both ways. With now_ms() at 1,000,000, a timestamp of 965,000 is 35,000 ms
  // off, which exceeds the 30,000 tolerance, so it is refused with 40008. A timestamp of 1,035,000
  // is refused the same way.
  if (std::llabs(now_ms() - *sent_ms) > TIMESTAMP_TOLERANCE_MS) return refuse("40008", "Request timestamp expired");
  const FakeApiKey* key = keys_.find(api_key);
  if (key == nullptr) return refuse("40006", "Invalid ACCESS_KEY");
  // When there is a query string, the signed path includes it after "?", so a GET is signed over
  // both its path and its parameters.
  const std::string request_path = request.query.empty() ? raw_path(request) : raw_path(request) + "?" + request.query;
  // The prehash joins timestamp, method, path and body with no separators. It is signed with
  // HMAC-SHA256 under the key's secret and compared to ACCESS-SIGN as base64 text.
  if (core::hmac_sha256_base64(key->secret_key, timestamp + request.method + request_path + request.body) != sign) {
    return refuse("40009", "sign signature error");
  }
  // The passphrase is compared only after the signature passes, so a request with both wrong gets
  // 40009 rather than 40012.
  if (passphrase != key->passphrase) return refuse("40012", "apikey/password is incorrect");
  // Non-GET requests need a Content-Type that starts with "application/json", so
  // "application/json; charset=utf-8" passes. A missing header becomes "", find returns npos, and
  // the request is refused.
  if (request.method != "GET" && request.header("Content-Type").value_or("").find("application/json") != 0) {
    return refuse("40007", "Invalid Content_Type, please use 'application/json' format");
  }
  // Only write routes reject read-only keys; read routes accept both kinds.
  if (use == KeyUse::write && key->read_only) return refuse("40014", "Incorrect permissions");
  return key;
}

Reply FakeBitget::serve_accounts(const RecordedRequest& request, const FakeApiKey&) const {
  const auto product_type = request.param("productType");
  // This is the same productType check the public routes use. Missing or empty gives 40019, and
  // anything not ASCII-case-insensitively equal to "USDT-FUTURES" gives 40020.
  if (!product_type || product_type->empty()) return failure("40019", "Parameter productType cannot be empty");
  if (!core::iequals_ascii(*product_type, "USDT-FUTURES")) return failure("40020", "Parameter productType error");
  // available() fills all three availability fields and equity() fills both equity fields, so
  // these fields always agree within one reply.
  const std::string available = price_text(account_.available());
  const std::string equity = price_text(account_.equity());
  // posMode echoes position_mode_, so a mode set through set_position_mode shows up here, while
  // marginMode stays "crossed".
  ordered_json row{{"marginCoin", "USDT"},
                   {"locked", price_text(account_.order_margin)},
                   {"available", available},
                   {"crossedMaxAvailable", available},
                   {"isolatedMaxAvailable", available},
                   {"accountEquity", equity},
                   {"usdtEquity", equity},
                   {"unrealizedPL", price_text(account_.unrealised_pnl)},
                   {"marginMode", "crossed"},
                   {"posMode", position_mode_},
                   {"assetMode", "single"}};
  // data is a one-element array holding the USDT row.
  return Reply::json(bitget_envelope(ordered_json::array({std::move(row)})).dump());
}

void FakeBitget::set_position_mode(const std::string& mode) {
  const std::lock_guard lock(mutex_);
  // Any string is stored. place_order treats every value except "hedge_mode" as one-way, and
  // place_pos_tpsl accepts a holdSide only under exactly "hedge_mode" or "one_way_mode".
  position_mode_ = mode;
}

void FakeBitget::add_contract(const std::string& symbol, const std::string& symbol_status) {
  const std::lock_guard lock(mutex_);
  // Contracts keep insertion order and duplicates are not merged. A symbol added twice is listed
  // twice, and price_tick uses the first entry.
  contracts_.emplace_back(symbol, symbol_status);
}

void FakeBitget::queue_replies(const std::string& path, std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  // Queued replies are keyed by path and handed out ahead of that path's normal handling.
  queued_.add(path, std::move(replies));
}

std::vector<RecordedRequest> FakeBitget::requests(std::string_view path) const {
  // Filters the server's full request log down to the requests for one path.
  return only_path(server_.requests(), path);
}

// This is the only failure built here with HTTP 429 instead of the default 400.
Reply FakeBitget::rate_limited() { return failure("429", "Too Many Requests", 429); }

Reply FakeBitget::failure(const std::string& code, const std::string& msg, int status) {
  ordered_json body = ordered_json::object();
  body["code"] = code;
  body["msg"] = msg;
  body["requestTime"] = REQUEST_TIME_MS;
  // Every failure has data set to JSON null, with keys in the same order as the success shape.
  body["data"] = nullptr;
  return Reply::json(body.dump(), status);
}

Reply FakeBitget::serve(const RecordedRequest& request) {
  // The lock covers taking from the queue and also the handlers dispatched below, which read
  // contracts_, candles_ and the book.
  const std::lock_guard lock(mutex_);
  // A queued reply wins before any parameter check, so even a request without productType receives
  // it.
  if (auto queued = queued_.take(request.path)) return *queued;
  const auto product_type = request.param("productType");
  if (!product_type || product_type->empty()) return failure("40019", "Parameter productType cannot be empty");
  if (!core::iequals_ascii(*product_type, "USDT-FUTURES")) return failure("40020", "Parameter productType error");
  if (request.path == CONTRACTS_PATH) return serve_contracts(request);
  if (request.path == TICKER_PATH) return serve_ticker(request);
  // Any path not matched above is the candles path, since it is the only other route registered to
  // serve.
  return serve_candles(request);
}

Reply FakeBitget::serve_contracts(const RecordedRequest& request) const {
  ordered_json data = ordered_json::array();
  // With a symbol parameter, only matching rows are returned. An unknown symbol gives an empty
  // array, not an error.
  const auto only = request.param("symbol");
  for (const auto& [symbol, status] : contracts_) {
    if (only && *only != symbol) continue;
    data.push_back(contract_row(symbol, status));
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

ordered_json FakeBitget::contract_row(const std::string& symbol, const std::string& status) const {
  ordered_json row = bitget_contract(symbol, status);
  // Fields set for the symbol in contract_fields_ are merged over the defaults. This is how
  // per-symbol tick sizes or other fields are changed.
  if (const auto fields = contract_fields_.find(symbol); fields != contract_fields_.end()) {
    merge_fields(row, fields->second);
  }
  return row;
}

// priceEndStep × 10^-pricePlace of the symbol's contract row; absent when it has none.
std::optional<double> FakeBitget::price_tick(const std::string& symbol) const {
  // Reads the tick from the merged row, so overrides count: pricePlace 2 with priceEndStep 5 gives
  // 5 / 10^2 = 0.05. Only the first listed entry for the symbol is consulted.
  for (const auto& [listed, status] : contracts_) {
    if (listed != symbol) continue;
    const ordered_json row = contract_row(symbol, status);
    const auto place = body_number(row, "pricePlace");
    const auto end_step = body_number(row, "priceEndStep");
    // Returns nullopt when either field fails to parse or the step is not positive. The negated
    // comparison also rejects NaN.
    if (!place || !end_step || !(*end_step > 0.0)) return std::nullopt;
    return *end_step / std::pow(10.0, *place);
  }
  // A symbol that was never added has no tick, and place_pos_tpsl then skips its multiple check.
  return std::nullopt;
}

Reply FakeBitget::serve_candles(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  // symbol is checked first, then granularity. Granularity must be exactly "1m", and any other
  // interval is refused with 400172.
  if (symbol.empty()) return failure("40019", "Parameter symbol cannot be empty");
  if (request.param("granularity").value_or("") != "1m") return failure("400172", "Parameter verification failed");
  const auto series = candles_.find(symbol);
  const bool listed =
      std::any_of(contracts_.begin(), contracts_.end(), [&](const auto& contract) { return contract.first == symbol; });
  // A symbol counts as known if it has candles or is a listed contract. A listed symbol without
  // candles gets an empty data array.
  if (series == candles_.end() && !listed) return failure("40034", "Parameter symbol does not exist");

  // limit defaults to 100, and zero or a negative value gives 40020. Values above MAX_CANDLE_LIMIT
  // are cut to 200 below rather than refused.
  const auto limit = request.whole_param("limit").value_or(100);
  if (limit <= 0) return failure("40020", "Parameter limit error");
  // The default end is the newest candle's open_time multiplied by 1000 to get ms, or 0 when there
  // are no candles.
  const std::int64_t latest_ms =
      series == candles_.end() || series->second.empty() ? 0 : series->second.back().open_time * 1000;
  // overlap_minutes_ widens the window past endTime. endTime 1,700,000,000,000 with an overlap of
  // 2 gives an end of 1,700,000,120,000, so up to two extra minutes of rows can come back.
  const std::int64_t end_ms = request.whole_param("endTime").value_or(latest_ms) + overlap_minutes_ * 60'000LL;
  const std::int64_t start_ms = request.whole_param("startTime").value_or(0);

  ordered_json data = ordered_json::array();
  if (series != candles_.end()) {
    // latest_in picks rows from the start/end window, up to the capped limit; a requested 500
    // becomes 200.
    const auto rows = latest_in(series->second, start_ms, end_ms,
                                static_cast<std::size_t>(std::min<long long>(limit, MAX_CANDLE_LIMIT)));
    for (const auto& candle : rows) data.push_back(array_row(candle));  // oldest first
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

// ---- Bitget trading ------------------------------------------------------------------------

Reply FakeBitget::serve_ticker(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  if (symbol.empty()) return failure("40019", "Parameter symbol cannot be empty");
  ordered_json data = ordered_json::array();
  // A symbol without a book price gets an empty data array rather than an error.
  if (const auto price = book_.price(symbol)) {
    // last, ask, bid and mark all use the single book price, so there is no spread. ts is the
    // fixed REQUEST_TIME_MS.
    const std::string text = price_text(*price);
    data.push_back(ordered_json{{"symbol", symbol},
                                {"lastPr", text},
                                {"askPr", text},
                                {"bidPr", text},
                                {"ts", std::to_string(REQUEST_TIME_MS)},
                                {"markPrice", text}});
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

// Hedge mode: side + tradeSide name the action on a position (close short = sell + close).
// One-way mode: side is the direction, tradeSide is ignored, and a close is the opposite
// side with reduceOnly "YES". Closing a side that holds nothing is refused with 22002.
Reply FakeBitget::place_order(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string symbol = body_text(body, "symbol");
  const std::string side = body_text(body, "side");
  const auto size = body_number(body, "size");
  // Size must parse and be strictly positive, and the negated comparison also rejects NaN. Side
  // must be lower-case "buy" or "sell".
  if (symbol.empty() || (side != "buy" && side != "sell") || !size || !(*size > 0.0)) {
    return failure("40808", "Parameter verification exception");
  }
  if (body_text(body, "orderType") != "market") return failure("40808", "this fake fills market orders only");
  // The book's price also serves as the check that the symbol exists.
  if (!book_.price(symbol)) return failure("40034", "Parameter symbol does not exist");
  const bool hedge = position_mode_ == "hedge_mode";
  const std::string trade_side = body_text(body, "tradeSide");
  // In hedge mode `side` names the position: closing a long (buy + close) sells.
  const bool buys = hedge && trade_side == "close" ? side == "sell" : side == "buy";
  // The fill is computed before the position checks below. filled is what market_fill reports, and
  // that amount is what gets applied to the position.
  const auto [filled, fill_price] = book_.market_fill(symbol, *size, buys);
  bool reduce_only = false;
  if (hedge) {
    const std::string position = side == "buy" ? "long" : "short";
    // In hedge mode the side names the position: buy+open grows the long and sell+open grows the
    // short.
    if (trade_side == "open") {
      book_.open(symbol, position, filled, fill_price);
    } else if (trade_side == "close") {
      // Closing a side whose size is zero or less is refused with 22002 before the book is
      // touched.
      if (book_.size(symbol, position) <= 0.0) return failure("22002", NO_POSITION_TO_CLOSE);
      book_.reduce(symbol, position, filled, fill_price);
      reduce_only = true;
    } else {
      // A missing or unrecognised tradeSide in hedge mode is refused with 40774.
      return failure("40774", "The order type for hedge position must also be the hedge position type.");
    }
  } else {
    // One-way mode nets positions: a buy first reduces any short, and only the remainder opens a
    // long.
    const std::string grows = side == "buy" ? "long" : "short";
    const std::string shrinks = other_side(grows);
    // reduceOnly counts only as the exact text "YES".
    reduce_only = body_text(body, "reduceOnly") == "YES";
    if (reduce_only && book_.size(symbol, shrinks) <= 0.0) return failure("22002", NO_POSITION_TO_CLOSE);
    const double reduced = book_.reduce(symbol, shrinks, filled, fill_price);
    // The amount opened is filled minus what reduce reports as taken off. A buy of 5 against a
    // short of 3 that reduce closes fully opens a long of 2. A reduce-only order never opens a
    // position, even when the fill is larger than the position.
    if (!reduce_only) book_.open(symbol, grows, filled - reduced, fill_price);
  }
  // An order id is a fixed base plus a counter that starts at 1. place_pos_tpsl uses the same
  // counter for its trigger ids.
  const std::string id = std::to_string(1201553384524259328LL + next_order_id_++);
  std::string client_id = body_text(body, "clientOid");
  // Without a clientOid, the client id is "c" followed by the order id.
  if (client_id.empty()) client_id = "c" + id;
  // The record keeps both the requested size and the filled amount, and order_detail compares the
  // two to report the state.
  book_.record({id, client_id, symbol, side, *size, filled, fill_price, reduce_only});
  return Reply::json(bitget_envelope(ordered_json{{"clientOid", client_id}, {"orderId", id}}).dump());
}

// By orderId or clientOid; a market order's unfilled rest is cancelled at once.
Reply FakeBitget::order_detail(const RecordedRequest& request) {
  const std::string symbol = request.param("symbol").value_or("");
  const auto product_type = request.param("productType");
  if (symbol.empty()) return failure("40019", "Parameter symbol cannot be empty");
  // A missing productType gives 40020 here, not the 40019 the public routes give.
  if (!product_type || !core::iequals_ascii(*product_type, "USDT-FUTURES"))
    return failure("40020", "Parameter productType error");
  // orderId takes precedence, and clientOid is used only when orderId is absent.
  const std::string wanted = request.param("orderId").value_or(request.param("clientOid").value_or(""));
  if (wanted.empty()) return failure("40019", "Either orderId or clientOid is required");
  const FakeOrder* order = book_.look_up(wanted);
  // An order on a different symbol is reported as not found, just like an unknown id.
  if (order == nullptr || order->symbol != symbol) {
    return failure("40109", "The data of the order cannot be found, please confirm the order number");
  }
  // A market order that is partly filled or unfilled reports "canceled", since its remainder never
  // stays open. priceAvg is "" when nothing was filled.
  const bool whole = order->filled >= order->size;
  ordered_json data{{"symbol", order->symbol},
                    {"size", price_text(order->size)},
                    {"orderId", order->id},
                    {"clientOid", order->client_id},
                    {"baseVolume", price_text(order->filled)},
                    {"priceAvg", order->filled > 0.0 ? price_text(order->fill_price) : ""},
                    {"state", whole ? "filled" : "canceled"},
                    {"side", order->side},
                    {"orderType", "market"},
                    {"reduceOnly", order->reduce_only ? "YES" : "NO"},
                    {"posMode", position_mode_}};
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

// Positions ids are their place in the history; idLessThan continues below the last page's.
Reply FakeBitget::history_position(const RecordedRequest& request) const {
  const auto product_type = request.param("productType");
  if (!product_type || !core::iequals_ascii(*product_type, "USDT-FUTURES"))
    return failure("40020", "Parameter productType error");
  const auto limit = request.whole_param("limit").value_or(20);
  // limit defaults to 20 and must be between 1 and 100.
  if (limit < 1 || limit > 100) return failure("40020", "Parameter limit error");
  const auto& closed = book_.closed_positions();
  const auto below = request.whole_param("idLessThan");
  ordered_json list = ordered_json::array();
  std::string end_id;
  // Walks the closed list from its end, so the newest closed position comes first.
  for (std::size_t index = closed.size(); index-- > 0;) {
    const auto& record = closed[index];
    // The id is index + 1, so the first closed position is id 1, and ids stay the same as more
    // positions close.
    const auto id = static_cast<long long>(index) + 1;
    // Paging works like this: with five closed positions and limit 2, the first page holds ids 5
    // and 4 with endId "4", and idLessThan=4 then returns 3 and 2.
    if (below && id >= *below) continue;
    if (request.param("symbol") && *request.param("symbol") != record.symbol) continue;
    // startTime and endTime both bound closed_at_ms inclusively. A missing bound leaves that side
    // open.
    if (record.closed_at_ms < request.whole_param("startTime").value_or(0)) continue;
    if (record.closed_at_ms > request.whole_param("endTime").value_or(INT64_MAX)) continue;
    // The page is checked for being full only after a record has passed the filters.
    if (list.size() >= static_cast<std::size_t>(limit)) break;
    end_id = std::to_string(id);
    // closed_pnl gives the value reported as both pnl and netProfit, since fees and funding are
    // fixed at zero.
    const double pnl = closed_pnl(record);
    list.push_back(ordered_json{{"positionId", end_id},
                                {"marginCoin", "USDT"},
                                {"symbol", record.symbol},
                                {"holdSide", record.side},
                                {"openAvgPrice", price_text(record.entry_price)},
                                {"closeAvgPrice", price_text(record.exit_price)},
                                {"marginMode", "isolated"},
                                {"openTotalPos", price_text(record.size)},
                                {"closeTotalPos", price_text(record.size)},
                                {"pnl", price_text(pnl)},
                                {"netProfit", price_text(pnl)},
                                {"totalFunding", "0"},
                                {"openFee", "0"},
                                {"closeFee", "0"},
                                {"cTime", std::to_string(record.opened_at_ms)},
                                {"uTime", std::to_string(record.closed_at_ms)}});
  }
  // endId is the last id listed, or "" when the page is empty.
  return Reply::json(bitget_envelope(ordered_json{{"list", std::move(list)}, {"endId", end_id}}).dump());
}

// holdSide long/short in hedge mode, buy/sell (the position's direction) in one-way mode.
Reply FakeBitget::place_pos_tpsl(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string symbol = body_text(body, "symbol");
  const std::string hold = body_text(body, "holdSide");
  std::string position;
  // Hedge mode takes long/short as the position, and one-way mode maps buy to long and sell to
  // short. Any other combination leaves position empty and is refused with 40774, including buy
  // under hedge mode.
  if (position_mode_ == "hedge_mode" && (hold == "long" || hold == "short")) position = hold;
  if (position_mode_ == "one_way_mode" && (hold == "buy" || hold == "sell"))
    position = hold == "buy" ? "long" : "short";
  if (position.empty()) return failure("40774", "The holdSide does not match the position mode");
  // A trigger needs an open position on that side.
  if (book_.size(symbol, position) <= 0.0)
    return failure("43023", "Insufficient position, can not set profit or stop loss");
  // The multiple check runs only when the contract has a tick, so symbols without a contract skip
  // it.
  if (const auto tick = price_tick(symbol)) {
    for (const char* name :
         {"stopSurplusTriggerPrice", "stopSurplusExecutePrice", "stopLossTriggerPrice", "stopLossExecutePrice"}) {
      const auto price = body_number(body, name);
      if (!price || *price == 0.0) continue;  // 0 executes at market
      // units is the price measured in ticks. With a tick of 0.0001, 1.2345 is 12345 ticks and
      // passes, while 1.23455 is 12345.5 ticks and is refused. The 1e-6 allowance absorbs
      // floating-point error.
      const double units = *price / *tick;
      if (std::fabs(units - std::round(units)) > 1e-6) {
        return failure("40808", fmt::format("Parameter verification exception: {} must be a multiple of {}", name,
                                            price_text(*tick)));
      }
    }
  }
  // A symbol without a book price is compared against 0.0.
  const double current = book_.price(symbol).value_or(0.0);
  const bool is_long = position == "long";
  std::vector<FakeTrigger> legs;
  if (const auto tp = body_number(body, "stopSurplusTriggerPrice")) {
    // A long's take-profit must be above the current price and a short's must be below it. A price
    // equal to the current one is refused.
    if (is_long ? !(*tp > current) : !(*tp < current)) {
      return failure("43035", "The take profit price is on the wrong side of the current price");
    }
    // The fifth field is is_long for a take-profit and its negation for a stop-loss. The execute
    // price is 0.0 when it is absent.
    legs.push_back({symbol, position, "tp", *tp, is_long, body_number(body, "stopSurplusExecutePrice").value_or(0.0)});
  }
  if (const auto sl = body_number(body, "stopLossTriggerPrice")) {
    // A long's stop-loss must be below the current price and a short's must be above it.
    if (is_long ? !(*sl < current) : !(*sl > current)) {
      return failure("43036", "The stop loss price is on the wrong side of the current price");
    }
    legs.push_back({symbol, position, "sl", *sl, !is_long, body_number(body, "stopLossExecutePrice").value_or(0.0)});
  }
  ordered_json data = ordered_json::array();
  // Triggers are added only after every check has passed, so a refused stop-loss leaves no
  // take-profit behind. Each leg gets its own id from the shared counter, and with no trigger
  // prices the reply is an empty array.
  for (auto& leg : legs) {
    book_.add_trigger(std::move(leg));
    data.push_back(ordered_json{{"orderId", std::to_string(1201553390123456512LL + next_order_id_++)}});
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

Reply FakeBitget::all_positions(const RecordedRequest& request) const {
  const auto product_type = request.param("productType");
  if (!product_type || !core::iequals_ascii(*product_type, "USDT-FUTURES"))
    return failure("40020", "Parameter productType error");
  ordered_json data = ordered_json::array();
  // Every position in the book is listed; there is no symbol filter.
  for (const auto& position : book_.positions()) {
    // available and total hold the same size, and openDelegateSize and locked are fixed at "0".
    const std::string size = price_text(position.size);
    // leverage falls back to "10" for symbols never set through set-leverage. markPrice is the
    // book price, or 0 when there is none.
    data.push_back(ordered_json{{"marginCoin", "USDT"},
                                {"symbol", position.symbol},
                                {"holdSide", position.side},
                                {"openDelegateSize", "0"},
                                {"available", size},
                                {"locked", "0"},
                                {"total", size},
                                {"leverage", leverage_.count(position.symbol) ? leverage_.at(position.symbol) : "10"},
                                {"openPriceAvg", price_text(position.entry_price)},
                                {"marginMode", "isolated"},
                                {"posMode", position_mode_},
                                {"markPrice", price_text(book_.price(position.symbol).value_or(0.0))}});
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

std::optional<std::string> FakeBitget::leverage(const std::string& symbol) const {
  const std::lock_guard lock(mutex_);
  const auto found = leverage_.find(symbol);
  // Returns a copy made under the lock. The result is nullopt when set-leverage has never
  // succeeded for the symbol.
  return found == leverage_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace kestovan::fakes
