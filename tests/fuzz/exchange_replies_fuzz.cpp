// Exchange answers: the reply field readers every venue uses on its JSON bodies.
#include "exchange/daily_trade_basis.hpp"
#include "exchange/order_plan.hpp"
#include "exchange/reply_fields.hpp"
#include "fuzz_input.hpp"

#include <stdexcept>

using namespace kestovan;

// Every reply field reader runs on one parsed input; only listed_size may throw.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  (void)exchange::parse_weight_pct(text);
  (void)exchange::contains_lower(text, {"insufficient", "balance"});
  // Parsed as plain nlohmann::json, the type these readers take.
  const auto reply = fuzz::json_of<nlohmann::json>(text);
  if (reply.is_discarded()) return 0;
  // Each reader runs on the reply and on its "result" and "data" members, which member_or_empty
  // gives as empty when absent.
  for (const auto* value :
       {&reply, &exchange::member_or_empty(reply, "result"), &exchange::member_or_empty(reply, "data")}) {
    (void)exchange::reply_number(*value);
    (void)exchange::balance_number(*value);
    (void)exchange::given_number(*value, "size");
    (void)exchange::first_usable_balance(*value, {"availableBalance", "available", "walletBalance"});
    (void)exchange::currency_of(*value, "coin");
    (void)exchange::id_text(*value, "orderId");
    (void)exchange::first_text(*value, {"msg", "message", "retMsg"});
    (void)exchange::reply_text(*value, "message");
    (void)exchange::first_object(*value);
    // The first row, from the value itself and from a nested "list".
    const auto row = exchange::first_row(*value);
    (void)exchange::first_row(exchange::member_or_empty(*value, "list"));
    // The row's "size" and the row as a whole both go to listed_size.
    try {
      (void)exchange::listed_size(exchange::member_or_empty(row, "size"));
      (void)exchange::listed_size(row);
    } catch (const std::invalid_argument&) {
      // A size that is there but no number is refused, as documented.
    }
  }
  return 0;
}
