#include "engine/trade_engine.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "journal/journal_store.hpp"
#include "notices/binance_delisting_crawler.hpp"
#include "notices/notice_parsers.hpp"
#include "settings/config.hpp"
#include "settings/exchange_preferences.hpp"
#include "telegram/telegram_texts.hpp"

namespace kestovan::engine {

using settings::Side;
using settings::StrategyId;
using std::chrono::hours;
using std::chrono::minutes;

namespace {

constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

TradeSignal signal_for(const NoticeEvent& event, StrategyId strategy, Side side, const std::string& ticker,
                       core::DateTime entry, core::DateTime deadline,
                       std::optional<core::DateTime> trading_start = std::nullopt) {
  return TradeSignal{strategy, event, ticker, side, entry, deadline, trading_start};
}

}  // namespace

std::vector<TradeSignal> build_trade_signals(const NoticeEvent& event, const settings::StrategyTiming& timing,
                                             const core::LogSink& log) {
  const auto& notice = event.notice;
  std::vector<TradeSignal> signals;
  switch (event.kind) {
    case NoticeKind::WARNING: {
      if (!timing.is_strategy_enabled(StrategyId::WARNING)) return {};
      const auto published = notices::parse_published_at(notice.published_at);
      if (!published) {
        log.error_line(fmt::format("[TradeEngine] 공지 시각 파싱 실패: {}", notice.title));
        return {};
      }
      const core::DateTime entry = *published + minutes{timing.warning_entry_delay_minutes};
      for (const auto& [coin, ticker] : event.symbols) {
        signals.push_back(signal_for(event, StrategyId::WARNING, Side::SHORT, ticker, entry,
                                     entry + minutes{timing.warning_hold_minutes}));
      }
      return signals;
    }
    case NoticeKind::LISTING: {
      const auto published = notices::parse_published_at(notice.published_at);
      if (!published) return {};
      const auto trading_start = notices::resolve_trading_start(notice.trading_start, notice.content_text, published);
      if (!trading_start) return {};
      const core::DateTime long_entry = *published + minutes{settings::LISTING_LONG_ENTRY_FIXED_MINUTES};
      const core::DateTime long_deadline = timing.listing_long_exit_deadline(*trading_start);
      if (long_deadline <= long_entry) return {};
      const core::DateTime scan_start = timing.listing_short_scan_start(*trading_start);
      const core::DateTime short_deadline =
          scan_start + hours{timing.listing_short_scan_hours} + minutes{timing.listing_short_hold_minutes};
      for (const auto& [coin, ticker] : event.symbols) {
        if (timing.is_strategy_enabled(StrategyId::LISTING_LONG)) {
          signals.push_back(signal_for(event, StrategyId::LISTING_LONG, Side::LONG, ticker, long_entry, long_deadline,
                                       trading_start));
        }
        if (timing.is_strategy_enabled(StrategyId::LISTING_SHORT)) {
          signals.push_back(signal_for(event, StrategyId::LISTING_SHORT, Side::SHORT, ticker, scan_start,
                                       short_deadline, trading_start));
        }
      }
      return signals;
    }
    case NoticeKind::DELISTING: {
      if (!timing.is_strategy_enabled(StrategyId::DELISTING_SHORT)) return {};
      auto published = notices::parse_binance_published_at(notice.published_at);
      if (!published) published = notices::parse_published_at(notice.published_at);
      if (!published) {
        log.error_line(fmt::format("[TradeEngine] 공지 시각 파싱 실패: {}", notice.title));
        return {};
      }
      const auto delist_time = notices::parse_delist_datetime_from_text(notice.title, notice.content_text.value_or(""));
      const core::DateTime entry = *published + minutes{timing.warning_entry_delay_minutes};
      const core::DateTime deadline = timing.delisting_short_exit_deadline(entry, delist_time);
      for (const auto& [coin, ticker] : event.symbols) {
        signals.push_back(signal_for(event, StrategyId::DELISTING_SHORT, Side::SHORT, ticker, entry, deadline));
      }
      return signals;
    }
  }
  return signals;
}

TradeEngine::TradeEngine(core::BlockingQueue<NoticeEvent>& queue, TradeEngineOptions options,
                         const core::Runtime& runtime)
    : queue_(queue), options_(std::move(options)), runtime_(runtime) {
  route_to(options_.trading.enabled_exchanges);
}

void TradeEngine::route_to(const std::vector<settings::Exchange>& exchanges) {
  client_ = std::make_unique<market::FuturesExchangeClient>(exchanges, nullptr, runtime_.sleeper, runtime_.endpoints);
  client_->set_lookup_failure_report([this](settings::Exchange exchange, const core::RequestError& error) {
    report_contract_list_failure(exchange, error.what());
  });
}

TradeEngine::~TradeEngine() { stop(); }

void TradeEngine::log(const std::string& line) const {
  if (options_.callbacks.on_log) options_.callbacks.on_log(line);
}

void TradeEngine::notify(const std::string& text) const {
  if (options_.callbacks.on_notify) options_.callbacks.on_notify(text);
}

void TradeEngine::prepare() {
  if (options_.mode == settings::TradingMode::PAPER || executor_) return;
  executor_ = std::make_unique<LiveTradeExecutor>(options_.trading, options_.callbacks, runtime_);
  executor_->prepare_sync();
  route_to(executor_->tradeable_exchanges());
}

void TradeEngine::start() {
  if (thread_.joinable()) return;
  if (options_.mode == settings::TradingMode::LIVE) {
    if (!executor_) executor_ = std::make_unique<LiveTradeExecutor>(options_.trading, options_.callbacks, runtime_);
    executor_->start();
    // A coin goes to the first exchange that can take the trade, not merely the first
    // enabled one: without keys or a basis figure an entry there can only be skipped.
    route_to(executor_->tradeable_exchanges());
  }
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void TradeEngine::stop() {
  // The engine thread first: an event it holds is scheduled on a running executor or put
  // back in the queue, never handed to a stopped one.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (executor_) executor_->stop();
  executor_.reset();
}

std::vector<ExcludedExchange> TradeEngine::excluded_exchanges() const {
  return executor_ ? executor_->excluded_exchanges() : std::vector<ExcludedExchange>{};
}

void TradeEngine::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "TradeEngine");
  runtime_.log.line(
      fmt::format("[TradeEngine] 시작 (mode={})", options_.mode == settings::TradingMode::PAPER ? "모의투자" : "live"));
  preload_contract_lists();
  while (!stop.stop_requested()) {
    auto event = queue_.pop_for(std::chrono::seconds{1});
    if (!event) continue;
    try {
      handle_event(*event);
    } catch (const std::exception& error) {
      const std::string line = fmt::format("[TradeEngine] 처리 오류: {}", error.what());
      runtime_.log.error_line(line);
      log(line);
      if (options_.callbacks.on_error) options_.callbacks.on_error("매매 엔진", "공지 이벤트 처리", core::ErrorReport::of(error));
    }
  }
  runtime_.log.line("[TradeEngine] 종료");
}

