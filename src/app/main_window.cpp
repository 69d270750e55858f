#include "app/main_window.hpp"

#include <QPalette>
#include <QString>
#include <QWidget>

#include "app/theme.hpp"
#include "settings/config.hpp"

namespace kestovan::app {

MainWindow::MainWindow(const core::Runtime& runtime, QWidget* parent) : QMainWindow(parent), runtime_(runtime) {
  setObjectName("mainWindow");
  setWindowTitle(QString::fromUtf8(settings::APP_TITLE.data(), static_cast<qsizetype>(settings::APP_TITLE.size())));
  resize(1100, 780);
  setMinimumSize(900, 640);

  auto* central = new QWidget(this);
  central->setObjectName("centralWidget");
  setCentralWidget(central);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(theme::WINDOW_BACKGROUND));
  setPalette(palette);
  setAutoFillBackground(true);
}

}  // namespace kestovan::app
