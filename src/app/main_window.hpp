#pragma once
#include <QMainWindow>

#include "core/runtime.hpp"

namespace kestovan::app {

// The application's one main window. Lives as long as the program; `runtime` (the clock,
// hosts, state directory and log sink the engines it starts are given) must outlive it.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(const core::Runtime& runtime, QWidget* parent = nullptr);

 private:
  const core::Runtime& runtime_;
};

}  // namespace kestovan::app
