#pragma once
// Accounts: the API keys, their connection test, and the futures accounts' balances with the
// day's basis and the entry margin per exchange. Keys are held by the Application's KeyStore;
// saving them here also saves the exchange preferences and strategy options shown beside
// them. The balances last fetched are held here too, for every view that shows or sums them;
// the one listener hears of each new set on the thread that hands it in.
//
// Threads: every member may be called from any thread. The jobs send requests and block the
// thread that runs them (never the window's); they hold copies and the runtime only, so a
// thread may run one after the service is gone, while the runtime lives.
// Secrets: no key appears in a result's text.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exchange/asset_rows.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "exchange/exchange_credentials.hpp"
#include "exchange/futures_account.hpp"
#include "service/application.hpp"

namespace kestovan::service {

using exchange::DailyTradeBasis;
using exchange::ExchangeAssetRow;
using exchange::ExchangeCredentials;
using exchange::ExchangeCredentialsStore;

// The weight choices of the live tab ("10%" … "70%") and its default.
inline constexpr auto WEIGHT_OPTIONS = exchange::WEIGHT_OPTIONS;
inline constexpr std::string_view DEFAULT_WEIGHT_LABEL = exchange::DEFAULT_WEIGHT_LABEL;

struct ConnectionTest {
  bool ok = false;
  std::string message;  // "연결 성공", or what failed
};

struct Balances {
  std::vector<ExchangeAssetRow> rows;  // catalogue order
  DailyTradeBasis basis;
  std::string refreshed_at;  // "HH:MM:SS", UTC+9
};

struct SavedSettings {
  std::filesystem::path credentials;
  std::filesystem::path preferences;
  std::filesystem::path strategy_options;
};

class Accounts {
 public:
  // `application` must outlive the service.
  explicit Accounts(Application& application) : application_(application) {}

  const std::filesystem::path& keys_file() const { return application_.keys().path(); }
  ExchangeCredentialsStore keys() const { return application_.keys().current(); }
  // Reads the keys, the preferences and the strategy options from their files again.
  ExchangeCredentialsStore reload();
  // Writes keys, preferences and strategy options; throws core::FileWriteError.
  SavedSettings save(const ExchangeCredentialsStore& keys, const settings::StrategyTiming& timing,
                     const settings::ExchangePreferences& preferences);
  // Writes the empty key store; throws core::FileWriteError.
  void clear_keys();

  // The connection test of one key set as typed, against its exchange.
  std::function<ConnectionTest()> connection_test_job(settings::Exchange exchange,
                                                      const ExchangeCredentials& credentials) const;
  // Every exchange's account with the keys held now, and the day's basis (captured when the
  // day has none yet). A failed exchange's row carries the failure; other failures throw.
  std::function<Balances()> balances_job(const std::string& weight_label) const;

  // The balances last held; absent before the first.
  std::optional<Balances> balances() const;
  // Holds `balances`, then calls the listener on this thread.
  void hold_balances(Balances balances);
  void set_balances_listener(std::function<void()> listener);
  // The held rows' entry margins for another weight, from the held basis (no request);
  // false when no balances are held.
  bool apply_weight(const std::string& weight_label);

  // "Bitget: 설정됨" / "Bitget: 미설정"
  static std::string key_status(settings::Exchange exchange, const ExchangeCredentials& credentials);

 private:
  Application& application_;
  mutable std::mutex mutex_;  // balances_ and listener_
  std::optional<Balances> balances_;
  std::function<void()> listener_;
};

}  // namespace kestovan::service
