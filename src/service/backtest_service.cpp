/*
 * Turns the form's choices into backtest task requests and keeps the candle cases a run leaves
 * behind, so the sweep and the chart simulation can reuse them without a new run. run hands the
 * cases to the caller as LoadedCases through on_cases, and load_saved_cases rebuilds the same
 * shape from the saved OHLCV session. sweep_refusal is meant to be checked before sweep, and
 * simulate_charts both returns its charts and writes them as the chart session.
 */
#include "service/backtest_service.hpp"

#include <fmt/format.h>

#include <utility>

#include "backtest/backtest_sessions.hpp"
#include "backtest/backtest_task.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "market/candle_store.hpp"

namespace kestovan::service {

using nlohmann::ordered_json;

// Missing keys and non-string values both give an empty string, which callers treat as unset.
std::string meta_text(const ordered_json& meta, const char* key) {
  const auto found = meta.find(key);
  return found != meta.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_period_range(std::string_view range) { return notices::is_period_range(range); }

BacktestService::BacktestService(const core::Runtime& runtime, settings::StateFiles files)
    : runtime_(runtime), files_(std::move(files)) {
  // Without a candle store directory in the runtime the pointer stays null, and run passes null as
  // the task's store.
  if (const auto& dir = runtime.candle_store_dir) candle_store_ = std::make_shared<market::CandleStore>(*dir);
}

void BacktestService::run(BacktestRun run) const {
  backtest::BacktestTaskRequest request;
  request.strategy = run.strategy;
  request.source = std::move(run.sources);
  request.pages = run.pages;
  request.analysis_range = run.analysis_range;
  request.timing = run.timing;
  request.output = run.output;
  request.log = run.log;
  request.enabled_exchanges = run.enabled_exchanges;
  request.sleeper = &runtime_.sleeper;
  request.endpoints = &runtime_.endpoints;
  request.state_dir = runtime_.state_dir;
  // Today's date is taken in KST from the runtime's clock at the moment the run starts.
  request.today = core::date_of(core::to_kst(runtime_.sleeper.now()));
  request.candle_store = candle_store_.get();
  request.on_charts = std::move(run.on_charts);
  // The handoff is installed only when the caller wants the cases; it wraps the three case lists
  // in one shared read-only CandleCases and ignores the run record.
  if (run.on_cases) {
    request.on_advanced_handoff = [on_cases = std::move(run.on_cases)](auto warning, auto listing, auto delisting,
                                                                       backtest::InteractiveRunRecord,
                                                                       ordered_json meta) {
      LoadedCases loaded;
      loaded.cases = std::make_shared<const CandleCases>(
          CandleCases{std::move(warning), std::move(listing), std::move(delisting)});
      loaded.strategy = meta_text(meta, "strategy");
      // A missing or empty strategy in the meta falls back to "all", the same default LoadedCases
      // holds.
      if (loaded.strategy.empty()) loaded.strategy = "all";
      // A meta that is not an object is dropped, leaving LoadedCases' empty object in place.
      if (meta.is_object()) loaded.meta = std::move(meta);
      on_cases(std::move(loaded));
    };
  }
  backtest::run_backtest_task(request);
}

std::optional<std::string> BacktestService::sweep_refusal(const LoadedCases& loaded,
                                                          const settings::StrategyTiming& timing) {
  const CandleCases& cases = *loaded.cases;
  // Checks run in this order, so empty cases give the run-first hint even when no strategy is
  // checked either.
  if (cases.empty()) return "먼저 「분석 시작」을 실행한 후 「최적옵션구하기」를 사용하세요.";
  if (!timing.any_enabled()) return "선택된 거래전략 없음";
  const std::string scope = backtest::resolve_optimal_strategy_scope(loaded.strategy, timing);
  if (scope == "none") return "체크된 전략과 OHLCV 유형 불일치";
  // Each of these checks refuses a scope that includes a kind whose case list is empty.
  if (backtest::scope_includes_warning(scope) && cases.warning.empty()) return "거래유의 OHLCV 없음";
  if (backtest::scope_includes_listing(scope) && cases.listing.empty()) return "상장 OHLCV 없음";
  if (backtest::scope_includes_delisting(scope) && cases.delisting.empty()) return "디리스트 OHLCV 없음";
  return std::nullopt;
}

backtest::OptimalSweepResult BacktestService::sweep(const LoadedCases& loaded, const settings::StrategyTiming& timing,
                                                    const std::function<void(const std::string&)>& log) const {
  const CandleCases& cases = *loaded.cases;
  // All three lists go to the sweep whatever the scope; sweep_refusal is where their emptiness is
  // checked.
  return backtest::sweep_optimal_timing(cases.warning, cases.listing, cases.delisting, loaded.strategy, timing, log);
}

ChartRefresh BacktestService::simulate_charts(const LoadedCases& loaded, const settings::StrategyTiming& timing) const {
  const CandleCases& cases = *loaded.cases;
  const std::string scope = backtest::resolve_optimal_strategy_scope(loaded.strategy, timing);
  const std::string source = meta_text(loaded.meta, "source");
  const std::string range = meta_text(loaded.meta, "analysis_range");
  ChartRefresh refresh;
  // Only kinds that are in scope and have cases are simulated, in the order warning, listing,
  // delisting, each adding to the same chart list.
  if (backtest::scope_includes_warning(scope) && !cases.warning.empty())
    backtest::simulate_warning_backtest_cases(cases.warning, timing, &refresh.charts, true);
  if (backtest::scope_includes_listing(scope) && !cases.listing.empty())
    backtest::simulate_listing_backtest_cases(cases.listing, timing, &refresh.charts, true);
  if (backtest::scope_includes_delisting(scope) && !cases.delisting.empty())
    backtest::simulate_delisting_backtest_cases(cases.delisting, timing, &refresh.charts, true);
  // A failed save does not lose the charts: they are still returned, with the reason in
  // save_error.
  try {
    backtest::save_chart_session(files_.chart_session, refresh.charts, timing, loaded.strategy, source, range);
  } catch (const std::exception& error) {
    refresh.save_error = error.what();
  }
  // generated_at is the time of this simulation in KST, not the time the cases were made.
  refresh.meta["generated_at"] = core::to_iso(core::to_kst(runtime_.sleeper.now()));
  refresh.meta["strategy"] = loaded.strategy;
  refresh.meta["source"] = source;
  refresh.meta["analysis_range"] = range;
  refresh.meta["timing"] = timing.to_dict();
  return refresh;
}

std::optional<LoadedCases> BacktestService::load_saved_cases() const {
  std::error_code error;
  // The error_code form makes a filesystem error count as no session instead of throwing.
  if (!std::filesystem::exists(files_.ohlcv_session, error)) return std::nullopt;
  backtest::OhlcvSession session;
  try {
    session = backtest::load_ohlcv_session(files_.ohlcv_session);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable session is left alone without a word
  }
  // A session with no case of any kind counts as none, so the caller keeps its not-loaded state.
  if (session.warning_cases.empty() && session.listing_cases.empty() && session.delisting_cases.empty()) {
    return std::nullopt;
  }
  LoadedCases loaded;
  // generated_at is kept only when present; the other three facts are always written, even when
  // empty.
  if (!session.meta.generated_at.empty()) loaded.meta["generated_at"] = session.meta.generated_at;
  loaded.meta["strategy"] = session.meta.strategy;
  loaded.meta["source"] = session.meta.source;
  loaded.meta["analysis_range"] = session.meta.analysis_range;
  loaded.strategy = session.meta.strategy.empty() ? "all" : session.meta.strategy;
  loaded.cases = std::make_shared<const CandleCases>(CandleCases{
      std::move(session.warning_cases), std::move(session.listing_cases), std::move(session.delisting_cases)});
  return loaded;
}

LoadedCharts BacktestService::load_charts(const std::filesystem::path& path) const {
  // Not caught here: a read failure reaches the caller.
  backtest::ChartSession session = backtest::load_chart_session(path);
  LoadedCharts loaded;
  loaded.charts = std::move(session.charts);
  loaded.meta["generated_at"] = session.meta.generated_at;
  loaded.meta["strategy"] = session.meta.strategy;
  loaded.meta["source"] = session.meta.source;
  loaded.meta["analysis_range"] = session.meta.analysis_range;
  loaded.meta["timing"] = session.meta.timing;
  loaded.meta["path"] = session.meta.path;
  return loaded;
}

std::string BacktestService::candle_status(const CandleCases& cases) {
  if (cases.empty()) return "OHLCV: 미로드 — 「분석 시작」 실행 후 「최적옵션구하기」 사용";
  std::vector<std::string> counts;
  const std::pair<const char*, std::size_t> kinds[] = {
      {"거래유의", cases.warning.size()}, {"상장", cases.listing.size()}, {"디리스트", cases.delisting.size()}};
  // Kinds with no cases are left out: with 3 warning, 1 listing and 0 delisting cases the counts
  // read "거래유의 3 · 상장 1", and the line becomes "OHLCV: 거래유의 3 · 상장 1건 | " followed by the trimmed
  // exchange counts.
  for (const auto& [name, count] : kinds) {
    if (count > 0) counts.push_back(fmt::format("{} {}", name, count));
  }
  const std::string exchanges = core::trim(backtest::format_exchange_counts(
      backtest::summarize_cases_by_exchange(cases.warning, cases.listing, cases.delisting), ""));
  return fmt::format("OHLCV: {}건 | {}", fmt::join(counts, " · "), exchanges);
}

std::string BacktestService::loaded_cases_report(const LoadedCases& loaded) {
  const CandleCases& cases = *loaded.cases;
  return backtest::format_ohlcv_exchange_report(cases.warning, cases.listing, cases.delisting);
}

}  // namespace kestovan::service
