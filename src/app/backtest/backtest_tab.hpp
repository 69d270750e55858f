#pragma once
// The backtest tab: "기본 백테스트" (the analysis settings, the shared option panel, "분석
// 시작" and the option sweep over the candle cases the last backtest left in memory) and
// "차트분석" (browsing the charts of the simulated trades, loading them from a chart session
// and saving the shown one as PNG).
//
// Threads: window thread only. The backtest and the sweep run through the window's runner;
// everything they hand back (charts, cases, the sweep's question) is posted to the window.
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/form_values.hpp"
#include "service/backtest_service.hpp"

class QComboBox;
class QGroupBox;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

namespace kestovan::app {

class OptionsEditor;
class Shell;
struct NoticeSourceValues;

// "전체" -> "all", "거래유의전략" -> "warning", "상장전략" -> "listing", "디리스트숏" ->
// "delisting"; an unknown label counts as "all".
std::string backtest_strategy_key(std::string_view label);

class BacktestTab : public QWidget {
  Q_OBJECT
 public:
  // `shell`, `backtest`, `options` and `sources` must outlive the tab.
  BacktestTab(Shell& shell, service::BacktestService& backtest, OptionsEditor& options, NoticeSourceValues& sources,
              QWidget* parent = nullptr);
  ~BacktestTab() override;

  FormText strategy_label;
  FormText range_label;
  FormText result_path;
  FormText chart_path;
  FormText candle_status;
  FormText chart_status;

  int page_count() const;

  // "분석 시작".
  void run_backtest();
  // "최적옵션구하기"; true when the sweep was started.
  bool start_optimal_sweep();
  // Cases for the sweep, from a finished backtest or a saved session; `log_details` logs
  // what was loaded.
  void set_loaded_cases(service::LoadedCases loaded, bool log_details = true);
  // The saved candle session, unless cases are loaded; every failure is silent (it is only
  // loaded automatically, on selecting "기본 백테스트").
  void try_load_saved_ohlcv();
  // The chart session of the chart path (the default session when blank). `automatic` calls
  // keep charts already shown and stay silent; "불러오기" tells what went wrong.
  void try_load_saved_charts(bool automatic);
  void load_backtest_charts(std::vector<backtest::BacktestChartItem> charts,
                            const std::optional<nlohmann::ordered_json>& meta = std::nullopt, bool switch_tab = true);
  // Re-simulates the loaded cases with `timing`, saves and shows the charts.
  void refresh_charts_with_timing(const settings::StrategyTiming& timing, bool switch_tab = true);

  // Chart browsing: the index is clamped to the items; prev/next stop at the ends.
  void render_chart(int index);
  void chart_prev();
  void chart_next();
  // The combo box's choice: the first item with the chosen label.
  void on_chart_selected();
  // "PNG 저장": the shown chart at its natural size, to a file the user picks.
  void save_chart_png();

  const service::CandleCases& cases() const { return *loaded_.cases; }
  const std::string& case_strategy() const { return loaded_.strategy; }
  const nlohmann::ordered_json& case_meta() const { return loaded_.meta; }
  const std::vector<backtest::BacktestChartItem>& charts() const { return charts_; }
  int chart_index() const { return chart_index_; }
  // The embedded figure, null when none is shown.
  QWidget* chart_figure() const { return figure_; }
  QTabWidget* sub_tabs() const { return sub_tabs_; }

 signals:
  // Charts were shown with the wish to bring the tab forward.
  void charts_shown();

 private:
  QWidget* build_basic_page();
  QGroupBox* build_settings_group(QWidget* parent);
  QVBoxLayout* build_run_bar(QWidget* page);
  QWidget* build_chart_page();
  void on_sub_tab_changed(int index);
  void update_range_widgets();
  void update_candle_status();
  void browse_result_path();
  void browse_chart_path();
  void on_optimal_sweep_complete(const std::optional<backtest::InteractiveRunRecord>& record, int count,
                                 const std::string& strategy);
  void clear_chart_area();

  Shell& shell_;
  service::BacktestService& backtest_;
  OptionsEditor& options_;
  NoticeSourceValues& sources_;
  service::LoadedCases loaded_;
  std::vector<backtest::BacktestChartItem> charts_;
  int chart_index_ = 0;

  QTabWidget* sub_tabs_ = nullptr;
  QSpinBox* pages_ = nullptr;
  QWidget* pages_auto_ = nullptr;
  QComboBox* chart_choice_ = nullptr;
  QVBoxLayout* chart_area_ = nullptr;
  QWidget* figure_ = nullptr;
};

}  // namespace kestovan::app
