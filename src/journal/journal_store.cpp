#include "journal/journal_store.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/csv.hpp"
#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "settings/config.hpp"
#include "settings/state_files.hpp"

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

// The journal's stamp of now: UTC+9 ISO text to the second, from the runtime's clock.
std::string now_text(core::Sleeper& clock) { return core::to_iso(core::to_kst(clock.now())); }

// Whether a text field goes into the entry object: most always, the timing fields only when
// they hold a time.
bool text_written(const FieldDef& field, const std::string& value) {
  return field.written_when_empty || !value.empty();
}

std::invalid_argument field_error(std::string_view name, std::string_view why) {
  return std::invalid_argument(fmt::format("매매일지 항목의 {} 값이 올바르지 않습니다: {}", name, why));
}

void require_price(const JournalEntry& entry, RealField field, std::string_view name) {
  const auto& value = entry.*field;
  if (value && !(*value > 0.0)) throw field_error(name, "0보다 큰 가격이어야 합니다");
}

// The file as read: the usable entries, and the elements the program cannot use, kept as
// they were so a rewrite puts them back in their places.
struct JournalDocument {
  std::vector<JournalEntry> entries;
  std::vector<std::pair<std::size_t, ordered_json>> kept;  // each after that many entries

  void push_front(JournalEntry entry) {
    entries.insert(entries.begin(), std::move(entry));
    for (auto& [before, element] : kept) ++before;
  }

  // Removes the entries `drop` picks; the kept elements stay where they were among the rest.
  template <typename Drop>
  void erase_if(Drop drop) {
    std::size_t next_kept = 0;
    std::size_t left = 0;
    for (std::size_t i = 0; i <= entries.size(); ++i) {
      while (next_kept < kept.size() && kept[next_kept].first == i) kept[next_kept++].first = left;
      if (i == entries.size()) break;
      if (drop(entries[i])) continue;
      if (left != i) entries[left] = std::move(entries[i]);
      ++left;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(left), entries.end());
  }
};

// One element of the entries array: a usable entry, or an element kept as it is.
using Element = std::variant<JournalEntry, ordered_json>;

Element element_from_tree(const ordered_json& element, const std::string& read_at) {
  try {
    if (!element.is_object()) throw std::invalid_argument("not an object");
    return entry_from_json(element, read_at);
  } catch (const std::invalid_argument&) {
    return element;
  }
}

void add_element(JournalDocument& document, Element element) {
  if (auto* entry = std::get_if<JournalEntry>(&element)) {
    document.entries.push_back(std::move(*entry));
  } else {
    document.kept.emplace_back(document.entries.size(), std::move(std::get<ordered_json>(element)));
  }
}

// The file read as one tree: the reading of text the scanner refuses.
// What a journal file holds: an object whose "entries" is an array, or the older form, an
// array that is empty or holds entry objects (among elements kept as they are). A file of
// another shape reads as empty and is kept aside before it is replaced.
bool is_journal_shape(const ordered_json& root) {
  if (root.is_object()) {
    const auto found = root.find("entries");
    return found != root.end() && found->is_array();
  }
  return root.is_array() && (root.empty() || std::any_of(root.begin(), root.end(), [](const ordered_json& element) {
                               return element.is_object();
                             }));
}

JournalDocument tree_document(const fs::path& path, const std::string& read_at) {
  JournalDocument document;
  const auto text = core::read_file_text(path);
  const auto root = text ? core::parse_json_text<ordered_json>(*text).value : std::nullopt;
  if (!root || !is_journal_shape(*root)) return document;
  const ordered_json* list = root->is_object() ? &(*root)["entries"] : &*root;
  document.entries.reserve(list->size());
  for (const auto& element : *list) add_element(document, element_from_tree(element, read_at));
  return document;
}

// The index in FIELDS of `key`, FIELDS.size() for a key that is no field. Files list the
// fields in order, so the one after the previous is tried first.
std::size_t field_index(std::string_view key, std::size_t expected) {
  if (expected < FIELDS.size() && FIELDS[expected].name == key) return expected;
  const auto found =
      std::find_if(FIELDS.begin(), FIELDS.end(), [&](const FieldDef& field) { return field.name == key; });
  return static_cast<std::size_t>(found - FIELDS.begin());
}

