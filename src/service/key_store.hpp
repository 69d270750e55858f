#pragma once
// KeyStore: the program's one holder of the exchanges' API key sets. The window's keys form,
// the live engines, the balances and the trade test all read the keys here; the file is read
// when the store is made and when the user asks to reload it, never to learn what the store
// already holds.
//
// Threads: every member may be called from any thread; each call copies under a lock.
// Secrets: nothing here writes a key to a log or a message.
#include <filesystem>
#include <mutex>

#include "exchange/exchange_credentials.hpp"

namespace kestovan::service {

class KeyStore {
 public:
  // Reads `path` (an unusable file reads as the empty store).
  explicit KeyStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  exchange::ExchangeCredentialsStore current() const;
  // Reads the file again and holds what it says.
  exchange::ExchangeCredentialsStore reload();
  // Writes the file (owner read/write only), then holds the keys; returns the file's path.
  // Throws core::FileWriteError, and then holds what it held before.
  std::filesystem::path save(const exchange::ExchangeCredentialsStore& keys);

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  exchange::ExchangeCredentialsStore keys_;
};

}  // namespace kestovan::service
