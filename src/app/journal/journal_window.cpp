/*
 * Runs the trade-journal window: a tabbed dialog with a KPI dashboard, a filterable record table
 * with row actions, and a chart browser, all drawn from the entries that journal_ loads from disk.
 * Data flows one way on the window thread: reload_from_disk or refresh_view fill entries_ when
 * needed, apply the three FormText filters, and redraw the KPI labels, both tables and the PnL
 * figure. Row actions write through journal_ and then reload. Slow work (balance sums, exchange
 * sync, session reset, market position closes, candle extension) runs on threads started through
 * the shell, and each result is posted back to the window thread before it touches members. Flags
 * such as balance_sum_pending_ and position_close_pending_ stop a second request while one is
 * running, and the chart tab loads its items the first time it is shown.
 */
#include "app/journal/journal_window.hpp"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

#include "app/charts/backtest_chart_figure.hpp"
#include "app/charts/figure.hpp"
#include "app/charts/journal_pnl_figure.hpp"
#include "app/options_editor.hpp"
#include "app/shell.hpp"
#include "app/theme.hpp"
#include "app/widgets.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "journal/journal_charts.hpp"
#include "journal/journal_views.hpp"

namespace kestovan::app {

namespace {

// Listed first in every filter box, and the value each filter is reset to when a new window is
// built.
const QString ALL = QStringLiteral("전체");

// Turns a heading table into TableColumn specs. Each heading keeps its width, also gets that width
// capped at 48 (width 60 gives 48, width 10 stays 10), is right-aligned only if its text is in
// right_aligned, and stretches only if it equals stretching.
std::vector<TableColumn> columns_of(const auto& headings, std::set<std::string_view> right_aligned,
                                    std::string_view stretching) {
  std::vector<TableColumn> columns;
  for (const auto& heading : headings) {
    // The set is taken by value and looked up by exact heading text, so a heading spelled
    // differently from the set entry is simply left-aligned.
    columns.push_back({heading.heading, heading.width, std::min(heading.width, 48),
                       right_aligned.contains(heading.heading), heading.heading == stretching});
  }
  return columns;
}

// Copies a fixed-size row array into the vector form that the table rows below are built from.
template <std::size_t N>
std::vector<std::string> as_vector(const std::array<std::string, N>& values) {
  return {values.begin(), values.end()};
}

}  // namespace

// Parses a user-typed price. It accepts thousands separators, rejects anything that is not a whole
// number string, and returns only finite values above zero.
std::optional<double> parse_price_text(const QString& text) {
  std::string cleaned = core::trim(utf8(text));
  // Removes every comma, wherever it is: "1,234.5" becomes "1234.5", and "1,2,3" becomes "123".
  std::erase(cleaned, ',');
  if (cleaned.empty()) return std::nullopt;
  double value = 0.0;
  // from_chars reads the locale-independent form and does not accept a leading '+', so "+5" fails
  // here.
  const auto [end, error] = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), value);
  // A partial parse counts as failure: for "12abc", end stops after "12" and the result is nullopt
  // rather than 12.
  if (error != std::errc{} || end != cleaned.data() + cleaned.size()) return std::nullopt;
  // "inf" and "nan" parse but are rejected here, as are "0" and "-3"; a price must be strictly
  // positive.
  if (!std::isfinite(value) || value <= 0.0) return std::nullopt;
  return value;
}

// Parented to the shell widget, so this object lives as long as the shell does rather than as long
// as the journal window.
JournalWindow::JournalWindow(Shell& shell, service::JournalService& journal, OptionsEditor& options,
                             JournalAccountView accounts)
    : QObject(shell.shell_widget()),
      mode_filter(ALL),
      status_filter(ALL),
      strategy_filter(ALL),
      chart_status(QStringLiteral("진입·청산 시 저장된 1분봉으로 차트를 표시합니다.")),
      shell_(shell),
      journal_(journal),
      options_(options),
      accounts_(std::move(accounts)) {
  // Journal changes made elsewhere reload entries_ even while the window is closed; refresh_view
  // then returns early until a window exists.
  shell.on_journal_changed(this, [this] { reload_from_disk(); });
}

// Dialogs attach to the journal window while it is open, and to the shell otherwise.
QWidget* JournalWindow::dialog_parent() const { return window_widget_ ? window_widget_.data() : shell_.shell_widget(); }

// Read fresh from the options on each call. Jobs capture the result by value, so a background task
// keeps the exchange list it started with.
std::vector<settings::Exchange> JournalWindow::enabled_exchanges() const {
  return settings::exchanges_from_texts(options_.active_enabled_exchanges());
}

// ---- window ----

void JournalWindow::open() {
  // Reopening reuses the existing dialog, keeps the current filter values and only redraws.
  if (window_widget_) {
    bring_forward(window_widget_);
    refresh_view();
    return;
  }
  QDialog* dialog = make_child_window(shell_.shell_widget(), "매매일지", {1100, 780}, {900, 640});
  dialog->setObjectName(QStringLiteral("journalWindow"));
  // Reset before build so the filter boxes created there start on ALL.
  mode_filter.set(ALL);
  status_filter.set(ALL);
  strategy_filter.set(ALL);
  // window_widget_ is set only after build returns, so refresh_view, which returns early without a
  // window, is not reached while the layouts are half built.
  build(dialog);
  window_widget_ = dialog;
  dialog->show();
  refresh_view();
}

void JournalWindow::close() {
  if (window_widget_) window_widget_->close();
}

// Builds both tabs into root; the dashboard and record groups share the overview page in a 3:4
// stretch ratio.
void JournalWindow::build(QWidget* root) {
  auto* outer = new QVBoxLayout(root);
  outer->setContentsMargins(12, 12, 12, 12);
  auto* tabs = new QTabWidget(root);
  tabs->setObjectName(QStringLiteral("journalTabs"));
  outer->addWidget(tabs);

  // "현황": taller than the window when it is small, so it scrolls rather than squeezes.
  QWidget* overview = nullptr;
  // make_scroll_page hands back the content widget through overview; the page layout is built on
  // that widget, and the scroll area is what goes into the tab.
  QScrollArea* overview_page = make_scroll_page(&overview, 4, tabs);
  auto* layout = new QVBoxLayout(overview);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(10);
  layout->addWidget(build_dashboard(overview), 3);
  layout->addWidget(build_records(overview), 4);
  layout->addWidget(make_muted_label(
      fmt::format("공지 1건·전략 1건 단위로 저장 · 청산 시 수익률 기록 · 저장: {}", journal_.journal_path().string()),
      overview));
  tabs->addTab(overview_page, QStringLiteral("현황"));

  tabs->addTab(build_chart_page(tabs), QStringLiteral("차트분석"));
  // The first time the chart tab (index 1) is shown with nothing loaded, charts load quietly from
  // the filtered entries: with automatic set, an empty list shows no message and nothing is
  // logged.
  connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
    if (index == 1 && chart_items_.empty()) load_charts(true, true);
  });
  // Chart items loaded for an earlier window are listed again in the new combo box.
  if (!chart_items_.empty()) {
    for (const auto& item : chart_items_) chart_box_->addItem(qs(item.label()));
    render_chart(chart_index_);
  }
}

