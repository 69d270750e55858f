#include "core/json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json_parse.hpp"

namespace kestovan::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_MARK = ".tmp-save";

// Paths being saved right now, and the size and modification time of every file this
// process wrote last (a file still in that state is known to be valid JSON).
struct SaveRegistry {
  std::mutex mutex;
  std::set<std::string> in_progress;
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> written;
};

SaveRegistry& registry() {
  static SaveRegistry instance;
  return instance;
}

std::string errno_text(const std::string& what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

class SaveGuard {
 public:
  explicit SaveGuard(std::string key) : key_(std::move(key)) {
    std::lock_guard lock(registry().mutex);
    acquired_ = registry().in_progress.insert(key_).second;
  }
  ~SaveGuard() {
    if (!acquired_) return;
    std::lock_guard lock(registry().mutex);
    registry().in_progress.erase(key_);
  }
  SaveGuard(const SaveGuard&) = delete;
  SaveGuard& operator=(const SaveGuard&) = delete;
  bool acquired() const { return acquired_; }

 private:
  std::string key_;
  bool acquired_ = false;
};

std::optional<std::pair<std::uintmax_t, fs::file_time_type>> file_stamp(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  const auto time = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return std::make_pair(size, time);
}

void remember_written(const fs::path& path) {
  auto stamp = file_stamp(path);
  std::lock_guard lock(registry().mutex);
  if (stamp) {
    registry().written[path.string()] = *stamp;
  } else {
    registry().written.erase(path.string());
  }
}

bool known_valid(const fs::path& path) {
  auto stamp = file_stamp(path);
  std::lock_guard lock(registry().mutex);
  auto found = registry().written.find(path.string());
  return stamp && found != registry().written.end() && found->second == *stamp;
}

// Moves an existing, non-empty target that is not valid JSON of `shape` out of the way.
WriteResult preserve_if_corrupt(const fs::path& path, const JsonShape& shape) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) == 0 || error) return {};
  if (known_valid(path)) return {};
  {
    // The reader's rule: text it would refuse is unreadable, however well-formed.
    const auto read = read_state_file_json(path);
    if (read.value && shape(*read.value)) return {};
  }
  return keep_corrupt_file_aside(path);
}

