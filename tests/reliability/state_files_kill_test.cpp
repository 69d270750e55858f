// Every kind of state file, written by a process killed at a random moment, is afterwards
// its old or its new content and reads back; key and Telegram files stay owner-only.
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "backtest/backtest_sessions.hpp"
#include "exchange/exchange_credentials.hpp"
#include "journal/journal_store.hpp"
#include "market/candle_store.hpp"
#include "settings/strategy_options_store.hpp"
#include "support/kill_during_writes.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_config.hpp"

namespace kestovan {
namespace {

namespace fs = std::filesystem;
using settings::Exchange;
using test_support::TempDir;

// Checks that each kind of state file survives a writer killed mid-write. Each maker returns a
// StateFile whose write stores a numbered version and whose read gives that number back, or
// nothing when the content is mixed or unreadable. The parameterized test kills a writer many
// times in a row, each round continuing from the version the previous round left. After each kill
// it requires the file to hold the last completed version or the one being written, owner-only
// files to stay owner-only, and no file named "corrupt" to exist anywhere in the directory.
const core::DateTime NOON = core::make_datetime(2024, 6, 20, 12, 0);

core::DateTime at(int minute) { return NOON + std::chrono::minutes{minute}; }

// Every field is derived from the minute (minute 3 gives base 103), so a candle read back can be
// compared exactly with candle_of of its minute.
market::Candle candle_of(int minute) {
  const double base = 100.0 + minute;
  return {at(minute), base, base + 0.5, base - 0.5, base + 0.25};
}

// Yields a number only when text starts with prefix and everything after it parses as an int:
// "key-12" with "key-" gives 12, while "key-12x" or "xkey-12" give nothing; with an empty prefix
// the whole text must be the number.
std::optional<int> number_after(const std::string& text, std::string_view prefix) {
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  int number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + prefix.size(), end, number);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

// A state file written in numbered versions: write(v) replaces version v − 1 by v, read()
// the version the file holds, nothing when it does not read as one.
struct StateFile {
  fs::path path;
  bool owner_only = false;
  std::function<void(int)> write;
  std::function<std::optional<int>()> read;
};

using StateFileMaker = std::function<StateFile(const fs::path& dir)>;

// Each write appends one entry with id "e<version>", so version v means v entries; an entry that
// is lost, duplicated or reordered makes read fail.
StateFile journal_file(const fs::path& dir) {
  const fs::path path = dir / "state" / "trade_journal.json";
  return {path, false,
          [path](int version) {
            journal::JournalEntry entry;
            entry.id = "e" + std::to_string(version);
            entry.mode = "paper";
            entry.source = "notice_engine";
            entry.status = "open";
            entry.strategy_id = "거래유의전략";
            entry.symbol = "XRP";
            entry.exchange = "bybit";
            entry.side = "short";
            entry.entry_price = 100.0 + version;
            entry.created_at = "2024-06-20T12:00:00";
            journal::append_entry(path, core::system_sleeper(), entry);
          },
          [path]() -> std::optional<int> {
            const auto entries = journal::load_journal(path, core::system_sleeper());
            const int count = static_cast<int>(entries.size());
            // With three entries the ids must come back as e3, e2, e1.
            for (int i = 0; i < count; ++i)  // newest first
              if (entries[static_cast<std::size_t>(i)].id != "e" + std::to_string(count - i)) return std::nullopt;
            return count;
          }};
}

// The version is stored twice, in Bybit's key and in Bitget's passphrase, so a file mixing old and
// new halves fails to read; a missing file reads as version 0.
StateFile keys_file(const fs::path& dir) {
  const fs::path path = dir / "state" / "exchange_api_keys.json";
  return {path, true,
          [path](int version) {
            exchange::ExchangeCredentialsStore store;
            store.set(Exchange::BYBIT, {"key-" + std::to_string(version), "secret", ""});
            store.set(Exchange::BITGET, {"key", "secret", "pass-" + std::to_string(version)});
            exchange::save_exchange_credentials(store, path);
          },
          [path]() -> std::optional<int> {
            if (!fs::exists(path)) return 0;
            const auto store = exchange::load_exchange_credentials(path);
            const auto version = number_after(store.get(Exchange::BYBIT).api_key, "key-");
            if (!version || store.get(Exchange::BITGET).passphrase != "pass-" + std::to_string(*version))
              return std::nullopt;
            return version;
          }};
}

// The 3000 candles make the file large enough for kills to land inside the write; the version
// travels in the session's strategy text, and read requires exactly one chart with all its
// candles.
StateFile session_file(const fs::path& dir) {
  const fs::path path = dir / "cache" / "charts.json";
  return {path, false,
          [path](int version) {
            backtest::BacktestChartItem item;
            item.symbol = "XYZ";
            item.exchange = "gate";
            item.notice_title = "[거래유의] 엑스(XYZ)";
            item.notice_source = "bithumb";
            item.notice_time = NOON;
            item.kind = "warning";
            for (int minute = 0; minute < 3000; ++minute) item.candles.push_back(candle_of(minute));
            backtest::save_chart_session(path, {item}, std::nullopt, std::to_string(version));
          },
          [path]() -> std::optional<int> {
            if (!fs::exists(path)) return 0;
            const auto session = backtest::load_chart_session(path);
            if (session.charts.size() != 1 || session.charts[0].candles.size() != 3000) return std::nullopt;
            return number_after(session.meta.strategy, "");
          }};
}

// Minutes 0 to 5000 are stored once before any kill, and version v adds minute 5000 + v: after
// version 2 the file covers minutes 0 to 5002 with 5003 candles. The store is shared so both
// lambdas keep it alive.
StateFile candle_file(const fs::path& dir) {
  constexpr int BASE = 5000;  // minutes stored before the first version; about 200 kB
  auto store = std::make_shared<market::CandleStore>(dir / "candles");
  const fs::path path = store->file_path(Exchange::BYBIT, "KILLUSDT");
  const auto add = [store](int first, int last) {
    std::vector<market::Candle> candles;
    for (int minute = first; minute <= last; ++minute) candles.push_back(candle_of(minute));
    if (!store->add(Exchange::BYBIT, "KILLUSDT", {{at(first), at(last)}}, candles))
      throw std::runtime_error("candle store refused the write");
  };
  add(0, BASE);
  return {path, false, [add](int version) { add(BASE + version, BASE + version); },
          [store]() -> std::optional<int> {
            const auto stored = store->load(Exchange::BYBIT, "KILLUSDT");
            if (stored.covered.size() != 1 || stored.covered[0].first != at(0)) return std::nullopt;
            // The end of the single covered range, as a minute index counted from NOON.
            const int last = static_cast<int>((stored.covered[0].last - at(0)).count() / 60);
            // A candle count that disagrees with the covered range, or a last candle that differs
            // from the one written, counts as a torn file.
            if (static_cast<int>(stored.candles.size()) != last + 1 || stored.candles.back() != candle_of(last))
              return std::nullopt;
            return last - BASE;
          }};
}

// Both hold times are set to the version, so a file with one old and one new value fails to read.
StateFile options_file(const fs::path& dir) {
  const fs::path path = dir / "state" / "strategy_options.json";
  return {path, false,
          [path](int version) {
            settings::StrategyTiming timing;
            timing.warning_hold_minutes = version;
            timing.listing_short_hold_minutes = version;
            settings::save_strategy_timing(timing, path);
          },
          [path]() -> std::optional<int> {
            if (!fs::exists(path)) return 0;
            const auto timing = settings::load_strategy_timing(path);
            if (!timing || timing->warning_hold_minutes != timing->listing_short_hold_minutes) return std::nullopt;
            return timing->warning_hold_minutes;
          }};
}

// Token and chat id both carry the version, and enabled must still be true.
StateFile telegram_file(const fs::path& dir) {
  const fs::path path = telegram::telegram_config_path(dir / "state");
  return {path, true,
          [path](int version) {
            telegram::save_telegram_config({true, "token-" + std::to_string(version), "chat-" + std::to_string(version)},
                                           path);
          },
          [path]() -> std::optional<int> {
            if (!fs::exists(path)) return 0;
            const auto config = telegram::load_telegram_config(path);
            const auto version = number_after(config.bot_token, "token-");
            if (!version || config.chat_id != "chat-" + std::to_string(*version) || !config.enabled) return std::nullopt;
            return version;
          }};
}

// The kills for each kind: KESTOVAN_CRASH_KILLS in all (the reliability suite raises it),
// a few by default.
int kills_per_kind() {
  constexpr int KINDS = 6;
  const char* total = std::getenv("KESTOVAN_CRASH_KILLS");
  const int kills = total ? std::atoi(total) : 60;
  return std::max(1, kills / KINDS);
}

struct Kind {
  const char* name;
  StateFileMaker make;
  // Lets test output show the kind's name instead of the raw struct.
  friend void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }
};

class StateFilesSurviveKills : public ::testing::TestWithParam<Kind> {};

TEST_P(StateFilesSurviveKills, EachKillLeavesTheOldOrTheNewContent) {
  TempDir dir;
  StateFile file = GetParam().make(dir.path());
  // A fixed seed makes each run draw the same write counts and spins, so a failure can be
  // replayed.
  std::mt19937 random(20240620);
  std::uniform_int_distribution<int> announcements(1, 3);
  std::uniform_int_distribution<int> spin(0, 20000);

  // Before any kill the file must read; a fresh directory reads as version 0 for every kind.
  std::optional<int> version = file.read();
  ASSERT_TRUE(version);
  const int kills = kills_per_kind();
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    // Writes continue from the version the file holds, so each round's numbers follow on from the
    // last round's.
    const int base = *version;
    const auto announced = test_support::kill_during_writes(
        [&](int step) { file.write(base + step); }, announcements(random), spin(random));
    ASSERT_TRUE(announced) << "the writer ended otherwise than by the kill";

    // Announcing a write means the one before it is complete; it may itself be cut short.
    version = file.read();
    ASSERT_TRUE(version) << "the file does not read back";
    // With base 4 and two writes announced, the file may hold only version 5 or 6.
    EXPECT_GE(*version, base + *announced - 1);
    EXPECT_LE(*version, base + *announced);
    // Permissions are checked only once the file exists, since an early kill may leave none.
    if (file.owner_only && fs::exists(file.path)) {
      EXPECT_EQ(fs::status(file.path).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    // A store that set an unreadable file aside under a "corrupt" name would still read back as
    // version 0, so the directory itself is checked.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos) << entry.path();
  }
}

// Each instance is named after its kind, as in
// Kinds/StateFilesSurviveKills.EachKillLeavesTheOldOrTheNewContent/journal.
INSTANTIATE_TEST_SUITE_P(Kinds, StateFilesSurviveKills,
                         ::testing::Values(Kind{"journal", journal_file}, Kind{"keys", keys_file},
                                           Kind{"session", session_file}, Kind{"candles", candle_file},
                                           Kind{"options", options_file}, Kind{"telegram", telegram_file}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestovan
