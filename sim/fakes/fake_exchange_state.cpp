/*
 * Keeps the trading state that the fake venues share: a keyring of API keys, a book of positions,
 * prices, triggers, resting limits and orders, candle series and queued canned replies.
 * FakeExchangeState wraps the book and keyring behind one mutex, and every accessor returns
 * copies. Price changes drive the book: set_price fills resting limits, fires triggers and closes
 * positions into closed records. private_route builds the HTTP handler for a private path: it
 * takes the lock, tries an early reply, authenticates, then passes the request to answer_private
 * with the given handler.
 */
#include "fakes/fake_exchange_state.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "fakes/fake_venue_helpers.hpp"

namespace kestovan::fakes {

using nlohmann::ordered_json;
using namespace fake_support;

// ---- Keys and accounts of the private interfaces -------------------------------------------

double FakeUsdtAccount::available() const { return std::max(0.0, equity() - position_margin - order_margin); }

// Any key already held with the same api_key is dropped before the new one is appended, so the
// last add wins and find never meets duplicates.
void FakeKeyring::add(FakeApiKey key) {
  std::erase_if(keys_, [&](const FakeApiKey& known) { return known.api_key == key.api_key; });
  keys_.push_back(std::move(key));
}

// Linear search; the returned pointer points into keys_ and holds only until the next add, which
// erases and pushes into that vector.
const FakeApiKey* FakeKeyring::find(std::string_view api_key) const {
  const auto found =
      std::find_if(keys_.begin(), keys_.end(), [&](const FakeApiKey& key) { return key.api_key == api_key; });
  return found == keys_.end() ? nullptr : &*found;
}

// Each refusal is kept as "METHOD path: why", the form auth_refusals hands back.
void FakeKeyring::note_refusal(const RecordedRequest& request, std::string_view why) {
  refusals_.push_back(fmt::format("{} {}: {}", request.method, request.path, why));
}

// ---- Positions, prices and triggers --------------------------------------------------------

std::optional<double> FakeBook::price(const std::string& symbol) const {
  // Empty for a symbol that was never priced; open and market_fill then fall back to 0.
  const auto found = prices_.find(symbol);
  return found == prices_.end() ? std::nullopt : std::optional<double>(found->second);
}

// Resting limits are checked before triggers. A trigger that fires but cannot execute at this
// price joins resting_ only after that pass, so it fills on a later set_price. Example: a short's
// stop fires at 101 with execute price 99; it rests until a price of 99 or less arrives.
void FakeBook::set_price(const std::string& symbol, double price) {
  prices_[symbol] = price;
  // A resting limit that closes a short buys at or below its price; one closing a long sells
  // at or above it.
  std::vector<FakeTrigger> filled;
  std::erase_if(resting_, [&](const FakeTrigger& limit) {
    const bool fills = limit.side == "short" ? price <= limit.execute_price : price >= limit.execute_price;
    // The fill test runs for every symbol, but only limits on this symbol are collected and
    // erased.
    if (limit.symbol == symbol && fills) filled.push_back(limit);
    return limit.symbol == symbol && fills;
  });
  for (const auto& limit : filled) {
    // The whole remaining position closes at the limit's own price, not at the new price.
    reduce(limit.symbol, limit.side, size(limit.symbol, limit.side), limit.execute_price, "limit");
  }
  std::vector<FakeTrigger> fired;
  std::erase_if(triggers_, [&](const FakeTrigger& trigger) {
    const bool reached = trigger.fires_rising ? price >= trigger.trigger_price : price <= trigger.trigger_price;
    if (trigger.symbol == symbol && reached) fired.push_back(trigger);
    return trigger.symbol == symbol && reached;
  });
  // Fired triggers were copied out first, so an earlier close that erases a later trigger's
  // position leaves the later reduce finding nothing and returning 0.
  for (auto& trigger : fired) {
    // An execute price of 0 marks a market trigger, which always executes.
    const bool marketable = trigger.execute_price == 0.0 ||
                            (trigger.side == "short" ? price <= trigger.execute_price : price >= trigger.execute_price);
    if (marketable) {
      // A trigger closes at the price that reached it.
      reduce(trigger.symbol, trigger.side, size(trigger.symbol, trigger.side), price, trigger.kind);
    } else {
      resting_.push_back(trigger);
    }
  }
}

// 0 when the symbol has no position on that side.
double FakeBook::size(const std::string& symbol, const std::string& side) const {
  for (const auto& position : positions_) {
    if (position.symbol == symbol && position.side == side) return position.size;
  }
  return 0.0;
}

void FakeBook::open(const std::string& symbol, const std::string& side, double size, std::optional<double> fill_price) {
  // Zero, negative and NaN sizes are ignored; the negated test also catches NaN.
  if (!(size > 0.0)) return;
  const double fill = fill_price ? *fill_price : price(symbol).value_or(0.0);
  for (auto& position : positions_) {
    if (position.symbol == symbol && position.side == side) {
      // Entry is the size-weighted average: 2 at 100 plus 1 at 130 gives (200 + 130) / 3 = 110.
      position.entry_price = (position.entry_price * position.size + fill * size) / (position.size + size);
      position.size += size;
      return;
    }
  }
  // A new position starts with nothing closed and is stamped with the book's clock.
  positions_.push_back({symbol, side, size, fill, now_ms(), 0.0, 0.0});
}

std::int64_t FakeBook::now_ms() const { return clock_ ? clock_() : fake_support::now_ms(); }

// Reduces by at most the position's size and returns the amount taken off. The exit price averages
// every partial close: 1 at 110 then 1 at 120 gives 115.
double FakeBook::reduce(const std::string& symbol, const std::string& side, double size, double price,
                        const std::string& closed_by) {
  for (auto position = positions_.begin(); position != positions_.end(); ++position) {
    if (position->symbol != symbol || position->side != side) continue;
    const double reduced = std::min(size, position->size);
    position->size -= reduced;
    position->closed_size += reduced;
    position->closed_value += reduced * price;
    // The 1e-12 tolerance treats floating leftovers of repeated subtraction as a closed position.
    if (position->size <= 1e-12) {
      const double exit_price = position->closed_size > 0.0 ? position->closed_value / position->closed_size : price;
      closed_.push_back({symbol, side, position->closed_size, position->entry_price, exit_price,
                         position->opened_at_ms, now_ms(), closed_by});
      // The function returns right after this erase, so the invalidated iterator is never
      // advanced.
      positions_.erase(position);
      const auto same = [&](const FakeTrigger& trigger) {
        return trigger.with_position && trigger.symbol == symbol && trigger.side == side;
      };
      // Only triggers and limits tied to the position (with_position) go with it; the others stay.
      std::erase_if(triggers_, same);
      std::erase_if(resting_, same);
    }
    return reduced;
  }
  return 0.0;
}

std::vector<FakePosition> FakeBook::positions() const { return positions_; }

void FakeBook::set_depth(const std::string& symbol, double quantity, double price) {
  depth_[symbol] = {quantity, price};
}

// A depth set for the symbol caps the filled quantity at that depth and fills at its fixed price
// without slippage. Otherwise the whole size fills at the last price moved against the taker: last
// 100 with slippage 0.001 buys at 100.1 and sells at 99.9.
std::pair<double, double> FakeBook::market_fill(const std::string& symbol, double size, bool buys) const {
  if (const auto thin = depth_.find(symbol); thin != depth_.end()) {
    return {std::min(size, thin->second.first), thin->second.second};
  }
  const double last = price(symbol).value_or(0.0);
  // Rounded to 8 decimals as the venues write prices.
  const double slipped = last * (buys ? 1.0 + slippage_ : 1.0 - slippage_);
  return {size, std::round(slipped * 1e8) / 1e8};
}

void FakeBook::record(FakeOrder order) {
  // The delay is copied when the order is recorded, so a later set_lookup_delay changes only later
  // orders.
  order.hidden_lookups = lookup_delay_;
  orders_.push_back(std::move(order));
}

// Matches the exchange id or the client id; an empty id matches nothing. While an order is hidden,
// each lookup uses up one miss and returns null, so a delay of 2 gives two misses and then the
// order.
const FakeOrder* FakeBook::look_up(const std::string& id) {
  const auto found = std::find_if(orders_.begin(), orders_.end(), [&](const FakeOrder& order) {
    return !id.empty() && (order.id == id || order.client_id == id);
  });
  if (found == orders_.end()) return nullptr;
  if (found->hidden_lookups > 0) {
    --found->hidden_lookups;
    return nullptr;
  }
  return &*found;
}

void FakeBook::add_trigger(FakeTrigger trigger) { triggers_.push_back(std::move(trigger)); }

// Walks newest first, in reverse of the order in which positions closed. Both time bounds are
// inclusive, and an empty symbol selects every symbol.
std::vector<FakeClosedPosition> closed_between(const std::vector<FakeClosedPosition>& closed,
                                               const std::string& symbol, std::int64_t from_ms, std::int64_t to_ms) {
  std::vector<FakeClosedPosition> rows;
  for (auto record = closed.rbegin(); record != closed.rend(); ++record) {
    if (!symbol.empty() && record->symbol != symbol) continue;
    if (record->closed_at_ms < from_ms || record->closed_at_ms > to_ms) continue;
    rows.push_back(*record);
  }
  return rows;
}

// A long gains when exit exceeds entry; a short's sign is flipped: entry 100, exit 90, size 2
// gives 20.
double closed_pnl(const FakeClosedPosition& position) {
  const double move = position.exit_price - position.entry_price;
  return (position.side == "long" ? move : -move) * position.size;
}

// ---- Candle series ------------------------------------------------------------------------

std::vector<FakeCandle> candles_from_prices(std::int64_t first_open_time, const std::vector<double>& closes) {
  // Each candle opens at the previous close, and the first opens at its own close. High and low
  // are padded by 0.1%, open times step by 60 per index, and volume is 1000 plus the index.
  std::vector<FakeCandle> candles;
  candles.reserve(closes.size());
  double previous = closes.empty() ? 0.0 : closes.front();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double close = closes[i];
    const double open = previous;
    candles.push_back({first_open_time + static_cast<std::int64_t>(i) * 60, open, std::max(open, close) * 1.001,
                       std::min(open, close) * 0.999, close, 1000.0 + static_cast<double>(i)});
    previous = close;
  }
  return candles;
}

