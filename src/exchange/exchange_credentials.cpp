#include "exchange/exchange_credentials.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <stdexcept>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/json_body.hpp"
#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"

namespace kestovan::exchange {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::chrono::milliseconds PRIVATE_TIMEOUT{15'000};
constexpr std::string_view BYBIT_RECV_WINDOW = "5000";
constexpr std::string_view GATE_PREFIX = "/api/v4";
constexpr std::string_view BYBIT_WALLET_PATH = "/v5/account/wallet-balance";
constexpr std::string_view GATE_ACCOUNTS_PATH = "/futures/usdt/accounts";
constexpr std::string_view REDACTED = "***";

bool is_blank(std::string_view text) { return core::trim(text).empty(); }

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Unix seconds with the fraction the clock gives (microseconds), as Python's time.time().
double unix_seconds_now() {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  return static_cast<double>(micros.count()) / 1e6;
}

// Real keys, secrets and passphrases are long; masking a value of a character or two would
// only mangle the message ("HTTP 401" for a passphrase "1").
constexpr std::size_t MIN_MASKED_LENGTH = 4;

// Exchanges sometimes quote what they received (Bybit echoes the text it signed, key
// included), so every message built from a reply passes through here.
std::string redact(std::string text, const ExchangeCredentials& credentials) {
  for (const std::string* secret : {&credentials.secret_key, &credentials.passphrase, &credentials.api_key}) {
    if (secret->size() >= MIN_MASKED_LENGTH) text = core::replace_all(std::move(text), *secret, REDACTED);
  }
  return text;
}

std::string as_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The first usable member of `object` among `names`, as text; "" when none is.
std::string first_text(const json& object, std::initializer_list<const char*> names) {
  if (!object.is_object()) return {};
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found != object.end() && core::json_truthy(*found)) return as_text(*found);
  }
  return {};
}

std::string first_of(std::initializer_list<std::string> texts) {
  for (const auto& text : texts) {
    if (!text.empty()) return text;
  }
  return {};
}

// Application/x-www-form-urlencoded as Python's urlencode writes it: RFC 3986 unreserved
// characters kept, blanks as "+", everything else percent-encoded.
std::string form_encode(const core::Fields& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += core::replace_all(core::url_encode(name), "%20", "+");
    out += '=';
    out += core::replace_all(core::url_encode(value), "%20", "+");
  }
  return out;
}

std::string gate_full_path(std::string_view path) {
  return path.starts_with(GATE_PREFIX) ? std::string(path) : std::string(GATE_PREFIX) + std::string(path);
}

// The Gate host setting ends in /api/v4 (the public client appends relative paths); the
// private paths carry the prefix themselves.
std::string gate_origin(std::string_view host) {
  std::string origin(host);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  if (origin.ends_with(GATE_PREFIX)) origin.erase(origin.size() - GATE_PREFIX.size());
  return origin;
}

// A reply decoded the way every signed routine reads it: the JSON (a JSON null counts as
// not JSON), else the raw text with the fallback message "HTTP {status}".
// A POST may place an order: it must never reach the exchange twice. Reads may repeat.
core::ResendPolicy resend_policy(std::string_view verb) {
  return verb == "POST" ? core::ResendPolicy::never : core::ResendPolicy::allowed;
}

struct DecodedReply {
  json payload;
  std::string fallback;
};

DecodedReply decode_reply(const core::HttpResponse& reply) {
  json parsed = core::parse_json_or_discarded<json>(reply.body);
  if (parsed.is_discarded() || parsed.is_null()) {
    return {json(reply.body), fmt::format("HTTP {}", reply.status)};
  }
  return {std::move(parsed), {}};
}

// The outcome rules shared by Bitget and Bybit; only the success test and the message
// members differ.
PrivateResult envelope_outcome(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                               bool (*succeeded)(const json&), const char* message_member,
                               const char* code_member) {
  DecodedReply decoded = decode_reply(reply);
  const std::string status_text = fmt::format("HTTP {}", reply.status);
  const bool object = decoded.payload.is_object();
  std::string message;
  bool ok = false;
  if (reply.status >= 400) {
    message = object ? first_of({first_text(decoded.payload, {message_member, code_member}), decoded.fallback,
                                 status_text})
                     : first_of({decoded.fallback, reply.reason, status_text});
  } else if (object && succeeded(decoded.payload)) {
    ok = true;
    message = "OK";
  } else if (object) {
    message = first_of({first_text(decoded.payload, {message_member, code_member}), "실패"});
  } else {
    message = first_of({decoded.fallback, "실패"});
  }
  return {ok, redact(std::move(message), credentials), std::move(decoded.payload)};
}

