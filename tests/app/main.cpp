// The GUI tests share one QApplication that lives for the whole run. They never need a
// display: without a platform chosen they run offscreen (also when CTest lists them at
// build time).
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