// Reads one field's value into `entry`, leaving the scanner past it. False when
// entry_from_json would not take the value as it is.
bool scan_field(core::JsonScanner& scanner, JournalEntry& entry, const FieldDef& field) {
  const core::JsonKind kind = scanner.peek();
  const bool text = std::holds_alternative<TextField>(field.member);
  if (kind != (text ? core::JsonKind::string : core::JsonKind::number)) {
    scanner.skip_value();
    return kind == core::JsonKind::null && !field.required;
  }
  return std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, TextField>) {
          std::string_view value;
          if (!scanner.read_string(value)) return false;
          (entry.*member).assign(value);
          return true;
        } else {
          core::JsonNumber number;
          if (!scanner.read_number(number)) return false;
          if constexpr (std::is_same_v<Member, IntField>) {
            entry.*member = core::json_number_to_int(number);
            return (entry.*member).has_value();
          } else {
            entry.*member = core::json_number_to_double(number);
            return true;
          }
        }
      },
      field.member);
}

// Reads the entry object at the scanner in place into `entry` (a new one), the scanner left
// past it. False when the object holds anything entry_from_json should judge itself: a
// missing or null required field, a value of another type, a repeated field.
bool scan_entry(core::JsonScanner& scanner, const std::string& read_at, JournalEntry& entry) {
  entry.created_at = read_at;
  std::bitset<FIELDS.size()> seen;
  bool usable = scanner.enter_object();
  std::size_t expected = 0;
  std::string_view key;
  while (scanner.next_key(key)) {
    const std::size_t index = field_index(key, expected);
    if (index < FIELDS.size()) {
      expected = index + 1;
      usable = usable && !seen[index];
      seen[index] = true;
    }
    if (index == FIELDS.size() || !usable) {
      scanner.skip_value();
    } else {
      usable = scan_field(scanner, entry, FIELDS[index]);
    }
  }
  for (std::size_t i = 0; i < FIELDS.size(); ++i) usable = usable && (seen[i] || !FIELDS[i].required);
  return usable && !scanner.failed();
}

enum class ElementRead { entry, kept, refused };

// Reads the element at the scanner in place, as element_from_tree takes it: a usable entry
// into `entry` (a new one), or an element kept as it is into `kept`. `refused` for text to
// leave to the tree reader.
ElementRead scan_element(core::JsonScanner& scanner, const std::string& read_at, JournalEntry& entry,
                         ordered_json& kept) {
  const core::JsonKind kind = scanner.peek();
  const std::size_t start = scanner.position();
  if (kind == core::JsonKind::object) {
    scanner.hold(start);
    if (scan_entry(scanner, read_at, entry)) {
      scanner.release();
      return ElementRead::entry;
    }
  } else {
    scanner.hold(start);
    scanner.skip_value();
  }
  // Rare: an element that entry_from_json judges, kept as the tree holds it when unusable.
  std::optional<ordered_json> tree;
  if (!scanner.failed()) tree = core::parse_json_text<ordered_json>(scanner.text_from(start)).value;
  scanner.release();
  if (!tree) return ElementRead::refused;
  Element element = element_from_tree(*tree, read_at);
  if (auto* read = std::get_if<JournalEntry>(&element)) {
    entry = std::move(*read);
    return ElementRead::entry;
  }
  kept = std::move(std::get<ordered_json>(element));
  return ElementRead::kept;
}

// Walks the file's text at the scanner to its entries array (the top-level array, or the
// object's "entries"), letting `element` read each of its elements. False when the text
// is one to leave to the tree reader.
bool scan_journal(core::JsonScanner& scanner, const std::function<bool()>& element) {
  // The older form, a top-level array, is a journal when it is empty or holds an object:
  // an array of numbers is a file of another shape.
  const auto scan_entries = [&](bool needs_object) {
    scanner.enter_array();
    bool any = false;
    bool object = false;
    while (scanner.next_element()) {
      any = true;
      object = object || scanner.peek() == core::JsonKind::object;
      if (!element()) return false;
    }
    return !scanner.failed() && (!needs_object || !any || object);
  };
  if (scanner.peek() == core::JsonKind::array) return scan_entries(true) && scanner.finish();
  return core::scan_root_member(scanner, "entries", core::JsonKind::array, [&] { return scan_entries(false); });
}