// The path a save replaces: a symbolic link's final target, so that the link stays.
fs::path save_target(const fs::path& path) {
  fs::path target = path;
  std::error_code error;
  for (int hops = 0; hops < 40 && fs::is_symlink(target, error); ++hops) {
    const fs::path link = fs::read_symlink(target, error);
    if (error) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

std::string megabytes_text(std::uintmax_t bytes) {
  return fmt::format("{:.1f}", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// The failure of an open or stat of `path` that set errno.
ReadFailure failure_of_errno(int code, std::string& reason) {
  switch (code) {
    case ENOENT: reason = "파일이 없습니다"; return ReadFailure::missing;
    case EACCES:
    case EPERM:
      reason = fmt::format("읽기 권한이 없습니다 ({})", std::strerror(code));
      return ReadFailure::no_permission;
    default: reason = fmt::format("읽을 수 없습니다 ({})", std::strerror(code)); return ReadFailure::unreadable;
  }
}

constexpr std::string_view NOT_REGULAR_REASON = "일반 파일이 아닙니다 (폴더·FIFO·장치)";

}  // namespace

namespace detail {

// One atomic save: claims the path, writes a temporary file beside it and renames that over
// the target. The first failure is held; later writes are skipped and finish() reports it.
class AtomicSave {
 public:
  AtomicSave(const fs::path& path, FileAccess access)
      : path_(save_target(path)),
        directory_(path_.has_parent_path() ? path_.parent_path() : fs::path(".")),
        guard_(fs::absolute(path_).lexically_normal().string()) {
    if (path_.filename().empty()) {
      error_ = {false, fmt::format("not a file path: {}", path.string())};
      return;
    }
    if (struct stat info{}; ::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      error_ = {false, fmt::format("not a regular file, left as it is: {}", path.string())};
      return;
    }
    if (!guard_.acquired()) {
      error_ = {false, fmt::format("another save of {} is in progress", path.string())};
      return;
    }
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error) {
      error_ = {false, fmt::format("cannot create {}: {}", directory_.string(), error.message())};
      return;
    }
    // A name of this save's own: another process saving the same file at the same moment
    // must never write into, remove or rename our temporary file.
    const mode_t mode = access == FileAccess::secret ? 0600 : 0644;
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
      temp_ = temp_path_for(path);
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error_ = {false, errno_text("cannot create", temp_)};
      temp_.clear();
    }
  }

  ~AtomicSave() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  AtomicSave(const AtomicSave&) = delete;
  AtomicSave& operator=(const AtomicSave&) = delete;

  void write(std::string_view bytes) {
    std::size_t written = 0;
    while (error_ && written < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (n >= 0) {
        written += static_cast<std::size_t>(n);
      } else if (errno != EINTR) {
        error_ = {false, errno_text("cannot write", temp_)};
      }
    }
  }

  // `previous`: what the replaced file must hold to be replaced without being kept aside;
  // null replaces whatever is there.
  WriteResult finish(const JsonShape* previous) {
    if (!error_) return error_;
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
      error_ = {false, errno_text("cannot flush", temp_)};
      ::close(fd);
      return error_;
    }
    if (::close(fd) != 0) return error_ = {false, errno_text("cannot close", temp_)};
    if (previous != nullptr) {
      if (auto kept = preserve_if_corrupt(path_, *previous); !kept) return error_ = kept;
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return error_ = {false, errno_text("cannot replace", path_)};
    temp_.clear();
    if (const int dir_fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
      ::fsync(dir_fd);
      ::close(dir_fd);
    }
    return {};
  }

 private:
  fs::path path_;
  fs::path directory_;
  fs::path temp_;  // while it exists and is ours to remove
  SaveGuard guard_;
  int fd_ = -1;
  WriteResult error_;
};

}  // namespace detail

namespace {

WriteResult write_and_rename(const fs::path& path, std::string_view bytes, FileAccess access,
                             const JsonShape* previous) {
  detail::AtomicSave save(path, access);
  save.write(bytes);
  return save.finish(previous);
}

bool same_kind(const ordered_json& a, const ordered_json& b) {
  return a.is_object() == b.is_object() && a.is_array() == b.is_array();
}

}  // namespace

JsonTextFile::JsonTextFile(const fs::path& path, JsonShape shape, FileAccess access)
    : path_(path), shape_(std::move(shape)), save_(std::make_unique<detail::AtomicSave>(path, access)) {
  buffer_.reserve(FLUSH_SIZE + FLUSH_SIZE / 4);
}

JsonTextFile::~JsonTextFile() = default;

void JsonTextFile::flush() {
  save_->write(buffer_);
  buffer_.clear();
}

WriteResult JsonTextFile::commit() {
  flush();
  WriteResult result = save_->finish(&shape_);
  if (result) remember_written(path_);
  return result;
}

void JsonTextFile::commit_or_throw() {
  if (auto result = commit(); !result) throw FileWriteError(result.error);
}

void remove_file_or_throw(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) throw FileWriteError(fmt::format("cannot remove {}: {}", path.string(), error.message()));
}

fs::path temp_path_for(const fs::path& path) {
  static std::atomic<unsigned> counter = 0;
  fs::path temp = path;
  temp += fmt::format("{}-{}-{}", TEMP_MARK, ::getpid(), counter.fetch_add(1));
  return temp;
}

std::optional<fs::path> keep_file_aside(const fs::path& path, std::string_view label, std::string_view stamp) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return std::nullopt;
  fs::path kept = path;
  kept += fmt::format(".{}-{}", label, stamp);
  for (int n = 1; fs::exists(fs::symlink_status(kept, error)); ++n) {
    kept = path;
    kept += fmt::format(".{}-{}-{}", label, stamp, n);
  }
  fs::rename(path, kept, error);
  if (error) throw FileWriteError(fmt::format("cannot keep {} aside: {}", path.string(), error.message()));
  return kept;
}

WriteResult keep_corrupt_file_aside(const fs::path& path) {
  try {
    (void)keep_file_aside(path, "corrupt", format_datetime(now_kst(), "%Y%m%d-%H%M%S"));
  } catch (const FileWriteError& error) {
    return {false, error.what()};
  }
  return {};
}

int open_state_file(const fs::path& path, ReadFailure& failure, std::string& reason) {
  failure = ReadFailure::none;
  reason.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    failure = failure_of_errno(errno, reason);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    failure = ReadFailure::not_regular;
    reason = NOT_REGULAR_REASON;
    return -1;
  }
  // Non-blocking, and checked again once open: the name may have changed kind meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure = failure_of_errno(errno, reason);
    return -1;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    failure = ReadFailure::not_regular;
    reason = NOT_REGULAR_REASON;
    return -1;
  }
  return fd;
}

