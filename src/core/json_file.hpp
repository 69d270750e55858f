#pragma once
// Every state file goes through here. Writes are atomic: a temporary file in the same
// directory, flushed and fsync-ed, renamed over the target, so a crash never leaves half a
// file. A target that exists but is not valid JSON is kept beside it as
// "<name>.corrupt-<UTC+9 timestamp>" before it is replaced, so no user data is lost.

#include <filesystem>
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

// The file's JSON, or nothing when it is missing, unreadable or not valid JSON.
std::optional<ordered_json> read_json_file(const std::filesystem::path& path);
// The file's bytes, or nothing when it is missing or unreadable.
std::optional<std::string> read_file_text(const std::filesystem::path& path);
// For a reader that has just read all of the file and found it valid JSON (as read_json_file
// would): while the file keeps its size and time, the next write treats it as one this
// process wrote and does not read it again to decide whether to keep it aside.
void remember_valid_json(const std::filesystem::path& path);

std::string dump_json(const ordered_json& value, JsonStyle style = JsonStyle::indented);

// Creates missing parent directories. Refuses a second concurrent save of the same path.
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
  explicit JsonTextFile(const std::filesystem::path& path, FileAccess access = FileAccess::normal);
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
