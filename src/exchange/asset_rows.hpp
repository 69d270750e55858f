#pragma once
// The rows of the live tab's asset table: per catalogue exchange its balance now, the
// day's basis and the per-trade margin. Every call makes fresh balance requests (and may
// capture the day's basis), so it runs on a worker thread, never on the window's thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/daily_trade_basis.hpp"
#include "exchange/exchange_credentials.hpp"

namespace kestovan::exchange {

struct ExchangeAssetRow {
  settings::Exchange exchange = settings::Exchange::BITGET;
  std::string label;  // display label
  std::string total_text;
  std::string available_text;
  std::string basis_text;
  std::string margin_text;
  std::string status;
  std::optional<double> basis_usdt;
  std::optional<double> margin_usdt;
  std::optional<double> available_usdt;
  std::optional<double> total_usdt;

  bool operator==(const ExchangeAssetRow&) const = default;
};

struct ExchangeAssetTable {
  std::vector<ExchangeAssetRow> rows;  // catalogue order
  DailyTradeBasis basis;               // the basis the rows were built with
};

// An amount with thousands separators and at most 4 decimals, trailing zeros and a
// trailing "." removed (1234.5 -> "1,234.5", 100.0 -> "100"); absent -> "-".
std::string format_asset_amount(std::optional<double> amount);
// "1,234.5 USDT"; "-" for an absent or zero amount (the basis and margin columns).
std::string format_usdt_or_dash(std::optional<double> amount);

// Uses `basis` when given, else get_daily_basis(credentials, basis_path, context), which
// may capture. The margin is the basis figure times `weight_share` (none without it). Never
// throws for a failed exchange: its row carries the fetch's message.
ExchangeAssetTable fetch_exchange_asset_rows(const ExchangeCredentialsStore& credentials,
                                             std::optional<double> weight_share,
                                             const std::optional<DailyTradeBasis>& basis,
                                             const std::filesystem::path& basis_path, const BasisContext& context);

}  // namespace kestovan::exchange
