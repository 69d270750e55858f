#pragma once
#include <QMainWindow>

namespace kestovan::app {

// The application's one main window. Lives as long as the program.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace kestovan::app