std::vector<FakeCandle> minute_candles(std::int64_t first_open_time, int count, double first_close, double step) {
  std::vector<double> closes;
  // A negative count is clamped to zero and yields no candles.
  closes.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) closes.push_back(first_close + step * i);
  return candles_from_prices(first_open_time, closes);
}

// A status-0 reply takes up a queue slot but makes take return nothing, so the real handler
// answers that request.
Reply QueuedReplies::pass_through() {
  Reply reply;
  reply.status = 0;  // no real answer has status 0
  return reply;
}

Reply QueuedReplies::served_then(Reply answer) {
  answer.serve_first = true;
  return answer;
}

Reply QueuedReplies::served_then_dropped() { return served_then(Reply::dropped()); }

void QueuedReplies::add(const std::string& path, std::vector<Reply> replies) {
  // Replies are appended behind any still queued for the path.
  auto& queue = queued_[path];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

std::optional<Reply> QueuedReplies::take(const std::string& path) {
  auto found = queued_.find(path);
  if (found == queued_.end() || found->second.empty()) {
    found = std::find_if(queued_.begin(), queued_.end(), [&](const auto& queue) {
      const std::string& key = queue.first;
      return !queue.second.empty() && key.ends_with('*') && path.starts_with(key.substr(0, key.size() - 1));
    });
  }
  if (found == queued_.end()) return std::nullopt;
  Reply reply = std::move(found->second.front());
  found->second.pop_front();
  // A pass-through is used up here unless it is set to drop the connection.
  if (reply.status == 0 && !reply.drop_connection) return std::nullopt;
  return reply;
}

// ---- Trading state shared by the three fakes ----
void FakeExchangeState::add_api_key(FakeApiKey key) {
  // Every accessor takes mutex_, the same lock the route handlers hold while serving, so tests
  // never see a half-served request.
  const std::lock_guard lock(mutex_);
  keys_.add(std::move(key));
}

void FakeExchangeState::set_account(const FakeUsdtAccount& account) {
  const std::lock_guard lock(mutex_);
  account_ = account;
}

FakeUsdtAccount FakeExchangeState::account() const {
  const std::lock_guard lock(mutex_);
  return account_;
}

std::vector<std::string> FakeExchangeState::auth_refusals() const {
  const std::lock_guard lock(mutex_);
  return keys_.refusals();
}

void FakeExchangeState::set_price(const std::string& symbol, double price) {
  const std::lock_guard lock(mutex_);
  book_.set_price(symbol, price);
}

void FakeExchangeState::set_position(const std::string& symbol, const std::string& side, double size) {
  const std::lock_guard lock(mutex_);
  book_.open(symbol, side, size);
}

void FakeExchangeState::set_depth(const std::string& symbol, double quantity, double price) {
  const std::lock_guard lock(mutex_);
  book_.set_depth(symbol, quantity, price);
}

double FakeExchangeState::position_size(const std::string& symbol, const std::string& side) const {
  const std::lock_guard lock(mutex_);
  return book_.size(symbol, side);
}

std::vector<FakePosition> FakeExchangeState::positions() const {
  const std::lock_guard lock(mutex_);
  return book_.positions();
}

std::vector<FakeTrigger> FakeExchangeState::triggers() const {
  const std::lock_guard lock(mutex_);
  return book_.triggers();
}

std::vector<FakeOrder> FakeExchangeState::orders() const {
  const std::lock_guard lock(mutex_);
  return book_.orders();
}

void FakeExchangeState::set_slippage(double fraction) {
  const std::lock_guard lock(mutex_);
  book_.set_slippage(fraction);
}

void FakeExchangeState::set_clock(std::function<std::int64_t()> now_ms) {
  const std::lock_guard lock(mutex_);
  book_.set_clock(std::move(now_ms));
}

std::vector<FakeClosedPosition> FakeExchangeState::closed_positions() const {
  const std::lock_guard lock(mutex_);
  return book_.closed_positions();
}

void FakeExchangeState::set_order_lookup_delay(int lookups) {
  const std::lock_guard lock(mutex_);
  book_.set_lookup_delay(lookups);
}

std::vector<FakeTrigger> FakeExchangeState::resting_limits() const {
  const std::lock_guard lock(mutex_);
  return book_.resting_limits();
}

void FakeExchangeState::set_contract_fields(const std::string& symbol, ordered_json fields) {
  const std::lock_guard lock(mutex_);
  contract_fields_[symbol] = std::move(fields);
}

void FakeExchangeState::set_candles(const std::string& symbol, std::vector<FakeCandle> candles) {
  // Sorting touches only the local copy, so it runs before the lock is taken.
  sort_by_time(candles);
  const std::lock_guard lock(mutex_);
  candles_[symbol] = std::move(candles);
}

void FakeExchangeState::set_page_overlap(int minutes) {
  const std::lock_guard lock(mutex_);
  overlap_minutes_ = minutes;
}

FakeHttpServer::Handler FakeExchangeState::private_route(KeyUse use, QueuedReplies& queued, PrivateHandler handler,
                                                         std::function<std::optional<Reply>()> early) {
  // The handler keeps a reference to queued and captures this, so both must outlive the server's
  // routes. The lock is held through early, authenticate and the handler. An early reply comes
  // before any key check. When authenticate returns no key, the refusal it filled in is sent back.
  return [this, use, &queued, handler = std::move(handler), early = std::move(early)](const RecordedRequest& request) {
    const std::lock_guard lock(mutex_);
    if (early) {
      if (auto reply = early()) return *reply;
    }
    Reply refusal;
    const FakeApiKey* key = authenticate(request, use, refusal);
    if (key == nullptr) return refusal;
    return answer_private(queued, request, [&] { return handler(request, *key); });
  };
}

}  // namespace kestovan::fakes
