#include "market/futures_exchanges.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/json_convert.hpp"
#include "core/json_parse.hpp"
#include "settings/config.hpp"
#include "settings/exchange_preferences.hpp"

namespace kestovan::market {

using core::HttpResponse;
using core::RequestError;
using core::RequestErrorKind;
using nlohmann::json;

namespace {

constexpr std::string_view BITGET_SUCCESS = "00000";
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t MINUTE_S = 60;
// Reserving more than this for one fetch is left to the vector's own growth.
constexpr std::int64_t MAX_RESERVED_CANDLES = 1 << 20;

bool is_catalogue_exchange(std::string_view exchange) {
  return std::find(settings::EXCHANGE_ORDER.begin(), settings::EXCHANGE_ORDER.end(), exchange) !=
         settings::EXCHANGE_ORDER.end();
}

// A non-empty text member of an object, or absent.
std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// "404 Not Found", followed by the service's own error text when the body carries one
// under one of `keys`.
RequestError status_error(const HttpResponse& response, std::span<const char* const> keys) {
  std::string message = response.reason.empty() ? std::to_string(response.status)
                                                : fmt::format("{} {}", response.status, response.reason);
  const json body = core::parse_json_or_discarded<json>(response.body);
  for (const char* key : keys) {
    if (auto text = text_member(body, key)) {
      message += ": " + *text;
      break;
    }
  }
  return RequestError(RequestErrorKind::http_status, message, response.status);
}

void check_status(const HttpResponse& response, std::span<const char* const> keys) {
  if (response.status >= 400) throw status_error(response, keys);
}

constexpr std::array<const char*, 1> BITGET_TEXT_KEYS{"msg"};
constexpr std::array<const char*, 1> BYBIT_TEXT_KEYS{"retMsg"};
constexpr std::array<const char*, 3> GATE_TEXT_KEYS{"message", "detail", "label"};

// Bitget's envelope: `code` "00000", else a service failure with `msg` or `fallback`.
void check_bitget_code(const json& body, const char* fallback) {
  if (body.is_object()) {
    const auto code = body.find("code");
    if (code != body.end() && code->is_string() && code->get_ref<const std::string&>() == BITGET_SUCCESS) return;
  }
  throw RequestError(RequestErrorKind::service, text_member(body, "msg").value_or(fallback));
}

// Bybit's envelope: `retCode` 0, else a service failure with `retMsg` or `fallback`.
void check_bybit_code(const json& body, const char* fallback) {
  if (body.is_object()) {
    const auto code = body.find("retCode");
    if (code != body.end() && code->is_number() && code->get<double>() == 0.0) return;
  }
  throw RequestError(RequestErrorKind::service, text_member(body, "retMsg").value_or(fallback));
}

[[noreturn]] void malformed(std::string_view what, const json& value) {
  throw std::invalid_argument(fmt::format("unreadable candle {}: {}", what, value.dump()));
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A price: a JSON number or a text holding one.
double read_real(const json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string_view text = strip_blanks(value.get_ref<const std::string&>());
    double number = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(number)) {
      return number;
    }
  }
  malformed(what, value);
}

// An epoch time: a whole number, a real (cut towards the past) or a text holding either.
std::int64_t read_epoch(const json& value, std::string_view what) {
  if (value.is_number_integer()) {
    if (const auto number = core::json_exact_integer<std::int64_t>(value)) return *number;
    malformed(what, value);
  }
  if (value.is_string()) {
    const std::string_view text = strip_blanks(value.get_ref<const std::string&>());
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return number;
  }
  const double real = read_real(value, what);
  if (real < -9.2e18 || real > 9.2e18) malformed(what, value);
  return static_cast<std::int64_t>(std::floor(real));
}

// Rows collected during paging: the open time in the exchange's unit and the candle.
struct KeyedCandle {
  std::int64_t key;
  Candle candle;
};

std::vector<KeyedCandle> reserve_rows(std::int64_t span, std::int64_t unit) {
  std::vector<KeyedCandle> rows;
  if (span >= 0) rows.reserve(static_cast<std::size_t>(std::min(span / unit + 1, MAX_RESERVED_CANDLES)));
  return rows;
}

// Sorted by open time, one candle per open time: of rows with the same time the one
// collected last wins (a later page replaces an earlier one).
std::vector<Candle> sorted_unique(std::vector<KeyedCandle>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const KeyedCandle& a, const KeyedCandle& b) { return a.key < b.key; });
  std::vector<Candle> candles;
  candles.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + 1 < rows.size() && rows[i + 1].key == rows[i].key) continue;
    candles.push_back(rows[i].candle);
  }
  return candles;
}

