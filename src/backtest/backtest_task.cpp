/*
 * Runs one basic backtest from start to end and writes its result file. run_backtest_task builds a
 * BacktestRun inside a try block, so a missing required input thrown by the constructor, or any
 * exception escaping run(), ends as one logged error line. run() first resolves the exchanges. It
 * then loads and simulates each enabled notice kind in turn (warning, listing, delisting) and logs
 * the summary. After that it saves the trades, the chart data and the OHLCV session in that order.
 * Last, it hands the loaded cases to on_advanced_handoff, so every count and total is taken before
 * the cases are moved. All text goes through the request's log callback.
 */
#include "backtest/backtest_task.hpp"

#include <cxxabi.h>

#include <memory>
#include <typeinfo>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backtest/advanced_backtest.hpp"
#include "backtest/backtest_sessions.hpp"
#include "core/csv.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"
#include "market/exchange_limits.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/state_files.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::backtest {

using nlohmann::ordered_json;
using settings::StrategyTiming;

namespace {

// The requested exchange keys, else the active order of the preferences saved in the run's
// state directory; keys outside the catalogue are skipped.
std::vector<settings::Exchange> enabled_exchanges(const std::optional<std::vector<std::string>>& requested,
                                                  const settings::ExchangePreferences& saved) {
  // An empty requested list counts as absent, so an empty list falls back to the saved order
  // rather than enabling nothing.
  const std::vector<std::string> keys =
      requested && !requested->empty() ? *requested : settings::active_exchange_order(saved);
  std::vector<settings::Exchange> exchanges;
  for (const auto& key : keys) {
    // Unknown keys are dropped silently; if none match, the client gets an empty exchange list.
    if (const auto exchange = settings::exchange_from_text(key)) exchanges.push_back(*exchange);
  }
  return exchanges;
}

// The diagnostic detail of a logged failure: the exception's type.
std::string failure_detail(const std::exception& error) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence std::free as the deleter; it returns null and a
  // nonzero status when demangling fails.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                              std::free);
  // Status 0 with a non-null buffer means the readable name is used; otherwise the raw typeid name
  // is shown.
  return fmt::format("({})", status == 0 && name ? name.get() : typeid(error).name());
}

// File size in MiB with one decimal; a missing or unreadable file reads as 0.0 instead of
// throwing, e.g. 3145728 bytes gives "3.0".
std::string megabytes(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return fmt::format("{:.1f}", error ? 0.0 : static_cast<double>(size) / 1048576.0);
}

// Sums candle counts over any container whose items have a `candles` member; it must run before
// the cases are moved into the handoff.
template <typename Cases>
std::size_t candle_total(const Cases& cases) {
  std::size_t total = 0;
  for (const auto& item : cases) total += item.candles.size();
  return total;
}

// Turns a null pointer into std::invalid_argument naming the input; thrown from the constructor,
// it reaches run_backtest_task's handler like any run failure.
template <typename T>
T& required(T* given, const char* what) {
  if (given == nullptr) throw std::invalid_argument(fmt::format("backtest: {} is required", what));
  return *given;
}

// The run after its set-up; split out so that one handler logs whatever escapes it.
class BacktestRun {
 public:
  // Any member initializer can throw. The throw expression inside the conditional makes an empty
  // state_dir fail during initialization, before run() starts, and output_ sends both of its sinks
  // to log.
  explicit BacktestRun(const BacktestTaskRequest& request)
      : request_(request),
        sleeper_(required(request.sleeper, "sleeper")),
        endpoints_(required(request.endpoints, "endpoints")),
        state_dir_(request.state_dir.empty() ? throw std::invalid_argument("backtest: state_dir is required")
                                             : request.state_dir),
        output_{[this](const std::string& text) { log(text); }, [this](const std::string& text) { log(text); }} {}

  void run();

 private:
  void log(const std::string& text) const {
    if (request_.log) request_.log(text);
  }

  // Built again for each loader call, so the default date is the current KST date at that call
  // whenever the request gives no `today`.
  LoadEnvironment environment() const {
    return {sleeper_, endpoints_, request_.today.value_or(core::today_kst()),
            [this](const std::string& text) { log(text); }, request_.on_load_progress};
  }

  // Held by reference, so the request must outlive the run; run_backtest_task keeps it alive for
  // the whole call.
  const BacktestTaskRequest& request_;
  core::Sleeper& sleeper_;
  const core::Endpoints& endpoints_;
  std::filesystem::path state_dir_;
  RunOutput output_;
};