JournalDocument read_document(const fs::path& path, const std::string& read_at) {
  if (const auto scanner = core::JsonScanner::open(path)) {
    JournalDocument document;
    // An entry takes some 900 bytes of text; room for more costs only address space.
    document.entries.reserve(scanner->size_hint() / 512);
    ordered_json kept;
    const bool scanned = scan_journal(*scanner, [&] {
      JournalEntry& entry = document.entries.emplace_back();
      const ElementRead read = scan_element(*scanner, read_at, entry, kept);
      if (read != ElementRead::entry) document.entries.pop_back();
      if (read == ElementRead::kept) document.kept.emplace_back(document.entries.size(), std::move(kept));
      return read != ElementRead::refused;
    });
    if (scanned) {
      core::remember_valid_json(path);
      return document;
    }
  }
  return tree_document(path, read_at);
}

// The file's line breaks and keys as an indented dump writes them: entries two levels deep.
struct JournalLayout {
  core::JsonLayout root{'{', 0};
  core::JsonLayout entries{'[', 1};
  core::JsonLayout entry{'{', 2};
  std::array<std::string, 2> before_root{root.before_member(0, "updated_at"), root.before_member(1, "entries")};
  std::array<std::string, FIELDS.size()> before_field;

  JournalLayout() {
    for (std::size_t i = 0; i < FIELDS.size(); ++i) before_field[i] = entry.before_member(i, FIELDS[i].name);
  }
};

const JournalLayout& layout() {
  static const JournalLayout instance;
  return instance;
}

// The entry object as entry_to_json and an indented dump write it.
void append_entry_object(std::string& out, const JournalEntry& entry) {
  const JournalLayout& l = layout();
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    std::visit(
        [&](auto member) {
          const auto& value = entry.*member;
          if constexpr (std::is_same_v<decltype(member), TextField>) {
            if (!text_written(FIELDS[i], value)) return;
            out += l.before_field[i];
            core::append_json_string(out, value);
          } else {
            out += l.before_field[i];
            if (!value) {
              out += "null";
            } else if constexpr (std::is_same_v<decltype(member), IntField>) {
              core::append_json_integer(out, *value);
            } else {
              if (!std::isfinite(*value)) throw field_error(FIELDS[i].name, "유한한 숫자가 아닙니다");
              core::append_json_number(out, *value);
            }
          }
        },
        FIELDS[i].member);
  }
  out += l.entry.close;
}

// Whether the field's value at the matcher is written as append_entry_object writes it.
bool match_written_field(core::JsonLayoutMatcher& matcher, const FieldDef& field, std::string_view& text) {
  return std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, TextField>) {
          return matcher.plain_string(text);
        } else if constexpr (std::is_same_v<Member, IntField>) {
          int value = 0;
          return matcher.expect("null") || matcher.written_int(value);
        } else {
          core::JsonNumber number;
          return matcher.expect("null") || matcher.dumped_number(number);
        }
      },
      field.member);
}

// The length of the entry object at the start of `text` when it is laid out exactly as
// append_entry_object writes it (so that rewriting it unchanged can copy its text), with
// its id; else npos. Such an object is always a usable entry.
std::size_t match_written_entry(std::string_view text, std::string_view& id) {
  const JournalLayout& l = layout();
  core::JsonLayoutMatcher matcher(text);
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (!matcher.expect(l.before_field[i])) {
      if (FIELDS[i].written_when_empty) return std::string_view::npos;
      continue;  // left out, as it is when empty
    }
    std::string_view value;
    if (!match_written_field(matcher, FIELDS[i], value)) return std::string_view::npos;
    // An empty timing field is never written; rewriting the entry leaves it out.
    if (!FIELDS[i].written_when_empty && value.empty()) return std::string_view::npos;
    if (i == 0) id = value;  // FIELDS begins with the id
  }
  return matcher.expect(l.entry.close) ? matcher.position() : std::string_view::npos;
}

