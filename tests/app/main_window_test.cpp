#include <QApplication>
#include <QColor>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/main_window.hpp"

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication instance(argc, argv);
  return instance;
}

TEST(MainWindow, OpensWithTitleSizeAndThemeBackground) {
  application();
  kestovan::app::MainWindow window;
  window.show();
  EXPECT_EQ(window.windowTitle(), QString("Kestovan"));
  EXPECT_EQ(window.size(), QSize(1100, 780));
  EXPECT_EQ(window.minimumSize(), QSize(900, 640));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#1a2744"));
}

TEST(MainWindow, ClosingTheWindowEndsTheEventLoopWithExitCodeZero) {
  application();
  kestovan::app::MainWindow window;
  window.show();
  QTimer::singleShot(0, &window, &QWidget::close);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
