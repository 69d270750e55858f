#pragma once
// The USDT futures balance of an exchange account, and the key check built on it.

#include <optional>

#include <nlohmann/json.hpp>

#include "exchange/futures_account.hpp"

namespace kestovan::exchange {

// The USDT futures account of one exchange. Never throws: an incomplete key set asks for
// what it lacks, and transport failures come back as "연결 실패: {error}".
PrivateResult fetch_exchange_assets(Exchange exchange, const ExchangeCredentials& credentials,
                                    const ExchangeAccess& access);
// (true, "연결 성공") or (false, the fetch's message).
Outcome verify_exchange_credentials(Exchange exchange, const ExchangeCredentials& credentials,
                                    const ExchangeAccess& access);
// The figures of a successful balance payload; absent when it holds no account.
std::optional<ExchangeAssetSnapshot> parse_exchange_assets(Exchange exchange, const nlohmann::json& payload);

}  // namespace kestovan::exchange