// Builds the KPI grid, the strategy summary, the per-notice table and a slot for the PnL figure.
// refresh_view and show_dashboard fill them later through the members set here.
QGroupBox* JournalWindow::build_dashboard(QWidget* parent) {
  QGroupBox* dashboard = make_group("수익률 대시보드", 10, parent);
  auto* dashboard_layout = new QVBoxLayout(dashboard);
  auto* top = new QHBoxLayout();
  auto* kpis = new QGridLayout();
  kpis->setHorizontalSpacing(16);
  // Cleared so the map holds only labels that belong to this window's widgets.
  kpi_values_.clear();
  // Called with an empty summary and empty stats only to learn the KPI titles; the values are
  // discarded.
  const auto titles = journal::dashboard_kpi_lines({}, journal::JournalAssetStats{});
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto* cell = new QVBoxLayout();
    cell->addWidget(make_muted_label(titles[i].first, dashboard));
    QLabel* value = make_label("-", dashboard);
    value->setFont(theme::text_font(11, true));
    value->setObjectName(QStringLiteral("kpi_") + qs(titles[i].first));
    cell->addWidget(value);
    // Three KPIs per row: with seven titles, item 6 lands at row 2, column 0.
    kpis->addLayout(cell, static_cast<int>(i / 3), static_cast<int>(i % 3));
    // Keyed by title: show_dashboard updates a label only when the title it produces matches one
    // seen here, and any other title is ignored.
    kpi_values_[titles[i].first] = value;
  }
  top->addLayout(kpis, 1);
  top->addSpacing(12);
  QPushButton* reset = make_button("초기화", dashboard);
  reset->setObjectName(QStringLiteral("journal_reset"));
  // Clearing the journal goes through reset_session's own checks and confirmation.
  connect(reset, &QPushButton::clicked, this, &JournalWindow::reset_session);
  top->addWidget(reset, 0, Qt::AlignTop);
  dashboard_layout->addLayout(top);
  QGroupBox* strategies = make_group("전략별 승률·수익률", 6, dashboard);
  auto* strategies_layout = new QVBoxLayout(strategies);
  breakdown_ = make_label("(기록 없음)", strategies, 900);
  breakdown_->setObjectName(QStringLiteral("strategy_breakdown"));
  strategies_layout->addWidget(breakdown_);
  dashboard_layout->addWidget(strategies);
  QGroupBox* notices = make_group("공지별 수익률 (백테스트 기록 형식)", 6, dashboard);
  auto* notices_layout = new QVBoxLayout(notices);
  notice_table_ = make_table(columns_of(journal::NOTICE_RECORD_HEADINGS, {"수익률"}, "공지"), 5, notices);
  notice_table_->setObjectName(QStringLiteral("notice_table"));
  notices_layout->addWidget(notice_table_);
  dashboard_layout->addWidget(notices);
  auto* figure_row = new QHBoxLayout();
  figure_area_ = new QVBoxLayout();
  figure_row->addLayout(figure_area_, 1);
  QPushButton* save_figure_button = make_button("PNG 저장", dashboard);
  save_figure_button->setObjectName(QStringLiteral("pnl_png"));
  // figure_ is read when the button is clicked, not when it is connected, so the figure saved is
  // whichever one refresh_view created last; save_figure does nothing while it is still null.
  connect(save_figure_button, &QPushButton::clicked, this,
          [this] { save_figure(figure_, charts::JOURNAL_FIGURE_SIZE); });
  figure_row->addWidget(save_figure_button, 0, Qt::AlignTop);
  // Forgets any figure from a previous window, so refresh_view does not try to remove a widget
  // that is not in the new layout.
  figure_ = nullptr;
  dashboard_layout->addLayout(figure_row, 1);
  return dashboard;
}