// The journal file written element by element, as an indented dump of its tree.
class JournalWriter {
 public:
  JournalWriter(const fs::path& path, std::string_view updated_at) : file_(path, is_journal_shape) {
    std::string& out = file_.buffer();
    out += layout().before_root[0];
    core::append_json_string(out, updated_at);
    out += layout().before_root[1];
  }

  void entry(const JournalEntry& entry) {
    append_entry_object(begin_element(), entry);
    file_.flush_when_full();
  }
  void kept(const ordered_json& element) { core::append_json_value(begin_element(), element, 2); }
  // An entry's text as append_entry_object writes it.
  void written(std::string_view text) {
    begin_element() += text;
    file_.flush_when_full();
  }

  void commit() {
    file_.buffer() += elements_ == 0 ? "[]" : layout().entries.close;
    file_.buffer() += layout().root.close;
    file_.commit_or_throw();
  }

 private:
  std::string& begin_element() {
    file_.buffer() += elements_++ == 0 ? layout().entries.open : layout().entries.between;
    return file_.buffer();
  }

  core::JsonTextFile file_;
  std::size_t elements_ = 0;
};

void write_document(const fs::path& path, const JournalDocument& document, std::string_view updated_at) {
  JournalWriter writer(path, updated_at);
  std::size_t next_kept = 0;
  for (std::size_t i = 0; i <= document.entries.size(); ++i) {
    for (; next_kept < document.kept.size() && document.kept[next_kept].first == i; ++next_kept) {
      writer.kept(document.kept[next_kept].second);
    }
    if (i < document.entries.size()) writer.entry(document.entries[i]);
  }
  writer.commit();
}

// What an edit does with an entry it is given.
enum class EntryFate { keep, drop, refuse };

// A change of the journal file: `front` put first, and `change` applied to the entries with
// the id (the first of them only, or all). A refusal, an exception from `change`, or an
// edit that met no entry and puts none first writes nothing.
struct JournalEdit {
  std::optional<JournalEntry> front;
  std::optional<std::string_view> id;
  bool first_only = true;
  std::function<EntryFate(JournalEntry&)> change;
};

// One pass of an edit over the entries in file order.
class EditRun {
 public:
  explicit EditRun(const JournalEdit& edit) : edit_(edit) {}

  bool wants(std::string_view id) const { return edit_.id && id == *edit_.id && !(edit_.first_only && met_ > 0); }

  // Whether the entry stays.
  bool take(JournalEntry& entry) {
    if (!wants(entry.id)) return true;
    ++met_;
    try {
      const EntryFate fate = edit_.change(entry);
      refused_ = refused_ || fate == EntryFate::refuse;
      if (fate == EntryFate::keep && !changed_) changed_ = entry;
      return fate != EntryFate::drop;
    } catch (const std::invalid_argument&) {
      if (!error_) error_ = std::current_exception();
      return true;
    }
  }

  // Whether to write, once every entry was met; rethrows what `change` threw.
  bool writes() const {
    if (error_) std::rethrow_exception(error_);
    return !refused_ && (edit_.front || met_ > 0);
  }
  std::optional<JournalEntry> changed() const { return changed_; }

 private:
  const JournalEdit& edit_;
  std::size_t met_ = 0;
  bool refused_ = false;
  std::optional<JournalEntry> changed_;
  std::exception_ptr error_;
};

