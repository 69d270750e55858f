#pragma once
// Small builders for the widgets every part of the window uses, in the theme's styles.
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>

#include <string_view>
#include <vector>

#include "app/form_values.hpp"

class QApplication;

namespace kestovan::app {

struct NoticeSourceValues;

// A label; `wrap_width` > 0 wraps it at that many pixels.
QLabel* make_label(std::string_view text, QWidget* parent = nullptr, int wrap_width = 0);
QLabel* make_muted_label(std::string_view text, QWidget* parent = nullptr, int wrap_width = 0);
QPushButton* make_button(std::string_view text, QWidget* parent = nullptr);
// A titled group box whose content margins are `padding` pixels.
QGroupBox* make_group(std::string_view title, int padding, QWidget* parent = nullptr);
// Width of `characters` digits of the widget's font (for fixed-width boxes).
int char_width(const QWidget* widget, int characters);
// A read-only choice box bound to `value`, `characters` digits wide at least.
QComboBox* make_choice_box(const auto& choices, FormText& value, int characters, QWidget* parent) {
  auto* box = new QComboBox(parent);
  for (const auto& choice : choices) box->addItem(qs(choice));
  box->setMinimumWidth(char_width(box, characters));
  bind(box, value);
  return box;
}

struct TableColumn {
  std::string_view heading;
  int width;
  int minimum;
  bool right_aligned;
  bool stretches;
};
// A table of rows without a tree: headings only, `visible_rows` rows high.
QTreeWidget* make_table(const std::vector<TableColumn>& columns, int visible_rows, QWidget* parent = nullptr);
// Replaces the table's rows; each row's identifier is kept as its item data.
void fill_table(QTreeWidget* table, const std::vector<std::pair<std::string, std::vector<std::string>>>& rows);
// The identifier of the first selected row, empty when none is selected.
std::string selected_row_id(const QTreeWidget* table);

// A page that scrolls vertically with the wide scroll bar and whose content keeps the
// page's width. The content widget is returned through `content`.
QScrollArea* make_scroll_page(QWidget** content, int padding, QWidget* parent = nullptr);

// A window of its own above `owner`, in the theme, destroyed when closed.
QDialog* make_child_window(QWidget* owner, const char* title, QSize size, QSize minimum);
// Shows a window that is already open in front, with the focus.
void bring_forward(QWidget* window);

// Choice boxes and spin boxes take the mouse wheel only while they have the keyboard focus
// (given by a click or Tab); otherwise the wheel goes on to what holds them, so turning it
// over a form scrolls the page instead of changing an option. Installed once per application.
void guard_wheel(QApplication& application);

// One check box per notice source ("빗썸", "업비트", "바이낸스"), 10 pixels apart.
QWidget* make_notice_source_checks(NoticeSourceValues& values, QWidget* parent = nullptr);

}  // namespace kestovan::app
