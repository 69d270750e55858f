#pragma once
// What the GUI tests share: dialogs answered from a script and recorded, and a main window
// over a fresh state directory.
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.hpp"
#include "app/main_window.hpp"
#include "core/runtime.hpp"
#include "core/sleeper.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

// Waits (processing events) until the condition holds, then asserts it; a generous bound so a
// busy machine never fails a test that would pass. Qt's QTRY_* macros are not used: outside a
// Qt Test function their failure returns without failing the test.
#define WAIT_TRUE(condition)                                                    \
  do {                                                                          \
    (void)QTest::qWaitFor([&] { return static_cast<bool>(condition); }, 60000); \
    ASSERT_TRUE(condition) << #condition;                                       \
  } while (false)
#define WAIT_EQ(actual, expected)                                         \
  do {                                                                    \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, 60000); \
    ASSERT_EQ(actual, expected);                                          \
  } while (false)

namespace kestovan::test_support {

// Every dialog the window shows, with the answers a test queued (no when none is queued).
class ScriptedDialogs : public app::Dialogs {
 public:
  struct Shown {
    std::string kind;  // "information", "warning", "error", "question", "text", "save", "open"
    QString title;
    QString text;
  };

  std::vector<Shown> shown;
  std::deque<bool> answers;                  // for ask_yes_no
  std::deque<std::optional<QString>> texts;  // for ask_text, save_file and open_file
  bool keep_initial_text = false;            // ask_text answers OK with the text it was given

  void information(QWidget*, const QString& title, const QString& text) override { record("information", title, text); }
  void warning(QWidget*, const QString& title, const QString& text) override { record("warning", title, text); }
  void error(QWidget*, const QString& title, const QString& text) override { record("error", title, text); }
  bool ask_yes_no(QWidget*, const QString& title, const QString& text, bool) override {
    record("question", title, text);
    return pop(answers, false);
  }
  std::optional<QString> ask_text(QWidget*, const QString& title, const QString& prompt,
                                  const QString& initial) override {
    record("text", title, prompt);
    if (keep_initial_text) return initial;
    return pop(texts, std::optional<QString>{});
  }
  std::optional<QString> save_file(QWidget*, const QString& title, const QString& filters, const QString&,
                                   const QString&) override {
    record("save", title, filters);
    return pop(texts, std::optional<QString>{});
  }
  std::optional<QString> open_file(QWidget*, const QString& title, const QString& filters, const QString&) override {
    record("open", title, filters);
    return pop(texts, std::optional<QString>{});
  }

  // The texts of the dialogs of one kind, in order.
  std::vector<QString> texts_of(const std::string& kind) const {
    std::vector<QString> found;
    for (const auto& item : shown) {
      if (item.kind == kind) found.push_back(item.text);
    }
    return found;
  }

 private:
  void record(std::string kind, const QString& title, const QString& text) {
    shown.push_back({std::move(kind), title, text});
  }
  template <typename T>
  static T pop(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// A window over a fresh state directory.
struct WindowFixture {
  // `clock`: the test's manual clock unless another is given (the engines' own threads
  // need one that waits).
  explicit WindowFixture(core::Endpoints endpoints = unreachable_endpoints(), core::Sleeper* clock = nullptr)
      : runtime{clock != nullptr ? *clock : sleeper, std::move(endpoints), state.path(), {}},
        window(std::make_unique<app::MainWindow>(runtime, &dialogs)) {}
  // The window's threads use the runtime and the fakes, which go with the fixture: they end
  // first (the program itself lets abandoned ones run until it exits).
  ~WindowFixture() {
    const bool ended = QTest::qWaitFor([this] { return window->background().running() == 0; }, 60000);
    EXPECT_TRUE(ended) << "a window thread still runs";
    window.reset();
  }

  TempDir state;
  core::ManualSleeper sleeper;
  core::Runtime runtime;
  ScriptedDialogs dialogs;
  std::unique_ptr<app::MainWindow> window;
};

}  // namespace kestovan::test_support
