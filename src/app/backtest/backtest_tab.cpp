/*
 * Builds the backtest tab's two sub-tabs, the settings-and-run page and the chart page, and
 * connects them to BacktestService. Long work (the backtest, the option sweep, chart simulation,
 * and loading saved cases or charts) runs on threads from the shell. Each result comes back as a
 * closure posted to the window's thread, where loaded_, charts_ and the widgets are changed. Saved
 * cases load when the first sub-tab is shown and saved charts when the second is, each only while
 * nothing is loaded yet. Loads that finish late yield to results that came first.
 */
#include "app/backtest/backtest_tab.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "app/charts/backtest_chart_figure.hpp"
#include "app/notice_source_values.hpp"
#include "app/options_editor.hpp"
#include "app/shell.hpp"
#include "app/strategy_option_panel.hpp"
#include "app/widgets.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"

namespace kestovan::app {

namespace {

using nlohmann::ordered_json;

// Combo labels paired with the strategy keys the service takes; backtest_strategy_key looks labels
// up here, and the first pair is also the default label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> STRATEGY_CHOICES{{
    {"전체", "all"},
    {"거래유의전략", "warning"},
    {"상장전략", "listing"},
    {"디리스트숏", "delisting"},
}};
constexpr std::string_view DEFAULT_STRATEGY_LABEL = "전체";
constexpr std::string_view DEFAULT_RANGE_LABEL = "한달";
constexpr int DEFAULT_PAGES = 5;
constexpr const char* SWEEP_LABEL = "최적 옵션 탐색";
constexpr std::string_view SKIP_SUFFIX = " — 최적 옵션 탐색 생략";
constexpr const char* CHART_HINT = "기본 백테스트 실행 후 차트가 표시됩니다.";

std::string strategy_summary() {
  // exchange_order_text fills the one placeholder, so the exchange order shown follows the
  // settings.
  return fmt::format(
      "【거래유의전략】 거래유의 지정 → 공지 직후 / 공지 후 1분 숏 진입 (드롭다운)\n"
      "  (공지 출처: 빗썸 · 업비트 — 체크로 선택)\n"
      "\n"
      "【디리스트숏】 바이낸스 Delisting 공지 → 숏 진입 → 청산 시점·SL/TP 적용\n"
      "  (공지 출처: 바이낸스 체크 — 국내와 함께 선택 가능)\n"
      "\n"
      "【상장전략】 상장 공지 (상장전 롱 · 상장후 숏, 청산 시점은 위 옵션)\n"
      "  · 상장전 롱 : 공지직후 진입(고정) → 거래개시 1분전 / 직후 / 1분후 청산 · 수익률 직후~1분후 범위\n"
      "  · 상장후 숏 : 거래개시+10분부터 MA 데드크로스 숏 → 진입후 30분/1시간/2시간 청산\n"
      "  (상장전 롱·상장후 숏은 공지 본문 거래개시 시각 필요 — 빗썸/업비트 형식 모두 지원)\n"
      "\n"
      "【선물 거래소】 {} 순, 코인당 1곳만 매매 (「선물API키입력」에서 사용 ON/OFF)\n"
      "【SL/TP】 위 옵션에서 손절·익절(%) 설정 (숏: +손절/-익절, 롱: -손절/+익절)\n"
      "【최적옵션】 「분석 시작」 후 「최적옵션구하기」 — 체크된 전략 옵션 조합 탐색 · 반영 여부 확인 · 차트분석 갱신\n"
      "【차트분석】 같은 탭 하위 메뉴 — 기본 백테스트 완료 시 차트 자동 저장",
      settings::exchange_order_text());
}

// The first 16 characters of "generated_at" inside `pattern`, or nothing without one.
std::string time_note(const ordered_json& meta, const char* pattern) {
  const std::string generated = service::meta_text(meta, "generated_at");
  // `pattern` must hold one {} for the time; a generated_at shorter than 16 characters is used
  // whole, and a missing one gives an empty note.
  return generated.empty() ? std::string() : fmt::format(fmt::runtime(pattern), generated.substr(0, 16));
}

}  // namespace

std::string backtest_strategy_key(std::string_view label) {
  for (const auto& [choice, key] : STRATEGY_CHOICES) {
    if (choice == label) return std::string(key);
  }
  // Any label not in the table falls back to "all", the same key as the default label.
  return "all";
}

