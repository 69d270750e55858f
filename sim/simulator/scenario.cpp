/*
 * Turns a scenario JSON document into a checked Scenario value and fails at the first bad member
 * with a ScenarioError that names its dotted path. A small reader class wraps one JSON object,
 * refuses members it does not know and hands out typed values with optional fallbacks. One reader
 * function per kind of array entry (exchange, coin, announcement, fault) builds on it.
 * parse_scenario walks the top level in a fixed order and adds the checks that span entries, such
 * as repeated exchanges or coins. load_scenario reads and parses the file before that, and the
 * coin price lookups and the enums' text names sit here too.
 */
#include "simulator/scenario.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>

#include <fmt/format.h>

#include "core/json_file.hpp"
#include "core/json_parse.hpp"

namespace kestovan::sim {

using nlohmann::ordered_json;

namespace {

// Reads one JSON object member by member; every complaint names the member's path.
class Members {
 public:
  // Checks the shape first: a non-object, or any member not in `known`, throws at once, so each
  // accessor may assume an object and a misspelt member never passes silently. The reader keeps a
  // reference to `value`, so the JSON must outlive it.
  Members(const ordered_json& value, std::string path, std::initializer_list<const char*> known)
      : value_(value), path_(std::move(path)) {
    if (!value_.is_object()) fail(path_, "expected an object");
    for (const auto& item : value_.items()) {
      const std::string& key = item.key();
      if (std::none_of(known.begin(), known.end(), [&](const char* name) { return key == name; })) {
        fail(where(key), "unknown member");
      }
    }
  }

  // An empty path stands for the top-level document, so its own complaints read "scenario: …".
  [[noreturn]] static void fail(const std::string& path, const std::string& problem) {
    throw ScenarioError(fmt::format("{}: {}", path.empty() ? "scenario" : path, problem));
  }

