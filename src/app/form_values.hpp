#pragma once
// Values a form shows, shared by every widget built on them: a change made in one copy of a
// form shows at once in every other copy. Window thread only.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QString>

namespace kestovan::app {

class FormFlag : public QObject {
  Q_OBJECT
 public:
  explicit FormFlag(bool value = false, QObject* parent = nullptr) : QObject(parent), value_(value) {}
  bool value() const { return value_; }
  void set(bool value);

 signals:
  void changed(bool value);

 private:
  bool value_;
};

class FormText : public QObject {
  Q_OBJECT
 public:
  explicit FormText(QString value = {}, QObject* parent = nullptr) : QObject(parent), value_(std::move(value)) {}
  const QString& value() const { return value_; }
  std::string text() const { return value_.toStdString(); }
  void set(const QString& value);
  void set(std::string_view value) { set(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))); }

 signals:
  void changed(const QString& value);

 private:
  QString value_;
};

// Two-way bindings: the widget shows the value and writes the user's changes into it.
void bind(QCheckBox* box, FormFlag& flag);
// The combo box lists its choices; a value outside them is shown as the box's text only.
void bind(QComboBox* box, FormText& text);
void bind(QLineEdit* edit, FormText& text);
// One way: the label shows the text.
void bind(QLabel* label, FormText& text);

// UTF-8 text to QString and back.
QString qs(std::string_view text);
inline QString qs(const QString& text) { return text; }
inline QString qs(const char* text) { return qs(std::string_view(text)); }
std::string utf8(const QString& text);

}  // namespace kestovan::app
