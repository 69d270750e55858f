#pragma once
// The texts of the Telegram alerts and of the error lines the window logs. Every builder
// returns the text without the title line; the sender puts "【Kestovan】" in front
// (with_app_title). Numbers use the shared formats of core/text.hpp. Pure functions; safe
// from any thread.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_report.hpp"
#include "market/futures_exchanges.hpp"
#include "settings/vocabulary.hpp"
#include "strategy/notice_events.hpp"

namespace kestovan::telegram {

// "【Kestovan】"
std::string app_title_line();
// The body trimmed, under the title line unless it already starts with it.
std::string with_app_title(std::string_view body);

std::string format_notice_alert(const strategy::NoticeEvent& event);
std::string format_futures_missing_alert(const strategy::TradeSignal& signal);
std::string format_futures_found_alert(const strategy::TradeSignal& signal, const market::ExchangeMarket& market);
// Headed by the mode's label: "모의투자" for a trade only journalled, "Live".
std::string format_trade_scheduled_alert(const strategy::TradeSignal& signal, const market::ExchangeMarket& market,
                                         settings::TradingMode mode);

struct LiveEntryAlert {
  settings::StrategyId strategy = settings::StrategyId::WARNING;
  settings::Side side = settings::Side::SHORT;
  std::string symbol{};
  settings::Exchange exchange = settings::Exchange::BITGET;
  double margin = 0.0;  // USDT
  int leverage = 1;
  std::optional<double> entry_price{};
  std::optional<double> quantity{};
  std::optional<double> notional{};  // USDT
  std::string notice_source{};       // source key, shown by its label; no line when blank
  std::string notice_title{};        // first 80 characters; no line when blank
};
std::string format_live_entry_alert(const LiveEntryAlert& alert);

std::string format_live_entry_fail_alert(settings::StrategyId strategy, std::string_view symbol,
                                         settings::Exchange exchange, std::string_view message);

struct LiveExitAlert {
  std::string strategy{};  // the strategy id as the journal holds it ("거래유의전략", "수동숏", …)
  std::string symbol{};
  std::string exchange{};  // the exchange label as shown ("Bybit")
  std::optional<settings::Side> side{};
  std::optional<double> return_pct{};
  std::optional<double> pnl_usdt{};
  std::optional<double> exit_price{};
  std::optional<double> entry_price{};
  std::optional<double> margin{};  // the margin line needs margin and leverage
  std::optional<int> leverage{};
  std::optional<double> quantity{};
  std::string detail{};  // last line when not blank
};
std::string format_live_exit_alert(const LiveExitAlert& alert);

// "+12.50%" and "-1,234.50 USDT"; "-" for an absent value.
struct PnlTexts {
  std::string return_text;
  std::string profit_text;
};
PnlTexts format_pnl_text(std::optional<double> return_pct, std::optional<double> pnl_usdt);

// The name an error is known by when its text is empty: its type's own name without
// namespaces ("RequestError", "runtime_error").
std::string error_kind_name(const std::exception& error);

// The advice for an error, chosen from its text (any case) and, for a core::RequestError,
// its kind; nothing when no rule fits.
std::optional<std::string> error_hint_message(std::string_view error_text, const std::exception* error = nullptr);

// "[오류] {category}\n{context}\n{message}", then an empty line and the hint when there is
// one. message: the error's text trimmed, or its kind name when that is empty.
std::string format_error_alert(std::string_view category, std::string_view context, const std::exception& error);
// The same for an error as a background loop reports it: a request error's kind still
// chooses the advice.
std::string format_error_alert(std::string_view category, std::string_view context, const core::ErrorReport& error);

}  // namespace kestovan::telegram
