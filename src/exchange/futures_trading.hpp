#pragma once
// Market entries with exchange-side take-profit and stop-loss on the futures exchanges
// (USDT-margined perpetuals), for both sides: the order plan (reference price, contract
// steps, quantity, TP/SL prices), the dry run, and the entry through the venue's account.
//
// Threads: no shared state; any thread may call. Requests go over `access`.
//
// Failures: the plan builders throw core::RequestError (price or contract request). The
// entry operations never throw for it: they return a result with ok false and the error's
// text. Every entry order carries an id of our own; when its answer is lost in transport,
// the exchange is asked for the order by that id, and the entry stands only with what the
// exchange reports filled. No key, secret, passphrase or signature appears in any message.

#include <optional>
#include <string_view>

#include "exchange/futures_account.hpp"
#include "exchange/order_numbers.hpp"

namespace kestovan::exchange {

// The contract's last traded price. Throws RequestError on a failed request, and with
// "{Exchange} 시세 없음" when the reply has no usable price above 0.
double fetch_mark_price(Exchange exchange, std::string_view symbol, const ExchangeAccess& access);
ContractSpecs fetch_contract_specs(Exchange exchange, std::string_view symbol, const ExchangeAccess& access);

// Throws RequestError (see above); a reference price that is not above 0 (given or
// fetched) throws the exchange's "시세 없음" RequestError, and contract steps that give no
// finite quantity and value above 0 "{Exchange} 계약 정보 오류: …". Without `entry_price`
// the last traded price is fetched.
ShortEntryPlan build_short_entry_plan(Exchange exchange, std::string_view symbol, double margin_usdt, int leverage,
                                      double tp_pct, double sl_pct, std::optional<double> entry_price,
                                      const ExchangeAccess& access);
ShortEntryPlan build_long_entry_plan(Exchange exchange, std::string_view symbol, double margin_usdt, int leverage,
                                     double tp_pct, double sl_pct, std::optional<double> entry_price,
                                     const ExchangeAccess& access);

// Opens a position of `side`. Never throws for request failures. OrderMode::dry_run plans
// and sends nothing.
// Our own id of an entry order, and whether it may already have been sent (see
// ShortEntryPlan::resume).
struct EntryOrderId {
  std::string client_id;
  bool resume = false;
  bool resend_if_absent = false;
};
// A fresh id for an entry order on `exchange`.
std::string new_entry_client_id(Exchange exchange, Side side);
ShortEntryResult open_position(Exchange exchange, const ExchangeCredentials& credentials, Side side,
                               std::string_view symbol, double margin_usdt, int leverage, double tp_pct, double sl_pct,
                               OrderMode mode, const ExchangeAccess& access, const EntryOrderId& order_id = {});
ShortEntryResult open_short_position(Exchange exchange, const ExchangeCredentials& credentials, std::string_view symbol,
                                     double margin_usdt, int leverage, double tp_pct, double sl_pct, OrderMode mode,
                                     const ExchangeAccess& access);
ShortEntryResult open_long_position(Exchange exchange, const ExchangeCredentials& credentials, std::string_view symbol,
                                    double margin_usdt, int leverage, double tp_pct, double sl_pct, OrderMode mode,
                                    const ExchangeAccess& access);

}  // namespace kestovan::exchange
