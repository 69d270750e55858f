#include "engine/trade_test_runner.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/http.hpp"
#include "core/text.hpp"
#include "engine/notice_engine.hpp"
#include "exchange/daily_trade_basis.hpp"
#include "notices/bithumb_notices.hpp"
#include "notices/listing_notice.hpp"
#include "notices/notice_parsers.hpp"
#include "notices/upbit_notices.hpp"
#include "settings/exchange_preferences.hpp"

namespace kestovan::engine {

using notices::ListingNotice;
using notices::SymbolPair;
using settings::Side;
using settings::StrategyId;
using std::chrono::minutes;

namespace {

bool selected(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A listing without a ticker takes the first one its title names; one that names none is
// dropped.
void keep_listings_with_ticker(std::vector<ListingNotice>& listings) {
  std::erase_if(listings, [](ListingNotice& notice) {
    if (notice.symbol) return false;
    const auto pairs = extract_notice_symbols(notice);
    if (pairs.empty()) return true;
    notice.coin_name = pairs.front().first;
    notice.symbol = pairs.front().second;
    return false;
  });
}

// The notice with the latest publication time whose date lies before `today`; among equal
// times the first in the given order. Notices without a readable time are passed over.
std::optional<ListingNotice> latest_before(const std::vector<ListingNotice>& notices, core::Date today) {
  const ListingNotice* best = nullptr;
  core::DateTime best_time{};
  for (const auto& notice : notices) {
    const auto published = notices::parse_published_at(notice.published_at);
    if (!published || !(core::date_of(*published) < today)) continue;
    if (best == nullptr || *published > best_time) {
      best = &notice;
      best_time = *published;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

NoticeEvent test_event(const ListingNotice& notice, NoticeKind kind, std::vector<SymbolPair> symbols,
                       core::DateTime now) {
  return NoticeEvent{notice, kind, std::move(symbols), now, notice.source};
}

// The title's pairs or, when it names none, the record's own ticker.
std::vector<SymbolPair> listing_pairs(const ListingNotice& notice) {
  auto pairs = extract_notice_symbols(notice);
  if (pairs.empty() && notice.symbol) pairs.emplace_back(notice.coin_name.value_or(*notice.symbol), *notice.symbol);
  return pairs;
}

std::string summary_line(std::string_view label, const std::optional<ListingNotice>& notice) {
  if (!notice) return fmt::format("{}: 해당 공지 없음", label);
  return fmt::format("{}: [{}] {} ({})", label, notice->source, notice->title,
                     notices::published_display_time(notice->published_at).substr(0, 10));
}

}  // namespace

TradeTestSelection fetch_test_notices(const core::Runtime& runtime, const settings::NoticeSources& sources, int pages,
                                      const TradeTestLog& log) {
  const auto say = [&log](std::string text) {
    if (!log) return;
    if (text.empty() || text.back() != '\n') text += '\n';
    log(text);
  };
  const auto keys = settings::normalize_notice_sources(sources);
  const auto& endpoints = runtime.endpoints;
  const auto warn = [&runtime](const std::string& text) { runtime.log.error_text(text); };
  core::HttpSession session;
  notices::bithumb::BithumbListingCrawler bithumb_listings(&session, runtime.sleeper, endpoints.bithumb_notice);
  bithumb_listings.set_warning_output(warn);

  std::vector<ListingNotice> warnings;
  std::vector<ListingNotice> listings;
  if (selected(keys, "bithumb")) {
    say("빗썸 거래유의 공지 조회...");
    notices::bithumb::BithumbWarningNoticeCrawler reader(&session, runtime.sleeper, endpoints.bithumb_notice);
    reader.set_warning_output(warn);
    notices::append(warnings, reader.fetch_designation_notices(pages));
    say("빗썸 상장 공지 조회...");
    auto found = bithumb_listings.fetch_listings_from_feed(pages, std::nullopt, false);
    keep_listings_with_ticker(found);
    notices::append(listings, std::move(found));
  }
  if (selected(keys, "upbit")) {
    say("업비트 거래유의 공지 조회...");
    notices::upbit::UpbitWarningNoticeCrawler warning_reader(&session, runtime.sleeper, endpoints.upbit_api,
                                                             endpoints.upbit_web);
    notices::append(warnings, warning_reader.fetch_designation_notices(pages));
    say("업비트 상장 공지 조회...");
    notices::upbit::UpbitListingNoticeCrawler listing_reader(&session, runtime.sleeper, endpoints.upbit_api,
                                                             endpoints.upbit_web);
    notices::append(listings, listing_reader.fetch_listing_notices(pages, std::nullopt, true));
  }

  TradeTestSelection selection;
  selection.today_kst = exchange::kst_today(runtime.sleeper);
  const core::Date today = core::parse_iso_date(selection.today_kst);
  selection.warning = latest_before(warnings, today);
  selection.listing = latest_before(listings, today);
  if (selection.listing &&
      settings::notice_source_from_text(selection.listing->source) == settings::NoticeSource::BITHUMB) {
    say("빗썸 상장 공지 상세 조회...");
    bithumb_listings.enrich_with_detail(*selection.listing);
  }
  return selection;
}

std::vector<TradeSignal> build_test_signals(const TradeTestSelection& selection, const settings::StrategyTiming& timing,
                                            core::DateTime now) {
  std::vector<TradeSignal> signals;
  if (selection.warning && timing.is_strategy_enabled(StrategyId::WARNING)) {
    const auto pairs = extract_notice_symbols(*selection.warning);
    if (!pairs.empty()) {
      signals.push_back(TradeSignal{
          StrategyId::WARNING, test_event(*selection.warning, NoticeKind::WARNING, pairs, now), pairs.front().second,
          Side::SHORT, now, now + minutes{timing.warning_hold_minutes}, std::nullopt});
    }
  }
  if (selection.listing) {
    const ListingNotice& notice = *selection.listing;
    const auto pairs = listing_pairs(notice);
    if (pairs.empty()) return signals;
    const auto published = notices::parse_published_at(notice.published_at);
    const auto trading_start =
        published ? notices::resolve_trading_start(notice.trading_start, notice.content_text, published) : std::nullopt;
    const NoticeEvent event = test_event(notice, NoticeKind::LISTING, pairs, now);
    const std::string& ticker = pairs.front().second;
    const core::DateTime deadline = now + minutes{timing.listing_short_hold_minutes};
    if (timing.is_strategy_enabled(StrategyId::LISTING_LONG)) {
      signals.push_back(TradeSignal{StrategyId::LISTING_LONG, event, ticker, Side::LONG, now, deadline, trading_start});
    }
    if (trading_start && timing.is_strategy_enabled(StrategyId::LISTING_SHORT)) {
      signals.push_back(TradeSignal{StrategyId::LISTING_SHORT, event, ticker, Side::SHORT,
                                    timing.listing_short_scan_start(*trading_start), deadline, trading_start});
    }
  }
  return signals;
}

std::string format_test_selection_summary(const TradeTestSelection& selection) {
  return fmt::format("기준일(KST): {} — 이 날짜 이전 공지만 사용\n{}\n{}", selection.today_kst,
                     summary_line("거래유의", selection.warning), summary_line("상장", selection.listing));
}

TradeTestCounts run_trade_test(const TradeTestOptions& options, const core::Runtime& runtime) {
  const auto log = [&options](const std::string& text) {
    if (options.on_log) options.on_log(text);
  };
  log(fmt::format("\n=== 매매 테스트 시작 (KST {} 이전 공지) ===\n", exchange::kst_today(runtime.sleeper)));
  const TradeTestSelection selection =
      options.selection ? *options.selection : fetch_test_notices(runtime, options.sources, 4, options.on_log);
  log(format_test_selection_summary(selection) + "\n");
  if (!selection.warning && !selection.listing) {
    log("오늘 이전 거래유의·상장 공지를 찾지 못했습니다.\n");
    return {};
  }
  const auto signals = build_test_signals(selection, options.trading.timing, core::to_kst(runtime.sleeper.now()));
  if (signals.empty()) {
    log("매매 시그널을 만들 수 없습니다.\n");
    return {};
  }

  // No alert callback: the test sends nothing to Telegram.
  LiveCallbacks callbacks;
  callbacks.on_log = options.on_log;
  callbacks.on_journal_refresh = options.on_journal_refresh;
  callbacks.on_error = options.on_error;
  LiveTradeExecutor executor(options.trading, std::move(callbacks), runtime);
  executor.prepare_sync();
  executor.client().set_lookup_failure_report([&log](settings::Exchange exchange, const core::RequestError& error) {
    log(market::contract_list_failure_text(exchange, error.what()) + "\n");
  });

  const bool simultaneous = options.entry_mode == settings::ENTRY_MODE_SIMULTANEOUS;
  TradeTestCounts counts;
  int skips = 0;
  for (const auto& signal : signals) {
    const std::string strategy(settings::to_text(signal.strategy_id));
    const auto markets = executor.client().resolve_markets(signal.symbol, simultaneous);
    if (markets.empty()) {
      log(fmt::format("SKIP {} {} — 활성 거래소에 선물 없음\n", strategy, signal.symbol));
      continue;
    }
    for (const auto& market : markets) {
      ++counts.attempts;
      log(fmt::format("테스트 {} · {} {} @ {} · 공지:{}\n", strategy,
                      core::to_upper_ascii(settings::to_text(signal.side)), signal.symbol,
                      settings::display_label(market.exchange),
                      settings::notice_source_label(signal.notice_event.resolved_source())));
      const ScheduledTask task = signal.strategy_id == StrategyId::LISTING_SHORT
                                     ? executor.execute_sync_ma_watch(signal, market)
                                     : executor.execute_sync(signal, market);
      const TaskStatus status = task.status;
      if (task.unprotected && status == TaskStatus::ERROR) {
        log(fmt::format("  → 실패 — {}\n", task.message));
      } else if (status == TaskStatus::ENTERED) {
        ++counts.successes;
        log("  → 진입 완료\n");
      } else if (status == TaskStatus::SKIPPED) {
        ++skips;
        log(fmt::format("  → 스킵 ({})\n", strategy));
      } else if (status == TaskStatus::ERROR) {
        log("  → 실패\n");
      } else {
        log(fmt::format("  → {}\n", to_text(status)));
      }
    }
  }

  std::string summary = fmt::format("매매 테스트 완료: {}/{} 진입", counts.successes, counts.attempts);
  if (skips > 0) summary += fmt::format(" · {} 스킵", skips);
  log(fmt::format("\n{}\n", summary));
  if (options.on_journal_refresh) options.on_journal_refresh();
  return counts;
}

}  // namespace kestovan::engine