BacktestTab::BacktestTab(Shell& shell, service::BacktestService& backtest, OptionsEditor& options,
                         NoticeSourceValues& sources, QWidget* parent)
    : QWidget(parent),
      strategy_label(qs(DEFAULT_STRATEGY_LABEL)),
      range_label(qs(DEFAULT_RANGE_LABEL)),
      chart_path(qs(backtest.files().chart_session.string())),
      chart_status(QString::fromUtf8(CHART_HINT)),
      shell_(shell),
      backtest_(backtest),
      options_(options),
      sources_(sources) {
  setObjectName(QStringLiteral("backtestTab"));
  // Sets the status text from loaded_ as it starts, before the bound status label exists, so the
  // label shows it from the start.
  update_candle_status();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  sub_tabs_ = new QTabWidget(this);
  sub_tabs_->setObjectName(QStringLiteral("backtestSubTabs"));
  sub_tabs_->addTab(build_basic_page(), QStringLiteral("기본 백테스트"));
  sub_tabs_->addTab(build_chart_page(), QStringLiteral("차트분석"));
  outer->addWidget(sub_tabs_);
  sub_tabs_->setCurrentIndex(0);
  // Connected after the pages are added, so the currentChanged that adding the first tab emits
  // does not start a load during construction.
  connect(sub_tabs_, &QTabWidget::currentChanged, this, &BacktestTab::on_sub_tab_changed);
  // The first sub-tab's selection is handled once the event loop runs, like any other.
  QTimer::singleShot(0, this, [this] { on_sub_tab_changed(0); });
}

BacktestTab::~BacktestTab() = default;

QWidget* BacktestTab::build_basic_page() {
  auto* page = new QWidget(this);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->setContentsMargins(0, 0, 0, 0);
  QWidget* content = nullptr;
  // make_scroll_page sets content to the widget inside the scroll area, which the layouts below
  // fill.
  page_layout->addWidget(make_scroll_page(&content, 12, page), 1);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(build_settings_group(content));

  // The option panel and the strategy summary, 2 : 3.
  auto* split = new QHBoxLayout();
  split->setSpacing(12);
  QGroupBox* options = make_group("전략옵션값입력", 10, content);
  auto* options_layout = new QVBoxLayout(options);
  // The panel edits the shared OptionsEditor, whose timing run_backtest and the sweep read.
  options_layout->addWidget(new StrategyOptionPanel(options_, options));
  options_layout->addStretch(1);
  split->addWidget(options, 2);
  QGroupBox* summary = make_group("전략 요약", 10, content);
  auto* summary_layout = new QVBoxLayout(summary);
  QLabel* summary_text = make_label(strategy_summary(), summary, 480);
  summary_text->setObjectName(QStringLiteral("strategy_summary"));
  summary_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  summary_layout->addWidget(summary_text);
  summary_layout->addStretch(1);
  split->addWidget(summary, 3);
  layout->addLayout(split);
  layout->addStretch(1);

  // The buttons stay at the bottom, outside the scrolling part.
  page_layout->addLayout(build_run_bar(page));
  return page;
}

