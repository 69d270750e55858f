#pragma once
// The live tab: the futures accounts (total, available, daily basis, entry margin), trade
// weight and leverage, notice sources and polling interval, start and stop of the live
// engines, the trade test, and the buttons that open the keys, Telegram and journal windows.
//
// Threads: window thread only. Balance refreshes and the trade test run on threads the window
// owns and post their results; stopping the engines runs on its own thread too, so the window
// keeps painting while an order flow under way finishes.
#include <QWidget>

#include <optional>
#include <vector>

#include "app/form_values.hpp"
#include "exchange/asset_rows.hpp"

class QPushButton;
class QTreeWidget;

namespace kestovan::app {

class MainWindow;

class LiveTab : public QWidget {
  Q_OBJECT
 public:
  LiveTab(MainWindow& window, QWidget* parent = nullptr);

  FormText poll_label;
  FormText engine_status;
  FormText weight_label;
  FormText leverage_label;
  FormText asset_status;
  FormText basis_status;

  void refresh_exchange_assets();
  void apply_exchange_asset_rows(const std::vector<exchange::ExchangeAssetRow>& rows,
                                 const exchange::DailyTradeBasis& basis);
  void on_trade_weight_changed();
  int selected_leverage();
  void start_engines();
  void stop_engines();
  void run_trade_test();

  const std::vector<exchange::ExchangeAssetRow>& asset_rows() const { return rows_; }

 signals:
  void open_api_keys();
  void open_telegram();
  void open_journal();

 private:
  void show_rows();

  MainWindow& window_;
  QTreeWidget* asset_table_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  std::optional<exchange::DailyTradeBasis> basis_;
  std::vector<exchange::ExchangeAssetRow> rows_;
};

}  // namespace kestovan::app
