#pragma once
// A built program run as a child process for a test, its standard output and error stream
// appended to a log file; killed (SIGKILL) and reaped by the destructor if still running.
//
// Started with posix_spawn, so nothing runs in the child between the fork and the program
// (a test process full of fake servers' threads may hold the allocator's lock at any time).
// Members are for the thread that owns the object; pid() and signal() may be called from
// any thread while it lives.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestovan::test_support {

class ChildProgram {
 public:
  ChildProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& log) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program.string());
  }
  ~ChildProgram() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The wait status once the program has ended, looked at every 10 ms of real time; absent
  // when it still runs after `bound`.
  std::optional<int> wait_status(std::chrono::milliseconds bound = std::chrono::seconds{60}) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return status_;
  }
  // The exit status once it has ended by itself within the bound; absent when it still runs
  // or was ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds bound = std::chrono::seconds{60}) {
    const auto status = wait_status(bound);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kestovan::test_support
