#include "exchange/order_plan.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "exchange/reply_fields.hpp"

namespace kestovan::exchange {

ShortEntryResult from_plan(const ShortEntryPlan& plan, bool ok, std::string message, std::string order_id) {
  ShortEntryResult result;
  result.exchange = plan.exchange;
  result.ok = ok;
  result.message = std::move(message);
  result.market = plan.market;
  result.order_id = std::move(order_id);
  result.entry_price = plan.entry_price;
  result.quantity = plan.quantity;
  result.tp_price = plan.tp_price;
  result.sl_price = plan.sl_price;
  result.notional_usdt = plan.notional_usdt;
  result.estimated_notional_usdt = plan.estimated_notional_usdt();
  result.contract_multiplier = plan.contract_multiplier;
  return result;
}

std::optional<std::string> oversize_refusal(const ShortEntryPlan& plan) {
  if (!(plan.estimated_notional_usdt() > SIZE_CHECK_FACTOR * plan.notional_usdt)) return std::nullopt;
  return fmt::format("수량 오류: 예상 {:.1f} USDT (목표 {} USDT, 계약배수 {})", plan.estimated_notional_usdt(),
                     core::format_general(plan.notional_usdt), core::format_general(plan.contract_multiplier));
}

std::string client_order_id() {
  std::string id = core::uuid4();
  std::erase(id, '-');
  return id;
}

core::RequestError no_price(Exchange exchange) {
  return core::RequestError(core::RequestErrorKind::service,
                            fmt::format("{} 시세 없음", settings::display_label(exchange)));
}

OrderFill lost_order_fill(const ShortEntryPlan& plan, std::string order_id, std::optional<double> filled,
                          std::optional<double> price, const core::RequestError& lost) {
  if (!filled || !std::isfinite(*filled) || !(*filled > 0.0)) throw lost;
  OrderFill fill;
  fill.order_id = std::move(order_id);
  fill.quantity = *filled;
  fill.price = price && std::isfinite(*price) && *price > 0.0 ? *price : plan.entry_price;
  return fill;
}

ShortEntryPlan as_filled(ShortEntryPlan plan, const OrderFill& fill) {
  plan.quantity = fill.quantity;
  plan.entry_price = fill.price;
  return plan;
}

core::HttpResponse public_get(const ExchangeAccess& access, const std::string& url, const core::Fields& query,
                              std::chrono::milliseconds timeout) {
  core::HttpRequest request;
  request.url = url;
  request.query = query;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = timeout;
  return access.http().send(request);
}

double positive_price(Exchange exchange, const nlohmann::json& row, const char* member) {
  const auto price = given_number(row, member);
  if (!price || !std::isfinite(*price) || !(*price > 0.0)) throw no_price(exchange);
  return *price;
}

CloseResult close_outcome(Exchange exchange, bool closed, const PrivateResult& reply) {
  CloseResult result;
  result.exchange = exchange;
  result.ok = closed;
  result.message = reply.message;
  if (closed && result.message.empty()) result.message = "closed";
  return result;
}

double listed_size(const nlohmann::json& value) {
  if (value.is_null()) return 0.0;
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return 0.0;
  const auto number = reply_number(value);
  if (!number) throw std::invalid_argument(fmt::format("포지션 수량을 읽을 수 없습니다: {}", value.dump()));
  return *number;
}

OpenPosition listed_position(Exchange exchange, Side side, double quantity, std::string market) {
  return {exchange, normalize_position_symbol({}, market), side, quantity, std::move(market)};
}

}  // namespace kestovan::exchange
