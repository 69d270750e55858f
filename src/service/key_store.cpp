/*
 * Every member works on the one path fixed at construction, and each read hands back a copy of the
 * held store taken under the mutex, so a caller's snapshot is not changed by a later reload or
 * save.
 */
#include "service/key_store.hpp"

namespace kestovan::service {

KeyStore::KeyStore(std::filesystem::path path)
    : path_(std::move(path)), keys_(exchange::load_exchange_credentials(path_)) {}

exchange::ExchangeCredentialsStore KeyStore::current() const {
  const std::lock_guard lock(mutex_);
  return keys_;
}

exchange::ExchangeCredentialsStore KeyStore::reload() {
  // The file is read before the lock is taken, so a slow read does not hold up current() or
  // save().
  auto keys = exchange::load_exchange_credentials(path_);
  const std::lock_guard lock(mutex_);
  keys_ = keys;
  return keys;
}

std::filesystem::path KeyStore::save(const exchange::ExchangeCredentialsStore& keys) {
  const std::lock_guard lock(mutex_);
  auto written = exchange::save_exchange_credentials(keys, path_);
  keys_ = keys;
  return written;
}

}  // namespace kestovan::service