bool bitget_succeeded(const json& payload) {
  const auto code = payload.find("code");
  return code != payload.end() && code->is_string() && code->get_ref<const std::string&>() == "00000";
}

bool bybit_succeeded(const json& payload) {
  const auto code = payload.find("retCode");
  return code != payload.end() && code->is_number() && code->get<double>() == 0.0;
}

std::string upper_method(std::string_view method) { return core::to_upper_ascii(method); }

core::HttpResponse bitget_send(const ExchangeCredentials& credentials, std::string_view method,
                               std::string_view request_path, const std::optional<ordered_json>& body,
                               const ExchangeAccess& access) {
  const std::string verb = upper_method(method);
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
  request.url = access.hosts().bitget_private + signed_path;
  request.headers = {{"ACCESS-KEY", credentials.api_key},
                     {"ACCESS-SIGN", _bitget_sign(credentials.secret_key, timestamp, verb, signed_path, body_text)},
                     {"ACCESS-TIMESTAMP", timestamp},
                     {"ACCESS-PASSPHRASE", credentials.passphrase},
                     {"Content-Type", "application/json"},
                     {"locale", "en-US"}};
  if (body) request.body = body_text;
  request.timeout = PRIVATE_TIMEOUT;
  request.redirects = core::RedirectPolicy::refuse;
  request.resend = resend_policy(verb);
  return access.http().send(request);
}

core::HttpResponse bybit_send(const ExchangeCredentials& credentials, std::string_view method, std::string_view path,
                              const core::Fields& params, const std::optional<ordered_json>& body,
                              const ExchangeAccess& access, bool with_content_type) {
  const std::string verb = upper_method(method);
  const std::string timestamp = std::to_string(unix_ms_now());
  core::HttpRequest request;
  request.method = verb;
  request.url = access.hosts().bybit_private + std::string(path);
  std::string payload;
  if (verb == "GET") {
    core::Fields sorted = params;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    payload = form_encode(sorted);
    if (!payload.empty()) request.url += "?" + payload;
  } else {
    payload = core::json_body_text(body ? *body : ordered_json::object());
    request.body = payload;
  }
  const std::string prehash = timestamp + credentials.api_key + std::string(BYBIT_RECV_WINDOW) + payload;
  request.headers = {{"X-BAPI-API-KEY", credentials.api_key},
                     {"X-BAPI-SIGN", _bybit_sign(credentials.secret_key, prehash)},
                     {"X-BAPI-TIMESTAMP", timestamp},
                     {"X-BAPI-RECV-WINDOW", std::string(BYBIT_RECV_WINDOW)}};
  if (with_content_type) request.headers.emplace_back("Content-Type", "application/json");
  request.timeout = PRIVATE_TIMEOUT;
  request.redirects = core::RedirectPolicy::refuse;
  request.resend = resend_policy(verb);
  return access.http().send(request);
}

// The balance fetch lets an HTTP error status raise. The text keeps the status line and,
// where the exchange explains itself (a wrong passphrase is an HTTP 400 at Bitget), its
// own words.
void raise_for_status(const core::HttpResponse& reply, const ExchangeCredentials& credentials,
                      const char* message_member) {
  if (reply.status < 400) return;
  std::string text = reply.reason.empty() ? fmt::format("HTTP {}", reply.status)
                                          : fmt::format("{} {}", reply.status, reply.reason);
  const json parsed = core::parse_json_or_discarded<json>(reply.body);
  if (const std::string said = first_text(parsed, {message_member}); !said.empty()) {
    text += fmt::format(" ({})", said);
  }
  throw core::RequestError(core::RequestErrorKind::http_status, redact(std::move(text), credentials), reply.status);
}

PrivateResult fetch_bitget_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const auto reply = bitget_send(credentials, "GET", BITGET_ACCOUNTS_REQUEST, std::nullopt, access);
  raise_for_status(reply, credentials, "msg");
  json payload = reply.json();
  if (payload.is_object() && bitget_succeeded(payload)) return {true, "OK", std::move(payload)};
  return {false, redact(first_of({first_text(payload, {"msg", "code"}), "인증 실패"}), credentials),
          std::move(payload)};
}

PrivateResult fetch_bybit_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const auto reply = bybit_send(credentials, "GET", BYBIT_WALLET_PATH, {{"accountType", "UNIFIED"}}, std::nullopt,
                                access, /*with_content_type=*/false);
  raise_for_status(reply, credentials, "retMsg");
  json payload = reply.json();
  if (payload.is_object() && bybit_succeeded(payload)) return {true, "OK", std::move(payload)};
  return {false, redact(first_of({first_text(payload, {"retMsg", "retCode"}), "인증 실패"}), credentials),
          std::move(payload)};
}

