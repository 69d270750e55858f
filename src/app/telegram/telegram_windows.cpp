/*
 * Runs the Telegram notification settings window and its guide window on top of TelegramSettings.
 * The form values enabled, bot_token, chat_id, show_token and status are members bound to the
 * dialog's widgets. load_config_to_form() fills them from the stored config whenever the settings
 * window is newly built, and collect_config() reads them back trimmed. Each window is built once
 * and brought forward while it still exists. Saving checks save_refusal() before writing. A test
 * send checks test_refusal() and the busy state, sends on a thread, and posts the result back to
 * the window thread.
 */
#include "app/telegram/telegram_windows.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/shell.hpp"
#include "app/theme.hpp"
#include "app/widgets.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace kestovan::app {

// Returns nullopt only when the file cannot be opened. The bytes are read as UTF-8, so an empty
// file gives an empty string.
std::optional<QString> read_text_file(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromUtf8(file.readAll());
}

// Parented to the shell widget, so Qt deletes this object along with the window. The guide file is
// looked for beside the executable.
TelegramWindows::TelegramWindows(Shell& shell, service::TelegramSettings& settings)
    : QObject(shell.shell_widget()),
      guide_path(core::executable_dir() / "telegram_setup_guide.md"),
      shell_(shell),
      settings_(settings) {}

QWidget* TelegramWindows::dialog_parent() const {
  // Dialogs belong to the settings window while it exists, and to the main window otherwise.
  return settings_window_ ? settings_window_.data() : shell_.shell_widget();
}

void TelegramWindows::load_config_to_form() {
  const service::TelegramConfig config = settings_.current();
  enabled.set(config.enabled);
  bot_token.set(std::string_view(config.bot_token));
  chat_id.set(std::string_view(config.chat_id));
  show_notify_status(config);
}

void TelegramWindows::show_notify_status(const service::TelegramConfig& config) {
  // The status shows what can_notify() decides for the config, not just the enabled flag.
  status.set(std::string_view(config.can_notify() ? "알림 ON" : "알림 OFF"));
}

service::TelegramConfig TelegramWindows::collect_config() const {
  // Only the token and chat ID are trimmed. Values are given in the order enabled, token, chat ID.
  return {enabled.value(), core::trim(bot_token.text()), core::trim(chat_id.text())};
}