// "분석 설정": strategy, sources, pages or range, and the result file.
QGroupBox* BacktestTab::build_settings_group(QWidget* parent) {
  QGroupBox* settings_group = make_group("분석 설정", 10, parent);
  auto* settings_layout = new QVBoxLayout(settings_group);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(8);
  // Columns 1 and 3 hold the inputs and take the spare width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->addWidget(make_label("전략", settings_group), 0, 0);
  std::vector<std::string_view> strategy_labels;
  for (const auto& choice : STRATEGY_CHOICES) strategy_labels.push_back(choice.first);
  QComboBox* strategy = make_choice_box(strategy_labels, strategy_label, 14, settings_group);
  strategy->setObjectName(QStringLiteral("backtest_strategy"));
  grid->addWidget(strategy, 0, 1, Qt::AlignLeft);
  grid->addWidget(make_label("공지 출처", settings_group), 0, 2);
  grid->addWidget(make_notice_source_checks(sources_, settings_group), 0, 3);

  grid->addWidget(make_label("페이지 수", settings_group), 1, 0);
  auto* pages_cell = new QWidget(settings_group);
  auto* pages_layout = new QHBoxLayout(pages_cell);
  pages_layout->setContentsMargins(0, 0, 0, 0);
  pages_ = new QSpinBox(pages_cell);
  pages_->setObjectName(QStringLiteral("backtest_pages"));
  // 1 to 20 pages, 5 by default; the spin box is hidden in favour of the automatic note when the
  // range is a period range.
  pages_->setRange(1, 20);
  pages_->setValue(DEFAULT_PAGES);
  pages_->setMinimumWidth(char_width(pages_, 10));
  pages_layout->addWidget(pages_);
  pages_auto_ = make_muted_label("자동 (공지 날짜 기준)", pages_cell);
  pages_auto_->setObjectName(QStringLiteral("backtest_pages_auto"));
  pages_layout->addWidget(pages_auto_);
  pages_layout->addStretch(1);
  grid->addWidget(pages_cell, 1, 1);
  grid->addWidget(make_label("분석 범위", settings_group), 1, 2);
  QComboBox* range = make_choice_box(service::ANALYSIS_RANGE_OPTIONS, range_label, 12, settings_group);
  range->setObjectName(QStringLiteral("backtest_range"));
  grid->addWidget(range, 1, 3, Qt::AlignLeft);
  connect(&range_label, &FormText::changed, this, &BacktestTab::update_range_widgets);
  // Called once now as well, so the pages cell starts in the state of the default range.
  update_range_widgets();
  settings_layout->addLayout(grid);

  auto* result_row = new QHBoxLayout();
  result_row->setContentsMargins(0, 6, 0, 0);
  result_row->setSpacing(4);
  QLabel* result_label = make_label("결과 저장", settings_group);
  result_label->setMinimumWidth(char_width(result_label, 14));
  result_row->addWidget(result_label);
  auto* result_edit = new QLineEdit(settings_group);
  result_edit->setObjectName(QStringLiteral("result_path"));
  // bind keeps result_path and the edit in step; run_backtest trims the text and leaves the output
  // unset when it is empty.
  bind(result_edit, result_path);
  result_row->addWidget(result_edit, 1);
  QPushButton* browse = make_button("찾기", settings_group);
  browse->setObjectName(QStringLiteral("browse_result"));
  connect(browse, &QPushButton::clicked, this, &BacktestTab::browse_result_path);
  result_row->addWidget(browse);
  settings_layout->addLayout(result_row);
  return settings_group;
}

// "분석 시작", "최적옵션구하기" and the state of the loaded candles.
QVBoxLayout* BacktestTab::build_run_bar(QWidget* page) {
  auto* bottom = new QVBoxLayout();
  bottom->setContentsMargins(12, 10, 12, 12);
  bottom->setSpacing(4);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  QPushButton* run = make_button("분석 시작", page);
  run->setObjectName(QStringLiteral("run_backtest"));
  connect(run, &QPushButton::clicked, this, &BacktestTab::run_backtest);
  buttons->addWidget(run);
  QPushButton* sweep = make_button("최적옵션구하기", page);
  sweep->setObjectName(QStringLiteral("optimal_sweep"));
  connect(sweep, &QPushButton::clicked, this, [this] { start_optimal_sweep(); });
  buttons->addWidget(sweep);
  buttons->addStretch(1);
  QLabel* status = make_muted_label("", page);
  status->setObjectName(QStringLiteral("candle_status"));
  bind(status, candle_status);
  buttons->addWidget(status);
  bottom->addLayout(buttons);
  bottom->addWidget(make_muted_label("※ 「최적옵션구하기」는 반드시 「분석 시작」 실행 후 진행하세요.", page));
  return bottom;
}

