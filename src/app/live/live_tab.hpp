#pragma once
// The live tab: the futures accounts (total, available, daily basis, entry margin), trade
// weight and leverage, notice sources and polling interval, start and stop of the live
// engines, the trade test, and the buttons that open the keys, Telegram and journal windows.
// A face over the live trading, accounts and trade test services.
//
// Threads: window thread only. Balance refreshes and the trade test run on threads the shell
// owns and post their results; starting and stopping the engines run on threads of their own
// too, so the window keeps painting while an order flow under way finishes.
#include <QWidget>

#include <vector>

#include "app/form_values.hpp"
#include "service/accounts.hpp"
#include "service/live_trading.hpp"
#include "service/trade_test.hpp"

class QGroupBox;
class QPushButton;
class QTreeWidget;

namespace kestovan::app {

class OptionsEditor;
class Shell;
struct NoticeSourceValues;

// The services the tab is a face of; they must outlive it.
struct LiveTabServices {
  service::LiveTrading& live;
  service::Accounts& accounts;
  service::TradeTest& trade_test;
};

class LiveTab : public QWidget {
  Q_OBJECT
 public:
  // `shell`, the services, `options` and `sources` must outlive the tab.
  LiveTab(Shell& shell, LiveTabServices services, OptionsEditor& options, NoticeSourceValues& sources,
          QWidget* parent = nullptr);

  FormText poll_label;
  FormText engine_status;
  FormText weight_label;
  FormText leverage_label;
  FormText asset_status;
  FormText basis_status;

  void refresh_exchange_assets();
  void apply_exchange_asset_rows(const std::vector<service::ExchangeAssetRow>& rows,
                                 const service::DailyTradeBasis& basis);
  void on_trade_weight_changed();
  int selected_leverage();
  void start_engines();
  void stop_engines();
  void run_trade_test();

  // The rows the accounts service holds (none before the first refresh).
  std::vector<service::ExchangeAssetRow> asset_rows() const;

 signals:
  void open_api_keys();
  void open_telegram();
  void open_journal();

 private:
  QGroupBox* build_accounts(QWidget* page);
  QGroupBox* build_watch(QWidget* page);
  void show_rows();
  void start_checked(const service::LiveStart& start);

  Shell& shell_;
  LiveTabServices services_;
  OptionsEditor& options_;
  NoticeSourceValues& sources_;
  QTreeWidget* asset_table_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
};

}  // namespace kestovan::app
