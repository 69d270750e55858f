/*
 * Works through the Application's notifier. The two refusal checks are static and look only at the
 * given config. save writes the file and then updates the notifier. The test message goes out with
 * the config passed in, not the one in force.
 */
#include "service/telegram_settings.hpp"

namespace kestovan::service {

TelegramConfig TelegramSettings::current() const { return application_.notifier().config(); }

std::optional<std::string> TelegramSettings::save_refusal(const TelegramConfig& config) {
  if (config.enabled && !config.is_configured()) return "알림 사용 시 봇 토큰과 채팅 ID를 모두 입력하세요.";
  return std::nullopt;
}

std::filesystem::path TelegramSettings::save(const TelegramConfig& config) {
  // The notifier is updated only after the file write returns, so a throwing write leaves the old
  // settings in force.
  auto path = telegram::save_telegram_config(config, file());
  application_.notifier().update_config(config);
  return path;
}

std::optional<std::string> TelegramSettings::test_refusal(const TelegramConfig& config) {
  if (!config.is_configured()) return "봇 토큰과 채팅 ID를 입력하세요.";
  return std::nullopt;
}

TelegramTestResult TelegramSettings::send_test(const TelegramConfig& config) {
  const telegram::SendResult result = application_.notifier().send_test(config);
  return {result.ok, result.message};
}

}  // namespace kestovan::service
