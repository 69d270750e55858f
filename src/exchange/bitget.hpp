#pragma once
// Bitget's USDT-M futures account (v2 mix): its paths, request signing, replies and texts.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "exchange/futures_account.hpp"

namespace kestovan::exchange {

// Base64 HMAC-SHA256 of timestamp + METHOD + request path (with "?query") + body.
std::string bitget_sign(std::string_view secret_key, std::string_view timestamp, std::string_view method,
                        std::string_view request_path, std::string_view body);

// A signed request. A "?query" in the request path is sent and signed exactly as given.
// Time-out 15 s. Transport failures throw core::RequestError; any answer is a result whose
// message never carries the key, secret or passphrase.
PrivateResult bitget_request(const ExchangeCredentials& credentials, std::string_view method,
                             std::string_view request_path, const std::optional<nlohmann::ordered_json>& body,
                             const ExchangeAccess& access);

class BitgetAccount final : public FuturesAccount {
 public:
  Exchange exchange() const override { return Exchange::BITGET; }
  // The passphrase is part of a Bitget key set.
  std::optional<std::string> missing_key(const ExchangeCredentials& credentials) const override;
  PrivateResult fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  std::optional<ExchangeAssetSnapshot> parse_assets(const nlohmann::json& payload) const override;
  double fetch_mark_price(const std::string& market, const ExchangeAccess& access) const override;
  ContractSpecs fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const override;
  // Hedge accounts (the default) name the position with `side`; one-way accounts take the
  // direction and name the TP/SL position buy/sell. The mode is read first and decides both.
  ShortEntryResult place_entry(const ShortEntryPlan& plan, Side side, const ExchangeCredentials& credentials,
                               const ExchangeAccess& access) const override;
  // The close is shaped for the account's position mode (hedge: side names the position;
  // one-way: opposite side, reduce-only), read from the accounts reply first; when the mode
  // cannot be read nothing is sent.
  CloseResult close_position(const std::string& market, Side side, double quantity,
                             const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  std::vector<OpenPosition> open_positions(const ExchangeCredentials& credentials,
                                           const ExchangeAccess& access) const override;
  // order/detail by clientOid; 40109 reads as an order not known yet.
  OrderLookup look_up_order(const std::string& market, const std::string& client_id,
                            const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  // position/history-position: holdSide, closeAvgPrice, uTime (ms).
  std::vector<ClosedPositionRecord> closed_positions(const std::string& market,
                                                     std::chrono::system_clock::time_point since,
                                                     const ExchangeCredentials& credentials,
                                                     const ExchangeAccess& access) const override;
};

}  // namespace kestovan::exchange
