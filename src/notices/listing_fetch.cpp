#include "notices/listing_fetch.hpp"

#include <algorithm>

#include "notices/bithumb_notices.hpp"
#include "notices/notice_dedup.hpp"
#include "notices/notice_period.hpp"
#include "notices/upbit_notices.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::notices {

std::vector<ListingNotice> fetch_listing_notices(BoardSession session, const settings::NoticeSources& source, int pages,
                                                 std::optional<int> limit, std::optional<core::DateTime> since,
                                                 bool fetch_detail) {
  const auto keys = settings::normalize_notice_sources(source);
  auto selected = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  const std::optional<int> reader_limit = keys.size() == 1 ? limit : std::nullopt;
  std::vector<ListingNotice> notices;

  if (selected("bithumb")) {
    bithumb::BithumbListingCrawler reader(&session.http, session.sleeper, session.endpoints.bithumb_notice);
    reader.set_warning_output(session.warnings);
    append(notices, since ? collect_board_period(reader.period_reader(), *since, session.sleeper)
                          : reader.fetch_listings_from_feed(pages, reader_limit, false));
  }
  if (selected("upbit")) {
    upbit::UpbitListingNoticeCrawler reader(&session.http, session.sleeper, session.endpoints.upbit_api,
                                            session.endpoints.upbit_web);
    append(notices, since ? collect_board_period(reader.period_reader(), *since, session.sleeper)
                          : reader.fetch_listing_notices(pages, reader_limit, false));
  }

  std::stable_sort(notices.begin(), notices.end(),
                   [](const ListingNotice& a, const ListingNotice& b) { return a.published_at > b.published_at; });
  notices = filter_by_period(
      std::move(notices), [](const ListingNotice& notice) { return notice.published_at; }, since, limit);
  if (fetch_detail) enrich_listing_notices(session, notices);
  if (settings::domestic_notice_dedupe_enabled(keys)) notices = dedupe_listings(notices);
  return notices;
}

void enrich_listing_notices(BoardSession session, std::vector<ListingNotice>& notices) {
  bithumb::BithumbListingCrawler bithumb_reader(&session.http, session.sleeper, session.endpoints.bithumb_notice);
  bithumb_reader.set_warning_output(session.warnings);
  upbit::UpbitListingNoticeCrawler upbit_reader(&session.http, session.sleeper, session.endpoints.upbit_api,
                                                session.endpoints.upbit_web);
  for (ListingNotice& notice : notices) {
    if (settings::notice_source_from_text(notice.source) == settings::NoticeSource::UPBIT) {
      upbit_reader.enrich_with_detail(notice);
    } else {
      bithumb_reader.enrich_with_detail(notice);
    }
  }
}

}  // namespace kestovan::notices
