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

// Members merged into a public row; a null member removes the row's own.
void merge_fields(ordered_json& row, const ordered_json& fields) {
  if (!fields.is_object()) return;
  for (const auto& [name, value] : fields.items()) {
    if (value.is_null()) {
      row.erase(name);
    } else {
      row[name] = value;
    }
  }
}

// A JSON body member as text ("" when absent); numbers as they were written.
std::string body_text(const ordered_json& body, const char* name) {
  if (!body.is_object()) return {};
  const auto found = body.find(name);
  if (found == body.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// A decimal number in a body member (text or number); absent when it is none.
std::optional<double> body_number(const ordered_json& body, const char* name) {
  const std::string text = body_text(body, name);
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

ordered_json parse_body(const RecordedRequest& request) {
  ordered_json body = ordered_json::parse(request.body, nullptr, false);
  return body.is_discarded() ? ordered_json() : body;
}

const char* other_side(const std::string& side) { return side == "long" ? "short" : "long"; }

// A private request that passed its checks: a queued reply first (served_then_dropped()
// serves it and then drops the answer), else the path's handler.
Reply answer_private(QueuedReplies& queued, const RecordedRequest& request, const std::function<Reply()>& serve) {
  auto reply = queued.take(request.path);
  if (!reply) return serve();
  if (!QueuedReplies::is_served_then_dropped(*reply)) return *reply;
  serve();
  return Reply::dropped();
}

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

// ---- Positions, prices and triggers --------------------------------------------------------

std::optional<double> FakeBook::price(const std::string& symbol) const {
  const auto found = prices_.find(symbol);
  return found == prices_.end() ? std::nullopt : std::optional<double>(found->second);
}

void FakeBook::set_price(const std::string& symbol, double price) {
  prices_[symbol] = price;
  // A resting limit that closes a short buys at or below its price; one closing a long sells
  // at or above it.
  std::vector<FakeTrigger> filled;
  std::erase_if(resting_, [&](const FakeTrigger& limit) {
    const bool fills = limit.side == "short" ? price <= limit.execute_price : price >= limit.execute_price;
    if (limit.symbol == symbol && fills) filled.push_back(limit);
    return limit.symbol == symbol && fills;
  });
  for (const auto& limit : filled) reduce(limit.symbol, limit.side, size(limit.symbol, limit.side));
  std::vector<FakeTrigger> fired;
  std::erase_if(triggers_, [&](const FakeTrigger& trigger) {
    const bool reached = trigger.fires_rising ? price >= trigger.trigger_price : price <= trigger.trigger_price;
    if (trigger.symbol == symbol && reached) fired.push_back(trigger);
    return trigger.symbol == symbol && reached;
  });
  for (auto& trigger : fired) {
    const bool marketable = trigger.execute_price == 0.0 ||
                            (trigger.side == "short" ? price <= trigger.execute_price : price >= trigger.execute_price);
    if (marketable) {
      reduce(trigger.symbol, trigger.side, size(trigger.symbol, trigger.side));
    } else {
      resting_.push_back(trigger);
    }
  }
}

double FakeBook::size(const std::string& symbol, const std::string& side) const {
  for (const auto& position : positions_) {
    if (position.symbol == symbol && position.side == side) return position.size;
  }
  return 0.0;
}

void FakeBook::open(const std::string& symbol, const std::string& side, double size,
                    std::optional<double> fill_price) {
  if (!(size > 0.0)) return;
  const double fill = fill_price ? *fill_price : price(symbol).value_or(0.0);
  for (auto& position : positions_) {
    if (position.symbol == symbol && position.side == side) {
      position.entry_price = (position.entry_price * position.size + fill * size) / (position.size + size);
      position.size += size;
      return;
    }
  }
  positions_.push_back({symbol, side, size, fill});
}

double FakeBook::reduce(const std::string& symbol, const std::string& side, double size) {
  for (auto position = positions_.begin(); position != positions_.end(); ++position) {
    if (position->symbol != symbol || position->side != side) continue;
    const double reduced = std::min(size, position->size);
    position->size -= reduced;
    if (position->size <= 1e-12) {
      positions_.erase(position);
      const auto same = [&](const FakeTrigger& trigger) { return trigger.symbol == symbol && trigger.side == side; };
      std::erase_if(triggers_, same);
      std::erase_if(resting_, same);
    }
    return reduced;
  }
  return 0.0;
}

std::vector<FakePosition> FakeBook::positions() const { return positions_; }

void FakeBook::set_depth(const std::string& symbol, double quantity, double price) {
  depth_[symbol] = {quantity, price};
}

std::pair<double, double> FakeBook::market_fill(const std::string& symbol, double size) const {
  if (const auto thin = depth_.find(symbol); thin != depth_.end()) {
    return {std::min(size, thin->second.first), thin->second.second};
  }
  return {size, price(symbol).value_or(0.0)};
}

void FakeBook::record(FakeOrder order) { orders_.push_back(std::move(order)); }

const FakeOrder* FakeBook::order(const std::string& id) const {
  const auto found = std::find_if(orders_.begin(), orders_.end(), [&](const FakeOrder& order) {
    return !id.empty() && (order.id == id || order.client_id == id);
  });
  return found == orders_.end() ? nullptr : &*found;
}

void FakeBook::add_trigger(FakeTrigger trigger) { triggers_.push_back(std::move(trigger)); }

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

Reply QueuedReplies::served_then_dropped() {
  Reply reply = pass_through();
  reply.drop_connection = true;
  return reply;
}

bool QueuedReplies::is_served_then_dropped(const Reply& reply) { return reply.status == 0 && reply.drop_connection; }

void QueuedReplies::add(const std::string& path, std::vector<Reply> replies) {
  auto& queue = queued_[path];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

std::optional<Reply> QueuedReplies::take(const std::string& path) {
  const auto found = queued_.find(path);
  if (found == queued_.end() || found->second.empty()) return std::nullopt;
  Reply reply = std::move(found->second.front());
  found->second.pop_front();
  if (reply.status == 0 && !reply.drop_connection) return std::nullopt;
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

// ---- Trading state shared by the three fakes ----
void FakeExchangeState::add_api_key(FakeApiKey key) {
  const std::lock_guard lock(mutex_);
  keys_.add(std::move(key));
}

void FakeExchangeState::set_account(const FakeUsdtAccount& account) {
  const std::lock_guard lock(mutex_);
  account_ = account;
}

FakeUsdtAccount FakeExchangeState::account() const {
  const std::lock_guard lock(mutex_);
  return account_;
}

std::vector<std::string> FakeExchangeState::auth_refusals() const {
  const std::lock_guard lock(mutex_);
  return keys_.refusals();
}

void FakeExchangeState::set_price(const std::string& symbol, double price) {
  const std::lock_guard lock(mutex_);
  book_.set_price(symbol, price);
}

void FakeExchangeState::set_position(const std::string& symbol, const std::string& side, double size) {
  const std::lock_guard lock(mutex_);
  book_.open(symbol, side, size);
}

void FakeExchangeState::set_depth(const std::string& symbol, double quantity, double price) {
  const std::lock_guard lock(mutex_);
  book_.set_depth(symbol, quantity, price);
}

double FakeExchangeState::position_size(const std::string& symbol, const std::string& side) const {
  const std::lock_guard lock(mutex_);
  return book_.size(symbol, side);
}

std::vector<FakePosition> FakeExchangeState::positions() const {
  const std::lock_guard lock(mutex_);
  return book_.positions();
}

std::vector<FakeTrigger> FakeExchangeState::triggers() const {
  const std::lock_guard lock(mutex_);
  return book_.triggers();
}

std::vector<FakeTrigger> FakeExchangeState::resting_limits() const {
  const std::lock_guard lock(mutex_);
  return book_.resting_limits();
}

void FakeExchangeState::set_contract_fields(const std::string& symbol, ordered_json fields) {
  const std::lock_guard lock(mutex_);
  contract_fields_[symbol] = std::move(fields);
}

FakeBitget::FakeBitget() {
  for (const char* path : {CONTRACTS_PATH, CANDLES_PATH, TICKER_PATH}) {
    server_.on("GET", path, [this](const RecordedRequest& request) { return serve(request); });
  }
  on_private("GET", ACCOUNTS_PATH, KeyUse::read,
                [this](const RecordedRequest& request, const FakeApiKey& key) { return serve_accounts(request, key); });
  on_private("POST", SET_LEVERAGE_PATH, KeyUse::write, [this](const RecordedRequest& request, const FakeApiKey&) {
    const ordered_json body = parse_body(request);
    const std::string symbol = body_text(body, "symbol");
    const std::string leverage = body_text(body, "leverage");
    if (symbol.empty() || leverage.empty()) return failure("40808", "Parameter verification exception");
    leverage_[symbol] = leverage;
    return Reply::json(bitget_envelope(ordered_json{{"symbol", symbol}, {"marginCoin", "USDT"},
                                                    {"longLeverage", leverage}, {"shortLeverage", leverage},
                                                    {"crossMarginLeverage", leverage}, {"marginMode", "isolated"}})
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
}

void FakeBitget::on_private(const std::string& method, const std::string& path, KeyUse use,
                               PrivateHandler handler) {
  server_.on(method, path, [this, use, handler = std::move(handler)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    return answer_private(queued_, request, [&] { return handler(request, *key); });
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

void FakeBitget::set_position_mode(const std::string& mode) {
  const std::lock_guard lock(mutex_);
  position_mode_ = mode;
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
  if (request.path == TICKER_PATH) return serve_ticker(request);
  return serve_candles(request);
}

Reply FakeBitget::serve_contracts(const RecordedRequest& request) const {
  ordered_json data = ordered_json::array();
  const auto only = request.param("symbol");
  for (const auto& [symbol, status] : contracts_) {
    if (only && *only != symbol) continue;
    data.push_back(contract_row(symbol, status));
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

ordered_json FakeBitget::contract_row(const std::string& symbol, const std::string& status) const {
  ordered_json row = bitget_contract(symbol, status);
  if (const auto fields = contract_fields_.find(symbol); fields != contract_fields_.end()) {
    merge_fields(row, fields->second);
  }
  return row;
}

// priceEndStep × 10^-pricePlace of the symbol's contract row; absent when it has none.
std::optional<double> FakeBitget::price_tick(const std::string& symbol) const {
  for (const auto& [listed, status] : contracts_) {
    if (listed != symbol) continue;
    const ordered_json row = contract_row(symbol, status);
    const auto place = body_number(row, "pricePlace");
    const auto end_step = body_number(row, "priceEndStep");
    if (!place || !end_step || !(*end_step > 0.0)) return std::nullopt;
    return *end_step / std::pow(10.0, *place);
  }
  return std::nullopt;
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

// ---- Bitget trading ------------------------------------------------------------------------

Reply FakeBitget::serve_ticker(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  if (symbol.empty()) return failure("40019", "Parameter symbol cannot be empty");
  ordered_json data = ordered_json::array();
  if (const auto price = book_.price(symbol)) {
    const std::string text = price_text(*price);
    data.push_back(ordered_json{{"symbol", symbol}, {"lastPr", text}, {"askPr", text}, {"bidPr", text},
                                {"ts", std::to_string(REQUEST_TIME_MS)}, {"markPrice", text}});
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
  if (symbol.empty() || (side != "buy" && side != "sell") || !size || !(*size > 0.0)) {
    return failure("40808", "Parameter verification exception");
  }
  if (body_text(body, "orderType") != "market") return failure("40808", "this fake fills market orders only");
  if (!book_.price(symbol)) return failure("40034", "Parameter symbol does not exist");
  const auto [filled, fill_price] = book_.market_fill(symbol, *size);
  bool reduce_only = false;
  if (position_mode_ == "hedge_mode") {
    const std::string trade_side = body_text(body, "tradeSide");
    const std::string position = side == "buy" ? "long" : "short";
    if (trade_side == "open") {
      book_.open(symbol, position, filled, fill_price);
    } else if (trade_side == "close") {
      if (book_.size(symbol, position) <= 0.0) return failure("22002", NO_POSITION_TO_CLOSE);
      book_.reduce(symbol, position, filled);
      reduce_only = true;
    } else {
      return failure("40774", "The order type for hedge position must also be the hedge position type.");
    }
  } else {
    const std::string grows = side == "buy" ? "long" : "short";
    const std::string shrinks = other_side(grows);
    reduce_only = body_text(body, "reduceOnly") == "YES";
    if (reduce_only && book_.size(symbol, shrinks) <= 0.0) return failure("22002", NO_POSITION_TO_CLOSE);
    const double reduced = book_.reduce(symbol, shrinks, filled);
    if (!reduce_only) book_.open(symbol, grows, filled - reduced, fill_price);
  }
  const std::string id = std::to_string(1201553384524259328LL + next_order_id_++);
  std::string client_id = body_text(body, "clientOid");
  if (client_id.empty()) client_id = "c" + id;
  book_.record({id, client_id, symbol, side, *size, filled, fill_price, reduce_only});
  return Reply::json(bitget_envelope(ordered_json{{"clientOid", client_id}, {"orderId", id}}).dump());
}

// By orderId or clientOid; a market order's unfilled rest is cancelled at once.
Reply FakeBitget::order_detail(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  const auto product_type = request.param("productType");
  if (symbol.empty()) return failure("40019", "Parameter symbol cannot be empty");
  if (!product_type || !iequals(*product_type, "USDT-FUTURES")) return failure("40020", "Parameter productType error");
  const std::string wanted = request.param("orderId").value_or(request.param("clientOid").value_or(""));
  if (wanted.empty()) return failure("40019", "Either orderId or clientOid is required");
  const FakeOrder* order = book_.order(wanted);
  if (order == nullptr || order->symbol != symbol) {
    return failure("40109", "The data of the order cannot be found, please confirm the order number");
  }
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

// holdSide long/short in hedge mode, buy/sell (the position's direction) in one-way mode.
Reply FakeBitget::place_pos_tpsl(const RecordedRequest& request) {
  const ordered_json body = parse_body(request);
  const std::string symbol = body_text(body, "symbol");
  const std::string hold = body_text(body, "holdSide");
  std::string position;
  if (position_mode_ == "hedge_mode" && (hold == "long" || hold == "short")) position = hold;
  if (position_mode_ == "one_way_mode" && (hold == "buy" || hold == "sell")) position = hold == "buy" ? "long" : "short";
  if (position.empty()) return failure("40774", "The holdSide does not match the position mode");
  if (book_.size(symbol, position) <= 0.0) return failure("43023", "Insufficient position, can not set profit or stop loss");
  if (const auto tick = price_tick(symbol)) {
    for (const char* name : {"stopSurplusTriggerPrice", "stopSurplusExecutePrice", "stopLossTriggerPrice",
                             "stopLossExecutePrice"}) {
      const auto price = body_number(body, name);
      if (!price || *price == 0.0) continue;  // 0 executes at market
      const double units = *price / *tick;
      if (std::fabs(units - std::round(units)) > 1e-6) {
        return failure("40808", fmt::format("Parameter verification exception: {} must be a multiple of {}", name,
                                            price_text(*tick)));
      }
    }
  }
  const double current = book_.price(symbol).value_or(0.0);
  const bool is_long = position == "long";
  std::vector<FakeTrigger> legs;
  if (const auto tp = body_number(body, "stopSurplusTriggerPrice")) {
    if (is_long ? !(*tp > current) : !(*tp < current)) {
      return failure("43035", "The take profit price is on the wrong side of the current price");
    }
    legs.push_back({symbol, position, "tp", *tp, is_long, body_number(body, "stopSurplusExecutePrice").value_or(0.0)});
  }
  if (const auto sl = body_number(body, "stopLossTriggerPrice")) {
    if (is_long ? !(*sl < current) : !(*sl > current)) {
      return failure("43036", "The stop loss price is on the wrong side of the current price");
    }
    legs.push_back({symbol, position, "sl", *sl, !is_long, body_number(body, "stopLossExecutePrice").value_or(0.0)});
  }
  ordered_json data = ordered_json::array();
  for (auto& leg : legs) {
    book_.add_trigger(std::move(leg));
    data.push_back(ordered_json{{"orderId", std::to_string(1201553390123456512LL + next_order_id_++)}});
  }
  return Reply::json(bitget_envelope(std::move(data)).dump());
}

Reply FakeBitget::all_positions(const RecordedRequest& request) const {
  const auto product_type = request.param("productType");
  if (!product_type || !iequals(*product_type, "USDT-FUTURES")) return failure("40020", "Parameter productType error");
  ordered_json data = ordered_json::array();
  for (const auto& position : book_.positions()) {
    const std::string size = price_text(position.size);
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
  return found == leverage_.end() ? std::nullopt : std::optional<std::string>(found->second);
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
}

void FakeBybit::on_private(const std::string& method, const std::string& path, KeyUse use,
                              PrivateHandler handler) {
  server_.on(method, path, [this, use, handler = std::move(handler)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    return answer_private(queued_, request, [&] { return handler(request, *key); });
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

void FakeBybit::set_sign_error_echo(bool echo) {
  const std::lock_guard lock(mutex_);
  sign_error_echo_ = echo;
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
  if (request.path == TICKERS_PATH) return serve_tickers(request);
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
  const auto only = request.param("symbol");
  for (const auto& instrument : instruments_) {
    if (instrument.second == wanted && (!only || *only == instrument.first)) matching.push_back(&instrument);
  }
  ordered_json list = ordered_json::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + page_size; ++i) {
    ordered_json row = bybit_instrument(matching[i]->first, matching[i]->second);
    if (const auto fields = contract_fields_.find(matching[i]->first); fields != contract_fields_.end()) {
      merge_fields(row, fields->second);
    }
    list.push_back(std::move(row));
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

// ---- Bybit trading -------------------------------------------------------------------------

Reply FakeBybit::serve_tickers(const RecordedRequest& request) const {
  const std::string symbol = request.param("symbol").value_or("");
  ordered_json list = ordered_json::array();
  if (const auto price = book_.price(symbol)) {
    const std::string text = price_text(*price);
    list.push_back(ordered_json{{"symbol", symbol}, {"lastPrice", text}, {"indexPrice", text}, {"markPrice", text},
                                {"bid1Price", text}, {"ask1Price", text}});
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
  if (symbol.empty() || (mode != "0" && mode != "3")) return failure(10001, "params error: mode");
  const bool hedge = mode == "3";
  if (hedge == (hedge_symbols_.count(symbol) > 0)) return failure(110025, "Position mode is not modified");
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
  if (symbol.empty() || buy.empty() || buy != body_text(body, "sellLeverage")) {
    return failure(10001, "params error: leverage");
  }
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
  if (symbol.empty() || (side != "Buy" && side != "Sell") || !qty || !(*qty > 0.0)) {
    return failure(10001, "params error: side or qty invalid");
  }
  if (body_text(body, "orderType") != "Market") return failure(10001, "this fake fills market orders only");
  const auto current = book_.price(symbol);
  if (!current) return failure(10001, "Not supported symbols");
  const int index = static_cast<int>(body_number(body, "positionIdx").value_or(0));
  const bool hedge = hedge_symbols_.count(symbol) > 0;
  if (hedge ? (index != 1 && index != 2) : index != 0) return failure(10001, "position idx not match position mode");
  const bool reduce_only = body_text(body, "reduceOnly") == "true";
  const auto take_profit = body_number(body, "takeProfit");
  const auto stop_loss = body_number(body, "stopLoss");

  const auto [filled, fill_price] = book_.market_fill(symbol, *qty);
  std::string position;  // the side the order acts on
  if (hedge) {
    position = index == 1 ? "long" : "short";
    if (!reduce_only && (position == "long") != (side == "Buy")) {
      return failure(10001, "position idx not match position mode");
    }
  } else {
    position = reduce_only ? (side == "Buy" ? "short" : "long") : (side == "Buy" ? "long" : "short");
  }
  if (reduce_only) {
    if (take_profit || stop_loss) return failure(10001, "TP/SL cannot be set on a reduce-only order");
    if (book_.size(symbol, position) <= 0.0) return failure(110017, ZERO_POSITION);
    book_.reduce(symbol, position, filled);
  } else {
    const bool is_long = position == "long";
    if (take_profit && (is_long ? !(*take_profit > *current) : !(*take_profit < *current))) {
      return failure(10001, fmt::format("TakeProfit:{} set for {} position should be {} than base_price:{}",
                                        *take_profit, is_long ? "Buy" : "Sell", is_long ? "higher" : "lower",
                                        *current));
    }
    if (stop_loss && (is_long ? !(*stop_loss < *current) : !(*stop_loss > *current))) {
      return failure(10001, fmt::format("StopLoss:{} set for {} position should be {} than base_price:{}",
                                        *stop_loss, is_long ? "Buy" : "Sell", is_long ? "lower" : "higher",
                                        *current));
    }
    const double reduced = hedge ? 0.0 : book_.reduce(symbol, other_side(position), filled);
    book_.open(symbol, position, filled - reduced, fill_price);
    if (take_profit && filled > 0.0) book_.add_trigger({symbol, position, "tp", *take_profit, is_long, 0.0});
    if (stop_loss && filled > 0.0) book_.add_trigger({symbol, position, "sl", *stop_loss, !is_long, 0.0});
  }
  const std::string id = fmt::format("fd4300ae-7847-404e-b947-{:012d}", next_order_id_++);
  const std::string link_id = body_text(body, "orderLinkId");
  book_.record({id, link_id, symbol, side, *qty, filled, fill_price, reduce_only});
  return Reply::json(bybit_envelope(ordered_json{{"orderId", id}, {"orderLinkId", link_id}}).dump());
}

// The order with the asked orderLinkId or orderId, else an empty list. A market order's
// unfilled rest is cancelled at once.
Reply FakeBybit::order_realtime(const RecordedRequest& request) const {
  if (request.param("category").value_or("") != "linear") return failure(10001, "params error: category");
  const std::string wanted = request.param("orderId").value_or(request.param("orderLinkId").value_or(""));
  ordered_json list = ordered_json::array();
  const FakeOrder* order = book_.order(wanted);
  if (order != nullptr && request.param("symbol").value_or(order->symbol) == order->symbol) {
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
Reply FakeBybit::position_list(const RecordedRequest& request) const {
  if (request.param("category").value_or("") != "linear") return failure(10001, "params error: category");
  if (!request.param("settleCoin") && !request.param("symbol")) {
    return failure(10001, "params error: symbol or settleCoin is required");
  }
  const auto limit = whole_param(request, "limit").value_or(20);
  if (limit < 1 || limit > 200) return failure(10001, "params error: limit");
  ordered_json list = ordered_json::array();
  const auto positions = book_.positions();
  for (std::size_t i = 0; i < positions.size() && i < static_cast<std::size_t>(limit); ++i) {
    const auto& position = positions[i];
    const bool hedge = hedge_symbols_.count(position.symbol) > 0;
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
  if (hedge) {
    hedge_symbols_.insert(symbol);
  } else {
    hedge_symbols_.erase(symbol);
  }
}

bool FakeBybit::hedge_mode(const std::string& symbol) const {
  const std::lock_guard lock(mutex_);
  return hedge_symbols_.count(symbol) > 0;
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

// A FuturesOrder: sizes signed (positive buys), `left` the unfilled rest.
ordered_json gate_order(const FakeOrder& order) {
  const double sign = order.side == "buy" ? 1.0 : -1.0;
  const auto contracts = [&](double amount) {
    const double value = sign * amount;
    return std::trunc(value) == value ? ordered_json(static_cast<std::int64_t>(value)) : ordered_json(value);
  };
  const bool whole = order.filled >= order.size;
  return ordered_json{{"id", std::stoll(order.id)},        {"user", 16123456},
                      {"create_time", 1750755603.512},     {"finish_time", 1750755603.512},
                      {"finish_as", whole ? "filled" : "ioc"}, {"status", "finished"},
                      {"contract", order.symbol},           {"size", contracts(order.size)},
                      {"price", "0"},                       {"fill_price", price_text(order.fill_price)},
                      {"left", contracts(order.size - order.filled)}, {"text", order.client_id},
                      {"is_reduce_only", order.reduce_only}, {"tif", "ioc"}};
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
  const auto handle = [this](Reply (FakeGate::*member)(const RecordedRequest&)) {
    return [this, member](const RecordedRequest& request, const FakeApiKey&) { return (this->*member)(request); };
  };
  on_private("POST", DUAL_MODE_PATH, KeyUse::write, handle(&FakeGate::switch_dual_mode));
  on_private("POST", ORDERS_PATH, KeyUse::write, handle(&FakeGate::place_order));
  on_private("POST", PRICE_ORDERS_PATH, KeyUse::write, handle(&FakeGate::place_price_order));
  on_private("GET", POSITIONS_PATH, KeyUse::read,
             [this](const RecordedRequest&, const FakeApiKey&) { return list_positions(); });
  on_private("GET", PathMatch::regex(std::string(ORDERS_PATH) + "/([^/]+)"), KeyUse::read,
             [this](const RecordedRequest& request, const FakeApiKey&) { return order_by_id(request); });
  for (const bool dual : {false, true}) {
    on_private("POST", dual ? DUAL_CROSS_MODE_PATH : CROSS_MODE_PATH, KeyUse::write,
               [this, dual](const RecordedRequest& request, const FakeApiKey&) {
                 return set_margin_mode(request, dual);
               });
    on_private("POST", PathMatch::regex(leverage_path("([^/]+)", dual)), KeyUse::write,
               [this, dual](const RecordedRequest& request, const FakeApiKey&) { return set_leverage(request, dual); });
  }
}

void FakeGate::on_private(const std::string& method, PathMatch path, KeyUse use, PrivateHandler handler) {
  primary_.on(method, path, [this, use, handler = std::move(handler)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    if (const auto down = host_replies_.find(Host::primary); down != host_replies_.end()) return down->second;
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    return answer_private(queued_[Host::primary], request, [&] { return handler(request, *key); });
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

void FakeGate::set_dual_mode(bool dual_mode) {
  const std::lock_guard lock(mutex_);
  dual_mode_ = dual_mode;
}

void FakeGate::route(FakeHttpServer& server, Host host) {
  auto handler = [this, host](const RecordedRequest& request) { return serve(host, request); };
  server.on("GET", CONTRACTS_PATH, handler);
  server.on("GET", PathMatch::regex(std::string(CONTRACTS_PATH) + "/([^/]+)"), handler);
  server.on("GET", CANDLES_PATH, handler);
  server.on("GET", TICKERS_PATH, handler);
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

// ---- Gate trading --------------------------------------------------------------------------

std::string FakeGate::leverage_path(const std::string& contract, bool dual) {
  return fmt::format("/api/v4/futures/usdt/{}positions/{}/leverage", dual ? "dual_comp/" : "", contract);
}

Reply FakeGate::serve_tickers(const RecordedRequest& request) const {
  const std::string contract = request.param("contract").value_or("");
  ordered_json rows = ordered_json::array();
  if (const auto price = book_.price(contract)) {
    const std::string text = price_text(*price);
    rows.push_back(ordered_json{{"contract", contract}, {"last", text}, {"mark_price", text}, {"index_price", text},
                                {"highest_bid", text}, {"lowest_ask", text}});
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

ordered_json FakeGate::position_row(const std::string& contract, const std::string& side) const {
  const double size = book_.size(contract, side);
  const auto leverage = leverage_.find(contract);
  return ordered_json{{"user", 16123456},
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

Reply FakeGate::set_leverage(const RecordedRequest& request, bool dual_path) {
  if (dual_path != dual_mode_) {
    return dual_mode_ ? failure("POSITION_DUAL_MODE", "dual mode is enabled, use the dual_comp endpoints")
                      : failure("INVALID_REQUEST", "dual mode is not enabled");
  }
  const std::string contract = request.groups.empty() ? std::string() : request.groups.front();
  const auto leverage = whole_param(request, "leverage");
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
  if (!text.empty() && !text.starts_with("t-")) {
    return failure("INVALID_PARAM_VALUE", fmt::format("Invalid request parameter `text` value: {}", text));
  }
  if (contract.empty() || !size || *size == 0.0) return failure("INVALID_PARAM_VALUE", "Invalid request parameter `size`");
  if (body_text(body, "price") != "0" || body_text(body, "tif") != "ioc") {
    return failure("INVALID_PARAM_VALUE", "this fake fills market orders (price 0, ioc) only");
  }
  const auto fill = book_.price(contract);
  if (!fill) return failure("CONTRACT_NOT_FOUND", "Contract not found");
  const bool reduce_only = body_text(body, "reduce_only") == "true";
  const auto [filled, fill_price] = book_.market_fill(contract, std::fabs(*size));
  if (reduce_only) {
    const std::string reduces = *size > 0 ? "short" : "long";
    if (book_.size(contract, reduces) <= 0.0) return failure("POSITION_EMPTY", "Position is empty");
    book_.reduce(contract, reduces, filled);
  } else {
    const std::string grows = *size > 0 ? "long" : "short";
    const double reduced = dual_mode_ ? 0.0 : book_.reduce(contract, other_side(grows), filled);
    book_.open(contract, grows, filled - reduced, fill_price);
  }
  FakeOrder order{std::to_string(next_order_id_++), text, contract, *size > 0 ? "buy" : "sell", std::fabs(*size),
                  filled, fill_price, reduce_only};
  book_.record(order);
  return Reply::json(gate_order(order).dump(), 201);
}

// By the order's id or its text; a market order's unfilled rest is cancelled at once.
Reply FakeGate::order_by_id(const RecordedRequest& request) const {
  const FakeOrder* order = book_.order(request.groups.empty() ? std::string() : request.groups.front());
  if (order == nullptr) return failure("ORDER_NOT_FOUND", "Order not found", 404);
  return Reply::json(gate_order(*order).dump());
}

// A full close waits for its price: dual mode size 0 + auto_size close_long/close_short;
// single mode size 0 + close true (auto_size is refused there). Rule 1 fires when the price
// rises to the trigger, rule 2 when it falls to it; a trigger already passed is refused.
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
  std::string side;
  if (dual_mode_) {
    if (close) return failure("INVALID_PARAM_VALUE", "close is not allowed in dual mode, use auto_size");
    if (auto_size == "close_long") side = "long";
    if (auto_size == "close_short") side = "short";
    if (side.empty()) return failure("INVALID_PARAM_VALUE", "auto_size is required in dual mode");
  } else {
    if (!auto_size.empty()) return failure("INVALID_PARAM_VALUE", "auto_size is only allowed in dual mode");
    if (!close) return failure("INVALID_PARAM_VALUE", "Invalid request parameter `size` value: 0");
    side = book_.size(contract, "long") > 0.0 ? "long" : "short";
  }
  const auto price = body_number(trigger, "price");
  const std::string rule = body_text(trigger, "rule");
  if (!price || (rule != "1" && rule != "2")) return failure("INVALID_PARAM_VALUE", "Invalid trigger");
  const bool rising = rule == "1";
  if (rising ? !(*price > *current) : !(*price < *current)) {
    return failure("INVALID_PARAM_VALUE", "trigger price is on the wrong side of the last price");
  }
  book_.add_trigger({contract, side, text, *price, rising, 0.0});
  return Reply::json(ordered_json{{"id", next_order_id_++}}.dump(), 201);
}

Reply FakeGate::list_positions() const {
  ordered_json rows = ordered_json::array();
  for (const auto& position : book_.positions()) rows.push_back(position_row(position.symbol, position.side));
  return Reply::json(rows.dump());
}

bool FakeGate::dual_mode() const {
  const std::lock_guard lock(mutex_);
  return dual_mode_;
}

std::optional<std::string> FakeGate::margin_mode(const std::string& contract) const {
  const std::lock_guard lock(mutex_);
  const auto found = margin_modes_.find(contract);
  return found == margin_modes_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<std::string> FakeGate::leverage(const std::string& contract) const {
  const std::lock_guard lock(mutex_);
  const auto found = leverage_.find(contract);
  return found == leverage_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

}  // namespace kestovan::testing

