#pragma once
// What the program asks of a USDT-margined futures account, whatever the venue: the
// balance, the reference price and contract steps of a market, an entry with exchange-side
// take-profit and stop-loss on either side, closing a position, and the open positions.
// One implementation per venue (bitget.hpp, bybit.hpp, gate.hpp); futures_account() picks
// it. The operations that other modules name (open_position, close_position,
// fetch_exchange_assets, …) are entry points over these.
//
// Threads: an account keeps no state; any thread may call. Requests go over the given
// access. No key, secret, passphrase or signature appears in any message.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange/exchange_credentials.hpp"
#include "exchange/signed_request.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::exchange {

using settings::Exchange;
using settings::Side;

inline constexpr int DEFAULT_LEVERAGE = 10;
inline constexpr std::string_view DEFAULT_ENTRY_SYMBOL = "XRP";
inline constexpr double DEFAULT_MARGIN_USDT = 10.0;
inline constexpr double DEFAULT_TP_PCT = 20.0;
inline constexpr double DEFAULT_SL_PCT = 5.0;
// An entry whose estimated value exceeds the target by more than this factor is refused on
// every exchange and side: a minimum quantity or a misread contract multiplier would
// otherwise commit several times the margin.
inline constexpr double SIZE_CHECK_FACTOR = 1.15;

// Whether an entry sends its orders or only plans them. Asked for by name on every path
// that can send an order.
enum class OrderMode { live, dry_run };

// A success flag and a short message.
struct Outcome {
  bool ok = false;
  std::string message;

  bool operator==(const Outcome&) const = default;
};

struct ExchangeAssetSnapshot {
  std::string currency = "USDT";
  std::optional<double> total;
  std::optional<double> available;

  bool operator==(const ExchangeAssetSnapshot&) const = default;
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

// An order plan, used for both sides. Prices in USDT; quantity in the exchange's unit
// (coins on Bitget and Bybit, contracts on Gate); percentages in percent units (20.0 = 20 %).
struct ShortEntryPlan {
  Exchange exchange = Exchange::BITGET;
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
  double price_step = 0.0;  // the contract's tick; 0 when unknown
  // Our own id of the entry order (new_entry_client_id); empty: the venue makes one.
  std::string client_id;
  // The order under client_id may already have been sent (its answer never reached us, as
  // after a restart): the exchange is asked for it first, and what filled of it is the
  // entry. When the exchange has nothing of it, it is sent only with `resend_if_absent`
  // (the caller saw no position it could have made); otherwise the entry fails.
  bool resume = false;
  bool resend_if_absent = false;

  double base_quantity() const { return quantity * contract_multiplier; }
  double estimated_notional_usdt() const { return base_quantity() * entry_price; }

  bool operator==(const ShortEntryPlan&) const = default;
};

// The outcome of an entry attempt, used for both sides. A result built from a plan carries
// every plan field; a failure before or outside a plan only exchange, ok, message, dry_run.
// entry_price and quantity are what the order filled (its average price) once the exchange
// reported it, else the plan's; reference_price is the price the plan was sized from.
struct ShortEntryResult {
  Exchange exchange = Exchange::BITGET;
  bool ok = false;
  std::string message;
  bool dry_run = false;
  std::string market;
  std::string order_id;
  std::optional<double> entry_price;
  std::optional<double> reference_price;
  std::optional<double> quantity;
  std::optional<double> tp_price;
  std::optional<double> sl_price;
  std::optional<double> notional_usdt;
  std::optional<double> estimated_notional_usdt;
  double contract_multiplier = 1.0;
  // The position was opened but its exchange-side stop-loss could not be set: nothing
  // bounds its loss until it is closed.
  bool stop_loss_missing = false;
  // What went wrong on the way without failing the entry (a lost order answer settled by
  // asking, a TP/SL request that needed a second try), for the log.
  std::vector<std::string> warnings;

  bool operator==(const ShortEntryResult&) const = default;
};

struct CloseResult {
  Exchange exchange = Exchange::BITGET;
  bool ok = false;
  std::string message;
  std::string symbol;
  Side side = Side::SHORT;  // the side of the position that was to be closed
  // The close order's average fill price, when the exchange reported it.
  std::optional<double> fill_price;

  bool operator==(const CloseResult&) const = default;
};

// What the exchange says of an order asked for by our own id.
struct OrderLookup {
  std::string order_id;
  std::optional<double> filled;  // absent or 0: nothing filled
  std::optional<double> price;   // average fill price
  // The exchange does not know the order, or it is still working: an order whose answer was
  // lost may reach the book a moment later, so nothing is concluded from this yet.
  bool pending = false;