// Builds the filter row, the trade table and the row-action buttons; the three filter boxes are
// bound to the FormText members that filtered_entries reads.
QGroupBox* JournalWindow::build_records(QWidget* parent) {
  QGroupBox* records = make_group("매매 기록", 10, parent);
  auto* records_layout = new QVBoxLayout(records);
  auto* filters = new QHBoxLayout();
  // Each filter gets a label, a choice box bound two-way to value, and spacing; the box is
  // returned so callers can name it or keep it.
  auto add_filter = [&](const char* label, FormText& value, std::vector<QString> choices, int characters) {
    filters->addWidget(make_label(label, records));
    QComboBox* box = make_choice_box(choices, value, characters, records);
    filters->addWidget(box);
    filters->addSpacing(12);
    return box;
  };
  add_filter("모드", mode_filter, {ALL, QStringLiteral("live")}, 8)->setObjectName(QStringLiteral("mode_filter"));
  add_filter("상태", status_filter, {ALL, QStringLiteral("보유중"), QStringLiteral("청산"), QStringLiteral("오류")}, 8)
      ->setObjectName(QStringLiteral("status_filter"));
  // Starts with ALL only; refresh_view fills in the strategies found in the journal.
  strategy_box_ = add_filter("전략", strategy_filter, {ALL}, 14);
  strategy_box_->setObjectName(QStringLiteral("strategy_filter"));
  // Apply only re-filters the entries already in memory, refresh reads the journal from disk
  // again, and sync asks the exchanges through reconcile.
  const std::pair<const char*, std::function<void()>> filter_buttons[] = {
      {"적용", [this] { refresh_view(); }}, {"새로고침", [this] { reload_from_disk(); }}, {"거래소 동기화", [this] {
                                                                                             reconcile(false);
                                                                                           }}};
  for (const auto& [text, action] : filter_buttons) {
    QPushButton* button = make_button(text, records);
    // Object names are built from the button text, so renaming a button also renames its object.
    button->setObjectName(QStringLiteral("journal_") + qs(text));
    connect(button, &QPushButton::clicked, this, action);
    filters->addWidget(button);
  }
  filters->addSpacing(12);
  QLabel* status = make_muted_label("", records);
  status->setObjectName(QStringLiteral("journal_status"));
  // One-way binding: refresh_view writes the shown/total count and time into filter_status.
  bind(status, filter_status);
  filters->addWidget(status);
  filters->addStretch(1);
  records_layout->addLayout(filters);
  // Four price and return columns are right-aligned; the notice column stretches.
  trade_table_ = make_table(columns_of(journal::JOURNAL_TREE_HEADINGS, {"진입가", "청산가", "마진", "수익률"}, "공지"),
                            12, records);
  trade_table_->setObjectName(QStringLiteral("trade_table"));
  records_layout->addWidget(trade_table_, 1);
  auto* actions = new QHBoxLayout();
  actions->setSpacing(6);
  // Member-function pointers, so the same loop wires every row action and can still single out one
  // of them.
  const std::pair<const char*, void (JournalWindow::*)()> row_actions[] = {
      {"청산 기록", &JournalWindow::close_selected},
      {"포지션 청산", &JournalWindow::close_position_selected},
      {"진입가 수정", &JournalWindow::edit_entry_price},
      {"선택 삭제", &JournalWindow::delete_selected}};
  for (const auto& [text, action] : row_actions) {
    QPushButton* button = make_button(text, records);
    button->setObjectName(QStringLiteral("journal_") + qs(text));
    connect(button, &QPushButton::clicked, this, action);
    actions->addWidget(button);
    // Kept so update_position_close_action can enable the button only for a single open live
    // entry.
    if (action == &JournalWindow::close_position_selected) position_close_button_ = button;
  }
  // Each selection change re-checks whether a market close is allowed for the selected row.
  connect(trade_table_, &QTreeWidget::itemSelectionChanged, this, &JournalWindow::update_position_close_action);
  actions->addStretch(1);
  QPushButton* export_button = make_button("JSON 내보내기", records);
  export_button->setObjectName(QStringLiteral("journal_export"));
  connect(export_button, &QPushButton::clicked, this, &JournalWindow::export_entries);
  actions->addWidget(export_button);
  records_layout->addLayout(actions);
  return records;
}

// Builds the chart tab: a status line bound to chart_status, load buttons, previous/choice/next
// navigation and the slot where render_chart places the chart widget.
QWidget* JournalWindow::build_chart_page(QWidget* parent) {
  auto* chart_page = new QWidget(parent);
  auto* chart_layout = new QVBoxLayout(chart_page);
  chart_layout->setContentsMargins(4, 4, 4, 4);
  QLabel* chart_label = make_label("", chart_page);
  chart_label->setObjectName(QStringLiteral("chart_status"));
  // Load and reset steps report progress by setting chart_status, which this label follows.
  bind(chart_label, chart_status);
  chart_layout->addWidget(chart_label);
  auto* chart_tools = new QHBoxLayout();
  chart_tools->setSpacing(6);
  QPushButton* load_all = make_button("차트 불러오기", chart_page);
  load_all->setObjectName(QStringLiteral("charts_all"));
  connect(load_all, &QPushButton::clicked, this, [this] { load_charts(false); });
  QPushButton* load_filtered = make_button("현재 필터 적용", chart_page);
  load_filtered->setObjectName(QStringLiteral("charts_filtered"));
  connect(load_filtered, &QPushButton::clicked, this, [this] { load_charts(true); });
  chart_tools->addWidget(load_all);
  chart_tools->addWidget(load_filtered);
  chart_tools->addStretch(1);
  chart_layout->addLayout(chart_tools);
  auto* navigation = new QHBoxLayout();
  navigation->setSpacing(8);
  QPushButton* previous = make_button("◀ 이전", chart_page);
  previous->setObjectName(QStringLiteral("chart_prev"));
  // No wrap-around: render_chart clamps, so Previous on the first chart stays on it.
  connect(previous, &QPushButton::clicked, this, [this] {
    if (!chart_items_.empty()) render_chart(chart_index_ - 1);
  });
  chart_box_ = new QComboBox(chart_page);
  chart_box_->setObjectName(QStringLiteral("chart_choice"));
  // At least half the width of 72 characters in the box's font.
  chart_box_->setMinimumWidth(char_width(chart_box_, 72) / 2);
  // activated is emitted only for a user's choice, so render_chart setting the index does not
  // re-enter this handler.
  connect(chart_box_, &QComboBox::activated, this, [this](int) {
    const QString label = chart_box_->currentText();
    for (std::size_t i = 0; i < chart_items_.size(); ++i) {
      // Matches by label text; if two items share a label, the first one is shown.
      if (qs(chart_items_[i].label()) == label) return render_chart(static_cast<int>(i));
    }
  });
  QPushButton* next = make_button("다음 ▶", chart_page);
  next->setObjectName(QStringLiteral("chart_next"));
  connect(next, &QPushButton::clicked, this, [this] {
    if (!chart_items_.empty()) render_chart(chart_index_ + 1);
  });
  QPushButton* save_chart = make_button("PNG 저장", chart_page);
  save_chart->setObjectName(QStringLiteral("chart_png"));
  // Saved at the backtest figure size, not the journal figure size.
  connect(save_chart, &QPushButton::clicked, this, [this] { save_figure(chart_, charts::BACKTEST_FIGURE_SIZE); });
  navigation->addWidget(previous);
  navigation->addWidget(chart_box_, 1);
  navigation->addWidget(next);
  navigation->addWidget(save_chart);
  chart_layout->addLayout(navigation);
  chart_area_ = new QVBoxLayout();
  chart_layout->addLayout(chart_area_, 1);
  // As with figure_, drops any chart from a previous window before the new layout is used.
  chart_ = nullptr;
  chart_layout->addWidget(make_muted_label(
      "공지 1건당 1차트 · 상장 공지는 상장전 롱·상장후 숏 함께 표시 · 바이낸스 디리스트는 폐지 시점 점선 표시",
      chart_page));
  return chart_page;
}

// ---- views ----

