#include "market/candle_store.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sleeper.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::market {
namespace {

namespace fs = std::filesystem;
using core::DateTime;
using settings::Exchange;
using std::chrono::minutes;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const DateTime NOON = core::make_datetime(2024, 6, 20, 12, 0);
// Long after every range below: all of their minutes are settled.
const DateTime LATER = core::make_datetime(2024, 7, 1, 0, 0);

DateTime at(int minute) { return NOON + minutes{minute}; }

Candle candle_of(DateTime time) {
  const double base = 100.0 + static_cast<double>((time - NOON).count()) / 60.0;
  return {time, base, base + 0.5, base - 0.5, base + 0.25};
}

std::vector<Candle> candles_over(int first, int last) {
  std::vector<Candle> candles;
  for (int minute = first; minute <= last; ++minute) candles.push_back(candle_of(at(minute)));
  return candles;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An exchange whose contract trades from minute `listed` on: records the ranges asked for.
struct FakeHistory {
  int listed = -1'000'000;
  std::vector<MinuteSpan> asked;

  RangeFetch fetch() {
    return [this](DateTime first, DateTime last) {
      asked.push_back({first, last});
      std::vector<Candle> candles;
      for (DateTime time = std::max(first, at(listed)); time <= last; time += minutes{1}) {
        candles.push_back(candle_of(time));
      }
      return candles;
    };
  }
};

class CandleStoreTest : public ::testing::Test {
 protected:
  std::vector<Candle> fetch(int first, int last, DateTime now = LATER) {
    return fetch_through_store(store, Exchange::BITGET, "XYZUSDT", at(first), at(last), now, history.fetch());
  }

  TempDir dir;
  CandleStore store{dir.path() / "candles"};
  FakeHistory history;
};

TEST_F(CandleStoreTest, KeepsWhatWasAddedAndMergesLaterAdditions) {
  ASSERT_TRUE(store.add(Exchange::GATE, "XYZ_USDT", {{at(0), at(9)}}, candles_over(0, 9)));
  // A touching span joins the first; a candle of a kept minute replaces it; candles outside
  // the spans are left out.
  auto changed = candles_over(10, 19);
  changed.push_back({at(5), 1, 2, 0.5, 1.5});
  changed.push_back(candle_of(at(40)));
  ASSERT_TRUE(store.add(Exchange::GATE, "XYZ_USDT", {{at(10), at(19)}, {at(5), at(5)}}, changed));
  ASSERT_TRUE(store.add(Exchange::GATE, "XYZ_USDT", {{at(30), at(31)}}, {}));

  auto expected = candles_over(0, 19);
  expected[5] = {at(5), 1, 2, 0.5, 1.5};
  const StoredCandles stored = store.load(Exchange::GATE, "XYZ_USDT");
  EXPECT_THAT(stored.covered, ElementsAre(MinuteSpan{at(0), at(19)}, MinuteSpan{at(30), at(31)}));
  EXPECT_EQ(stored.candles, expected);

  EXPECT_EQ(store.file_path(Exchange::GATE, "XYZ_USDT"), dir.path() / "candles/gate/XYZ_USDT.candles");
  EXPECT_EQ(store.file_path(Exchange::BYBIT, "../a b"), dir.path() / "candles/bybit/%2E%2E%2Fa%20b.candles");
  EXPECT_TRUE(test_support::read_text(store.file_path(Exchange::GATE, "XYZ_USDT")).starts_with("KSTCNDL1"));
  EXPECT_EQ(store.load(Exchange::BITGET, "XYZUSDT"), StoredCandles{});
}

TEST_F(CandleStoreTest, AStoredRangeIsReadBackWithoutAskingAndOnlyMissingStretchesAreFetched) {
  const auto first = fetch(10, 20);
  EXPECT_EQ(first, candles_over(10, 20));
  EXPECT_EQ(fetch(10, 20), first);
  EXPECT_EQ(fetch(12, 18), candles_over(12, 18));
  ASSERT_THAT(history.asked, ElementsAre(MinuteSpan{at(10), at(20)}));

  // A wider range asks for the stretch before and the one after, nothing in between.
  EXPECT_EQ(fetch(0, 30), candles_over(0, 30));
  EXPECT_THAT(history.asked,
              ElementsAre(MinuteSpan{at(10), at(20)}, MinuteSpan{at(0), at(9)}, MinuteSpan{at(21), at(30)}));

  // Seconds in the bounds: only whole minutes inside the range count.
  history.asked.clear();
  EXPECT_EQ(fetch_through_store(store, Exchange::BITGET, "XYZUSDT", at(29) + std::chrono::seconds{1},
                                at(31) + std::chrono::seconds{59}, LATER, history.fetch()),
            candles_over(30, 31));
  EXPECT_THAT(history.asked, ElementsAre(MinuteSpan{at(31), at(31)}));

  // A range that ends before it starts asks nothing.
  history.asked.clear();
  EXPECT_THAT(fetch(50, 40), IsEmpty());
  EXPECT_THAT(history.asked, IsEmpty());
}

TEST_F(CandleStoreTest, MinutesWithoutCandlesAreRememberedAsAsked) {
  history.listed = 100;  // nothing before minute 100
  EXPECT_EQ(fetch(0, 104), candles_over(100, 104));
  EXPECT_EQ(fetch(0, 104), candles_over(100, 104));
  EXPECT_THAT(fetch(20, 60), IsEmpty());
  EXPECT_THAT(history.asked, ElementsAre(MinuteSpan{at(0), at(104)}));
}

TEST_F(CandleStoreTest, TheCurrentMinuteAndTheTwoBeforeItAreNeverStored) {
  // At 12:30:40 the candle of 12:30 is unfinished and 12:28, 12:29 may still change.
  const DateTime now = at(30) + std::chrono::seconds{40};
  EXPECT_EQ(fetch(20, 30, now), candles_over(20, 30));
  EXPECT_EQ(store.load(Exchange::BITGET, "XYZUSDT").covered, (std::vector<MinuteSpan>{{at(20), at(27)}}));
  EXPECT_EQ(store.load(Exchange::BITGET, "XYZUSDT").candles, candles_over(20, 27));

  EXPECT_EQ(fetch(20, 30, now), candles_over(20, 30));
  EXPECT_THAT(history.asked, ElementsAre(MinuteSpan{at(20), at(30)}, MinuteSpan{at(28), at(30)}));

  // A range wholly in the unsettled minutes stores nothing at all.
  EXPECT_EQ(fetch(40, 41, at(41)), candles_over(40, 41));
  EXPECT_EQ(store.load(Exchange::BITGET, "XYZUSDT").covered, (std::vector<MinuteSpan>{{at(20), at(27)}}));
}

TEST_F(CandleStoreTest, AFailedFetchKeepsTheStretchesFetchedBeforeIt) {
  ASSERT_TRUE(store.add(Exchange::BITGET, "XYZUSDT", {{at(10), at(19)}}, candles_over(10, 19)));
  int calls = 0;
  const RangeFetch failing_second = [&](DateTime first, DateTime last) {
    if (++calls == 2) throw core::RequestError(core::RequestErrorKind::http_status, "429 Too Many Requests", 429);
    return history.fetch()(first, last);
  };
  EXPECT_THROW(fetch_through_store(store, Exchange::BITGET, "XYZUSDT", at(0), at(30), LATER, failing_second),
               core::RequestError);
  EXPECT_EQ(store.load(Exchange::BITGET, "XYZUSDT").covered, (std::vector<MinuteSpan>{{at(0), at(19)}}));
  EXPECT_EQ(fetch(0, 30), candles_over(0, 30));
  EXPECT_EQ(history.asked.back(), (MinuteSpan{at(20), at(30)}));
}

TEST_F(CandleStoreTest, AFileThatCannotBeReadIsKeptAsideAndItsMinutesFetchedAgain) {
  ASSERT_TRUE(store.add(Exchange::BITGET, "XYZUSDT", {{at(0), at(9)}}, candles_over(0, 9)));
  const fs::path path = store.file_path(Exchange::BITGET, "XYZUSDT");
  const std::string good = test_support::read_text(path);

  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::string flipped = good;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);
  std::string other_version = good;
  other_version[8] = 2;
  for (const Damage& damage :
       {Damage{"torn", good.substr(0, good.size() - 17)}, Damage{"one bit off", flipped},
        Damage{"another version", other_version}, Damage{"empty", ""}, Damage{"foreign", R"({"candles":[]})"}}) {
    SCOPED_TRACE(damage.what);
    TempDir other;
    CandleStore damaged(other.path());
    const fs::path file = damaged.file_path(Exchange::BITGET, "XYZUSDT");
    test_support::write_text(file, damage.bytes);
    FakeHistory fresh;
    EXPECT_EQ(fetch_through_store(damaged, Exchange::BITGET, "XYZUSDT", at(0), at(9), LATER, fresh.fetch()),
              candles_over(0, 9));
    EXPECT_THAT(fresh.asked, ElementsAre(MinuteSpan{at(0), at(9)}));
    const auto names = names_in(file.parent_path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "XYZUSDT.candles");
    EXPECT_THAT(names[1], HasSubstr("XYZUSDT.candles.corrupt-"));
    EXPECT_EQ(test_support::read_text(file.parent_path() / names[1]), damage.bytes);
    EXPECT_EQ(test_support::read_text(file), good);
  }
}

// A writer killed in the middle of a write leaves the file it had or the one it was
// writing. The child announces each write through a pipe; from its `round`-th write on the
// parent kills it as soon as the write shows on disk (a temporary file, or the file's size
// changing), so the kill lands inside the writing whatever the machine's speed.
TEST_F(CandleStoreTest, AWriterKilledDuringItsWritesLeavesTheOldOrTheNewFile) {
  constexpr int BASE_MINUTES = 20'000;  // about 800 kB a write
  const Exchange exchange = Exchange::BYBIT;
  const std::string market = "KILLUSDT";
  const fs::path path = store.file_path(exchange, market);
  const auto writing_shows = [&](std::uintmax_t size_before) {
    std::error_code error;
    if (fs::file_size(path, error) != size_before) return true;
    for (const auto& name : names_in(path.parent_path())) {
      if (name.find(".tmp-save") != std::string::npos) return true;
    }
    return false;
  };

  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    std::error_code ignored;
    fs::remove_all(store.directory(), ignored);
    ASSERT_TRUE(store.add(exchange, market, {{at(0), at(BASE_MINUTES - 1)}}, candles_over(0, BASE_MINUTES - 1)));

    int announce[2];
    ASSERT_EQ(::pipe(announce), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(announce[0]);
      // Version v adds minute BASE_MINUTES + v − 1.
      for (int v = 1;; ++v) {
        const char mark = 'w';
        if (::write(announce[1], &mark, 1) != 1) ::_exit(2);
        const int minute = BASE_MINUTES + v - 1;
        if (!store.add(exchange, market, {{at(minute), at(minute)}}, {candle_of(at(minute))})) ::_exit(3);
      }
    }
    ::close(announce[1]);
    int announced = 0;
    char mark = 0;
    while (announced < round && ::read(announce[0], &mark, 1) == 1) ++announced;
    // The size the announced write starts from: the child cannot have renamed a new file yet
    // unless the size has already changed, which counts as showing.
    const std::uintmax_t size_before = fs::file_size(path);
    int status = 0;
    bool ended_by_itself = false;
    while (!writing_shows(size_before) && !ended_by_itself)
      ended_by_itself = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended_by_itself) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    // The writer may have gone on while the kill was on its way.
    while (::read(announce[0], &mark, 1) == 1) ++announced;
    ::close(announce[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);

    // Announcing version v means v − 1 is complete; v itself may be cut short.
    const StoredCandles stored = store.load(exchange, market);
    ASSERT_EQ(stored.covered.size(), 1u);
    const int version = static_cast<int>((stored.covered[0].last - at(BASE_MINUTES - 1)).count() / 60);
    EXPECT_GE(version, announced - 1);
    EXPECT_LE(version, announced);
    EXPECT_EQ(stored.candles, candles_over(0, BASE_MINUTES - 1 + version));
    for (const auto& name : names_in(path.parent_path())) EXPECT_THAT(name, ::testing::Not(HasSubstr("corrupt")));
    // What the kill left behind is a temporary file at most, which the next start removes.
    for (const auto& leftover : store.remove_stale_temp_files()) EXPECT_THAT(leftover.string(), HasSubstr(".tmp-save"));
    EXPECT_THAT(names_in(path.parent_path()), ElementsAre("KILLUSDT.candles"));
  }
}

}  // namespace
}  // namespace kestovan::market
