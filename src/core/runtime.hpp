#pragma once
// What the program hands down to its engines: the clock and waits, the service hosts, the
// state directory and where printed lines go. Built once in main (and in test fixtures)
// and passed explicitly; nothing below the program reaches for a process-wide copy.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/endpoints.hpp"
#include "core/sleeper.hpp"

namespace kestovan::core {

// Where library code writes lines the program prints. Each writer takes text as given
// (line breaks included); an empty writer drops its text. The program's own sink (standard
// output and the error stream) is built in main. Safe from any thread as long as its
// writers are.
struct LogSink {
  using Write = std::function<void(const std::string&)>;
  Write out;  // standard output by default
  Write err;  // the error stream by default

  void text(const std::string& text) const;        // as given, to out
  void line(const std::string& text) const;        // text and a line break, to out
  void error_text(const std::string& text) const;  // as given, to err
  void error_line(const std::string& text) const;  // text and a line break, to err
};

// The folder of the candle store inside the state directory, and the environment variable
// that turns the store off with the value "off".
inline constexpr const char* CANDLE_STORE_DIR_NAME = "candles";
inline constexpr const char* CANDLE_STORE_ENV = "KESTOVAN_CANDLE_STORE";

struct Runtime {
  Sleeper& sleeper;
  Endpoints endpoints;
  std::filesystem::path state_dir;
  LogSink log;
  // Where fetched one-minute candles are kept (market::CandleStore); absent: the store is
  // off and every candle is fetched.
  std::optional<std::filesystem::path> candle_store_dir{};
};

// The program's runtime: endpoints from "<state_dir>/endpoints.json", then the file named by
// $KESTOVAN_ENDPOINTS, key by key; their warnings go to the log's error stream. The candle
// store lives in "<state_dir>/candles" unless $KESTOVAN_CANDLE_STORE is "off".
Runtime load_runtime(Sleeper& sleeper, std::filesystem::path state_dir, LogSink log);

}  // namespace kestovan::core