// [open time ms, open, high, low, close, …]
std::pair<std::int64_t, Candle> read_array_row(const json& row) {
  if (!row.is_array() || row.size() < 5) malformed("row", row);
  const std::int64_t open_ms = read_epoch(row[0], "open time");
  return {open_ms, Candle{core::from_epoch_ms(open_ms), read_real(row[1], "open"), read_real(row[2], "high"),
                          read_real(row[3], "low"), read_real(row[4], "close")}};
}

const json& member_of(const json& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end()) malformed(fmt::format("row without \"{}\"", key), row);
  return *found;
}

// {"t": open time s, "o", "h", "l", "c", …}
std::pair<std::int64_t, Candle> read_gate_row(const json& row) {
  if (!row.is_object()) malformed("row", row);
  const std::int64_t open_s = read_epoch(member_of(row, "t"), "open time");
  return {open_s, Candle{core::from_epoch_seconds(open_s), read_real(member_of(row, "o"), "open"),
                         read_real(member_of(row, "h"), "high"), read_real(member_of(row, "l"), "low"),
                         read_real(member_of(row, "c"), "close")}};
}

bool not_delisting(const json& contract) {
  const auto flag = contract.find("in_delisting");
  return flag == contract.end() || flag->is_null() || (flag->is_boolean() && !flag->get<bool>());
}

bool tradable_gate_contract(const json& contract) {
  return contract.is_object() && text_member(contract, "status") == "trading" && not_delisting(contract);
}

}  // namespace

// ---- Market names and Gate requests -------------------------------------------------------

std::string to_market(settings::Exchange exchange, std::string_view symbol) {
  std::string market(symbol);
  market += exchange == settings::Exchange::GATE ? "_USDT" : "USDT";
  return market;
}

HttpResponse gate_request(core::HttpSession& session, core::Sleeper& sleeper, const core::Endpoints& endpoints,
                           std::string_view path, const core::Fields& params, std::chrono::milliseconds timeout) {
  std::string relative(path);
  if (relative.empty() || relative.front() != '/') relative.insert(relative.begin(), '/');

  std::optional<HttpResponse> last_reply;
  std::optional<RequestError> last_failure;
  for (const std::string* base : {&endpoints.gate, &endpoints.gate_futures}) {
    const std::string url = *base + relative;
    for (int attempt = 1; attempt <= GATE_ATTEMPTS_PER_BASE; ++attempt) {
      try {
        HttpResponse response = session.get(url, params, timeout);
        if ((response.status >= 200 && response.status < 400) || response.status == 404) return response;
        last_reply = std::move(response);
      } catch (const RequestError& error) {
        last_failure = error;
      }
      if (attempt < GATE_ATTEMPTS_PER_BASE) sleeper.sleep_for(GATE_RETRY_PAUSE_STEP * attempt);
    }
  }
  if (last_reply) throw status_error(*last_reply, GATE_TEXT_KEYS);
  if (last_failure) throw *last_failure;
  throw RequestError(RequestErrorKind::connection, "Gate API 요청 실패");
}

std::optional<json> gate_get_json(core::HttpSession& session, core::Sleeper& sleeper,
                                   const core::Endpoints& endpoints, std::string_view path,
                                   const core::Fields& params, std::chrono::milliseconds timeout) {
  const HttpResponse response = gate_request(session, sleeper, endpoints, path, params, timeout);
  if (response.status == 404) return std::nullopt;
  check_status(response, GATE_TEXT_KEYS);
  return response.json();
}

// ---- FuturesExchangeClient ----------------------------------------------------------------

