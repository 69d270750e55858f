#include "exchange/daily_trade_basis.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"
#include "settings/state_files.hpp"

namespace kestovan::exchange {

using nlohmann::ordered_json;

namespace {

DailyTradeBasis empty_basis(core::Sleeper& clock) { return DailyTradeBasis{kst_today(clock), "", {}}; }

// A stored figure as a real: a finite JSON number or a text holding one. Anything else
// (null, true, "abc", an object, "nan") is no figure.
std::optional<double> stored_figure(const ordered_json& value) {
  if (value.is_null() || value.is_boolean()) return std::nullopt;
  double number = 0.0;
  try {
    number = core::json_to_real(value, "basis");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// The stored date; a date that is not text becomes its JSON text, which is never today's
// date, so such a file is captured anew rather than trusted.
std::string stored_date(const ordered_json& document, core::Sleeper& clock) {
  const auto found = document.find("date");
  if (found == document.end() || found->is_null()) return kst_today(clock);
  if (!found->is_string()) return found->dump();
  const auto& text = found->get_ref<const std::string&>();
  return text.empty() ? kst_today(clock) : text;
}

ordered_json to_document(const DailyTradeBasis& basis) {
  ordered_json document = ordered_json::object();
  document["date"] = basis.date;
  document["captured_at"] = basis.captured_at;
  document["exchanges"] = exchange_figures_json(basis.exchanges);
  return document;
}

}  // namespace

ExchangeFigures read_exchange_figures(const ordered_json& object) {
  ExchangeFigures figures;
  if (!object.is_object()) return figures;
  for (const auto exchange : settings::EXCHANGES) {
    const auto value = object.find(settings::to_text(exchange));
    if (value == object.end()) continue;
    if (const auto amount = stored_figure(*value)) figures.emplace_back(exchange, *amount);
  }
  return figures;
}

ordered_json exchange_figures_json(const ExchangeFigures& figures) {
  ordered_json object = ordered_json::object();
  for (const auto& [exchange, amount] : figures) object[std::string(settings::to_text(exchange))] = amount;
  return object;
}

std::optional<double> parse_weight_pct(std::string_view label) {
  return settings::option_value(WEIGHT_PCT, core::trim(label));
}

std::optional<double> DailyTradeBasis::figure(settings::Exchange exchange) const {
  const auto found =
      std::find_if(exchanges.begin(), exchanges.end(), [&](const auto& entry) { return entry.first == exchange; });
  if (found == exchanges.end()) return std::nullopt;
  return found->second;
}

PrivateResult BasisContext::fetch(settings::Exchange exchange, const ExchangeCredentials& credentials) const {
  if (fetch_assets) return fetch_assets(exchange, credentials);
  return fetch_exchange_assets(exchange, credentials, access);
}

core::DateTime BasisContext::now_kst() const { return core::to_kst(access.sleeper.now()); }

std::filesystem::path DEFAULT_BASIS_PATH() { return settings::state_dir() / settings::DAILY_BASIS_FILE_NAME; }

std::string kst_today(core::Sleeper& clock) { return core::to_iso(core::date_of(core::to_kst(clock.now()))); }

DailyTradeBasis load_daily_basis(const std::filesystem::path& path, core::Sleeper& clock) {
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return empty_basis(clock);

  DailyTradeBasis basis;
  basis.date = stored_date(*document, clock);
  if (const auto found = document->find("captured_at"); found != document->end() && found->is_string()) {
    basis.captured_at = found->get<std::string>();
  }
  if (const auto figures = document->find("exchanges"); figures != document->end()) {
    basis.exchanges = read_exchange_figures(*figures);
  }
  return basis;
}

std::filesystem::path save_daily_basis(const DailyTradeBasis& basis, const std::filesystem::path& path) {
  core::write_json_file_or_throw(path, to_document(basis));
  return path;
}

std::optional<ExchangeAssetSnapshot> fetch_asset_snapshot(const ExchangeCredentialsStore& store,
                                                          settings::Exchange exchange, const BasisContext& context) {
  if (!store.is_configured(exchange)) return std::nullopt;
  const PrivateResult result = context.fetch(exchange, store.get(exchange));
  if (!result.ok) return std::nullopt;
  return parse_exchange_assets(exchange, result.payload);
}

std::optional<double> fetch_available_usdt(const ExchangeCredentialsStore& store, settings::Exchange exchange,
                                           const BasisContext& context) {
  const auto snapshot = fetch_asset_snapshot(store, exchange, context);
  return snapshot ? snapshot->available : std::nullopt;
}

DailyTradeBasis capture_daily_basis(const ExchangeCredentialsStore& store, bool force,
                                    const std::filesystem::path& path, const BasisContext& context) {
  const std::string today = kst_today(context.access.sleeper);
  DailyTradeBasis stored = load_daily_basis(path, context.access.sleeper);
  if (!force && stored.date == today && !stored.exchanges.empty()) return stored;

  DailyTradeBasis basis;
  basis.date = today;
  for (const auto exchange : settings::EXCHANGES) {
    const auto available = fetch_available_usdt(store, exchange, context);
    if (available && std::isfinite(*available) && *available > 0.0) basis.exchanges.emplace_back(exchange, *available);
  }
  basis.captured_at = core::format_datetime(context.now_kst(), "%Y-%m-%d %H:%M:%S");
  // The figures are good whether or not they reach the disk: a failed save only means the
  // next call that reads the file captures again.
  (void)core::write_json_file(path, to_document(basis));
  return basis;
}

DailyTradeBasis get_daily_basis(const ExchangeCredentialsStore& store, const std::filesystem::path& path,
                                const BasisContext& context) {
  DailyTradeBasis stored = load_daily_basis(path, context.access.sleeper);
  if (stored.date != kst_today(context.access.sleeper) || stored.exchanges.empty()) {
    return capture_daily_basis(store, true, path, context);
  }
  return stored;
}

DailyTradeBasis bound_by_balances(DailyTradeBasis basis, const ExchangeCredentialsStore& store,
                                  const BasisContext& context, std::vector<std::string>& notes) {
  ExchangeFigures kept;
  for (const auto& [exchange, figure] : basis.exchanges) {
    const std::string label(settings::display_label(exchange));
    const auto snapshot = fetch_asset_snapshot(store, exchange, context);
    const auto held = snapshot ? (snapshot->total ? snapshot->total : snapshot->available) : std::nullopt;
    if (!held || !std::isfinite(*held)) {
      notes.push_back(fmt::format("{} 일일기준 {} USDT 확인 실패 — 진입 전에 다시 조회", label,
                                  core::format_general(figure)));
      continue;
    }
    if (figure > *held) {
      notes.push_back(fmt::format("{} 일일기준 {} USDT → 잔고 {} USDT로 제한", label, core::format_general(figure),
                                  core::format_general(*held)));
      if (*held > 0.0) kept.emplace_back(exchange, *held);
      continue;
    }
    kept.emplace_back(exchange, figure);
  }
  basis.exchanges = std::move(kept);
  return basis;
}

std::optional<double> margin_from_basis(const DailyTradeBasis& basis, settings::Exchange exchange,
                                        std::optional<double> weight_share) {
  if (!weight_share) return std::nullopt;
  const auto base = basis.figure(exchange);
  if (!base || !(*base > 0.0)) return std::nullopt;
  return core::round_to_decimals(*base * *weight_share, 4);
}

}  // namespace kestovan::exchange