std::vector<journal::JournalEntry> JournalWindow::filtered_entries() const {
  // Reads the filter texts at call time, so changes made in the boxes take effect at the next
  // refresh, apply or filtered chart load.
  return journal::filter_journal_entries(entries_, mode_filter.text(), status_filter.text(), strategy_filter.text());
}

// Always reads disk, unlike refresh_view, which loads only the first time.
void JournalWindow::reload_from_disk() {
  entries_ = journal_.load();
  entries_loaded_ = true;
  refresh_view();
}

// Redraws everything from entries_ and the current filters. It does nothing without a window, and
// it loads from disk once if nothing has been loaded yet.
void JournalWindow::refresh_view() {
  if (!window_widget_) return;
  if (!entries_loaded_) {
    entries_ = journal_.load();
    entries_loaded_ = true;
  }
  const auto filtered = filtered_entries();
  // true lets the dashboard start a background balance fetch when no account row supplies a
  // balance.
  show_dashboard(filtered, true);

  std::vector<std::pair<std::string, std::vector<std::string>>> notice_rows;
  // Notice rows follow the filtered entries and carry entry_id as their row key.
  for (const auto& record : journal::notice_trade_records(filtered)) {
    notice_rows.push_back({record.entry_id, as_vector(journal::notice_record_tree_values(record))});
  }
  fill_table(notice_table_, notice_rows);

  // Strategy choices come from all entries, not the filtered ones, so picking a strategy does not
  // remove the others from the list; an empty strategy_id is never listed.
  std::set<std::string> strategies;
  for (const auto& entry : entries_) {
    if (!entry.strategy_id.empty()) strategies.insert(entry.strategy_id);
  }
  const QString chosen = strategy_filter.value();
  // Signals are blocked while the box is cleared and refilled, so the temporary empty state is not
  // reported to listeners.
  strategy_box_->blockSignals(true);
  strategy_box_->clear();
  strategy_box_->addItem(ALL);
  for (const auto& strategy : strategies) strategy_box_->addItem(qs(strategy));
  strategy_box_->blockSignals(false);
  const int index = strategy_box_->findText(chosen);
  // Restores the chosen strategy if it still exists; otherwise the box falls back to index 0,
  // which is ALL.
  strategy_box_->setCurrentIndex(index >= 0 ? index : 0);

  std::vector<std::pair<std::string, std::vector<std::string>>> trade_rows;
  for (const auto& entry : filtered) trade_rows.push_back({entry.id, as_vector(journal::entry_tree_values(entry))});
  fill_table(trade_table_, trade_rows);
  // The table was refilled, so the market-close button is checked again against the new rows.
  update_position_close_action();

  // The old figure is removed from the layout and deleted on a later event-loop pass, then
  // replaced by one built from the filtered entries.
  if (figure_ != nullptr) {
    figure_area_->removeWidget(figure_);
    figure_->deleteLater();
  }
  figure_ = charts::create_journal_pnl_figure(filtered, window_widget_);
  figure_->setObjectName(QStringLiteral("pnl_figure"));
  figure_->setMinimumHeight(charts::JOURNAL_FIGURE_SIZE.height());
  figure_area_->addWidget(figure_);

  // For example "12/40건 · 14:03:27": filtered count, total count and the journal's current time.
  filter_status.set(std::string_view(fmt::format("{}/{}건 · {}", filtered.size(), entries_.size(),
                                                 core::format_datetime(journal_.now(), "%H:%M:%S"))));
}

// Fills the KPI labels and the strategy summary. The starting total comes from the saved baseline,
// and the current total comes from the account rows, a previously fetched sum or a background
// fetch, in that order.
void JournalWindow::show_dashboard(const std::vector<journal::JournalEntry>& filtered, bool may_fetch_balances) {
  const journal::JournalSummary summary = journal::summarize_journal(filtered);
  std::optional<double> start_total;
  const auto baseline = journal_.baseline();
  // No starting total unless the baseline recorded at least one exchange.
  if (!baseline.exchanges.empty()) start_total = baseline.total_usdt();
  const auto enabled = enabled_exchanges();
  std::optional<double> current_total;
  // Sums available USDT only for rows that have a value and whose exchange is enabled. Rows A=100
  // (enabled), B with no value and C=50 (disabled) give 100; if no row qualifies, the total stays
  // empty.
  for (const auto& row : accounts_.rows()) {
    if (!row.available_usdt || std::find(enabled.begin(), enabled.end(), row.exchange) == enabled.end()) continue;
    current_total = current_total.value_or(0.0) + *row.available_usdt;
  }
  // A sum fetched earlier is reused on every later redraw; only reset_session clears it.
  if (!current_total) current_total = fetched_current_total_;
  // Balances are asked for off the window's thread; the figures follow when they arrive.
  if (!current_total && may_fetch_balances && !balance_sum_pending_ && journal_.has_keys()) {
    balance_sum_pending_ = true;
    shell_.start_thread(
        "JournalBalances",
        [this, poster = shell_.poster(), current_total_job = journal_.current_total_job(enabled)] {
          std::optional<double> total;
          try {
            // The job was built on the window thread with the enabled exchanges of that moment;
            // only running it happens here.
            total = current_total_job();
          } catch (const std::exception&) {
            // The figure stays "-".
          }
          // Posted back so the pending flag and fetched total are changed on the window thread
          // only.
          poster->post([this, total] {
            balance_sum_pending_ = false;
            fetched_current_total_ = total;
            // Redraws with fetching disabled, so a failed fetch (total still empty) does not start
            // another one in a loop.
            if (window_widget_) show_dashboard(filtered_entries(), false);
          });
        },
        WorkKind::may_abandon);
  }
  // Asset stats use the filtered entries together with the totals found above.
  const auto assets = journal::asset_stats_from_entries(filtered, start_total, current_total);
  for (const auto& [title, value] : journal::dashboard_kpi_lines(summary, assets)) {
    // Titles with no label built by build_dashboard are skipped.
    if (const auto found = kpi_values_.find(title); found != kpi_values_.end()) found->second->setText(qs(value));
  }
  const auto lines = journal::strategy_breakdown_lines(summary);
  breakdown_->setText(qs(lines.empty() ? std::string("(기록 없음)") : fmt::format("{}", fmt::join(lines, "\n"))));
}

// ---- reconciliation, reset, alerts ----

