#pragma once
// Live watching and trading without a window, for a server: the same engine controller the
// window drives, started from what the window saved in the state directory (strategy
// options, exchange preferences, API keys, Telegram settings) and from the few choices the
// live tab does not save (polling interval, sources, weight, leverage), given on the command
// line. Every check the window makes before it starts the engines is made here too; a
// missing or unusable setting refuses the start with a message, never a trade.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/program_options.hpp"
#include "core/runtime.hpp"
#include "engine/engine_controller.hpp"
#include "exchange/exchange_credentials.hpp"

namespace kestovan::engine {

// The live tab's unsaved choices, as its labels; the defaults are the tab's own.
struct HeadlessChoices {
  std::string poll_label{settings::DEFAULT_NOTICE_POLL_LABEL};
  std::vector<std::string> sources{"bithumb", "upbit"};
  std::string weight_label = "30%";
  std::string leverage_label = "10배";
};

// A setting that keeps the engines from starting; what() says which and why.
class HeadlessSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HeadlessStart {
  EngineStartOptions options;  // on_notify and on_error are left to the caller
  exchange::ExchangeCredentialsStore credentials;
  // "비중 30% · 10x · 진입 우선순위진입모드 | 거래소: Bybit | 전략: …"
  std::string summary;
};

// Reads and checks the state directory's settings and the choices. Throws HeadlessSetupError.
HeadlessStart prepare_headless_start(const std::filesystem::path& state_dir, const HeadlessChoices& choices);

// Starts the engines, blocks in `wait_for_stop` (the caller's signal wait), then stops them,
// waiting for an order flow under way, and sends the alerts still queued. Returns the
// process's exit status: 0 after a clean stop, 1 when the settings or the start failed
// (the reason is written to the log's error stream).
int run_headless(const core::Runtime& runtime, const HeadlessChoices& choices,
                 const std::function<void()>& wait_for_stop);

// The choices of the command line, the tab's defaults where none is given: "bithumb, upbit"
// is split at the commas and trimmed; a bare leverage "5" names the choice "5배".
HeadlessChoices headless_choices(const core::ProgramOptions& options);

}  // namespace kestovan::engine
