/*
 * Tests KeyStore, which holds exchange credentials in memory next to a JSON file path. save writes
 * the file and updates the held copy, current returns the held copy without reading, and reload
 * rereads the file and replaces it. A save that cannot write throws and leaves the held keys as
 * they were.
 */
#include "service/key_store.hpp"

#include <gtest/gtest.h>

#include "core/json_file.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace kestovan::service {
namespace {

using settings::Exchange;

// Built afresh on each call, so comparisons use equal but separate values.
exchange::ExchangeCredentialsStore bybit_keys() {
  exchange::ExchangeCredentialsStore keys;
  keys.set(Exchange::BYBIT, test_support::BYBIT_KEYS);
  return keys;
}

TEST(KeyStore, HoldsWhatItSavedAndReadsTheFileOnlyWhenAskedTo) {
  test_support::TempDir dir;
  const auto path = dir / "exchange_api_keys.json";
  KeyStore store(path);
  EXPECT_EQ(store.current(), exchange::ExchangeCredentialsStore{});

  // save returns the path it wrote to.
  EXPECT_EQ(store.save(bybit_keys()), path);
  EXPECT_EQ(store.current(), bybit_keys());
  EXPECT_EQ(exchange::load_exchange_credentials(path), bybit_keys());

  // A file changed behind the store's back is seen after a reload, not before.
  exchange::save_exchange_credentials({}, path);
  EXPECT_EQ(store.current(), bybit_keys());
  // reload returns what it read and replaces the held copy with it.
  EXPECT_EQ(store.reload(), exchange::ExchangeCredentialsStore{});
  EXPECT_EQ(store.current(), exchange::ExchangeCredentialsStore{});
  // A new store reads the file when it is constructed.
  EXPECT_EQ(KeyStore(path).current(), exchange::ExchangeCredentialsStore{});
}

TEST(KeyStore, AFailedSaveKeepsTheKeysItHeld) {
  test_support::TempDir dir;
  // A regular file where a parent directory should be makes the write fail.
  test_support::write_text(dir / "blocker", "a file where a directory should be");
  KeyStore store(dir / "blocker/exchange_api_keys.json");
  EXPECT_THROW(store.save(bybit_keys()), core::FileWriteError);
  EXPECT_EQ(store.current(), exchange::ExchangeCredentialsStore{});
}

}  // namespace
}  // namespace kestovan::service
