#pragma once
// Live watching and trading without a window, for a server: the same Application and the
// same LiveTrading start the window uses, started from what the window saved in the state
// directory (strategy options, exchange preferences, API keys, Telegram settings) and from
// the few choices the live tab does not save (polling interval, sources, weight, leverage),
// given on the command line. The settings files must exist and parse (the window reads an
// unusable file as the defaults, which here would trade on options nobody chose); then
// LiveTrading::check_start makes the window's checks. A missing or unusable setting
// refuses the start with a message, never a trade.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/program_options.hpp"
#include "core/runtime.hpp"
#include "service/application.hpp"
#include "service/live_trading.hpp"

namespace kestovan::service {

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

// Checks the application's settings files, then the start with the choices (always
// confirmed). Throws HeadlessSetupError with the refusal's message.
LiveStart prepare_headless_start(Application& application, const HeadlessChoices& choices);

// Starts the engines, blocks in `wait_for_stop` (the caller's signal wait), then stops them,
// waiting for an order flow under way, and sends the alerts still queued. Returns the
// process's exit status: 0 after a clean stop, 1 when the settings or the start failed
// (the reason is written to the log's error stream).
int run_headless(const core::Runtime& runtime, const HeadlessChoices& choices,
                 const std::function<void()>& wait_for_stop);

// The choices of the command line, the tab's defaults where none is given: "bithumb, upbit"
// is split at the commas and trimmed; a bare leverage "5" names the choice "5배".
HeadlessChoices headless_choices(const core::ProgramOptions& options);

}  // namespace kestovan::service
