#pragma once
// What every venue's entry flow shares: results built from a plan, the size check before
// an order, our own order ids, and the fill of an order whose answer was lost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/sleeper.hpp"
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
  std::string note;  // how the fill became known, when its answer was lost
};

// Why the answer to an entry order does not tell whether the order was taken; absent when it
// tells (the order was placed, or clearly refused). Each venue reads its own answers.
using AnswerReader = std::function<std::optional<std::string>(const PrivateResult&)>;

// The reading every venue's AnswerReader rests on. A server error (5xx) tells nothing, nor
// does a body that is no JSON object: a gateway can fail after the order reached the book,
// and a mangled body may hide a filled order. Otherwise the answer tells only in a shape the
// venue knows (`known_shape`: its success, or a refusal with a code of the expected type);
// a success code of another type must not make a filled order a failed entry.
std::optional<std::string> unclear_reason(const PrivateResult& reply, bool known_shape);

// An order whose answer was lost or unclear is asked for up to this many times, pausing
// LOST_ORDER_PAUSE times the number of questions already asked in between: 5 s in all.
inline constexpr int LOST_ORDER_LOOKUPS = 5;
inline constexpr core::Seconds LOST_ORDER_PAUSE{0.5};

// The order request failed in transport, or its answer was unclear: the order may or may not
// be on the exchange, and a position of that market and side proves nothing (an earlier
// trade's, or one opened by hand). `ask` asks the exchange for the order by our own id (it
// throws RequestError when the question gets no usable answer): what filled of it, whole or
// in part, makes the entry, at its average price (else the plan's). An order that finished
// with nothing filled throws `lost` again at once. An unanswered question, or an order the
// exchange does not know yet (pending), is asked again; after the last question `lost` is
// thrown again when that question found nothing, and with "주문 확인 실패" and its error when
// it got no answer.
OrderFill settle_lost_order(const ShortEntryPlan& plan, const core::RequestError& lost, core::Sleeper& sleeper,
                            const std::function<OrderLookup()>& ask);

// An entry order as sent: its answer, or — when that was lost or `read` finds it unclear —
// the fill the exchange reported when asked for the order (settle_lost_order, which throws
// when nothing filled or it could not be told). A plan to resume asks first and sends only
// when the exchange has nothing of the order and the plan allows it; otherwise that, and a
// question that gets no answer, throw.
struct SentOrder {
  PrivateResult reply;
  std::optional<OrderFill> recovered;
};
SentOrder send_entry_order(const std::function<PrivateResult()>& send, const AnswerReader& read,
                           const ShortEntryPlan& plan, core::Sleeper& sleeper, const std::function<OrderLookup()>& ask);

// The error text of a request: its message when refused, the transport error's text when it
// got no answer; absent when it succeeded.
std::optional<std::string> request_error(const std::function<PrivateResult()>& send);

// A TP/SL request (`attempt` gives its error text, absent on success) that failed is sent
// once more after TPSL_RETRY_PAUSE; the first failure is noted in `warnings` as "{what}
// 재시도: {error}". The error of the second try, when it failed too.
inline constexpr core::Seconds TPSL_RETRY_PAUSE{0.5};
std::optional<std::string> with_second_try(const std::function<std::optional<std::string>()>& attempt,
                                           core::Sleeper& sleeper, std::vector<std::string>& warnings,
                                           std::string_view what);

// What an acknowledged order filled, asked for as a lost one is (settle_lost_order's bounded
// questions): absent, with a warning naming why, when the exchange could not tell; the caller
// then keeps the plan's price and quantity.
std::optional<OrderFill> fill_of_placed_order(const ShortEntryPlan& plan, core::Sleeper& sleeper,
                                              const std::function<OrderLookup()>& ask,
                                              std::vector<std::string>& warnings);
// The outcome of a close order (close_outcome) and, when the exchange took it, its average
// fill price asked for by our own id (`ask`); no price when it could not be told.
CloseResult close_with_fill(Exchange exchange, bool closed, const PrivateResult& reply, core::Sleeper& sleeper,
                            const std::function<OrderLookup()>& ask);

// The TP and SL prices of `side` around `price`, rounded to `price_step`.
std::pair<double, double> tp_sl_prices(Side side, double price, double tp_pct, double sl_pct, double price_step);

// What an order reports filled (above 0; nothing when absent), at its average price, else
// at the plan's.
std::optional<OrderFill> reported_fill(const ShortEntryPlan& plan, const OrderLookup& order);

// The plan as its order really filled; TP and SL stay as planned (they went with the order).
ShortEntryPlan as_filled(ShortEntryPlan plan, const OrderFill& fill);
// The plan as its order really filled, with TP and SL moved to the same percentages from the
// fill: for venues that place them after the fill. Without a known tick they stay as planned.
ShortEntryPlan rebased_on_fill(ShortEntryPlan plan, const OrderFill& fill, Side side);

// A public GET with the JSON Accept header.
core::HttpResponse public_get(const ExchangeAccess& access, const std::string& url, const core::Fields& query,
                              std::chrono::milliseconds timeout);
// The row's price member when it is a finite number above 0, else the exchange's "시세 없음".
double positive_price(Exchange exchange, const nlohmann::json& row, const char* member);

// A close that `closed` (or found nothing left to close) with the reply's message ("closed"
// when it has none).
CloseResult close_outcome(Exchange exchange, bool closed, const PrivateResult& reply);

// UTC epoch milliseconds of a time point.
std::int64_t epoch_ms(std::chrono::system_clock::time_point time);
// A closed-position record from a row's exit price and close time (epoch time in units of
// `seconds_per_unit`: 1e-3 for ms, 1 for s); absent when either is missing or not above 0.
std::optional<ClosedPositionRecord> closed_record(Side side, const nlohmann::json& exit_price,
                                                  const nlohmann::json& closed_at, double seconds_per_unit,
                                                  CloseTrigger trigger = CloseTrigger::unknown);

// A listed position's size member: 0 when null or empty text; a value that is there but no
// number is a damaged reply and throws std::invalid_argument.
double listed_size(const nlohmann::json& value);
// A listed position with its symbol normalised from the market.
OpenPosition listed_position(Exchange exchange, Side side, double quantity, std::string market);

}  // namespace kestovan::exchange
