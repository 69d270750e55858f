#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include "app/main_window.hpp"
#include "core/json_file.hpp"
#include "core/program_options.hpp"
#include "core/runtime.hpp"
#include "service/headless_run.hpp"
#include "settings/config.hpp"

namespace {

// The program's log sink: standard output and the error stream, flushed after each write,
// one write at a time (the engines write from several threads).
kestovan::core::LogSink console_log_sink() {
  static std::mutex mutex;
  return {[](const std::string& text) {
            const std::lock_guard lock(mutex);
            std::cout << text << std::flush;
          },
          [](const std::string& text) {
            const std::lock_guard lock(mutex);
            std::cerr << text << std::flush;
          }};
}

// SIGINT and SIGTERM are blocked before any thread starts, so every thread inherits the
// mask and the main thread alone receives them, in sigwait: no handler runs under the
// engines' feet.
sigset_t block_stop_signals() {
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
  return stop_set;
}

}  // namespace

int main(int argc, char* argv[]) {
  namespace fs = std::filesystem;
  kestovan::core::ProgramOptions options;
  try {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    options = kestovan::core::parse_program_options(arguments, kestovan::settings::state_dir());
  } catch (const kestovan::core::ProgramOptionsError& refusal) {
    std::cerr << "kestovan: " << refusal.what() << '\n' << kestovan::core::program_usage();
    return kestovan::core::EXIT_USAGE;
  }
  if (options.help) {
    std::cout << kestovan::core::program_usage();
    return 0;
  }
  const fs::path& state = options.state_dir;
  std::error_code error;
  fs::create_directories(state, error);
  if (error) std::cerr << "cannot create " << state << ": " << error.message() << '\n';

  const sigset_t stop_signals = options.headless ? block_stop_signals() : sigset_t{};
  std::optional<QApplication> application;
  if (!options.headless) application.emplace(argc, argv);

  // Two programs saving into one state directory would overwrite each other's files.
  std::string lock_error;
  const auto instance_lock = kestovan::core::InstanceLock::acquire(state, lock_error);
  if (!instance_lock) {
    std::cerr << lock_error << '\n';
    if (application) {
      QMessageBox::warning(nullptr, QStringLiteral("알림"),
                           QStringLiteral("Kestovan 이 이미 실행 중입니다. 같은 state 폴더를 쓰는 프로그램은 "
                                          "하나만 실행할 수 있습니다."));
    }
    return 1;
  }
  for (const auto& leftover : kestovan::core::remove_stale_temp_files(state)) {
    std::cerr << "removed an unfinished save from an earlier run: " << leftover << '\n';
  }

  const kestovan::core::Runtime runtime =
      kestovan::core::load_runtime(kestovan::core::system_sleeper(), state, console_log_sink());
  int status = 0;
  if (options.headless) {
    status = kestovan::service::run_headless(runtime, kestovan::service::headless_choices(options), [&stop_signals] {
      int received = 0;
      sigwait(&stop_signals, &received);
    });
  } else {
    kestovan::app::MainWindow window(runtime);
    window.show();
    status = application->exec();
  }
  // Work the window may abandon (a backtest, a connection test) can still be running on its
  // own threads; the process ends without running static destructors under their feet.
  std::cout << std::flush;
  std::cerr << std::flush;
  std::_Exit(status);
}
