#include "support/fake_exchanges.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"

namespace kestovan::testing {

using nlohmann::ordered_json;

namespace {

// Fixed like the other example values: the fakes' answers never depend on the real clock.
constexpr std::int64_t REQUEST_TIME_MS = 1'750'755'603'117;

std::string price_text(double value) { return fmt::format("{}", value); }

std::optional<long long> whole_param(const RecordedRequest& request, const char* name) {
  const auto text = request.param(name);
  if (!text || text->empty()) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<RecordedRequest> only_path(std::vector<RecordedRequest> requests, std::string_view path) {
  std::erase_if(requests, [&](const RecordedRequest& request) { return request.path != path; });
  return requests;
}

void sort_by_time(std::vector<FakeCandle>& candles) {
  std::sort(candles.begin(), candles.end(),
            [](const FakeCandle& a, const FakeCandle& b) { return a.open_time < b.open_time; });
}

// The candles with open time (ms) in [from_ms, to_ms], ascending; at most the last `limit`.
std::vector<FakeCandle> latest_in(const std::vector<FakeCandle>& candles, std::int64_t from_ms, std::int64_t to_ms,
                                  std::size_t limit) {
  std::vector<FakeCandle> selected;
  for (const auto& candle : candles) {
    const std::int64_t ms = candle.open_time * 1000;
    if (ms >= from_ms && ms <= to_ms) selected.push_back(candle);
  }
  if (selected.size() > limit) selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(limit));
  return selected;
}

ordered_json array_row(const FakeCandle& candle) {
  return ordered_json::array({std::to_string(candle.open_time * 1000), price_text(candle.open),
                              price_text(candle.high), price_text(candle.low), price_text(candle.close),
                              price_text(candle.volume), price_text(candle.volume * candle.close)});
}

std::int64_t latest_open_time(const std::map<std::string, std::vector<FakeCandle>>& series) {
  std::int64_t latest = 0;
  for (const auto& [name, candles] : series) {
    if (!candles.empty()) latest = std::max(latest, candles.back().open_time);
  }
  return latest;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The path as it arrived, before any percent-decoding: what a signature covers.
std::string raw_path(const RecordedRequest& request) {
  return request.target.substr(0, request.target.find('?'));
}

// Decimal digits only, as the exchanges read a millisecond timestamp.
std::optional<std::int64_t> digits_value(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string figure(double value) { return fmt::format("{}", value); }

ordered_json string_array(const std::vector<std::string>& values) {
  ordered_json array = ordered_json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

}  // namespace

// ---- Keys and accounts of the private interfaces -------------------------------------------

double FakeUsdtAccount::available() const { return std::max(0.0, equity() - position_margin - order_margin); }

void FakeKeyring::add(FakeApiKey key) {
  std::erase_if(keys_, [&](const FakeApiKey& known) { return known.api_key == key.api_key; });
  keys_.push_back(std::move(key));
}

const FakeApiKey* FakeKeyring::find(std::string_view api_key) const {
  const auto found =
      std::find_if(keys_.begin(), keys_.end(), [&](const FakeApiKey& key) { return key.api_key == api_key; });
  return found == keys_.end() ? nullptr : &*found;
}

void FakeKeyring::note_refusal(const RecordedRequest& request, std::string_view why) {
  refusals_.push_back(fmt::format("{} {}: {}", request.method, request.path, why));
}

// ---- Candle series ------------------------------------------------------------------------

std::vector<FakeCandle> candles_from_prices(std::int64_t first_open_time, const std::vector<double>& closes) {
  std::vector<FakeCandle> candles;
  candles.reserve(closes.size());
  double previous = closes.empty() ? 0.0 : closes.front();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double close = closes[i];
    const double open = previous;
    candles.push_back({first_open_time + static_cast<std::int64_t>(i) * 60, open, std::max(open, close) * 1.001,
                       std::min(open, close) * 0.999, close, 1000.0 + static_cast<double>(i)});
    previous = close;
  }
  return candles;
}

std::vector<FakeCandle> minute_candles(std::int64_t first_open_time, int count, double first_close, double step) {
  std::vector<double> closes;
  closes.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) closes.push_back(first_close + step * i);
  return candles_from_prices(first_open_time, closes);
}

Reply QueuedReplies::pass_through() {
  Reply reply;
  reply.status = 0;  // no real answer has status 0
  return reply;
}

void QueuedReplies::add(const std::string& path, std::vector<Reply> replies) {
  auto& queue = queued_[path];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

std::optional<Reply> QueuedReplies::take(const std::string& path) {
  const auto found = queued_.find(path);
  if (found == queued_.end() || found->second.empty()) return std::nullopt;
  Reply reply = std::move(found->second.front());
  found->second.pop_front();
  if (reply.status == 0) return std::nullopt;
  return reply;
}

// ---- Bitget -------------------------------------------------------------------------------

namespace {

ordered_json bitget_envelope(ordered_json data) {
  ordered_json answer = ordered_json::object();
  answer["code"] = "00000";
  answer["msg"] = "success";
  answer["requestTime"] = REQUEST_TIME_MS;
  answer["data"] = std::move(data);
  return answer;
}

ordered_json bitget_contract(const std::string& symbol, const std::string& status) {
  const std::string base = symbol.size() > 4 ? symbol.substr(0, symbol.size() - 4) : symbol;
  return ordered_json{{"symbol", symbol},         {"baseCoin", base},           {"quoteCoin", "USDT"},
                      {"makerFeeRate", "0.0002"}, {"takerFeeRate", "0.0006"},   {"minTradeNum", "1"},
                      {"priceEndStep", "1"},      {"volumePlace", "0"},         {"pricePlace", "4"},
                      {"sizeMultiplier", "1"},    {"symbolType", "perpetual"},  {"minTradeUSDT", "5"},
                      {"symbolStatus", status},   {"offTime", "-1"},            {"limitOpenTime", "-1"},
                      {"launchTime", ""},         {"fundInterval", "8"},        {"minLever", "1"},
                      {"maxLever", "100"}};
}

}  // namespace

FakeBitget::FakeBitget() {
  for (const char* path : {CONTRACTS_PATH, CANDLES_PATH}) {
    server_.on("GET", path, [this](const RecordedRequest& request) { return serve(request); });
  }
  on_private("GET", ACCOUNTS_PATH, KeyUse::read,
                [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_accounts(request, key); });
}

void FakeBitget::on_private(const std::string& method, const std::string& path, KeyUse use,
                               PrivateHandler handler) {
  server_.on(method, path, [this, use, handler = std::move(handler)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    if (auto queued = queued_.take(request.path)) return *queued;
    return handler(request, *key);
  });
}

const FakeApiKey* FakeBitget::authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) {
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
  const auto sent_ms = digits_value(timestamp);
  if (!sent_ms) return refuse("40005", "Invalid ACCESS_TIMESTAMP");
  if (std::llabs(now_ms() - *sent_ms) > TIMESTAMP_TOLERANCE_MS) return refuse("40008", "Request timestamp expired");
  const FakeApiKey* key = keys_.find(api_key);
  if (key == nullptr) return refuse("40006", "Invalid ACCESS_KEY");
  const std::string request_path = request.query.empty() ? raw_path(request) : raw_path(request) + "?" + request.query;
  if (core::hmac_sha256_base64(key->secret_key, timestamp + request.method + request_path + request.body) != sign) {
    return refuse("40009", "sign signature error");
  }
  if (passphrase != key->passphrase) return refuse("40012", "apikey/password is incorrect");
  if (request.method != "GET" && request.header("Content-Type").value_or("").find("application/json") != 0) {
    return refuse("40007", "Invalid Content_Type, please use 'application/json' format");
  }
  if (use == KeyUse::write && key->read_only) return refuse("40014", "Incorrect permissions");
  return key;
}

Reply FakeBitget::serve_accounts(const RecordedRequest& request, const FakeApiKey&) const {
  const auto product_type = request.param("productType");
  if (!product_type || product_type->empty()) return failure("40019", "Parameter productType cannot be empty");
  if (!iequals(*product_type, "USDT-FUTURES")) return failure("40020", "Parameter productType error");
  const std::string available = figure(account_.available());
  const std::string equity = figure(account_.equity());
  ordered_json row{{"marginCoin", "USDT"},
                   {"locked", figure(account_.order_margin)},
                   {"available", available},
                   {"crossedMaxAvailable", available},
                   {"isolatedMaxAvailable", available},
                   {"accountEquity", equity},
                   {"usdtEquity", equity},
                   {"unrealizedPL", figure(account_.unrealised_pnl)},
                   {"marginMode", "crossed"},
                   {"posMode", position_mode_},
                   {"assetMode", "single"}};
  return Reply::json(bitget_envelope(ordered_json::array({std::move(row)})).dump());
}

void FakeBitget::add_api_key(FakeApiKey key) {
  const std::lock_guard lock(mutex_);
  keys_.add(std::move(key));
}

void FakeBitget::set_account(const FakeUsdtAccount& account) {
  const std::lock_guard lock(mutex_);
  account_ = account;
}

FakeUsdtAccount FakeBitget::account() const {
  const std::lock_guard lock(mutex_);
  return account_;
}

void FakeBitget::set_position_mode(const std::string& mode) {
  const std::lock_guard lock(mutex_);
  position_mode_ = mode;
}

std::vector<std::string> FakeBitget::auth_refusals() const {
  const std::lock_guard lock(mutex_);
  return keys_.refusals();
}

void FakeBitget::add_contract(const std::string& symbol, const std::string& symbol_status) {
  const std::lock_guard lock(mutex_);
  contracts_.emplace_back(symbol, symbol_status);
}

void FakeBitget::set_candles(const std::string& symbol, std::vector<FakeCandle> candles) {
  sort_by_time(candles);
  const std::lock_guard lock(mutex_);
  candles_[symbol] = std::move(candles);
}

void FakeBitget::set_page_overlap(int minutes) {
  const std::lock_guard lock(mutex_);
  overlap_minutes_ = minutes;
}

void FakeBitget::queue_replies(const std::string& path, std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  queued_.add(path, std::move(replies));
}

std::vector<RecordedRequest> FakeBitget::requests(std::string_view path) const {
  return only_path(server_.requests(), path);
}

Reply FakeBitget::failure(const std::string& code, const std::string& msg, int status) {
  ordered_json body = ordered_json::object();
  body["code"] = code;
  body["msg"] = msg;
  body["requestTime"] = REQUEST_TIME_MS;
  body["data"] = nullptr;
  return Reply::json(body.dump(), status);
}

Reply FakeBitget::serve(const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  if (auto queued = queued_.take(request.path)) return *queued;
  const auto product_type = request.param("productType");
  if (!product_type || product_type->empty()) return failure("40019", "Parameter productType cannot be empty");
  if (!iequals(*product_type, "USDT-FUTURES")) return failure("40020", "Parameter productType error");
  if (request.path == CONTRACTS_PATH) return serve_contracts(request);
  return serve_candles(request);
}

Reply FakeBitget::serve_contracts(const RecordedRequest& request) const {
  ordered_json data = ordered_json::array();
  const auto only = request.param("symbol");
  for (const auto& [symbol, status] : contracts_) {
    if (!only || *only == symbol) data.push_back(bitget_contract(symbol, status));
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

Reply FakeBitget::serve_candles(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  if (symbol.empty()) return failure("40019", "Parameter symbol cannot be empty");
  if (request.param("granularity").value_or("") != "1m") return failure("400172", "Parameter verification failed");
  const auto series = candles_.find(symbol);
  const bool listed = std::any_of(contracts_.begin(), contracts_.end(),
                                  [&](const auto& contract) { return contract.first == symbol; });
  if (series == candles_.end() && !listed) return failure("40034", "Parameter symbol does not exist");

  const auto limit = whole_param(request, "limit").value_or(100);
  if (limit <= 0) return failure("40020", "Parameter limit error");
  const std::int64_t latest_ms =
      series == candles_.end() || series->second.empty() ? 0 : series->second.back().open_time * 1000;
  const std::int64_t end_ms = whole_param(request, "endTime").value_or(latest_ms) + overlap_minutes_ * 60'000LL;
  const std::int64_t start_ms = whole_param(request, "startTime").value_or(0);

  ordered_json data = ordered_json::array();
  if (series != candles_.end()) {
    const auto rows = latest_in(series->second, start_ms, end_ms,
                                static_cast<std::size_t>(std::min<long long>(limit, MAX_CANDLE_LIMIT)));
    for (const auto& candle : rows) data.push_back(array_row(candle));  // oldest first
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

// ---- Bybit --------------------------------------------------------------------------------

namespace {

constexpr std::string_view BYBIT_CURSOR_PREFIX = "page-";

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
  const std::string base = symbol.size() > 4 ? symbol.substr(0, symbol.size() - 4) : symbol;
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

FakeBybit::FakeBybit() {
  for (const char* path : {INSTRUMENTS_PATH, KLINE_PATH}) {
    server_.on("GET", path, [this](const RecordedRequest& request) { return serve(request); });
  }
  on_private("GET", WALLET_BALANCE_PATH, KeyUse::read, [this](const RecordedRequest& request, const FakeApiKey& key) {
    return serve_wallet_balance(request, key);
  });
  on_private("GET", QUERY_API_PATH, KeyUse::read,
                [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_query_api(request, key); });
}

void FakeBybit::on_private(const std::string& method, const std::string& path, KeyUse use,
                              PrivateHandler handler) {
  server_.on(method, path, [this, use, handler = std::move(handler)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    if (auto queued = queued_.take(request.path)) return *queued;
    return handler(request, *key);
  });
}

const FakeApiKey* FakeBybit::authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) {
  const auto refuse = [&](int code, const std::string& msg, int status = 200) -> const FakeApiKey* {
    keys_.note_refusal(request, fmt::format("{} {}", code, msg));
    refusal = failure(code, msg);
    refusal.status = status;
    return nullptr;
  };
  for (const char* name : {"X-BAPI-API-KEY", "X-BAPI-SIGN", "X-BAPI-TIMESTAMP"}) {
    if (request.header(name).value_or("").empty()) {
      return refuse(10003, fmt::format("missing required header {}", name), 401);
    }
  }
  if (request.method == "GET" && !request.body.empty()) {
    keys_.note_refusal(request, "403 GET with a body");
    refusal = Reply::text("403 Forbidden", 403);
    return nullptr;
  }
  const std::string api_key = *request.header("X-BAPI-API-KEY");
  const std::string timestamp = *request.header("X-BAPI-TIMESTAMP");
  const std::string recv_window = request.header("X-BAPI-RECV-WINDOW").value_or("5000");
  const auto sent_ms = digits_value(timestamp);
  const auto window_ms = digits_value(recv_window);
  const std::int64_t server_ms = now_ms();
  if (!sent_ms || !window_ms || *sent_ms < server_ms - *window_ms || *sent_ms >= server_ms + 1000) {
    return refuse(10002, fmt::format("invalid request, please check your server timestamp or recv_window param. "
                                     "req_timestamp[{}],server_timestamp[{}],recv_window[{}]",
                                     timestamp, server_ms, recv_window));
  }
  const FakeApiKey* key = keys_.find(api_key);
  if (key == nullptr) return refuse(10003, "API key is invalid.");
  const std::string signed_text =
      timestamp + api_key + recv_window + (request.method == "GET" ? request.query : request.body);
  if (core::hmac_sha256_hex(key->secret_key, signed_text) != *request.header("X-BAPI-SIGN")) {
    return refuse(10004, sign_error_echo_ ? fmt::format("{} origin_string[{}]", SIGN_ERROR, signed_text) : SIGN_ERROR);
  }
  if (use == KeyUse::write && key->read_only) {
    return refuse(10005, "Permission denied, please check your API key permissions.");
  }
  return key;
}

Reply FakeBybit::serve_wallet_balance(const RecordedRequest& request, const FakeApiKey&) const {
  const auto account_type = request.param("accountType");
  if (!account_type || account_type->empty()) return failure(10001, "params error: accountType is required");
  if (*account_type != "UNIFIED") return failure(10001, "accountType only support UNIFIED.");
  const std::string equity = figure(account_.equity());
  ordered_json coin{{"coin", "USDT"},
                    {"equity", equity},
                    {"usdValue", equity},
                    {"walletBalance", figure(account_.wallet_balance)},
                    {"locked", "0"},
                    {"totalOrderIM", figure(account_.order_margin)},
                    {"totalPositionIM", figure(account_.position_margin)},
                    {"unrealisedPnl", figure(account_.unrealised_pnl)},
                    {"bonus", "0"},
                    {"availableToWithdraw", ""}};
  ordered_json row{{"accountType", "UNIFIED"},
                   {"totalEquity", equity},
                   {"totalWalletBalance", figure(account_.wallet_balance)},
                   {"totalMarginBalance", equity},
                   {"totalAvailableBalance", figure(account_.available())},
                   {"totalPerpUPL", figure(account_.unrealised_pnl)},
                   {"totalInitialMargin", figure(account_.position_margin + account_.order_margin)},
                   {"totalMaintenanceMargin", "0"},
                   {"coin", ordered_json::array({std::move(coin)})}};
  ordered_json result = ordered_json::object();
  result["list"] = ordered_json::array({std::move(row)});
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

Reply FakeBybit::serve_query_api(const RecordedRequest&, const FakeApiKey& key) const {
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
  answer["retMsg"] = "";
  return Reply::json(answer.dump());
}

void FakeBybit::add_api_key(FakeApiKey key) {
  const std::lock_guard lock(mutex_);
  keys_.add(std::move(key));
}

void FakeBybit::set_account(const FakeUsdtAccount& account) {
  const std::lock_guard lock(mutex_);
  account_ = account;
}

FakeUsdtAccount FakeBybit::account() const {
  const std::lock_guard lock(mutex_);
  return account_;
}

void FakeBybit::set_sign_error_echo(bool echo) {
  const std::lock_guard lock(mutex_);
  sign_error_echo_ = echo;
}

std::vector<std::string> FakeBybit::auth_refusals() const {
  const std::lock_guard lock(mutex_);
  return keys_.refusals();
}

void FakeBybit::add_instrument(const std::string& symbol, const std::string& status) {
  const std::lock_guard lock(mutex_);
  instruments_.emplace_back(symbol, status);
}

void FakeBybit::set_instruments_page_cap(int count) {
  const std::lock_guard lock(mutex_);
  instruments_page_cap_ = count;
}

void FakeBybit::set_candles(const std::string& symbol, std::vector<FakeCandle> candles) {
  sort_by_time(candles);
  const std::lock_guard lock(mutex_);
  candles_[symbol] = std::move(candles);
}

void FakeBybit::set_page_overlap(int minutes) {
  const std::lock_guard lock(mutex_);
  overlap_minutes_ = minutes;
}

void FakeBybit::queue_replies(const std::string& path, std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  queued_.add(path, std::move(replies));
}

std::vector<RecordedRequest> FakeBybit::requests(std::string_view path) const {
  return only_path(server_.requests(), path);
}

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
  const std::lock_guard lock(mutex_);
  if (auto queued = queued_.take(request.path)) return *queued;
  const auto category = request.param("category");
  if (request.path == INSTRUMENTS_PATH) {
    if (!category || category->empty()) return failure(10001, "params error: category is required");
  }
  if (category && *category != "linear") return failure(10001, "params error: category only support linear");
  if (request.path == INSTRUMENTS_PATH) return serve_instruments(request);
  return serve_kline(request);
}

Reply FakeBybit::serve_instruments(const RecordedRequest& request) const {
  const auto limit = whole_param(request, "limit").value_or(500);
  if (limit < 1 || limit > MAX_LIMIT) return failure(10001, "params error: limit");
  const std::size_t page_size =
      static_cast<std::size_t>(instruments_page_cap_ ? std::min<long long>(limit, *instruments_page_cap_) : limit);

  std::size_t offset = 0;
  if (const auto cursor = request.param("cursor"); cursor && !cursor->empty()) {
    const std::string_view text(*cursor);
    std::size_t value = 0;
    const auto digits = text.substr(std::min(text.size(), BYBIT_CURSOR_PREFIX.size()));
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!text.starts_with(BYBIT_CURSOR_PREFIX) || error != std::errc() || end != digits.data() + digits.size()) {
      return failure(10001, "params error: cursor invalid");
    }
    offset = value;
  }

  // Without `status` only trading instruments are listed.
  const std::string wanted = request.param("status").value_or("Trading");
  std::vector<const std::pair<std::string, std::string>*> matching;
  for (const auto& instrument : instruments_) {
    if (instrument.second == wanted) matching.push_back(&instrument);
  }
  ordered_json list = ordered_json::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + page_size; ++i) {
    list.push_back(bybit_instrument(matching[i]->first, matching[i]->second));
  }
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
  if (series == candles_.end() && !listed) return failure(10001, "Not supported symbols");
  if (request.param("interval").value_or("") != "1") return failure(10001, "params error: interval invalid");
  const auto limit = whole_param(request, "limit").value_or(200);
  if (limit < 1 || limit > MAX_LIMIT) return failure(10001, "params error: limit");

  const std::int64_t latest_ms =
      series == candles_.end() || series->second.empty() ? 0 : series->second.back().open_time * 1000;
  const std::int64_t end_ms = whole_param(request, "end").value_or(latest_ms) + overlap_minutes_ * 60'000LL;
  const std::int64_t start_ms = whole_param(request, "start").value_or(0);

  ordered_json list = ordered_json::array();
  if (series != candles_.end()) {
    const auto rows = latest_in(series->second, start_ms, end_ms, static_cast<std::size_t>(limit));
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) list.push_back(array_row(*row));  // newest first
  }
  ordered_json result = ordered_json::object();
  result["category"] = "linear";
  result["symbol"] = symbol;
  result["list"] = std::move(list);
  return Reply::json(bybit_envelope(std::move(result)).dump());
}

// ---- Gate ---------------------------------------------------------------------------------

namespace {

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

FakeGate::FakeGate() {
  route(primary_, Host::primary);
  route(futures_, Host::futures);
  on_private("GET", ACCOUNTS_PATH, KeyUse::read,
                [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_accounts(request, key); });
}

void FakeGate::on_private(const std::string& method, const std::string& path, KeyUse use, PrivateHandler handler) {
  primary_.on(method, path, [this, use, handler = std::move(handler)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    if (const auto down = host_replies_.find(Host::primary); down != host_replies_.end()) return down->second;
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    if (auto queued = queued_[Host::primary].take(request.path)) return *queued;
    return handler(request, *key);
  });
}

const FakeApiKey* FakeGate::authenticate(const RecordedRequest& request, KeyUse use, Reply& refusal) {
  const auto refuse = [&](const char* label, const std::string& message, int status = 401) -> const FakeApiKey* {
    keys_.note_refusal(request, fmt::format("{} {} {}", status, label, message));
    refusal = failure(label, message, status);
    return nullptr;
  };
  for (const char* name : {"KEY", "SIGN", "Timestamp"}) {
    if (request.header(name).value_or("").empty()) {
      return refuse("MISSING_REQUIRED_HEADER", fmt::format("Missing required header: {}", name));
    }
  }
  const std::string timestamp = *request.header("Timestamp");
  double sent_s = 0.0;
  const auto [end, error] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), sent_s);
  const double server_s = static_cast<double>(now_ms()) / 1000.0;
  if (error != std::errc() || end != timestamp.data() + timestamp.size() || !std::isfinite(sent_s) ||
      std::fabs(server_s - sent_s) > TIMESTAMP_TOLERANCE_S) {
    return refuse("REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60");
  }
  const FakeApiKey* key = keys_.find(*request.header("KEY"));
  if (key == nullptr) return refuse("INVALID_KEY", "Invalid key provided");
  const std::string sign_string = fmt::format("{}\n{}\n{}\n{}\n{}", request.method, raw_path(request), request.query,
                                              core::sha512_hex(request.body), timestamp);
  if (core::hmac_sha512_hex(key->secret_key, sign_string) != *request.header("SIGN")) {
    return refuse("INVALID_SIGNATURE", "Signature mismatch");
  }
  if (use == KeyUse::write && key->read_only) return refuse("READ_ONLY", "Read only API key", 403);
  return key;
}

Reply FakeGate::serve_accounts(const RecordedRequest&, const FakeApiKey&) const {
  const std::string available = figure(account_.available());
  ordered_json history{{"dnw", figure(account_.wallet_balance)}, {"pnl", "0"}, {"fee", "0"}, {"fund", "0"}};
  ordered_json answer{{"user", 16123456},
                      {"currency", "USDT"},
                      {"total", figure(account_.wallet_balance)},
                      {"unrealised_pnl", figure(account_.unrealised_pnl)},
                      {"position_margin", figure(account_.position_margin)},
                      {"order_margin", figure(account_.order_margin)},
                      {"available", available},
                      {"point", "0"},
                      {"bonus", "0"},
                      {"in_dual_mode", dual_mode_},
                      {"cross_available", available},
                      {"cross_margin_balance", figure(account_.equity())},
                      {"isolated_position_margin", figure(account_.position_margin)},
                      {"history", std::move(history)}};
  return Reply::json(answer.dump());
}

void FakeGate::add_api_key(FakeApiKey key) {
  const std::lock_guard lock(mutex_);
  keys_.add(std::move(key));
}

void FakeGate::set_account(const FakeUsdtAccount& account) {
  const std::lock_guard lock(mutex_);
  account_ = account;
}

FakeUsdtAccount FakeGate::account() const {
  const std::lock_guard lock(mutex_);
  return account_;
}

void FakeGate::set_dual_mode(bool dual_mode) {
  const std::lock_guard lock(mutex_);
  dual_mode_ = dual_mode;
}

std::vector<std::string> FakeGate::auth_refusals() const {
  const std::lock_guard lock(mutex_);
  return keys_.refusals();
}

void FakeGate::route(FakeHttpServer& server, Host host) {
  auto handler = [this, host](const RecordedRequest& request) { return serve(host, request); };
  server.on("GET", CONTRACTS_PATH, handler);
  server.on("GET", PathMatch::regex(std::string(CONTRACTS_PATH) + "/([^/]+)"), handler);
  server.on("GET", CANDLES_PATH, handler);
}

std::string FakeGate::base_url(Host host) const { return server(host).base_url() + "/api/v4"; }

std::string FakeGate::contract_path(const std::string& name) { return std::string(CONTRACTS_PATH) + "/" + name; }

void FakeGate::add_contract(const std::string& name, const std::string& status, bool in_delisting) {
  const std::lock_guard lock(mutex_);
  contracts_.push_back({name, status, in_delisting});
}

void FakeGate::set_unknown_contract_status(int status) {
  const std::lock_guard lock(mutex_);
  unknown_contract_status_ = status;
}

void FakeGate::set_candles(const std::string& contract, std::vector<FakeCandle> candles) {
  sort_by_time(candles);
  const std::lock_guard lock(mutex_);
  candles_[contract] = std::move(candles);
}

void FakeGate::set_now(std::int64_t epoch_seconds) {
  const std::lock_guard lock(mutex_);
  now_ = epoch_seconds;
}

void FakeGate::set_page_overlap(int minutes) {
  const std::lock_guard lock(mutex_);
  overlap_minutes_ = minutes;
}

void FakeGate::queue_replies(Host host, const std::string& path, std::vector<Reply> replies) {
  const std::lock_guard lock(mutex_);
  queued_[host].add(path, std::move(replies));
}

void FakeGate::set_host_reply(Host host, std::optional<Reply> reply) {
  const std::lock_guard lock(mutex_);
  if (reply) {
    host_replies_.insert_or_assign(host, std::move(*reply));
  } else {
    host_replies_.erase(host);
  }
}

std::vector<RecordedRequest> FakeGate::requests(Host host, std::string_view path) const {
  return only_path(server(host).requests(), path);
}

Reply FakeGate::failure(const std::string& label, const std::string& message, int status) {
  ordered_json body = ordered_json::object();
  body["label"] = label;
  body["message"] = message;
  return Reply::json(body.dump(), status);
}

std::int64_t FakeGate::now_locked() const { return now_ ? *now_ : latest_open_time(candles_) + 60; }

Reply FakeGate::serve(Host host, const RecordedRequest& request) {
  const std::lock_guard lock(mutex_);
  if (const auto down = host_replies_.find(host); down != host_replies_.end()) return down->second;
  if (auto queued = queued_[host].take(request.path)) return *queued;
  if (request.path == CONTRACTS_PATH) return serve_contracts();
  if (request.path == CANDLES_PATH) return serve_candles(request);
  return serve_contract(request.groups.empty() ? std::string() : request.groups.front());
}

Reply FakeGate::serve_contracts() const {
  ordered_json list = ordered_json::array();
  for (const auto& contract : contracts_) {
    list.push_back(gate_contract(contract.name, contract.status, contract.in_delisting));
  }
  return Reply::json(list.dump());
}

Reply FakeGate::serve_contract(const std::string& name) const {
  for (const auto& contract : contracts_) {
    if (contract.name == name) return Reply::json(gate_contract(name, contract.status, contract.in_delisting).dump());
  }
  return failure("CONTRACT_NOT_FOUND", "Contract not found", unknown_contract_status_);
}

Reply FakeGate::serve_candles(const RecordedRequest& request) const {
  const std::string contract = request.param("contract").value_or("");
  if (contract.empty()) return failure("MISSING_REQUIRED_PARAM", "Missing required parameter: contract");
  if (request.param("interval").value_or("5m") != "1m") {
    return failure("INVALID_PARAM_VALUE", "this fake serves interval 1m only");
  }
  const auto from = whole_param(request, "from");
  const auto to_param = whole_param(request, "to");
  if (request.param("limit") && (from || to_param)) {
    return failure("INVALID_PARAM_VALUE", "limit cannot be used together with from or to");
  }
  const std::int64_t now = now_locked();
  const std::int64_t to = to_param.value_or(now);
  const std::int64_t start = from.value_or(to - (whole_param(request, "limit").value_or(100) - 1) * 60);
  if (to >= start && (to - start) / 60 + 1 > MAX_CANDLE_POINTS) return failure("INVALID_PARAM_VALUE", RANGE_TOO_BROAD);
  if (start < now - static_cast<std::int64_t>(MAX_CANDLE_AGE_POINTS) * 60) {
    return failure("INVALID_PARAM_VALUE", TOO_LONG_AGO);
  }

  ordered_json rows = ordered_json::array();
  const auto series = candles_.find(contract);
  if (series != candles_.end()) {
    const std::int64_t first = start - overlap_minutes_ * 60LL;
    for (const auto& candle : series->second) {
      if (candle.open_time >= first && candle.open_time <= to) rows.push_back(gate_row(candle));  // oldest first
    }
  }
  return Reply::json(rows.dump());
}

}  // namespace kestovan::testing
