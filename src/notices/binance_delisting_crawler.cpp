#include "notices/binance_delisting_crawler.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/json_convert.hpp"
#include "core/json_parse.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "notices/notice_parsers.hpp"

namespace kestovan::notices {

using nlohmann::ordered_json;
namespace chrono = std::chrono;

namespace binance {

core::Fields default_headers(std::string_view web_base_url) {
  return {
      {"User-Agent", std::string(USER_AGENT)},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Referer", std::string(web_base_url) + std::string(DELISTING_PAGE_PATH)},
  };
}

}  // namespace binance

namespace {

const core::Regex& date_in_title() {
  static const core::Regex pattern{binance::DATE_IN_TITLE};
  return pattern;
}

const core::Regex& trading_pair() {
  static const core::Regex pattern{binance::TRADING_PAIR};
  return pattern;
}

bool is_valid_ticker(std::string_view text) {
  return text.size() >= 2 && text.size() <= 15 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool is_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_stop_word(std::string_view text) {
  return std::find(binance::SYMBOL_STOPWORDS.begin(), binance::SYMBOL_STOPWORDS.end(), text) !=
         binance::SYMBOL_STOPWORDS.end();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Unique texts in the order first added.
class OrderedSet {
 public:
  bool add(std::string text) {
    if (!seen_.insert(text).second) return false;
    items_.push_back(std::move(text));
    return true;
  }
  bool has(const std::string& text) const { return seen_.count(text) != 0; }
  std::vector<std::string> take() && { return std::move(items_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> items_;
};

// Tickers kept once, in order; stop words, all-digit and invalid candidates never enter.
class TickerCollector {
 public:
  // The candidate is trimmed and upper-cased before the checks.
  void add(std::string_view candidate) { add_prepared(core::to_upper_ascii(core::trim(candidate))); }
  void add_prepared(std::string ticker) {
    if (is_stop_word(ticker) || is_all_digits(ticker) || !is_valid_ticker(ticker)) return;
    tickers_.add(std::move(ticker));
  }
  std::vector<std::string> take() && { return std::move(tickers_).take(); }

 private:
  OrderedSet tickers_;
};

std::string base_of_pair(const std::string& pair) { return pair.substr(0, pair.find('/')); }

// "YYYY-MM-DD" (and an optional "H:MM" / "HH:MM") as a UTC reading. Absent when the
// numbers make no valid time.
std::optional<core::UtcTime> utc_from_parts(std::string_view date, std::string_view clock = {}) {
  if (date.size() != 10) return std::nullopt;
  const auto year = whole_number(date.substr(0, 4));
  const auto month = whole_number(date.substr(5, 2));
  const auto day = whole_number(date.substr(8, 2));
  int hour = 0;
  int minute = 0;
  if (!clock.empty()) {
    const auto colon = clock.find(':');
    const auto h = whole_number(clock.substr(0, colon));
    const auto m = colon == std::string_view::npos ? std::nullopt : whole_number(clock.substr(colon + 1));
    if (!h || !m) return std::nullopt;
    hour = *h;
    minute = *m;
  }
  if (!year || !month || !day) return std::nullopt;
  const auto reading = core::try_make_datetime(*year, *month, *day, hour, minute);
  if (!reading) return std::nullopt;
  return core::UtcTime{reading->time_since_epoch()};
}

std::int64_t to_epoch_ms(core::UtcTime time) {
  return chrono::duration_cast<chrono::milliseconds>(time.time_since_epoch()).count();
}

constexpr const char* PUBLISHED_FORMAT = "%Y-%m-%d %H:%M UTC";  // of the UTC reading

// PUBLISHED_FORMAT of positive epoch milliseconds.
std::string format_utc_ms(std::int64_t ms) {
  const core::DateTime utc_reading{chrono::floor<chrono::seconds>(chrono::milliseconds{ms})};
  return core::format_datetime(utc_reading, PUBLISHED_FORMAT);
}

std::optional<std::int64_t> whole_ms(const ordered_json& value) {
  if (value.is_boolean()) return std::nullopt;
  try {
    return core::json_to_whole_number(value, "milliseconds");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::string json_as_text(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Milliseconds as the stored publication text: absent or not positive "-", a value that is
// no whole number as it is.
std::string ms_to_text(const ordered_json& value) {
  if (value.is_null()) return "-";
  const auto ms = whole_ms(value);
  if (!ms) return json_as_text(value);
  if (*ms <= 0) return "-";
  return format_utc_ms(*ms);
}

// The first member of `keys` that is present and not empty, zero or false.
const ordered_json* first_truthy(const ordered_json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return nullptr;
  for (const char* key : keys) {
    const auto found = object.find(key);
    if (found != object.end() && core::json_truthy(*found)) return &*found;
  }
  return nullptr;
}

std::optional<std::int64_t> title_date_ms(std::string_view title) {
  const auto date = extract_date_from_title(title);
  if (date == "-") return std::nullopt;
  const auto midnight = utc_from_parts(date);
  if (!midnight) return std::nullopt;
  return to_epoch_ms(*midnight);
}

void set_publication(BinanceDelistingNotice& notice, const ordered_json& ms) {
  notice.published_ts = whole_ms(ms);
  notice.published_at = ms_to_text(ms);
}

// A service answer is accepted when its code is "000000" or it says success.
bool reports_success(const ordered_json& answer) {
  const auto code = answer.find("code");
  if (code != answer.end() && code->is_string() && code->get<std::string>() == "000000") return true;
  const auto success = answer.find("success");
  return success != answer.end() && success->is_boolean() && success->get<bool>();
}

std::string service_message(const ordered_json& answer) {
  if (const auto* message = first_truthy(answer, {"message", "msg"})) return json_as_text(*message);
  return "unknown error";
}

// The texts of a node tree, depth first and in order. The walk keeps its own stack, so a
// body nested arbitrarily deep cannot exhaust the thread's stack.
void walk_body(const ordered_json& root, std::vector<std::string>& parts) {
  std::vector<const ordered_json*> pending{&root};
  while (!pending.empty()) {
    const ordered_json& value = *pending.back();
    pending.pop_back();
    const ordered_json* children = nullptr;
    if (value.is_object()) {
      const auto node = value.find("node");
      if (node != value.end() && node->is_string() && node->get<std::string>() == "text") {
        const auto text = value.find("text");
        if (text != value.end() && text->is_string() && !text->get<std::string>().empty()) {
          parts.push_back(text->get<std::string>());
        }
      }
      const auto child = value.find("child");
      if (child != value.end() && child->is_array()) children = &*child;
    } else if (value.is_array()) {
      children = &value;
    }
    if (children == nullptr) continue;
    // Pushed last to first, so the first child is walked next.
    for (auto element = children->rbegin(); element != children->rend(); ++element) pending.push_back(&*element);
  }
}

std::optional<std::string> optional_text_member(const ordered_json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw std::invalid_argument(fmt::format("Binance notice {}: not a text", key));
  return found->get<std::string>();
}

std::vector<std::string> text_list_member(const ordered_json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return {};
  if (!found->is_array()) throw std::invalid_argument(fmt::format("Binance notice {}: not a list", key));
  std::vector<std::string> items;
  for (const auto& item : *found) {
    if (!item.is_string()) throw std::invalid_argument(fmt::format("Binance notice {}: not a list of texts", key));
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::optional<std::int64_t> optional_whole_member(const ordered_json& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end() || found->is_null()) return std::nullopt;
  const auto whole = found->is_number_integer() ? core::json_exact_integer<std::int64_t>(*found) : std::nullopt;
  if (!whole) throw std::invalid_argument(fmt::format("Binance notice {}: not a whole number", key));
  return *whole;
}

}  // namespace

// --- record ----------------------------------------------------------------------------------

ordered_json BinanceDelistingNotice::to_json() const {
  ordered_json data = ordered_json::object();
  data["id"] = id;
  data["code"] = code;
  data["title"] = title;
  data["published_at"] = published_at;
  data["url"] = url;
  data["symbols"] = symbols;
  data["trading_pairs"] = trading_pairs;
  data["body_text"] = body_text;
  data["published_ts"] = published_ts ? ordered_json(*published_ts) : ordered_json(nullptr);
  data["category"] = category;
  data["catalog_id"] = catalog_id;
  data["catalog_name"] = catalog_name;
  return data;
}

BinanceDelistingNotice BinanceDelistingNotice::from_json(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("Binance notice: not an object");
  core::require_known_keys(data,
                           {"id", "code", "title", "published_at", "url", "symbols", "trading_pairs", "body_text",
                            "published_ts", "category", "catalog_id", "catalog_name"},
                           "Binance notice");
  BinanceDelistingNotice notice;
  notice.id = optional_whole_member(data, "id").value_or(0);
  notice.code = optional_text_member(data, "code").value_or("");
  notice.title = optional_text_member(data, "title").value_or("");
  notice.published_at = optional_text_member(data, "published_at").value_or("");
  notice.url = optional_text_member(data, "url").value_or("");
  notice.symbols = text_list_member(data, "symbols");
  notice.trading_pairs = text_list_member(data, "trading_pairs");
  notice.body_text = optional_text_member(data, "body_text").value_or("");
  notice.published_ts = optional_whole_member(data, "published_ts");
  notice.category = optional_text_member(data, "category").value_or(notice.category);
  notice.catalog_id = optional_whole_member(data, "catalog_id").value_or(notice.catalog_id);
  notice.catalog_name = optional_text_member(data, "catalog_name").value_or(notice.catalog_name);
  return notice;
}

// --- crawler ---------------------------------------------------------------------------------

BinanceDelistingCrawler::BinanceDelistingCrawler(core::HttpSession* session, core::Sleeper& sleeper,
                                                 std::string base_url)
    : owned_session_(session == nullptr ? std::make_unique<core::HttpSession>() : nullptr),
      session_(session == nullptr ? owned_session_.get() : session),
      pace_(sleeper),
      base_url_(std::move(base_url)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  for (const auto& [name, value] : binance::default_headers(base_url_)) session_->set_header(name, value);
}

std::vector<BinanceDelistingNotice> BinanceDelistingCrawler::fetch_delisting_notices(
    int within_days, int page_size, int max_pages, bool fetch_body, const ProgressCallback& on_progress) {
  const auto report = [&](std::string text) {
    if (!on_progress) return;
    if (text.empty() || text.back() != '\n') text += '\n';
    on_progress(text);
  };

  const auto cutoff = pace_.sleeper().now() - chrono::days{std::max(1, within_days)};
  const std::int64_t cutoff_ms = chrono::duration_cast<chrono::milliseconds>(cutoff.time_since_epoch()).count();
  const std::string cutoff_date =
      core::format_datetime(core::DateTime{chrono::floor<chrono::seconds>(cutoff.time_since_epoch())}, "%Y-%m-%d");

  std::vector<BinanceDelistingNotice> kept;
  std::unordered_set<std::int64_t> seen_ids;
  int bodies_read = 0;
  bool stop = false;

  for (int page = 1; page <= max_pages && !stop; ++page) {
    report(fmt::format("  목록 {}/{}페이지 조회 중...", page, max_pages));
    const auto catalog = fetch_catalog_page(page, page_size);
    if (!catalog || !catalog->is_object()) break;
    const auto articles = catalog->find("articles");
    if (articles == catalog->end() || !articles->is_array() || articles->empty()) break;
    listed_items_ += articles->size();

    bool page_in_range = false;
    for (const auto& item : *articles) {
      BinanceDelistingNotice notice;
      try {
        notice = from_article(item);
      } catch (const std::invalid_argument& error) {
        throw core::RequestError(core::RequestErrorKind::service, fmt::format("Binance CMS: {}", error.what()));
      }
      if (!seen_ids.insert(notice.id).second) continue;

      if (fetch_body && !notice.code.empty()) {
        ++bodies_read;
        report(fmt::format("  본문 {}건: {}...", bodies_read, core::utf8_truncate(notice.title, 36)));
        enrich_with_detail(notice);
        pace_.pause(binance::DETAIL_PAUSE);
      } else if (!notice.published_ts) {
        notice.published_ts = title_date_ms(notice.title);
      }

      const std::int64_t t = notice.published_ts.value_or(0);
      bool keep = false;
      if (t != 0) {
        keep = t >= cutoff_ms;
      } else {
        const auto title_date = extract_date_from_title(notice.title);
        keep = title_date != "-" && title_date >= cutoff_date;
      }
      if (keep) {
        page_in_range = true;
        kept.push_back(std::move(notice));
      }
    }

    if (!page_in_range && !kept.empty()) stop = true;
    if (articles->size() < static_cast<std::size_t>(std::max(0, page_size))) break;
    pace_.pause(binance::PAGE_PAUSE);
  }

  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.published_ts.value_or(0) > b.published_ts.value_or(0);
  });
  return kept;
}

std::vector<BinanceDelistingNotice> BinanceDelistingCrawler::fetch_latest_notices(int page_size, int max_pages,
                                                                                  bool fetch_body, int within_days) {
  return fetch_delisting_notices(within_days, page_size, max_pages, fetch_body);
}

void BinanceDelistingCrawler::enrich_with_detail(BinanceDelistingNotice& notice) {
  const auto article = fetch_article_detail(notice.code);
  if (!article) return;

  if (const auto* ms = first_truthy(*article, {"publishDate", "releaseDate"})) set_publication(notice, *ms);

  const auto body = article->find("body");
  notice.body_text = parse_cms_body_text(body == article->end() ? ordered_json(nullptr) : *body);
  notice.trading_pairs = extract_trading_pairs_from_text(notice.body_text);

  OrderedSet symbols;
  for (auto& ticker : extract_symbols_from_text(notice.title)) symbols.add(std::move(ticker));
  for (auto& ticker : extract_symbols_from_body(notice.body_text)) symbols.add(std::move(ticker));
  notice.symbols = std::move(symbols).take();
  notice.category = classify_notice_category(notice.title, notice.body_text);
}

std::optional<ordered_json> BinanceDelistingCrawler::fetch_catalog_page(int page, int page_size) {
  const int clamped = std::clamp(page_size, 1, binance::MAX_PAGE_SIZE);
  pace_.check();
  const auto response = session_->get(base_url_ + std::string(binance::CATALOG_LIST_PATH),
                                      {{"catalogId", std::to_string(binance::DELISTING_CATALOG_ID)},
                                       {"pageNo", std::to_string(page)},
                                       {"pageSize", std::to_string(clamped)}},
                                      binance::REQUEST_TIMEOUT);
  response.raise_for_status();
  const auto answer = response.ordered_json();
  if (!answer.is_object()) {
    throw core::RequestError(core::RequestErrorKind::service, "Binance CMS: answer is not a JSON object");
  }
  if (!reports_success(answer)) {
    throw core::RequestError(core::RequestErrorKind::service,
                             fmt::format("Binance CMS 오류: {}", service_message(answer)));
  }

  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  const auto articles = data->find("articles");
  if (articles != data->end() && articles->is_array()) {
    ordered_json page_data = ordered_json::object();
    page_data["articles"] = *articles;
    page_data["total"] = data->contains("total") ? (*data)["total"] : ordered_json(nullptr);
    return page_data;
  }
  const auto catalogs = data->find("catalogs");
  if (catalogs != data->end() && catalogs->is_array() && !catalogs->empty()) return catalogs->front();
  return std::nullopt;
}

std::optional<ordered_json> BinanceDelistingCrawler::fetch_article_detail(const std::string& article_code) {
  pace_.check();
  const auto response = session_->get(base_url_ + std::string(binance::ARTICLE_DETAIL_PATH),
                                      {{"articleCode", article_code}}, binance::REQUEST_TIMEOUT);
  response.raise_for_status();
  const auto answer = response.ordered_json();
  if (!answer.is_object() || !reports_success(answer)) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  return *data;
}

BinanceDelistingNotice BinanceDelistingCrawler::from_article(const ordered_json& item) const {
  if (!item.is_object()) throw std::invalid_argument("Binance article: not an object");
  BinanceDelistingNotice notice;
  const auto id = item.find("id");
  if (id == item.end() || id->is_boolean()) throw std::invalid_argument("Binance article id: not a whole number");
  notice.id = core::json_to_whole_number(*id, "Binance article id");

  const auto code = item.find("code");
  notice.code = code == item.end() || code->is_null() ? std::string() : json_as_text(*code);
  const auto title = item.find("title");
  notice.title = title == item.end() || title->is_null() ? std::string() : core::trim(json_as_text(*title));

  if (const auto* ms = first_truthy(item, {"releaseDate", "publishDate"})) {
    set_publication(notice, *ms);
  } else {
    notice.published_ts = title_date_ms(notice.title);
    notice.published_at = extract_date_from_title(notice.title);
  }

  notice.url = base_url_ + std::string(binance::ANNOUNCEMENT_PATH) + notice.code;
  notice.symbols = extract_symbols_from_text(notice.title);
  notice.category = classify_notice_category(notice.title, "");
  return notice;
}

// --- free functions --------------------------------------------------------------------------

bool should_analyze_notice(const BinanceDelistingNotice& notice) {
  const auto title = core::to_lower_ascii(notice.title);
  return !contains(title, "monitoring tag") && !contains(title, "cease support for selected stocks");
}

std::string classify_notice_category(std::string_view title, std::string_view /*body_text*/) {
  const auto lower = core::to_lower_ascii(title);
  if (contains(lower, "alpha") && contains(lower, "remove")) return "alpha";
  if (contains(lower, "binance futures") || contains(lower, "perpetual contract")) return "futures";
  return "spot";
}

std::vector<std::string> coins_for_notice(const BinanceDelistingNotice& notice) {
  static const core::Regex futures_perp{binance::FUTURES_PERP_SYMBOL};
  TickerCollector coins;
  const auto add = [&](std::string_view candidate) { coins.add_prepared(normalize_coin_symbol(candidate)); };

  if (notice.category == "futures") {
    const std::string text = notice.title + " " + notice.body_text;
    for (const auto& match : futures_perp.find_all(text)) add(match.group(1));
    for (const auto& symbol : notice.symbols) add(symbol);
  } else if (notice.category == "alpha") {
    for (const auto& symbol : notice.symbols) add(symbol);
  } else {
    const auto title = core::to_lower_ascii(notice.title);
    const bool pair_removal =
        contains(title, "removal of spot trading pairs") || contains(title, "removal of margin trading pairs");
    if (!(pair_removal && !notice.trading_pairs.empty())) {
      for (const auto& symbol : notice.symbols) add(symbol);
    }
    for (const auto& pair : notice.trading_pairs) add(base_of_pair(pair));
  }
  return std::move(coins).take();
}

std::vector<SymbolPair> extract_delisting_symbols(const BinanceDelistingNotice& notice) {
  std::vector<SymbolPair> pairs;
  for (const auto& coin : coins_for_notice(notice)) pairs.emplace_back(coin, coin);
  return pairs;
}

std::string normalize_coin_symbol(std::string_view symbol) {
  std::string text = core::to_upper_ascii(core::trim(symbol));
  for (const auto suffix : binance::QUOTE_SUFFIXES) {
    if (text.size() > suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix) {
      text.resize(text.size() - suffix.size());
      return text;
    }
  }
  return text;
}

std::vector<std::string> extract_symbols_from_text(std::string_view text) {
  static const core::Regex symbol_in_title{binance::SYMBOL_IN_TITLE};
  static const core::Regex remove_tokens{binance::REMOVE_TOKENS, core::Regex::case_insensitive};
  static const core::Regex separators{"[,/&]| and "};

  TickerCollector tickers;
  for (const auto& match : symbol_in_title.find_all(text)) tickers.add(match.group(1));
  if (const auto removal = remove_tokens.search(text)) {
    std::string chunk = removal->group(1);
    chunk = chunk.substr(0, chunk.find('('));
    std::size_t start = 0;
    for (const auto& separator : separators.find_all(chunk)) {
      tickers.add(std::string_view(chunk).substr(start, separator.start() - start));
      start = separator.end();
    }
    tickers.add(std::string_view(chunk).substr(start));
  }
  for (const auto& match : trading_pair().find_all(text)) tickers.add(match.group(1));
  return std::move(tickers).take();
}

std::vector<std::string> extract_symbols_from_body(std::string_view body_text) {
  static const core::Regex paren_symbol{binance::PAREN_SYMBOL};
  TickerCollector tickers;
  for (const auto& match : trading_pair().find_all(body_text)) tickers.add(match.group(1));
  for (const auto& match : paren_symbol.find_all(body_text)) tickers.add(match.group(1));
  return std::move(tickers).take();
}

std::vector<std::string> extract_trading_pairs_from_text(std::string_view text) {
  OrderedSet pairs;
  for (const auto& match : trading_pair().find_all(text)) pairs.add(match.group(1) + "/" + match.group(2));
  return std::move(pairs).take();
}

std::string parse_cms_body_text(const ordered_json& body_raw) {
  static const core::Regex white_space{R"(\s+)"};
  if (!core::json_truthy(body_raw)) return {};

  ordered_json parsed;
  const ordered_json* tree = &body_raw;  // walked in place: a copy would recurse through the nesting
  if (body_raw.is_string()) {
    const std::string text = core::trim(body_raw.get<std::string>());
    if (text.empty()) return {};
    if (text.front() != '{') return core::html_unescape(text);
    auto read = core::parse_json_text<ordered_json>(text);
    if (!read.value) return core::html_unescape(text);
    parsed = std::move(*read.value);
    tree = &parsed;
  }

  std::vector<std::string> parts;
  walk_body(*tree, parts);
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  return core::trim(white_space.replace_all(core::html_unescape(joined), " "));
}

std::optional<core::UtcTime> parse_delist_datetime_from_text(std::string_view title, std::string_view body_text) {
  static const core::Regex delist_at{binance::DELIST_AT, core::Regex::case_insensitive};
  const std::string text = std::string(body_text) + " " + std::string(title);
  std::optional<core::UtcTime> earliest;
  for (const auto& match : delist_at.find_all(text)) {
    const auto time = utc_from_parts(match.group(1), match.group(2));
    if (time && (!earliest || *time < *earliest)) earliest = time;
  }
  if (earliest) return earliest;

  const auto dates = date_in_title().find_all(title);
  if (dates.empty()) return std::nullopt;
  const auto day = utc_from_parts(dates.back().group(1));
  if (!day) return std::nullopt;
  return *day + chrono::hours{3};
}

std::optional<core::UtcTime> parse_delist_datetime(const BinanceDelistingNotice& notice) {
  return parse_delist_datetime_from_text(notice.title, notice.body_text);
}

std::optional<core::DateTime> parse_binance_published_at(std::string_view text) {
  // "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d", fields as strptime reads them.
  static const core::Regex form{
      R"(^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:\s+([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?)?$)"};
  if (text.empty() || text == "-") return std::nullopt;
  const std::string cleaned = core::trim(core::replace_all(std::string(text), " UTC", ""));
  const auto match = form.search(cleaned);
  if (!match) return std::nullopt;
  const auto number = [&](std::size_t group) {
    return match->matched(group) ? whole_number(match->group(group)).value_or(-1) : 0;
  };
  const auto reading = core::try_make_datetime(number(1), number(2), number(3), number(4), number(5), number(6));
  if (!reading) return std::nullopt;
  return *reading + core::KST_OFFSET;
}

std::string format_binance_published_at(core::DateTime time) {
  return core::format_datetime(time - core::KST_OFFSET, PUBLISHED_FORMAT);
}

ListingNotice to_listing_notice(const BinanceDelistingNotice& notice) {
  ListingNotice listing;
  listing.id = notice.id;
  listing.title = notice.title;
  listing.category = "Delisting";
  listing.published_at = notice.published_at;
  listing.modified_at = notice.published_at;
  listing.url = notice.url;
  listing.source = "binance";
  listing.content_text = notice.body_text;
  return listing;
}

std::string extract_date_from_title(std::string_view title) {
  const auto match = date_in_title().search(title);
  return match ? match->group(1) : std::string("-");
}

}  // namespace kestovan::notices