QWidget* BacktestTab::build_chart_page() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(0);

  QLabel* status = make_label("", page);
  status->setObjectName(QStringLiteral("chart_status"));
  bind(status, chart_status);
  layout->addWidget(status);
  layout->addSpacing(4);
  layout->addWidget(make_muted_label("기본 백테스트를 먼저 실행하거나, 저장된 차트 데이터를 불러오세요.", page));
  layout->addSpacing(8);

  auto* file_row = new QHBoxLayout();
  file_row->setSpacing(6);
  file_row->addWidget(make_label("저장 파일", page));
  auto* path_edit = new QLineEdit(page);
  path_edit->setObjectName(QStringLiteral("chart_path"));
  bind(path_edit, chart_path);
  file_row->addWidget(path_edit, 1);
  QPushButton* browse = make_button("찾기", page);
  browse->setObjectName(QStringLiteral("browse_charts"));
  connect(browse, &QPushButton::clicked, this, &BacktestTab::browse_chart_path);
  file_row->addWidget(browse);
  QPushButton* load = make_button("불러오기", page);
  load->setObjectName(QStringLiteral("load_charts"));
  // A manual load: automatic is false, so a missing file or a read failure shows a dialog.
  connect(load, &QPushButton::clicked, this, [this] { try_load_saved_charts(false); });
  file_row->addWidget(load);
  layout->addLayout(file_row);
  layout->addSpacing(8);

  auto* nav = new QHBoxLayout();
  nav->setSpacing(8);
  QPushButton* prev = make_button("◀ 이전", page);
  prev->setObjectName(QStringLiteral("chart_prev"));
  connect(prev, &QPushButton::clicked, this, &BacktestTab::chart_prev);
  nav->addWidget(prev);
  chart_choice_ = new QComboBox(page);
  chart_choice_->setObjectName(QStringLiteral("chart_choice"));
  chart_choice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  chart_choice_->setMinimumContentsLength(72);
  // activated comes only from the user's choice, not from the setCurrentIndex calls in
  // render_chart.
  connect(chart_choice_, &QComboBox::activated, this, &BacktestTab::on_chart_selected);
  nav->addWidget(chart_choice_, 1);
  QPushButton* next = make_button("다음 ▶", page);
  next->setObjectName(QStringLiteral("chart_next"));
  connect(next, &QPushButton::clicked, this, &BacktestTab::chart_next);
  nav->addWidget(next);
  QPushButton* png = make_button("PNG 저장", page);
  png->setObjectName(QStringLiteral("save_chart_png"));
  connect(png, &QPushButton::clicked, this, &BacktestTab::save_chart_png);
  nav->addWidget(png);
  layout->addLayout(nav);
  layout->addSpacing(8);

  auto* area = new QWidget(page);
  area->setObjectName(QStringLiteral("chart_area"));
  // chart_area_ is the layout of area; render_chart puts each figure into it and uses area as the
  // figure's parent.
  chart_area_ = new QVBoxLayout(area);
  chart_area_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(area, 1);
  layout->addSpacing(6);
  layout->addWidget(make_muted_label(
      "▲=롱 진입  ▼=숏 진입  ×=청산  |  빨간 점선=공지  |  초록 점선=거래개시  |  주황 점선=폐지", page));
  return page;
}

int BacktestTab::page_count() const { return pages_->value(); }

void BacktestTab::update_range_widgets() {
  // A period range selects notices by date, so the page spin box gives way to the automatic note.
  const bool period = service::is_period_range(range_label.text());
  pages_->setHidden(period);
  pages_auto_->setHidden(!period);
}

void BacktestTab::on_sub_tab_changed(int index) {
  // Each sub-tab loads its saved data when shown; both loaders return at once if something is
  // already loaded.
  if (index == 0) try_load_saved_ohlcv();
  if (index == 1) try_load_saved_charts(true);
}

void BacktestTab::browse_result_path() {
  if (auto chosen = shell_.dialogs().save_file(this, QStringLiteral("결과 저장"),
                                               QStringLiteral("JSON (*.json);;CSV (*.csv);;모든 파일 (*)"),
                                               QStringLiteral("json"), result_path.value())) {
    result_path.set(*chosen);
  }
}

void BacktestTab::browse_chart_path() {
  const std::filesystem::path current(utf8(chart_path.value()));
  const std::filesystem::path initial =
      (current.has_parent_path() ? current.parent_path() : backtest_.files().dir) / settings::CHART_SESSION_FILE_NAME;
  if (auto chosen = shell_.dialogs().open_file(this, QStringLiteral("저장 파일"),
                                               QStringLiteral("JSON (*.json);;모든 파일 (*)"), qs(initial.string()))) {
    chart_path.set(*chosen);
  }
}

// ---- backtest ----

