/*
 * Builders for labels, buttons, group boxes, flat tables, scroll pages and child dialogs, parented
 * to the caller's widget and styled through the theme. make_table and fill_table work as a pair:
 * make_table stores the right-aligned column indices in a widget property, and fill_table reads it
 * back for each row. fill_table also keeps each row's identifier in column 0, where
 * selected_row_id finds it.
 */
#include "app/widgets.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/form_values.hpp"
#include "app/notice_source_values.hpp"
#include "app/theme.hpp"
#include "settings/config.hpp"

namespace kestovan::app {

namespace {

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Once installed on the application, the filter sees every object's events; only wheel events
  // are touched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool guarded =
        qobject_cast<QComboBox*>(watched) != nullptr || qobject_cast<QAbstractSpinBox*>(watched) != nullptr;
    // A focused box, or any other kind of widget, gets the wheel as usual through the false
    // return.
    if (widget == nullptr || !guarded || widget->hasFocus()) return false;
    // Handled here and left unaccepted: the application hands the wheel on to the parent.
    event->ignore();
    return true;
  }
};

}  // namespace

void guard_wheel(QApplication& application) {
  static constexpr const char* NAME = "wheelGuard";
  // Looking the guard up by name among the application's direct children makes repeated calls
  // install it only once. The application owns the guard.
  if (application.findChild<WheelGuard*>(QString::fromLatin1(NAME), Qt::FindDirectChildrenOnly) != nullptr) return;
  auto* guard = new WheelGuard(&application);
  guard->setObjectName(QString::fromLatin1(NAME));
  application.installEventFilter(guard);
}

QLabel* make_label(std::string_view text, QWidget* parent, int wrap_width) {
  auto* label = new QLabel(qs(text), parent);
  if (wrap_width > 0) {
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_width);
  }
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

QLabel* make_muted_label(std::string_view text, QWidget* parent, int wrap_width) {
  QLabel* label = make_label(text, parent, wrap_width);
  theme::make_muted(label);
  return label;
}

QPushButton* make_button(std::string_view text, QWidget* parent) {
  auto* button = new QPushButton(qs(text), parent);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QGroupBox* make_group(std::string_view title, int padding, QWidget* parent) {
  auto* group = new QGroupBox(qs(title), parent);
  group->setFont(theme::text_font(9, true));
  // This widget's own sheet overrides the application's group padding, and the top gets 8 more
  // pixels. For example, padding 12 gives padding 12px and padding-top 20px.
  group->setStyleSheet(QStringLiteral("QGroupBox { padding: %1px; padding-top: %2px; }").arg(padding).arg(padding + 8));
  return group;
}

// Adds 16 pixels to the digits' advance. For example, 8 pixels per "0" and 10 characters give 96.
int char_width(const QWidget* widget, int characters) {
  // Counted in "0"s of the widget's font, as character widths of entry fields are.
  return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters + 16;
}

QTreeWidget* make_table(const std::vector<TableColumn>& columns, int visible_rows, QWidget* parent) {
  auto* table = new QTreeWidget(parent);
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setColumnCount(static_cast<int>(columns.size()));
  QStringList headings;
  for (const auto& column : columns) headings << qs(column.heading);
  table->setHeaderLabels(headings);
  QHeaderView* header = table->header();
  header->setFont(theme::text_font(9, true));
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const auto& column = columns[static_cast<std::size_t>(i)];
    table->setColumnWidth(i, column.width);
    header->setSectionResizeMode(i, column.stretches ? QHeaderView::Stretch : QHeaderView::Interactive);
    table->headerItem()->setTextAlignment(
        i, column.right_aligned ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  }
  // The header has a single minimum section size, so the smallest `minimum` among the columns
  // applies to all of them. There must be at least one column, because min_element's result is
  // dereferenced.
  header->setMinimumSectionSize(std::min_element(columns.begin(), columns.end(), [](const auto& a, const auto& b) {
                                  return a.minimum < b.minimum;
                                })->minimum);
  // Right-aligned columns 2 and 3, for example, are stored as [2, 3]. Each item that fill_table
  // creates must be aligned cell by cell.
  table->setProperty("right_aligned_columns", [&] {
    QList<QVariant> right;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
      if (columns[static_cast<std::size_t>(i)].right_aligned) right << i;
    }
    return right;
  }());
  constexpr int ROW_HEIGHT = 26;
  // 26 pixels per row plus 32; for example, 5 visible rows give a minimum height of 162.
  table->setMinimumHeight(ROW_HEIGHT * visible_rows + 32);
  return table;
}

void fill_table(QTreeWidget* table, const std::vector<std::pair<std::string, std::vector<std::string>>>& rows) {
  const auto right = table->property("right_aligned_columns").toList();
  table->clear();
  QList<QTreeWidgetItem*> items;
  for (const auto& [id, values] : rows) {
    auto* item = new QTreeWidgetItem();
    // Column 0's user data holds the row identifier that selected_row_id returns.
    item->setData(0, Qt::UserRole, qs(id));
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
      item->setText(i, qs(values[static_cast<std::size_t>(i)]));
      if (right.contains(i)) item->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
    }
    items << item;
  }
  table->addTopLevelItems(items);
}

std::string selected_row_id(const QTreeWidget* table) {
  const auto selected = table->selectedItems();
  // No selection gives an empty string, the same as a selected row whose identifier is empty. With
  // several rows selected, the first entry of selectedItems is used.
  if (selected.isEmpty()) return {};
  return utf8(selected.front()->data(0, Qt::UserRole).toString());
}

QScrollArea* make_scroll_page(QWidget** content, int padding, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidgetResizable(true);  // the content keeps the page's width
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the vertical bar always shown, the content width does not change when the page starts to
  // overflow.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* inner = new QWidget(area);
  inner->setContentsMargins(padding, padding, padding, padding);
  area->setWidget(inner);
  *content = inner;
  return area;
}

QDialog* make_child_window(QWidget* owner, const char* title, QSize size, QSize minimum) {
  auto* dialog = new QDialog(owner);
  // The dialog is deleted on close, so QPointers to it become null. Parented to owner, it stays
  // above the owner and is deleted with it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromUtf8(title));
  dialog->resize(size);
  dialog->setMinimumSize(minimum);
  theme::style_toplevel(dialog);
  return dialog;
}

void bring_forward(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

QWidget* make_notice_source_checks(NoticeSourceValues& values, QWidget* parent) {
  auto* frame = new QWidget(parent);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // values.checked is indexed in NOTICE_SOURCE_ORDER's order and needs an entry for each source.
  for (std::size_t i = 0; i < settings::NOTICE_SOURCE_ORDER.size(); ++i) {
    auto* box = new QCheckBox(qs(settings::notice_source_label(settings::NOTICE_SOURCE_ORDER[i])), frame);
    box->setObjectName(QStringLiteral("source_") + qs(settings::NOTICE_SOURCE_ORDER[i]));
    bind(box, values.checked[i]);
    row->addWidget(box);
  }
  row->addStretch(1);
  return frame;
}

}  // namespace kestovan::app
