// The built program, started without a window against the loopback fakes: an announcement
// on the fake Bithumb board becomes a short with its stop-loss on the fake Bybit, a journal
// entry and a Telegram alert; SIGTERM then stops it cleanly. The program runs on the real
// clock, so the waits are bounded conditions (a minute each), never fixed sleeps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "journal/journal_store.hpp"
#include "support/exchange_test_keys.hpp"
#include "support/fake_exchanges.hpp"
#include "support/fake_notice_boards.hpp"
#include "support/fake_telegram.hpp"
#include "support/live_state.hpp"
#include "support/temp_dir.hpp"

namespace kestovan {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr auto BOUND = std::chrono::seconds(60);

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + BOUND;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The program with its output in `log`; killed by the destructor if still running.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(KESTOVAN_PROGRAM)};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(KESTOVAN_PROGRAM, argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void signal(int number) const { ::kill(pid_, number); }
  // The exit status once it has ended by itself within the bound.
  std::optional<int> wait_exit() {
    eventually([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
      return status_.has_value();
    });
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

TEST(HeadlessProgram, TradesAnAnnouncementAndStopsCleanlyOnSigterm) {
  test_support::FakeBithumbSite bithumb;
  test_support::FakeBybit bybit;
  test_support::FakeTelegram telegram_api;
  test_support::open_bybit_account(bybit, 200.0, {"XRPUSDT"}, 2.0);
  bithumb.add_notice(
      {5, 1, "[거래유의] 옛코인(OLD) 거래유의종목 지정 안내", std::nullopt, "2024-06-19 09:00:00", "", ""});

  test_support::TempDir state;
  test_support::write_live_state(state.path(), test_support::FakeTelegram::TOKEN);
  // Every service on loopback; the ones this run must not need refuse connections.
  const std::string nowhere = "http://127.0.0.1:9";
  test_support::write_text(
      state / "endpoints.json",
      fmt::format(R"({{"bithumb_notice": "{}", "bybit": "{}", "telegram": "{}", "upbit_api": "{}", "upbit_web": "{}",
                       "binance_web": "{}", "bitget": "{}", "gate": "{}", "gate_futures": "{}"}})",
                  bithumb.base_url(), bybit.base_url(), telegram_api.base_url(), nowhere, nowhere, nowhere, nowhere,
                  nowhere, nowhere));

  const auto log = state / "program.log";
  Program program({"--headless", "--state", state.path().string(), "--poll", "5초", "--sources", "bithumb"}, log);

  // Once the first poll has read the caution list, a new caution is traded at the next one.
  const auto read_caution_list = [&] {
    for (const auto& request : bithumb.requests()) {
      if (request.path == "/notice" && request.param("category") == "5") return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(read_caution_list)) << test_support::read_text(log);
  const std::string now = core::format_datetime(core::now_kst(), "%Y-%m-%d %H:%M:%S");
  bithumb.add_notice({5, 2, "[거래유의] 리플(XRP) 거래유의종목 지정 안내", std::nullopt, now, "", ""});

  ASSERT_TRUE(eventually([&] { return bybit.position_size("XRPUSDT", "short") > 0.0; }))
      << test_support::read_text(log);
  // The stop-loss rides on the order itself.
  const auto order = test_support::body_of(bybit.requests(test_support::FakeBybit::ORDER_CREATE_PATH).at(0));
  EXPECT_EQ(order["side"], "Sell");
  EXPECT_TRUE(order.contains("stopLoss"));
  const auto journal_file = journal::journal_path(state.path());
  ASSERT_TRUE(eventually([&] { return journal::load_journal(journal_file).size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    for (const auto& text : telegram_api.texts()) {
      if (text.find("[Live 진입] 거래유의전략") != std::string::npos) return true;
    }
    return false;
  }));

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << test_support::read_text(log);
  const std::string output = test_support::read_text(log);
  EXPECT_THAT(output, HasSubstr("화면 없이 실행 (Live) | 비중 30% · 10x"));
  EXPECT_THAT(output, HasSubstr("[Live] 진입 OK SHORT XRP"));
  EXPECT_THAT(output, HasSubstr("엔진 종료"));
  const auto entries = journal::load_journal(journal_file);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].symbol, "XRP");
  EXPECT_EQ(entries[0].status, "open");
  // The position stays on the exchange under its own stop-loss; nothing was sent twice.
  EXPECT_EQ(bybit.requests(test_support::FakeBybit::ORDER_CREATE_PATH).size(), 1u);
}

TEST(HeadlessProgram, RefusesToStartWithoutSavedSettings) {
  test_support::TempDir state;
  const auto log = state / "program.log";
  Program program({"--headless", "--state", state.path().string()}, log);
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_THAT(test_support::read_text(log), HasSubstr("시작하지 않았습니다: 전략 옵션 파일이 없습니다"));

  Program unknown({"--headless", "--weight"}, state / "unknown.log");
  EXPECT_EQ(unknown.wait_exit(), 2);
  EXPECT_THAT(test_support::read_text(state / "unknown.log"), HasSubstr("--weight 에 값이 없습니다."));
}

}  // namespace
}  // namespace kestovan
