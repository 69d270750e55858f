#pragma once
// Gate's USDT futures account (APIv4): its paths, request signing, replies and texts.
// Private requests always go to the primary host (Endpoints::gate); public ones fall back
// to the futures host as the market data client's do.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "exchange/futures_account.hpp"

namespace kestovan::exchange {

// (timestamp, lower-case hex HMAC-SHA512 signature) of METHOD\npath\nquery\nsha512(body)\ntimestamp.
std::pair<std::string, std::string> gate_sign(std::string_view secret_key, std::string_view method,
                                              std::string_view request_path, std::string_view query_string,
                                              std::string_view body);
core::Fields gate_auth_headers(std::string_view api_key, std::string_view secret_key, std::string_view method,
                               std::string_view request_path, std::string_view query_string, std::string_view body);

// A signed request: GET and POST only (std::invalid_argument "지원하지 않는 HTTP method: …"
// otherwise); parameters form-encoded in the given order; the path with or without the
// /api/v4 prefix. The raw reply, error statuses included; parse_gate_response reads it.
// Transport failures throw core::RequestError.
core::HttpResponse gate_private_request(std::string_view api_key, std::string_view secret_key, std::string_view method,
                                        std::string_view path, const core::Fields& params,
                                        const std::optional<nlohmann::ordered_json>& body,
                                        std::chrono::milliseconds timeout, const ExchangeAccess& access);
PrivateResult parse_gate_response(const core::HttpResponse& reply);

class GateAccount final : public FuturesAccount {
 public:
  Exchange exchange() const override { return Exchange::GATE; }
  PrivateResult fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  std::optional<ExchangeAssetSnapshot> parse_assets(const nlohmann::json& payload) const override;
  double fetch_mark_price(const std::string& market, const ExchangeAccess& access) const override;
  ContractSpecs fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const override;
  // Two-way position mode where Gate allows it, isolated margin and the leverage first;
  // TP/SL as two trigger orders after the entry, both tried whatever the first gives, bound
  // to the position so that they go when it closes. The entry is what the market order
  // filled (`left`, `fill_price`); an order that filled nothing fails it ("체결 없음").
  std::string new_entry_client_id(Side side) const override;
  ShortEntryResult place_entry(const ShortEntryPlan& plan, Side side, const ExchangeCredentials& credentials,
                               const ExchangeAccess& access) const override;
  CloseResult close_position(const std::string& market, Side side, double quantity,
                             const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  std::vector<OpenPosition> open_positions(const ExchangeCredentials& credentials,
                                           const ExchangeAccess& access) const override;
  // orders/{text}; ORDER_NOT_FOUND reads as an order not known yet. The market is not needed.
  OrderLookup look_up_order(const std::string& market, const std::string& client_id,
                            const ExchangeCredentials& credentials, const ExchangeAccess& access) const override;
  // position_close: side, closing price, time (s), and the closing order's text, which names
  // our own TP ("t-tp…") and SL ("t-sl…") trigger orders.
  std::vector<ClosedPositionRecord> closed_positions(const std::string& market,
                                                     std::chrono::system_clock::time_point since,
                                                     const ExchangeCredentials& credentials,
                                                     const ExchangeAccess& access) const override;
};

}  // namespace kestovan::exchange
