#pragma once
// Market entries with exchange-side take-profit and stop-loss on Bitget, Bybit and Gate
// (USDT-margined perpetuals), for both sides: the order plan (reference price, contract
// steps, quantity, TP/SL prices), the dry run, and each exchange's entry flow.
//
// Threads: no shared state; any thread may call. Requests go over `access` (null session =
// the calling thread's own). Gate's public requests retry through `sleeper`.
//
// Failures: the plan builders throw core::RequestError (price or contract request) or
// std::invalid_argument (unknown exchange). The entry operations never throw for either:
// they return a result with ok false and the error's text. Every entry order carries an id
// of our own; when its answer is lost in transport, the exchange is asked for the order by
// that id, and the entry stands only with what the exchange reports filled. No key, secret,
// passphrase or signature appears in any message (the signed routines mask what an
// exchange echoes).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sleeper.hpp"
#include "exchange/exchange_credentials.hpp"

namespace kestovan::exchange {

inline constexpr int DEFAULT_LEVERAGE = 10;
inline constexpr std::string_view DEFAULT_ENTRY_SYMBOL = "XRP";
inline constexpr double DEFAULT_MARGIN_USDT = 10.0;
inline constexpr double DEFAULT_TP_PCT = 20.0;
inline constexpr double DEFAULT_SL_PCT = 5.0;
// An entry whose estimated value exceeds the target by more than this factor is refused on
// every exchange and side: a minimum quantity or a misread contract multiplier would
// otherwise commit several times the margin.
inline constexpr double SIZE_CHECK_FACTOR = 1.15;

// An order plan, used for both sides. Prices in USDT; quantity in the exchange's unit
// (coins on Bitget and Bybit, contracts on Gate); percentages in percent units (20.0 = 20 %).
struct ShortEntryPlan {
  std::string exchange;
  std::string symbol;
  std::string market;
  double margin_usdt = 0.0;
  int leverage = DEFAULT_LEVERAGE;
  double notional_usdt = 0.0;
  double entry_price = 0.0;
  double quantity = 0.0;
  double tp_price = 0.0;
  double sl_price = 0.0;
  double tp_pct = 0.0;
  double sl_pct = 0.0;
  double contract_multiplier = 1.0;

  double base_quantity() const { return quantity * contract_multiplier; }
  double estimated_notional_usdt() const { return base_quantity() * entry_price; }

  bool operator==(const ShortEntryPlan&) const = default;
};

// The outcome of an entry attempt, used for both sides. A result built from a plan carries
// every plan field; a failure before or outside a plan only exchange, ok, message, dry_run.
struct ShortEntryResult {
  std::string exchange;
  bool ok = false;
  std::string message;
  bool dry_run = false;
  std::string market;
  std::string order_id;
  std::optional<double> entry_price;
  std::optional<double> quantity;
  std::optional<double> tp_price;
  std::optional<double> sl_price;
  std::optional<double> notional_usdt;
  std::optional<double> estimated_notional_usdt;
  double contract_multiplier = 1.0;

  bool operator==(const ShortEntryResult&) const = default;
};

// Quantity step, minimum quantity and price step in the exchange's units; multiplier =
// coins per contract (1 on Bitget and Bybit).
struct ContractSpecs {
  double quantity_step = 1.0;
  double min_quantity = 1.0;
  double price_step = 0.0001;
  double contract_multiplier = 1.0;

