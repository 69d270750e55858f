/*
 * Checks a live start request and turns it either into a refusal or into engine start options with
 * a summary for the user. Labels are matched against fixed option lists. The summary separates the
 * exchanges that have keys from those that are also enabled. The notice sources are checked only
 * after the user has confirmed. start() then attaches the alert and error callbacks to a copy of
 * the checked options and hands that copy to the Application's controller.
 */
#include "service/live_trading.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "exchange/daily_trade_basis.hpp"
#include "settings/config.hpp"

namespace kestovan::service {

namespace {

// Every refusal built here is of the setting kind; the already_running and declined refusals are
// built directly in check_start.
LiveStartRefusal refused(std::string message) { return {LiveStartRefusal::Kind::setting, std::move(message)}; }

template <typename Labels>
std::optional<LiveStartRefusal> unknown_choice(const std::string& label, const Labels& choices, std::string_view what) {
  // A label found among the choices passes. Otherwise the refusal copies the allowed choices into
  // strings and lists them all, joined by commas.
  if (std::find(choices.begin(), choices.end(), label) != choices.end()) return std::nullopt;
  std::vector<std::string> names(choices.begin(), choices.end());
  return refused(fmt::format("{} \"{}\" 은(는) 쓸 수 없습니다. 선택: {}", what, label, fmt::join(names, ", ")));
}

std::optional<LiveStartRefusal> refusal_of_labels(const LiveStartRequest& request) {
  // Stops at the first unknown label, checked in the order polling, weight, leverage.
  if (auto refusal = unknown_choice(request.poll_label, settings::NOTICE_POLL_OPTIONS, "감시간격")) return refusal;
  if (auto refusal = unknown_choice(request.weight_label, exchange::WEIGHT_OPTIONS, "비중")) return refusal;
  return unknown_choice(request.leverage_label, settings::LEVERAGE_OPTIONS, "레버리지");
}

std::optional<LiveStartRefusal> refusal_of_sources(const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    // Any unknown source refuses here; emptiness is then judged on the normalized list rather than
    // on the raw one, so an empty request also ends in the second refusal.
    if (auto refusal = unknown_choice(source, settings::NOTICE_SOURCE_ORDER, "공지 출처")) return refusal;
  }
  if (settings::normalize_notice_sources(sources).empty()) return refused("공지 출처를 최소 1개 이상 선택하세요.");
  return std::nullopt;
}

LiveStartSummary summary_of(const LiveStartRequest& request, const std::vector<std::string>& active) {
  LiveStartSummary summary;
  summary.weight_label = request.weight_label;
  // The leverage is parsed from a label refusal_of_labels has already accepted, and the same
  // number later goes into the engine options.
  summary.leverage = settings::parse_leverage_label(request.leverage_label);
  summary.entry_mode_label = std::string(settings::entry_mode_label(request.preferences.entry_mode));
  // keyed_exchanges lists every exchange with keys whether enabled or not. trading_exchanges
  // follows the active order and keeps only known exchanges with keys: active order A, B with keys
  // only for A gives trading_exchanges just A's label.
  for (const auto exchange : request.keys.configured_exchanges()) {
    summary.keyed_exchanges.emplace_back(settings::display_label(exchange));
  }
  for (const auto& key : active) {
    const auto exchange = settings::exchange_from_text(key);
    if (exchange && request.keys.is_configured(*exchange))
      summary.trading_exchanges.push_back(settings::exchange_label(key));
  }
  summary.strategies = request.timing.enabled_labels_text();
  return summary;
}

}  // namespace

std::string format_start_question(const LiveStartSummary& summary) {
  return fmt::format(
      "실제 선물 주문이 실행됩니다.\n\n비중 {} · {}x · 진입 {}\n거래소: {}\n전략: {}\n\n계속하시겠습니까?",
      summary.weight_label, summary.leverage, summary.entry_mode_label, fmt::join(summary.keyed_exchanges, ", "),
      summary.strategies);
}

std::string format_start_summary(const LiveStartSummary& summary) {
  return fmt::format("비중 {} · {}x · 진입 {} | 거래소: {} | 전략: {}", summary.weight_label, summary.leverage,
                     summary.entry_mode_label, fmt::join(summary.trading_exchanges, ", "), summary.strategies);
}

LiveStartCheck LiveTrading::check_start(const LiveStartRequest& request, const StartConfirmation& confirm) const {
  if (running()) return LiveStartRefusal{LiveStartRefusal::Kind::already_running, "이미 실행 중입니다."};
  if (auto refusal = refusal_of_labels(request)) return *refusal;
  const std::vector<std::string> active = request.preferences.active_order();
  const LiveStartSummary summary = summary_of(request, active);
  // Having no keys at all gets its own message before the narrower case of keys existing but none
  // for an enabled exchange.
  if (summary.keyed_exchanges.empty()) {
    return refused("Live 자동매매는 API 키가 필요합니다.\n「선물API키입력」에서 저장하세요.");
  }
  if (summary.trading_exchanges.empty()) {
    return refused(fmt::format("사용으로 체크한 거래소 ({}) 중 API 키가 저장된 거래소가 없습니다.",
                               settings::format_active_exchange_order(request.preferences)));
  }
  if (!request.timing.any_enabled()) return refused("매매 전략을 최소 1개 이상 선택하세요.");
  // The user is asked only once every setting check above has passed; a no becomes a declined
  // refusal with an empty message.
  if (!confirm(summary)) return LiveStartRefusal{LiveStartRefusal::Kind::declined, {}};
  // Because sources are checked after confirmation, an unknown or empty source list still refuses
  // after the user has said yes.
  if (auto refusal = refusal_of_sources(request.sources)) return *refusal;

  engine::EngineStartOptions options(request.mode);
  options.credentials = request.keys;
  options.poll_label = request.poll_label;
  // The engine gets the normalized sources, the same list whose emptiness was checked.
  options.sources = settings::normalize_notice_sources(request.sources);
  options.timing = request.timing;
  // Built from the whole active order, not filtered by keys the way trading_exchanges is.
  options.enabled_exchanges = settings::exchanges_from_texts(active);
  options.weight_label = request.weight_label;
  options.leverage = summary.leverage;
  options.entry_mode = request.preferences.entry_mode;
  return LiveStart(std::move(options), summary);
}

void LiveTrading::start(const LiveStart& start) {
  // The options are copied so the callbacks can be attached without changing the checked
  // LiveStart. on_notify captures the Application by reference, so the Application must outlive
  // the running engines that call it.
  engine::EngineStartOptions options = start.options;
  options.on_notify = [&application = application_](const std::string& message) { application.live_alert(message); };
  options.on_error = application_.error_reporter();
  application_.controller().start(options);
}

}  // namespace kestovan::service
