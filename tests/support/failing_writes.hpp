#pragma once
// A disk that takes no more: while one of these lives, every file write of this process
// beyond its first few bytes fails (EFBIG), as writes to a full disk fail with ENOSPC. It
// works for root too, which file permissions do not stop. Process-wide: for tests that
// run one at a time in their process.

#include <sys/resource.h>

#include <csignal>

namespace kestovan::test_support {

class FailingWrites {
 public:
  FailingWrites() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal a write past the limit raises would end the process; ignored, the write
    // fails instead.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FailingWrites() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace kestovan::test_support