// The edit done in one pass over the file, entries it does not touch copied as text where
// that text is as this journal writes it. Absent, having written nothing, when the file
// cannot be opened or the scanner refuses its text.
std::optional<EditRun> stream_edit(const fs::path& path, const JournalEdit& edit, const std::string& now) {
  // Enough text at hand for any ordinary entry, matched in one go.
  constexpr std::size_t ENTRY_AHEAD = 1 << 16;
  const auto scanner = core::JsonScanner::open(path);
  if (!scanner) return std::nullopt;
  JournalWriter writer(path, now);
  if (edit.front) writer.entry(*edit.front);
  EditRun run(edit);
  const bool scanned = scan_journal(*scanner, [&] {
    if (scanner->peek() == core::JsonKind::object) {
      const std::string_view text = scanner->ahead(ENTRY_AHEAD);
      std::string_view id;
      const std::size_t length = match_written_entry(text, id);
      if (length != std::string_view::npos && !run.wants(id)) {
        writer.written(text.substr(0, length));
        scanner->skip_checked(length);
        return true;
      }
    }
    JournalEntry entry;
    ordered_json kept;
    switch (scan_element(*scanner, now, entry, kept)) {
      case ElementRead::entry:
        if (run.take(entry)) writer.entry(entry);
        return true;
      case ElementRead::kept: writer.kept(kept); return true;
      case ElementRead::refused: break;
    }
    return false;
  });
  if (!scanned) return std::nullopt;
  core::remember_valid_json(path);
  if (run.writes()) writer.commit();
  return run;
}

// Caller holds the journal mutex. Returns the run of the edit (whether it wrote, the entry
// it changed). `now` stamps the file and stands for a missing created_at.
EditRun edit_journal(const fs::path& path, const JournalEdit& edit, const std::string& now) {
  if (auto run = stream_edit(path, edit, now)) return std::move(*run);
  // A missing file, or text the scanner refuses.
  JournalDocument document = tree_document(path, now);
  EditRun run(edit);
  document.erase_if([&](JournalEntry& entry) { return !run.take(entry); });
  if (!run.writes()) return run;
  if (edit.front) document.push_front(*edit.front);
  write_document(path, document, now);
  return run;
}

