/*
 * Builds the Korean alert texts the notifier sends. Each format function turns a notice event,
 * trade signal, live entry or exit, or error into lines joined by newlines, and with_app_title
 * puts the app title line on top. Missing values appear as "-" through or_dash and the core dash
 * helpers. An error alert combines a category, a context, the error's message (or its type name
 * when the message is blank) and a hint that error_hint_message picks from status codes and words
 * in the text or from the RequestError kind.
 */
#include "telegram/telegram_texts.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "notices/listing_notice.hpp"
#include "settings/config.hpp"

namespace kestovan::telegram {

namespace {

// Cutting the published time to 16 characters drops seconds and anything after the minutes.
constexpr std::size_t NOTICE_TIME_CHARACTERS = 16;  // "YYYY-MM-DD HH:MM"
constexpr std::size_t ENTRY_TITLE_CHARACTERS = 80;

std::string join_lines(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

std::string or_dash(std::string text) { return text.empty() ? "-" : text; }

std::string upper_side(settings::Side side) { return core::to_upper_ascii(settings::to_text(side)); }

std::string strategy_text(settings::StrategyId strategy) { return std::string(settings::to_text(strategy)); }

std::string exchange_text(settings::Exchange exchange) { return std::string(settings::display_label(exchange)); }

std::string source_of(const strategy::NoticeEvent& event) {
  return settings::notice_source_label(event.resolved_source());
}

std::string title_of(const strategy::NoticeEvent& event) { return or_dash(core::trim(event.notice.title)); }

// The error's text trimmed, or the name of its kind when that is empty.
std::string message_of(const std::exception& error) {
  std::string message = core::trim(error.what());
  // A blank what() falls back to the type name, e.g. "runtime_error" for a std::runtime_error.
  return message.empty() ? error_kind_name(error) : message;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A status code counts only as a number of its own: "15000 ms" holds no 500.
bool mentions(std::string_view text, std::string_view word) {
  // Only a word starting with a digit gets the boundary check; a word like "timeout" matches
  // anywhere, even inside "readtimeout".
  const bool number = is_digit(word.front());
  // Searching again from at + 1 moves past a match touching other digits: in "1500 or 500" the
  // first 500 is rejected and the second accepted.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    if (!number || ((at == 0 || !is_digit(text[at - 1])) && (end == text.size() || !is_digit(text[end])))) return true;
  }
  return false;
}

std::string error_alert(std::string_view category, std::string_view context, const std::string& message,
                        const std::exception* error) {
  std::string text = fmt::format("[오류] {}\n{}\n{}", category, context, message);
  if (const auto hint = error_hint_message(message, error)) text += "\n\n" + *hint;
  return text;
}

}  // namespace

std::string app_title_line() { return fmt::format("【{}】", settings::APP_TITLE); }

std::string with_app_title(std::string_view body) {
  const std::string title = app_title_line();
  std::string text = core::trim(body);
  // A body that already starts with the title comes back trimmed, so titling twice still gives one
  // title line.
  if (text.starts_with(title)) return text;
  return title + "\n" + text;
}

std::string format_notice_alert(const strategy::NoticeEvent& event) {
  std::vector<std::string> tickers;
  // Only the ticker of each symbol pair is shown; an empty list joins to "" and shows as "-".
  for (const auto& [coin, ticker] : event.symbols) tickers.push_back(ticker);
  return fmt::format("[신규 공지] {}\n출처: {}\n코인: {}\n게시: {}\n제목: {}", settings::display_label(event.kind),
                     source_of(event), or_dash(fmt::format("{}", fmt::join(tickers, ", "))),
                     or_dash(core::utf8_truncate(notices::published_display_time(core::trim(event.notice.published_at)),
                                                 NOTICE_TIME_CHARACTERS)),
                     title_of(event));
}

std::string format_futures_missing_alert(const strategy::TradeSignal& signal) {
  return fmt::format("[선물 미발견] {}\n코인: {}\n공지: {}\n제목: {}\n활성 선물 거래소에서 USDT-M 계약 없음",
                     strategy_text(signal.strategy_id), signal.symbol, source_of(signal.notice_event),
                     title_of(signal.notice_event));
}

std::string format_futures_found_alert(const strategy::TradeSignal& signal, const market::ExchangeMarket& market) {
  return fmt::format("[선물 발견] {}\n코인: {} · {}\n선물 거래소: {} ({})\n공지: {}\n제목: {}",
                     strategy_text(signal.strategy_id), signal.symbol, upper_side(signal.side),
                     exchange_text(market.exchange), market.market, source_of(signal.notice_event),
                     title_of(signal.notice_event));
}

std::string format_trade_scheduled_alert(const strategy::TradeSignal& signal, const market::ExchangeMarket& market,
                                         settings::TradingMode mode) {
  constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";
  return fmt::format("[매매 예약] {} · {}\n{} {} @ {}\n공지: {}\n제목: {}\n진입≤{}\n종료≤{}",
                     settings::display_label(mode), strategy_text(signal.strategy_id), upper_side(signal.side),
                     signal.symbol, exchange_text(market.exchange), source_of(signal.notice_event),
                     title_of(signal.notice_event), core::format_datetime(signal.entry_time, TIME_FORMAT),
                     core::format_datetime(signal.exit_deadline, TIME_FORMAT));
}

std::string format_live_entry_alert(const LiveEntryAlert& alert) {
  std::vector<std::string> lines{
      fmt::format("[Live 진입] {}", strategy_text(alert.strategy)),
      fmt::format("{} {} @ {}", upper_side(alert.side), alert.symbol, exchange_text(alert.exchange)),
      fmt::format("마진 {} USDT · {}x · 명목 {}", core::format_general(alert.margin), alert.leverage,
                  alert.notional ? core::format_general(*alert.notional) + " USDT" : "-"),
      fmt::format("수량 {} · 진입가 {}", core::format_general_or_dash(alert.quantity),
                  core::format_general_or_dash(alert.entry_price)),
  };
  // Source and title lines appear only when non-blank, and the title is cut to 80 characters.
  if (const std::string source = core::trim(alert.notice_source); !source.empty()) {
    lines.push_back("공지: " + settings::notice_source_label(source));
  }
  if (const std::string title = core::trim(alert.notice_title); !title.empty()) {
    lines.push_back("제목: " + core::utf8_truncate(title, ENTRY_TITLE_CHARACTERS));
  }
  // An entry has no result yet, so both profit lines say the position is still held.
  lines.emplace_back("수익률: -(보유중)");
  lines.emplace_back("수익금: -(보유중)");
  return join_lines(lines);
}

std::string format_live_entry_fail_alert(settings::StrategyId strategy, std::string_view symbol,
                                         settings::Exchange exchange, std::string_view message) {
  return fmt::format("[Live 진입 실패] {}\n{} @ {}\n{}", strategy_text(strategy), symbol, exchange_text(exchange),
                     message);
}

std::string format_live_exit_alert(const LiveExitAlert& alert) {
  // A missing side leaves a leading space that the trim on the next line removes: " BTC @ X"
  // becomes "BTC @ X".
  const std::string side = alert.side ? upper_side(*alert.side) : "";
  std::vector<std::string> lines{
      fmt::format("[Live 청산] {}", alert.strategy),
      core::trim(fmt::format("{} {} @ {}", side, alert.symbol, alert.exchange)),
  };
  // The margin line needs both margin and leverage; quantity gets its own line only when known.
  if (alert.margin && alert.leverage) {
    lines.push_back(fmt::format("마진 {} USDT · {}x", core::format_general(*alert.margin), *alert.leverage));
  }
  if (alert.quantity) lines.push_back("수량 " + core::format_general(*alert.quantity));
  lines.push_back(fmt::format("진입가 {} → 청산가 {}", core::format_general_or_dash(alert.entry_price),
                              core::format_general_or_dash(alert.exit_price)));
  const auto [return_text, profit_text] = format_pnl_text(alert.return_pct, alert.pnl_usdt);
  lines.push_back("수익률 " + return_text);
  lines.push_back("수익금 " + profit_text);
  if (std::string detail = core::trim(alert.detail); !detail.empty()) lines.push_back(std::move(detail));
  return join_lines(lines);
}

PnlTexts format_pnl_text(std::optional<double> return_pct, std::optional<double> pnl_usdt) {
  // Each half falls back to "-" on its own, so a known return with an unknown amount still shows
  // the return, with two decimals.
  return {return_pct ? core::format_signed_pct(*return_pct, 2) : "-",
          pnl_usdt ? core::format_usdt_amount(*pnl_usdt, true) : "-"};
}

std::string error_kind_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                              &std::free);
  // Falls back to the mangled name when demangling fails or returns nothing.
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  name = name.substr(0, name.find('<'));  // a template's arguments carry namespaces of their own
  const auto last_colon = name.rfind("::");
  // Keeps the part after the last "::", e.g. "kestovan::core::RequestError" becomes
  // "RequestError".
  return last_colon == std::string::npos ? name : name.substr(last_colon + 2);
}

