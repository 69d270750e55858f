#include "service/accounts.hpp"

#include "core/clock.hpp"
#include "core/http.hpp"
#include "exchange/balances.hpp"

namespace kestovan::service {

ExchangeCredentialsStore Accounts::reload() {
  application_.strategy_settings().reload();
  return application_.keys().reload();
}

SavedSettings Accounts::save(const ExchangeCredentialsStore& keys, const settings::StrategyTiming& timing,
                             const settings::ExchangePreferences& preferences) {
  SavedSettings saved;
  saved.credentials = application_.keys().save(keys);
  const auto options = application_.strategy_settings().save(timing, preferences);
  saved.preferences = options.preferences;
  saved.strategy_options = options.strategy_options;
  return saved;
}

void Accounts::clear_keys() { application_.keys().save({}); }

std::function<ConnectionTest()> Accounts::connection_test_job(settings::Exchange exchange,
                                                              const ExchangeCredentials& credentials) const {
  return [&runtime = application_.runtime(), exchange, credentials] {
    core::HttpSession session;
    const exchange::Outcome outcome = exchange::verify_exchange_credentials(
        exchange, credentials, exchange::ExchangeAccess{&session, runtime.endpoints, runtime.sleeper});
    return ConnectionTest{outcome.ok, outcome.message};
  };
}

std::function<Balances()> Accounts::balances_job(const std::string& weight_label) const {
  return [&runtime = application_.runtime(), keys = keys(), share = exchange::parse_weight_pct(weight_label),
          basis_path = application_.files().daily_basis] {
    core::HttpSession session;
    const exchange::BasisContext context{exchange::ExchangeAccess{&session, runtime.endpoints, runtime.sleeper}, {}};
    auto table = exchange::fetch_exchange_asset_rows(keys, share, std::nullopt, basis_path, context);
    return Balances{std::move(table.rows), std::move(table.basis),
                    core::format_datetime(core::to_kst(runtime.sleeper.now()), "%H:%M:%S")};
  };
}

std::string Accounts::key_status(settings::Exchange exchange, const ExchangeCredentials& credentials) {
  return exchange::exchange_status_label(exchange, credentials);
}

std::optional<Balances> Accounts::balances() const {
  const std::lock_guard lock(mutex_);
  return balances_;
}

void Accounts::hold_balances(Balances balances) {
  std::function<void()> listener;
  {
    const std::lock_guard lock(mutex_);
    balances_ = std::move(balances);
    listener = listener_;
  }
  if (listener) listener();
}

void Accounts::set_balances_listener(std::function<void()> listener) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

bool Accounts::apply_weight(const std::string& weight_label) {
  auto held = balances();
  if (!held || held->rows.empty()) return false;
  const auto share = exchange::parse_weight_pct(weight_label);
  for (auto& row : held->rows) {
    row.margin_usdt = exchange::margin_from_basis(held->basis, row.exchange, share);
    row.margin_text = exchange::format_usdt_or_dash(row.margin_usdt);
  }
  hold_balances(std::move(*held));
  return true;
}

}  // namespace kestovan::service
