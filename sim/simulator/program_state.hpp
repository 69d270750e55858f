#pragma once
// The state directory a real kestovan needs to trade against the simulator: the scenario's
// first key set of each exchange, the simulated Telegram bot switched on, the scenario's
// strategy options, the exchanges that have keys enabled, and (once the services listen)
// the endpoints file. Every file is written by the program's own store code, so its format
// is the program's.

#include <filesystem>
#include <vector>

#include "core/endpoints.hpp"
#include "simulator/scenario.hpp"

namespace kestovan::sim {

// Keys, Telegram settings, strategy options and exchange preferences; returns the files
// written. Throws core::FileWriteError.
std::vector<std::filesystem::path> write_program_state(const Scenario& scenario, const std::filesystem::path& dir);

// The endpoints as the program's endpoints.json; throws core::FileWriteError.
void write_endpoints_file(const core::Endpoints& endpoints, const std::filesystem::path& path);

}  // namespace kestovan::sim
