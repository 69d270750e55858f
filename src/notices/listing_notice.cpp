#include "notices/listing_notice.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "core/json_convert.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "notices/binance_delisting_crawler.hpp"

namespace kestovan::notices {

using nlohmann::ordered_json;

namespace {

ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::string text_member(const ordered_json& data, const char* key, std::string fallback = {}) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return fallback;
  if (!found->is_string()) throw std::invalid_argument(fmt::format("notice {}: not a text", key));
  return found->get<std::string>();
}

std::optional<std::string> optional_member(const ordered_json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw std::invalid_argument(fmt::format("notice {}: not a text", key));
  return found->get<std::string>();
}

}  // namespace

ordered_json ListingNotice::to_json() const {
  ordered_json data = ordered_json::object();
  data["id"] = id;
  data["title"] = title;
  data["category"] = category;
  data["published_at"] = published_at;
  data["modified_at"] = modified_at;
  data["url"] = url;
  data["source"] = source;
  data["coin_name"] = optional_json(coin_name);
  data["symbol"] = optional_json(symbol);
  data["market"] = optional_json(market);
  data["network"] = optional_json(network);
  data["trading_start"] = optional_json(trading_start);
  data["reference_price"] = optional_json(reference_price);
  data["content_text"] = optional_json(content_text);
  return data;
}

ListingNotice ListingNotice::from_json(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("notice: not an object");
  core::require_known_keys(data,
                           {"id", "title", "category", "published_at", "modified_at", "url", "source", "coin_name",
                            "symbol", "market", "network", "trading_start", "reference_price", "content_text"},
                           "notice");
  ListingNotice notice;
  const auto id = data.find("id");
  const auto whole =
      id != data.end() && id->is_number_integer() ? core::json_exact_integer<std::int64_t>(*id) : std::nullopt;
  if (!whole) throw std::invalid_argument("notice id: not a whole number");
  notice.id = *whole;
  notice.title = text_member(data, "title");
  notice.category = text_member(data, "category");
  notice.published_at = text_member(data, "published_at");
  notice.modified_at = text_member(data, "modified_at");
  notice.url = text_member(data, "url");
  notice.source = text_member(data, "source", "bithumb");
  notice.coin_name = optional_member(data, "coin_name");
  notice.symbol = optional_member(data, "symbol");
  notice.market = optional_member(data, "market");
  notice.network = optional_member(data, "network");
  notice.trading_start = optional_member(data, "trading_start");
  notice.reference_price = optional_member(data, "reference_price");
  notice.content_text = optional_member(data, "content_text");
  return notice;
}

std::vector<SymbolPair> title_symbol_pairs(std::string_view title) {
  static const core::Regex pattern{SYMBOL_PATTERN};
  std::vector<SymbolPair> pairs;
  for (const auto& match : pattern.find_all(title)) {
    pairs.emplace_back(core::trim(match.group(1)), core::trim(match.group(2)));
  }
  return pairs;
}

std::string published_display_time(std::string_view published_at) {
  const std::string trimmed = core::trim(published_at);
  if (trimmed.ends_with(" UTC")) {
    if (const auto time = parse_binance_published_at(trimmed)) return core::format_datetime(*time, "%Y-%m-%d %H:%M");
  }
  return std::string(published_at);
}

ListingNotice notice_for_symbol(const ListingNotice& notice, const std::string& coin_name, const std::string& symbol) {
  ListingNotice copy = notice;
  copy.coin_name = coin_name;
  copy.symbol = symbol;
  return copy;
}

std::string html_to_text(std::string_view html, bool fold_crlf) {
  static const core::Regex tag{"<[^>]+>"};
  static const core::Regex line_breaks{"\n{2,}"};
  std::string text = core::replace_all(std::string(html), "&nbsp;", " ");
  if (fold_crlf) text = core::replace_all(std::move(text), "\r\n", "\n");
  text = core::html_unescape(text);
  text = tag.replace_all(text, "\n");
  text = line_breaks.replace_all(text, "\n");
  return core::trim(text);
}

std::string clean_field(std::string_view text) {
  return core::trim(core::html_unescape(core::replace_all(std::string(text), "&nbsp;", " ")));
}

}  // namespace kestovan::notices