void BacktestTab::run_backtest() {
  const auto sources = validate_notice_sources(sources_, shell_.dialogs(), this);
  // No backtest starts when the source check, which is handed the dialogs, gives no sources.
  if (!sources) return;
  service::BacktestRun run;
  run.strategy = backtest_strategy_key(strategy_label.text());
  run.sources = *sources;
  run.pages = page_count();
  run.analysis_range = range_label.text();
  run.timing = options_.form().collect_timing();
  // An empty or blank result path leaves output unset.
  if (const std::string path = core::trim(result_path.text()); !path.empty()) run.output = path;
  run.log = shell_.log_sink();
  run.enabled_exchanges = options_.active_enabled_exchanges();
  const auto poster = shell_.poster();
  // Both callbacks are called from the backtest's thread and only post; the charts and cases are
  // taken in on the window's thread.
  run.on_charts = [this, poster](std::vector<backtest::BacktestChartItem> charts) {
    poster->post([this, charts = std::move(charts)]() mutable { load_backtest_charts(std::move(charts)); });
  };
  run.on_cases = [this, poster](service::LoadedCases loaded) {
    poster->post([this, loaded = std::move(loaded)]() mutable {
      const service::CandleCases& cases = *loaded.cases;
      // The line is built before loaded is moved into set_loaded_cases, which gets log_details
      // false because this shorter line is logged instead of the detailed report.
      const std::string line = fmt::format(
          "\nOHLCV 메모리 로드 완료 — 거래유의 {} · 상장 {} · 디리스트 {}건 | 「최적옵션구하기」 사용 가능\n",
          cases.warning.size(), cases.listing.size(), cases.delisting.size());
      set_loaded_cases(std::move(loaded), false);
      shell_.log(line);
    });
  };
  // The job holds the service by value and the run by move; only the callbacks reach back to the
  // tab, through the poster.
  shell_.run_async("백테스트", [service = backtest_, run = std::move(run)]() mutable { service.run(std::move(run)); });
}

void BacktestTab::set_loaded_cases(service::LoadedCases loaded, bool log_details) {
  loaded_ = std::move(loaded);
  // A source recorded in the cases' meta resets the source checks to the normalized sources those
  // cases were built from.
  if (const std::string source = service::meta_text(loaded_.meta, "source"); !source.empty()) {
    load_notice_sources(sources_, settings::normalize_notice_sources(source));
  }
  update_candle_status();
  if (log_details) {
    const service::CandleCases& cases = *loaded_.cases;
    shell_.log(fmt::format("\nOHLCV 로드 완료{}: 거래유의 {} · 상장 {} · 디리스트 {}건\n{}\n",
                           time_note(loaded_.meta, " ({})"), cases.warning.size(), cases.listing.size(),
                           cases.delisting.size(), service::BacktestService::loaded_cases_report(loaded_)));
  }
}

void BacktestTab::update_candle_status() {
  candle_status.set(std::string_view(service::BacktestService::candle_status(*loaded_.cases)));
}

void BacktestTab::try_load_saved_ohlcv() {
  // Nothing is read while cases are already loaded, whether from a backtest or an earlier load.
  if (!loaded_.cases->empty()) return;
  // A month's session is tens of megabytes: it is read off the window's thread.
  shell_.start_thread(
      "OhlcvLoad",
      [this, poster = shell_.poster(), service = backtest_] {
        auto loaded = service.load_saved_cases();
        // When the service finds no saved cases, nothing is posted and the tab stays as it was.
        if (!loaded) return;
        poster->post([this, loaded = std::move(*loaded)]() mutable {
          if (!loaded_.cases->empty()) return;  // a backtest finished meanwhile
          set_loaded_cases(std::move(loaded), true);
        });
      },
      WorkKind::may_abandon);
}

// ---- option sweep ----

bool BacktestTab::start_optimal_sweep() {
  const settings::StrategyTiming timing = options_.form().collect_timing();
  // A refusal text means the sweep cannot run with these cases and this timing; it is shown as a
  // warning and the function returns false.
  if (const auto refusal = service::BacktestService::sweep_refusal(loaded_, timing)) {
    shell_.dialogs().warning(this, QStringLiteral("알림"), qs(*refusal));
    return false;
  }
  // The sweep keeps the cases of this moment, whatever is loaded while it runs.
  return shell_.run_async(SWEEP_LABEL, [this, service = backtest_, loaded = loaded_, timing, log = shell_.log_sink(),
                                        poster = shell_.poster()] {
    backtest::OptimalSweepResult result;
    try {
      result = service.sweep(loaded, timing, log);
    } catch (const std::exception& error) {
      log(task_failure_line(SWEEP_LABEL, error));
      // A failed sweep is logged and turned into an empty result, so the completion is still
      // posted and logs that nothing was found.
      result = {};
    }
    // strategy is the one the captured cases were built for, not the combo's current choice.
    poster->post([this, best = std::move(result.best), count = result.combinations, strategy = loaded.strategy] {
      on_optimal_sweep_complete(best, count, strategy);
    });
  });
}

