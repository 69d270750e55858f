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

// Moves an existing, non-empty target that is not valid JSON out of the way.
WriteResult preserve_if_corrupt(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) == 0 || error) return {};
  if (known_valid(path)) return {};
  {
    // The reader's rule: text it would refuse is unreadable, however well-formed.
    const auto text = read_file_text(path);
    if (text && !json_nesting_exceeds(*text) && nlohmann::json::accept(*text)) return {};
  }
  return keep_corrupt_file_aside(path);
}

}  // namespace

namespace detail {

// One atomic save: claims the path, writes a temporary file beside it and renames that over
// the target. The first failure is held; later writes are skipped and finish() reports it.
class AtomicSave {
 public:
  AtomicSave(const fs::path& path, FileAccess access)
      : path_(path),
        directory_(path.has_parent_path() ? path.parent_path() : fs::path(".")),
        guard_(fs::absolute(path).lexically_normal().string()) {
    if (path.filename().empty()) {
      error_ = {false, fmt::format("not a file path: {}", path.string())};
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

  WriteResult finish(bool check_previous_json) {
    if (!error_) return error_;
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
      error_ = {false, errno_text("cannot flush", temp_)};
      ::close(fd);
      return error_;
    }
    if (::close(fd) != 0) return error_ = {false, errno_text("cannot close", temp_)};
    if (check_previous_json) {
      if (auto kept = preserve_if_corrupt(path_); !kept) return error_ = kept;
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
                             bool check_previous_json) {
  detail::AtomicSave save(path, access);
  save.write(bytes);
  return save.finish(check_previous_json);
}

}  // namespace

JsonTextFile::JsonTextFile(const fs::path& path, FileAccess access)
    : path_(path), save_(std::make_unique<detail::AtomicSave>(path, access)) {
  buffer_.reserve(FLUSH_SIZE + FLUSH_SIZE / 4);
}

JsonTextFile::~JsonTextFile() = default;

void JsonTextFile::flush() {
  save_->write(buffer_);
  buffer_.clear();
}

WriteResult JsonTextFile::commit() {
  flush();
  WriteResult result = save_->finish(true);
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

WriteResult keep_corrupt_file_aside(const fs::path& path) {
  std::error_code error;
  const std::string stamp = format_datetime(now_kst(), "%Y%m%d-%H%M%S");
  fs::path kept = path;
  kept += ".corrupt-" + stamp;
  for (int n = 1; fs::exists(kept, error); ++n) {
    kept = path;
    kept += fmt::format(".corrupt-{}-{}", stamp, n);
  }
  fs::rename(path, kept, error);
  if (error) {
    return {false, fmt::format("cannot keep unreadable {} aside: {}", path.string(), error.message())};
  }
  return {};
}

std::optional<ordered_json> read_json_file(const fs::path& path) {
  const auto text = read_file_text(path);
  if (!text) return std::nullopt;
  return parse_json_text<ordered_json>(*text).value;
}

std::optional<std::string> read_file_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
  // A byte more than the size seen, so that meeting the end needs no growth; reading goes
  // on to the end all the same, in case the file grew.
  std::string text(sized ? static_cast<std::size_t>(info.st_size) + 1 : 4096, '\0');
  std::size_t filled = 0;
  ssize_t n = 0;
  do {
    if (filled == text.size()) text.resize(2 * text.size());
    n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n > 0) filled += static_cast<std::size_t>(n);
  } while (n > 0 || (n < 0 && errno == EINTR));
  ::close(fd);
  if (n < 0) return std::nullopt;
  text.resize(filled);
  return text;
}

void remember_valid_json(const fs::path& path) { remember_written(path); }

std::string dump_json(const ordered_json& value, JsonStyle style) {
  const int indent = style == JsonStyle::indented ? 2 : -1;
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

WriteResult write_json_file(const fs::path& path, const ordered_json& value, JsonStyle style, FileAccess access) {
  WriteResult result = write_and_rename(path, dump_json(value, style), access, true);
  if (result) remember_written(path);
  return result;
}

void write_json_file_or_throw(const fs::path& path, const ordered_json& value, JsonStyle style, FileAccess access) {
  if (auto result = write_json_file(path, value, style, access); !result) {
    throw FileWriteError(result.error);
  }
}

WriteResult write_file_atomically(const fs::path& path, std::string_view bytes, FileAccess access) {
  return write_and_rename(path, bytes, access, false);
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
