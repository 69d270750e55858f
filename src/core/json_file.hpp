#pragma once
// Every state file goes through here. Writes are atomic: a temporary file in the same
// directory, flushed and fsync-ed, renamed over the target, so a crash never leaves half a
// file. A target that exists but is not valid JSON, or is JSON of another shape than the
// file holds (an array where an object belongs), is kept beside it as
// "<name>.corrupt-<UTC+9 timestamp>" before it is replaced, so no user data is lost.
//
// Only regular files are state files. A FIFO, directory or device in a state file's place is
// refused from its stat, never opened for reading (a FIFO would block the reader) and never
// replaced. A symbolic link is followed: reads read its target and writes replace the target,
// so the link stays. A file read whole is refused beyond MAX_STATE_FILE_BYTES, before any of
// it is read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestovan::core {

using ordered_json = nlohmann::ordered_json;

enum class JsonStyle {
  indented,  // two blanks, UTF-8 unescaped
  compact,   // no blanks at all, UTF-8 unescaped
};

enum class FileAccess {
  normal,  // 0644 less the umask
  secret,  // owner read/write only (0600) from the first byte
};

struct WriteResult {
  bool ok = true;
  std::string error;  // empty when ok
  explicit operator bool() const noexcept { return ok; }
};

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Far beyond any state file read whole (a journal of years of trades is a few MB); the
// large backtest caches are read in pieces and are not bound by it.
inline constexpr std::uintmax_t MAX_STATE_FILE_BYTES = std::uintmax_t{64} * 1024 * 1024;

// Why a state file gave no content.
enum class ReadFailure { none, missing, not_regular, too_large, no_permission, unreadable, not_json };

// A state file read whole: its bytes, or the failure with a Korean reason for messages
// ("읽기 권한이 없습니다 (…)", "파일이 너무 큽니다 (80.0 MB, 한도 64 MB)", "JSON 이 아님", …).
struct StateFileText {
  std::optional<std::string> text;
  ReadFailure failure = ReadFailure::none;
  std::string reason;
};
struct StateFileJson {
  std::optional<ordered_json> value;
  ReadFailure failure = ReadFailure::none;
  std::string reason;
};

StateFileText read_state_file_text(const std::filesystem::path& path);
StateFileJson read_state_file_json(const std::filesystem::path& path);
// The file's JSON, or nothing when it cannot be read (as read_state_file_json) or is not JSON.
std::optional<ordered_json> read_json_file(const std::filesystem::path& path);
// The file's bytes, or nothing when it cannot be read (as read_state_file_text).
std::optional<std::string> read_file_text(const std::filesystem::path& path);
// A read-only descriptor of the state file for readers that read it in pieces, or -1 with
// `failure` and `reason` set. Checks the file's kind before opening it; no size bound.
int open_state_file(const std::filesystem::path& path, ReadFailure& failure, std::string& reason);

// What a state file must hold to be kept when it is replaced; text of another shape is kept
// aside as a corrupt file would be.
using JsonShape = std::function<bool(const ordered_json&)>;
// Any valid JSON.
bool any_json(const ordered_json& value);
// For a reader that has just read all of the file and found it valid JSON (as read_json_file
// would): while the file keeps its size and time, the next write treats it as one this
// process wrote and does not read it again to decide whether to keep it aside.
void remember_valid_json(const std::filesystem::path& path);

std::string dump_json(const ordered_json& value, JsonStyle style = JsonStyle::indented);

// Creates missing parent directories. Refuses a second concurrent save of the same path.
// The previous content is kept aside unless it is JSON of the same kind as `value` (object,
// array, or another value).
[[nodiscard]] WriteResult write_json_file(const std::filesystem::path& path, const ordered_json& value,
                                          JsonStyle style = JsonStyle::indented,
                                          FileAccess access = FileAccess::normal);
// The same, throwing FileWriteError on failure (for callers that let file errors through).
void write_json_file_or_throw(const std::filesystem::path& path, const ordered_json& value,
                              JsonStyle style = JsonStyle::indented, FileAccess access = FileAccess::normal);

namespace detail {
class AtomicSave;
}

// One atomic save of JSON text that the caller serialises itself (as dump_json would),
// written in pieces, for text too large to hold whole: append to buffer(), call
// flush_when_full() between pieces, then commit(), which does what write_json_file does
// (fsync, keeping an unparseable target aside, rename). Until then the target is
// untouched; an object destroyed uncommitted removes its temporary file. A failure on the
// way (no temporary file, a full disk, another save of the path in progress) is held for
// commit() to report. The text is written as given, unchecked.
class JsonTextFile {
 public:
  JsonTextFile(const std::filesystem::path& path, JsonShape shape, FileAccess access = FileAccess::normal);
  ~JsonTextFile();
  JsonTextFile(const JsonTextFile&) = delete;
  JsonTextFile& operator=(const JsonTextFile&) = delete;

  std::string& buffer() { return buffer_; }
  void flush_when_full() {
    if (buffer_.size() >= FLUSH_SIZE) flush();
  }
  [[nodiscard]] WriteResult commit();
  void commit_or_throw();

 private:
  static constexpr std::size_t FLUSH_SIZE = 1 << 20;
  void flush();

  std::filesystem::path path_;
  JsonShape shape_;
  std::unique_ptr<detail::AtomicSave> save_;
  std::string buffer_;
};

// Atomic write of any bytes, without the JSON check of the previous content.
[[nodiscard]] WriteResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                FileAccess access = FileAccess::normal);

// Moves a file that exists but cannot be read out of the way, to
// "<name>.corrupt-<UTC+9 timestamp>" (with "-<n>" added when that name is taken), so that
// whatever replaces it loses no user data. Readers of non-JSON files call it when their own
// check refuses a file.
[[nodiscard]] WriteResult keep_corrupt_file_aside(const std::filesystem::path& path);
// Moves the file, when it exists, to "<name>.<label>-<stamp>" (with "-<n>" added when that
// name is taken). The path it now has, or nothing when there was no file; throws
// FileWriteError when it cannot be moved.
std::optional<std::filesystem::path> keep_file_aside(const std::filesystem::path& path, std::string_view label,
                                                     std::string_view stamp);

// Temporary files left by a crashed save in `directory`; removes them and returns their
// paths so the caller can log them. Call it only while holding the directory's
// InstanceLock, when no other program can be saving there.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& directory);

// A fresh temporary name for one save of `path`: "<name>.tmp-save-<pid>-<n>", never the
// same twice, so saves of one file by two processes never share a temporary file.
std::filesystem::path temp_path_for(const std::filesystem::path& path);
// Removes a state file when it exists; throws FileWriteError when it cannot.
void remove_file_or_throw(const std::filesystem::path& path);

// One program instance per state directory: an exclusive lock on "<directory>/.lock",
// held for the life of the object (and released by the system when the process ends, even
// after a crash). Movable, not copyable.
class InstanceLock {
 public:
  // The lock, or nothing with `error` saying why (another instance holds it, or the lock
  // file cannot be opened). Creates the directory first.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& directory, std::string& error);
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestovan::core
