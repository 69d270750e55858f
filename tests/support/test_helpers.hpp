#pragma once
// Small assertions and readers shared by tests.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/sleeper.hpp"
#include "notices/listing_notice.hpp"

namespace kestovan::test_support {

// The text of tests/fixtures/<name>; an empty or missing fixture fails the test.
inline std::string read_fixture(const std::string& name) {
  std::ifstream file(std::string(KESTOVAN_FIXTURES_DIR) + "/" + name, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_FALSE(content.str().empty()) << name;
  return content.str();
}

// tests/fixtures/<name> read as JSON; a missing fixture fails the test.
inline nlohmann::ordered_json json_fixture(const std::string& name) {
  return nlohmann::ordered_json::parse(read_fixture(name), nullptr, false);
}

// The waits a ManualSleeper recorded, in seconds.
inline std::vector<double> waits_of(const core::ManualSleeper& sleeper) {
  std::vector<double> seconds;
  for (const auto wait : sleeper.waits()) seconds.push_back(wait.count());
  return seconds;
}

// A notice with only these fields set.
inline notices::ListingNotice make_notice(std::int64_t id, std::string source, std::string title,
                                          std::string published_at) {
  notices::ListingNotice notice;
  notice.id = id;
  notice.source = std::move(source);
  notice.title = std::move(title);
  notice.published_at = std::move(published_at);
  return notice;
}

// The ids of records, in order.
template <typename Records>
std::vector<std::int64_t> ids_of(const Records& records) {
  std::vector<std::int64_t> ids;
  for (const auto& record : records) ids.push_back(record.id);
  return ids;
}

// Every service on a loopback port where nothing listens: a test that forgets a fake gets a
// refused connection, never the internet.
inline core::Endpoints unreachable_endpoints() {
  const std::string nowhere = "http://127.0.0.1:9";
  return {nowhere, nowhere, nowhere, nowhere, nowhere, nowhere, nowhere, nowhere, nowhere, nowhere, nowhere};
}

// True once `condition` holds, looked at every 10 ms of real time; false after `bound`. For
// what runs on the real clock in another thread or process.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds{60}) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return true;
}

// The message of the `Error` that `action` throws; "" and a failed test when it throws none.
template <typename Error>
std::string refusal_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "nothing refused";
  return {};
}

// The RequestError that `action` throws; fails the test when it throws none.
inline core::RequestError capture_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::RequestError& error) {
    return error;
  }
  ADD_FAILURE() << "no RequestError thrown";
  return core::RequestError(core::RequestErrorKind::service, "none");
}

}  // namespace kestovan::test_support
