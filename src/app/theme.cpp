/*
 * Builds the dark theme from the colour constants. The installed font families are picked once and
 * kept in function statics, so the font database must exist first and fonts installed later are
 * never seen. The style sheet's placeholders are filled with the colour constants, and apply sets
 * style, palette, font and sheet on the application. make_muted and style_toplevel adjust single
 * widgets once the sheet is in place.
 */
#include "app/theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace kestovan::app::theme {

namespace {

// Returns the first candidate that an installed family matches, ignoring case, spelled as in the
// list, so list order is the preference. For example, where only NanumGothic of the text
// candidates is installed, the text family is NanumGothic; with none installed it is the fallback.
QString first_installed(const QStringList& candidates, const QString& fallback) {
  const QStringList families = QFontDatabase::families();
  for (const QString& candidate : candidates) {
    if (families.contains(candidate, Qt::CaseInsensitive)) return candidate;
  }
  return fallback;
}

}  // namespace

QString text_family() {
  // Computed on the first call only. When apply runs first, the fallback is the application font
  // from before apply replaces it.
  static const QString family =
      first_installed({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic")},
                      QApplication::font().family());
  return family;
}

QString log_family() {
  // Falls back to the system's fixed-pitch font, so log text stays monospaced when no candidate is
  // installed.
  static const QString family = first_installed(
      {QStringLiteral("Consolas"), QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("NanumGothicCoding")},
      QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  return family;
}

QFont text_font(int point_size, bool bold) {
  QFont font(text_family(), point_size);
  font.setBold(bold);
  return font;
}

// Log text is always 10 points, apart from the 9-point default of text_font.
QFont log_font() { return QFont(log_family(), 10); }

QString style_sheet() {
  // %1 window, %2 surface, %3 panel, %4 text, %5 muted, %6 input, %7 selection/button,
  // %8 button hover, %9 button pressed, %10 thumb, %11 thumb hover.
  static const QString sheet = QStringLiteral(R"(
* { color: %4; }
QMainWindow, QDialog, QWidget#toplevel { background: %1; }
QFrame, QLabel, QCheckBox, QRadioButton { background: %1; color: %4; }
QLabel[muted="true"] { color: %5; }
QCheckBox:hover { background: %1; }
QCheckBox::indicator { width: 14px; height: 14px; background: %6; border: 1px solid %10; }
QCheckBox::indicator:checked { background: %8; border: 1px solid %4; }
QGroupBox { background: %1; color: %4; border: 1px solid %3; margin-top: 14px; padding: 10px; font-weight: bold; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }
QGroupBox > QWidget, QGroupBox QLabel, QGroupBox QCheckBox { font-weight: normal; }
QTabWidget::pane { border: none; background: %1; }
QTabBar::tab { background: %2; color: %5; padding: 6px 14px; margin: 4px 2px 0px 2px; }
QTabBar::tab:selected { background: %7; color: %4; }
QTabBar::tab:hover:!selected { background: %3; color: %4; }
QTreeView, QTreeWidget, QTableView, QListView { background: %6; alternate-background-color: %6; color: %4; border: none; }
QTreeView::item { height: 26px; }
QTreeView::item:selected, QTableView::item:selected { background: %7; color: %4; }
QHeaderView { background: %2; }
QHeaderView::section { background: %2; color: %4; border: none; padding: 4px 6px; font-weight: bold; }
QPushButton { background: %7; color: %4; border: none; padding: 5px 12px; }
QPushButton:hover { background: %8; }
QPushButton:pressed { background: %9; }
QPushButton:disabled { background: %2; color: %5; }
QPushButton[accent="true"] { padding: 6px 14px; }
QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextEdit { background: %6; color: %4; border: none; selection-background-color: %7; }
QLineEdit, QSpinBox, QComboBox { padding: 3px 4px; }
QComboBox:disabled { background: %2; }
QComboBox QAbstractItemView { background: %6; color: %4; selection-background-color: %7; border: none; }
QSplitter { background: %1; }
QSplitter::handle { background: %1; }
QScrollArea, QScrollArea > QWidget > QWidget { background: %1; border: none; }
QScrollBar:vertical { width: 22px; background: %1; border: none; margin: 0; }
QScrollBar:horizontal { height: 22px; background: %1; border: none; margin: 0; }
QScrollBar::handle { background: %10; min-height: 24px; min-width: 24px; border: none; }
QScrollBar::handle:hover { background: %11; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: %1; }
QScrollBar::add-page, QScrollBar::sub-page { background: %1; }
QToolTip { background: %2; color: %4; border: 1px solid %4; padding: 4px 6px; }
QStatusBar { background: %1; color: %4; }
)");
  // The sheet text is built once, but its placeholders are filled on every call. The first arg
  // call fills the nine lowest placeholders, %1 to %9. The second call then fills the lowest ones
  // left, %10 and %11, with the scroll thumb colours.
  return sheet
      .arg(QLatin1String(WINDOW_BACKGROUND), QLatin1String(SURFACE), QLatin1String(PANEL), QLatin1String(TEXT),
           QLatin1String(MUTED_TEXT), QLatin1String(INPUT_BACKGROUND), QLatin1String(SELECTION),
           QLatin1String(BUTTON_HOVER), QLatin1String(BUTTON_PRESSED))
      .arg(QLatin1String(SCROLL_THUMB), QLatin1String(SCROLL_THUMB_HOVER));
}

void apply(QApplication& application) {
  // The style is set before the palette because switching the application style resets the
  // application palette. Fusion is skipped when the factory cannot create it.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) application.setStyle(fusion);
  // The palette roles repeat the sheet's colours for what the sheet's rules do not reach, such as
  // placeholder text in the muted colour.
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(WINDOW_BACKGROUND));
  palette.setColor(QPalette::WindowText, QColor(TEXT));
  palette.setColor(QPalette::Base, QColor(INPUT_BACKGROUND));
  palette.setColor(QPalette::AlternateBase, QColor(INPUT_BACKGROUND));
  palette.setColor(QPalette::Text, QColor(TEXT));
  palette.setColor(QPalette::Button, QColor(BUTTON));
  palette.setColor(QPalette::ButtonText, QColor(TEXT));
  palette.setColor(QPalette::Highlight, QColor(SELECTION));
  palette.setColor(QPalette::HighlightedText, QColor(TEXT));
  palette.setColor(QPalette::ToolTipBase, QColor(SURFACE));
  palette.setColor(QPalette::ToolTipText, QColor(TEXT));
  palette.setColor(QPalette::PlaceholderText, QColor(MUTED_TEXT));
  application.setPalette(palette);
  application.setFont(text_font());
  application.setStyleSheet(style_sheet());
}

void style_toplevel(QWidget* window) {
  // Only the Window role changes, so the widget's other palette colours stay as they are. Without
  // autoFillBackground, that colour would not be painted behind the widget.
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, QColor(WINDOW_BACKGROUND));
  window->setPalette(palette);
  window->setAutoFillBackground(true);
}

void make_muted(QWidget* label) {
  label->setProperty(MUTED_PROPERTY, true);
  // Property selectors are not re-evaluated when a dynamic property changes. Unpolishing and
  // polishing the label makes the sheet's muted rule take effect on a label that is already
  // polished.
  label->style()->unpolish(label);
  label->style()->polish(label);
}

}  // namespace kestovan::app::theme
