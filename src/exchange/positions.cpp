#include "exchange/positions.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "exchange/futures_trading.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view BITGET_PLACE_ORDER_PATH = "/api/v2/mix/order/place-order";
constexpr std::string_view BITGET_ALL_POSITIONS_REQUEST =
    "/api/v2/mix/position/all-position?productType=USDT-FUTURES&marginCoin=USDT";
constexpr std::string_view BYBIT_ORDER_PATH = "/v5/order/create";
constexpr std::string_view BYBIT_POSITIONS_PATH = "/v5/position/list";
constexpr std::string_view GATE_ORDERS_PATH = "/futures/usdt/orders";
constexpr std::string_view GATE_POSITIONS_PATH = "/futures/usdt/positions";

bool contains_lower(std::string_view message, std::initializer_list<std::string_view> needles) {
  const std::string lower = core::to_lower_ascii(message);
  for (const auto needle : needles) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

// A size member: 0 when absent or null; a value that is there but no number is a damaged
// reply and stops the listing.
double size_of(const json& value) {
  if (value.is_null()) return 0.0;
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return 0.0;
  const auto number = _reply_number(value);
  if (!number) throw std::invalid_argument(fmt::format("포지션 수량을 읽을 수 없습니다: {}", value.dump()));
  return *number;
}

std::string text_member(const json& row, const char* name) {
  const auto found = row.find(name);
  if (found == row.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// Bitget's "first usable of total, available": present and neither empty nor zero.
double bitget_size(const json& row) {
  for (const char* name : {"total", "available"}) {
    const auto found = row.find(name);
    if (found == row.end()) continue;
    const double size = size_of(*found);
    if (size != 0.0) return size;
  }
  return 0.0;
}

OpenPosition make_position(std::string_view exchange, std::string side, double quantity, std::string market) {
  return {std::string(exchange), normalize_position_symbol({}, market), std::move(side), quantity,
          std::move(market)};
}

std::vector<OpenPosition> bitget_positions(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const PrivateResult reply = _bitget_request(credentials, "GET", BITGET_ALL_POSITIONS_REQUEST, std::nullopt, access);
  std::vector<OpenPosition> positions;
  if (!reply.ok || !reply.payload.is_object()) return positions;
  const auto data = reply.payload.find("data");
  if (data == reply.payload.end() || !data->is_array()) return positions;
  for (const auto& row : *data) {
    if (!row.is_object()) continue;
    const double size = bitget_size(row);
    if (!(size > 0.0)) continue;
    std::string hold = text_member(row, "holdSide");
    if (hold.empty()) hold = text_member(row, "posSide");
    // One-way rows name the direction (buy/sell) rather than the position.
    const std::string lower = core::to_lower_ascii(hold);
    const bool is_long = lower == "long" || lower == "buy";
    positions.push_back(make_position("bitget", is_long ? "long" : "short", size, text_member(row, "symbol")));
  }
  return positions;
}

std::vector<OpenPosition> bybit_positions(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const PrivateResult reply = _bybit_request(credentials, "GET", BYBIT_POSITIONS_PATH,
                                             {{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", "200"}},
                                             std::nullopt, access);
  std::vector<OpenPosition> positions;
  if (!reply.ok || !reply.payload.is_object()) return positions;
  const auto result = reply.payload.find("result");
  if (result == reply.payload.end() || !result->is_object()) return positions;
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array()) return positions;
  for (const auto& row : *list) {
    if (!row.is_object()) continue;
    const double size = row.contains("size") ? size_of(row["size"]) : 0.0;
    if (!(size > 0.0)) continue;
    const std::string side = core::to_lower_ascii(text_member(row, "side"));
    positions.push_back(make_position("bybit", side == "buy" || side == "long" ? "long" : "short", size,
                                      text_member(row, "symbol")));
  }
  return positions;
}

std::vector<OpenPosition> gate_positions(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const auto reply = gate_private_request(credentials.api_key, credentials.secret_key, "GET", GATE_POSITIONS_PATH, {},
                                          std::nullopt, std::chrono::seconds{15}, access);
  const PrivateResult parsed = parse_gate_response(reply);
  std::vector<OpenPosition> positions;
  if (!parsed.ok || !parsed.payload.is_array()) return positions;
  for (const auto& row : parsed.payload) {
    if (!row.is_object()) continue;
    const double size = row.contains("size") ? size_of(row["size"]) : 0.0;
    if (size == 0.0) continue;
    positions.push_back(make_position("gate", size > 0.0 ? "long" : "short", std::fabs(size),
                                      text_member(row, "contract")));
  }
  return positions;
}

// ---- Closing -------------------------------------------------------------------------------

CloseResult outcome(bool closed, const PrivateResult& reply) {
  CloseResult result;
  result.ok = closed;
  result.message = reply.message;
  if (closed && result.message.empty()) result.message = "closed";
  return result;
}

CloseResult close_bitget(const ExchangeCredentials& credentials, std::string_view side, double quantity,
                         const std::string& market, const ExchangeAccess& access) {
  // In hedge mode `side` names the position (close short = sell + close); in one-way mode it
  // is the direction and the close is the opposite side, reduce-only. Sending the wrong
  // shape closes nothing (or opens the other side), and the exchange's "No position to
  // close" would then read as a success, so the mode is read first and nothing is sent
  // when it cannot be.
  std::string mode_message;
  const auto mode = _bitget_position_mode(credentials, mode_message, access);
  if (!mode) return {{}, false, mode_message, {}, {}};
  const bool is_short = side == "short";
  ordered_json body = ordered_json::object();
  body["symbol"] = market;
  body["productType"] = "USDT-FUTURES";
  body["marginMode"] = "isolated";
  body["marginCoin"] = "USDT";
  body["size"] = _fmt_num(quantity);
  if (*mode == "one_way_mode") {
    body["side"] = is_short ? "buy" : "sell";
    body["orderType"] = "market";
    body["reduceOnly"] = "YES";
  } else {
    body["side"] = is_short ? "sell" : "buy";
    body["orderType"] = "market";
    body["tradeSide"] = "close";
  }
  const PrivateResult reply = _bitget_request(credentials, "POST", BITGET_PLACE_ORDER_PATH, body, access);
  return outcome(reply.ok || contains_lower(reply.message, {"no position", "not exist"}), reply);
}

CloseResult close_bybit(const ExchangeCredentials& credentials, std::string_view side, double quantity,
                        const std::string& market, const ExchangeAccess& access) {
  const bool is_short = side == "short";
  ordered_json body = ordered_json::object();
  body["category"] = "linear";
  body["symbol"] = market;
  body["side"] = is_short ? "Buy" : "Sell";
  body["orderType"] = "Market";
  body["qty"] = _fmt_num(quantity);
  body["positionIdx"] = is_short ? 2 : 1;
  body["reduceOnly"] = true;
  const PrivateResult reply = _bybit_request(credentials, "POST", BYBIT_ORDER_PATH, {}, body, access);
  return outcome(reply.ok || contains_lower(reply.message, {"zero position", "reduce-only"}), reply);
}

CloseResult close_gate(const ExchangeCredentials& credentials, std::string_view side, double quantity,
                       const std::string& market, const ExchangeAccess& access) {
  ordered_json body = ordered_json::object();
  body["contract"] = market;
  const double signed_size = side == "short" ? quantity : -quantity;
  if (std::trunc(signed_size) == signed_size && std::fabs(signed_size) < 9e15) {
    body["size"] = static_cast<std::int64_t>(signed_size);
  } else {
    body["size"] = signed_size;
  }
  body["price"] = "0";
  body["tif"] = "ioc";
  body["reduce_only"] = true;
  body["text"] = "t-close-" + core::uuid4().substr(0, 8);
  const auto reply = gate_private_request(credentials.api_key, credentials.secret_key, "POST", GATE_ORDERS_PATH, {},
                                          body, std::chrono::seconds{15}, access);
  const PrivateResult parsed = parse_gate_response(reply);
  // Gate labels a reduce-only order against nothing POSITION_EMPTY ("Position is empty");
  // the label says the same as the texts below.
  bool gone = contains_lower(parsed.message, {"empty position", "position not found"});
  if (parsed.payload.is_object()) {
    const std::string label = text_member(parsed.payload, "label");
    gone = gone || label == "POSITION_EMPTY" || label == "POSITION_NOT_FOUND";
  }
  return outcome(parsed.ok || gone, parsed);
}

}  // namespace

std::string normalize_position_symbol(std::string_view symbol, std::string_view market) {
  std::string text = core::to_upper_ascii(symbol.empty() ? market : symbol);
  std::erase_if(text, [](char c) { return c == '_' || c == '-'; });
  for (const std::string_view quote : {"USDT", "USDC"}) {
    if (text.size() > quote.size() && text.ends_with(quote)) {
      text.erase(text.size() - quote.size());
      break;
    }
  }
  return text;
}

PositionKey _position_key(std::string_view exchange, std::string_view symbol, std::string_view side) {
  return {std::string(exchange), normalize_position_symbol(symbol), core::to_lower_ascii(side)};
}

CloseResult close_position(std::string_view exchange, const ExchangeCredentials& credentials,
                           std::string_view symbol, std::string_view side, double quantity, std::string_view market,
                           const ExchangeAccess& access) {
  const std::string contract = market.empty() ? market::_to_market(exchange, symbol) : std::string(market);
  CloseResult result;
  try {
    if (exchange == "bitget") {
      result = close_bitget(credentials, side, quantity, contract, access);
    } else if (exchange == "bybit") {
      result = close_bybit(credentials, side, quantity, contract, access);
    } else if (exchange == "gate") {
      result = close_gate(credentials, side, quantity, contract, access);
    } else {
      result = {{}, false, "지원하지 않는 거래소", {}, {}};
    }
  } catch (const core::RequestError& error) {
    result = {{}, false, error.what(), {}, {}};
  }
  result.exchange = std::string(exchange);
  result.symbol = std::string(symbol);
  result.side = std::string(side);
  return result;
}

std::vector<OpenPosition> fetch_open_positions(std::string_view exchange, const ExchangeCredentials& credentials,
                                               const ExchangeAccess& access) {
  if (!is_configured(exchange, credentials)) return {};
  try {
    if (exchange == "bitget") return bitget_positions(credentials, access);
    if (exchange == "bybit") return bybit_positions(credentials, access);
    if (exchange == "gate") return gate_positions(credentials, access);
  } catch (const core::RequestError&) {
    return {};
  }
  return {};
}

std::vector<OpenPosition> fetch_all_open_positions(const ExchangeCredentialsStore& store,
                                                   const std::optional<std::vector<std::string>>& exchanges,
                                                   const ExchangeAccess& access) {
  const std::vector<std::string> targets =
      exchanges && !exchanges->empty() ? *exchanges : store.configured_exchanges();
  std::vector<OpenPosition> all;
  for (const auto& exchange : targets) {
    auto listed = fetch_open_positions(exchange, store.get(exchange), access);
    all.insert(all.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  return all;
}

std::set<PositionKey> open_position_keys(const std::vector<OpenPosition>& positions) {
  std::set<PositionKey> keys;
  for (const auto& position : positions) {
    if (!(position.quantity > 0.0)) continue;
    const std::string symbol =
        position.symbol.empty() ? normalize_position_symbol({}, position.market) : position.symbol;
    keys.insert(_position_key(position.exchange, symbol, position.side));
  }
  return keys;
}

}  // namespace kestovan::exchange
