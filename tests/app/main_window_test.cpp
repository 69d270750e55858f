#include <QApplication>
#include <QColor>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/main_window.hpp"

namespace {

kestovan::core::ManualSleeper sleeper;
const kestovan::core::Runtime runtime{sleeper, {}, std::filesystem::temp_directory_path(), {}};

TEST(MainWindow, OpensWithTitleSizeAndThemeBackground) {
  kestovan::app::MainWindow window(runtime);
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestovan"));
  EXPECT_EQ(window.size(), QSize(1100, 780));
  EXPECT_EQ(window.minimumSize(), QSize(900, 640));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#1a2744"));
}

TEST(MainWindow, ClosingTheWindowEndsTheEventLoopWithExitCodeZero) {
  kestovan::app::MainWindow window(runtime);
  window.show();
  QTimer::singleShot(0, &window, &QWidget::close);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
