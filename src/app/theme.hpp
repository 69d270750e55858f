#pragma once
// The dark blue theme: colours, fonts and the one style sheet every widget takes.
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace kestovan::app::theme {

inline constexpr const char* WINDOW_BACKGROUND = "#1a2744";
inline constexpr const char* SURFACE = "#243352";
inline constexpr const char* PANEL = "#1e3054";
inline constexpr const char* TEXT = "#f0f4fa";
inline constexpr const char* MUTED_TEXT = "#9aadcc";
inline constexpr const char* INPUT_BACKGROUND = "#2a3d66";
inline constexpr const char* SELECTION = "#2d5080";
inline constexpr const char* BUTTON = "#2d5080";
inline constexpr const char* BUTTON_HOVER = "#3d6fd6";
inline constexpr const char* BUTTON_PRESSED = "#2a4a8a";
inline constexpr const char* SCROLL_THUMB = "#3a5078";
inline constexpr const char* SCROLL_THUMB_HOVER = "#4a6598";

// Object names / properties the style sheet keys on.
inline constexpr const char* MUTED_PROPERTY = "muted";    // a QLabel with muted="true"
inline constexpr const char* ACCENT_PROPERTY = "accent";  // a QPushButton with accent="true"

// The text family standing in for "Segoe UI" and the monospaced one for "Consolas", both
// with Hangul: the first of the candidates installed.
QString text_family();
QString log_family();
QFont text_font(int point_size = 9, bool bold = false);
QFont log_font();

QString style_sheet();
// Fusion style, the palette, the default font and the style sheet.
void apply(QApplication& application);
// A child window the window builds itself: the theme background.
void style_toplevel(QWidget* window);
// A label in the muted colour.
void make_muted(QWidget* label);

}  // namespace kestovan::app::theme