void BacktestTab::on_optimal_sweep_complete(const std::optional<backtest::InteractiveRunRecord>& record, int count,
                                            const std::string& strategy) {
  if (!record) {
    shell_.log("\n최적 옵션 탐색 결과 없음\n");
    return;
  }
  shell_.log(backtest::format_optimal_combo_log(*record, strategy, count));
  // The best combination is logged either way; the options change only if the user answers yes.
  if (!shell_.dialogs().ask_yes_no(this, QStringLiteral("최적 옵션"),
                                   qs(backtest::format_optimal_combo_message(*record, count, strategy)))) {
    shell_.log("\n최적 옵션 반영을 취소했습니다.\n");
    return;
  }
  // Writes the found timing into the options; the charts are then rebuilt with it and the chart
  // sub-tab is shown.
  options_.apply_timing(record->timing, true);
  shell_.log(fmt::format("\n최적 옵션 반영 ({}개 조합) | 합계 {} | {}\n", count, record->total_text(), record->label));
  refresh_charts_with_timing(record->timing, true);
}

void BacktestTab::refresh_charts_with_timing(const settings::StrategyTiming& timing, bool switch_tab) {
  // Simulating every case and writing the session takes long with a month of candles: it
  // runs off the window's thread, which then only shows the charts.
  shell_.start_thread(
      "ChartRefresh",
      [this, poster = shell_.poster(), service = backtest_, loaded = loaded_, timing, switch_tab] {
        // simulate_charts runs the loaded cases with the timing and saves the session; a save
        // failure comes back as save_error.
        auto refresh = service.simulate_charts(loaded, timing);
        poster->post([this, refresh = std::move(refresh), timing, switch_tab]() mutable {
          // A failed save is reported, but the charts are still shown.
          if (!refresh.save_error.empty()) shell_.report_error("차트 저장", "차트 데이터 저장", refresh.save_error);
          // Counted before the charts are moved out.
          const std::size_t shown = refresh.charts.size();
          load_backtest_charts(std::move(refresh.charts), refresh.meta, switch_tab);
          shell_.log(fmt::format("\n차트 갱신: {}건 (옵션: {})\n", shown, timing.enabled_labels_text()));
        });
      },
      WorkKind::may_abandon);
}

// ---- charts ----

void BacktestTab::load_backtest_charts(std::vector<backtest::BacktestChartItem> charts,
                                       const std::optional<ordered_json>& meta, bool switch_tab) {
  charts_ = std::move(charts);
  chart_index_ = 0;
  {
    // Signals are blocked while the list is cleared and refilled, so the rebuild causes no chart
    // change of its own.
    const QSignalBlocker blocker(chart_choice_);
    chart_choice_->clear();
    QStringList labels;
    labels.reserve(static_cast<qsizetype>(charts_.size()));
    for (const auto& item : charts_) labels << qs(item.label());
    chart_choice_->addItems(labels);
  }
  // With no charts the status says so and the old figure is removed, so no stale chart stays on
  // screen.
  if (charts_.empty()) {
    chart_status.set(std::string_view("표시할 차트 없음 (선물 미상장 또는 캔들 데이터 없음)"));
    clear_chart_area();
    return;
  }
  // The save time appears only when meta carries generated_at, as " | 저장 " followed by its first
  // 16 characters.
  const std::string note = meta ? time_note(*meta, " | 저장 {}") : std::string();
  chart_status.set(std::string_view(fmt::format("차트 {}건{}", charts_.size(), note)));
  render_chart(0);
  if (switch_tab) {
    // Switching to sub-tab 1 calls on_sub_tab_changed(1), whose automatic chart load returns at
    // once because charts_ is no longer empty.
    emit charts_shown();
    sub_tabs_->setCurrentIndex(1);
  }
}

