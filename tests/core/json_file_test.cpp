#include "core/json_file.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kestovan::core {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& directory) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JsonFile, WritesIndentedUtf8WithKeysInGivenOrder) {
  TempDir dir;
  ordered_json value = {{"timing", {{"zeta", 1}, {"alpha", 0.03}}}, {"이름", "빗썸"}, {"list", ordered_json::array()}};
  const fs::path path = dir / "state/options.json";  // the directory does not exist yet
  ASSERT_TRUE(write_json_file(path, value));
  EXPECT_EQ(
      read_text(path),
      "{\n  \"timing\": {\n    \"zeta\": 1,\n    \"alpha\": 0.03\n  },\n  \"이름\": \"빗썸\",\n  \"list\": []\n}");
  EXPECT_EQ(read_json_file(path), value);
  ASSERT_TRUE(write_json_file(path, value, JsonStyle::compact));
  EXPECT_EQ(read_text(path), "{\"timing\":{\"zeta\":1,\"alpha\":0.03},\"이름\":\"빗썸\",\"list\":[]}");
  EXPECT_EQ(files_in(path.parent_path()), std::vector<fs::path>{"options.json"});  // no temporary left
}

TEST(JsonFile, MissingUnreadableOrInvalidReadsAsNothing) {
  TempDir dir;
  EXPECT_FALSE(read_json_file(dir / "missing.json"));
  write_text(dir / "broken.json", "{\"a\": ");
  EXPECT_FALSE(read_json_file(dir / "broken.json"));
  write_text(dir / "empty.json", "");
  EXPECT_FALSE(read_json_file(dir / "empty.json"));
  fs::create_directory(dir / "directory.json");
  EXPECT_FALSE(read_json_file(dir / "directory.json"));
  write_text(dir / "deep.json", std::string(300'000, '[') + std::string(300'000, ']'));
  EXPECT_FALSE(read_json_file(dir / "deep.json"));
  write_text(dir / "huge_number.json", "{\"a\": 1e400}");
  EXPECT_FALSE(read_json_file(dir / "huge_number.json"));
}

TEST(JsonFile, SecretFilesAreOwnerOnlyFromTheFirstByte) {
  TempDir dir;
  const fs::path path = dir / "keys.json";
  const mode_t old_mask = ::umask(0);  // a permissive umask must not widen a secret file
  const WriteResult result = write_json_file(path, {{"secret", "x"}}, JsonStyle::indented, FileAccess::secret);
  ::umask(old_mask);
  ASSERT_TRUE(result);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JsonFile, UnparsableTargetIsKeptAsideBeforeBeingReplaced) {
  TempDir dir;
  const fs::path path = dir / "journal.json";
  write_text(path, "{ user data that is not JSON");
  ASSERT_TRUE(write_json_file(path, {{"ok", true}}));
  EXPECT_EQ(read_json_file(path), (ordered_json{{"ok", true}}));
  const auto names = files_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].string().starts_with("journal.json.corrupt-")) << names[1];
  EXPECT_EQ(read_text(dir.path() / names[1]), "{ user data that is not JSON");

  // A valid previous version is simply replaced.
  ASSERT_TRUE(write_json_file(path, {{"ok", false}}));
  EXPECT_EQ(files_in(dir.path()).size(), 2u);
}

TEST(JsonFile, ReadsOnlyRegularFilesOfASaneSizeAndSaysWhyNot) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);  // opening it to read would block
  fs::create_directory(dir / "directory.json");
  write_text(dir / "file", "{}");
  write_text(dir / "text.json", "not json");
  { std::ofstream huge(dir / "huge.json"); }
  fs::resize_file(dir / "huge.json", MAX_STATE_FILE_BYTES + 1);  // sparse: no disk used
  struct Case {
    fs::path path;
    ReadFailure failure;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "fifo.json", ReadFailure::not_regular, "일반 파일이 아닙니다"},
      {dir / "directory.json", ReadFailure::not_regular, "일반 파일이 아닙니다"},
      {"/dev/null", ReadFailure::not_regular, "일반 파일이 아닙니다"},
      {dir / "huge.json", ReadFailure::too_large, "64.0 MB, 한도 64 MB"},
      // Root reads past permission bits, so the errno path is shown by another refusal.
      {dir / "file" / "x.json", ReadFailure::unreadable, "Not a directory"},
      {dir / "missing.json", ReadFailure::missing, "없습니다"},
      {dir / "text.json", ReadFailure::not_json, "JSON 이 아님"},
  };
  for (const auto& [path, failure, reason] : cases) {
    const auto read = read_state_file_json(path);
    EXPECT_FALSE(read.value) << path;
    EXPECT_EQ(read.failure, failure) << path;
    EXPECT_THAT(read.reason, ::testing::HasSubstr(reason)) << path;
  }
  EXPECT_FALSE(read_json_file(dir / "fifo.json"));
}