std::optional<std::string> error_hint_message(std::string_view error_text, const std::exception* error) {
  // Lowercased once, so "Too Many Requests" matches "too many". The checks below run in order and
  // the first hit wins, so a text holding both 429 and timeout gets the rate hint.
  const std::string text = core::to_lower_ascii(error_text);
  const auto contains_any = [&text](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return mentions(text, word); });
  };
  // dynamic_cast of a null pointer yields null, so a call with no exception gets only word-based
  // hints.
  const auto* request_error = dynamic_cast<const core::RequestError*>(error);
  const auto kind_is = [request_error](core::RequestErrorKind kind) {
    return request_error != nullptr && request_error->kind() == kind;
  };

  if (contains_any({"429", "too many"})) {
    return "요청이 너무 많습니다. 빗썸·업비트가 일시 차단할 수 있으니 감시 간격(10초·30초)을 늘리거나 잠시 후 다시 "
           "시도하세요.";
  }
  if (contains_any({"403", "forbidden"})) {
    return "접근이 거부되었습니다. 크롤링이 너무 잦으면 IP·계정이 제한될 수 있으니 감시 간격을 늘려 보세요.";
  }
  // With the digit boundary, "HTTP 500" matches, while a duration such as "15000 ms" does not.
  if (contains_any({"503", "502", "504", "500"})) return "거래소 또는 API 서버 일시 장애일 수 있습니다.";
  if (kind_is(core::RequestErrorKind::timeout) || contains_any({"timeout"})) {
    return "응답 시간 초과입니다. 네트워크·거래소 상태를 확인하세요.";
  }
  if (kind_is(core::RequestErrorKind::connection) || contains_any({"connection"})) return "네트워크 연결 오류입니다.";
  // Any other RequestError still gets a generic HTTP hint; other exceptions with no matching word
  // get none.
  if (request_error != nullptr) return "HTTP 요청 오류입니다. 반복되면 감시 간격을 늘려 보세요.";
  return std::nullopt;
}

std::string format_error_alert(std::string_view category, std::string_view context, const std::exception& error) {
  return error_alert(category, context, message_of(error), &error);
}

std::string format_error_alert(std::string_view category, std::string_view context, const core::ErrorReport& error) {
  // A report with a kind is rebuilt as a RequestError so that its kind can choose the timeout or
  // connection hint through the exception path.
  if (error.kind) return format_error_alert(category, context, core::RequestError(*error.kind, error.text, error.status));
  // Without a kind there is no exception, so only the words of the trimmed text choose a hint.
  return error_alert(category, context, core::trim(error.text), nullptr);
}

}  // namespace kestovan::telegram
