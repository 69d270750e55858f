#include "core/json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    if (in && !json_nesting_exceeds(text) && nlohmann::json::accept(text)) return {};
  }
  return keep_corrupt_file_aside(path);
}

WriteResult write_and_rename(const fs::path& path, std::string_view bytes, FileAccess access,
                             bool check_previous_json) {
  if (path.filename().empty()) return {false, fmt::format("not a file path: {}", path.string())};
  SaveGuard guard(fs::absolute(path).lexically_normal().string());
  if (!guard.acquired()) {
    return {false, fmt::format("another save of {} is in progress", path.string())};
  }

  std::error_code error;
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::create_directories(directory, error);
  if (error) {
    return {false, fmt::format("cannot create {}: {}", directory.string(), error.message())};
  }

  // A name of this save's own: another process saving the same file at the same moment
  // must never write into, remove or rename our temporary file.
  const mode_t mode = access == FileAccess::secret ? 0600 : 0644;
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = temp_path_for(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return {false, errno_text("cannot create", temp)};

  auto fail = [&](const std::string& what) {
    WriteResult result{false, errno_text(what, temp)};
    ::close(fd);
    ::unlink(temp.c_str());
    return result;
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    WriteResult result{false, errno_text("cannot close", temp)};
    ::unlink(temp.c_str());
    return result;
  }

  if (check_previous_json) {
    if (auto kept = preserve_if_corrupt(path); !kept) {
      ::unlink(temp.c_str());
      return kept;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    WriteResult result{false, errno_text("cannot replace", path)};
    ::unlink(temp.c_str());
    return result;
  }
  if (const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace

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
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_json_text<ordered_json>(content.str()).value;
}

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
