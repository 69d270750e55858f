/*
 * Turns a symbol, margin, leverage and TP/SL percentages into an order plan and hands it to the
 * venue's FuturesAccount. build_plan is the one path for both sides: it maps the symbol to the
 * venue's market, takes the given or last traded price, fetches the contract steps, sizes the
 * quantity and derives the TP/SL prices. The public plan builders only fix the side. open_position
 * builds the plan and attaches the caller's order id, then returns the plan as a dry-run result or
 * calls place_entry; a RequestError from either step becomes a failed result.
 */
#include "exchange/futures_trading.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "core/text.hpp"
#include "exchange/order_plan.hpp"
#include "market/futures_exchanges.hpp"

namespace kestovan::exchange {

namespace {

// The price is checked before the contract specs are fetched, so a missing price fails without the
// second request. Both requests' RequestErrors pass through to the caller.
ShortEntryPlan build_plan(Side side, Exchange exchange, std::string_view symbol, double margin_usdt, int leverage,
                          double tp_pct, double sl_pct, std::optional<double> entry_price,
                          const ExchangeAccess& access) {
  const FuturesAccount& account = futures_account(exchange);
  const std::string market = market::to_market(exchange, symbol);
  // A caller's entry_price is used as it stands; without one, the venue's last traded price is
  // fetched.
  const double price = entry_price ? *entry_price : account.fetch_mark_price(market, access);
  // Sizing divides by the price, and TP/SL built on 0 would sit on the wrong side.
  if (!std::isfinite(price) || !(price > 0.0)) throw no_price(exchange);
  // Notional is margin times leverage, e.g. 10 USDT × 10 = 100 USDT.
  const double notional = margin_usdt * leverage;
  const ContractSpecs specs = account.fetch_contract_specs(market, access);

  ShortEntryPlan plan;
  plan.exchange = exchange;
  plan.symbol = std::string(symbol);
  plan.market = market;
  plan.margin_usdt = margin_usdt;
  plan.leverage = leverage;
  plan.notional_usdt = notional;
  plan.entry_price = price;
  plan.contract_multiplier = specs.contract_multiplier;
  // The quantity comes out in the exchange's unit: 100 USDT at 0.5 with multiplier 1 gives 200
  // coins, while a Gate contract of 10 coins gives 100 / 5 = 20 contracts.
  const double raw = notional / (price * specs.contract_multiplier);
  // The minimum quantity is a floor, so a small margin can be lifted above its target, e.g. raw
  // 0.3 with minimum 1 becomes 1.
  plan.quantity = std::max(round_down(raw, specs.quantity_step), specs.min_quantity);
  // Contract steps that size no real order (a multiplier of 0 gives an infinite quantity,
  // a negative one a negative value) must not reach the exchange: NaN and infinity slip
  // through every later comparison.
  const double value = plan.estimated_notional_usdt();
  if (!std::isfinite(plan.quantity) || !(plan.quantity > 0.0) || !std::isfinite(value) || !(value > 0.0)) {
    throw core::RequestError(
        core::RequestErrorKind::service,
        fmt::format("{} 계약 정보 오류: 주문 수량 {} (계약배수 {})", settings::display_label(exchange),
                    core::format_general(plan.quantity), core::format_general(plan.contract_multiplier)));
  }
  plan.tp_pct = tp_pct;
  plan.sl_pct = sl_pct;
  plan.price_step = specs.price_step;
  // TP/SL are derived here from the reference price and the contract's price step; the Gate entry
  // later rebases them on the fill.
  std::tie(plan.tp_price, plan.sl_price) = tp_sl_prices(side, price, tp_pct, sl_pct, specs.price_step);
  return plan;
}

}  // namespace

// The symbol-to-market mapping happens here, so callers pass tickers.
double fetch_mark_price(Exchange exchange, std::string_view symbol, const ExchangeAccess& access) {
  return futures_account(exchange).fetch_mark_price(market::to_market(exchange, symbol), access);
}

ContractSpecs fetch_contract_specs(Exchange exchange, std::string_view symbol, const ExchangeAccess& access) {
  return futures_account(exchange).fetch_contract_specs(market::to_market(exchange, symbol), access);
}

ShortEntryPlan build_short_entry_plan(Exchange exchange, std::string_view symbol, double margin_usdt, int leverage,
                                      double tp_pct, double sl_pct, std::optional<double> entry_price,
                                      const ExchangeAccess& access) {
  return build_plan(Side::SHORT, exchange, symbol, margin_usdt, leverage, tp_pct, sl_pct, entry_price, access);
}

ShortEntryPlan build_long_entry_plan(Exchange exchange, std::string_view symbol, double margin_usdt, int leverage,
                                     double tp_pct, double sl_pct, std::optional<double> entry_price,
                                     const ExchangeAccess& access) {
  return build_plan(Side::LONG, exchange, symbol, margin_usdt, leverage, tp_pct, sl_pct, entry_price, access);
}

std::string new_entry_client_id(Exchange exchange, Side side) {
  return futures_account(exchange).new_entry_client_id(side);
}

ShortEntryResult open_position(Exchange exchange, const ExchangeCredentials& credentials, Side side,
                               std::string_view symbol, double margin_usdt, int leverage, double tp_pct, double sl_pct,
                               OrderMode mode, const ExchangeAccess& access, const EntryOrderId& order_id) {
  const bool dry_run = mode == OrderMode::dry_run;
  const auto failed = [&](std::string message) {
    ShortEntryResult result;
    result.exchange = exchange;
    result.ok = false;
    result.message = std::move(message);
    result.dry_run = dry_run;
    return result;
  };
  ShortEntryPlan plan;
  try {
    // No entry price is passed, so an entry always sizes from the last traded price.
    plan = build_plan(side, exchange, symbol, margin_usdt, leverage, tp_pct, sl_pct, std::nullopt, access);
  } catch (const core::RequestError& error) {
    return failed(error.what());
  }
  plan.client_id = order_id.client_id;
  // Resuming needs a non-empty id, since without one there is nothing to ask the exchange for.
  plan.resume = order_id.resume && !order_id.client_id.empty();
  plan.resend_if_absent = order_id.resend_if_absent;
  if (dry_run) {
    // A dry run stops before any order: the credentials go unused and the plan's values are the
    // result.
    ShortEntryResult result = from_plan(plan, true, "DRY-RUN");
    result.dry_run = true;
    return result;
  }
  try {
    ShortEntryResult result = futures_account(exchange).place_entry(plan, side, credentials, access);
    // reference_price keeps the sizing price even when the venue reports a different fill price.
    result.reference_price = plan.entry_price;
    return result;
  } catch (const core::RequestError& error) {
    return failed(error.what());
  }
}

ShortEntryResult open_short_position(Exchange exchange, const ExchangeCredentials& credentials, std::string_view symbol,
                                     double margin_usdt, int leverage, double tp_pct, double sl_pct, OrderMode mode,
                                     const ExchangeAccess& access) {
  // The default EntryOrderId has an empty client_id, so the venue makes its own id and nothing is
  // resumed.
  return open_position(exchange, credentials, Side::SHORT, symbol, margin_usdt, leverage, tp_pct, sl_pct, mode, access);
}

ShortEntryResult open_long_position(Exchange exchange, const ExchangeCredentials& credentials, std::string_view symbol,
                                    double margin_usdt, int leverage, double tp_pct, double sl_pct, OrderMode mode,
                                    const ExchangeAccess& access) {
  return open_position(exchange, credentials, Side::LONG, symbol, margin_usdt, leverage, tp_pct, sl_pct, mode, access);
}

}  // namespace kestovan::exchange
