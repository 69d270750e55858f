/*
 * Implements Gate's public market data: a retrying GET over two base hosts, JSON reading with 404
 * as absence, and a GateMarket that checks contracts and pages candles. gate_request tries
 * endpoints.gate, then endpoints.gate_futures, GATE_ATTEMPTS_PER_BASE times each, and calls
 * before_attempt before every try; GateMarket passes link_.before_request. GateMarket keeps three
 * caches: found_ (contracts confirmed one by one), missing_ (answers that were not a trading
 * contract) and listed_ (the full list, loaded once and seeded from found_). Candle paging walks
 * the range in spans of at most GATE_MAX_CANDLE_POINTS minutes and keeps only rows inside the
 * range.
 */
#include "market/gate_market.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "market/candle_pages.hpp"

namespace kestovan::market {

namespace {

using core::HttpResponse;
using core::RequestError;
using nlohmann::json;

// Reply fields handed to status_error and check_status to build the error text.
constexpr std::array<const char*, 3> TEXT_KEYS{"message", "detail", "label"};
constexpr std::int64_t MINUTE_S = 60;

// A missing key throws through malformed. A key present with a null value is returned as is and
// left to the reader that receives it.
const json& member_of(const json& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end()) malformed(fmt::format("row without \"{}\"", key), row);
  return *found;
}

// {"t": open time s, "o", "h", "l", "c", …}
std::pair<std::int64_t, Candle> read_row(const json& row) {
  // The raw epoch seconds are returned beside the candle, so the caller can compare against the
  // range without converting back.
  if (!row.is_object()) malformed("row", row);
  const std::int64_t open_s = read_epoch(member_of(row, "t"), "open time");
  return {open_s, Candle{core::from_epoch_seconds(open_s), read_real(member_of(row, "o"), "open"),
                         read_real(member_of(row, "h"), "high"), read_real(member_of(row, "l"), "low"),
                         read_real(member_of(row, "c"), "close")}};
}

bool not_delisting(const json& contract) {
  const auto flag = contract.find("in_delisting");
  // Absent, null or false counts as not delisting. true, or a value of any other type such as a
  // string, counts as delisting.
  return flag == contract.end() || flag->is_null() || (flag->is_boolean() && !flag->get<bool>());
}

bool tradable(const json& contract) {
  // A non-object entry fails, as does a missing status or any status other than "trading".
  return contract.is_object() && text_member(contract, "status") == "trading" && not_delisting(contract);
}

}  // namespace

HttpResponse gate_request(core::HttpSession& session, core::Sleeper& sleeper, const core::Endpoints& endpoints,
                          std::string_view path, const core::Fields& params, std::chrono::milliseconds timeout,
                          const std::function<void()>& before_attempt) {
  std::string relative(path);
  // Example: "x" becomes "/x", and an empty path becomes "/", so base + relative always has a
  // single separator.
  if (relative.empty() || relative.front() != '/') relative.insert(relative.begin(), '/');

  std::optional<HttpResponse> last_reply;
  std::optional<RequestError> last_failure;
  for (const std::string* base : {&endpoints.gate, &endpoints.gate_futures}) {
    const std::string url = *base + relative;
    for (int attempt = 1; attempt <= GATE_ATTEMPTS_PER_BASE; ++attempt) {
      if (before_attempt) before_attempt();
      try {
        HttpResponse response = session.get(url, params, timeout);
        // Statuses 2xx and 3xx return at once, and so does 404, so callers can read absence. Every
        // other status is retried.
        if ((response.status >= 200 && response.status < 400) || response.status == 404) return response;
        last_reply = std::move(response);
      } catch (const RequestError& error) {
        last_failure = error;
      }
      // Pauses grow linearly, step × 1, step × 2, and so on. There is no pause after a base's last
      // attempt, so the switch to the second base is immediate.
      if (attempt < GATE_ATTEMPTS_PER_BASE) sleeper.sleep_for(GATE_RETRY_PAUSE_STEP * attempt);
    }
  }
  // Only the latest reply and the latest transport error survive. A bad status reply wins over a
  // transport error when both occurred.
  if (last_reply) throw status_error(*last_reply, TEXT_KEYS);
  if (last_failure) throw *last_failure;
  // Reached only when no attempt ran at all, that is, when GATE_ATTEMPTS_PER_BASE is below 1.
  throw RequestError(core::RequestErrorKind::connection, "Gate API 요청 실패");
}

std::optional<json> gate_get_json(core::HttpSession& session, core::Sleeper& sleeper, const core::Endpoints& endpoints,
                                  std::string_view path, const core::Fields& params, std::chrono::milliseconds timeout,
                                  const std::function<void()>& before_attempt) {
  const HttpResponse response = gate_request(session, sleeper, endpoints, path, params, timeout, before_attempt);
  // Other statuses reaching here already passed gate_request's filter; check_status runs before
  // the body is parsed.
  if (response.status == 404) return std::nullopt;
  check_status(response, TEXT_KEYS);
  return response.json();
}

