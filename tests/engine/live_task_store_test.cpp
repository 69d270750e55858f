/*
 * Saves scheduled tasks to the live task file and loads them back with save_live_tasks and
 * load_live_tasks. One test saves an entered delisting short, a pending moving-average scan and a
 * closed task. It checks that only the two unfinished tasks come back, with the fields a restart
 * relies on. The other test checks three cases: a missing file reads as nothing, a truncated file
 * as one problem, and each unusable row is left out with its own problem while good rows still
 * load.
 */
#include "engine/live_task_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Builds an entered task with every field a restart reads: journal id, quantity, entry price,
// order id, market, and a notice whose notice_source differs from its source. Tests copy it and
// change one field at a time.
ScheduledTask entered_delisting_short() {
  ScheduledTask task;
  task.task_id = "t1";
  task.status = TaskStatus::ENTERED;
  task.journal_id = "j1";
  task.signal.strategy_id = settings::StrategyId::DELISTING_SHORT;
  task.signal.symbol = "XRP";
  task.signal.side = settings::Side::SHORT;
  task.signal.entry_time = core::make_datetime(2024, 6, 20, 10);
  task.signal.exit_deadline = core::make_datetime(2024, 6, 27, 18);
  task.signal.notice_event.kind = settings::NoticeKind::DELISTING;
  task.signal.notice_event.notice.id = 77;
  task.signal.notice_event.notice.title = "Binance Will Delist XRP";
  task.signal.notice_event.notice.source = "binance";
  task.signal.notice_event.notice_source = "binance_delisting";
  task.market = {settings::Exchange::GATE, "XRP", "XRP_USDT"};
  task.entry_time = core::make_datetime(2024, 6, 20, 10, 0, 3);
  task.exit_deadline = task.signal.exit_deadline;
  task.margin_usdt = 120.5;
  task.quantity = 75.0;
  task.entry_price = 1.999;
  task.order_id = "o-9";
  return task;
}

TEST(LiveTaskStore, KeepsWhatARestartNeedsAndOnlyUnfinishedTasks) {
  test_support::TempDir dir;
  const auto path = live_tasks_path(dir.path());
  ScheduledTask scan = entered_delisting_short();
  scan.task_id = "t2";
  // The scan is pending, so it may lack a journal id and a quantity and must still load.
  scan.status = TaskStatus::PENDING;
  scan.kind = TaskKind::MA_SCAN;
  scan.scan_end = core::make_datetime(2024, 6, 20, 14);
  scan.journal_id.clear();
  scan.quantity.reset();
  ScheduledTask done = entered_delisting_short();
  done.task_id = "t3";
  done.status = TaskStatus::CLOSED;
  ASSERT_TRUE(save_live_tasks(path, {entered_delisting_short(), scan, done}));

  const LoadedTasks loaded = load_live_tasks(path);
  EXPECT_THAT(loaded.problems, IsEmpty());
  // Three tasks saved and two loaded: only the CLOSED one is left out, and the others keep their
  // order.
  ASSERT_THAT(loaded.tasks, SizeIs(2));
  const ScheduledTask& back = loaded.tasks[0];
  const ScheduledTask original = entered_delisting_short();
  // Comparing the JSON forms checks every serialized field at once, so a field lost in the round
  // trip fails here even where the checks below pass.
  EXPECT_EQ(task_to_json(back), task_to_json(original));
  // The stored notice_source must win over the notice's own source.
  EXPECT_EQ(back.signal.notice_event.resolved_source(), "binance_delisting");
  EXPECT_EQ(back.market, original.market);
  EXPECT_EQ(back.quantity, 75.0);
  EXPECT_EQ(loaded.tasks[1].kind, TaskKind::MA_SCAN);
  EXPECT_EQ(loaded.tasks[1].scan_end, scan.scan_end);
}

TEST(LiveTaskStore, WhatCannotBeReadIsNamedNotGuessed) {
  test_support::TempDir dir;
  const auto path = live_tasks_path(dir.path());
  EXPECT_THAT(load_live_tasks(path).tasks, IsEmpty());  // no file yet: nothing to say
  EXPECT_THAT(load_live_tasks(path).problems, IsEmpty());

  // An unterminated array makes the whole file unreadable. No task is returned, and exactly one
  // problem names the file.
  std::ofstream(path) << "{\"tasks\": [";
  const LoadedTasks broken = load_live_tasks(path);
  EXPECT_THAT(broken.tasks, IsEmpty());
  ASSERT_THAT(broken.problems, SizeIs(1));
  EXPECT_THAT(broken.problems[0], HasSubstr("작업 파일을 읽을 수 없음 (live_tasks.json)"));

  // An entered task without its journal entry or quantity could not be closed right.
  auto row = task_to_json(entered_delisting_short());
  auto no_quantity = row;
  no_quantity["quantity"] = nullptr;
  auto no_side = row;
  no_side["side"] = "sideways";
  // Three rows: one intact, one with a null quantity, one with an unknown side. The two bad rows
  // add a problem each, and the intact row still loads.
  std::ofstream(path, std::ios::trunc) << nlohmann::ordered_json{{"tasks", {row, no_quantity, no_side}}}.dump();
  const LoadedTasks partial = load_live_tasks(path);
  ASSERT_THAT(partial.tasks, SizeIs(1));
  ASSERT_THAT(partial.problems, SizeIs(2));
  // Problems follow row order, so the second one belongs to the side row and quotes its bad value.
  EXPECT_THAT(partial.problems[1], HasSubstr("읽을 수 없는 작업 제외: "));
  EXPECT_THAT(partial.problems[1], HasSubstr("sideways"));
}

}  // namespace
}  // namespace kestovan::engine
