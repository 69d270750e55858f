#include "notices/notice_dedup.hpp"

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "notices/notice_parsers.hpp"
#include "settings/config.hpp"

namespace kestovan::notices {

namespace {

// `candidate` replaces `kept` when it was published earlier (texts compare as times).
bool published_earlier(const ListingNotice& candidate, const ListingNotice& kept) {
  return !candidate.published_at.empty() && (kept.published_at.empty() || candidate.published_at < kept.published_at);
}

template <typename T, typename PublishedAt>
void sort_latest_first(std::vector<T>& items, PublishedAt published_at) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return published_at(a) > published_at(b); });
}

}  // namespace

std::string DedupedWarning::source_key() const {
  if (sources.size() > 1) return "both";
  return sources.empty() ? std::string() : *sources.begin();
}

std::string DedupedWarning::source_label() const {
  if (sources.size() > 1) return "빗썸+업비트";
  return settings::notice_source_label(source_key());
}

std::string warning_dedup_key(std::string_view symbol, std::string_view published_at) {
  return core::to_upper_ascii(symbol) + ":" + std::string(published_at.substr(0, 10));
}

std::vector<DedupedWarning> dedupe_warnings(const std::vector<ListingNotice>& notices,
                                            const SymbolExtractor& extract_symbols_fn) {
  std::vector<DedupedWarning> entries;
  std::map<std::string, std::size_t> index_by_key;
  for (const ListingNotice& notice : notices) {
    for (const auto& [coin_name, ticker] : extract_symbols_fn(notice)) {
      const std::string key = warning_dedup_key(ticker, notice.published_at);
      const auto [found, inserted] = index_by_key.emplace(key, entries.size());
      if (inserted) {
        entries.push_back(DedupedWarning{notice, ticker, {notice.source}});
        continue;
      }
      DedupedWarning& entry = entries[found->second];
      entry.sources.insert(notice.source);
      if (published_earlier(notice, entry.notice)) entry.notice = notice;
    }
  }
  sort_latest_first(entries,
                    [](const DedupedWarning& entry) -> const std::string& { return entry.notice.published_at; });
  return entries;
}

std::string listing_dedup_key(std::string_view symbol, std::optional<core::DateTime> trading_start,
                              std::string_view published_at) {
  std::string key = core::to_upper_ascii(symbol) + ":";
  if (trading_start) return key + core::format_datetime(*trading_start, "%Y-%m-%d %H:%M");
  return key + std::string(published_at.substr(0, published_at.size() >= 16 ? 16 : 10));
}

std::optional<std::string> listing_dedup_key_for_notice(const ListingNotice& notice) {
  if (!notice.symbol) return std::nullopt;
  std::optional<core::DateTime> trading_start;
  if (const auto published = parse_published_at(notice.published_at)) {
    trading_start = resolve_trading_start(notice.trading_start, notice.content_text, published);
  }
  return listing_dedup_key(*notice.symbol, trading_start, notice.published_at);
}

std::vector<ListingNotice> dedupe_listings(const std::vector<ListingNotice>& notices) {
  std::vector<ListingNotice> kept;
  std::map<std::string, std::size_t> index_by_key;
  for (const ListingNotice& notice : notices) {
    const auto key = listing_dedup_key_for_notice(notice);
    if (!key) continue;
    const auto [found, inserted] = index_by_key.emplace(*key, kept.size());
    if (inserted) {
      kept.push_back(notice);
    } else if (published_earlier(notice, kept[found->second])) {
      kept[found->second] = notice;
    }
  }
  sort_latest_first(kept, [](const ListingNotice& notice) -> const std::string& { return notice.published_at; });
  return kept;
}

}  // namespace kestovan::notices