PrivateResult fetch_gate_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const auto reply = gate_private_request(credentials.api_key, credentials.secret_key, "GET", GATE_ACCOUNTS_PATH, {},
                                          std::nullopt, PRIVATE_TIMEOUT, access);
  PrivateResult result = parse_gate_response(reply);
  if (result.ok) return result;
  result.message = redact(std::move(result.message), credentials);
  return result;
}

// ---- Balance parsing ---------------------------------------------------------------------

// A reply figure as a real: numbers, and texts holding one (blanks around allowed); absent
// for anything else, and for infinities and NaN, which no balance is.
std::optional<double> to_real(const json& value) {
  double number = 0.0;
  if (value.is_boolean()) {
    number = value.get<bool>() ? 1.0 : 0.0;
  } else if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    std::string text = core::trim(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<double> member_real(const json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? std::nullopt : to_real(*found);
}

// The first of `names` that is present and neither empty text, a numeric zero nor false
// (the text "0" is usable), converted to a real.
std::optional<double> first_usable(const json& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) continue;
    const bool unusable = found->is_string()    ? found->get_ref<const std::string&>().empty()
                          : found->is_number()  ? found->get<double>() == 0.0
                          : found->is_boolean() ? !found->get<bool>()
                                                : false;
    if (unusable) continue;
    return to_real(*found);
  }
  return std::nullopt;
}

std::string currency_of(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
    return found->get<std::string>();
  }
  return "USDT";
}

const json* first_object(const json& array) {
  if (!array.is_array()) return nullptr;
  for (const auto& item : array) {
    if (item.is_object()) return &item;
  }
  return nullptr;
}

std::optional<ExchangeAssetSnapshot> parse_bitget_assets(const json& payload) {
  const auto data = payload.find("data");
  if (data == payload.end() || !data->is_array() || data->empty()) return std::nullopt;
  const json* account = first_object(*data);
  if (account == nullptr) return std::nullopt;
  ExchangeAssetSnapshot snapshot;
  snapshot.currency = currency_of(*account, "marginCoin");
  snapshot.total = first_usable(*account, {"accountEquity", "usdtEquity", "equity"});
  snapshot.available = first_usable(*account, {"available", "crossedMaxAvailable", "unionAvailable"});
  return snapshot;
}

// walletBalance − totalPositionIM − totalOrderIM − locked − bonus, floored at 0.
std::optional<double> bybit_free_amount(const json& coin) {
  const auto wallet = member_real(coin, "walletBalance");
  if (!wallet) return std::nullopt;
  double free = *wallet;
  for (const char* name : {"totalPositionIM", "totalOrderIM", "locked", "bonus"}) {
    free -= member_real(coin, name).value_or(0.0);
  }
  return std::max(free, 0.0);
}

std::optional<ExchangeAssetSnapshot> parse_bybit_assets(const json& payload) {
  const auto result = payload.find("result");
  if (result == payload.end() || !result->is_object()) return std::nullopt;
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array() || list->empty()) return std::nullopt;
  const json* account = first_object(*list);
  if (account == nullptr) return std::nullopt;

  ExchangeAssetSnapshot snapshot;
  snapshot.total = first_usable(*account, {"totalEquity", "totalWalletBalance"});
  const auto account_available = member_real(*account, "totalAvailableBalance");
  snapshot.available = account_available;

  const auto coins = account->find("coin");
  if (coins == account->end() || !coins->is_array()) return snapshot;
  const auto usdt = std::find_if(coins->begin(), coins->end(), [](const json& coin) {
    return coin.is_object() && coin.contains("coin") && coin["coin"] == "USDT";
  });
  if (usdt == coins->end()) return snapshot;

  if (const auto equity = member_real(*usdt, "equity"); equity && *equity != 0.0) snapshot.total = equity;
  if (const auto free = bybit_free_amount(*usdt); free && *free != 0.0) {
    snapshot.available = free;
  } else if (account_available && *account_available != 0.0) {
    snapshot.available = account_available;
  } else {
    snapshot.available = member_real(*usdt, "availableToWithdraw");
  }
  return snapshot;
}

std::optional<ExchangeAssetSnapshot> parse_gate_assets(const json& payload) {
  ExchangeAssetSnapshot snapshot;
  snapshot.currency = currency_of(payload, "currency");
  snapshot.total = first_usable(payload, {"total", "equity"});
  snapshot.available = first_usable(payload, {"available", "cross_available"});
  if (snapshot.total && *snapshot.total < 0.000001 && snapshot.available) snapshot.total = snapshot.available;
  return snapshot;
}

}  // namespace

