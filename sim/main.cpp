// kestovan-sim: every outside service of kestovan on loopback, playing a scenario.
//
// It starts the fakes, prints where each listens, writes the endpoints file that points a
// program at them, plays the scenario on the real clock and prints what happens (the
// announcements, the positions the exchanges open and close, every Telegram alert) until
// SIGINT or SIGTERM. With --write-demo-state it only writes the program's state files for
// the scenario. Exit codes: 0 after a clean stop, 1 for a bad scenario or a port that
// cannot be bound, 2 for a bad command line.

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/program_options.hpp"
#include "core/sleeper.hpp"
#include "simulator/program_state.hpp"
#include "simulator/scenario.hpp"
#include "simulator/scenario_player.hpp"
#include "simulator/services.hpp"
#include "simulator/sim_options.hpp"

namespace {

std::mutex print_mutex;

void print(const std::string& line) {
  const std::lock_guard lock(print_mutex);
  std::cout << line << '\n' << std::flush;
}

}  // namespace

int main(int argc, char* argv[]) {
  namespace sim = kestovan::sim;
  // Every thread started from here on inherits the blocked signals; the main thread takes
  // them with sigwait and stops everything in order.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  sim::SimOptions options;
  try {
    options = sim::parse_sim_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const sim::SimOptionsError& refusal) {
    std::cerr << "kestovan-sim: " << refusal.what() << '\n' << sim::sim_usage();
    return kestovan::core::EXIT_USAGE;
  }
  if (options.help) {
    std::cout << sim::sim_usage();
    return 0;
  }

  try {
    const sim::Scenario scenario = sim::load_scenario(options.scenario);
    if (options.write_demo_state) {
      for (const auto& path : sim::write_program_state(scenario, *options.write_demo_state)) {
        print("wrote " + path.string());
      }
      return 0;
    }

    sim::Services services(scenario.telegram.token, options.port_base);
    services.keep_requests(2000);  // a simulator may run for days
    sim::ScenarioPlayer player(scenario, services, kestovan::core::system_sleeper(), print);
    if (!scenario.description.empty()) print(scenario.description);
    for (const auto& [key, url] : services.listening()) print(key + " " + url);
    const auto endpoints_path = std::filesystem::absolute(options.endpoints_out);
    sim::write_endpoints_file(services.endpoints(), endpoints_path);
    print("endpoints " + endpoints_path.string());
    print(scenario.start == sim::ClockStart::first_board_request
              ? "[sim] waiting for the first board request to start the scenario clock"
              : "[sim] the scenario clock starts");
    player.start();

    int received = 0;
    sigwait(&stop_signals, &received);
    print("[sim] stopping");
    player.stop();
    std::error_code ignored;
    std::filesystem::remove(endpoints_path, ignored);  // no program may keep talking to closed ports
    return 0;
  } catch (const std::exception& error) {  // a bad scenario, a port taken, a file not written
    std::cerr << "kestovan-sim: " << error.what() << '\n';
  }
  return 1;
}
