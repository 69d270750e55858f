/*
 * Implements Dialogs with Qt's modal dialogs; each call blocks in the dialog's own event loop
 * until the user answers. A cancelled question comes back as false or as an empty optional.
 * save_file also keeps the default suffix in step with the chosen file type through
 * suffix_of_filter.
 */
#include "app/dialogs.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kestovan::app {

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool warning_icon) {
  QMessageBox box(warning_icon ? QMessageBox::Warning : QMessageBox::Question, title, text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // With No as the default, pressing Enter answers no.
  box.setDefaultButton(QMessageBox::No);
  // Any result other than Yes, including closing the box, counts as no.
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                           const QString& initial) {
  bool accepted = false;
  QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &accepted);
  // An accepted empty entry comes back as an empty string, which differs from a cancel.
  if (!accepted) return std::nullopt;
  return text;
}

QString suffix_of_filter(const QString& filter) {
  // Only the first "*." counts, so "Images (*.png *.jpg)" gives "png"; a lone "*" has no "*.", and
  // "*.*" stops at its second star, so both give an empty suffix.
  const qsizetype star = filter.indexOf(QStringLiteral("*."));
  if (star < 0) return {};
  QString suffix;
  for (qsizetype i = star + 2; i < filter.size() && filter[i].isLetterOrNumber(); ++i) suffix += filter[i];
  return suffix;
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title, const QString& filters,
                                            const QString& default_suffix, const QString& initial_path) {
  QFileDialog dialog(parent, title, initial_path, filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // This suffix applies until the user picks another filter.
  dialog.setDefaultSuffix(default_suffix);
  // A name typed without an extension takes the chosen type's, so the file is written as
  // that type ("CSV (*.csv)" → ".csv").
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, default_suffix](const QString& filter) {
    const QString suffix = suffix_of_filter(filter);
    // A filter without an extension falls back to the caller's default suffix.
    dialog.setDefaultSuffix(suffix.isEmpty() ? default_suffix : suffix);
  });
  // A rejected dialog or one with no selected file gives an empty optional.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filters,
                                            const QString& initial_path) {
  QString path = QFileDialog::getOpenFileName(parent, title, initial_path, filters);
  // getOpenFileName returns an empty path when cancelled.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace kestovan::app
