#include "journal/journal_store.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

using TextField = std::string JournalEntry::*;
using RealField = std::optional<double> JournalEntry::*;
using IntField = std::optional<int> JournalEntry::*;

struct FieldDef {
  std::string_view name;
  std::variant<TextField, RealField, IntField> member;
  bool required = false;
  bool written_when_empty = true;
};

const std::array<FieldDef, 34> FIELDS{{
    {"id", &JournalEntry::id, true},
    {"mode", &JournalEntry::mode, true},
    {"source", &JournalEntry::source, true},
    {"status", &JournalEntry::status, true},
    {"strategy_id", &JournalEntry::strategy_id, true},
    {"notice_id", &JournalEntry::notice_id},
    {"notice_title", &JournalEntry::notice_title},
    {"notice_source", &JournalEntry::notice_source},
    {"notice_published_at", &JournalEntry::notice_published_at},
    {"symbol", &JournalEntry::symbol},
    {"exchange", &JournalEntry::exchange},
    {"market", &JournalEntry::market},
    {"side", &JournalEntry::side},
    {"entry_time", &JournalEntry::entry_time},
    {"exit_time", &JournalEntry::exit_time},
    {"entry_price", &JournalEntry::entry_price},
    {"exit_price", &JournalEntry::exit_price},
    {"exit_reason", &JournalEntry::exit_reason},
    {"return_pct", &JournalEntry::return_pct},
    {"margin_usdt", &JournalEntry::margin_usdt},
    {"leverage", &JournalEntry::leverage},
    {"notional_usdt", &JournalEntry::notional_usdt},
    {"quantity", &JournalEntry::quantity},
    {"tp_price", &JournalEntry::tp_price},
    {"sl_price", &JournalEntry::sl_price},
    {"order_id", &JournalEntry::order_id},
    {"weight_label", &JournalEntry::weight_label},
    {"message", &JournalEntry::message},
    {"created_at", &JournalEntry::created_at},
    {"closed_at", &JournalEntry::closed_at},
    {"notice_seen_at", &JournalEntry::notice_seen_at, false, false},
    {"scheduled_at", &JournalEntry::scheduled_at, false, false},
    {"order_sent_at", &JournalEntry::order_sent_at, false, false},
    {"order_answered_at", &JournalEntry::order_answered_at, false, false},
}};

// The process-wide lock of every read-modify-write of a journal file.
std::mutex& journal_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string now_text() { return core::to_iso(core::now_kst()); }

std::invalid_argument field_error(std::string_view name, std::string_view why) {
  return std::invalid_argument(fmt::format("매매일지 항목의 {} 값이 올바르지 않습니다: {}", name, why));
}

void require_price(const JournalEntry& entry, RealField field, std::string_view name) {
  const auto& value = entry.*field;
  if (value && !(*value > 0.0)) throw field_error(name, "0보다 큰 가격이어야 합니다");
}

// The file as read: usable entries, and in their places the elements the program cannot
// use, kept as they were so a rewrite does not lose them.
struct JournalDocument {
  std::vector<std::variant<JournalEntry, ordered_json>> items;
  std::size_t unusable = 0;

  std::vector<JournalEntry> entries() const {
    std::vector<JournalEntry> out;
    out.reserve(items.size());
    for (const auto& item : items) {
      if (const auto* entry = std::get_if<JournalEntry>(&item)) out.push_back(*entry);
    }
    return out;
  }

  JournalEntry* find(std::string_view entry_id) {
    for (auto& item : items) {
      if (auto* entry = std::get_if<JournalEntry>(&item); entry && entry->id == entry_id) return entry;
    }
    return nullptr;
  }
};

JournalDocument read_document(const fs::path& path) {
  JournalDocument document;
  const auto root = core::read_json_file(path);
  if (!root) return document;
  const ordered_json* list = nullptr;
  if (root->is_object()) {
    if (auto found = root->find("entries"); found != root->end() && found->is_array()) list = &*found;
  } else if (root->is_array()) {
    list = &*root;
  }
  if (!list) return document;

  const std::string read_at = now_text();
  document.items.reserve(list->size());
  for (const auto& element : *list) {
    try {
      if (!element.is_object()) throw std::invalid_argument("not an object");
      document.items.emplace_back(entry_from_json(element, read_at));
    } catch (const std::invalid_argument&) {
      document.items.emplace_back(element);
      ++document.unusable;
    }
  }
  return document;
}