void BacktestTab::try_load_saved_charts(bool automatic) {
  // An automatic load never replaces charts already shown; a manual one does.
  if (automatic && !charts_.empty()) return;
  std::string path_text = core::trim(chart_path.text());
  const std::filesystem::path path =
      path_text.empty() ? backtest_.files().chart_session : std::filesystem::path(path_text);
  std::error_code error;
  // The error_code overload keeps a failed check from throwing; such a failure counts as a missing
  // file.
  if (!std::filesystem::exists(path, error)) {
    if (!automatic)
      shell_.dialogs().warning(this, QStringLiteral("알림"), qs("저장 파일이 없습니다.\n" + path.string()));
    return;
  }
  // Read off the window's thread: the charts carry their candles.
  shell_.start_thread(
      "ChartLoad",
      [this, poster = shell_.poster(), service = backtest_, path, automatic] {
        // The result is kept in a shared_ptr so the posted closure can hold it and move the charts
        // out.
        auto loaded = std::make_shared<service::LoadedCharts>();
        std::string failure;
        try {
          *loaded = service.load_charts(path);
        } catch (const std::exception& error) {
          failure = error.what();
        }
        poster->post([this, loaded, failure, automatic] {
          // A failure is shown only for a manual load; an automatic one fails quietly.
          if (!failure.empty()) {
            if (!automatic)
              shell_.dialogs().error(this, QStringLiteral("오류"), qs("차트 데이터를 불러올 수 없습니다.\n" + failure));
            return;
          }
          if (automatic && !charts_.empty()) return;  // charts arrived meanwhile
          load_backtest_charts(std::move(loaded->charts), loaded->meta, false);
        });
      },
      WorkKind::may_abandon);
}

void BacktestTab::clear_chart_area() {
  // Deleting the figure also removes it from chart_area_; figure_ is reset so save_chart_png sees
  // that nothing is shown.
  delete figure_;
  figure_ = nullptr;
}

void BacktestTab::render_chart(int index) {
  if (charts_.empty()) return;
  // Indexes are clamped, not wrapped: with 3 charts, next from index 2 asks for 3 and stays on 2,
  // and prev from 0 asks for -1 and stays on 0.
  chart_index_ = std::clamp(index, 0, static_cast<int>(charts_.size()) - 1);
  {
    const QSignalBlocker blocker(chart_choice_);
    // Blocked while the combo moves to the shown chart, so this programmatic change emits nothing.
    chart_choice_->setCurrentIndex(chart_index_);
  }
  clear_chart_area();
  QWidget* area = chart_area_->parentWidget();
  figure_ = charts::create_backtest_chart_figure(charts_[static_cast<std::size_t>(chart_index_)], area);
  chart_area_->addWidget(figure_);
}

void BacktestTab::chart_prev() {
  if (!charts_.empty()) render_chart(chart_index_ - 1);
}

void BacktestTab::chart_next() {
  if (!charts_.empty()) render_chart(chart_index_ + 1);
}

void BacktestTab::on_chart_selected() {
  const std::string chosen = utf8(chart_choice_->currentText());
  // Looked up by label text, so with two charts of the same label the first is shown.
  const auto found =
      std::find_if(charts_.begin(), charts_.end(), [&](const auto& item) { return item.label() == chosen; });
  if (found != charts_.end()) render_chart(static_cast<int>(found - charts_.begin()));
}

void BacktestTab::save_chart_png() {
  // Nothing is saved until a figure has been rendered.
  if (figure_ == nullptr) return;
  const std::filesystem::path initial = backtest_.files().dir / "backtest_chart.png";
  const auto chosen = shell_.dialogs().save_file(this, QStringLiteral("PNG 저장"), QStringLiteral("PNG (*.png)"),
                                                 QStringLiteral("png"), qs(initial.string()));
  if (!chosen) return;
  QString error;
  // Drawn at charts::BACKTEST_FIGURE_SIZE; on failure the reason comes back in error and is shown
  // in a dialog.
  if (!charts::save_figure_png(figure_, *chosen, charts::BACKTEST_FIGURE_SIZE, &error)) {
    shell_.dialogs().error(this, QStringLiteral("오류"), QStringLiteral("차트를 저장할 수 없습니다.\n") + error);
    return;
  }
  shell_.log(fmt::format("\n차트 PNG 저장: {}\n", utf8(*chosen)));
}

}  // namespace kestovan::app