void JournalWindow::reconcile(bool startup) {
  // Startup runs are silent: they skip the busy check, the busy status and all dialogs, including
  // the missing-key notice.
  if (!startup && shell_.refuse_while_busy(window_widget_)) return;
  if (!journal_.has_keys()) {
    if (!startup) {
      shell_.dialogs().information(dialog_parent(), QStringLiteral("알림"),
                                   QStringLiteral("API 키가 설정되어 있지 않습니다."));
    }
    // Even without keys the view is refreshed, which loads the journal if it has not been loaded
    // yet.
    refresh_view();
    return;
  }
  if (!startup) shell_.set_busy(true, QStringLiteral("거래소 동기화"));
  shell_.start_thread(
      "JournalReconcile",
      [this, poster = shell_.poster(), log = shell_.log_sink(), exchanges = enabled_exchanges(), startup] {
        std::size_t closed = 0;
        try {
          // Returns how many entries the sync closed; the same log sink is passed for both of its
          // slots.
          closed = journal_.reconcile(exchanges, {log, log});
        } catch (const std::exception& error) {
          const std::string message = error.what();
          if (!startup) {
            poster->post([this, message] {
              shell_.report_error("매매일지", "거래소 동기화", message);
              shell_.dialogs().error(dialog_parent(), QStringLiteral("오류"), qs("동기화 실패:\n" + message));
            });
          }
          // A failed sync counts as nothing closed, so the final post below still runs and, for a
          // manual sync, clears the busy state.
          closed = 0;
        }
        // Reads from disk again only when entries changed; otherwise it only redraws.
        poster->post([this, closed, startup] {
          if (closed > 0) {
            reload_from_disk();
          } else {
            refresh_view();
          }
          // Clears busy only for manual runs, since startup runs never set it.
          if (!startup) shell_.set_busy(false, QStringLiteral("준비"));
          if (startup && closed > 0) shell_.log(fmt::format("[매매일지] 시작 시 {}건 청산 상태 반영\n", closed));
        });
      },
      WorkKind::must_finish);
}

// Clears the journal and saves current balances as the new starting assets. Checks run in order:
// the journal's own refusal, the user's confirmation, API keys, then whether the shell is busy.
void JournalWindow::reset_session() {
  QWidget* parent = dialog_parent();
  // A non-empty refusal text from the journal stops the reset before the user is asked anything.
  if (const auto refusal = journal_.reset_refusal()) {
    shell_.dialogs().warning(parent, QStringLiteral("알림"), qs(*refusal));
    return;
  }
  if (!shell_.dialogs().ask_yes_no(
          parent, QStringLiteral("매매일지 초기화"),
          QStringLiteral("매매 기록·차트 캔들·수익률 통계를 모두 삭제합니다.\n현재 거래소 USDT 잔고를 "
                         "새 「시작자산」으로 저장합니다.\n\n계속하시겠습니까?"),
          true)) {
    return;
  }
  if (!journal_.has_keys()) {
    shell_.dialogs().warning(parent, QStringLiteral("알림"), QStringLiteral("API 키가 설정되어 있지 않습니다."));
    return;
  }
  // Checked after the confirmation dialog, so a task that started while the user was deciding
  // still blocks the reset.
  if (shell_.refuse_while_busy(parent)) return;
  // Read on the window thread and captured by value for the worker.
  const std::string weight = accounts_.weight_label();
  shell_.set_busy(true, QStringLiteral("매매일지 초기화"));
  shell_.start_thread(
      "JournalReset",
      [this, poster = shell_.poster(), exchanges = enabled_exchanges(), weight] {
        try {
          auto result = journal_.reset(exchanges, weight);
          // Result parts are moved into the posted task, so the window thread owns them and the
          // worker keeps no copy.
          poster->post([this, reset = std::move(result.reset), table = std::move(result.assets)] {
            const journal::JournalBaseline& baseline = reset.baseline;
            entries_.clear();
            chart_items_.clear();
            chart_index_ = 0;
            fetched_current_total_.reset();
            // The new balance table is shown before the reload, so the dashboard drawn by that
            // reload is computed after it; the cleared fetched total keeps the old sum from being
            // reused.
            accounts_.show(table);
            reload_from_disk();
            // The chart widgets are cleared only while the window is open; without it, only
            // chart_items_ and chart_index_ were cleared above.
            if (chart_box_ != nullptr && window_widget_) {
              chart_box_->clear();
              if (chart_ != nullptr) {
                chart_area_->removeWidget(chart_);
                chart_->deleteLater();
                chart_ = nullptr;
              }
            }
            chart_status.set(std::string_view("초기화됨 — 새 매매부터 기록됩니다."));
            shell_.log(fmt::format("\n[매매일지] 초기화 · 시작자산 {} USDT ({})\n",
                                   core::format_thousands(baseline.total_usdt(), 2), baseline.captured_at));
            if (reset.journal_kept)
              shell_.log(fmt::format("[매매일지] 이전 기록 보관: {}\n", reset.journal_kept->string()));
            if (reset.candles_kept)
              shell_.log(fmt::format("[매매일지] 이전 차트 보관: {}\n", reset.candles_kept->string()));
            // Exchanges whose balances could not be read are logged, and also shown in a warning
            // after busy is cleared.
            const std::string unread = journal::unread_balances_text(reset.unread);
            if (!unread.empty()) shell_.log(fmt::format("[매매일지] {}\n", unread));
            shell_.set_busy(false, QStringLiteral("준비"));
            if (!unread.empty()) {
              shell_.dialogs().warning(dialog_parent(), QStringLiteral("알림"),
                                       qs(fmt::format("매매일지를 초기화했습니다. 시작자산 {} USDT\n{}",
                                                      core::format_thousands(baseline.total_usdt(), 2), unread)));
            }
          });
        } catch (const std::exception& error) {
          const std::string message = error.what();
          // Failure leaves busy cleared with an error status and the journal as it was last
          // loaded.
          poster->post([this, message] {
            shell_.dialogs().error(dialog_parent(), QStringLiteral("오류"), qs("초기화 실패:\n" + message));
            shell_.set_busy(false, QStringLiteral("오류"));
          });
        }
      },
      WorkKind::must_finish);
}

// ---- charts ----

