#pragma once
// The day's trade basis: once per Korean calendar day (UTC+9, whatever the machine's zone)
// each exchange's available futures USDT is fixed, and every live entry on that exchange
// commits the user's trade weight of it. Kept in daily_trade_basis.json.
//
// Exchanges that fail, lack keys, report no available balance or hold a stored figure that
// is not a number are simply missing from the basis; an entry there finds no margin.
//
// Capture is not locked: two threads may capture at once, and the file then holds the same
// day's figures from whichever save came last. The functions keep no shared state.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/sleeper.hpp"
#include "exchange/balances.hpp"
#include "settings/config.hpp"

namespace kestovan::exchange {

// ---- Trade weights -----------------------------------------------------------------------

inline constexpr settings::OptionTable<double, 4> WEIGHT_PCT{{{"10%", 0.1}, {"30%", 0.3}, {"50%", 0.5}, {"70%", 0.7}}};
inline constexpr auto WEIGHT_OPTIONS = settings::labels_of(WEIGHT_PCT);
inline constexpr std::string_view DEFAULT_WEIGHT_LABEL = "30%";

// The share of a weight label after trimming white space (" 30% " -> 0.3); absent for any
// other text.
std::optional<double> parse_weight_pct(std::string_view label);

// ---- The basis ---------------------------------------------------------------------------

// Available USDT per exchange, in the order captured.
using ExchangeFigures = std::vector<std::pair<settings::Exchange, double>>;
// The figures of a stored "exchanges" object: catalogue exchanges in catalogue order; other
// keys, and values that are no finite number (or text holding one), are left out.
ExchangeFigures read_exchange_figures(const nlohmann::ordered_json& object);
nlohmann::ordered_json exchange_figures_json(const ExchangeFigures& figures);

struct DailyTradeBasis {
  std::string date;         // Korean calendar date of the capture, YYYY-MM-DD
  std::string captured_at;  // UTC+9 "YYYY-MM-DD HH:MM:SS"; empty when never captured
  // Available USDT per exchange in capture (catalogue) order; an exchange without a figure
  // is not listed.
  ExchangeFigures exchanges;

  // The figure of an exchange, or absent when it has none.
  std::optional<double> figure(settings::Exchange exchange) const;

  bool operator==(const DailyTradeBasis&) const = default;
};

// Where balances come from and what "now" is: the signed balance request of each exchange
// over `access`, and the clock of access's sleeper.
struct BasisContext {
  // Where the balance requests go (session and hosts), and the clock.
  ExchangeAccess access;
  // Replaces the balance request when set: the (ok, message, payload) that
  // fetch_exchange_assets would give for the exchange.
  std::function<PrivateResult(settings::Exchange exchange, const ExchangeCredentials& credentials)> fetch_assets;

  PrivateResult fetch(settings::Exchange exchange, const ExchangeCredentials& credentials) const;
  core::DateTime now_kst() const;
};

std::filesystem::path DEFAULT_BASIS_PATH();  // state/daily_trade_basis.json

// Today's Korean date as YYYY-MM-DD.
std::string kst_today(core::Sleeper& clock);

// Never throws. A missing, unreadable or unparsable file, or a top level that is not an
// object, reads as a basis for today with nothing captured. A figure that is null, not a
// number (or numeric text), or not finite leaves its exchange out; keys other than the
// catalogue exchanges are dropped.
DailyTradeBasis load_daily_basis(const std::filesystem::path& path, core::Sleeper& clock);
// Atomic; creates the directory. Returns the path written. Throws core::FileWriteError.
std::filesystem::path save_daily_basis(const DailyTradeBasis& basis, const std::filesystem::path& path);

// The balance figures of one exchange now: absent without a request when its key set is not
// configured, and absent when the balance request fails or its reply has no account.
std::optional<ExchangeAssetSnapshot> fetch_asset_snapshot(const ExchangeCredentialsStore& store,
                                                          settings::Exchange exchange, const BasisContext& context);
// The available USDT of one exchange now: absent without a request when its key set is not
// configured, and absent when the balance request fails or reports no available figure.
std::optional<double> fetch_available_usdt(const ExchangeCredentialsStore& store, settings::Exchange exchange,
                                           const BasisContext& context);

// Returns the stored basis unchanged (no request) when it is dated today and holds an
// exchange, unless `force`. Otherwise asks every catalogue exchange, keeps the figures
// above 0, and saves and returns a basis dated today, even one with no figure. A save that
// fails (full disk, a concurrent capture saving the same file) still returns the basis.
DailyTradeBasis capture_daily_basis(const ExchangeCredentialsStore& store, bool force,
                                    const std::filesystem::path& path, const BasisContext& context);

// Today's basis: the stored one when it is dated today and holds an exchange, otherwise a
// forced capture. There is no timer; the first call after Korean midnight captures.
DailyTradeBasis get_daily_basis(const ExchangeCredentialsStore& store, const std::filesystem::path& path,
                                const BasisContext& context);

// A stored basis checked against the accounts now: a figure above what the account holds
// (its equity, else its available USDT) is cut to that, and one whose account cannot be
// read is left out, to be read again before a trade there. A damaged file thus never sizes
// an order beyond the money there is. `notes` gets one line per change.
DailyTradeBasis bound_by_balances(DailyTradeBasis basis, const ExchangeCredentialsStore& store,
                                  const BasisContext& context, std::vector<std::string>& notes);

// The per-trade margin in USDT: the exchange's basis figure times the weight's share (as
// parse_weight_pct reads a label), rounded to 4 decimals. Absent without a share, or for a
// figure that is absent or not above 0.
std::optional<double> margin_from_basis(const DailyTradeBasis& basis, settings::Exchange exchange,
                                        std::optional<double> weight_share);

}  // namespace kestovan::exchange
