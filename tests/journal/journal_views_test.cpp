#include "journal/journal_views.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace kestovan::journal {
namespace {

using ::testing::ElementsAre;

JournalEntry entry(std::string id, std::string mode, std::string status, std::string strategy = "거래유의전략") {
  JournalEntry e;
  e.id = std::move(id);
  e.mode = std::move(mode);
  e.source = "notice_engine";
  e.status = std::move(status);
  e.strategy_id = std::move(strategy);
  return e;
}

TEST(JournalViews, NumberTexts) {
  EXPECT_EQ(fmt_pct(1.25), "+1.25%");
  EXPECT_EQ(fmt_pct(-0.5), "-0.50%");
  EXPECT_EQ(fmt_pct(0.0), "+0.00%");
  EXPECT_EQ(fmt_pct(1.25, false), "1.25%");
  EXPECT_EQ(fmt_pct(std::nullopt), "-");
  EXPECT_EQ(fmt_usdt(1234.5), "1,234.50 USDT");
  EXPECT_EQ(fmt_usdt(1234.5, true), "+1,234.50 USDT");
  EXPECT_EQ(fmt_usdt(-1234.5, true), "-1,234.50 USDT");
  EXPECT_EQ(fmt_usdt(std::nullopt, true), "-");
}

TEST(JournalViews, TradeTableRows) {
  JournalEntry live = entry("a", "live", "closed");
  live.notice_source = "upbit";
  live.notice_title =
      "[거래유의] 아주 긴 제목이 들어가는 공지로서 마흔여덟 글자를 넘기는지 확인하기 위한 매우 긴 문장입니다";
  live.notice_published_at = "2024-06-20 12:00:05";
  live.symbol = "XRP";
  live.exchange = "bybit";
  live.side = "short";
  live.return_pct = 1.5;
  live.entry_price = 0.00001234;
  live.entry_time = "2024-06-20T12:01:00";
  live.margin_usdt = 30.0;
  const auto row = entry_tree_values(live);
  EXPECT_THAT(
      row, ElementsAre("2024-06-20", "업비트", std::string(core::utf8_truncate(live.notice_title, 48)), "거래유의전략",
                       "XRP", "Bybit", "SHORT", "청산", "+1.50%", "1.234e-05", "-", "2024-06-20 12:01", "LIVE", "30"));

  JournalEntry manual = entry("m", "paper", "open", "수동숏");
  manual.source = "manual";
  manual.message = "모의투자 진입 예정 · SL 3% / TP 20%";
  manual.notice_source = "kraken";
  const auto paper_row = entry_tree_values(manual);
  EXPECT_EQ(paper_row[0], "-");
  EXPECT_EQ(paper_row[1], "kraken");
  EXPECT_EQ(paper_row[2], manual.message);
  EXPECT_EQ(paper_row[5], "-");
  EXPECT_EQ(paper_row[7], "보유중");
  EXPECT_EQ(paper_row[12], "모의투자");
}

TEST(JournalViews, NoticeTableRows) {
  NoticeTradeRecord record{"a",         "1",          "제목", "bithumb", "2024-06-20 12:00:00",
                           "상장전 롱", "ABC",        "gate", "long",    "live",
                           "open",      std::nullopt, "",     "",        ""};
  EXPECT_THAT(notice_record_tree_values(record),
              ElementsAre("2024-06-20", "빗썸", "제목", "상장전 롱", "ABC", "Gate", "LONG", "보유중", "보유중"));
  record.status = "closed";
  record.return_pct = -2.0;
  EXPECT_EQ(notice_record_tree_values(record)[7], "-2.00%");
  record.status = "skipped";
  EXPECT_EQ(notice_record_tree_values(record)[7], "스킵");
}

// Binance writes UTC; both tables show the notice's date in Korean time.
TEST(JournalViews, NoticeDatesAreKoreanDates) {
  const struct {
    std::string published_at;
    std::string entry_time;
    std::string shown;
  } cases[] = {
      {"2026-12-14 21:28 UTC", "2026-12-15T06:30:00", "2026-12-15"},
      {"2026-12-14 14:59 UTC", "2026-12-14T23:59:00", "2026-12-14"},
      {"2026-12-14", "2026-12-14T09:05:00", "2026-12-14"},
      {"2026-12-14 21:28:05", "2026-12-14T21:30:00", "2026-12-14"},
      {"", "2026-12-15T06:30:00", "2026-12-15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.published_at);
    JournalEntry delisting = entry("d", "live", "open", "디리스트숏");
    delisting.notice_source = "binance";
    delisting.notice_published_at = c.published_at;
    delisting.entry_time = c.entry_time;
    EXPECT_EQ(entry_tree_values(delisting)[0], c.shown);

    NoticeTradeRecord record;
    record.notice_source = "binance";
    record.notice_published_at = c.published_at;
    record.entry_time = c.entry_time;
    EXPECT_EQ(notice_record_tree_values(record)[0], c.published_at.empty() ? "-" : c.shown);
  }
}

TEST(JournalViews, Filters) {
  const std::vector<JournalEntry> entries{entry("p", "paper", "open"), entry("l", "live", "open", "상장전 롱"),
                                          entry("c", "live", "closed"), entry("e", "live", "error")};
  auto ids = [](const std::vector<JournalEntry>& kept) {
    std::vector<std::string> out;
    for (const auto& e : kept) out.push_back(e.id);
    return out;
  };
  EXPECT_THAT(ids(filter_journal_entries(entries)), ElementsAre("p", "l", "c", "e"));
  EXPECT_THAT(ids(filter_journal_entries(entries, "live")), ElementsAre("l", "c", "e"));
  EXPECT_THAT(ids(filter_journal_entries(entries, "LIVE")), ElementsAre("l", "c", "e"));
  EXPECT_THAT(ids(filter_journal_entries(entries, "모의투자")), ElementsAre("p"));
  EXPECT_THAT(ids(filter_journal_entries(entries, "전체", "보유중")), ElementsAre("p", "l"));
  EXPECT_THAT(ids(filter_journal_entries(entries, "live", "보유중", "상장전 롱")), ElementsAre("l"));
}

TEST(JournalViews, KeyFiguresAndStrategyLines) {
  JournalSummary empty;
  const auto six = dashboard_kpi_lines(empty, std::nullopt);
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[3], (std::pair<std::string, std::string>{"승률", "0.0% (0W/0L)"}));
  EXPECT_EQ(six[4], (std::pair<std::string, std::string>{"누적 수익률", "+0.00%"}));
  EXPECT_THAT(strategy_breakdown_lines(empty), ElementsAre("(기록 없음)"));

  JournalSummary summary;
  summary.total = 4;
  summary.open_count = 1;
  summary.closed_count = 3;
  summary.wins = 2;
  summary.losses = 1;
  summary.win_rate = 200.0 / 3.0;
  summary.by_strategy = {{"상장전 롱", {0, 2, 0, 0, 0.0, 0.0, 0.0}},
                         {"거래유의전략", {3, 1, 2, 1, 200.0 / 3.0, 4.5, 1.5}}};
  const auto nine = dashboard_kpi_lines(summary, asset_stats_from_entries({}, 1000.0, 1012.5));
  ASSERT_EQ(nine.size(), 9u);
  EXPECT_EQ(nine[0].second, "4건");
  EXPECT_EQ(nine[3].second, "66.7% (2W/1L)");
  EXPECT_EQ(nine[6], (std::pair<std::string, std::string>{"시작자산 합계", "1,000.00 USDT"}));
  EXPECT_EQ(nine[8], (std::pair<std::string, std::string>{"누적수익", "+12.50 USDT"}));
  EXPECT_EQ(dashboard_kpi_lines(summary, asset_stats_from_entries({}, std::nullopt, 1012.5))[8].second, "-");
  EXPECT_THAT(strategy_breakdown_lines(summary),
              ElementsAre("거래유의전략: 청산 3건 · 보유 1건 · 승률 67% (2W/1L) · 합계 +4.50% · 평균 +1.50%",
                          "상장전 롱: 청산 0건 · 보유 2건"));
}

}  // namespace
}  // namespace kestovan::journal
