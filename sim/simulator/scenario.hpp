#pragma once
// A scenario of kestovan-sim: which key sets, balances and contracts the simulated
// exchanges hold, which announcements appear on which board and when, how each coin's price
// moves, which calls the exchanges fail, and what the program's state directory gets for a
// demo. The file format is documented in the README ("Simulating the outside services").
//
// Times are offsets in seconds of the scenario's own clock, which starts with the simulator
// or at the first request any board receives, and runs `speed` times as fast as the wall
// clock. A scenario is a plain value, checked completely when it is read: a ScenarioError
// names the first bad member by its path ("announcements[1].kind: …").

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/strategy_timing.hpp"
#include "settings/vocabulary.hpp"

namespace kestovan::sim {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ClockStart {
  immediately,          // the scenario clock starts with the simulator
  first_board_request,  // at the first request any board receives (the program's first poll)
};

struct KeySet {
  std::string api_key;
  std::string secret;
  std::string passphrase;  // Bitget only, required there
  bool operator==(const KeySet&) const = default;
};

struct ScenarioExchange {
  settings::Exchange exchange = settings::Exchange::BYBIT;
  std::vector<KeySet> keys;  // every key set the exchange accepts
  double balance_usdt = 1000.0;
  // Market orders fill this many basis points worse than the last price.
  double slippage_bps = 5.0;
  bool operator==(const ScenarioExchange&) const = default;
};

struct PricePoint {
  double at_seconds = 0.0;
  double price = 0.0;
  bool operator==(const PricePoint&) const = default;
};

// One coin listed on some exchanges ("XRP" → XRPUSDT on Bitget and Bybit, XRP_USDT on
// Gate), with one price path for all of them: straight lines between the points (to ten
// significant digits), the first price before the first point, the last after the last.
struct ScenarioCoin {
  std::string coin;
  std::vector<settings::Exchange> exchanges;
  std::vector<PricePoint> path;  // at least one point, times strictly rising
  bool operator==(const ScenarioCoin&) const = default;

  double price_at(double seconds) const;
  // (lowest, highest) price within [from, to].
  std::pair<double, double> range(double from, double to) const;
};

enum class Board { bithumb, upbit, binance };
enum class AnnouncementKind { caution, listing, delisting };

struct Announcement {
  Board board = Board::bithumb;
  AnnouncementKind kind = AnnouncementKind::caution;
  std::string coin;
  std::string name;  // the coin's Korean name in the title; the ticker when not given
  double at_seconds = 0.0;
  // Listings: the trading start, in minutes after the announcement (Upbit writes whole
  // hours only: its start is the next whole hour at or after that).
  double trading_start_after_minutes = 0.0;
  // Delistings: when the delisting takes effect, in hours after the announcement.
  double delisting_after_hours = 24.0;
  std::optional<std::string> title;  // replaces the board's usual title
  bool operator==(const Announcement&) const = default;
};

enum class FaultReply {
  server_error,         // 503 with an HTML page
  too_many_requests,    // 429 in the venue's own shape
  dropped,              // the connection closes without an answer
  served_then_dropped,  // the call takes effect (an order fills), its answer is lost
  malformed_json,       // 200 with a body cut in the middle
  timeout,              // 504 after `delay_seconds`, longer than the program waits
  venue_error,          // the venue's failure envelope with `code` and `message`
};

struct Fault {
  settings::Exchange exchange = settings::Exchange::BYBIT;
  std::string path;  // the exact request path, e.g. /v5/order/create
  FaultReply reply = FaultReply::server_error;
  int count = 1;  // the next `count` calls of the path
  double at_seconds = 0.0;
  double delay_seconds = 30.0;  // timeout only
  std::string code;             // venue_error only
  std::string message;          // venue_error only
  bool gate_futures_host = false;
  bool operator==(const Fault&) const = default;
};

struct TelegramBot {
  std::string token = "7000000001:AAH-kestovan-sim";  // the one token the simulated Bot API accepts
  std::string chat_id = "1000001";
  bool operator==(const TelegramBot&) const = default;
};

struct Scenario {
  std::string description;
  ClockStart start = ClockStart::immediately;
  double speed = 1.0;
  std::vector<ScenarioExchange> exchanges;
  std::vector<ScenarioCoin> coins;
  std::vector<Announcement> announcements;
  std::vector<Fault> faults;
  TelegramBot telegram;
  // The program's strategy options in a demo state directory: the defaults with the
  // members the scenario gives.
  settings::StrategyTiming strategy_options;
  bool operator==(const Scenario&) const = default;

  const ScenarioExchange* exchange(settings::Exchange exchange) const;
};

std::string_view to_text(Board board);
std::string_view to_text(AnnouncementKind kind);
std::string_view to_text(FaultReply reply);

// Throws ScenarioError naming the first bad member.
Scenario parse_scenario(const nlohmann::ordered_json& document);
// Throws ScenarioError also for a file that cannot be read or is no JSON.
Scenario load_scenario(const std::filesystem::path& path);

}  // namespace kestovan::sim