void write_document(const fs::path& path, const JournalDocument& document) {
  ordered_json list = ordered_json::array();
  for (const auto& item : document.items) {
    if (const auto* entry = std::get_if<JournalEntry>(&item)) {
      list.push_back(entry_to_json(*entry));
    } else {
      list.push_back(std::get<ordered_json>(item));
    }
  }
  ordered_json root = ordered_json::object();
  root["updated_at"] = now_text();
  root["entries"] = std::move(list);
  core::write_json_file_or_throw(path, root);
}

// The notice fields, symbol, side and times every engine entry takes from its signal.
JournalEntry entry_from_signal(const engine::TradeSignal& signal) {
  const auto& notice = signal.notice_event.notice;
  JournalEntry entry;
  entry.id = new_entry_id();
  entry.source = "notice_engine";
  entry.strategy_id = std::string(settings::to_text(signal.strategy_id));
  entry.notice_id = notice.id != 0 ? std::to_string(notice.id) : "";
  entry.notice_title = notice.title;
  entry.notice_source = signal.notice_event.resolved_source();
  entry.notice_published_at = notice.published_at;
  entry.symbol = signal.symbol;
  entry.side = std::string(settings::to_text(signal.side));
  entry.entry_time = core::to_iso(signal.entry_time);
  entry.exit_time = core::to_iso(signal.exit_deadline);
  entry.created_at = now_text();
  return entry;
}

// The order result's fields, shared by both live records.
void take_order_result(JournalEntry& entry, const exchange::ShortEntryResult& result, double margin_usdt, int leverage,
                       std::string_view weight_label) {
  entry.mode = "live";
  entry.status = result.ok ? "open" : "error";
  entry.exchange = std::string(settings::to_text(result.exchange));
  entry.market = result.market;
  entry.entry_price = result.entry_price;
  entry.quantity = result.quantity;
  entry.tp_price = result.tp_price;
  entry.sl_price = result.sl_price;
  entry.order_id = result.order_id;
  entry.message = result.message;
  entry.margin_usdt = margin_usdt;
  entry.leverage = leverage;
  entry.weight_label = std::string(weight_label);
  const bool has_estimate = result.estimated_notional_usdt && *result.estimated_notional_usdt != 0.0;
  entry.notional_usdt = has_estimate ? result.estimated_notional_usdt : result.notional_usdt;
}

}  // namespace

fs::path journal_path(const fs::path& state_dir) { return state_dir / JOURNAL_FILE_NAME; }

std::string JournalEntry::exchange_label() const { return settings::exchange_label(exchange); }

bool JournalEntry::is_closed() const { return status == "closed" && return_pct.has_value(); }

const std::array<std::string_view, 30>& journal_field_names() {
  static const auto names = [] {
    std::array<std::string_view, 30> out{};
    std::transform(FIELDS.begin(), FIELDS.begin() + out.size(), out.begin(),
                   [](const FieldDef& field) { return field.name; });
    return out;
  }();
  return names;
}

ordered_json entry_to_json(const JournalEntry& entry) {
  ordered_json object = ordered_json::object();
  for (const auto& field : FIELDS) {
    std::visit(
        [&](auto member) {
          const auto& value = entry.*member;
          if constexpr (std::is_same_v<decltype(member), TextField>) {
            if (field.written_when_empty || !value.empty()) object[std::string(field.name)] = value;
          } else if (!value) {
            object[std::string(field.name)] = nullptr;
          } else {
            if constexpr (std::is_same_v<decltype(member), RealField>) {
              if (!std::isfinite(*value)) throw field_error(field.name, "유한한 숫자가 아닙니다");
            }
            object[std::string(field.name)] = *value;
          }
        },
        field.member);
  }
  return object;
}