std::optional<json> GateMarket::get_json(std::string_view path, const core::Fields& params,
                                         std::chrono::milliseconds timeout) {
  // The lambda runs before every attempt, retries included, so each retry goes through
  // link_.before_request again.
  return gate_get_json(link_.session, link_.sleeper, link_.endpoints, path, params, timeout,
                       [this] { link_.before_request(); });
}

const std::set<std::string>& GateMarket::contracts() {
  // listed_ is set once and never reset, so the full list is requested at most once per
  // GateMarket, even when that request failed.
  if (listed_) return *listed_;
  // Contracts already found trading one by one stay known.
  listed_ = found_;
  std::optional<json> body;
  try {
    body = get_json(GATE_CONTRACTS_PATH, {}, link_.timeouts.contracts);
  } catch (const RequestError&) {
    // A failed request leaves found_'s copy as the cached list; it is empty when nothing was
    // confirmed yet.
    return *listed_;
  }
  if (!body || !body->is_array()) return *listed_;
  for (const auto& contract : *body) {
    if (!tradable(contract)) continue;
    // Entries without a readable name are skipped.
    if (auto name = text_member(contract, "name")) listed_->insert(std::move(*name));
  }
  return *listed_;
}

bool GateMarket::has_contract(const std::string& market) {
  // Contracts confirmed earlier, or present in a loaded list, need no request.
  if (found_.contains(market) || (listed_ && listed_->contains(market))) return true;
  // missing_ is never cleared, so a contract listed later stays missing for this object's
  // lifetime.
  if (missing_.contains(market)) return false;

  std::optional<json> contract;
  try {
    // The market name is URL-encoded into the path, and the reply's name must still equal it
    // exactly before it counts.
    contract =
        get_json(std::string(GATE_CONTRACTS_PATH) + "/" + core::url_encode(market), {}, link_.timeouts.contracts);
  } catch (const RequestError&) {
    return false;  // not remembered: the next call asks again
  }
  // A 404 (absent) reads as "no such contract".
  if (contract && tradable(*contract) && text_member(*contract, "name") == market) {
    found_.insert(market);
    if (listed_) listed_->insert(market);
    return true;
  }
  // A 404, a non-tradable reply or a mismatched name is remembered; transport failures above are
  // not.
  missing_.insert(market);
  return false;
}

std::vector<Candle> GateMarket::fetch_candles(const std::string& market, core::DateTime start, core::DateTime end) {
  const std::int64_t start_s = core::epoch_seconds(start);
  const std::int64_t end_s = core::epoch_seconds(end);
  // Each span covers GATE_MAX_CANDLE_POINTS minute points, counting both ends, so `to` lies
  // (points − 1) minutes after cursor.
  constexpr std::int64_t max_span_s = (GATE_MAX_CANDLE_POINTS - 1) * MINUTE_S;

  std::vector<KeyedCandle> rows = reserve_rows(end_s - start_s, MINUTE_S);
  std::int64_t cursor = start_s;
  while (cursor <= end_s) {
    const std::int64_t to = std::min(end_s, cursor + max_span_s);
    const auto page = get_json(
        GATE_CANDLES_PATH,
        {{"contract", market}, {"from", std::to_string(cursor)}, {"to", std::to_string(to)}, {"interval", "1m"}},
        link_.timeouts.candles);
    // A 404 or a non-array body ends paging with the rows gathered so far, without throwing.
    if (!page || !page->is_array()) break;
    if (page->empty()) {
      // Nothing in this span. When the span was cut short of the end, the range goes on
      // (a contract listed in the middle of the range); otherwise nothing newer exists.
      if (to >= end_s) break;
      cursor = to + MINUTE_S;
      link_.between_pages(CANDLE_PAGE_PAUSE);
      continue;
    }

    // latest starts at cursor, so a page holding only older rows still moves the cursor forward by
    // one minute.
    std::int64_t latest = cursor;
    for (const auto& row : *page) {
      auto [open_s, candle] = read_row(row);
      latest = std::max(latest, open_s);
      // Rows outside [start_s, end_s] still advance latest but are not kept.
      if (open_s >= start_s && open_s <= end_s) rows.push_back({open_s, candle});
    }
    // Paging stops when the newest row opens within one minute of end_s. Example: with end 10:30,
    // a page whose newest row is 10:29 ends the walk.
    if (latest >= end_s - MINUTE_S) break;
    // The next page starts one minute after the newest row seen, not after `to`, so a page the
    // exchange cut short is continued.
    cursor = latest + MINUTE_S;
    link_.between_pages(CANDLE_PAGE_PAUSE);
  }
  return sorted_unique(rows);
}

}  // namespace kestovan::market