// The notice fields, symbol, side and times every engine entry takes from its signal.
JournalEntry entry_from_signal(const strategy::TradeSignal& signal, const std::string& now) {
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
  entry.created_at = now;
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

fs::path journal_path(const fs::path& state_dir) { return state_dir / settings::JOURNAL_FILE_NAME; }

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
            if (text_written(field, value)) object[std::string(field.name)] = value;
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

std::vector<JournalEntry> load_journal(const fs::path& path, core::Sleeper& clock, const core::LogSink& log) {
  JournalDocument document = read_document(path, now_text(clock));
  if (!document.kept.empty()) {
    log.error_line(fmt::format("[매매일지] 읽을 수 없는 항목 {}건은 제외했습니다 (파일에는 그대로 남습니다): {}",
                               document.kept.size(), path.string()));
  }
  return std::move(document.entries);
}

fs::path save_journal(const std::vector<JournalEntry>& entries, const fs::path& path, core::Sleeper& clock) {
  JournalDocument document;
  document.entries = entries;
  write_document(path, document, now_text(clock));
  return path;
}

JournalEntry append_entry(const fs::path& path, core::Sleeper& clock, JournalEntry entry) {
  std::lock_guard lock(journal_mutex());
  edit_journal(path, {entry, std::nullopt, true, {}}, now_text(clock));
  return entry;
}

std::optional<JournalEntry> update_entry(const fs::path& path, core::Sleeper& clock, std::string_view entry_id,
                                         const ordered_json& fields) {
  if (!fields.is_object()) throw std::invalid_argument("매매일지 변경 값은 객체여야 합니다");
  const bool return_inputs_change =
      fields.contains("entry_price") || fields.contains("exit_price") || fields.contains("side");
  std::lock_guard lock(journal_mutex());
  const auto& names = journal_field_names();
  return edit_journal(
             path,
             {std::nullopt, entry_id, true,
              [&](JournalEntry& entry) {
                ordered_json object = entry_to_json(entry);
                for (const auto& [name, value] : fields.items()) {
                  if (std::find(names.begin(), names.end(), name) != names.end()) object[name] = value;
                }
                JournalEntry updated = entry_from_json(object, entry.created_at);
                require_price(updated, &JournalEntry::entry_price, "entry_price");
                require_price(updated, &JournalEntry::exit_price, "exit_price");
                if (return_inputs_change && updated.status == "closed" && updated.entry_price && updated.exit_price) {
                  updated.return_pct = recorded_return_pct(updated.side, *updated.entry_price, *updated.exit_price);
                }
                entry = std::move(updated);
                return EntryFate::keep;
              }},
             now_text(clock))
      .changed();
}

bool delete_entry(const fs::path& path, core::Sleeper& clock, std::string_view entry_id) {
  std::lock_guard lock(journal_mutex());
  return edit_journal(path, {std::nullopt, entry_id, false, [](JournalEntry&) { return EntryFate::drop; }},
                      now_text(clock))
      .writes();
}

void clear_journal(const fs::path& path, core::Sleeper& clock) {
  std::lock_guard lock(journal_mutex());
  write_document(path, {}, now_text(clock));
}

std::optional<fs::path> clear_journal_keeping_copy(const fs::path& path, core::Sleeper& clock, std::string_view stamp) {
  std::lock_guard lock(journal_mutex());
  auto kept = core::keep_file_aside(path, "reset", stamp);
  write_document(path, {}, now_text(clock));
  return kept;
}

namespace {

// Records the close of an entry that has an entry price above 0, at `now` unless the exit
// time is given.
void record_close(JournalEntry& entry, double exit_price, std::optional<std::string> exit_time,
                  std::string_view exit_reason, const std::string& now) {
  entry.status = "closed";
  entry.exit_price = exit_price;
  entry.exit_time = exit_time ? std::move(*exit_time) : now;
  entry.exit_reason = std::string(exit_reason);
  entry.return_pct = recorded_return_pct(entry.side, *entry.entry_price, exit_price);
  entry.closed_at = now;
}

bool has_entry_price(const JournalEntry& entry) { return entry.entry_price && *entry.entry_price > 0.0; }

}  // namespace

std::optional<JournalEntry> close_entry(const fs::path& path, core::Sleeper& clock, std::string_view entry_id,
                                        double exit_price, std::optional<std::string> exit_time,
                                        std::string_view exit_reason, CloseScope scope) {
  if (!std::isfinite(exit_price) || !(exit_price > 0.0)) return std::nullopt;
  std::lock_guard lock(journal_mutex());
  const std::string now = now_text(clock);
  return edit_journal(path,
                      {std::nullopt, entry_id, true,
                       [&](JournalEntry& entry) {
                         if (!has_entry_price(entry)) return EntryFate::refuse;
                         if (scope == CloseScope::only_open && entry.status != "open") return EntryFate::refuse;
                         record_close(entry, exit_price, exit_time, exit_reason, now);
                         return EntryFate::keep;
                       }},
                      now)
      .changed();
}

ManualClose close_entry_as_seen(const fs::path& path, core::Sleeper& clock, const JournalEntry& seen,
                                std::optional<double> entry_price, double exit_price, std::string_view exit_reason) {
  ManualClose result{ManualCloseOutcome::not_found, std::nullopt};
  if (!std::isfinite(exit_price) || !(exit_price > 0.0)) {
    result.outcome = ManualCloseOutcome::no_entry_price;
    return result;
  }
  std::lock_guard lock(journal_mutex());
  const std::string now = now_text(clock);
  result.entry = edit_journal(path,
                              {std::nullopt, seen.id, true,
                               [&](JournalEntry& entry) {
                                 const bool as_seen =
                                     entry.status == seen.status && entry.exit_price == seen.exit_price &&
                                     entry.exit_time == seen.exit_time && entry.exit_reason == seen.exit_reason;
                                 if (!as_seen) {
                                   result.outcome = ManualCloseOutcome::changed;
                                   return EntryFate::refuse;
                                 }
                                 if (entry_price) entry.entry_price = *entry_price;
                                 if (!has_entry_price(entry)) {
                                   result.outcome = ManualCloseOutcome::no_entry_price;
                                   return EntryFate::refuse;
                                 }
                                 record_close(entry, exit_price, std::nullopt, exit_reason, now);
                                 result.outcome = ManualCloseOutcome::closed;
                                 return EntryFate::keep;
                               }},
                              now)
                     .changed();
  return result;
}

std::optional<settings::Side> entry_side(std::string_view side) {
  return settings::side_from_text(core::to_lower_ascii(side));
}

double compute_return_pct(std::string_view side, double entry_price, double exit_price) {
  if (!(entry_price > 0.0)) return 0.0;
  if (entry_side(side) == settings::Side::SHORT) return (entry_price - exit_price) / entry_price * 100.0;
  return (exit_price - entry_price) / entry_price * 100.0;
}

double recorded_return_pct(std::string_view side, double entry_price, double exit_price) {
  return core::round_to_decimals(compute_return_pct(side, entry_price, exit_price), 4);
}

std::optional<double> compute_trade_pnl_usdt(const JournalEntry& entry) {
  if (!entry.is_closed()) return std::nullopt;
  const double leverage = entry.leverage && *entry.leverage != 0 ? *entry.leverage : 1.0;
  if (entry.margin_usdt && *entry.margin_usdt > 0.0) return *entry.margin_usdt * leverage * *entry.return_pct / 100.0;
  if (entry.notional_usdt && *entry.notional_usdt > 0.0) return *entry.notional_usdt * *entry.return_pct / 100.0;
  return std::nullopt;
}

JournalEntry record_paper_signal(const fs::path& path, core::Sleeper& clock, const strategy::TradeSignal& signal,
                                 const market::ExchangeMarket& market, const settings::StrategyTiming& timing) {
  JournalEntry entry = entry_from_signal(signal, now_text(clock));
  entry.mode = "paper";
  entry.status = "open";
  entry.exchange = std::string(settings::to_text(market.exchange));
  entry.market = market.market;
  const auto [sl, tp] = timing.sl_tp_for(signal.strategy_id);
  entry.message = fmt::format("모의투자 진입 예정 · SL {}% / TP {}%", core::format_general(sl * 100.0),
                              core::format_general(tp * 100.0));
  return append_entry(path, clock, std::move(entry));
}

JournalEntry record_live_notice_trade(const fs::path& path, core::Sleeper& clock,
                                      const exchange::ShortEntryResult& result, const strategy::TradeSignal& signal,
                                      double margin_usdt, int leverage, std::string_view weight_label,
                                      const EntryTimings& timings, std::string_view entry_id) {
  const std::string now = now_text(clock);
  JournalEntry entry = entry_from_signal(signal, now);
  take_order_result(entry, result, margin_usdt, leverage, weight_label);
  entry.notice_seen_at = timings.notice_seen_at;
  entry.scheduled_at = timings.scheduled_at;
  entry.order_sent_at = timings.order_sent_at;
  entry.order_answered_at = timings.order_answered_at;
  if (entry_id.empty()) return append_entry(path, clock, std::move(entry));
  entry.id = std::string(entry_id);
  std::lock_guard lock(journal_mutex());
  for (auto& recorded : read_document(path, now).entries) {
    if (recorded.id == entry.id) return std::move(recorded);
  }
  edit_journal(path, {entry, std::nullopt, true, {}}, now);
  return entry;
}

JournalEntry record_live_short(const fs::path& path, core::Sleeper& clock, const exchange::ShortEntryResult& result,
                               std::string_view symbol, double margin_usdt, int leverage, std::string_view weight_label,
                               std::string_view strategy_id, std::string_view notice_title) {
  JournalEntry entry;
  entry.id = new_entry_id();
  entry.source = "manual";
  entry.strategy_id = std::string(strategy_id);
  entry.notice_title = std::string(notice_title);
  entry.symbol = std::string(symbol);
  entry.side = "short";
  entry.entry_time = now_text(clock);
  entry.created_at = entry.entry_time;
  take_order_result(entry, result, margin_usdt, leverage, weight_label);
  return append_entry(path, clock, std::move(entry));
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

fs::path export_journal_csv(const std::vector<JournalEntry>& entries, const fs::path& path) {
  std::string out(core::CSV_BOM);
  for (std::size_t i = 0; i < FIELDS.size(); ++i) out += (i ? "," : "") + std::string(FIELDS[i].name);
  out += "\r\n";
  for (const auto& entry : entries) {
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      if (i) out += ',';
      std::visit(
          [&](auto member) {
            const auto& value = entry.*member;
            if constexpr (std::is_same_v<decltype(member), TextField>) {
              out += core::csv_cell(value);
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