JournalEntry entry_from_json(const ordered_json& object, const std::string& created_at_default) {
  if (!object.is_object()) throw std::invalid_argument("매매일지 항목이 객체가 아닙니다");
  JournalEntry entry;
  entry.created_at = created_at_default;
  for (const auto& field : FIELDS) {
    const auto found = object.find(field.name);
    const bool missing = found == object.end() || found->is_null();
    if (missing) {
      if (field.required) throw field_error(field.name, "필수 항목이 없습니다");
      continue;
    }
    const ordered_json& value = *found;
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, TextField>) {
            if (!value.is_string()) throw field_error(field.name, "문자열이 아닙니다");
            entry.*member = value.template get<std::string>();
          } else if constexpr (std::is_same_v<Member, IntField>) {
            const auto number = core::json_exact_integer<int>(value);
            if (!number) throw field_error(field.name, "정수가 아닙니다");
            entry.*member = *number;
          } else {
            if (!value.is_number()) throw field_error(field.name, "숫자가 아닙니다");
            const double number = value.template get<double>();
            if (!std::isfinite(number)) throw field_error(field.name, "유한한 숫자가 아닙니다");
            entry.*member = number;
          }
        },
        field.member);
  }
  return entry;
}

std::string new_entry_id() {
  std::string hex = core::uuid4();
  std::erase(hex, '-');
  return core::to_lower_ascii(hex.substr(0, 12));
}

std::vector<JournalEntry> load_journal(const fs::path& path, const core::LogSink& log) {
  const JournalDocument document = read_document(path);
  if (document.unusable > 0) {
    log.error_line(fmt::format("[매매일지] 읽을 수 없는 항목 {}건은 제외했습니다 (파일에는 그대로 남습니다): {}",
                               document.unusable, path.string()));
  }
  return document.entries();
}

fs::path save_journal(const std::vector<JournalEntry>& entries, const fs::path& path) {
  JournalDocument document;
  document.items.assign(entries.begin(), entries.end());
  write_document(path, document);
  return path;
}

JournalEntry append_entry(const fs::path& path, JournalEntry entry) {
  std::lock_guard lock(journal_mutex());
  JournalDocument document = read_document(path);
  document.items.insert(document.items.begin(), entry);
  write_document(path, document);
  return entry;
}

std::optional<JournalEntry> update_entry(const fs::path& path, std::string_view entry_id, const ordered_json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("매매일지 변경 값은 객체여야 합니다");
  std::lock_guard lock(journal_mutex());
  JournalDocument document = read_document(path);
  JournalEntry* entry = document.find(entry_id);
  if (!entry) return std::nullopt;
  ordered_json object = entry_to_json(*entry);
  const auto& names = journal_field_names();
  for (const auto& [name, value] : fields.items()) {
    if (std::find(names.begin(), names.end(), name) != names.end()) object[name] = value;
  }
  JournalEntry updated = entry_from_json(object, entry->created_at);
  require_price(updated, &JournalEntry::entry_price, "entry_price");
  require_price(updated, &JournalEntry::exit_price, "exit_price");
  *entry = updated;
  write_document(path, document);
  return updated;
}

bool delete_entry(const fs::path& path, std::string_view entry_id) {
  std::lock_guard lock(journal_mutex());
  JournalDocument document = read_document(path);
  const auto removed = std::erase_if(document.items, [&](const auto& item) {
    const auto* entry = std::get_if<JournalEntry>(&item);
    return entry && entry->id == entry_id;
  });
  if (removed == 0) return false;
  write_document(path, document);
  return true;
}

void clear_journal(const fs::path& path) {
  std::lock_guard lock(journal_mutex());
  write_document(path, {});
}

std::optional<JournalEntry> close_entry(const fs::path& path, std::string_view entry_id, double exit_price,
                                        std::optional<std::string> exit_time, std::string_view exit_reason,
                                        CloseScope scope) {
  if (!std::isfinite(exit_price) || !(exit_price > 0.0)) return std::nullopt;
  std::lock_guard lock(journal_mutex());
  JournalDocument document = read_document(path);
  JournalEntry* entry = document.find(entry_id);
  if (!entry || !entry->entry_price || !(*entry->entry_price > 0.0)) return std::nullopt;
  if (scope == CloseScope::only_open && entry->status != "open") return std::nullopt;
  entry->status = "closed";
  entry->exit_price = exit_price;
  entry->exit_time = exit_time ? std::move(*exit_time) : now_text();
  entry->exit_reason = std::string(exit_reason);
  entry->return_pct = core::round_to_decimals(compute_return_pct(entry->side, *entry->entry_price, exit_price), 4);
  entry->closed_at = now_text();
  write_document(path, document);
  return *entry;
}

