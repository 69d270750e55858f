#pragma once
// The API keys window: each exchange's keys, their connection test, the exchanges used and
// the entry mode, saved together with the strategy options. Saving, reloading and clearing
// replace the main window's key store. Key values never reach the log or a message box.
// Window thread only; the connection test runs on the window's background runner.
#include <QObject>
#include <QPointer>

#include <array>

#include "app/form_values.hpp"
#include "exchange/exchange_credentials.hpp"

class QWidget;

namespace kestovan::app {

class MainWindow;

class ApiKeysWindow : public QObject {
  Q_OBJECT
 public:
  explicit ApiKeysWindow(MainWindow& window);

  struct KeyFields {
    FormText api_key;
    FormText secret_key;
    FormText passphrase;  // shown for Bitget only
    FormText status;
  };
  // One per exchange, catalogue order.
  std::array<KeyFields, 3> fields;
  FormFlag show_secrets{false};

  void open();
  void close();
  void reload(bool log_message = true);
  void save();
  void clear_all();
  void test(settings::Exchange exchange);

  exchange::ExchangeCredentials credentials_from_form(settings::Exchange exchange) const;
  exchange::ExchangeCredentialsStore store_from_form() const;

  QWidget* window() const { return window_widget_; }

 private:
  void show_store(const exchange::ExchangeCredentialsStore& store);
  KeyFields& fields_of(settings::Exchange exchange);

  MainWindow& main_;
  QPointer<QWidget> window_widget_;
};

}  // namespace kestovan::app
