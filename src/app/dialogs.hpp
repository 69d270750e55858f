#pragma once
// Every message box, question and file dialog of the window goes through Dialogs, so tests
// can answer them without a person. Window thread only.
#include <QString>
#include <QWidget>

#include <optional>

namespace kestovan::app {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // Yes/no; `warning_icon` for questions about destroying data.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool warning_icon = false) = 0;
  // A line of text; absent when cancelled.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                          const QString& initial) = 0;
  // `filters` in Qt's form ("JSON (*.json);;모든 파일 (*)"); absent when cancelled.
  virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& filters,
                                           const QString& default_suffix, const QString& initial_path) = 0;
  virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QString& filters,
                                           const QString& initial_path) = 0;
};

// The extension of a file-type filter's first pattern ("CSV (*.csv)" → "csv"); empty for
// "*" and "*.*".
QString suffix_of_filter(const QString& filter);

// The real dialogs (QMessageBox, QInputDialog, QFileDialog).
class QtDialogs : public Dialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool warning_icon) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                  const QString& initial) override;
  std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& filters,
                                   const QString& default_suffix, const QString& initial_path) override;
  std::optional<QString> open_file(QWidget* parent, const QString& title, const QString& filters,
                                   const QString& initial_path) override;
};

}  // namespace kestovan::app
