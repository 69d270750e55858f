#include "exchange/futures_account.hpp"

#include "core/text.hpp"
#include "exchange/bitget.hpp"
#include "exchange/bybit.hpp"
#include "exchange/gate.hpp"
#include "exchange/order_plan.hpp"

namespace kestovan::exchange {

std::string normalize_position_symbol(std::string_view symbol, std::string_view market) {
  std::string text = core::to_upper_ascii(symbol.empty() ? market : symbol);
  std::erase_if(text, [](char c) { return c == '_' || c == '-'; });
  for (const std::string_view quote : {"USDT", "USDC"}) {
    if (text.size() > quote.size() && text.ends_with(quote)) {
      text.erase(text.size() - quote.size());
      break;
    }
  }
  return text;
}

std::optional<std::string> FuturesAccount::missing_key(const ExchangeCredentials& credentials) const {
  if (core::trim(credentials.api_key).empty() || core::trim(credentials.secret_key).empty()) {
    return "API Key / Secret Key를 입력하세요.";
  }
  return std::nullopt;
}

std::string FuturesAccount::new_entry_client_id(Side) const { return client_order_id(); }

const FuturesAccount& futures_account(Exchange exchange) {
  static const BitgetAccount BITGET;
  static const BybitAccount BYBIT;
  static const GateAccount GATE;
  switch (exchange) {
    case Exchange::BITGET: return BITGET;
    case Exchange::BYBIT: return BYBIT;
    case Exchange::GATE: return GATE;
  }
  return BITGET;  // unreachable: every venue is listed
}

}  // namespace kestovan::exchange
