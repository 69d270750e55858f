#include "exchange/exchange_credentials.hpp"

#include <fmt/format.h>

#include "core/json_file.hpp"
#include "exchange/futures_account.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"

namespace kestovan::exchange {

namespace {

std::size_t slot(settings::Exchange exchange) { return static_cast<std::size_t>(exchange); }

}  // namespace

bool is_configured(settings::Exchange exchange, const ExchangeCredentials& credentials) {
  return futures_account(exchange).is_configured(credentials);
}

ExchangeCredentials& ExchangeCredentialsStore::get(settings::Exchange exchange) { return entries_.at(slot(exchange)); }

const ExchangeCredentials& ExchangeCredentialsStore::get(settings::Exchange exchange) const {
  return entries_.at(slot(exchange));
}

void ExchangeCredentialsStore::set(settings::Exchange exchange, ExchangeCredentials credentials) {
  get(exchange) = std::move(credentials);
}

bool ExchangeCredentialsStore::is_configured(settings::Exchange exchange) const {
  return exchange::is_configured(exchange, get(exchange));
}

std::vector<settings::Exchange> ExchangeCredentialsStore::configured_exchanges() const {
  std::vector<settings::Exchange> configured;
  for (const auto exchange : settings::EXCHANGES) {
    if (is_configured(exchange)) configured.push_back(exchange);
  }
  return configured;
}

std::filesystem::path DEFAULT_CREDENTIALS_PATH() { return settings::state_dir() / settings::CREDENTIALS_FILE_NAME; }

ExchangeCredentialsStore load_exchange_credentials(const std::filesystem::path& path) {
  using nlohmann::ordered_json;
  ExchangeCredentialsStore store;
  const auto document = core::read_json_file(path);
  if (!document || !document->is_object()) return store;
  const auto text_of = [](const ordered_json& entry, const char* name) {
    const auto found = entry.find(name);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  for (const auto exchange : settings::EXCHANGES) {
    const auto entry = document->find(std::string(settings::to_text(exchange)));
    if (entry == document->end() || !entry->is_object()) continue;
    store.set(exchange, {text_of(*entry, "api_key"), text_of(*entry, "secret_key"), text_of(*entry, "passphrase")});
  }
  return store;
}

std::filesystem::path save_exchange_credentials(const ExchangeCredentialsStore& store,
                                                const std::filesystem::path& path) {
  using nlohmann::ordered_json;
  ordered_json document = ordered_json::object();
  for (const auto exchange : settings::EXCHANGES) {
    const ExchangeCredentials& entry = store.get(exchange);
    ordered_json member = ordered_json::object();
    member["api_key"] = entry.api_key;
    member["secret_key"] = entry.secret_key;
    member["passphrase"] = entry.passphrase;
    document[std::string(settings::to_text(exchange))] = std::move(member);
  }
  core::write_json_file_or_throw(path, document, core::JsonStyle::indented, core::FileAccess::secret);
  return path;
}

std::string exchange_status_label(settings::Exchange exchange, const ExchangeCredentials& credentials) {
  return fmt::format("{}: {}", settings::display_label(exchange),
                     is_configured(exchange, credentials) ? "설정됨" : "미설정");
}

}  // namespace kestovan::exchange
