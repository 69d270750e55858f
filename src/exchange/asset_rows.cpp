#include "exchange/asset_rows.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "settings/config.hpp"

namespace kestovan::exchange {

namespace {

constexpr std::string_view NO_VALUE = "-";

bool present_and_nonzero(const std::optional<double>& amount) { return amount && *amount != 0.0; }

}  // namespace

std::string format_asset_amount(std::optional<double> amount) {
  if (!amount) return std::string(NO_VALUE);
  std::string text = core::format_thousands(*amount, 4);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string format_usdt_or_dash(std::optional<double> amount) {
  return present_and_nonzero(amount) ? format_asset_amount(amount) + " USDT" : std::string(NO_VALUE);
}

ExchangeAssetTable fetch_exchange_asset_rows(const ExchangeCredentialsStore& credentials,
                                             std::optional<double> weight_share,
                                             const std::optional<DailyTradeBasis>& basis,
                                             const std::filesystem::path& basis_path, const BasisContext& context) {
  ExchangeAssetTable table;
  table.basis = basis ? *basis : get_daily_basis(credentials, basis_path, context);

  for (const auto exchange : settings::EXCHANGES) {
    ExchangeAssetRow row;
    row.exchange = exchange;
    row.label = std::string(settings::display_label(exchange));
    if (!credentials.is_configured(exchange)) {
      row.total_text = row.available_text = row.basis_text = row.margin_text = std::string(NO_VALUE);
      row.status = "키 미설정";
      table.rows.push_back(std::move(row));
      continue;
    }

    const PrivateResult fetched = context.fetch(exchange, credentials.get(exchange));
    const auto snapshot = fetched.ok ? parse_exchange_assets(exchange, fetched.payload) : std::nullopt;
    row.basis_usdt = table.basis.figure(exchange);
    if (present_and_nonzero(row.basis_usdt)) row.margin_usdt = margin_from_basis(table.basis, exchange, weight_share);
    row.basis_text = format_usdt_or_dash(row.basis_usdt);
    row.margin_text = format_usdt_or_dash(row.margin_usdt);

    if (fetched.ok && snapshot) {
      const std::string unit = snapshot->currency.empty() ? "USDT" : snapshot->currency;
      row.total_text = fmt::format("{} {}", format_asset_amount(snapshot->total), unit);
      row.available_text = fmt::format("{} {}", format_asset_amount(snapshot->available), unit);
      row.status = "OK";
      row.total_usdt = snapshot->total;
      row.available_usdt = snapshot->available;
    } else {
      row.total_text = row.available_text = std::string(NO_VALUE);
      row.status = fetched.message;
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace kestovan::exchange