void JournalWindow::load_charts(bool use_filtered, bool automatic) {
  // Makes sure entries_ holds the journal even when charts load before the table has ever been
  // drawn.
  if (!entries_loaded_) reload_from_disk();
  const auto entries = use_filtered ? filtered_entries() : entries_;
  QWidget* parent = dialog_parent();
  if (entries.empty()) {
    if (!automatic) {
      shell_.dialogs().information(parent, QStringLiteral("알림"),
                                   QStringLiteral("차트로 표시할 매매 기록이 없습니다."));
    }
    return;
  }
  // Left default-constructed for automatic loads; a manual load passes the shell log for both
  // slots.
  core::LogSink log;
  if (!automatic) log = {shell_.log_sink(), shell_.log_sink()};
  // May come back empty even when entries exist, for example when no candles were stored for them.
  chart_items_ = journal_.chart_items(entries, log);
  if (chart_box_ != nullptr) {
    chart_box_->clear();
    for (const auto& item : chart_items_) chart_box_->addItem(qs(item.label()));
  }
  // The box is refilled and the first chart is shown, with the status naming the count and whether
  // filters were used.
  if (!chart_items_.empty()) {
    chart_status.set(std::string_view(
        fmt::format("실매매 차트 {}건 ({} · 저장된 1분봉)", chart_items_.size(), use_filtered ? "필터" : "전체")));
    render_chart(0);
    return;
  }
  // With no items, any chart still shown is removed so it does not stay next to this status.
  chart_status.set(
      std::string_view("표시할 차트 없음 — 진입 시 캔들이 자동 저장됩니다 (기존 기록은 재매매 없이는 없음)"));
  if (chart_ != nullptr) {
    chart_area_->removeWidget(chart_);
    chart_->deleteLater();
    chart_ = nullptr;
  }
}

// Shows the chart at index, clamped into range. With 5 items, 7 shows item 4 and -1 shows item 0.
void JournalWindow::render_chart(int index) {
  if (chart_items_.empty()) return;
  // The clamped index is stored before the window check, so navigation keeps its place even when
  // nothing can be drawn.
  chart_index_ = std::clamp(index, 0, static_cast<int>(chart_items_.size()) - 1);
  // chart_area_ exists only after build_chart_page has run.
  if (!window_widget_ || chart_area_ == nullptr) return;
  // Keeps the combo box on the chart being shown when previous, next or a load picks the chart.
  chart_box_->setCurrentIndex(chart_index_);
  // Each chart is a new widget; the old one is removed and deleted later rather than reused.
  if (chart_ != nullptr) {
    chart_area_->removeWidget(chart_);
    chart_->deleteLater();
  }
  chart_ = charts::create_backtest_chart_figure(chart_items_[static_cast<std::size_t>(chart_index_)], window_widget_);
  chart_->setObjectName(QStringLiteral("journal_chart"));
  chart_area_->addWidget(chart_);
}

void JournalWindow::save_figure(QWidget* figure, QSize size) {
  // No figure yet (nothing rendered) means nothing to save.
  if (figure == nullptr) return;
  QWidget* parent = dialog_parent();
  const auto path = shell_.dialogs().save_file(parent, QStringLiteral("PNG 저장"), QStringLiteral("PNG (*.png)"),
                                               QStringLiteral("png"), QStringLiteral("chart.png"));
  // An empty path means the user cancelled the file dialog.
  if (!path) return;
  QString error;
  if (!charts::save_figure_png(figure, *path, size, &error)) {
    shell_.dialogs().error(parent, QStringLiteral("오류"), error);
    return;
  }
  shell_.dialogs().information(parent, QStringLiteral("완료"), QStringLiteral("저장했습니다.\n") + *path);
}

// ---- row actions ----

const journal::JournalEntry* JournalWindow::selected_entry() {
  // Rows are matched by the id that selected_row_id returns for the table.
  const std::string id = trade_table_ != nullptr ? selected_row_id(trade_table_) : std::string{};
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&id](const journal::JournalEntry& entry) { return entry.id == id; });
  // Both a missing selection and an id that is no longer in entries_ give the same prompt.
  if (id.empty() || found == entries_.end()) {
    shell_.dialogs().information(dialog_parent(), QStringLiteral("알림"), QStringLiteral("매매 기록을 선택하세요."));
    return nullptr;
  }
  // Points into entries_ and stays valid only until entries_ is replaced, so every caller copies
  // the entry before opening dialogs or reloading.
  return &*found;
}

// Opens a modal dialog to record an exit in the journal only. open() returns at once, and the work
// happens in save_close when Save is pressed.
void JournalWindow::close_selected() {
  const journal::JournalEntry* selected = selected_entry();
  if (selected == nullptr) return;
  if (selected->journal_status() == settings::JournalStatus::CLOSED) {
    shell_.dialogs().information(window_widget_, QStringLiteral("알림"), QStringLiteral("이미 청산된 기록입니다."));
    return;
  }
  // A copy, since the pointer into entries_ could be left dangling by a reload while the dialog is
  // open.
  const journal::JournalEntry entry = *selected;
  auto* dialog = new QDialog(window_widget_);
  dialog->setObjectName(QStringLiteral("closeDialog"));
  // The dialog deletes itself on close, taking its child edits and combo box with it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("청산 기록"));
  dialog->setModal(true);
  dialog->resize(320, 220);
  theme::style_toplevel(dialog);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(make_label(fmt::format("{} {} · {}", entry.symbol, entry.side, entry.exchange_label()), dialog));
  QLabel* note = make_muted_label("매매일지에만 기록합니다 — 거래소 포지션은 청산되지 않습니다.", dialog, 296);
  note->setObjectName(QStringLiteral("close_record_note"));
  layout->addWidget(note);
  layout->addSpacing(8);
  auto* form = new QFormLayout();
  auto price_field = [&](const std::optional<double>& price, const char* name) {
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::fromUtf8(name));
    // The shortest text that reads back as the same number: saving unchanged changes nothing.
    if (price) edit->setText(qs(core::shortest_decimal(*price)));
    return edit;
  };
  // A missing price leaves its field empty.
  QLineEdit* entry_edit = price_field(entry.entry_price, "close_entry_price");
  QLineEdit* exit_edit = price_field(entry.exit_price, "close_exit_price");
  auto* reason = new QComboBox(dialog);
  reason->setObjectName(QStringLiteral("close_reason"));
  for (const char* choice : {"manual", "take_profit", "stop_loss", "time"}) reason->addItem(QString::fromUtf8(choice));
  form->addRow(make_label("진입가", dialog), entry_edit);
  form->addRow(make_label("청산가", dialog), exit_edit);
  form->addRow(make_label("사유", dialog), reason);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  QPushButton* cancel = make_button("취소", dialog);
  cancel->setObjectName(QStringLiteral("close_cancel"));
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
  QPushButton* save = make_button("저장", dialog);
  save->setObjectName(QStringLiteral("close_save"));
  // The entry copy and the child widgets are captured; the widgets live until the dialog closes,
  // which is also what ends this connection.
  connect(save, &QPushButton::clicked, dialog, [this, dialog, entry, entry_edit, exit_edit, reason] {
    save_close(dialog, entry, entry_edit->text(), exit_edit->text(), reason->currentText());
  });
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  layout->addLayout(buttons);
  // Window-modal and non-blocking, unlike exec().
  dialog->open();
}

