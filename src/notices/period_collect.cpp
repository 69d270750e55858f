#include "notices/period_collect.hpp"

#include <set>

#include "notices/notice_parsers.hpp"
#include "notices/notice_period.hpp"

namespace kestovan::notices {

std::vector<ListingNotice> collect_board_period(const BoardPeriodReader& reader, core::DateTime since,
                                                core::Sleeper& sleeper) {
  const auto raw_date = [&](const nlohmann::ordered_json& item) {
    const auto found = item.find(reader.date_member);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::vector<ListingNotice> kept;
  std::set<std::int64_t> met;
  for (int page = 1; page <= MAX_AUTO_PAGES; ++page) {
    const nlohmann::ordered_json items = reader.fetch_page(page);
    if (!items.is_array() || items.empty()) break;
    if (should_stop_paging(items, raw_date, since)) break;
    for (const auto& item : items) {
      const std::int64_t id = item.value("id", std::int64_t{0});
      if (met.contains(id)) continue;
      const std::string title = item.value("title", std::string());
      if (reader.title_filter && !reader.title_filter(title)) continue;
      met.insert(id);
      ListingNotice notice = reader.build(item);
      const auto pairs = reader.pairs(notice.title);
      if (pairs.empty() && !reader.keep_without_pair) continue;
      if (reader.take_first_pair && !pairs.empty()) {
        notice.coin_name = pairs.front().first;
        notice.symbol = pairs.front().second;
      }
      if (const auto published = parse_published_at(notice.published_at); published && *published < since) continue;
      kept.push_back(std::move(notice));
    }
    sleeper.sleep_for(core::Seconds{reader.wait_seconds});
  }
  return kept;
}

}  // namespace kestovan::notices