  // An order the exchange does not know (yet).
  static OrderLookup not_known() { return {{}, std::nullopt, std::nullopt, true}; }
};

// Which of the position's own triggers closed it, as the exchange's record says; unknown when
// the record does not tell.
enum class CloseTrigger { unknown, take_profit, stop_loss };

// One entry of an exchange's history of closed positions.
struct ClosedPositionRecord {
  Side side = Side::SHORT;
  double exit_price = 0.0;  // average price of the closing fills
  std::chrono::system_clock::time_point closed_at{};
  CloseTrigger trigger = CloseTrigger::unknown;

  bool operator==(const ClosedPositionRecord&) const = default;
};

struct OpenPosition {
  Exchange exchange = Exchange::BITGET;
  std::string symbol;  // normalised ticker
  Side side = Side::SHORT;
  double quantity = 0.0;  // above 0; coins on Bitget and Bybit, contracts on Gate
  std::string market;     // the contract name as the exchange reports it

  bool operator==(const OpenPosition&) const = default;
};

// The symbol (else the market) upper-cased, without "_" and "-", with a trailing "USDT" or
// "USDC" cut when something is left: XYZ_USDT → XYZ, xyzusdt → XYZ, USDT → USDT.
std::string normalize_position_symbol(std::string_view symbol, std::string_view market = {});

class FuturesAccount {
 public:
  virtual ~FuturesAccount() = default;

  virtual Exchange exchange() const = 0;

  // What a key set lacks for this venue, as the text asking for it (key and secret; Bitget
  // a passphrase too); absent when it is complete.
  virtual std::optional<std::string> missing_key(const ExchangeCredentials& credentials) const;
  bool is_configured(const ExchangeCredentials& credentials) const { return !missing_key(credentials); }
  // The USDT futures account request. Transport failures and error statuses throw
  // core::RequestError; any other answer is a result.
  virtual PrivateResult fetch_assets(const ExchangeCredentials& credentials, const ExchangeAccess& access) const = 0;
  // The balance figures of a successful fetch_assets payload (an object); absent when the
  // reply has no account.
  virtual std::optional<ExchangeAssetSnapshot> parse_assets(const nlohmann::json& payload) const = 0;

  // The market's last traded price. Throws RequestError on a failed request, and with
  // "{Exchange} 시세 없음" when the reply has no usable price above 0.
  virtual double fetch_mark_price(const std::string& market, const ExchangeAccess& access) const = 0;
  // Throws RequestError on a failed request.
  virtual ContractSpecs fetch_contract_specs(const std::string& market, const ExchangeAccess& access) const = 0;

  // Sends the plan's entry with its TP/SL. Transport failures throw RequestError unless the
  // order's answer was lost (or unclear) and the exchange, asked for the order, reports it
  // filled. A TP/SL request that fails is tried once more; a stop-loss still missing after
  // that is flagged in the result.
  // A fresh id for an entry order on this venue, in the shape it takes.
  virtual std::string new_entry_client_id(Side side) const;
  virtual ShortEntryResult place_entry(const ShortEntryPlan& plan, Side side, const ExchangeCredentials& credentials,
                                       const ExchangeAccess& access) const = 0;
  // Closes `quantity` of the `side` position on `market` with a reduce-only market order.
  // Fills exchange, ok and message only. Transport failures throw RequestError.
  virtual CloseResult close_position(const std::string& market, Side side, double quantity,
                                     const ExchangeCredentials& credentials, const ExchangeAccess& access) const = 0;
  // The order of `market` with our own id `client_id` (Bitget clientOid, Bybit orderLinkId,
  // Gate text). A question that gets no usable answer throws RequestError.
  virtual OrderLookup look_up_order(const std::string& market, const std::string& client_id,
                                    const ExchangeCredentials& credentials, const ExchangeAccess& access) const = 0;
  // The positions on `market` that closed at or after `since`, newest first (one page of the
  // exchange's history). A refused request, an unreadable answer and a transport failure
  // throw RequestError.
  virtual std::vector<ClosedPositionRecord> closed_positions(const std::string& market,
                                                             std::chrono::system_clock::time_point since,
                                                             const ExchangeCredentials& credentials,
                                                             const ExchangeAccess& access) const = 0;
  // A refused request, an unreadable answer and a transport failure throw RequestError.
  virtual std::vector<OpenPosition> open_positions(const ExchangeCredentials& credentials,
                                                   const ExchangeAccess& access) const = 0;
};

// The account of a venue; lives as long as the program.
const FuturesAccount& futures_account(Exchange exchange);

}  // namespace kestovan::exchange