void TradeEngine::report_contract_list_failure(settings::Exchange exchange, const std::string& error) const {
  const std::string line = "[TradeEngine] " + market::contract_list_failure_text(exchange, error);
  runtime_.log.error_line(line);
  log(line);
}

void TradeEngine::preload_contract_lists() {
  // The first signal of a session then needs no list request before its order.
  for (const auto exchange : client_->enabled_exchanges()) {
    if (exchange == settings::Exchange::GATE) continue;  // Gate is asked per contract
    try {
      client_->get_contracts(exchange);
    } catch (const std::exception& error) {
      report_contract_list_failure(exchange, error.what());
    }
  }
}

void TradeEngine::handle_event(const NoticeEvent& event) {
  // Every market is looked up (the network part) before anything is scheduled, so a stop
  // that comes meanwhile leaves the event whole for the next start.
  const bool simultaneous = options_.entry_mode == settings::ENTRY_MODE_SIMULTANEOUS;
  std::vector<std::pair<TradeSignal, std::vector<market::ExchangeMarket>>> resolved;
  std::exception_ptr failure;
  for (const auto& signal : build_trade_signals(event, options_.trading.timing, runtime_.log)) {
    if (thread_.get_stop_token().stop_requested()) break;
    try {
      resolved.emplace_back(signal, client_->resolve_markets(signal.symbol, simultaneous));
    } catch (...) {
      // The signals before it still go ahead; the failure is reported after them.
      failure = std::current_exception();
      break;
    }
  }
  if (thread_.get_stop_token().stop_requested()) {
    queue_.push_front(event);
    log(fmt::format("[TradeEngine] 중지 — 처리 중이던 공지는 다음 시작에 처리: {}", core::trim(event.notice.title)));
    return;
  }
  for (const auto& [signal, markets] : resolved) execute_signal(signal, markets);
  if (failure) std::rethrow_exception(failure);
}

