#pragma once
// The API key sets of the futures exchanges and the file that keeps them.
//
// Secrets: no key, secret or passphrase ever appears in a message, log line or exception
// text produced here.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/vocabulary.hpp"

namespace kestovan::exchange {

struct ExchangeCredentials {
  std::string api_key;
  std::string secret_key;
  std::string passphrase;  // Bitget only

  bool operator==(const ExchangeCredentials&) const = default;
};

// Key and secret non-blank after trimming; on Bitget the passphrase too.
bool is_configured(settings::Exchange exchange, const ExchangeCredentials& credentials);

// One entry for each exchange.
class ExchangeCredentialsStore {
 public:
  ExchangeCredentials& get(settings::Exchange exchange);
  const ExchangeCredentials& get(settings::Exchange exchange) const;
  void set(settings::Exchange exchange, ExchangeCredentials credentials);
  bool is_configured(settings::Exchange exchange) const;
  // The exchanges whose entries are configured, in catalogue order.
  std::vector<settings::Exchange> configured_exchanges() const;

  bool operator==(const ExchangeCredentialsStore&) const = default;

 private:
  std::array<ExchangeCredentials, settings::EXCHANGES.size()> entries_{};
};

std::filesystem::path DEFAULT_CREDENTIALS_PATH();  // state/exchange_api_keys.json
// Never throws: an unusable file reads as the empty store.
ExchangeCredentialsStore load_exchange_credentials(const std::filesystem::path& path);
// Owner read/write only from creation; atomic. Throws core::FileWriteError.
std::filesystem::path save_exchange_credentials(const ExchangeCredentialsStore& store,
                                                const std::filesystem::path& path);

// "Bitget: 설정됨" / "Bitget: 미설정"
std::string exchange_status_label(settings::Exchange exchange, const ExchangeCredentials& credentials);

}  // namespace kestovan::exchange