void TelegramWindows::open_settings_window() {
  // An open window is raised without reloading, so unsaved edits in it stay.
  if (settings_window_) {
    bring_forward(settings_window_);
    return;
  }
  // Reloaded before the widgets are built, so a reopened window starts from the stored config and
  // drops edits made before it closed.
  load_config_to_form();
  QDialog* dialog = make_child_window(shell_.shell_widget(), "텔레그램 알림", {560, 320}, {480, 280});
  dialog->setObjectName(QStringLiteral("telegramWindow"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(
      make_label(fmt::format("봇 토큰·채팅 ID를 저장합니다. 위치: {}", settings_.file().string()), dialog, 520));
  layout->addSpacing(8);
  auto* use = new QCheckBox(QStringLiteral("알림 사용"), dialog);
  use->setObjectName(QStringLiteral("telegram_enabled"));
  bind(use, enabled);
  layout->addWidget(use);
  layout->addSpacing(8);
  auto* form = new QFormLayout();
  form->setVerticalSpacing(8);
  auto* token = new QLineEdit(dialog);
  token->setObjectName(QStringLiteral("telegram_token"));
  token->setMinimumWidth(char_width(token, 48));
  bind(token, bot_token);
  auto* chat = new QLineEdit(dialog);
  chat->setObjectName(QStringLiteral("telegram_chat"));
  bind(chat, chat_id);
  form->addRow(make_label("봇 토큰", dialog), token);
  form->addRow(make_label("채팅 ID", dialog), chat);
  layout->addLayout(form);
  layout->addSpacing(4);
  auto* reveal = new QCheckBox(QStringLiteral("토큰 표시"), dialog);
  reveal->setObjectName(QStringLiteral("telegram_show_token"));
  bind(reveal, show_token);
  // The mask is applied once now, then on each show_token change. With token as the connection's
  // context object, Qt drops the connection when the line edit is destroyed.
  auto mask = [token](bool shown) { token->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); };
  mask(show_token.value());
  connect(&show_token, &FormFlag::changed, token, mask);
  layout->addWidget(reveal);
  layout->addSpacing(6);
  QLabel* status_label = make_muted_label("", dialog);
  status_label->setObjectName(QStringLiteral("telegram_status"));
  bind(status_label, status);
  layout->addWidget(status_label);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  QPushButton* guide = make_button("연동방법 보기", dialog);
  guide->setObjectName(QStringLiteral("telegram_guide"));
  connect(guide, &QPushButton::clicked, this, &TelegramWindows::open_guide_window);
  QPushButton* test = make_button("테스트 알림 보내기", dialog);
  test->setObjectName(QStringLiteral("telegram_test"));
  connect(test, &QPushButton::clicked, this, &TelegramWindows::send_test);
  QPushButton* save = make_button("저장", dialog);
  save->setObjectName(QStringLiteral("telegram_save"));
  connect(save, &QPushButton::clicked, this, &TelegramWindows::save_config);
  buttons->addWidget(guide);
  buttons->addSpacing(8);
  buttons->addWidget(test);
  buttons->addStretch(1);
  buttons->addWidget(save);
  layout->addLayout(buttons);
  // Stored only after the build, so the next open call finds and raises this dialog.
  settings_window_ = dialog;
  dialog->show();
}

void TelegramWindows::close_settings_window() {
  if (settings_window_) settings_window_->close();
}

void TelegramWindows::open_guide_window() {
  if (guide_window_) {
    bring_forward(guide_window_);
    return;
  }
  QDialog* dialog = make_child_window(shell_.shell_widget(), "텔레그램 연동방법", {720, 620}, {560, 400});
  dialog->setObjectName(QStringLiteral("telegramGuide"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  QLabel* heading = make_label("텔레그램 알림 연동 방법", dialog);
  heading->setFont(theme::text_font(11, true));
  layout->addWidget(heading);
  layout->addSpacing(8);
  auto* text = new QPlainTextEdit(dialog);
  text->setObjectName(QStringLiteral("telegram_guide_text"));
  text->setFont(theme::text_font(10));
  text->setFrameShape(QFrame::NoFrame);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  const auto guide = read_text_file(guide_path);
  // A missing or unreadable guide shows a message with the path it tried instead of failing.
  text->setPlainText(guide ? *guide : qs(fmt::format("연동 가이드 파일을 찾을 수 없습니다.\n{}", guide_path.string())));
  text->setReadOnly(true);
  layout->addWidget(text, 1);
  layout->addSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  QPushButton* close = make_button("닫기", dialog);
  connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  guide_window_ = dialog;
  dialog->show();
}

void TelegramWindows::close_guide_window() {
  if (guide_window_) guide_window_->close();
}

void TelegramWindows::save_config() {
  QWidget* parent = dialog_parent();
  const service::TelegramConfig config = collect_config();
  // A refusal writes nothing and leaves the status as it was.
  if (const auto refusal = service::TelegramSettings::save_refusal(config)) {
    shell_.dialogs().warning(parent, QStringLiteral("입력 오류"), qs(*refusal));
    return;
  }
  try {
    const auto path = settings_.save(config);
    // The status is updated only after a successful write, and from the config just saved.
    show_notify_status(config);
    shell_.dialogs().information(parent, QStringLiteral("저장 완료"),
                                 qs(fmt::format("텔레그램 설정을 저장했습니다.\n{}", path.string())));
    shell_.log(fmt::format("\n텔레그램 설정 저장: {}\n", path.string()));
  } catch (const std::exception& error) {
    shell_.report_error("텔레그램", "설정 저장", error.what());
    shell_.dialogs().error(parent, QStringLiteral("오류"), qs(error.what()));
  }
}

void TelegramWindows::send_test() {
  QWidget* parent = dialog_parent();
  // The test uses the form's current values, which may differ from the saved config.
  const service::TelegramConfig config = collect_config();
  if (const auto refusal = service::TelegramSettings::test_refusal(config)) {
    shell_.dialogs().warning(parent, QStringLiteral("입력 오류"), qs(*refusal));
    return;
  }
  // Refused while another flow runs: clearing the busy state at the end would otherwise
  // let a second flow start beside the first.
  if (shell_.refuse_while_busy(parent)) return;
  // The status and busy state are set before the thread starts, so the window already shows the
  // send in progress.
  status.set(std::string_view("테스트 전송 중..."));
  shell_.set_busy(true, QStringLiteral("텔레그램 테스트"));
  shell_.start_thread(
      "TelegramTest",
      [this, poster = shell_.poster(), settings = &settings_, config] {
        // This blocking send runs off the window thread.
        const service::TelegramTestResult result = settings->send_test(config);
        poster->post([this, result] {
          // The busy state is cleared for both outcomes before the result is shown.
          shell_.set_busy(false, QStringLiteral("준비"));
          if (result.ok) {
            status.set(std::string_view("테스트 전송 성공"));
            shell_.dialogs().information(dialog_parent(), QStringLiteral("완료"),
                                         QStringLiteral("텔레그램으로 테스트 메시지를 보냈습니다."));
          } else {
            // The failure text from the send is shown both in the status and in the error dialog.
            status.set(std::string_view("실패: " + result.message));
            shell_.dialogs().error(dialog_parent(), QStringLiteral("전송 실패"), qs(result.message));
          }
        });
      },
      // Bounded by the send's time-out; the notifier it uses belongs to the window.
      WorkKind::must_finish);
}

}  // namespace kestovan::app
