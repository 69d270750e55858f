#pragma once
// The API keys window: each exchange's keys, their connection test, the exchanges used and
// the entry mode, saved together with the strategy options through the accounts service,
// which holds the program's one key store. Key values never reach the log or a message box.
// Window thread only; the connection test runs on the shell's background runner.
#include <QObject>
#include <QPointer>

#include <array>
#include <vector>

#include "app/form_values.hpp"
#include "service/accounts.hpp"

class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace kestovan::app {

class OptionsEditor;
class Shell;

class ApiKeysWindow : public QObject {
  Q_OBJECT
 public:
  // `shell`, `accounts` and `options` must outlive the window.
  ApiKeysWindow(Shell& shell, service::Accounts& accounts, OptionsEditor& options);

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

  service::ExchangeCredentials credentials_from_form(settings::Exchange exchange) const;
  service::ExchangeCredentialsStore store_from_form() const;

  QWidget* window() const { return window_widget_; }

 signals:
  // The held keys or exchange choices changed (saved or reloaded): balances are stale.
  void keys_changed();

 private:
  void show_store(const service::ExchangeCredentialsStore& store);
  KeyFields& fields_of(settings::Exchange exchange);
  QWidget* dialog_parent() const;
  void add_key_group(settings::Exchange exchange, QWidget* page, QVBoxLayout* groups,
                     std::vector<QLineEdit*>& secret_fields);
  void add_actions(QWidget* dialog, QVBoxLayout* layout);

  Shell& shell_;
  service::Accounts& accounts_;
  OptionsEditor& options_;
  QPointer<QWidget> window_widget_;
};

}  // namespace kestovan::app
