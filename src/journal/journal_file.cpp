#include "journal/journal_file.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/json_text.hpp"
#include "settings/state_files.hpp"

namespace kestovan::journal {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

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

// The index in JOURNAL_FIELDS of `key`, JOURNAL_FIELDS.size() for a key that is no field. Files list the
// fields in order, so the one after the previous is tried first.
std::size_t field_index(std::string_view key, std::size_t expected) {
  if (expected < JOURNAL_FIELDS.size() && JOURNAL_FIELDS[expected].name == key) return expected;
  const auto found = std::find_if(JOURNAL_FIELDS.begin(), JOURNAL_FIELDS.end(),
                                  [&](const JournalField& field) { return field.name == key; });
  return static_cast<std::size_t>(found - JOURNAL_FIELDS.begin());
}

// Reads one field's value into `entry`, leaving the scanner past it. False when
// entry_from_json would not take the value as it is.
bool scan_field(core::JsonScanner& scanner, JournalEntry& entry, const JournalField& field) {
  const core::JsonKind kind = scanner.peek();
  const bool text = std::holds_alternative<JournalField::Text>(field.member);
  if (kind != (text ? core::JsonKind::string : core::JsonKind::number)) {
    scanner.skip_value();
    return kind == core::JsonKind::null && !field.required;
  }
  return std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, JournalField::Text>) {
          std::string_view value;
          if (!scanner.read_string(value)) return false;
          (entry.*member).assign(value);
          return true;
        } else {
          core::JsonNumber number;
          if (!scanner.read_number(number)) return false;
          if constexpr (std::is_same_v<Member, JournalField::Integer>) {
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
  std::bitset<JOURNAL_FIELDS.size()> seen;
  bool usable = scanner.enter_object();
  std::size_t expected = 0;
  std::string_view key;
  while (scanner.next_key(key)) {
    const std::size_t index = field_index(key, expected);
    if (index < JOURNAL_FIELDS.size()) {
      expected = index + 1;
      usable = usable && !seen[index];
      seen[index] = true;
    }
    if (index == JOURNAL_FIELDS.size() || !usable) {
      scanner.skip_value();
    } else {
      usable = scan_field(scanner, entry, JOURNAL_FIELDS[index]);
    }
  }
  for (std::size_t i = 0; i < JOURNAL_FIELDS.size(); ++i) usable = usable && (seen[i] || !JOURNAL_FIELDS[i].required);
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
  std::array<std::string, JOURNAL_FIELDS.size()> before_field;

  JournalLayout() {
    for (std::size_t i = 0; i < JOURNAL_FIELDS.size(); ++i) {
      before_field[i] = entry.before_member(i, JOURNAL_FIELDS[i].name);
    }
  }
};

const JournalLayout& layout() {
  static const JournalLayout instance;
  return instance;
}

// The entry object as entry_to_json and an indented dump write it.
void append_entry_object(std::string& out, const JournalEntry& entry) {
  const JournalLayout& l = layout();
  for (std::size_t i = 0; i < JOURNAL_FIELDS.size(); ++i) {
    std::visit(
        [&](auto member) {
          const auto& value = entry.*member;
          if constexpr (std::is_same_v<decltype(member), JournalField::Text>) {
            if (!JOURNAL_FIELDS[i].written(value)) return;
            out += l.before_field[i];
            core::append_json_string(out, value);
          } else {
            out += l.before_field[i];
            if (!value) {
              out += "null";
            } else if constexpr (std::is_same_v<decltype(member), JournalField::Integer>) {
              core::append_json_integer(out, *value);
            } else {
              if (!std::isfinite(*value)) throw journal_field_error(JOURNAL_FIELDS[i].name, "유한한 숫자가 아닙니다");
              core::append_json_number(out, *value);
            }
          }
        },
        JOURNAL_FIELDS[i].member);
  }
  out += l.entry.close;
}

// Whether the field's value at the matcher is written as append_entry_object writes it.
bool match_written_field(core::JsonLayoutMatcher& matcher, const JournalField& field, std::string_view& text) {
  return std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, JournalField::Text>) {
          return matcher.plain_string(text);
        } else if constexpr (std::is_same_v<Member, JournalField::Integer>) {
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
  for (std::size_t i = 0; i < JOURNAL_FIELDS.size(); ++i) {
    if (!matcher.expect(l.before_field[i])) {
      if (JOURNAL_FIELDS[i].written_when_empty) return std::string_view::npos;
      continue;  // left out, as it is when empty
    }
    std::string_view value;
    if (!match_written_field(matcher, JOURNAL_FIELDS[i], value)) return std::string_view::npos;
    // An empty timing field is never written; rewriting the entry leaves it out.
    if (!JOURNAL_FIELDS[i].written_when_empty && value.empty()) return std::string_view::npos;
    if (i == 0) id = value;  // JOURNAL_FIELDS begins with the id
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

// Caller holds the journal mutex.
EditRun run_edit(const fs::path& path, const JournalEdit& edit, const std::string& now) {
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

}  // namespace

fs::path journal_path(const fs::path& state_dir) { return state_dir / settings::JOURNAL_FILE_NAME; }

// The process-wide lock of every read-modify-write of a journal file.
std::mutex& journal_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<JournalEntry> load_journal(const fs::path& path, core::Sleeper& clock, const core::LogSink& log) {
  JournalDocument document = read_document(path, journal_now(clock));
  if (!document.kept.empty()) {
    log.error_line(fmt::format("[매매일지] 읽을 수 없는 항목 {}건은 제외했습니다 (파일에는 그대로 남습니다): {}",
                               document.kept.size(), path.string()));
  }
  return std::move(document.entries);
}

fs::path save_journal(const std::vector<JournalEntry>& entries, const fs::path& path, core::Sleeper& clock) {
  JournalDocument document;
  document.entries = entries;
  write_document(path, document, journal_now(clock));
  return path;
}

JournalEditResult edit_journal(const fs::path& path, const JournalEdit& edit, const std::string& now) {
  const EditRun run = run_edit(path, edit, now);
  return {run.writes(), run.changed()};
}

}  // namespace kestovan::journal
