#include "exchange/positions.hpp"

#include "market/futures_exchanges.hpp"

namespace kestovan::exchange {

namespace {

// How far short of a TP/SL level a close may fill and still count as that trigger's: 0.1 %.
constexpr double TRIGGER_SLACK = 0.001;

}  // namespace

PositionKey position_key(Exchange exchange, std::string_view symbol, Side side) {
  return {exchange, normalize_position_symbol(symbol), side};
}

CloseResult close_position(Exchange exchange, const ExchangeCredentials& credentials, std::string_view symbol,
                           Side side, double quantity, std::string_view market, const ExchangeAccess& access) {
  const std::string contract = market.empty() ? market::to_market(exchange, symbol) : std::string(market);
  CloseResult result;
  try {
    result = futures_account(exchange).close_position(contract, side, quantity, credentials, access);
  } catch (const core::RequestError& error) {
    result = {exchange, false, error.what(), {}, side, std::nullopt};
  }
  result.exchange = exchange;
  result.symbol = std::string(symbol);
  result.side = side;
  return result;
}

std::optional<ExchangeClose> find_exchange_close(Exchange exchange, const ExchangeCredentials& credentials,
                                                 std::string_view market, Side side,
                                                 std::chrono::system_clock::time_point since,
                                                 std::optional<double> tp_price, std::optional<double> sl_price,
                                                 const ExchangeAccess& access) {
  const FuturesAccount& account = futures_account(exchange);
  const std::string contract(market);
  std::optional<ClosedPositionRecord> found;
  for (const auto& record : account.closed_positions(contract, since, credentials, access)) {
    if (record.side == side && record.closed_at >= since) found = record;  // newest first: the oldest wins
  }
  if (!found) return std::nullopt;
  ExchangeClose close{found->exit_price, found->closed_at, "sync"};
  if (found->trigger == CloseTrigger::take_profit) close.exit_reason = "take_profit";
  if (found->trigger == CloseTrigger::stop_loss) close.exit_reason = "stop_loss";
  if (found->trigger != CloseTrigger::unknown) return close;
  // A trigger fills at its level or beyond it (a stop at market slips past it, and the mark
  // price that fires it may stand a little from the last price that fills it).
  const auto reached = [&](std::optional<double> level, bool upwards) {
    if (!level || !(*level > 0.0)) return false;
    const double slack = *level * TRIGGER_SLACK;
    return upwards ? close.exit_price >= *level - slack : close.exit_price <= *level + slack;
  };
  const bool is_short = side == Side::SHORT;
  if (reached(tp_price, !is_short)) {
    close.exit_reason = "take_profit";
  } else if (reached(sl_price, is_short)) {
    close.exit_reason = "stop_loss";
  }
  return close;
}

namespace {

PositionQuery query_exchange(Exchange exchange, const ExchangeCredentials& credentials, const ExchangeAccess& access) {
  const FuturesAccount& account = futures_account(exchange);
  if (!account.is_configured(credentials)) return {exchange, {}, "API 키 없음"};
  try {
    return {exchange, account.open_positions(credentials, access), std::nullopt};
  } catch (const core::RequestError& error) {
    return {exchange, {}, error.what()};
  }
}

}  // namespace

std::vector<OpenPosition> fetch_open_positions(Exchange exchange, const ExchangeCredentials& credentials,
                                               const ExchangeAccess& access) {
  return query_exchange(exchange, credentials, access).positions;
}

std::vector<PositionQuery> query_open_positions(const ExchangeCredentialsStore& store,
                                                const std::optional<std::vector<Exchange>>& exchanges,
                                                const ExchangeAccess& access) {
  const std::vector<Exchange> targets = exchanges && !exchanges->empty() ? *exchanges : store.configured_exchanges();
  std::vector<PositionQuery> queries;
  for (const auto exchange : targets) queries.push_back(query_exchange(exchange, store.get(exchange), access));
  return queries;
}

std::vector<OpenPosition> fetch_all_open_positions(const ExchangeCredentialsStore& store,
                                                   const std::optional<std::vector<Exchange>>& exchanges,
                                                   const ExchangeAccess& access) {
  std::vector<OpenPosition> all;
  for (auto& query : query_open_positions(store, exchanges, access)) {
    all.insert(all.end(), std::make_move_iterator(query.positions.begin()),
               std::make_move_iterator(query.positions.end()));
  }
  return all;
}

std::set<PositionKey> open_position_keys(const std::vector<OpenPosition>& positions) {
  std::set<PositionKey> keys;
  for (const auto& position : positions) {
    if (!(position.quantity > 0.0)) continue;
    const std::string symbol =
        position.symbol.empty() ? normalize_position_symbol({}, position.market) : position.symbol;
    keys.insert(position_key(position.exchange, symbol, position.side));
  }
  return keys;
}

}  // namespace kestovan::exchange
