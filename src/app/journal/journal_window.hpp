#pragma once
// The journal window ("매매일지"): the profit dashboard, the trade table with its filters and
// row actions, and the charts of the journal's trades. A face over the journal service: it
// starts the reconciliation (at start-up and by hand), the reset, the closes and the row
// edits there, and re-reads the journal when the shell says it changed.
//
// Threads: window thread only. Reconciliation, reset and the close of a position at its
// exchange run on must-finish threads (the main window waits for them before it closes),
// candle extension and balance sums on threads that may be abandoned; all post their results.
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/form_values.hpp"
#include "service/accounts.hpp"
#include "service/journal_service.hpp"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace kestovan::app {

class OptionsEditor;
class Shell;

// The account balances the live tab shows, as the journal window reads and replaces them.
struct JournalAccountView {
  std::function<std::vector<service::ExchangeAssetRow>()> rows;
  std::function<std::string()> weight_label;
  std::function<void(const service::ExchangeAssetTable&)> show;
};

// A price typed by the user: blanks trimmed, "," removed; absent unless it is a finite
// number above 0.
std::optional<double> parse_price_text(const QString& text);

class JournalWindow : public QObject {
  Q_OBJECT
 public:
  // `shell`, `journal` and `options` must outlive the window.
  JournalWindow(Shell& shell, service::JournalService& journal, OptionsEditor& options, JournalAccountView accounts);

  FormText mode_filter;
  FormText status_filter;
  FormText strategy_filter;
  FormText filter_status;
  FormText chart_status;

  void open();
  void close();
  QWidget* window() const { return window_widget_; }

  const std::vector<journal::JournalEntry>& entries() const { return entries_; }
  std::vector<journal::JournalEntry> filtered_entries() const;
  void refresh_view();
  void reload_from_disk();
  // At start-up (silent, ignores the busy state) or by hand.
  void reconcile(bool startup);
  void reset_session();
  void load_charts(bool use_filtered = false, bool automatic = false);
  void render_chart(int index);
  const std::vector<backtest::BacktestChartItem>& chart_items() const { return chart_items_; }
  int chart_index() const { return chart_index_; }

  // "청산 기록": records a close in the journal only.
  void close_selected();
  // "포지션 청산": closes the selected open live entry's position at its exchange after a
  // confirmation, through the running executor when one of its tasks holds the entry, else
  // directly; the outcome is shown when it is known.
  void close_position_selected();
  void edit_entry_price();
  void delete_selected();
  void export_entries();

 private:
  void build(QWidget* root);
  QGroupBox* build_dashboard(QWidget* parent);
  QGroupBox* build_records(QWidget* parent);
  QWidget* build_chart_page(QWidget* parent);
  const journal::JournalEntry* selected_entry();
  void save_close(QWidget* dialog, const journal::JournalEntry& entry, const QString& entry_text,
                  const QString& exit_text, const QString& reason);
  void extend_candles_after_close(const journal::JournalEntry& entry);
  void finish_position_close(const journal::JournalEntry& entry, const service::PositionCloseResult& result);
  // "포지션 청산" is enabled for one selected open live entry while no such close is under way.
  void update_position_close_action();
  void show_dashboard(const std::vector<journal::JournalEntry>& filtered, bool may_fetch_balances);
  void save_figure(QWidget* figure, QSize size);

  QWidget* dialog_parent() const;
  // The exchanges chosen in the option form, in priority order.
  std::vector<settings::Exchange> enabled_exchanges() const;

  Shell& shell_;
  service::JournalService& journal_;
  OptionsEditor& options_;
  JournalAccountView accounts_;
  std::vector<journal::JournalEntry> entries_;
  bool entries_loaded_ = false;
  std::vector<backtest::BacktestChartItem> chart_items_;
  int chart_index_ = 0;
  std::optional<double> fetched_current_total_;
  bool balance_sum_pending_ = false;
  bool position_close_pending_ = false;

  QPointer<QWidget> window_widget_;
  std::map<std::string, QLabel*> kpi_values_;
  QLabel* breakdown_ = nullptr;
  QTreeWidget* notice_table_ = nullptr;
  QTreeWidget* trade_table_ = nullptr;
  QPointer<QPushButton> position_close_button_;
  QComboBox* strategy_box_ = nullptr;
  QVBoxLayout* figure_area_ = nullptr;
  QWidget* figure_ = nullptr;
  QComboBox* chart_box_ = nullptr;
  QVBoxLayout* chart_area_ = nullptr;
  QWidget* chart_ = nullptr;
};

}  // namespace kestovan::app
