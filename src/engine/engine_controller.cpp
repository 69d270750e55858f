#include "engine/engine_controller.hpp"

#include <pthread.h>

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "settings/exchange_preferences.hpp"

namespace kestovan::engine {

namespace {

std::vector<settings::NoticeSource> notice_sources_of(const std::vector<std::string>& keys) {
  std::vector<settings::NoticeSource> out;
  for (const auto& key : keys) {
    if (const auto source = settings::notice_source_from_text(key)) out.push_back(*source);
  }
  return out;
}

}  // namespace

EngineController::EngineController(ControllerCallbacks callbacks, const core::Runtime& runtime)
    : callbacks_(std::move(callbacks)), runtime_(runtime) {}

EngineController::~EngineController() { stop(); }

void EngineController::log(const std::string& line) const {
  if (callbacks_.on_log) callbacks_.on_log(line);
}

bool EngineController::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::future<PositionExit> EngineController::request_close(const std::string& journal_id) {
  std::lock_guard lock(mutex_);
  if (running_ && trade_engine_ && trade_engine_->executor())
    return trade_engine_->executor()->request_close(journal_id);
  std::promise<PositionExit> none;
  none.set_value(PositionExit::without_order(ExitOutcome::not_held));
  return none.get_future();
}

std::vector<ScheduledTask> EngineController::open_tasks() {
  std::lock_guard lock(mutex_);
  std::vector<ScheduledTask> open;
  if (!running_ || !trade_engine_ || trade_engine_->executor() == nullptr) return open;
  for (auto& task : trade_engine_->executor()->tasks()) {
    if (!task.is_final()) open.push_back(std::move(task));
  }
  return open;
}

void EngineController::start(const EngineStartOptions& options) {
  std::lock_guard lock(mutex_);
  if (running_) {
    log("이미 실행 중입니다.");
    return;
  }
  if (options.weight_label) weight_label_ = *options.weight_label;
  if (options.leverage) leverage_ = *options.leverage;
  if (options.on_error) on_error_ = options.on_error;

  const auto source_keys = settings::normalize_notice_sources(options.sources);
  const settings::StrategyTiming timing = options.timing.value_or(settings::StrategyTiming{});
  const std::vector<settings::Exchange> exchanges =
      options.enabled_exchanges
          ? *options.enabled_exchanges
          : settings::exchanges_from_texts(
                settings::load_exchange_preferences(runtime_.state_dir / settings::PREFERENCES_FILE_NAME)
                    .active_order());

  try {
    NoticeEngine::Options notice_options;
    notice_options.sources = notice_sources_of(source_keys);
    notice_options.poll_wait = settings::notice_poll_wait_range(options.poll_label);
    if (callbacks_.on_notice) notice_options.on_event = callbacks_.on_notice;
    notice_options.on_error = on_error_;
    notice_options.state_dir = runtime_.state_dir;
    notice_options.sleeper = &runtime_.sleeper;
    notice_options.endpoints = &runtime_.endpoints;
    notice_options.log = runtime_.log;
    notice_engine_ = std::make_unique<NoticeEngine>(queue_, std::move(notice_options));

    TradeEngineOptions trade_options(options.mode);
    trade_options.trading = {options.credentials, timing, weight_label_, leverage_, exchanges};
    trade_options.entry_mode = options.entry_mode;
    trade_options.on_trade = callbacks_.on_trade;
    trade_options.callbacks = {callbacks_.on_log, callbacks_.on_journal_refresh, options.on_notify, on_error_};
    trade_engine_ = std::make_unique<TradeEngine>(queue_, std::move(trade_options), runtime_);

    notice_engine_->start();
    trade_engine_->start();
  } catch (...) {
    // Nothing a failed start began may keep running.
    stop_engines();
    throw;
  }

  running_ = true;
  poll_label_ = options.poll_label;
  sources_ = source_keys;
  heartbeat_ = std::jthread([this](std::stop_token stop) { heartbeat(stop); });

  const std::string entry_label{settings::entry_mode_label(options.entry_mode)};
  std::vector<std::string> left_out;
  for (const auto& excluded : trade_engine_->excluded_exchanges()) {
    left_out.push_back(fmt::format("{} ({})", settings::display_label(excluded.exchange), excluded.reason));
  }
  const char* mode_label = options.mode == settings::TradingMode::PAPER ? "모의투자" : "LIVE";
  log(fmt::format("엔진 시작 | {} | 감시 {} ({}) | 공지 {} | 전략 {} | 진입 {} | 비중 {} · {}x{}", mode_label,
                  poll_label_, settings::notice_poll_range_text(poll_label_),
                  settings::format_notice_sources_label(sources_), timing.enabled_labels_text(),
                  entry_label.empty() ? "우선순위진입모드" : entry_label, weight_label_, leverage_,
                  left_out.empty() ? std::string() : fmt::format(" | 제외 {}", fmt::join(left_out, ", "))));
}

void EngineController::stop_engines() {
  if (notice_engine_) notice_engine_->stop();
  if (trade_engine_) trade_engine_->stop();
  notice_engine_.reset();
  trade_engine_.reset();
}

void EngineController::stop() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  if (heartbeat_.joinable()) {
    heartbeat_.request_stop();
    heartbeat_wake_.notify_all();
    heartbeat_.join();
  }
  stop_engines();
  running_ = false;
  log("엔진 종료");
}

std::string EngineController::heartbeat_line() const {
  return fmt::format("[정상] 엔진 가동 중 ({}) · 감시 {} ({}) · 공지 {}",
                     core::format_datetime(core::to_kst(runtime_.sleeper.now()), "%Y-%m-%d %H:%M:%S"), poll_label_,
                     settings::notice_poll_range_text(poll_label_), settings::format_notice_sources_label(sources_));
}

void EngineController::heartbeat(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "EngineHeartbeat");
  std::unique_lock lock(heartbeat_mutex_);
  while (!heartbeat_wake_.wait_for(lock, stop, std::chrono::duration<double>(HEARTBEAT_INTERVAL_SEC),
                                   [] { return false; })) {
    if (stop.stop_requested()) return;
    log(heartbeat_line());
  }
}

}  // namespace kestovan::engine
