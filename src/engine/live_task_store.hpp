#pragma once
// The live executor's unfinished tasks on disk, so that a restart (a crash, an update, the
// window closed and opened again) keeps every deadline and every position it was holding.
// The file holds the scheduled and entered tasks only; it is rewritten atomically after
// every change of the task list.
//
// Failures: a file that cannot be read or holds something else yields no tasks and a
// problem text; the next save keeps the unreadable file aside before replacing it. A task
// row that cannot be read is left out and named.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_file.hpp"
#include "engine/live_trade_executor.hpp"

namespace kestovan::engine {


std::filesystem::path live_tasks_path(const std::filesystem::path& state_dir);

nlohmann::ordered_json task_to_json(const ScheduledTask& task);
// Absent when a member the task cannot do without is missing or unreadable.
std::optional<ScheduledTask> task_from_json(const nlohmann::ordered_json& row);

struct LoadedTasks {
  std::vector<ScheduledTask> tasks;
  std::vector<std::string> problems;  // one line each, for the log
};

// Nothing and no problem when there is no file.
LoadedTasks load_live_tasks(const std::filesystem::path& path);
// Writes the tasks that are not final (pending or entered).
[[nodiscard]] core::WriteResult save_live_tasks(const std::filesystem::path& path,
                                                const std::vector<ScheduledTask>& tasks);

}  // namespace kestovan::engine