  // Builds dotted paths: with path_ "exchanges[0]" and key "keys" this gives "exchanges[0].keys".
  // At the top level it gives the key alone.
  std::string where(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
  bool has(const char* key) const { return value_.contains(key); }

  // Returns a reference into the wrapped JSON, valid as long as that JSON lives.
  const ordered_json& required(const char* key) const {
    if (!has(key)) fail(where(key), "missing");
    return value_.at(key);
  }

  // An absent member yields the fallback, or fails as missing when there is none. A present member
  // must be a non-empty string, so "" is refused even when a fallback exists.
  std::string text(const char* key, std::optional<std::string> fallback = std::nullopt) const {
    if (!has(key)) {
      if (!fallback) fail(where(key), "missing");
      return *fallback;
    }
    const auto& member = value_.at(key);
    if (!member.is_string() || member.get<std::string>().empty()) fail(where(key), "expected a non-empty text");
    return member.get<std::string>();
  }

  // A finite number at or above `minimum` (strictly above when `above` is set).
  double number(const char* key, std::optional<double> fallback, double minimum, bool above = false) const {
    // An absent member takes the fallback without any range check. A present one must be a finite
    // number. With minimum 0, a value of 0 passes unless `above` is set, and 0.5 passes either
    // way.
    if (!has(key)) {
      if (!fallback) fail(where(key), "missing");
      return *fallback;
    }
    const auto& member = value_.at(key);
    if (!member.is_number() || !std::isfinite(member.get<double>())) fail(where(key), "expected a number");
    const double value = member.get<double>();
    if (above ? !(value > minimum) : !(value >= minimum)) {
      fail(where(key), fmt::format("expected a number {} {}", above ? "above" : "at or above", minimum));
    }
    return value;
  }

  // An optional absent array comes back as one shared static empty array, so callers can loop
  // without checking for it. A present but empty array fails only when an entry is required.
  const ordered_json& array(const char* key, bool required_non_empty) const {
    static const ordered_json empty = ordered_json::array();
    if (!has(key)) {
      if (required_non_empty) fail(where(key), "missing");
      return empty;
    }
    const auto& member = value_.at(key);
    if (!member.is_array()) fail(where(key), "expected an array");
    if (required_non_empty && member.empty()) fail(where(key), "expected at least one entry");
    return member;
  }

  // Maps a text member onto a value by exact, case-sensitive name. With a fallback, an absent
  // member returns it; without one, text() fails it as missing. An unknown name fails and lists
  // every accepted name, e.g. "'x' is none of primary, futures". fail never returns, so no return
  // follows the loops.
  template <typename Value>
  Value choice(const char* key, std::initializer_list<std::pair<const char*, Value>> choices,
               std::optional<Value> fallback = std::nullopt) const {
    if (!has(key) && fallback) return *fallback;
    const std::string given = text(key);
    for (const auto& [name, value] : choices) {
      if (given == name) return value;
    }
    std::string names;
    for (const auto& [name, value] : choices) names += (names.empty() ? "" : ", ") + std::string(name);
    fail(where(key), fmt::format("'{}' is none of {}", given, names));
  }

  // Reads a member as an exchange name; the check itself lives in exchange_named.
  settings::Exchange exchange(const char* key) const { return exchange_named(text(key), where(key)); }

  // Also used for bare strings in a coin's exchange list, so both report the same message. A name
  // passes only if settings::exchange_from_text knows it.
  static settings::Exchange exchange_named(const std::string& name, const std::string& path) {
    if (const auto exchange = settings::exchange_from_text(name)) return *exchange;
    fail(path, fmt::format("'{}' is none of bitget, bybit, gate", name));
  }

 private:
  const ordered_json& value_;
  std::string path_;
};

// "coins" and 2 give "coins[2]".
std::string indexed(const std::string& array_path, std::size_t index) {
  return fmt::format("{}[{}]", array_path, index);
}

// 2 to 15 capital letters or digits, as the boards write tickers.
std::string ticker(const Members& members, const char* key) {
  // text() runs first, so an absent or empty member fails as missing or empty before the ticker
  // rules. "xrp" fails because it is lowercase, "X" because it is too short, and "XRP2" passes.
  const std::string coin = members.text(key);
  const bool valid = coin.size() >= 2 && coin.size() <= 15 && std::all_of(coin.begin(), coin.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (!valid) Members::fail(members.where(key), fmt::format("'{}' is no ticker (2 to 15 capitals or digits)", coin));
  return coin;
}

// Balance and slippage default to 1000 and 5 and may not be negative. Keys are optional, and each
// needs api_key and secret. Bitget requires a passphrase and the other exchanges refuse one, so a
// KeySet's passphrase is non-empty exactly for Bitget.
ScenarioExchange read_exchange(const ordered_json& value, const std::string& path) {
  const Members members(value, path, {"exchange", "keys", "balance_usdt", "slippage_bps"});
  ScenarioExchange exchange;
  exchange.exchange = members.exchange("exchange");
  exchange.balance_usdt = members.number("balance_usdt", 1000.0, 0.0);
  exchange.slippage_bps = members.number("slippage_bps", 5.0, 0.0);
  const auto& keys = members.array("keys", false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Members key(keys[i], indexed(members.where("keys"), i), {"api_key", "secret", "passphrase"});
    KeySet set{key.text("api_key"), key.text("secret"), ""};
    if (exchange.exchange == settings::Exchange::BITGET) {
      set.passphrase = key.text("passphrase");
    } else if (key.has("passphrase")) {
      Members::fail(key.where("passphrase"), "only Bitget keys have a passphrase");
    }
    exchange.keys.push_back(std::move(set));
  }
  return exchange;
}

// A coin needs at least one exchange and one path point, and no exchange may repeat. Times must be
// at or above zero and prices strictly above zero. Each time must exceed the one before: times 0,
// 60, 60 fail at the third point. This keeps price_at's segment length above zero.
ScenarioCoin read_coin(const ordered_json& value, const std::string& path) {
  const Members members(value, path, {"coin", "exchanges", "path"});
  ScenarioCoin coin;
  coin.coin = ticker(members, "coin");
  const auto& exchanges = members.array("exchanges", true);
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    const std::string where = indexed(members.where("exchanges"), i);
    if (!exchanges[i].is_string()) Members::fail(where, "expected an exchange name");
    const auto exchange = Members::exchange_named(exchanges[i].get<std::string>(), where);
    if (std::find(coin.exchanges.begin(), coin.exchanges.end(), exchange) != coin.exchanges.end()) {
      Members::fail(where, "named twice");
    }
    coin.exchanges.push_back(exchange);
  }
  const auto& points = members.array("path", true);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Members point(points[i], indexed(members.where("path"), i), {"at_seconds", "price"});
    // Both members are required, since neither has a fallback.
    PricePoint read{point.number("at_seconds", std::nullopt, 0.0), point.number("price", std::nullopt, 0.0, true)};
    if (!coin.path.empty() && !(read.at_seconds > coin.path.back().at_seconds)) {
      Members::fail(point.where("at_seconds"), "expected a time after the point before");
    }
    coin.path.push_back(read);
  }
  return coin;
}

// The board limits the kind, and that is checked right after both are read, before the coin and
// times. Defaults exist only for name, delisting_after_hours and title.
Announcement read_announcement(const ordered_json& value, const std::string& path) {
  const Members members(
      value, path,
      {"board", "kind", "coin", "name", "at_seconds", "trading_start_after_minutes", "delisting_after_hours", "title"});
  Announcement announcement;
  announcement.board = members.choice<Board>(
      "board", {{"bithumb", Board::bithumb}, {"upbit", Board::upbit}, {"binance", Board::binance}});
  announcement.kind = members.choice<AnnouncementKind>("kind", {{"caution", AnnouncementKind::caution},
                                                                {"listing", AnnouncementKind::listing},
                                                                {"delisting", AnnouncementKind::delisting}});
  const bool binance = announcement.board == Board::binance;
  // This is true for Binance with a caution or listing, and for Bithumb or Upbit with a delisting.
  if (binance != (announcement.kind == AnnouncementKind::delisting)) {
    Members::fail(members.where("kind"), binance ? "Binance announces delistings only"
                                                 : "the Korean boards announce cautions and listings only");
  }
  announcement.coin = ticker(members, "coin");
  // The name falls back to the ticker already read, so coin has to be read first.
  announcement.name = members.text("name", announcement.coin);
  announcement.at_seconds = members.number("at_seconds", std::nullopt, 0.0);
  // A listing must give a trading start strictly after the announcement. Other kinds may not name
  // one, so for them the field keeps its default.
  if (announcement.kind == AnnouncementKind::listing) {
    announcement.trading_start_after_minutes = members.number("trading_start_after_minutes", std::nullopt, 0.0, true);
  } else if (members.has("trading_start_after_minutes")) {
    Members::fail(members.where("trading_start_after_minutes"), "only listings have a trading start");
  }
  if (announcement.kind == AnnouncementKind::delisting) {
    // A delisting defaults to 24 hours and needs a positive value.
    announcement.delisting_after_hours = members.number("delisting_after_hours", 24.0, 0.0, true);
  } else if (members.has("delisting_after_hours")) {
    Members::fail(members.where("delisting_after_hours"), "only delistings have a delisting time");
  }
  if (members.has("title")) announcement.title = members.text("title");
  return announcement;
}

// Every fault needs an exchange, a path starting with "/" and a reply. count defaults to 1 and
// at_seconds to 0. The members tied to one reply kind are refused on any other.
Fault read_fault(const ordered_json& value, const std::string& path) {
  const Members members(
      value, path, {"exchange", "path", "reply", "count", "at_seconds", "delay_seconds", "code", "message", "host"});
  Fault fault;
  fault.exchange = members.exchange("exchange");
  fault.path = members.text("path");
  if (!fault.path.starts_with("/")) Members::fail(members.where("path"), "expected a request path starting with /");
  fault.reply = members.choice<FaultReply>("reply", {{"server_error", FaultReply::server_error},
                                                     {"too_many_requests", FaultReply::too_many_requests},
                                                     {"dropped", FaultReply::dropped},
                                                     {"served_then_dropped", FaultReply::served_then_dropped},
                                                     {"malformed_json", FaultReply::malformed_json},
                                                     {"timeout", FaultReply::timeout},
                                                     {"venue_error", FaultReply::venue_error}});
  // count is read as a double: 3 passes, while 2.5 and 1e7 fail. Its minimum is 1 and its maximum
  // 1,000,000, so the int cast neither truncates nor overflows.
  const double count = members.number("count", 1.0, 1.0);
  if (count != std::floor(count) || count > 1'000'000) Members::fail(members.where("count"), "expected a whole number");
  fault.count = static_cast<int>(count);
  fault.at_seconds = members.number("at_seconds", 0.0, 0.0);
  // Refuses a member that belongs to another reply kind, e.g. delay_seconds on a dropped fault,
  // and names the reply that owns it.
  const auto only_for = [&](const char* key, FaultReply reply) {
    if (fault.reply != reply && members.has(key)) {
      Members::fail(members.where(key), fmt::format("only a {} fault has it", to_text(reply)));
    }
  };
  only_for("delay_seconds", FaultReply::timeout);
  only_for("code", FaultReply::venue_error);
  only_for("message", FaultReply::venue_error);
  // A timeout waits 30 seconds unless told otherwise, and the delay must be positive.
  if (fault.reply == FaultReply::timeout) fault.delay_seconds = members.number("delay_seconds", 30.0, 0.0, true);
  if (fault.reply == FaultReply::venue_error) {
    fault.code = members.text("code");
    fault.message = members.text("message");
    // The player later passes a Bybit code through std::stoi, so here it must be digits only and
    // at most nine of them, which always fits an int. An empty code never gets here because text()
    // refuses it.
    const bool numeric = std::all_of(fault.code.begin(), fault.code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (fault.exchange == settings::Exchange::BYBIT && (!numeric || fault.code.size() > 9)) {
      Members::fail(members.where("code"), "Bybit's retCode is a whole number");
    }
  }
  // Only a Gate fault may pick a host. "futures" sets gate_futures_host, while "primary" or no
  // member leaves it false.
  if (members.has("host")) {
    if (fault.exchange != settings::Exchange::GATE) Members::fail(members.where("host"), "only Gate has two hosts");
    fault.gate_futures_host = members.choice<bool>("host", {{"primary", false}, {"futures", true}});
  }
  return fault;
}

// The defaults with the given members, each of the type of its field.
settings::StrategyTiming read_strategy_options(const ordered_json& value, const std::string& path) {
  // The defaults' own dictionary serves as the schema. A member must already exist there, and its
  // JSON type must match the default's: boolean for boolean, integer for integer, any finite
  // number otherwise. So 3 fits a fractional option, but 3.5 fails an integer one. Accepted
  // members overwrite the defaults, and from_dict builds the result from the merged dictionary.
  if (!value.is_object()) Members::fail(path, "expected an object");
  ordered_json fields = settings::StrategyTiming::defaults().to_dict();
  for (const auto& [key, member] : value.items()) {
    const std::string where = path + "." + key;
    if (!fields.contains(key)) Members::fail(where, "no strategy option of that name");
    const auto& model = fields.at(key);
    const bool fits = model.is_boolean()          ? member.is_boolean()
                      : model.is_number_integer() ? member.is_number_integer()
                                                  : member.is_number() && std::isfinite(member.get<double>());
    if (!fits) {
      Members::fail(where, model.is_boolean()          ? "expected true or false"
                           : model.is_number_integer() ? "expected a whole number"
                                                       : "expected a number");
    }
    fields[key] = member;
  }
  return settings::StrategyTiming::from_dict(fields);
}

}  // namespace

// Interpolates linearly and returns the first price before the first point and the last price
// after the last. With points (0, 1.0) and (100, 2.0), 50 s gives a share of 0.5 and a price of
// 1.5. The loop stops at the first point at or after `seconds`. An empty path gives 0, though
// parsed coins always have a point.
double ScenarioCoin::price_at(double seconds) const {
  if (path.empty()) return 0.0;
  if (seconds <= path.front().at_seconds) return path.front().price;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const PricePoint& before = path[i - 1];
    const PricePoint& after = path[i];
    if (seconds <= after.at_seconds) {
      const double share = (seconds - before.at_seconds) / (after.at_seconds - before.at_seconds);
      // Ten significant digits: 1.88, not 1.8800000000000001, in tickers and candles.
      return std::stod(fmt::format("{:.10g}", before.price + (after.price - before.price) * share));
    }
  }
  return path.back().price;
}

// Starts from the prices at both ends and widens with each path point strictly inside the
// interval. The path is straight between points, so these are the only possible extremes. With
// points (0,1), (60,3), (120,2), range(30,90) starts from 2 and 2.5, and the point at 60 lifts the
// high to 3.
std::pair<double, double> ScenarioCoin::range(double from, double to) const {
  double low = std::min(price_at(from), price_at(to));
  double high = std::max(price_at(from), price_at(to));
  for (const auto& point : path) {
    if (point.at_seconds > from && point.at_seconds < to) {
      low = std::min(low, point.price);
      high = std::max(high, point.price);
    }
  }
  return {low, high};
}

// Returns the first entry for the exchange, or nullptr. parse_scenario uses the null result to
// refuse a second entry for the same exchange.
const ScenarioExchange* Scenario::exchange(settings::Exchange wanted) const {
  const auto found = std::find_if(exchanges.begin(), exchanges.end(),
                                  [&](const ScenarioExchange& entry) { return entry.exchange == wanted; });
  return found == exchanges.end() ? nullptr : &*found;
}

// The trailing return covers values outside the enumerators, for which the switch alone would
// return nothing.
std::string_view to_text(Board board) {
  switch (board) {
    case Board::bithumb: return "bithumb";
    case Board::upbit: return "upbit";
    case Board::binance: return "binance";
  }
  return "?";
}

// Gives the same lowercase names that read_announcement accepts.
std::string_view to_text(AnnouncementKind kind) {
  switch (kind) {
    case AnnouncementKind::caution: return "caution";
    case AnnouncementKind::listing: return "listing";
    case AnnouncementKind::delisting: return "delisting";
  }
  return "?";
}

// Gives the same names that read_fault accepts, so messages quote what a scenario writes.
std::string_view to_text(FaultReply reply) {
  switch (reply) {
    case FaultReply::server_error: return "server_error";
    case FaultReply::too_many_requests: return "too_many_requests";
    case FaultReply::dropped: return "dropped";
    case FaultReply::served_then_dropped: return "served_then_dropped";
    case FaultReply::malformed_json: return "malformed_json";
    case FaultReply::timeout: return "timeout";
    case FaultReply::venue_error: return "venue_error";
  }
  return "?";
}

// Reads members in a fixed order, so with several problems the first one reported is the earliest
// in this order, not in the document. start defaults to immediately, and speed defaults to 1 and
// must be strictly positive.
Scenario parse_scenario(const ordered_json& document) {
  const Members members(document, "",
                        {"description", "start", "speed", "exchanges", "coins", "announcements", "faults", "telegram",
                         "strategy_options"});
  Scenario scenario;
  if (members.has("description")) scenario.description = members.text("description");
  scenario.start = members.choice<ClockStart>(
      "start", {{"immediately", ClockStart::immediately}, {"first_board_request", ClockStart::first_board_request}},
      ClockStart::immediately);
  scenario.speed = members.number("speed", 1.0, 0.0, true);

  const auto& exchanges = members.array("exchanges", false);
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    // Searches the entries already added, so of two entries for one exchange, the second is
    // reported.
    const std::string where = indexed("exchanges", i);
    ScenarioExchange exchange = read_exchange(exchanges[i], where);
    if (scenario.exchange(exchange.exchange) != nullptr) Members::fail(where + ".exchange", "named twice");
    scenario.exchanges.push_back(std::move(exchange));
  }
  const auto& coins = members.array("coins", false);
  for (std::size_t i = 0; i < coins.size(); ++i) {
    // Coins are told apart by ticker alone; the second coin with a known ticker is refused.
    ScenarioCoin coin = read_coin(coins[i], indexed("coins", i));
    for (const auto& known : scenario.coins) {
      if (known.coin == coin.coin) Members::fail(indexed("coins", i) + ".coin", "named twice");
    }
    scenario.coins.push_back(std::move(coin));
  }
  const auto& announcements = members.array("announcements", false);
  for (std::size_t i = 0; i < announcements.size(); ++i) {
    scenario.announcements.push_back(read_announcement(announcements[i], indexed("announcements", i)));
  }
  const auto& faults = members.array("faults", false);
  for (std::size_t i = 0; i < faults.size(); ++i)
    scenario.faults.push_back(read_fault(faults[i], indexed("faults", i)));
  // Each Telegram member falls back to the TelegramBot default on its own, so giving only chat_id
  // keeps the default token. A token containing "/" is refused.
  if (members.has("telegram")) {
    const Members telegram(members.required("telegram"), "telegram", {"token", "chat_id"});
    scenario.telegram.token = telegram.text("token", scenario.telegram.token);
    if (scenario.telegram.token.find('/') != std::string::npos) Members::fail("telegram.token", "a token has no /");
    scenario.telegram.chat_id = telegram.text("chat_id", scenario.telegram.chat_id);
  }
  if (members.has("strategy_options")) {
    scenario.strategy_options = read_strategy_options(members.required("strategy_options"), "strategy_options");
  }
  return scenario;
}

// A file that cannot be read and text that is not JSON both become a ScenarioError prefixed with
// the file path, so callers catch one type for every failure.
Scenario load_scenario(const std::filesystem::path& path) {
  const auto text = core::read_file_text(path);
  if (!text) throw ScenarioError(fmt::format("{}: cannot be read", path.string()));
  auto document = core::parse_json_text<ordered_json>(*text);
  if (!document.value) throw ScenarioError(fmt::format("{}: not valid JSON ({})", path.string(), document.error));
  return parse_scenario(*document.value);
}

}  // namespace kestovan::sim