TEST(JsonFile, WritesGoThroughALinkAndNeverReplaceWhatIsNotAFile) {
  TempDir dir;
  write_text(dir / "real.json", "{\"old\": 1}");
  fs::create_symlink("real.json", dir / "link.json");
  ASSERT_TRUE(write_json_file(dir / "link.json", {{"new", 2}}));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_json_file(dir / "real.json"), (ordered_json{{"new", 2}}));

  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  const WriteResult refused = write_json_file(dir / "fifo.json", {{"a", 1}});
  EXPECT_FALSE(refused);
  EXPECT_THAT(refused.error, ::testing::HasSubstr("not a regular file"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.json"));
}

TEST(JsonFile, ValidJsonOfAnotherKindIsKeptAsideBeforeBeingReplaced) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_text(path, "[1, 2, 3]");
  ASSERT_TRUE(write_json_file(path, {{"ok", true}}));
  const auto names = files_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].string().starts_with("settings.json.corrupt-")) << names[1];
  EXPECT_EQ(read_text(dir.path() / names[1]), "[1, 2, 3]");
}

TEST(JsonFile, ASaveInPiecesReplacesTheTargetOnlyWhenCommitted) {
  TempDir dir;
  const fs::path path = dir / "big.json";
  write_text(path, "{\"old\": true}");
  std::string expected = "[";
  for (int i = 0; i < 200'000; ++i) expected += std::to_string(i) + ",";
  expected += "0]";
  {
    JsonTextFile abandoned(path, any_json);
    abandoned.buffer() += expected.substr(0, 1'500'000);
    abandoned.flush_when_full();
  }
  EXPECT_EQ(read_text(path), "{\"old\": true}");
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"big.json"});

  JsonTextFile file(path, any_json);
  for (std::size_t at = 0; at < expected.size(); at += 1000) {
    file.buffer() += expected.substr(at, 1000);
    file.flush_when_full();
  }
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_text(path), expected);
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"big.json"});

  // A failure on the way is reported by commit().
  write_text(dir / "blocker", "a file where a directory should be");
  JsonTextFile blocked(dir / "blocker/state.json", any_json);
  blocked.buffer() += "{}";
  const WriteResult result = blocked.commit();
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("blocker"), std::string::npos);
}

TEST(JsonFile, FailedWritesLeaveTheTargetAndReportTheError) {
  TempDir dir;
  write_text(dir / "blocker", "a file where a directory should be");
  const WriteResult result = write_json_file(dir / "blocker/state.json", {{"a", 1}});
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("blocker"), std::string::npos);
  EXPECT_THROW(write_json_file_or_throw(dir / "blocker/state.json", {{"a", 1}}), FileWriteError);

  // The target is a non-empty directory: rename fails, nothing half-written remains.
  fs::create_directories(dir / "taken.json/inside");
  EXPECT_FALSE(write_json_file(dir / "taken.json", {{"a", 1}}));
  EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"blocker", "taken.json"}));
}

TEST(JsonFile, RefusesASecondConcurrentSaveOfTheSameFile) {
  TempDir dir;
  const fs::path path = dir / "big.json";
  ordered_json big = ordered_json::array();
  for (int i = 0; i < 200000; ++i) big.push_back(i);
  std::atomic<int> refused = 0;
  std::atomic<int> saved = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        const WriteResult result = write_json_file(path, big);
        if (result) {
          ++saved;
        } else if (result.error.find("in progress") != std::string::npos) {
          ++refused;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(saved + refused, 20);
  EXPECT_GE(saved, 1);
  EXPECT_EQ(read_json_file(path), big);  // whatever happened, the file is whole
}

TEST(JsonFile, LeftoverTemporaryFilesAreRemoved) {
  TempDir dir;
  write_text(temp_path_for(dir / "a.json"), "{\"half");
  write_text(dir / "c.json.tmp-save", "{\"left by an earlier version");
  write_text(dir / "b.json", "{}");
  const auto removed = remove_stale_temp_files(dir.path());
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"b.json"});
}

// Another process saving the same file at the same moment (a second copy of the program)
// never makes a reader see half a file, and no save fails for the other's sake.
TEST(JsonFile, SavesFromTwoProcessesNeverTearTheFile) {
  TempDir dir;
  const fs::path path = dir / "shared.json";
  auto document = [](int writer) {
    ordered_json value = ordered_json::array();
    for (int i = 0; i < 20000; ++i) value.push_back(writer * 100000 + i);
    return value;
  };
  ASSERT_TRUE(write_json_file(path, document(0)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    for (int k = 0; k < 60; ++k) failures += write_json_file(path, document(2)) ? 0 : 1;
    ::_exit(failures == 0 ? 0 : 1);
  }
  int failed_saves = 0;
  int torn_reads = 0;
  for (int k = 0; k < 60; ++k) {
    failed_saves += write_json_file(path, document(1)) ? 0 : 1;
    const auto read = read_json_file(path);
    torn_reads += read && (*read == document(1) || *read == document(2)) ? 0 : 1;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's saves failed";
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(torn_reads, 0);
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"shared.json"});
  EXPECT_THAT(files_in(dir.path()), ::testing::Not(::testing::Contains(::testing::HasSubstr(".corrupt"))));
}

TEST(InstanceLock, OneHolderPerStateDirectoryUntilReleased) {
  TempDir dir;
  std::string error;
  auto first = InstanceLock::acquire(dir / "state", error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(InstanceLock::acquire(dir / "state", error));
  EXPECT_NE(error.find("another instance"), std::string::npos);

  // Another process is refused too, and gets the lock once this one lets go.
  auto try_in_child = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      std::string child_error;
      ::_exit(InstanceLock::acquire(dir / "state", child_error) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(try_in_child());
  first.reset();
  EXPECT_TRUE(try_in_child());
  EXPECT_TRUE(InstanceLock::acquire(dir / "state", error));
}

}  // namespace
}  // namespace kestovan::core
