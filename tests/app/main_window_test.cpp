#include <QApplication>
#include <QColor>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/main_window.hpp"

namespace {

TEST(MainWindow, OpensWithTitleSizeAndThemeBackground) {
  kestovan::app::MainWindow window;
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestovan"));
  EXPECT_EQ(window.size(), QSize(1100, 780));
  EXPECT_EQ(window.minimumSize(), QSize(900, 640));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#1a2744"));
}

TEST(MainWindow, ClosingTheWindowEndsTheEventLoopWithExitCodeZero) {
  kestovan::app::MainWindow window;
  window.show();
  QTimer::singleShot(0, &window, &QWidget::close);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