double compute_return_pct(std::string_view side, double entry_price, double exit_price) {
  if (!(entry_price > 0.0)) return 0.0;
  if (side == "short") return (entry_price - exit_price) / entry_price * 100.0;
  return (exit_price - entry_price) / entry_price * 100.0;
}

std::optional<double> compute_trade_pnl_usdt(const JournalEntry& entry) {
  if (!entry.is_closed()) return std::nullopt;
  const double leverage = entry.leverage && *entry.leverage != 0 ? *entry.leverage : 1.0;
  if (entry.margin_usdt && *entry.margin_usdt > 0.0) return *entry.margin_usdt * leverage * *entry.return_pct / 100.0;
  if (entry.notional_usdt && *entry.notional_usdt > 0.0) return *entry.notional_usdt * *entry.return_pct / 100.0;
  return std::nullopt;
}

JournalEntry record_paper_signal(const fs::path& path, const engine::TradeSignal& signal,
                                 const market::ExchangeMarket& market, const settings::StrategyTiming& timing) {
  JournalEntry entry = entry_from_signal(signal);
  entry.mode = "paper";
  entry.status = "open";
  entry.exchange = std::string(settings::to_text(market.exchange));
  entry.market = market.market;
  const auto [sl, tp] = timing.sl_tp_for(signal.strategy_id);
  entry.message = fmt::format("모의투자 진입 예정 · SL {}% / TP {}%", core::format_general(sl * 100.0),
                              core::format_general(tp * 100.0));
  return append_entry(path, std::move(entry));
}

JournalEntry record_live_notice_trade(const fs::path& path, const exchange::ShortEntryResult& result,
                                      const engine::TradeSignal& signal, double margin_usdt, int leverage,
                                      std::string_view weight_label, const EntryTimings& timings) {
  JournalEntry entry = entry_from_signal(signal);
  take_order_result(entry, result, margin_usdt, leverage, weight_label);
  entry.notice_seen_at = timings.notice_seen_at;
  entry.scheduled_at = timings.scheduled_at;
  entry.order_sent_at = timings.order_sent_at;
  entry.order_answered_at = timings.order_answered_at;
  return append_entry(path, std::move(entry));
}

JournalEntry record_live_short(const fs::path& path, const exchange::ShortEntryResult& result, std::string_view symbol,
                               double margin_usdt, int leverage, std::string_view weight_label,
                               std::string_view strategy_id, std::string_view notice_title) {
  JournalEntry entry;
  entry.id = new_entry_id();
  entry.source = "manual";
  entry.strategy_id = std::string(strategy_id);
  entry.notice_title = std::string(notice_title);
  entry.symbol = std::string(symbol);
  entry.side = "short";
  entry.entry_time = now_text();
  entry.created_at = entry.entry_time;
  take_order_result(entry, result, margin_usdt, leverage, weight_label);
  return append_entry(path, std::move(entry));
}

namespace {

// Counts of one bucket of entries; wins, losses and returns over the closed ones only.
struct Tally {
  int closed = 0;
  int open = 0;
  int wins = 0;
  int losses = 0;
  double total_return_pct = 0.0;

  void add(const JournalEntry& entry) {
    if (entry.status == "open") ++open;
    if (!entry.is_closed()) return;
    ++closed;
    wins += *entry.return_pct > 0.0;
    losses += *entry.return_pct < 0.0;
    total_return_pct += *entry.return_pct;
  }
  double win_rate() const { return closed > 0 ? static_cast<double>(wins) / closed * 100.0 : 0.0; }
  double avg_return_pct() const { return closed > 0 ? total_return_pct / closed : 0.0; }
  StrategyStats stats() const { return {closed, open, wins, losses, win_rate(), total_return_pct, avg_return_pct()}; }
};

}  // namespace

