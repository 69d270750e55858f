/*
 * Checks the main window's frame and its shared machinery: title, size and theme, the log written
 * from any thread, the busy status, and the one-at-a-time runner for background flows. It also
 * covers how a failing task is reported and the checks made on close. Every test builds a
 * WindowFixture: its scripted dialogs record what is shown and answer from a queue, and its
 * destructor waits for the window's threads. Log lines and status changes arrive through the event
 * loop after background work, so the tests wait for them with WAIT_EQ and WAIT_TRUE instead of
 * checking at once.
 */
#include "app/main_window.hpp"

#include <QApplication>
#include <QColor>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "window_fixture.hpp"

namespace {

using kestovan::test_support::WindowFixture;

TEST(MainWindow, OpensWithTitleSizeAndThemeBackground) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  window.show();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestovan"));
  EXPECT_EQ(window.size(), QSize(1100, 780));
  EXPECT_EQ(window.minimumSize(), QSize(900, 640));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor("#1a2744"));
  EXPECT_EQ(window.status_text(), QStringLiteral("준비"));
}

TEST(MainWindow, ClosingAnIdleWindowEndsTheEventLoopWithExitCodeZero) {
  WindowFixture fixture;
  fixture.window->show();
  // The close is queued with a zero timer so it runs inside exec. An idle window closes without
  // any dialog, and the loop returns 0.
  QTimer::singleShot(0, fixture.window.get(), &QWidget::close);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(fixture.dialogs.shown.empty());
}

TEST(MainWindow, LogLinesArriveInOrderFromAnyThreadAndAreContinuedWithoutALineBreak) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  // Calls made from a plain thread must reach the log in call order. Text without a trailing
  // newline is continued by the next call. The text appears only after the event loop runs, hence
  // the wait.
  std::thread([&] {
    window.log("first ");
    window.log("same line\n");
    window.log("second\n");
  }).join();
  WAIT_EQ(window.log_text(), QStringLiteral("first same line\nsecond\n"));
  window.findChild<QPushButton*>(QStringLiteral("clear_log"))->click();
  EXPECT_TRUE(window.log_text().isEmpty());
}

TEST(MainWindow, BusyStatusLabels) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  // Busy shows the running label whatever text is given. Not busy shows the given text, or the
  // ready label when none is given.
  window.set_busy(true, QStringLiteral("백테스트"));
  EXPECT_EQ(window.status_text(), QStringLiteral("실행 중..."));
  window.set_busy(false, QStringLiteral("취소"));
  EXPECT_EQ(window.status_text(), QStringLiteral("취소"));
  window.set_busy(false);
  EXPECT_EQ(window.status_text(), QStringLiteral("준비"));
}

TEST(MainWindow, ASecondFlowIsRefusedWhileOneRuns) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  // The promise holds the first flow until release, so run_async for the second flow finds the
  // window busy.
  std::promise<void> release;
  auto released = release.get_future().share();
  bool second_ran = false;
  ASSERT_TRUE(window.run_async("최적 옵션 탐색", [released] { released.wait(); }));
  EXPECT_EQ(window.status_text(), QStringLiteral("실행 중..."));
  // The refused flow gets one notice dialog, and its body never runs.
  EXPECT_FALSE(window.run_async("백테스트", [&] { second_ran = true; }));
  ASSERT_EQ(fixture.dialogs.shown.size(), 1U);
  EXPECT_EQ(fixture.dialogs.shown[0].title, QStringLiteral("알림"));
  EXPECT_EQ(fixture.dialogs.shown[0].text, QStringLiteral("다른 작업이 실행 중입니다."));
  // After release the status becomes the done label, and the log has only the first flow's header.
  release.set_value();
  WAIT_EQ(window.status_text(), QStringLiteral("완료"));
  EXPECT_FALSE(second_ran);
  WAIT_TRUE(window.log_text().contains(QStringLiteral("\n--- 최적 옵션 탐색 ---\n")));
  EXPECT_FALSE(window.log_text().contains(QStringLiteral("--- 백테스트 ---")));
}

