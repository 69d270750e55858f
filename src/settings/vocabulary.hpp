#pragma once
// The domain's words as types. Text appears only where a file, an HTTP body or the screen
// needs it, through one to-text/from-text pair per type (the stored texts, exactly) and one
// display label. Immutable; safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovan::settings {

// The futures exchanges, in their default priority order.
enum class Exchange { BITGET, BYBIT, GATE };
inline constexpr std::array<Exchange, 3> EXCHANGES{Exchange::BITGET, Exchange::BYBIT, Exchange::GATE};
std::string_view to_text(Exchange exchange);                        // "bitget", "bybit", "gate"
std::optional<Exchange> exchange_from_text(std::string_view text);  // exact keys only
// The exchanges of the known keys, in the given order; other texts are skipped.
std::vector<Exchange> exchanges_from_texts(const std::vector<std::string>& keys);
std::string_view display_label(Exchange exchange);  // "Bitget", "Bybit", "Gate"

enum class Side { LONG, SHORT };
std::string_view to_text(Side side);  // "long", "short"
std::optional<Side> side_from_text(std::string_view text);
std::string_view display_label(Side side);  // "롱", "숏"

// Whether orders reach the exchange (LIVE) or trades are only journalled (PAPER). Chosen
// wherever trading starts; it has no default.
enum class TradingMode { LIVE, PAPER };
std::string_view to_text(TradingMode mode);  // "live", "paper"
std::optional<TradingMode> trading_mode_from_text(std::string_view text);
std::string_view display_label(TradingMode mode);  // "Live", "모의투자"

// The announcement boards.
enum class NoticeSource { BITHUMB, UPBIT, BINANCE };
inline constexpr std::array<NoticeSource, 3> NOTICE_SOURCES{NoticeSource::BITHUMB, NoticeSource::UPBIT,
                                                            NoticeSource::BINANCE};
std::string_view to_text(NoticeSource source);  // "bithumb", "upbit", "binance"
std::optional<NoticeSource> notice_source_from_text(std::string_view text);
std::string_view display_label(NoticeSource source);  // "빗썸", "업비트", "바이낸스"

enum class NoticeKind { WARNING, LISTING, DELISTING };
std::string_view to_text(NoticeKind kind);  // "warning", "listing", "delisting"
std::optional<NoticeKind> notice_kind_from_text(std::string_view text);
std::string_view display_label(NoticeKind kind);  // "거래유의", "상장", "디리스트"
// A scope text names one kind ("warning", …) or all of them ("all").
bool scope_includes(std::string_view scope, NoticeKind kind);

// A journal entry's state: open while its trade runs, closed with its exit, error for an
// entry that failed, skipped for a signal left alone.
enum class JournalStatus { OPEN, CLOSED, ERROR, SKIPPED };
std::string_view to_text(JournalStatus status);  // "open", "closed", "error", "skipped"
std::optional<JournalStatus> journal_status_from_text(std::string_view text);
std::string_view display_label(JournalStatus status);  // "보유중", "청산", "오류", "스킵"

// Who opened a journal entry: the engines on an announcement, or the user by hand.
enum class JournalSource { NOTICE_ENGINE, MANUAL };
std::string_view to_text(JournalSource source);  // "notice_engine", "manual"
std::optional<JournalSource> journal_source_from_text(std::string_view text);

enum class StrategyId { WARNING, LISTING_LONG, LISTING_SHORT, DELISTING_SHORT };
// "거래유의전략", "상장전 롱", "상장후 숏", "디리스트숏" — stored and shown alike.
std::string_view to_text(StrategyId strategy);
// The current identifier of a text, the legacy listing identifiers ("상장롱", "상장숏") included.
std::optional<StrategyId> strategy_from_text(std::string_view text);
std::string_view display_label(StrategyId strategy);

}  // namespace kestovan::settings