FuturesExchangeClient::FuturesExchangeClient(std::optional<std::vector<std::string>> enabled_exchanges,
                                             core::HttpSession* session, core::Sleeper& sleeper,
                                             const core::Endpoints& endpoints, FuturesTimeouts timeouts)
    : owned_session_(session == nullptr ? std::make_unique<core::HttpSession>() : nullptr),
      session_(session == nullptr ? owned_session_.get() : session),
      sleeper_(&sleeper),
      endpoints_(endpoints),
      timeouts_(timeouts) {
  if (enabled_exchanges && !enabled_exchanges->empty()) {
    enabled_exchanges_ = std::move(*enabled_exchanges);
  } else {
    enabled_exchanges_ = settings::active_exchange_order();
  }
  session_->set_header("Accept", "application/json");
}

template <typename OnMatch>
void FuturesExchangeClient::walk_markets(const std::string& symbol, OnMatch on_match) {
  for (const auto& exchange : enabled_exchanges_) {
    if (!is_catalogue_exchange(exchange)) continue;
    std::string market = to_market(*settings::exchange_from_text(exchange), symbol);
    if (!has_contract(exchange, market)) continue;
    if (!on_match(ExchangeMarket{exchange, symbol, std::move(market)})) return;
  }
}

std::optional<ExchangeMarket> FuturesExchangeClient::resolve_market(const std::string& symbol) {
  std::optional<ExchangeMarket> first;
  walk_markets(symbol, [&](ExchangeMarket market) {
    first = std::move(market);
    return false;
  });
  return first;
}

std::vector<ExchangeMarket> FuturesExchangeClient::resolve_all_markets(const std::string& symbol) {
  std::vector<ExchangeMarket> markets;
  walk_markets(symbol, [&](ExchangeMarket market) {
    markets.push_back(std::move(market));
    return true;
  });
  return markets;
}

std::vector<ExchangeMarket> FuturesExchangeClient::resolve_markets(const std::string& symbol, bool simultaneous) {
  if (simultaneous) return resolve_all_markets(symbol);
  std::vector<ExchangeMarket> markets;
  if (auto first = resolve_market(symbol)) markets.push_back(std::move(*first));
  return markets;
}

bool FuturesExchangeClient::has_contract(std::string_view exchange, const std::string& market) {
  if (exchange == "gate") return gate_has_contract(market);
  return get_contracts(exchange).contains(market);
}

const std::set<std::string>& FuturesExchangeClient::get_contracts(std::string_view exchange) {
  if (const auto cached = contract_cache_.find(exchange); cached != contract_cache_.end()) return cached->second;
  std::set<std::string> names;
  if (exchange == "bitget") {
    names = load_bitget_contracts();
  } else if (exchange == "bybit") {
    names = load_bybit_contracts();
  } else if (exchange == "gate") {
    names = load_gate_contracts();
  }
  return contract_cache_.emplace(std::string(exchange), std::move(names)).first->second;
}

std::set<std::string> FuturesExchangeClient::load_bitget_contracts() {
  const HttpResponse response =
      session_->get(endpoints_.bitget_public + std::string(BITGET_CONTRACTS_PATH),
                    {{"productType", std::string(PRODUCT_TYPE)}}, timeouts_.contracts);
  check_status(response, BITGET_TEXT_KEYS);
  const json body = response.json();
  check_bitget_code(body, "Bitget 계약 조회 실패");

  // Every contract of the product type counts, whatever its trading status.
  std::set<std::string> names;
  const auto data = body.find("data");
  if (data == body.end() || !data->is_array()) return names;
  for (const auto& contract : *data) {
    if (auto symbol = text_member(contract, "symbol")) names.insert(std::move(*symbol));
  }
  return names;
}

std::set<std::string> FuturesExchangeClient::load_bybit_contracts() {
  const std::string url = endpoints_.bybit_public + std::string(BYBIT_INSTRUMENTS_PATH);
  std::set<std::string> names;
  std::set<std::string> cursors_seen;
  std::string cursor;
  for (bool first_page = true;; first_page = false) {
    core::Fields query{{"category", std::string(CATEGORY)}, {"limit", std::to_string(BYBIT_INSTRUMENTS_LIMIT)}};
    if (!first_page) query.emplace_back("cursor", cursor);
    const HttpResponse response = session_->get(url, query, timeouts_.contracts);
    check_status(response, BYBIT_TEXT_KEYS);
    const json body = response.json();
    check_bybit_code(body, "Bybit 계약 조회 실패");

    const auto result = body.find("result");
    if (result == body.end() || !result->is_object()) break;
    if (const auto list = result->find("list"); list != result->end() && list->is_array()) {
      for (const auto& instrument : *list) {
        if (auto symbol = text_member(instrument, "symbol")) names.insert(std::move(*symbol));
      }
    }
    auto next = text_member(*result, "nextPageCursor");
    // A cursor met before would page in a circle.
    if (!next || !cursors_seen.insert(*next).second) break;
    cursor = std::move(*next);
    sleeper_->sleep_for(INSTRUMENTS_PAGE_PAUSE);
  }
  return names;
}

