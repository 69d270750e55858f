#include "notices/warning_fetch.hpp"

#include <algorithm>

#include "notices/bithumb_notices.hpp"
#include "notices/notice_period.hpp"
#include "notices/upbit_notices.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::notices {

namespace {

bool selected(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::vector<SymbolPair> board_title_symbols(const ListingNotice& notice) {
  return settings::notice_source_from_text(notice.source) == settings::NoticeSource::UPBIT
             ? upbit::extract_symbols(notice.title)
             : bithumb::extract_symbols(notice.title);
}

std::vector<DedupedWarning> fetch_deduped_warnings(BoardSession session, const settings::NoticeSources& source,
                                                   int pages, std::optional<int> limit,
                                                   std::optional<core::DateTime> since) {
  const auto keys = settings::normalize_notice_sources(source);
  const bool only_one = keys.size() == 1;
  const std::optional<int> reader_limit = only_one ? limit : std::nullopt;
  std::vector<ListingNotice> notices;

  if (selected(keys, "bithumb")) {
    bithumb::BithumbWarningNoticeCrawler reader(&session.http, session.sleeper, session.endpoints.bithumb_notice);
    append(notices, since ? collect_board_period(reader.period_reader(), *since, session.sleeper)
                          : reader.fetch_designation_notices(pages, reader_limit));
  }
  if (selected(keys, "upbit")) {
    upbit::UpbitWarningNoticeCrawler reader(&session.http, session.sleeper, session.endpoints.upbit_api,
                                            session.endpoints.upbit_web);
    append(notices, since ? collect_board_period(reader.period_reader(), *since, session.sleeper)
                          : reader.fetch_designation_notices(pages, reader_limit));
  }

  std::vector<DedupedWarning> warnings;
  if (settings::domestic_notice_dedupe_enabled(keys)) {
    warnings = dedupe_warnings(notices, board_title_symbols);
  } else {
    for (const auto& notice : notices) {
      for (const auto& [coin_name, ticker] : board_title_symbols(notice)) {
        warnings.push_back(DedupedWarning{notice, ticker, {notice.source}});
      }
    }
    std::stable_sort(warnings.begin(), warnings.end(), [](const DedupedWarning& a, const DedupedWarning& b) {
      return a.notice.published_at > b.notice.published_at;
    });
  }
  return filter_by_period(
      std::move(warnings), [](const DedupedWarning& warning) { return warning.notice.published_at; }, since, limit);
}

}  // namespace kestovan::notices
