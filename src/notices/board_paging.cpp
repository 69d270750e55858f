#include "notices/board_paging.hpp"

#include <set>
#include <stdexcept>

#include "core/json_convert.hpp"
#include "notices/notice_parsers.hpp"
#include "notices/notice_period.hpp"

namespace kestovan::notices {

using nlohmann::ordered_json;

std::int64_t notice_item_id(const ordered_json& item) {
  if (item.is_object()) {
    const auto found = item.find("id");
    if (found != item.end() && found->is_number_integer()) {
      if (const auto id = core::json_exact_integer<std::int64_t>(*found)) return *id;
    }
  }
  throw std::invalid_argument("공지 목록 항목에 id 가 없습니다.");
}

std::string notice_item_title(const ordered_json& item) {
  if (!item.is_object()) return {};
  const auto found = item.find("title");
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string strip_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::vector<ListingNotice> page_board(const BoardPaging& board, int pages, std::optional<int> limit,
                                      const ReaderPace& pace) {
  std::vector<ListingNotice> results;
  std::set<std::int64_t> seen;
  const bool limited = limit && *limit != 0;
  for (int page = 1; page <= pages; ++page) {
    const ordered_json items = board.fetch_page(page);
    if (items.empty()) break;
    for (const auto& item : items) {
      if (!seen.insert(notice_item_id(item)).second) continue;
      if (board.title_filter && !board.title_filter(notice_item_title(item))) continue;
      ListingNotice notice = board.build(item);
      if (board.finish && !board.finish(notice)) continue;
      results.push_back(std::move(notice));
      if (limited && static_cast<long long>(results.size()) >= *limit) return results;
    }
    pace.pause(board.page_pause);
  }
  return results;
}

std::vector<ListingNotice> collect_board_period(const BoardPeriodReader& reader, core::DateTime since,
                                                core::Sleeper& sleeper) {
  const auto raw_date = [&](const ordered_json& item) {
    const auto found = item.find(reader.date_member);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::vector<ListingNotice> kept;
  std::set<std::int64_t> met;
  for (int page = 1; page <= MAX_AUTO_PAGES; ++page) {
    const ordered_json items = reader.paging.fetch_page(page);
    if (!items.is_array() || items.empty()) break;
    if (should_stop_paging(items, raw_date, since)) break;
    for (const auto& item : items) {
      const std::int64_t id = notice_item_id(item);
      if (met.contains(id)) continue;
      if (reader.paging.title_filter && !reader.paging.title_filter(notice_item_title(item))) continue;
      met.insert(id);
      ListingNotice notice = reader.paging.build(item);
      const auto pairs = reader.pairs(notice.title);
      if (pairs.empty() && !reader.keep_without_pair) continue;
      if (reader.take_first_pair && !pairs.empty()) {
        notice.coin_name = pairs.front().first;
        notice.symbol = pairs.front().second;
      }
      if (const auto published = parse_published_at(notice.published_at); published && *published < since) continue;
      kept.push_back(std::move(notice));
    }
    sleeper.sleep_for(reader.paging.page_pause);
  }
  return kept;
}

}  // namespace kestovan::notices
