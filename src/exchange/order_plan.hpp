#pragma once
// What every venue's entry flow shares: results built from a plan, the size check before
// an order, our own order ids, and the fill of an order whose answer was lost.

#include <optional>
#include <string>

#include "core/http.hpp"
#include "exchange/futures_account.hpp"

namespace kestovan::exchange {

// A result carrying every plan field.
ShortEntryResult from_plan(const ShortEntryPlan& plan, bool ok, std::string message, std::string order_id = {});

// The refusal of a plan worth more than SIZE_CHECK_FACTOR × its target (the minimum
// quantity wins over the target when sizing), checked just before the order.
std::optional<std::string> oversize_refusal(const ShortEntryPlan& plan);

// Our own id of a Bitget or Bybit entry order (clientOid, orderLinkId), so that an order
// whose answer never came can be asked for: 32 hex digits, within both exchanges' limits.
std::string client_order_id();

// "{Exchange} 시세 없음" as a service RequestError.
core::RequestError no_price(Exchange exchange);

// What an entry order really filled, in the exchange's unit and at its average price.
struct OrderFill {
  std::string order_id;
  double quantity = 0.0;
  double price = 0.0;
};

// The order request failed in transport: the order may or may not be on the exchange, and a
// position of that market and side proves nothing (an earlier trade's, or one opened by
// hand). The venue asked for the order by our own id and read what filled and at what
// price: what filled of it, whole or in part, makes the entry. Nothing filled (or an
// unknown order) throws `lost` again; the price falls back to the plan's.
OrderFill lost_order_fill(const ShortEntryPlan& plan, std::string order_id, std::optional<double> filled,
                          std::optional<double> price, const core::RequestError& lost);

// The plan as its order really filled.
ShortEntryPlan as_filled(ShortEntryPlan plan, const OrderFill& fill);

// A public GET with the JSON Accept header.
core::HttpResponse public_get(const ExchangeAccess& access, const std::string& url, const core::Fields& query,
                              std::chrono::milliseconds timeout);
// The row's price member when it is a finite number above 0, else the exchange's "시세 없음".
double positive_price(Exchange exchange, const nlohmann::json& row, const char* member);

// A close that `closed` (or found nothing left to close) with the reply's message ("closed"
// when it has none).
CloseResult close_outcome(Exchange exchange, bool closed, const PrivateResult& reply);

// A listed position's size member: 0 when null or empty text; a value that is there but no
// number is a damaged reply and throws std::invalid_argument.
double listed_size(const nlohmann::json& value);
// A listed position with its symbol normalised from the market.
OpenPosition listed_position(Exchange exchange, Side side, double quantity, std::string market);

}  // namespace kestovan::exchange
