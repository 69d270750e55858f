/*
 * Holds form values in FormFlag and FormText, which emit changed only when the value really
 * differs, and binds them to Qt widgets. Each bind first copies the value into the widget and then
 * connects both directions. The equality checks in set and in the widget-side lambdas stop a
 * change from bouncing between a value and its widget forever. qs and utf8 convert between QString
 * and UTF-8 standard strings.
 */
#include "app/form_values.hpp"

namespace kestovan::app {

void FormFlag::set(bool value) {
  // This early return is what ends the round trip when a widget echoes the value back.
  if (value == value_) return;
  value_ = value;
  emit changed(value_);
}

void FormText::set(const QString& value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value_);
}

void bind(QCheckBox* box, FormFlag& flag) {
  box->setChecked(flag.value());
  QObject::connect(&flag, &FormFlag::changed, box, [box](bool value) {
    if (box->isChecked() != value) box->setChecked(value);
  });
  // The lambda holds the flag by reference, and the flag is the connection's context, so the
  // connection ends when the flag is destroyed.
  QObject::connect(box, &QCheckBox::toggled, &flag, [&flag](bool value) { flag.set(value); });
}

namespace {

void show_in_combo(QComboBox* box, const QString& value) {
  const int index = box->findText(value);
  if (index >= 0) {
    if (box->currentIndex() != index) box->setCurrentIndex(index);
  } else {
    // A value outside the items clears the selection and shows the value as placeholder text, so
    // the box still displays it.
    box->setCurrentIndex(-1);
    box->setPlaceholderText(value);
  }
}

}  // namespace

void bind(QComboBox* box, FormText& text) {
  show_in_combo(box, text.value());
  QObject::connect(&text, &FormText::changed, box, [box](const QString& value) { show_in_combo(box, value); });
  // An index of -1 (a value outside the choices) has no text and changes nothing.
  QObject::connect(box, &QComboBox::currentTextChanged, &text, [&text](const QString& value) {
    if (!value.isEmpty()) text.set(value);
  });
}

void bind(QLineEdit* edit, FormText& text) {
  edit->setText(text.value());
  QObject::connect(&text, &FormText::changed, edit, [edit](const QString& value) {
    if (edit->text() != value) edit->setText(value);
  });
  QObject::connect(edit, &QLineEdit::textChanged, &text, [&text](const QString& value) { text.set(value); });
}

void bind(QLabel* label, FormText& text) {
  label->setText(text.value());
  // This binding runs one way only: the value updates the label, never the reverse.
  QObject::connect(&text, &FormText::changed, label, &QLabel::setText);
}

// The view's size is passed on because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace kestovan::app