std::set<std::string> FuturesExchangeClient::load_gate_contracts() {
  // Contracts already found trading one by one stay known.
  std::set<std::string> names = gate_found_;
  std::optional<json> body;
  try {
    body = gate_get_json(GATE_CONTRACTS_PATH, {}, timeouts_.contracts);
  } catch (const RequestError&) {
    return names;
  }
  if (!body || !body->is_array()) return names;
  for (const auto& contract : *body) {
    if (!tradable_gate_contract(contract)) continue;
    if (auto name = text_member(contract, "name")) names.insert(std::move(*name));
  }
  return names;
}

HttpResponse FuturesExchangeClient::gate_request(std::string_view path, const core::Fields& params,
                                                  std::chrono::milliseconds timeout) {
  return market::gate_request(*session_, *sleeper_, endpoints_, path, params, timeout);
}

std::optional<json> FuturesExchangeClient::gate_get_json(std::string_view path, const core::Fields& params,
                                                          std::chrono::milliseconds timeout) {
  return market::gate_get_json(*session_, *sleeper_, endpoints_, path, params, timeout);
}

bool FuturesExchangeClient::gate_has_contract(const std::string& market) {
  const auto listed = contract_cache_.find(std::string_view("gate"));
  if (gate_found_.contains(market) || (listed != contract_cache_.end() && listed->second.contains(market))) {
    return true;
  }
  if (gate_missing_.contains(market)) return false;

  std::optional<json> contract;
  try {
    contract = gate_get_json(std::string(GATE_CONTRACTS_PATH) + "/" + core::url_encode(market), {},
                              timeouts_.contracts);
  } catch (const RequestError&) {
    return false;  // not remembered: the next call asks again
  }
  // A 404 (absent) reads as "no such contract".
  if (contract && tradable_gate_contract(*contract) && text_member(*contract, "name") == market) {
    gate_found_.insert(market);
    if (listed != contract_cache_.end()) listed->second.insert(market);
    return true;
  }
  gate_missing_.insert(market);
  return false;
}

// ---- Candles ------------------------------------------------------------------------------

std::vector<Candle> FuturesExchangeClient::fetch_candles(const ExchangeMarket& market, core::DateTime start,
                                                         core::DateTime end) {
  if (market.exchange == "bitget" || market.exchange == "bybit") return fetch_backward(market, start, end);
  if (market.exchange == "gate") return fetch_gate_forward(market.market, start, end);
  return {};
}

// Bitget and Bybit page backwards from the end: each page holds the rows up to the cursor.
std::vector<Candle> FuturesExchangeClient::fetch_backward(const ExchangeMarket& market, core::DateTime start,
                                                          core::DateTime end) {
  const bool bitget = market.exchange == "bitget";
  const std::string url = bitget ? endpoints_.bitget_public + std::string(BITGET_CANDLES_PATH)
                                 : endpoints_.bybit_public + std::string(BYBIT_KLINE_PATH);
  const std::int64_t start_ms = core::epoch_ms(start);
  const std::int64_t end_ms = core::epoch_ms(end);
  const std::string limit = std::to_string(CANDLE_PAGE_LIMIT);

  std::vector<KeyedCandle> rows = reserve_rows(end_ms - start_ms, MINUTE_MS);
  std::int64_t cursor = end_ms;
  for (;;) {
    core::Fields query;
    if (bitget) {
      query = {{"symbol", market.market},          {"productType", std::string(PRODUCT_TYPE)},
               {"granularity", "1m"},              {"endTime", std::to_string(cursor)},
               {"limit", limit}};
    } else {
      query = {{"category", std::string(CATEGORY)}, {"symbol", market.market},
               {"interval", "1"},                  {"end", std::to_string(cursor)},
               {"limit", limit}};
    }
    const HttpResponse response = session_->get(url, query, timeouts_.candles);
    json body;
    const json* page = nullptr;
    if (bitget) {
      check_status(response, BITGET_TEXT_KEYS);
      body = response.json();
      check_bitget_code(body, "Bitget 캔들 실패");
      if (const auto data = body.find("data"); data != body.end()) page = &*data;
    } else {
      check_status(response, BYBIT_TEXT_KEYS);
      body = response.json();
      check_bybit_code(body, "Bybit 캔들 실패");
      if (const auto result = body.find("result"); result != body.end() && result->is_object()) {
        if (const auto list = result->find("list"); list != result->end()) page = &*list;
      }
    }
    if (page == nullptr || !page->is_array() || page->empty()) break;

    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    for (const auto& row : *page) {
      auto [open_ms, candle] = read_array_row(row);
      oldest = std::min(oldest, open_ms);
      if (open_ms >= start_ms && open_ms <= end_ms) rows.push_back({open_ms, candle});
    }
    if (oldest <= start_ms) break;
    // A page reaching past the cursor would never move it back; the exchange has nothing older.
    if (oldest > cursor) break;
    cursor = oldest - 1;
    sleeper_->sleep_for(CANDLE_PAGE_PAUSE);
  }
  return sorted_unique(rows);
}

