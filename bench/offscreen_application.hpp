#pragma once
// The one QApplication of a benchmark that draws: on Qt's offscreen platform unless another
// is chosen, living until the program ends.
#include <QApplication>

namespace kestovan::bench {

inline void start_offscreen_application(const char* program) {
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(program), nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* application = new QApplication(argc, argv);
  (void)application;
}

}  // namespace kestovan::bench
