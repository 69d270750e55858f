// The GUI tests share one QApplication that lives for the whole run.
#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