// Validates the dialog input and records the close. The dialog stays open on bad input, so the
// user can correct it.
void JournalWindow::save_close(QWidget* dialog, const journal::JournalEntry& entry, const QString& entry_text,
                               const QString& exit_text, const QString& reason) {
  const auto exit_price = parse_price_text(exit_text);
  if (!exit_price) {
    shell_.dialogs().warning(dialog, QStringLiteral("입력 오류"), QStringLiteral("청산가를 숫자로 입력하세요."));
    return;
  }
  std::optional<double> entry_price;
  // A blank entry-price field keeps the stored entry price; text that is not blank must be a valid
  // price.
  if (!core::trim(utf8(entry_text)).empty()) {
    entry_price = parse_price_text(entry_text);
    if (!entry_price) {
      shell_.dialogs().warning(dialog, QStringLiteral("입력 오류"), QStringLiteral("진입가를 숫자로 입력하세요."));
      return;
    }
    // The same value as stored is sent as empty, so an unchanged field is not recorded as an edit:
    // stored 101.5 and field "101.5" give nullopt.
    if (entry.entry_price == entry_price) entry_price.reset();
  }
  // Recorded only if the entry is still as the dialog showed it: a deadline exit or a
  // reconciliation may have closed it meanwhile, and its exit stands.
  const auto close = journal_.record_close(entry, entry_price, *exit_price, utf8(reason));
  // Closed before any outcome message, so these messages attach to the journal window.
  dialog->close();
  switch (close.outcome) {
    case journal::ManualCloseOutcome::closed: break;
    // No reload here, since nothing was written.
    case journal::ManualCloseOutcome::no_entry_price:
      shell_.dialogs().warning(window_widget_, QStringLiteral("알림"),
                               QStringLiteral("진입가가 없어 청산 기록을 저장할 수 없습니다."));
      return;
    case journal::ManualCloseOutcome::changed:
      shell_.dialogs().information(window_widget_, QStringLiteral("알림"), QStringLiteral("이미 청산된 기록입니다."));
      reload_from_disk();
      return;
    // The entry vanished meanwhile; the table is simply brought up to date.
    case journal::ManualCloseOutcome::not_found: reload_from_disk(); return;
  }
  // close.entry is read only on the closed path, after the reload.
  reload_from_disk();
  extend_candles_after_close(*close.entry);
}

// Runs the journal's candle job in the background; the job is built on the window thread from the
// closed entry.
void JournalWindow::extend_candles_after_close(const journal::JournalEntry& entry) {
  shell_.start_thread("JournalCandleExtend", journal_.extend_candles_job(entry), WorkKind::may_abandon);
}

// Sends a reduce-only market close to the exchange for one open live entry, after confirmation.
// The result comes back in finish_position_close.
void JournalWindow::close_position_selected() {
  const journal::JournalEntry* selected = selected_entry();
  if (selected == nullptr) return;
  const journal::JournalEntry entry = *selected;
  QWidget* parent = dialog_parent();
  if (entry.journal_status() == settings::JournalStatus::CLOSED) {
    shell_.dialogs().information(parent, QStringLiteral("알림"), QStringLiteral("이미 청산된 기록입니다."));
    return;
  }
  // Both live mode and an open position are required; a paper entry or one that is not open is
  // refused here.
  if (entry.trading_mode() != settings::TradingMode::LIVE || !entry.is_open()) {
    shell_.dialogs().information(parent, QStringLiteral("알림"),
                                 QStringLiteral("보유중인 실매매 기록만 거래소에서 청산할 수 있습니다."));
    return;
  }
  // A close is already running; the button is disabled too, but this also covers a call made any
  // other way.
  if (position_close_pending_) return;
  // Written as !(q > 0) so NaN is refused as well as zero and negatives.
  if (!entry.quantity || !(*entry.quantity > 0.0)) {
    shell_.dialogs().warning(parent, QStringLiteral("알림"), QStringLiteral("수량이 없어 청산할 수 없습니다."));
    return;
  }
  const std::string side = core::to_upper_ascii(entry.side);
  const std::string quantity = core::format_general(*entry.quantity);
  if (!shell_.dialogs().ask_yes_no(parent, QStringLiteral("포지션 청산"),
                                   qs(fmt::format("거래소 포지션을 시장가로 청산합니다 (reduce-only 주문).\n\n"
                                                  "거래소: {}\n코인: {}\n방향: {}\n수량: {}\n\n계속하시겠습니까?",
                                                  entry.exchange_label(), entry.symbol, side, quantity)),
                                   true)) {
    return;
  }
  shell_.log(fmt::format("[매매일지] 포지션 청산 요청 · {} {} @ {} · 수량 {}\n", side, entry.symbol,
                         entry.exchange_label(), quantity));
  // Set before the thread starts and the button is updated at once, so a second click cannot queue
  // another order.
  position_close_pending_ = true;
  update_position_close_action();
  shell_.start_thread(
      "PositionClose",
      [this, poster = shell_.poster(), entry] {
        const auto result = journal_.close_position(entry);
        poster->post([this, entry, result] { finish_position_close(entry, result); });
      },
      WorkKind::must_finish);
}