void BacktestRun::run() {
  const StrategyTiming& timing = request_.timing;
  const std::string& scope = request_.strategy;
  const settings::ExchangePreferences saved_preferences =
      settings::load_exchange_preferences(state_dir_ / settings::PREFERENCES_FILE_NAME);
  // One limiter set shared by every request the client makes during this run.
  market::ExchangeLimiters limiters(sleeper_);
  market::FuturesExchangeClient client(enabled_exchanges(request_.enabled_exchanges, saved_preferences), nullptr,
                                       sleeper_, endpoints_, {}, {&limiters, request_.candle_store});
  // A failed contract-list lookup is only logged; the run goes on with the other exchanges.
  client.set_lookup_failure_report([this](settings::Exchange exchange, const core::RequestError& error) {
    log(market::contract_list_failure_text(exchange, error.what()) + "\n");
  });

  // The fetch window covers the current timing and every advanced timing; timing_max_bounds takes
  // bounds spanning all of them, so the cached candles can serve a later option search.
  std::vector<StrategyTiming> covered{timing};
  for (const auto& coverage : generate_advanced_timings()) covered.push_back(coverage);
  const StrategyTiming fetch_timing = timing_max_bounds(covered);

  // Only for the log line: the saved preferences, or, when the request names exchanges, a map over
  // EXCHANGE_ORDER that is true just for the listed keys.
  std::optional<settings::ExchangePreferences> preferences = saved_preferences;
  if (request_.enabled_exchanges) {
    settings::ExchangePreferences listed;
    for (const auto exchange : settings::EXCHANGE_ORDER) {
      listed.enabled[std::string(exchange)] =
          std::find(request_.enabled_exchanges->begin(), request_.enabled_exchanges->end(), exchange) !=
          request_.enabled_exchanges->end();
    }
    preferences = listed;
  }
  log(fmt::format("선물 거래소: {} 순 확인, 코인당 1곳만 매매\n", settings::format_active_exchange_order(preferences)));
  log("OHLCV: 최적조합 탐색용 넓은 시간창으로 수집\n");
  log(fmt::format("매매 전략: {}\n", timing.enabled_labels_text()));

  // The normalized keys feed the loaders, the label and serialized_source, which is their
  // comma-joined form stored in both session files.
  const auto keys = settings::normalize_notice_sources(request_.source);
  const std::string source_label = settings::format_notice_sources_label(keys);
  const std::string serialized_source = fmt::format("{}", fmt::join(keys, ","));
  log(fmt::format("공지 출처: {}\n", source_label));
  const TextSink progress = [this](const std::string& text) { log(text); };
  // Compares each key by its parsed NoticeSource, so a key that does not parse never matches.
  const auto has_source = [&](settings::NoticeSource source) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return settings::notice_source_from_text(key) == source; });
  };

  std::vector<TradeResult> trades;
  std::vector<BacktestChartItem> charts;
  std::vector<WarningBacktestCase> warning_cases;
  std::vector<ListingBacktestCase> listing_cases;
  std::vector<DelistingBacktestCase> delisting_cases;
  // Moves each kind's trades onto the end, keeping the order warning, listing, delisting.
  auto append = [&trades](std::vector<TradeResult> more) {
    trades.insert(trades.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };

  // A kind runs only when the scope includes it and at least one of its strategies is enabled; its
  // cases are kept for the exchange report, the cache and the handoff.
  if (settings::scope_includes(scope, settings::NoticeKind::WARNING) && timing.enable_warning_short) {
    auto loaded = load_warning_backtest_cases(client, keys, request_.pages, request_.analysis_range, fetch_timing,
                                              progress, environment());
    warning_cases = std::move(loaded.cases);
    log(fmt::format("\n[거래유의전략] 분석 범위: {} ({}) | {}건 → OHLCV {}건\n", request_.analysis_range,
                    loaded.range_note, loaded.collected, warning_cases.size()));
    log("[거래유의전략] 시뮬레이션 중...\n");
    append(simulate_warning_backtest_cases(warning_cases, timing, &charts, false, output_));
  }
  if (settings::scope_includes(scope, settings::NoticeKind::LISTING) &&
      (timing.enable_listing_long || timing.enable_listing_short)) {
    auto loaded = load_listing_backtest_cases(client, keys, request_.pages, request_.analysis_range, fetch_timing,
                                              progress, environment());
    listing_cases = std::move(loaded.cases);
    log(fmt::format("\n[상장전략] 분석 범위: {} ({}) | {}건 → OHLCV {}건 (출처: {})\n", request_.analysis_range,
                    loaded.range_note, loaded.collected, listing_cases.size(), source_label));
    log("[상장전략] 시뮬레이션 중...\n");
    append(simulate_listing_backtest_cases(listing_cases, timing, &charts, false, output_));
  }
  // Delisting cases come only from Binance. When Binance is one of several sources, a note says it
  // is looked up separately.
  if (settings::scope_includes(scope, settings::NoticeKind::DELISTING) && timing.enable_delisting_short) {
    if (has_source(settings::NoticeSource::BINANCE)) {
      if (has_source(settings::NoticeSource::BITHUMB) || has_source(settings::NoticeSource::UPBIT)) {
        log(fmt::format("\n[디리스트숏] {} — 바이낸스 디리스트 별도 조회\n", source_label));
      }
      auto loaded = load_delisting_backtest_cases(client, "binance", request_.pages, request_.analysis_range,
                                                  fetch_timing, progress, environment());
      delisting_cases = std::move(loaded.cases);
      log(fmt::format("\n[디리스트숏] 분석 범위: {} ({}) | {}건 → OHLCV {}건 (출처: 바이낸스)\n",
                      request_.analysis_range, loaded.range_note, loaded.collected, delisting_cases.size()));
      append(simulate_delisting_backtest_cases(delisting_cases, timing, &charts, false, progress, output_));
    } else if (settings::notice_kind_from_text(scope) == settings::NoticeKind::DELISTING) {
      log("\n[디리스트숏] 공지 출처에서 바이낸스를 선택하세요.\n");
    }
  }

  // any_cases gates the exchange report, the OHLCV cache save and the handoff below.
  const bool any_cases = !warning_cases.empty() || !listing_cases.empty() || !delisting_cases.empty();
  if (any_cases) log("\n" + format_ohlcv_exchange_report(warning_cases, listing_cases, delisting_cases) + "\n");

  log(fmt::format("[백테스트] 결과 요약 출력 중... (거래 {}건)\n", trades.size()));
  print_summary(trades, output_);

  // The result file is written only with a path and at least one trade, and the format is chosen
  // by extension. A write failure is logged and the run continues.
  if (request_.output && !trades.empty()) {
    const std::filesystem::path& path = *request_.output;
    const std::string_view format = core::is_csv_path(path) ? "CSV" : "JSON";
    log(fmt::format("[백테스트] {} 결과 저장 중...\n", format));
    // create_directories throws on failure outside the try below, which ends the run through the
    // outer handler.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    try {
      write_backtest_results(path, trades, scope, core::to_iso(core::to_kst(sleeper_.now())));
      log(fmt::format("\n저장: {}\n", path.string()));
    } catch (const std::exception& error) {
      log(fmt::format("\n[오류] 결과 {} 저장 실패: {}\n{}\n", format, error.what(), failure_detail(error)));
    }
  }

  // The chart list goes to on_charts, and the session file is written only when it is non-empty.
  // Any failure here is logged and the run continues.
  if (request_.on_charts) {
    try {
      std::size_t candles = 0;
      for (const auto& item : charts) candles += item.candles.size();
      log(fmt::format("[백테스트] 차트 데이터 저장 중... ({}건 · 캔들 {}개)\n", charts.size(),
                      core::format_thousands(static_cast<double>(candles), 0)));
      request_.on_charts(charts);
      if (!charts.empty()) {
        const auto path = state_dir_ / settings::CHART_SESSION_FILE_NAME;
        save_chart_session(path, charts, timing, scope, serialized_source, request_.analysis_range);
        log(fmt::format("\n차트 저장: {} ({} MB)\n", path.string(), megabytes(path)));
      }
      log(fmt::format("\n차트 데이터: {}건 (차트분석 탭에서 확인)\n", charts.size()));
    } catch (const std::exception& error) {
      log(fmt::format("\n[오류] 차트 저장 실패: {}\n{}\n", error.what(), failure_detail(error)));
    }
  } else if (!charts.empty()) {
    log(fmt::format("\n차트 데이터: {}건 (최적 옵션 반영 후 차트분석 탭에 표시)\n", charts.size()));
  }

  if (any_cases) {
    // Candles are counted before the session save and the handoff, while the cases are still held
    // here.
    const std::size_t candles =
        candle_total(warning_cases) + candle_total(listing_cases) + candle_total(delisting_cases);
    log(fmt::format(
        "[백테스트] OHLCV 캐시 저장 중... (거래유의 {} · 상장 {} · 디리스트 {} · 캔들 {}개 — 용량이 크면 1~3분 걸릴 수 "
        "있습니다)\n",
        warning_cases.size(), listing_cases.size(), delisting_cases.size(),
        core::format_thousands(static_cast<double>(candles), 0)));
    const auto path = state_dir_ / settings::OHLCV_SESSION_FILE_NAME;
    try {
      save_ohlcv_session(path, warning_cases, listing_cases, delisting_cases, scope, serialized_source,
                         request_.analysis_range, fetch_timing);
    } catch (const std::exception& error) {
      log(fmt::format("\n[오류] OHLCV 캐시 저장 실패: {}\n{}\n", error.what(), failure_detail(error)));
      // The rethrow ends the run: the handoff and the completion line are skipped, and
      // run_backtest_task logs the same error again.
      throw;
    }
    log(fmt::format("[백테스트] OHLCV 캐시 저장 완료 ({} MB)\n", megabytes(path)));

    // Metadata handed over with the cases, describing the session the receiver gets.
    ordered_json meta = ordered_json::object();
    meta["generated_at"] = core::to_iso(core::to_kst(sleeper_.now()));
    meta["strategy"] = scope;
    meta["source"] = serialized_source;
    meta["analysis_range"] = request_.analysis_range;
    meta["from_basic_backtest"] = true;
    // build_run_record takes trades by value, so trades is copied and stays usable for the final
    // summary; run index 1.
    InteractiveRunRecord record = build_run_record(trades, timing, scope, 1);
    log(
        fmt::format("\n「최적옵션구하기」는 「분석 시작」 후 사용하세요.\nOHLCV 거래유의 {} · 상장 {}건 · 디리스트 "
                    "{}건 | {} | 합계 {} ({}건){}\n",
                    warning_cases.size(), listing_cases.size(), delisting_cases.size(),
                    format_exchange_counts(summarize_cases_by_exchange(warning_cases, listing_cases, delisting_cases)),
                    record.total_text(), record.count, format_incomplete_note(record.incomplete)));
    if (request_.on_advanced_handoff) {
      log("[백테스트] OHLCV 핸드오프 · 최적옵션 준비 완료\n");
      // The cases are moved out here and not read again in this run.
      request_.on_advanced_handoff(std::move(warning_cases), std::move(listing_cases), std::move(delisting_cases),
                                   std::move(record), std::move(meta));
    }
  }

  // The per-strategy return summary is logged only when there were trades.
  if (!trades.empty()) log(format_strategy_return_summary(trades));
  log("[백테스트] 전체 작업 완료\n");
}

}  // namespace

