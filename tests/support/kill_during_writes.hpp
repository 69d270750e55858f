#pragma once
// Kills a writing child process with SIGKILL at a chosen moment of its writes, for tests of
// what a crash leaves on disk. No waiting on the clock: the child announces each write
// through a pipe before it starts it, and the parent kills it after a given number of
// announcements plus a given amount of busy work, so the kill lands inside the writing or
// between two writes on any machine.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace kestovan::test_support {

// Runs write(1), write(2), … in a forked child until it is killed, once `announcements`
// writes have been announced and `spin` more system calls have been made. The writes the
// child announced in all (a write that throws ends the child instead); the last may be cut
// short, every earlier one is complete. Nothing when the child ended otherwise (a crash
// of its own included).
inline std::optional<int> kill_during_writes(const std::function<void(int)>& write, int announcements, int spin) {
  int announce[2];
  if (::pipe(announce) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(announce[0]);
    try {
      for (int version = 1;; ++version) {
        const char mark = 'w';
        if (::write(announce[1], &mark, 1) != 1) ::_exit(2);
        write(version);
      }
    } catch (...) {
      ::_exit(3);
    }
  }
  ::close(announce[1]);
  int announced = 0;
  char mark = 0;
  while (announced < announcements && ::read(announce[0], &mark, 1) == 1) ++announced;
  for (int i = 0; i < spin; ++i) (void)::getppid();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Writes announced while the kill was on its way.
  while (::read(announce[0], &mark, 1) == 1) ++announced;
  ::close(announce[0]);
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::nullopt;
  return announced;
}

}  // namespace kestovan::test_support