// ---- Key sets ------------------------------------------------------------------------------

bool is_configured(std::string_view exchange, const ExchangeCredentials& credentials) {
  if (is_blank(credentials.api_key) || is_blank(credentials.secret_key)) return false;
  return exchange != "bitget" || !is_blank(credentials.passphrase);
}

ExchangeCredentialsStore::ExchangeCredentialsStore() {
  for (const auto exchange : settings::EXCHANGE_ORDER) entries_.emplace(std::string(exchange), ExchangeCredentials{});
}

ExchangeCredentials& ExchangeCredentialsStore::get(std::string_view exchange) {
  const auto found = entries_.find(exchange);
  if (found != entries_.end()) return found->second;
  return entries_.emplace(std::string(exchange), ExchangeCredentials{}).first->second;
}

const ExchangeCredentials& ExchangeCredentialsStore::get(std::string_view exchange) const {
  static const ExchangeCredentials EMPTY;
  const auto found = entries_.find(exchange);
  return found != entries_.end() ? found->second : EMPTY;
}

void ExchangeCredentialsStore::set(std::string_view exchange, ExchangeCredentials credentials) {
  get(exchange) = std::move(credentials);
}

bool ExchangeCredentialsStore::is_configured(std::string_view exchange) const {
  return exchange::is_configured(exchange, get(exchange));
}

std::vector<std::string> ExchangeCredentialsStore::configured_exchanges() const {
  std::vector<std::string> configured;
  for (const auto exchange : settings::EXCHANGE_ORDER) {
    if (is_configured(exchange)) configured.emplace_back(exchange);
  }
  return configured;
}

std::filesystem::path DEFAULT_CREDENTIALS_PATH() { return settings::state_dir() / "exchange_api_keys.json"; }

ExchangeCredentialsStore load_exchange_credentials(const std::filesystem::path& path) {
  ExchangeCredentialsStore store;
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return store;
  const auto text_of = [](const ordered_json& entry, const char* name) {
    const auto found = entry.find(name);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  for (const auto exchange : settings::EXCHANGE_ORDER) {
    const auto entry = document->find(std::string(exchange));
    if (entry == document->end() || !entry->is_object()) continue;
    store.set(exchange, {text_of(*entry, "api_key"), text_of(*entry, "secret_key"), text_of(*entry, "passphrase")});
  }
  return store;
}

std::filesystem::path save_exchange_credentials(const ExchangeCredentialsStore& store,
                                                const std::filesystem::path& path) {
  ordered_json document = ordered_json::object();
  for (const auto exchange : settings::EXCHANGE_ORDER) {
    const ExchangeCredentials& entry = store.get(exchange);
    ordered_json member = ordered_json::object();
    member["api_key"] = entry.api_key;
    member["secret_key"] = entry.secret_key;
    member["passphrase"] = entry.passphrase;
    document[std::string(exchange)] = std::move(member);
  }
  core::write_json_file_or_throw(path, document, core::JsonStyle::indented, core::FileAccess::secret);
  return path;
}

// ---- Where requests go -------------------------------------------------------------------

core::HttpSession& ExchangeAccess::http() const {
  if (session != nullptr) return *session;
  thread_local core::HttpSession own;
  return own;
}

const core::Endpoints& ExchangeAccess::hosts() const {
  return endpoints != nullptr ? *endpoints : core::endpoints();
}

// ---- Signing ---------------------------------------------------------------------------------

std::string _bitget_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                         std::string_view request_path, std::string_view body) {
  std::string prehash;
  prehash.reserve(timestamp.size() + method.size() + request_path.size() + body.size());
  prehash.append(timestamp).append(upper_method(method)).append(request_path).append(body);
  return core::hmac_sha256_base64(secret_key, prehash);
}

std::string _bybit_sign(std::string_view secret_key, std::string_view payload) {
  return core::hmac_sha256_hex(secret_key, payload);
}