// Catches std::exception with its type detail, and anything else with a generic line. With no log
// callback, a failure is swallowed without a trace.
void run_backtest_task(const BacktestTaskRequest& request) {
  try {
    BacktestRun(request).run();
  } catch (const std::exception& error) {
    if (request.log) request.log(fmt::format("\n[오류] {}\n{}\n", error.what(), failure_detail(error)));
  } catch (...) {
    if (request.log) request.log("\n[오류] unknown error\n\n");
  }
}

void write_backtest_results(const std::filesystem::path& path, const std::vector<TradeResult>& trades,
                            const std::string& scope, const std::string& generated_at) {
  // Any path without a CSV extension gets the JSON object form.
  if (!core::is_csv_path(path)) {
    ordered_json rows = ordered_json::array();
    for (const auto& trade : trades) rows.push_back(trade.to_row());
    ordered_json document = ordered_json::object();
    document["generated_at"] = generated_at;
    document["strategy"] = scope;
    document["results"] = std::move(rows);
    core::write_json_file_or_throw(path, document);
    return;
  }
  // The row keys of a trade with a return range: every key a row can have, in order.
  TradeResult widest;
  widest.return_pct_min = widest.return_pct_max = 0.0;
  const ordered_json widest_row = widest.to_row();
  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so the heading follows to_row's key order.
  for (auto it = widest_row.begin(); it != widest_row.end(); ++it) keys.push_back(it.key());
  // The byte-order mark goes first and rows end in CRLF.
  std::string out(core::CSV_BOM);
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + keys[i];
  out += "\r\n";
  for (const auto& trade : trades) {
    const ordered_json row = trade.to_row();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) out += ',';
      const auto found = row.find(keys[i]);
      // A key the row lacks leaves an empty cell; the comma is already written, so the columns
      // stay aligned, e.g. keys a,b,c with b missing give "1,,2".
      if (found == row.end()) continue;
      // Strings are escaped through csv_cell, while numbers, booleans and null are written as
      // their JSON text.
      out += found->is_string() ? core::csv_cell(found->get<std::string>()) : found->dump();
    }
    out += "\r\n";
  }
  // The file is replaced atomically; a failed write throws FileWriteError carrying the error.
  if (auto written = core::write_file_atomically(path, out); !written) throw core::FileWriteError(written.error);
}

}  // namespace kestovan::backtest