void TradeEngine::execute_signal(const TradeSignal& signal, const std::vector<market::ExchangeMarket>& markets) {
  if (markets.empty()) {
    const std::string line =
        fmt::format("[TradeEngine] 선물 없음: {} ({})", signal.symbol, settings::to_text(signal.strategy_id));
    runtime_.log.error_line(line);
    log(line);
    notify(telegram::format_futures_missing_alert(signal));
    return;
  }
  for (const auto& market : markets) {
    notify(telegram::format_futures_found_alert(signal, market));
    execute_on_market(signal, market);
  }
}

void TradeEngine::execute_on_market(const TradeSignal& signal, const market::ExchangeMarket& market) {
  if (options_.mode == settings::TradingMode::PAPER) {
    const auto [sl, tp] = options_.trading.timing.sl_tp_for(signal.strategy_id);
    const bool simultaneous = options_.entry_mode == settings::ENTRY_MODE_SIMULTANEOUS;
    const std::string line = fmt::format(
        "[TradeEngine] 모의투자 {} | 공지:{} | {} {} @ {} ({}) | 진입 {} | 종료≤{} | SL {}% / TP {}%",
        settings::to_text(signal.strategy_id), settings::notice_source_label(signal.notice_event.resolved_source()),
        core::to_upper_ascii(settings::to_text(signal.side)), signal.symbol, settings::display_label(market.exchange),
        simultaneous ? "동시 진입" : "단일 거래소", core::format_datetime(signal.entry_time, TIME_FORMAT),
        core::format_datetime(signal.exit_deadline, TIME_FORMAT), std::nearbyint(sl * 100.0),
        std::nearbyint(tp * 100.0));
    runtime_.log.line(line);
    log(line);
    notify(telegram::format_trade_scheduled_alert(signal, market, settings::TradingMode::PAPER));
    journal::record_paper_signal(journal::journal_path(runtime_.state_dir), runtime_.sleeper, signal, market,
                                 options_.trading.timing);
    if (options_.callbacks.on_journal_refresh) options_.callbacks.on_journal_refresh();
    if (options_.on_trade) options_.on_trade(signal, market);
    return;
  }
  if (!executor_) {
    log("[TradeEngine] Live 실행기가 없습니다.");
    return;
  }
  // A signal the executor did not keep (its deadline has passed) has only its skip line.
  if (executor_->schedule(signal, market) != LiveTradeExecutor::Scheduled::kept) return;
  notify(telegram::format_trade_scheduled_alert(signal, market, settings::TradingMode::LIVE));
  if (options_.on_trade) options_.on_trade(signal, market);
}

}  // namespace kestovan::engine