// Handles the close result on the window thread. A non-empty failure text comes first, then the
// exit outcome: closed, already closed, or any other outcome reported as an error.
void JournalWindow::finish_position_close(const journal::JournalEntry& entry,
                                          const service::PositionCloseResult& result) {
  const engine::PositionExit& exit = result.exit;
  // Cleared before the reload so the button can be enabled again for the refreshed rows.
  position_close_pending_ = false;
  // Whatever the outcome, the table shows the journal as it now is.
  reload_from_disk();
  update_position_close_action();
  QWidget* parent = dialog_parent();
  const std::string position =
      fmt::format("{} {} {}", entry.exchange_label(), entry.symbol, core::to_upper_ascii(entry.side));
  const auto report_failure = [&](const std::string& why, std::string_view consequence) {
    shell_.report_error("매매일지", "포지션 청산", fmt::format("{} — {}", position, why));
    shell_.dialogs().error(parent, QStringLiteral("오류"),
                           qs(fmt::format("포지션 청산 실패:\n{}{}", why, consequence)));
  };
  // A failure text wins over any exit outcome, and no consequence line is appended to it.
  if (!result.failure.empty()) {
    report_failure(result.failure, "");
  } else if (exit.outcome == engine::ExitOutcome::closed) {
    // Candles are extended only when the result is marked direct and the exit carries the closed
    // entry.
    if (result.direct && exit.entry) extend_candles_after_close(*exit.entry);
    // Three cases: no exit price shows a dash, a fill-based price is labelled as the fill price,
    // and any other price is marked as unconfirmed by a fill.
    const std::string price = !exit.exit_price ? std::string("청산가 -")
                              : exit.priced_by_fill
                                  ? fmt::format("체결가 {}", core::shortest_decimal(*exit.exit_price))
                                  : fmt::format("청산가 {} (체결가 미확인)", core::shortest_decimal(*exit.exit_price));
    // The return comes from the closed entry in the exit result, not from the pre-close copy.
    const std::optional<double> return_pct = exit.entry ? exit.entry->return_pct : std::nullopt;
    shell_.dialogs().information(
        parent, QStringLiteral("알림"),
        qs(fmt::format("포지션을 청산했습니다.\n{} · 수량 {}\n{} · 수익률 {}", position,
                       core::format_general_or_dash(entry.quantity), price, journal::fmt_pct(return_pct))));
  } else if (exit.outcome == engine::ExitOutcome::already_closed) {
    shell_.dialogs().information(parent, QStringLiteral("알림"), QStringLiteral("이미 청산된 기록입니다."));
  } else {
    // Any other outcome keeps the record open, and the message says so.
    report_failure(exit.message, "\n\n매매 기록은 보유중으로 남습니다.");
  }
}

// Enables the market-close button only for exactly one selected row whose entry is live and open,
// while no close is running.
void JournalWindow::update_position_close_action() {
  if (!position_close_button_ || trade_table_ == nullptr) return;
  const auto selected = trade_table_->selectedItems();
  bool enabled = false;
  // Multi-selection or no selection leaves the button disabled.
  if (!position_close_pending_ && selected.size() == 1) {
    // The row id is read from column 0's user-role data and looked up in entries_.
    const std::string id = utf8(selected.front()->data(0, Qt::UserRole).toString());
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&id](const journal::JournalEntry& entry) { return entry.id == id; });
    enabled = found != entries_.end() && found->trading_mode() == settings::TradingMode::LIVE && found->is_open();
  }
  position_close_button_->setEnabled(enabled);
}

// Asks for a new entry price and writes it straight to the journal. Cancelling, bad input or an
// unchanged value writes nothing.
void JournalWindow::edit_entry_price() {
  const journal::JournalEntry* selected = selected_entry();
  if (selected == nullptr) return;
  const journal::JournalEntry entry = *selected;
  const auto text = shell_.dialogs().ask_text(
      window_widget_, QStringLiteral("진입가 수정"), qs(fmt::format("{} 진입가 (USDT)", entry.symbol)),
      entry.entry_price ? qs(core::shortest_decimal(*entry.entry_price)) : QString());
  // An empty optional means the prompt was cancelled.
  if (!text) return;
  const auto price = parse_price_text(*text);
  if (!price) {
    shell_.dialogs().warning(window_widget_, QStringLiteral("입력 오류"), QStringLiteral("숫자를 입력하세요."));
    return;
  }
  // An entry with no stored price never equals a parsed price, so setting one the first time is
  // always written.
  if (entry.entry_price == *price) return;  // answered unchanged
  journal_.set_entry_price(entry.id, *price);
  reload_from_disk();
}

// Deletes the selected record after a yes/no confirmation, looked up by id.
void JournalWindow::delete_selected() {
  const journal::JournalEntry* selected = selected_entry();
  if (selected == nullptr) return;
  const journal::JournalEntry entry = *selected;
  if (!shell_.dialogs().ask_yes_no(
          window_widget_, QStringLiteral("확인"),
          qs(fmt::format("선택한 기록을 삭제할까요?\n{} {}", entry.symbol, entry.strategy_id)))) {
    return;
  }
  // Deleted by id from the copy, so a reload during the confirmation does not change which record
  // goes.
  journal_.delete_entry(entry.id);
  reload_from_disk();
}

// Exports all loaded entries, not only the filtered ones, to a file the user picks. Errors thrown
// by the export are shown as a dialog.
void JournalWindow::export_entries() {
  QWidget* parent = dialog_parent();
  const auto path = shell_.dialogs().save_file(parent, QStringLiteral("매매일지 내보내기"),
                                               QStringLiteral("JSON (*.json);;CSV (*.csv);;모든 파일 (*)"),
                                               QStringLiteral("json"), QStringLiteral("trade_journal_export.json"));
  if (!path) return;
  try {
    const std::filesystem::path target = utf8(*path);
    // Writing into the program's state directory is refused, and no success message is shown.
    if (journal_.export_entries(entries_, target) == service::ExportOutcome::into_state_directory) {
      shell_.dialogs().warning(parent, QStringLiteral("알림"),
                               QStringLiteral("프로그램 상태 파일(state 폴더)에는 내보낼 수 없습니다.\n다른 위치를 "
                                              "선택하세요.\n") +
                                   *path);
      return;
    }
    shell_.dialogs().information(parent, QStringLiteral("완료"), QStringLiteral("저장했습니다.\n") + *path);
  } catch (const std::exception& error) {
    // Any exception from the path conversion or the export ends here, so a failed export leaves
    // the window running.
    shell_.dialogs().error(parent, QStringLiteral("오류"), qs(error.what()));
  }
}

}  // namespace kestovan::app
