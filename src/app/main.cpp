#include <QApplication>

#include <filesystem>
#include <iostream>

#include "app/main_window.hpp"
#include "core/json_file.hpp"
#include "settings/config.hpp"

int main(int argc, char* argv[]) {
  namespace fs = std::filesystem;
  const fs::path& state = kestovan::settings::state_dir();
  std::error_code error;
  fs::create_directories(state, error);
  if (error) std::cerr << "cannot create " << state << ": " << error.message() << '\n';
  for (const auto& leftover : kestovan::core::remove_stale_temp_files(state)) {
    std::cerr << "removed an unfinished save from an earlier run: " << leftover << '\n';
  }

  QApplication application(argc, argv);
  kestovan::app::MainWindow window;
  window.show();
  return application.exec();
}
