#pragma once
// ListingNotice: one announcement from any board (Bithumb, Upbit, Binance), of any kind
// (caution designation, listing, delisting). A plain value: readers create it, the body
// read fills its body fields in place, later steps read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestovan::notices {

struct ListingNotice {
  std::int64_t id = 0;
  std::string title;
  std::string category;
  std::string published_at;  // as the board gives it (Bithumb/Upbit: "YYYY-MM-DD HH:MM:SS", UTC+9)
  std::string modified_at;
  std::string url;
  std::string source = "bithumb";
  std::optional<std::string> coin_name;
  std::optional<std::string> symbol;
  std::optional<std::string> market;
  std::optional<std::string> network;
  std::optional<std::string> trading_start;  // as written in the notice, not parsed
  std::optional<std::string> reference_price;
  std::optional<std::string> content_text;

  // The fourteen fields in order, absent values as null.
  nlohmann::ordered_json to_json() const;
  // Throws std::invalid_argument when a member has a type its field cannot take.
  static ListingNotice from_json(const nlohmann::ordered_json& data);

  bool operator==(const ListingNotice&) const = default;
};

// (coin name, ticker)
using SymbolPair = std::pair<std::string, std::string>;

// "(.+?)\(([A-Z0-9]+)\)": a coin name followed by an upper-case ticker in round brackets.
inline constexpr std::string_view SYMBOL_PATTERN = R"((.+?)\(([A-Z0-9]+)\))";

// Every non-overlapping SYMBOL_PATTERN match of a title, left to right, duplicates kept;
// a coin name runs from the end of the previous match and is trimmed of white space.
// The Bithumb and Upbit readers both read titles this way.
std::vector<SymbolPair> title_symbol_pairs(std::string_view title);

// A notice's publication text as the user sees it, in UTC+9 to the minute. Binance writes
// UTC with a " UTC" suffix: "2026-12-14 21:28 UTC" shows as "2026-12-15 06:28". The Korean
// boards already write UTC+9; their texts, a bare date (the same day in either zone) and
// anything unreadable are returned as they stand. Stored texts keep their board's form:
// callers convert what they show, and cut the result to the date (10 characters) or the
// minute (16).
std::string published_display_time(std::string_view published_at);

// A copy of the record naming one coin of a notice that names several.
ListingNotice notice_for_symbol(const ListingNotice& notice, const std::string& coin_name, const std::string& symbol);

// Body HTML to plain text: "&nbsp;" to a blank, character references decoded, every tag
// to a line break, runs of line breaks collapsed to one, trimmed. With `fold_crlf`, CR LF
// pairs become single line breaks first (Upbit bodies).
std::string html_to_text(std::string_view html, bool fold_crlf = false);
// A body field value: "&nbsp;" to a blank, references decoded, trimmed.
std::string clean_field(std::string_view text);

}  // namespace kestovan::notices