std::pair<std::string, std::string> gate_sign(std::string_view secret_key, std::string_view method,
                                              std::string_view request_path, std::string_view query_string,
                                              std::string_view body) {
  std::string timestamp = core::shortest_decimal(unix_seconds_now());
  const std::string sign_string = fmt::format("{}\n{}\n{}\n{}\n{}", upper_method(method), gate_full_path(request_path),
                                              query_string, core::sha512_hex(body), timestamp);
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

// ---- Signed requests -----------------------------------------------------------------------

PrivateResult _bitget_request(const ExchangeCredentials& credentials, std::string_view method,
                              std::string_view request_path, const std::optional<ordered_json>& body,
                              const ExchangeAccess& access) {
  const auto reply = bitget_send(credentials, method, request_path, body, access);
  return envelope_outcome(reply, credentials, bitget_succeeded, "msg", "code");
}

PrivateResult _bybit_request(const ExchangeCredentials& credentials, std::string_view method, std::string_view path,
                             const core::Fields& params, const std::optional<ordered_json>& body,
                             const ExchangeAccess& access) {
  const auto reply = bybit_send(credentials, method, path, params, body, access, /*with_content_type=*/true);
  return envelope_outcome(reply, credentials, bybit_succeeded, "retMsg", "retCode");
}

core::HttpResponse gate_private_request(std::string_view api_key, std::string_view secret_key, std::string_view method,
                                        std::string_view path, const core::Fields& params,
                                        const std::optional<ordered_json>& body, std::chrono::milliseconds timeout,
                                        const ExchangeAccess& access) {
  const std::string verb = upper_method(method);
  if (verb != "GET" && verb != "POST") {
    throw std::invalid_argument(fmt::format("지원하지 않는 HTTP method: {}", method));
  }
  const std::string full_path = gate_full_path(path);
  const std::string query = form_encode(params);
  const std::string body_text = body ? core::json_body_text(*body) : std::string();

  core::HttpRequest request;
  request.method = verb;
  request.url = gate_origin(access.hosts().gate) + full_path;
  if (!query.empty()) request.url += "?" + query;
  request.headers = gate_auth_headers(api_key, secret_key, verb, full_path, query, verb == "GET" ? "" : body_text);
  if (verb == "POST") request.body = body_text;
  request.timeout = timeout;
  request.redirects = core::RedirectPolicy::refuse;
  request.resend = resend_policy(verb);
  return access.http().send(request);
}

PrivateResult parse_gate_response(const core::HttpResponse& reply) {
  json payload = core::parse_json_or_discarded<json>(reply.body);
  if (payload.is_discarded()) {
    return {false, fmt::format("JSON 파싱 실패 (HTTP {})", reply.status), json(reply.body)};
  }
  if (reply.status < 400) return {true, "OK", std::move(payload)};
  if (payload.is_object()) {
    std::string message = first_text(payload, {"message", "detail", "label"});
    if (message.empty()) message = payload.dump();
    return {false, std::move(message), std::move(payload)};
  }
  return {false, fmt::format("HTTP {}", reply.status), std::move(payload)};
}

// ---- Balances --------------------------------------------------------------------------------

PrivateResult fetch_exchange_assets(std::string_view exchange, const ExchangeCredentials& credentials,
                                    const ExchangeAccess& access) {
  if (is_blank(credentials.api_key) || is_blank(credentials.secret_key)) {
    return {false, "API Key / Secret Key를 입력하세요.", nullptr};
  }
  if (exchange == "bitget" && is_blank(credentials.passphrase)) return {false, "Bitget Passphrase를 입력하세요.", nullptr};
  try {
    if (exchange == "bitget") return fetch_bitget_assets(credentials, access);
    if (exchange == "bybit") return fetch_bybit_assets(credentials, access);
    if (exchange == "gate") return fetch_gate_assets(credentials, access);
  } catch (const core::RequestError& error) {
    return {false, redact(fmt::format("연결 실패: {}", error.what()), credentials), nullptr};
  }
  return {false, fmt::format("지원하지 않는 거래소: {}", exchange), nullptr};
}

std::pair<bool, std::string> verify_exchange_credentials(std::string_view exchange,
                                                         const ExchangeCredentials& credentials,
                                                         const ExchangeAccess& access) {
  PrivateResult result = fetch_exchange_assets(exchange, credentials, access);
  if (result.ok) return {true, "연결 성공"};
  return {false, std::move(result.message)};
}

std::optional<ExchangeAssetSnapshot> parse_exchange_assets(std::string_view exchange, const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  if (exchange == "bitget") return parse_bitget_assets(payload);
  if (exchange == "bybit") return parse_bybit_assets(payload);
  if (exchange == "gate") return parse_gate_assets(payload);
  return std::nullopt;
}

std::string exchange_status_label(std::string_view exchange, const ExchangeCredentials& credentials) {
  return fmt::format("{}: {}", settings::exchange_label(exchange), is_configured(exchange, credentials) ? "설정됨" : "미설정");
}

}  // namespace kestovan::exchange
