#pragma once
// TelegramSettings: the bot settings the alerts use, their checks, saving and the test
// message. The Application's notifier holds the settings in force; saving here writes the
// file (owner read/write only) and hands the new settings to the notifier.
//
// Threads: send_test() sends a request and blocks the calling thread (never the window's);
// the other members may be called from any thread.
// Secrets: the token appears in no message.
#include <filesystem>
#include <optional>
#include <string>

#include "service/application.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan::service {

using telegram::TelegramConfig;

struct TelegramTestResult {
  bool ok = false;
  std::string message;  // the failure, when not ok
};

class TelegramSettings {
 public:
  // `application` must outlive the service.
  explicit TelegramSettings(Application& application) : application_(application) {}

  const std::filesystem::path& file() const { return application_.files().telegram; }
  // The settings in force.
  TelegramConfig current() const;

  // Why `config` cannot be saved ("알림 사용 시 봇 토큰과 채팅 ID를 모두 입력하세요."), absent when it can.
  static std::optional<std::string> save_refusal(const TelegramConfig& config);
  // Writes the settings and puts them in force; throws core::FileWriteError.
  std::filesystem::path save(const TelegramConfig& config);

  // Why no test message can go out with `config` ("봇 토큰과 채팅 ID를 입력하세요."), absent when it can.
  static std::optional<std::string> test_refusal(const TelegramConfig& config);
  // The test message with `config`, even with alerts off.
  TelegramTestResult send_test(const TelegramConfig& config);

 private:
  Application& application_;
};

}  // namespace kestovan::service
