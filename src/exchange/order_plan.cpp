#include "exchange/order_plan.hpp"

#include <cmath>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "exchange/order_numbers.hpp"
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
  result.reference_price = plan.entry_price;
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

std::optional<std::string> unclear_reason(const PrivateResult& reply, bool known_shape) {
  if (reply.status >= 500) return reply.message;
  if (known_shape) return std::nullopt;
  if (!reply.ok && !reply.payload.is_object()) return reply.message;
  return fmt::format("알 수 없는 주문 응답 (HTTP {}): {}", reply.status, reply.message);
}

OrderFill settle_lost_order(const ShortEntryPlan& plan, const core::RequestError& lost, core::Sleeper& sleeper,
                            const std::function<OrderLookup()>& ask) {
  std::string unanswered;
  for (int asked = 0; asked < LOST_ORDER_LOOKUPS; ++asked) {
    if (asked > 0) sleeper.sleep_for(LOST_ORDER_PAUSE * asked);
    OrderLookup order;
    try {
      order = ask();
    } catch (const core::RequestError& error) {
      unanswered = error.what();
      continue;
    }
    auto fill = reported_fill(plan, order);
    if (!fill) {
      if (!order.pending) throw lost;
      unanswered.clear();
      continue;
    }
    fill->note = fmt::format("주문 응답 유실 ({}) → 주문 조회로 체결 확인", lost.what());
    return *fill;
  }
  if (unanswered.empty()) throw lost;
  throw core::RequestError(lost.kind(), fmt::format("{} · 주문 확인 실패: {}", lost.what(), unanswered), lost.status());
}

SentOrder send_entry_order(const std::function<PrivateResult()>& send, const AnswerReader& read,
                           const ShortEntryPlan& plan, core::Sleeper& sleeper, const std::function<OrderLookup()>& ask) {
  SentOrder sent;
  if (plan.resume) {
    // Sent before, its answer never read: what the exchange has of it is the entry. Only an
    // order it does not have, or that filled nothing, is sent (again under the same id).
    const core::RequestError unanswered(core::RequestErrorKind::service, "재시작 전 보낸 주문");
    try {
      sent.recovered = settle_lost_order(plan, unanswered, sleeper, ask);
      return sent;
    } catch (const core::RequestError& error) {
      if (std::string_view(error.what()) != unanswered.what()) throw;
    }
    if (!plan.resend_if_absent) {
      throw core::RequestError(core::RequestErrorKind::service, "재시작 전 보낸 주문 — 거래소에 체결 없음, 재주문하지 않음");
    }
  }
  std::optional<core::RequestError> lost;
  try {
    sent.reply = send();
    if (auto reason = read(sent.reply)) {
      const int status = sent.reply.status;
      lost = core::RequestError(status >= 400 ? core::RequestErrorKind::http_status : core::RequestErrorKind::service,
                                std::move(*reason), status >= 400 ? status : 0);
    }
  } catch (const core::RequestError& error) {
    lost = error;
  }
  if (lost) sent.recovered = settle_lost_order(plan, *lost, sleeper, ask);
  return sent;
}

std::optional<OrderFill> fill_of_placed_order(const ShortEntryPlan& plan, core::Sleeper& sleeper,
                                              const std::function<OrderLookup()>& ask,
                                              std::vector<std::string>& warnings) {
  const core::RequestError unknown(core::RequestErrorKind::service, "체결 내역 없음");
  try {
    OrderFill fill = settle_lost_order(plan, unknown, sleeper, ask);
    fill.note.clear();
    return fill;
  } catch (const core::RequestError& error) {
    warnings.push_back(fmt::format("체결 조회 실패 — 계획 가격·수량으로 기록: {}", error.what()));
    return std::nullopt;
  }
}

CloseResult close_with_fill(Exchange exchange, bool closed, const PrivateResult& reply, core::Sleeper& sleeper,
                            const std::function<OrderLookup()>& ask) {
  CloseResult result = close_outcome(exchange, closed, reply);
  if (!reply.ok) return result;
  std::vector<std::string> unused;
  // A plan price of 0 stands for "none": a fill without its own price tells nothing here.
  const auto fill = fill_of_placed_order(ShortEntryPlan{}, sleeper, ask, unused);
  if (fill && fill->price > 0.0) result.fill_price = fill->price;
  return result;
}

std::pair<double, double> tp_sl_prices(Side side, double price, double tp_pct, double sl_pct, double price_step) {
  if (side == Side::SHORT) {
    return {round_to_step(price * (1.0 - tp_pct / 100.0), price_step),
            round_to_step(price * (1.0 + sl_pct / 100.0), price_step)};
  }
  return {round_to_step(price * (1.0 + tp_pct / 100.0), price_step),
          round_to_step(price * (1.0 - sl_pct / 100.0), price_step)};
}

std::optional<std::string> request_error(const std::function<PrivateResult()>& send) {
  try {
    PrivateResult reply = send();
    if (!reply.ok) return std::move(reply.message);
  } catch (const core::RequestError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

std::optional<std::string> with_second_try(const std::function<std::optional<std::string>()>& attempt,
                                           core::Sleeper& sleeper, std::vector<std::string>& warnings,
                                           std::string_view what) {
  const auto first = attempt();
  if (!first) return std::nullopt;
  warnings.push_back(fmt::format("{} 재시도: {}", what, *first));
  sleeper.sleep_for(TPSL_RETRY_PAUSE);
  return attempt();
}

std::optional<OrderFill> reported_fill(const ShortEntryPlan& plan, const OrderLookup& order) {
  if (!order.filled || !std::isfinite(*order.filled) || !(*order.filled > 0.0)) return std::nullopt;
  OrderFill fill;
  fill.order_id = order.order_id;
  fill.quantity = *order.filled;
  fill.price = order.price && std::isfinite(*order.price) && *order.price > 0.0 ? *order.price : plan.entry_price;
  return fill;
}

ShortEntryPlan as_filled(ShortEntryPlan plan, const OrderFill& fill) {
  plan.quantity = fill.quantity;
  plan.entry_price = fill.price;
  return plan;
}

ShortEntryPlan rebased_on_fill(ShortEntryPlan plan, const OrderFill& fill, Side side) {
  plan = as_filled(std::move(plan), fill);
  if (plan.price_step > 0.0) {
    std::tie(plan.tp_price, plan.sl_price) = tp_sl_prices(side, plan.entry_price, plan.tp_pct, plan.sl_pct,
                                                          plan.price_step);
  }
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

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::optional<ClosedPositionRecord> closed_record(Side side, const nlohmann::json& exit_price,
                                                  const nlohmann::json& closed_at, double seconds_per_unit,
                                                  CloseTrigger trigger) {
  const auto price = reply_number(exit_price);
  const auto time = reply_number(closed_at);
  if (!price || !std::isfinite(*price) || !(*price > 0.0)) return std::nullopt;
  if (!time || !std::isfinite(*time) || !(*time > 0.0)) return std::nullopt;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(*time * seconds_per_unit));
  return ClosedPositionRecord{side, *price, std::chrono::system_clock::time_point(since_epoch), trigger};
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
