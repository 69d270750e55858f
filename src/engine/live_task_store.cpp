/*
 * Converts executor tasks to and from JSON rows and reads or writes the task file, an object
 * holding one "tasks" array. Saving writes only tasks that are not final and rewrites the whole
 * file through write_json_file. Loading separates three cases: a missing file gives no tasks and
 * no problem, a file of another shape gives no tasks and one problem, and a single bad row is left
 * out and named. task_from_json takes back only pending or entered rows whose strategy, exchange,
 * side, times and symbol all read, and rebuilds the signal and notice from the row, so a restored
 * task can be entered or closed without the original event.
 */
#include "engine/live_task_store.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "settings/state_files.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::engine {

using nlohmann::ordered_json;

namespace {

// An absent value is written as null rather than left out, so every row has the same keys;
// read_number turns null back into absent.
ordered_json optional_number(const std::optional<double>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Anything that is not a JSON number, null or numeric text included, reads as absent.
std::optional<double> read_number(const ordered_json& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

// Absent or non-text members read as empty text; callers treat empty as missing.
std::string read_text(const ordered_json& row, const char* key) {
  const auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts; the text "true" or the number 1 reads as false.
bool read_flag(const ordered_json& row, const char* key) {
  const auto found = row.find(key);
  return found != row.end() && found->is_boolean() && found->get<bool>();
}

// Times are stored as ISO text; whatever try_parse_iso cannot parse reads as absent.
std::optional<core::DateTime> read_time(const ordered_json& row, const char* key) {
  return core::try_parse_iso(read_text(row, key));
}

// Tasks for which is_final() holds are never written, so they do not come back after a restart.
bool is_kept(const ScheduledTask& task) { return !task.is_final(); }

}  // namespace

std::filesystem::path live_tasks_path(const std::filesystem::path& state_dir) {
  return state_dir / settings::LIVE_TASKS_FILE_NAME;
}

// Keys come out in insertion order. The task's own entry and exit times are kept apart from the
// signal's, because a moving-average scan moves the task's times to the cross while the signal
// keeps its own.
ordered_json task_to_json(const ScheduledTask& task) {
  const TradeSignal& signal = task.signal;
  const notices::ListingNotice& notice = signal.notice_event.notice;
  ordered_json row = ordered_json::object();
  row["task_id"] = task.task_id;
  row["kind"] = to_text(task.kind);
  row["status"] = to_text(task.status);
  row["journal_id"] = task.journal_id;
  row["strategy_id"] = settings::to_text(signal.strategy_id);
  row["exchange"] = settings::to_text(task.market.exchange);
  row["symbol"] = signal.symbol;
  row["market"] = task.market.market;
  row["side"] = settings::to_text(signal.side);
  row["quantity"] = optional_number(task.quantity);
  row["entry_price"] = optional_number(task.entry_price);
  row["margin_usdt"] = task.margin_usdt;
  row["order_id"] = task.order_id;
  row["client_id"] = task.client_id;
  row["order_in_flight"] = task.order_in_flight;
  row["unprotected"] = task.unprotected;
  row["entry_time"] = core::to_iso(task.entry_time);
  row["exit_deadline"] = core::to_iso(task.exit_deadline);
  // Set only for moving-average scan tasks; null for every other task.
  row["scan_end"] = task.scan_end ? ordered_json(core::to_iso(*task.scan_end)) : ordered_json(nullptr);
  row["signal_entry_time"] = core::to_iso(signal.entry_time);
  row["signal_exit_deadline"] = core::to_iso(signal.exit_deadline);
  row["trading_start"] =
      signal.trading_start ? ordered_json(core::to_iso(*signal.trading_start)) : ordered_json(nullptr);
  row["notice_kind"] = settings::to_text(signal.notice_event.kind);
  row["notice_id"] = notice.id;
  row["notice_title"] = notice.title;
  row["notice_source"] = notice.source;
  // The resolved source is stored apart from the notice's source; on load it is set back only when
  // it differs.
  row["notice_source_resolved"] = signal.notice_event.resolved_source();
  row["published_at"] = notice.published_at;
  return row;
}

std::optional<ScheduledTask> task_from_json(const ordered_json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto strategy = settings::strategy_from_text(read_text(row, "strategy_id"));
  const auto exchange = settings::exchange_from_text(read_text(row, "exchange"));
  const auto side = settings::side_from_text(read_text(row, "side"));
  const auto entry_time = read_time(row, "entry_time");
  const auto exit_deadline = read_time(row, "exit_deadline");
  const auto status = task_status_from_text(read_text(row, "status"));
  const std::string symbol = read_text(row, "symbol");
  // A row missing any of these is dropped whole; load_live_tasks then logs it as a problem.
  if (!strategy || !exchange || !side || !entry_time || !exit_deadline || symbol.empty()) return std::nullopt;
  // Rows saved as closed, skipped or error are refused the same way as broken ones; only pending
  // and entered tasks are worth restoring.
  if (!status || (*status != TaskStatus::PENDING && *status != TaskStatus::ENTERED)) return std::nullopt;

  ScheduledTask task;
  task.task_id = read_text(row, "task_id");
  // An absent or unknown kind reads as a plain entry.
  task.kind = task_kind_from_text(read_text(row, "kind")).value_or(TaskKind::ENTRY);
  task.status = *status;
  task.journal_id = read_text(row, "journal_id");
  task.market = {*exchange, symbol, read_text(row, "market")};
  task.quantity = read_number(row, "quantity");
  task.entry_price = read_number(row, "entry_price");
  // A missing margin reads as 0, so restoring reserves nothing for that task.
  task.margin_usdt = read_number(row, "margin_usdt").value_or(0.0);
  task.order_id = read_text(row, "order_id");
  task.client_id = read_text(row, "client_id");
  // The in-flight flag is kept only with a client id, since that id is what lets a later entry ask
  // the exchange for the earlier order instead of sending a new one.
  task.order_in_flight = read_flag(row, "order_in_flight") && !task.client_id.empty();
  task.unprotected = read_flag(row, "unprotected");
  task.entry_time = *entry_time;
  task.exit_deadline = *exit_deadline;
  task.scan_end = read_time(row, "scan_end");
  // Entered and answered: its journal entry and quantity are what a close needs. One cut off
  // before its journal entry is asked for again at the restart.
  if (task.status == TaskStatus::ENTERED && !task.order_in_flight && (task.journal_id.empty() || !task.quantity)) {
    return std::nullopt;
  }

  TradeSignal& signal = task.signal;
  signal.strategy_id = *strategy;
  signal.symbol = symbol;
  signal.side = *side;
  // Older rows without the signal's own times fall back to the task's.
  signal.entry_time = read_time(row, "signal_entry_time").value_or(*entry_time);
  signal.exit_deadline = read_time(row, "signal_exit_deadline").value_or(*exit_deadline);
  signal.trading_start = read_time(row, "trading_start");
  NoticeEvent& event = signal.notice_event;
  // An absent or unknown notice kind reads as WARNING.
  event.kind = settings::notice_kind_from_text(read_text(row, "notice_kind")).value_or(NoticeKind::WARNING);
  const auto notice_id = row.find("notice_id");
  // Only an integer id is taken; anything else leaves the notice id as default-constructed.
  if (notice_id != row.end() && notice_id->is_number_integer()) event.notice.id = notice_id->get<std::int64_t>();
  event.notice.title = read_text(row, "notice_title");
  event.notice.source = read_text(row, "notice_source");
  event.notice.published_at = read_text(row, "published_at");
  const std::string resolved = read_text(row, "notice_source_resolved");
  if (!resolved.empty() && resolved != event.notice.source) event.notice_source = resolved;
  return task;
}

LoadedTasks load_live_tasks(const std::filesystem::path& path) {
  LoadedTasks loaded;
  const core::StateFileJson file = core::read_state_file_json(path);
  // No file is the normal first run, not a problem.
  if (file.failure == core::ReadFailure::missing) return loaded;
  if (!file.value || !file.value->is_object() || !file.value->contains("tasks") ||
      !(*file.value)["tasks"].is_array()) {
    // A file that parsed but has the wrong shape carries no reason, so a fixed text is used
    // instead.
    loaded.problems.push_back(fmt::format("작업 파일을 읽을 수 없음 ({}): {}", path.filename().string(),
                                          file.reason.empty() ? "형식이 다름" : file.reason));
    return loaded;
  }
  for (const auto& row : (*file.value)["tasks"]) {
    if (auto task = task_from_json(row)) {
      loaded.tasks.push_back(std::move(*task));
    } else {
      // The dropped row is written out compactly in the problem line, so the lost task can still
      // be found in the log.
      loaded.problems.push_back(fmt::format("읽을 수 없는 작업 제외: {}", core::dump_json(row, core::JsonStyle::compact)));
    }
  }
  return loaded;
}

core::WriteResult save_live_tasks(const std::filesystem::path& path, const std::vector<ScheduledTask>& tasks) {
  ordered_json rows = ordered_json::array();
  for (const auto& task : tasks) {
    if (is_kept(task)) rows.push_back(task_to_json(task));
  }
  // The whole file is replaced on every save; the returned result carries any write error to the
  // caller.
  return core::write_json_file(path, ordered_json{{"tasks", std::move(rows)}});
}

}  // namespace kestovan::engine
