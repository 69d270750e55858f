#include "notices/delisting_fetch.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace kestovan::notices {

std::vector<DelistingBacktestEntry> fetch_delisting_entries(BoardSession session, const std::string& source, int pages,
                                                            std::optional<int> limit,
                                                            std::optional<core::DateTime> since, bool fetch_body,
                                                            const std::function<void(const std::string&)>& progress) {
  if (source != "binance" && source != "all") return {};
  auto report = [&](std::string text) {
    if (!progress) return;
    if (!text.ends_with('\n')) text += '\n';
    progress(text);
  };
  const bool period_mode = since.has_value();
  const int within_days = period_mode ? 90 : 30;
  const int max_pages = period_mode ? 30 : std::max(1, pages);

  report(fmt::format("  바이낸스 CMS 목록 조회 (최근 {}일, 최대 {}페이지)...", within_days, max_pages));
  BinanceDelistingCrawler crawler(&session.http, session.sleeper, session.endpoints.binance_web);
  const auto announcements = crawler.fetch_delisting_notices(within_days, 20, max_pages, fetch_body, progress);
  report(fmt::format("  바이낸스 공지 {}건 수집 — 코인 심볼 추출 중...", announcements.size()));

  std::vector<DelistingBacktestEntry> entries;
  std::set<std::pair<std::int64_t, std::string>> made;
  for (const auto& notice : announcements) {
    if (!should_analyze_notice(notice)) continue;
    if (period_mode) {
      const auto published = parse_binance_published_at(notice.published_at);
      if (published && *published < *since) continue;
    }
    for (const auto& coin : coins_for_notice(notice)) {
      if (made.emplace(notice.id, coin).second) entries.push_back({notice, coin});
    }
  }

  std::stable_sort(entries.begin(), entries.end(),
                   [](const DelistingBacktestEntry& a, const DelistingBacktestEntry& b) {
                     return a.published_at() > b.published_at();
                   });
  if (period_mode) {
    std::erase_if(entries, [&](const DelistingBacktestEntry& entry) {
      const auto published = parse_binance_published_at(entry.published_at());
      return !published || *published < *since;
    });
  }
  if (limit && *limit >= 0 && entries.size() > static_cast<std::size_t>(*limit)) {
    entries.resize(static_cast<std::size_t>(*limit));
  }
  report(fmt::format("  분석 대상 {}건 (공지×코인)", entries.size()));
  return entries;
}

}  // namespace kestovan::notices
