#include "core/clock.hpp"

#include <gtest/gtest.h>

namespace kestovan::core {
namespace {

using namespace std::chrono;

TEST(Clock, EpochConversionsUseUtcPlusNine) {
  // 2024-06-25 03:00:00 UTC is noon in Seoul.
  const DateTime noon = make_datetime(2024, 6, 25, 12, 0, 0);
  EXPECT_EQ(epoch_seconds(noon), 1719284400);
  EXPECT_EQ(epoch_ms(noon), 1719284400000);
  EXPECT_EQ(from_epoch_seconds(1719284400), noon);
  EXPECT_EQ(from_epoch_ms(1719284400999), noon);  // fractions cut toward the past
  EXPECT_EQ(to_kst(sys_seconds{seconds{1719284400}}), noon);
  EXPECT_EQ(to_utc(noon), sys_seconds{seconds{1719284400}});
}

TEST(Clock, NowIsTheKoreanWallClockWhateverTheMachineZone) {
  const auto before = to_kst(system_clock::now());
  const auto now = now_kst();
  EXPECT_LE(before, now);
  EXPECT_LE(now - before, seconds{2});
  EXPECT_EQ(today_kst(), date_of(now_kst()));
}

TEST(Clock, IsoTextToWholeSeconds) {
  EXPECT_EQ(to_iso(make_datetime(2024, 6, 5, 7, 8, 9)), "2024-06-05T07:08:09");
  EXPECT_EQ(to_iso(make_date(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(format_datetime(make_datetime(2024, 6, 5, 7, 8, 9), "%Y-%m-%d %H:%M"), "2024-06-05 07:08");
}

TEST(Clock, InstantsToTheMillisecond) {
  const auto utc = std::chrono::system_clock::time_point{std::chrono::milliseconds{1'718'852'460'123}};
  EXPECT_EQ(to_iso_ms(utc), "2024-06-20T12:01:00.123");
  EXPECT_EQ(to_iso_ms(utc + std::chrono::microseconds{999}), "2024-06-20T12:01:00.123");
  EXPECT_EQ(to_iso_ms(std::chrono::system_clock::time_point{std::chrono::seconds{1'718'852'460}}),
            "2024-06-20T12:01:00.000");
}

TEST(Clock, ParsesIsoTextsAndConvertsOffsetsToKoreanTime) {
  const struct {
    const char* text;
    DateTime expected;
  } cases[] = {
      {"2024-06-20T12:01:00", make_datetime(2024, 6, 20, 12, 1, 0)},
      {"2024-06-20 12:01", make_datetime(2024, 6, 20, 12, 1, 0)},
      {"2024-06-20", make_datetime(2024, 6, 20)},
      {"2024-06-20T12:01:00.123456", make_datetime(2024, 6, 20, 12, 1, 0)},
      {"2024-06-25T03:00:00Z", make_datetime(2024, 6, 25, 12, 0, 0)},
      {"2024-06-25T03:00:00+00:00", make_datetime(2024, 6, 25, 12, 0, 0)},
      {"2024-06-25T12:00:00+09:00", make_datetime(2024, 6, 25, 12, 0, 0)},
      {"2024-06-24T22:00:00-05:00", make_datetime(2024, 6, 25, 12, 0, 0)},
      {"2024-12-31T20:00:00Z", make_datetime(2025, 1, 1, 5, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso(c.text), c.expected) << c.text;
  }
}

TEST(Clock, RejectsImpossibleDatesAndTimes) {
  for (const char* text :
       {"2024-13-01", "2023-02-29", "2024-02-30", "2024-06-20T25:00:00", "2024-06-20T12:60", "2024-06-20T12:00:61",
        "2024-6-20", "20240620", "", "2024-06-20T12", "2024-06-20X", "2024-06-20T12:00:00+0900x"}) {
    EXPECT_THROW(parse_iso(text), InvalidDateTime) << text;
    EXPECT_FALSE(try_parse_iso(text).has_value()) << text;
  }
  EXPECT_THROW(make_datetime(2024, 2, 30), InvalidDateTime);
  EXPECT_THROW(make_datetime(2024, 6, 20, 26, 0), InvalidDateTime);
  EXPECT_FALSE(try_make_datetime(2024, 0, 1).has_value());
  EXPECT_TRUE(try_make_datetime(2024, 2, 29, 23, 59, 59).has_value());
}

}  // namespace
}  // namespace kestovan::core