TEST(MainWindow, ATaskThatFailsIsLoggedWithItsKindAndTheStatusEndsDone) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  // A throwing task still ends with the done label and clears the busy state. The log ends with an
  // alert block followed by an error line naming the exception type.
  ASSERT_TRUE(window.run_async("백테스트", [] { throw std::runtime_error("candles missing"); }));
  WAIT_EQ(window.status_text(), QStringLiteral("완료"));
  const QString log = window.log_text();
  // The error alert (label, the runner's context, the message) first, then the error line.
  EXPECT_TRUE(
      log.endsWith(QStringLiteral("\n[오류] 백테스트\n작업 실행\ncandles missing\n"
                                  "\n[오류] 백테스트: candles missing\n예외 종류: std::runtime_error\n")))
      << log.toStdString();
  EXPECT_FALSE(window.busy());
}

TEST(MainWindow, ClosingWhileBusyAsksAndStaysOpenOnNo) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  window.show();
  // Being busy is enough to prompt the close question. Answered no, the window stays open.
  window.set_busy(true);
  fixture.dialogs.answers = {false};
  window.close();
  EXPECT_TRUE(window.isVisible());
  ASSERT_EQ(fixture.dialogs.texts_of("question"),
            std::vector<QString>{QStringLiteral("작업이 실행 중입니다. 종료하시겠습니까?")});

  fixture.dialogs.answers = {true};
  window.close();
  WAIT_TRUE(!window.isVisible());
  // The options are saved on the way out.
  EXPECT_TRUE(std::filesystem::exists(window.files().strategy_options));
}

TEST(MainWindow, ClosingWaitsForAnOrderFlowUnderWay) {
  WindowFixture fixture;
  auto& window = *fixture.window;
  window.show();
  std::promise<void> release;
  auto released = release.get_future().share();
  // A must_finish thread makes close wait with the waiting status shown and the window still
  // visible; the window hides once the thread ends.
  window.start_thread(
      "JournalReconcile", [released] { released.wait(); }, kestovan::app::WorkKind::must_finish);
  window.close();
  WAIT_EQ(window.status_text(), QStringLiteral("진행 중인 주문·동기화 완료 대기 중..."));
  EXPECT_TRUE(window.isVisible());
  release.set_value();
  WAIT_TRUE(!window.isVisible());
}

}  // namespace

// A wheel turned over an option it does not hold the focus of leaves the option as it was;
// once the option is clicked into, the wheel changes it.
TEST(MainWindow, TheWheelChangesAChoiceOnlyWhenItHasTheFocus) {
  WindowFixture fixture;
  fixture.window->show();
  auto* stop_loss = fixture.window->findChild<QComboBox*>(QStringLiteral("option_warning_stop_loss"));
  auto* pages = fixture.window->findChild<QSpinBox*>(QStringLiteral("backtest_pages"));
  ASSERT_NE(stop_loss, nullptr);
  ASSERT_NE(pages, nullptr);
  // Sends one downward wheel step (-120) straight to the centre of the widget.
  const auto turn = [](QWidget* widget) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
  };
  for (QWidget* widget : std::initializer_list<QWidget*>{stop_loss, pages}) {
    SCOPED_TRACE(widget->objectName().toStdString());
    const QString before = stop_loss->currentText();
    const int pages_before = pages->value();
    // Without focus, the wheel must change neither widget.
    widget->clearFocus();
    turn(widget);
    EXPECT_EQ(stop_loss->currentText(), before);
    EXPECT_EQ(pages->value(), pages_before);
  }
  // Focus needs an active window, so the test waits for activation, then for the focus itself,
  // before turning the wheel.
  fixture.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fixture.window.get()));
  stop_loss->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stop_loss->hasFocus(); }, 5000));
  const QString before = stop_loss->currentText();
  turn(stop_loss);
  EXPECT_NE(stop_loss->currentText(), before);
}