  bool operator==(const ContractSpecs&) const = default;
};

// Number text sent to the exchanges: 8 decimals, trailing zeros and "." removed ("0" when
// nothing is left): 0.1 → "0.1", 12.0 → "12", 0.000000001 → "0".
std::string _fmt_num(double value);

// Decimals of a step: 0 for a step of 1 or more, else the step's own decimals (0.0005 → 4).
int _step_decimals(double step);
// Down / to nearest (exact halves to even) multiple of `step`, binary noise removed. A step
// not above 0 leaves the value unchanged.
double _round_down(double value, double step);
double _round_to_step(double value, double step);

// A reply figure as a real: numbers and texts holding one; absent otherwise.
std::optional<double> _reply_number(const nlohmann::json& value);

// The contract's last traded price. Throws RequestError on a failed request, and with
// "{Exchange} 시세 없음" when the reply has no usable price above 0; std::invalid_argument
// "지원하지 않는 거래소: {exchange}" for other keys.
double fetch_mark_price(std::string_view exchange, std::string_view symbol, const ExchangeAccess& access = {},
                        core::Sleeper& sleeper = core::system_sleeper());
ContractSpecs _fetch_contract_specs(std::string_view exchange, std::string_view symbol,
                                    const ExchangeAccess& access = {},
                                    core::Sleeper& sleeper = core::system_sleeper());

// Throws RequestError or std::invalid_argument (see above); a reference price that is not
// above 0 (given or fetched) throws the exchange's "시세 없음" RequestError, and contract
// steps that give no finite quantity and value above 0 "{Exchange} 계약 정보 오류: …".
ShortEntryPlan build_short_entry_plan(std::string_view exchange, std::string_view symbol, double margin_usdt,
                                      int leverage, double tp_pct, double sl_pct,
                                      std::optional<double> entry_price = std::nullopt,
                                      const ExchangeAccess& access = {},
                                      core::Sleeper& sleeper = core::system_sleeper());
ShortEntryPlan build_long_entry_plan(std::string_view exchange, std::string_view symbol, double margin_usdt,
                                     int leverage, double tp_pct, double sl_pct,
                                     std::optional<double> entry_price = std::nullopt,
                                     const ExchangeAccess& access = {},
                                     core::Sleeper& sleeper = core::system_sleeper());

// Opens a long when `side` is "long", else a short. Never throws for request failures.
ShortEntryResult open_position(std::string_view exchange, const ExchangeCredentials& credentials,
                               std::string_view side, std::string_view symbol, double margin_usdt,
                               int leverage = DEFAULT_LEVERAGE, double tp_pct = DEFAULT_TP_PCT,
                               double sl_pct = DEFAULT_SL_PCT, bool dry_run = false,
                               const ExchangeAccess& access = {}, core::Sleeper& sleeper = core::system_sleeper());
// Note the dry-run default of true here.
ShortEntryResult open_short_position(std::string_view exchange, const ExchangeCredentials& credentials,
                                     std::string_view symbol = DEFAULT_ENTRY_SYMBOL,
                                     double margin_usdt = DEFAULT_MARGIN_USDT, int leverage = DEFAULT_LEVERAGE,
                                     double tp_pct = DEFAULT_TP_PCT, double sl_pct = DEFAULT_SL_PCT,
                                     bool dry_run = true, const ExchangeAccess& access = {},
                                     core::Sleeper& sleeper = core::system_sleeper());
ShortEntryResult open_long_position(std::string_view exchange, const ExchangeCredentials& credentials,
                                    std::string_view symbol = DEFAULT_ENTRY_SYMBOL,
                                    double margin_usdt = DEFAULT_MARGIN_USDT, int leverage = DEFAULT_LEVERAGE,
                                    double tp_pct = DEFAULT_TP_PCT, double sl_pct = DEFAULT_SL_PCT,
                                    bool dry_run = true, const ExchangeAccess& access = {},
                                    core::Sleeper& sleeper = core::system_sleeper());

// The Bybit key check: the refusal text when the key is read-only or lacks contract trade
// rights; absent when it may trade or the check itself cannot tell. Transport failures throw.
std::optional<std::string> _bybit_trade_block_reason(const ExchangeCredentials& credentials,
                                                     const ExchangeAccess& access = {});

struct GatePreparation {
  bool ok = false;
  std::string message;
  bool two_way = false;
};
// Two-way position mode where Gate allows it, then isolated margin and the leverage on the
// contract. Transport failures throw.
GatePreparation _prepare_gate_hedge_isolated(const ExchangeCredentials& credentials, std::string_view contract,
                                             int leverage, const ExchangeAccess& access = {});

// Bitget's position mode as the accounts reply reports it: "hedge_mode" or "one_way_mode";
// absent with `message` set when the reply does not say. Transport failures throw.
std::optional<std::string> _bitget_position_mode(const ExchangeCredentials& credentials, std::string& message,
                                                 const ExchangeAccess& access = {});

}  // namespace kestovan::exchange
