#pragma once
// API key sets of the three futures exchanges, the signing of private requests, and the
// USDT futures balance of each exchange. The signed routines here are the only way the
// order code talks to the exchanges' private interfaces.
//
// Secrets: no key, secret, passphrase or signature ever appears in a message, log line or
// exception text produced here.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/http.hpp"

namespace kestovan::exchange {

// Bitget's USDT futures account request, query included (balances and the position mode).
inline constexpr std::string_view BITGET_ACCOUNTS_REQUEST = "/api/v2/mix/account/accounts?productType=USDT-FUTURES";

struct ExchangeCredentials {
  std::string api_key;
  std::string secret_key;
  std::string passphrase;  // Bitget only

  bool operator==(const ExchangeCredentials&) const = default;
};

// Key and secret non-blank after trimming; for "bitget" the passphrase too.
bool is_configured(std::string_view exchange, const ExchangeCredentials& credentials);

// Always holds an entry for each catalogue exchange ("bitget", "bybit", "gate").
class ExchangeCredentialsStore {
 public:
  ExchangeCredentialsStore();
  // The entry, created empty when the key has none.
  ExchangeCredentials& get(std::string_view exchange);
  const ExchangeCredentials& get(std::string_view exchange) const;  // an empty set when missing
  void set(std::string_view exchange, ExchangeCredentials credentials);
  bool is_configured(std::string_view exchange) const;
  // Catalogue keys whose entries are configured, in catalogue order.
  std::vector<std::string> configured_exchanges() const;

  bool operator==(const ExchangeCredentialsStore&) const = default;

 private:
  std::map<std::string, ExchangeCredentials, std::less<>> entries_;
};

std::filesystem::path DEFAULT_CREDENTIALS_PATH();  // state/exchange_api_keys.json
// Never throws: an unusable file reads as the empty store.
ExchangeCredentialsStore load_exchange_credentials(const std::filesystem::path& path = DEFAULT_CREDENTIALS_PATH());
// Owner read/write only from creation; atomic. Throws core::FileWriteError.
std::filesystem::path save_exchange_credentials(const ExchangeCredentialsStore& store,
                                                const std::filesystem::path& path = DEFAULT_CREDENTIALS_PATH());

// Where private requests go. A null session means the calling thread's own session (one
// per thread); null endpoints mean core::endpoints().
struct ExchangeAccess {
  core::HttpSession* session = nullptr;
  const core::Endpoints* endpoints = nullptr;

  core::HttpSession& http() const;
  const core::Endpoints& hosts() const;
};

// The outcome of a private request that got an answer: a success flag, a short message
// (the exchange's own error text where it gives one) and the decoded reply (or its raw
// text when it is not JSON; null when there was none).
struct PrivateResult {
  bool ok = false;
  std::string message;
  nlohmann::json payload;
};

struct ExchangeAssetSnapshot {
  std::string currency = "USDT";
  std::optional<double> total;
  std::optional<double> available;

  bool operator==(const ExchangeAssetSnapshot&) const = default;
};

// Base64 HMAC-SHA256 of timestamp + METHOD + request path (with "?query") + body.
std::string _bitget_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                         std::string_view request_path, std::string_view body);
// Lower-case hex HMAC-SHA256 of the payload.
std::string _bybit_sign(std::string_view secret_key, std::string_view payload);
// (timestamp, lower-case hex HMAC-SHA512 signature) of METHOD\npath\nquery\nsha512(body)\ntimestamp.
std::pair<std::string, std::string> gate_sign(std::string_view secret_key, std::string_view method,
                                              std::string_view request_path, std::string_view query_string,
                                              std::string_view body);
core::Fields gate_auth_headers(std::string_view api_key, std::string_view secret_key, std::string_view method,
                               std::string_view request_path, std::string_view query_string, std::string_view body);

// Signed requests. Transport failures throw core::RequestError; any answer is a result.
// Bitget: a "?query" in the request path is sent and signed exactly as given. Bybit: GET
// parameters are sorted by name and form-encoded; other methods send the body (an empty
// object when none is given). Time-out 15 s. Messages built from a reply never carry the
// key, secret or passphrase (an exchange that quotes them back gets them masked).
PrivateResult _bitget_request(const ExchangeCredentials& credentials, std::string_view method,
                              std::string_view request_path, const std::optional<nlohmann::ordered_json>& body = {},
                              const ExchangeAccess& access = {});
PrivateResult _bybit_request(const ExchangeCredentials& credentials, std::string_view method, std::string_view path,
                             const core::Fields& params = {}, const std::optional<nlohmann::ordered_json>& body = {},
                             const ExchangeAccess& access = {});
// Gate: GET and POST only (std::invalid_argument "지원하지 않는 HTTP method: …" otherwise);
// parameters form-encoded in the given order; always the primary host (Endpoints::gate).
// The raw reply, error statuses included; parse_gate_response reads it.
core::HttpResponse gate_private_request(std::string_view api_key, std::string_view secret_key, std::string_view method,
                                        std::string_view path, const core::Fields& params = {},
                                        const std::optional<nlohmann::ordered_json>& body = {},
                                        std::chrono::milliseconds timeout = std::chrono::seconds{15},
                                        const ExchangeAccess& access = {});
PrivateResult parse_gate_response(const core::HttpResponse& reply);

// The USDT futures account of one exchange. Never throws: transport failures come back as
// "연결 실패: {error}".
PrivateResult fetch_exchange_assets(std::string_view exchange, const ExchangeCredentials& credentials,
                                    const ExchangeAccess& access = {});
// (true, "연결 성공") or (false, the fetch's message).
std::pair<bool, std::string> verify_exchange_credentials(std::string_view exchange,
                                                         const ExchangeCredentials& credentials,
                                                         const ExchangeAccess& access = {});
std::optional<ExchangeAssetSnapshot> parse_exchange_assets(std::string_view exchange, const nlohmann::json& payload);
// "Bitget: 설정됨" / "Bitget: 미설정"
std::string exchange_status_label(std::string_view exchange, const ExchangeCredentials& credentials);

}  // namespace kestovan::exchange