JournalSummary summarize_journal(const std::vector<JournalEntry>& entries) {
  Tally whole;
  std::vector<std::pair<std::string, Tally>> buckets;
  for (const auto& entry : entries) {
    whole.add(entry);
    auto bucket =
        std::find_if(buckets.begin(), buckets.end(), [&](const auto& item) { return item.first == entry.strategy_id; });
    if (bucket == buckets.end()) bucket = buckets.insert(buckets.end(), {entry.strategy_id, {}});
    bucket->second.add(entry);
  }
  const StrategyStats all = whole.stats();
  JournalSummary summary{static_cast<int>(entries.size()),
                         all.open,
                         all.count,
                         all.wins,
                         all.losses,
                         all.win_rate,
                         all.total_return_pct,
                         all.avg_return_pct,
                         {}};
  for (const auto& [id, tally] : buckets) summary.by_strategy.emplace_back(id, tally.stats());
  return summary;
}

std::vector<NoticeTradeRecord> notice_trade_records(const std::vector<JournalEntry>& entries) {
  std::vector<NoticeTradeRecord> records;
  for (const auto& entry : entries) {
    if (entry.status == "error" || entry.symbol.empty()) continue;
    if (entry.source != "notice_engine" && entry.notice_title.empty()) continue;
    records.push_back({entry.id, entry.notice_id, entry.notice_title, entry.notice_source, entry.notice_published_at,
                       entry.strategy_id, entry.symbol, entry.exchange, entry.side, entry.mode, entry.status,
                       entry.return_pct, entry.entry_time, entry.exit_time, entry.exit_reason});
  }
  auto key = [](const NoticeTradeRecord& record) {
    return std::tie(core::first_non_empty(record.notice_published_at, record.entry_time, record.exit_time),
                    record.notice_id, record.strategy_id);
  };
  std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
  return records;
}

std::vector<std::pair<std::string, double>> cumulative_returns(const std::vector<JournalEntry>& entries) {
  std::vector<const JournalEntry*> closed;
  for (const auto& entry : entries) {
    if (entry.is_closed()) closed.push_back(&entry);
  }
  auto key = [](const JournalEntry* entry) {
    return std::tie(
        core::first_non_empty(entry->notice_published_at, entry->exit_time, entry->closed_at, entry->created_at),
        entry->strategy_id);
  };
  std::stable_sort(closed.begin(), closed.end(), [&](const auto* a, const auto* b) { return key(a) < key(b); });
  std::vector<std::pair<std::string, double>> points;
  double running = 0.0;
  for (const auto* entry : closed) {
    running += *entry->return_pct;
    const std::string& title = core::first_non_empty(entry->notice_title, entry->symbol, entry->id);
    points.emplace_back(fmt::format("{} · {}", entry->strategy_id, core::utf8_truncate(title, 24)), running);
  }
  return points;
}

namespace {

// One CSV cell: quoted when it holds a separator, a quote or a line break; text that a
// spreadsheet would read as a formula gets a leading apostrophe.
std::string csv_text(const std::string& text) {
  std::string cell = text;
  if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos) cell.insert(0, "'");
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  return "\"" + core::replace_all(cell, "\"", "\"\"") + "\"";
}

}  // namespace

fs::path export_journal_csv(const std::vector<JournalEntry>& entries, const fs::path& path) {
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < FIELDS.size(); ++i) out += (i ? "," : "") + std::string(FIELDS[i].name);
  out += "\r\n";
  for (const auto& entry : entries) {
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      if (i) out += ',';
      std::visit(
          [&](auto member) {
            const auto& value = entry.*member;
            if constexpr (std::is_same_v<decltype(member), TextField>) {
              out += csv_text(value);
            } else if constexpr (std::is_same_v<decltype(member), IntField>) {
              if (value) out += std::to_string(*value);
            } else if (value) {
              out += core::shortest_decimal(*value);
            }
          },
          FIELDS[i].member);
    }
    out += "\r\n";
  }
  if (auto written = core::write_file_atomically(path, out); !written) throw core::FileWriteError(written.error);
  return path;
}

}  // namespace kestovan::journal