// Gate pages forwards from the start. One request spans at most GATE_MAX_CANDLE_POINTS
// minutes; the next one starts after the latest row received.
std::vector<Candle> FuturesExchangeClient::fetch_gate_forward(const std::string& market, core::DateTime start,
                                                              core::DateTime end) {
  const std::int64_t start_s = core::epoch_seconds(start);
  const std::int64_t end_s = core::epoch_seconds(end);
  constexpr std::int64_t max_span_s = (GATE_MAX_CANDLE_POINTS - 1) * MINUTE_S;

  std::vector<KeyedCandle> rows = reserve_rows(end_s - start_s, MINUTE_S);
  std::int64_t cursor = start_s;
  while (cursor <= end_s) {
    const std::int64_t to = std::min(end_s, cursor + max_span_s);
    const auto page = gate_get_json(GATE_CANDLES_PATH,
                                     {{"contract", market},
                                      {"from", std::to_string(cursor)},
                                      {"to", std::to_string(to)},
                                      {"interval", "1m"}},
                                     timeouts_.candles);
    if (!page || !page->is_array()) break;
    if (page->empty()) {
      // Nothing in this span. When the span was cut short of the end, the range goes on
      // (a contract listed in the middle of the range); otherwise nothing newer exists.
      if (to >= end_s) break;
      cursor = to + MINUTE_S;
      sleeper_->sleep_for(CANDLE_PAGE_PAUSE);
      continue;
    }

    std::int64_t latest = cursor;
    for (const auto& row : *page) {
      auto [open_s, candle] = read_gate_row(row);
      latest = std::max(latest, open_s);
      if (open_s >= start_s && open_s <= end_s) rows.push_back({open_s, candle});
    }
    if (latest >= end_s - MINUTE_S) break;
    cursor = latest + MINUTE_S;
    sleeper_->sleep_for(CANDLE_PAGE_PAUSE);
  }
  return sorted_unique(rows);
}

// ---- Candle helpers -----------------------------------------------------------------------

std::optional<Candle> candle_at_or_after(const std::vector<Candle>& candles, core::DateTime target) {
  const core::DateTime minute = std::chrono::floor<std::chrono::minutes>(target);
  const auto found = std::lower_bound(candles.begin(), candles.end(), minute,
                                      [](const Candle& candle, core::DateTime time) { return candle.time < time; });
  if (found == candles.end()) return std::nullopt;
  return *found;
}

std::vector<Candle> candles_between(const std::vector<Candle>& candles, core::DateTime start, core::DateTime end) {
  std::vector<Candle> selected;
  for (const auto& candle : candles) {
    if (candle.time >= start && candle.time <= end) selected.push_back(candle);
  }
  return selected;
}

std::vector<Candle> fetch_range_with_buffer(FuturesExchangeClient& client, const ExchangeMarket& market,
                                            core::DateTime center, int before_minutes, int after_minutes) {
  return client.fetch_candles(market, center - std::chrono::minutes(before_minutes),
                              center + std::chrono::minutes(after_minutes));
}

}  // namespace kestovan::market
