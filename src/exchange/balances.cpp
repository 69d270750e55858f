#include "exchange/balances.hpp"

#include <fmt/format.h>

namespace kestovan::exchange {

PrivateResult fetch_exchange_assets(Exchange exchange, const ExchangeCredentials& credentials,
                                    const ExchangeAccess& access) {
  const FuturesAccount& account = futures_account(exchange);
  if (auto missing = account.missing_key(credentials)) return {false, std::move(*missing), nullptr};
  try {
    return account.fetch_assets(credentials, access);
  } catch (const core::RequestError& error) {
    return {false, redact(fmt::format("연결 실패: {}", error.what()), credentials), nullptr};
  }
}

Outcome verify_exchange_credentials(Exchange exchange, const ExchangeCredentials& credentials,
                                    const ExchangeAccess& access) {
  PrivateResult result = fetch_exchange_assets(exchange, credentials, access);
  if (result.ok) return {true, "연결 성공"};
  return {false, std::move(result.message)};
}

std::optional<ExchangeAssetSnapshot> parse_exchange_assets(Exchange exchange, const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  return futures_account(exchange).parse_assets(payload);
}

}  // namespace kestovan::exchange
