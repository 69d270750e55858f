#pragma once
// The Telegram settings window (alerts on/off, bot token, chat id, save, test message) and
// the setup guide window, with the form values they share, over the Telegram settings
// service. Window thread only; the test message is sent from the "TelegramTest" thread.
#include <QObject>
#include <QPointer>

#include <filesystem>

#include "app/form_values.hpp"
#include "service/telegram_settings.hpp"

class QWidget;

namespace kestovan::app {

class Shell;

class TelegramWindows : public QObject {
  Q_OBJECT
 public:
  // `shell` and `settings` must outlive the windows.
  TelegramWindows(Shell& shell, service::TelegramSettings& settings);

  FormFlag enabled{false};
  FormText bot_token;
  FormText chat_id;
  FormFlag show_token{false};
  FormText status;

  // The guide shown by "연동방법 보기": telegram_setup_guide.md beside the program.
  std::filesystem::path guide_path;

  void load_config_to_form();
  service::TelegramConfig collect_config() const;
  void open_settings_window();
  void close_settings_window();
  void open_guide_window();
  void close_guide_window();
  void save_config();
  void send_test();

  QWidget* settings_window() const { return settings_window_; }
  QWidget* guide_window() const { return guide_window_; }

 private:
  void show_notify_status(const service::TelegramConfig& config);

  QWidget* dialog_parent() const;

  Shell& shell_;
  service::TelegramSettings& settings_;
  QPointer<QWidget> settings_window_;
  QPointer<QWidget> guide_window_;
};

// Text files are read as UTF-8; absent when the file cannot be read.
std::optional<QString> read_text_file(const std::filesystem::path& path);

}  // namespace kestovan::app
