#pragma once
// Bybit's USDT perpetual account (v5 linear, unified account): its paths, request signing,
// replies and texts.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "exchange/futures_account.hpp"

namespace kestovan::exchange {

// Lower-case hex HMAC-SHA256 of the payload.
std::string bybit_sign(std::string_view secret_key, std::string_view payload);

// A signed request. GET parameters are sorted by name and form-encoded; other methods send
// the body (an empty object when none is given). Time-out 15 s. Transport failures throw
// core::RequestError; any answer is a result whose message never carries the key or
// secret (an echo of the signed text gets them masked).
PrivateResult bybit_request(const ExchangeCredentials& credentials, std::string_view method, std::string_view path,
                            const core::Fields& params, const std::optional<nlohmann::ordered_json>& body,
                            const ExchangeAccess& access);

class BybitAccount final : public FuturesAccount {
 public:
  Exchange exchange() const override { return Exchange::BYBIT; }
  PrivateResult fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  std::optional<ExchangeAssetSnapshot> parse_assets(const nlohmann::json& payload) const override;
  double fetch_mark_price(const std::string& market, const ExchangeAccess& access) const override;
  ContractSpecs fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const override;
  // Both-sides position mode and the leverage first; TP/SL travel with the order. A short
  // checks the key's trade rights first.
  ShortEntryResult place_entry(const ShortEntryPlan& plan, Side side, const ExchangeCredentials& credentials,
                               const ExchangeAccess& access) const override;
  CloseResult close_position(const std::string& market, Side side, double quantity,
                             const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  std::vector<OpenPosition> open_positions(const ExchangeCredentials& credentials,
                                           const ExchangeAccess& access) const override;
  // order/realtime by orderLinkId; an empty list reads as an order not known yet.
  OrderLookup look_up_order(const std::string& market, const std::string& client_id,
                            const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  // position/closed-pnl: side of the closing order, avgExitPrice, updatedTime (ms).
  std::vector<ClosedPositionRecord> closed_positions(const std::string& market,
                                                     std::chrono::system_clock::time_point since,
                                                     const ExchangeCredentials& credentials,
                                                     const ExchangeAccess& access) const override;
};

}  // namespace kestovan::exchange