StateFileText read_state_file_text(const fs::path& path) {
  StateFileText read;
  const int fd = open_state_file(path, read.failure, read.reason);
  if (fd < 0) return read;
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
  const auto size = sized ? static_cast<std::uintmax_t>(info.st_size) : 0;
  if (size > MAX_STATE_FILE_BYTES) {
    ::close(fd);
    read.failure = ReadFailure::too_large;
    read.reason = fmt::format("파일이 너무 큽니다 ({} MB, 한도 {} MB)", megabytes_text(size),
                              MAX_STATE_FILE_BYTES / (1024 * 1024));
    return read;
  }
  // A byte more than the size seen, so that meeting the end needs no growth; reading goes
  // on to the end all the same, in case the file grew (up to the bound).
  std::string text(sized ? static_cast<std::size_t>(size) + 1 : 4096, '\0');
  std::size_t filled = 0;
  ssize_t n = 0;
  do {
    if (filled == text.size()) {
      if (filled > MAX_STATE_FILE_BYTES) break;
      text.resize(2 * text.size());
    }
    n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n > 0) filled += static_cast<std::size_t>(n);
  } while (n > 0 || (n < 0 && errno == EINTR));
  const int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (filled > MAX_STATE_FILE_BYTES) {
    read.failure = ReadFailure::too_large;
    read.reason = fmt::format("파일이 너무 큽니다 ({} MB 넘음, 한도 {} MB)", megabytes_text(filled),
                              MAX_STATE_FILE_BYTES / (1024 * 1024));
    return read;
  }
  if (read_error != 0) {
    read.failure = failure_of_errno(read_error, read.reason);
    return read;
  }
  text.resize(filled);
  read.text = std::move(text);
  return read;
}

StateFileJson read_state_file_json(const fs::path& path) {
  auto text = read_state_file_text(path);
  if (!text.text) return {std::nullopt, text.failure, std::move(text.reason)};
  auto parsed = parse_json_text<ordered_json>(*text.text);
  if (!parsed.value) return {std::nullopt, ReadFailure::not_json, "JSON 이 아님"};
  return {std::move(parsed.value), ReadFailure::none, {}};
}

std::optional<ordered_json> read_json_file(const fs::path& path) { return read_state_file_json(path).value; }

std::optional<std::string> read_file_text(const fs::path& path) { return read_state_file_text(path).text; }

bool any_json(const ordered_json&) { return true; }

void remember_valid_json(const fs::path& path) { remember_written(path); }

std::string dump_json(const ordered_json& value, JsonStyle style) {
  const int indent = style == JsonStyle::indented ? 2 : -1;
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

WriteResult write_json_file(const fs::path& path, const ordered_json& value, JsonStyle style, FileAccess access) {
  const JsonShape shape = [&value](const ordered_json& previous) { return same_kind(previous, value); };
  WriteResult result = write_and_rename(path, dump_json(value, style), access, &shape);
  if (result) remember_written(path);
  return result;
}

void write_json_file_or_throw(const fs::path& path, const ordered_json& value, JsonStyle style, FileAccess access) {
  if (auto result = write_json_file(path, value, style, access); !result) {
    throw FileWriteError(result.error);
  }
}

WriteResult write_file_atomically(const fs::path& path, std::string_view bytes, FileAccess access) {
  return write_and_rename(path, bytes, access, nullptr);
}

std::vector<fs::path> remove_stale_temp_files(const fs::path& directory) {
  std::vector<fs::path> removed;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto mark = name.rfind(TEMP_MARK);
    if (mark != std::string::npos && mark > 0) {
      std::error_code remove_error;
      if (fs::remove(it->path(), remove_error)) removed.push_back(it->path());
    }
  }
  return removed;
}

std::optional<InstanceLock> InstanceLock::acquire(const fs::path& directory, std::string& error) {
  std::error_code created;
  fs::create_directories(directory, created);
  const fs::path path = directory / ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno_text("cannot open", path);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? fmt::format("another instance is using {}", directory.string())
                                 : errno_text("cannot lock", path);
    ::close(fd);
    return std::nullopt;
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace kestovan::core
