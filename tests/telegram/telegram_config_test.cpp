#include "telegram/telegram_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestovan::telegram {

void PrintTo(const TelegramConfig& config, std::ostream* out) {
  *out << "{" << config.enabled << ", \"" << config.bot_token << "\", \"" << config.chat_id << "\"}";
}

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(TelegramConfigFile, SavesOwnerOnlyInFieldOrderAndReadsBack) {
  const TempDir dir;
  const fs::path path = telegram_config_path(dir / "state/nested");
  EXPECT_EQ(path.filename(), "telegram_config.json");
  const TelegramConfig config{true, "7012345678:AAH-token", "-1001234567890"};

  const mode_t previous_umask = ::umask(0);  // the mode must not come from the umask
  const fs::path written = save_telegram_config(config, path);
  ::umask(previous_umask);

  EXPECT_EQ(written, path);
  EXPECT_EQ(test_support::read_text(path),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"bot_token\": \"7012345678:AAH-token\",\n"
            "  \"chat_id\": \"-1001234567890\"\n"
            "}");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(load_telegram_config(path), config);
}

TEST(TelegramConfigFile, ReadsWhatItCanAndDefaultsTheRest) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // absent: no file
    TelegramConfig expected;
  };
  const std::vector<Case> cases{
      {"no file", std::nullopt, {}},
      {"invalid JSON", R"({"enabled": true, "bot_token": )", {}},
      {"top level is an array", R"([{"enabled": true}])", {}},
      {"top level is a text", R"("enabled")", {}},
      {"token and chat id with blanks",
       R"({"enabled": true, "bot_token": "  12:ab \t\n", "chat_id": " 42 "})",
       {true, "12:ab", "42"}},
      {"chat id as a number, unknown key", R"({"chat_id": -1001234567890, "extra": 1})", {false, "", "-1001234567890"}},
      {"true values", R"({"enabled": 1})", {true, "", ""}},
      {"false values and members of other types", R"({"enabled": 0, "bot_token": null, "chat_id": [1]})", {}},
      {"enabled as the text false still counts as set", R"({"enabled": "false"})", {true, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path path = dir / "telegram_config.json";
    if (c.content) test_support::write_text(path, *c.content);
    EXPECT_EQ(load_telegram_config(path), c.expected);
  }
}

TEST(TelegramConfig, NotifiesOnlyWhenEnabledWithTokenAndChat) {
  struct Case {
    TelegramConfig config;
    bool configured;
    bool can_notify;
  };
  const std::vector<Case> cases{
      {{true, "t", "c"}, true, true},          {{false, "t", "c"}, true, false}, {{true, " \t", "c"}, false, false},
      {{true, "t", "\u3000\n"}, false, false}, {{true, "", ""}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.config));
    EXPECT_EQ(c.config.is_configured(), c.configured);
    EXPECT_EQ(c.config.can_notify(), c.can_notify);
  }
}

}  // namespace
}  // namespace kestovan::telegram
