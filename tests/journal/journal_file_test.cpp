/*
 * Exercises the journal file through load, append, update, close and delete, comparing the exact
 * text of each write with a tree built from entry_to_json and core::dump_json. Elements the
 * program cannot read must survive every rewrite in their places. A file that does not parse, or
 * has the wrong shape, is copied to a corrupt- file before the next write. A non-finite number is
 * refused before anything is written. The JournalFile fixture supplies path, clock and dir, and
 * the local helpers tree_read and first_difference build and compare the expected output for the
 * later tests.
 */
#include "journal/journal_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "journal/journal_store.hpp"
#include "support/journal_fixtures.hpp"

namespace kestovan::journal {
namespace {

using nlohmann::ordered_json;
using test_support::file_json;
using test_support::ids_in;
using test_support::JournalFile;
using test_support::make_entry;
using test_support::read_text;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Used to show that append_entry throws std::invalid_argument and leaves the file as it was.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---- The file ---------------------------------------------------------------------------------

TEST_F(JournalFile, WritesEveryFieldInOrderNewestFirst) {
  append_entry(path, clock, make_entry("aaaaaaaaaaaa"));
  JournalEntry second = make_entry("bbbbbbbbbbbb", "long", std::nullopt);
  second.leverage = 10;
  second.notice_title = "[거래유의] 엑스알피";
  append_entry(path, clock, second);

  // Each append puts its entry at the front of the entries array, so the second append ends up at
  // index 0.
  const ordered_json root = file_json(path);
  std::vector<std::string> top;
  for (const auto& [key, value] : root.items()) top.push_back(key);
  EXPECT_THAT(top, ElementsAre("updated_at", "entries"));
  ASSERT_EQ(root["entries"].size(), 2u);
  const ordered_json& newest = root["entries"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : newest.items()) keys.push_back(key);
  // Keys follow journal_field_names in its order. An unset price is written as null and an unset
  // reason as an empty string.
  EXPECT_EQ(keys, std::vector<std::string>(journal_field_names().begin(), journal_field_names().end()));
  EXPECT_EQ(newest["id"], "bbbbbbbbbbbb");
  EXPECT_TRUE(newest["entry_price"].is_null());
  EXPECT_EQ(newest["exit_reason"], "");
  // Leverage is written as a JSON integer, not as a double.
  EXPECT_TRUE(newest["leverage"].is_number_integer());
  // Korean text is written as it is, indented by two blanks.
  EXPECT_THAT(read_text(path), HasSubstr("\n  \"entries\": [\n    {\n      \"id\": \"bbbbbbbbbbbb\""));
  EXPECT_THAT(read_text(path), HasSubstr("[거래유의] 엑스알피"));
  EXPECT_FALSE(newest.contains("order_sent_at"));  // timing fields only when known
  EXPECT_EQ(load_journal(path, clock), (std::vector<JournalEntry>{second, make_entry("aaaaaaaaaaaa")}));
}

TEST_F(JournalFile, ReadsTheArrayFormAndDefaultsAndRewritesAsAnObject) {
  // A bare array is read as the list of entries. The unknown key extra is dropped, and the element
  // 5 is not an entry, so only one entry loads.
  const std::string text = R"([{"id":"a1","mode":"paper","source":"notice_engine","status":"open",
      "strategy_id":"상장전 롱","symbol":"ABC","extra":"ignored"}, 5])";
  ASSERT_TRUE(core::write_file_atomically(path, text));
  const auto entries = load_journal(path, clock);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].symbol, "ABC");
  EXPECT_FALSE(entries[0].entry_price);
  EXPECT_FALSE(entries[0].created_at.empty());  // the time of reading

  // The update rewrites the file in the object form with updated_at and entries, so the array form
  // does not survive an edit.
  ASSERT_TRUE(update_entry(path, clock, "a1", {{"entry_price", 2.5}}));
  const ordered_json root = file_json(path);
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root["entries"][0]["entry_price"], 2.5);
  EXPECT_FALSE(root["entries"][0].contains("extra"));
}

TEST_F(JournalFile, AnEntryTheProgramCannotUseIsKeptInItsPlace) {
  // Has no status, so this element cannot become a JournalEntry.
  const ordered_json missing_status = {{"id", "broken1"},
                                       {"mode", "live"},
                                       {"source", "notice_engine"},
                                       {"strategy_id", "디리스트숏"},
                                       {"note", "hand-edited"}};
  ordered_json wrong_type = entry_to_json(make_entry("broken2"));
  // A string where a number belongs also makes the element unusable.
  wrong_type["entry_price"] = "abc";
  const ordered_json file = {
      {"updated_at", "x"},
      {"entries",
       {entry_to_json(make_entry("good1")), missing_status, wrong_type, entry_to_json(make_entry("good2"))}}};
  ASSERT_TRUE(core::write_file_atomically(path, file.dump()));

  std::vector<std::string> warnings;
  const core::LogSink log{{}, [&](const std::string& text) { warnings.push_back(text); }};
  // Only the usable entries come back, and both failures produce a single warning rather than one
  // per element.
  EXPECT_THAT(ids_in(load_journal(path, clock, log)), ElementsAre("good1", "good2"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("2건"));

  // Later changes neither fail nor drop what they could not read.
  append_entry(path, clock, make_entry("new1"));
  ASSERT_TRUE(close_entry(path, clock, "good2", 90.0, std::nullopt, "manual", CloseScope::only_open));
  const ordered_json entries = file_json(path)["entries"];
  // The new entry comes first, then good1, then the two unusable elements unchanged in their
  // order, then good2 now closed.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0]["id"], "new1");
  EXPECT_EQ(entries[2], missing_status);
  EXPECT_EQ(entries[3], wrong_type);
  EXPECT_EQ(entries[4]["status"], "closed");
}

TEST_F(JournalFile, AnUnparseableFileIsKeptAsideBeforeTheNextWrite) {
  // A truncated object that does not parse, so loading returns no entries.
  ASSERT_TRUE(core::write_file_atomically(path, "{\"entries\": [ {\"id\": \"lost?\""));
  EXPECT_TRUE(load_journal(path, clock).empty());
  // Before writing, the append copies the unparseable text to a file named
  // trade_journal.json.corrupt-... and then starts a fresh journal.
  append_entry(path, clock, make_entry("fresh"));
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre("fresh"));
  int kept = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    if (file.path().filename().string().starts_with("trade_journal.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(read_text(file.path()), "{\"entries\": [ {\"id\": \"lost?\"");
    }
  }
  // Exactly one copy is kept, and it holds the original bytes.
  EXPECT_EQ(kept, 1);
}

TEST_F(JournalFile, AFileOfAnotherShapeIsKeptAsideBeforeTheNextWrite) {
  // Each text parses as JSON but yields no entries: an array of numbers, an object without
  // entries, entries that is not an array, and a lone string.
  for (const std::string text : {"[1, 2, 3]", "{\"updated_at\": \"x\"}", "{\"entries\": 5}", "\"entries\""}) {
    // Each case gets its own directory, so each can expect exactly one corrupt copy.
    TempDir case_dir;
    const auto case_path = case_dir / "trade_journal.json";
    ASSERT_TRUE(core::write_file_atomically(case_path, text));
    EXPECT_TRUE(load_journal(case_path, clock).empty()) << text;
    append_entry(case_path, clock, make_entry("fresh"));
    EXPECT_THAT(ids_in(load_journal(case_path, clock)), ElementsAre("fresh")) << text;
    std::vector<std::string> kept;
    for (const auto& file : std::filesystem::directory_iterator(case_dir.path())) {
      if (file.path().filename().string().starts_with("trade_journal.json.corrupt-"))
        kept.push_back(read_text(file.path()));
    }
    EXPECT_THAT(kept, ElementsAre(text));
  }
}

TEST_F(JournalFile, ANonFiniteNumberNeverReachesTheFile) {
  append_entry(path, clock, make_entry("a"));
  const std::string before = read_text(path);
  JournalEntry bad = make_entry("b");
  bad.quantity = NaN;
  EXPECT_THROW(append_entry(path, clock, bad), std::invalid_argument);
  // The refused append must leave the earlier text byte for byte.
  EXPECT_EQ(read_text(path), before);
}

// An entry object with every required field and a creation time; `more` adds members.
std::string entry_text(const std::string& id, const std::string& more = {}) {
  return R"({"id":")" + id +
         R"(","mode":"live","source":"notice_engine","status":"open","strategy_id":"디리스트숏","created_at":"2024-06-20T12:00:00")" +
         (more.empty() ? "" : "," + more) + "}";
}

// What a reader of the whole tree makes of a file: the usable entries, and the elements a
// rewrite must hold (entries as entry_to_json writes them, the others as they are).
struct TreeRead {
  std::vector<JournalEntry> entries;
  std::vector<ordered_json> elements;
};

// Applies the reading rules the tests expect. The list is a root array, or the entries member of
// an object when that member is an array. Anything else, including text that does not parse, gives
// an empty read. An element that entry_from_json accepts is kept in its re-serialized form, and
// one it rejects with invalid_argument is kept as the original element.
TreeRead tree_read(const std::string& text) {
  TreeRead read;
  // An empty value means the text did not parse, so the read stays empty.
  const auto root = core::parse_json_text<ordered_json>(text).value;
  if (!root) return read;
  const ordered_json* list = root->is_array() ? &*root : nullptr;
  // An object whose entries member is missing or not an array leaves list null.
  if (root->is_object() && root->contains("entries") && root->at("entries").is_array()) list = &root->at("entries");
  if (!list) return read;
  for (const auto& element : *list) {
    try {
      read.entries.push_back(entry_from_json(element, "unused"));
      read.elements.push_back(entry_to_json(read.entries.back()));
    } catch (const std::invalid_argument&) {
      read.elements.push_back(element);
    }
  }
  return read;
}

// Each case writes hand-made text and checks load_journal against tree_read. It then appends one
// entry and requires the file to equal dump_json of that entry followed by every expected element.
// Escaping, number spelling and the unusable elements must therefore all come out as a tree dump
// writes them.
TEST_F(JournalFile, ReadsAndRewritesEveryFileAsATreeReaderAndDumpWould) {
  const std::string usable = entry_text("ok1");
  // The cases cover escapes and non-BMP text, numbers at the edges of double and int range,
  // non-entry and malformed elements, timing fields, repeated keys, a byte-order mark, underflow,
  // invalid syntax and deep nesting.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"escapes and non-BMP text",
       R"({"entries":[)" +
           entry_text("t1", R"("notice_title":"quote\" back\\ tab\t nl\n \u0001 \u00e9 \ud83d\ude00 😀 한국어")"
                            R"(,"message":"\/ \b\f\r","s\u0079mbol":"ESC")") +
           "]}"},
      {"awkward numbers",
       R"({"entries":[)" +
           entry_text("n1", R"("entry_price":1e-05,"exit_price":1E+16,"return_pct":-0.0,"margin_usdt":100,)"
                            R"("notional_usdt":9007199254740993,"quantity":5e-324,"tp_price":1.7976931348623157e308,)"
                            R"("sl_price":-0,"leverage":10.0)") +
           "," + entry_text("n2", R"("leverage":-2147483648,"entry_price":1e15,"exit_price":0.30000000000000004)") +
           "]}"},
      {"elements kept in place",
       "[" + usable +
           R"(, {"id":"x","mode":"live","source":"s","strategy_id":"s","note":{"big":18446744073709551616,)" +
           R"("bigger":123456789012345678901234,"exact":9007199254740993,"least":-9223372036854775808,)" +
           R"("list":[1.50,"\u00e9",{},[]]}}, 5, "text", null, )" + entry_text("lev", R"("leverage":2.5)") + ", " +
           entry_text("lev2", R"("leverage":2147483648)") + ", " + entry_text("sym", R"("symbol":7)") + ", " +
           R"({"id":"ns","mode":"live","source":"s","status":null,"strategy_id":"s"})" + ", " +
           entry_text("dup", R"("symbol":"XRP","symbol":null)") + ", " + entry_text("dup2", R"("status":5)") + "]"},
      {"timing fields in order, out of order, empty, null and of the wrong type",
       R"({"entries":[)" +
           entry_text("tm1",
                      R"("notice_seen_at":"2024-06-20T10:00:30.120","scheduled_at":"2024-06-20T10:00:30.125",)"
                      R"("order_sent_at":"2024-06-20T10:01:20.000","order_answered_at":"2024-06-20T10:01:20.180")") +
           "," +
           entry_text("tm2",
                      R"("order_answered_at":"2024-06-20T10:01:20.180","notice_seen_at":"2024-06-20T10:00:30.120")") +
           "," + entry_text("tm3", R"("scheduled_at":"","order_sent_at":null)") + "," +
           entry_text("tm4", R"("order_sent_at":5)") + "]}"},
      {"a repeated entries key", R"({"updated_at":"x","entries":[)" + usable +
                                     R"(],"other":{"deep":[[[]]]},"entries":[)" + entry_text("b") + "]}"},
      {"entries not an array", R"({"entries":{"a":1}})"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"entries\":[" + usable + "]}"},
      {"a number below the smallest double", R"({"entries":[)" + entry_text("u", R"("quantity":1e-400)") + "]}"},
      {"invalid text", R"({"entries":[)" + usable + ",]}"},
      {"nested too deep",
       R"({"entries":[)" + usable + R"(],"x":)" + std::string(300, '[') + std::string(300, ']') + "}"},
  };
  const JournalEntry fresh = make_entry("fresh");
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(core::write_file_atomically(path, text));
    const TreeRead expected = tree_read(text);
    EXPECT_EQ(load_journal(path, clock), expected.entries);

    append_entry(path, clock, fresh);
    const std::string written = read_text(path);
    // updated_at is copied from the written text so that the comparison covers only the rest.
    ordered_json tree = {{"updated_at", ordered_json::parse(written)["updated_at"]},
                         {"entries", {entry_to_json(fresh)}}};
    for (const auto& element : expected.elements) tree["entries"].push_back(element);
    EXPECT_EQ(written, core::dump_json(tree));
  }
}

// Empty when the texts are equal, else the lines where they first part: a long file compared
// whole would make the failure message too large to build.
std::string first_difference(const std::string& actual, const std::string& expected) {
  const auto at = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  // Equal texts return an empty string, so comparing the result with "" passes.
  if (at.first == actual.end() && at.second == expected.end()) return {};
  const auto around = [](const std::string& text, std::size_t offset) {
    // The excerpt starts at the line break before the mismatch, or at the start of the text, and
    // runs for up to 200 characters.
    const std::size_t start = text.rfind('\n', offset);
    return text.substr(start == std::string::npos ? 0 : start, 200);
  };
  const auto offset = static_cast<std::size_t>(at.first - actual.begin());
  return "at byte " + std::to_string(offset) + ":" + around(actual, offset) +
         "\n  expected:" + around(expected, offset);
}

TEST_F(JournalFile, EditsOfALongFileKeepEveryOtherElementAsADumpWritesIt) {
  // Longer than the journal reads at once, written by a tree dump, with elements an edit
  // must keep in their places, and entries with none, some or all of the timing fields.
  ordered_json file = {{"updated_at", "x"}, {"entries", ordered_json::array()}};
  // Builds 1500 entries, plus a kept non-entry element after i = 250, 750 and 1250. i % 3 gives no
  // timing fields, only order_sent_at, or all four.
  for (int i = 0; i < 1500; ++i) {
    JournalEntry entry = make_entry("e" + std::to_string(i), i % 2 ? "short" : "long", 100.0 + i / 7.0);
    // Every hundredth title holds quotes, so escaping is exercised throughout.
    entry.notice_title = i % 100 == 0 ? "\"따옴표\" 제목" : "[거래유의] 제목 " + std::to_string(i);
    entry.quantity = i * 0.1;
    if (i % 3 != 0) entry.order_sent_at = "2024-06-20T10:01:20.000";
    if (i % 3 == 2) {
      entry.notice_seen_at = "2024-06-20T10:00:30.120";
      entry.scheduled_at = "2024-06-20T10:00:30.125";
      entry.order_answered_at = "2024-06-20T10:01:20.180";
    }
    file["entries"].push_back(entry_to_json(entry));
    if (i % 500 == 250) file["entries"].push_back({{"id", "kept"}, {"note", i}});
  }
  // Timing fields as this journal never writes them: empty, or out of order.
  file["entries"][20]["scheduled_at"] = "";
  file["entries"][12]["order_answered_at"] = "";
  // Erasing and reinserting moves notice_seen_at to the end of e11's object, which puts it out of
  // order.
  file["entries"][11].erase("notice_seen_at");
  file["entries"][11]["notice_seen_at"] = "2024-06-20T10:00:30.120";
  ASSERT_TRUE(core::write_file_atomically(path, core::dump_json(file)));
  // The expected tree is what tree_read makes of the same dump.
  ordered_json tree = {{"updated_at", "x"}, {"entries", tree_read(core::dump_json(file)).elements}};

  // Two edits, a close and a delete. Every other element must come through as the dump wrote it.
  const auto closed = close_entry(path, clock, "e1400", 90.0, "2024-06-20T13:00:00", "time", CloseScope::only_open);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(delete_entry(path, clock, "e3"));
  auto& entries = tree["entries"];
  for (auto& element : entries) {
    // The expected element for e1400 is the closed entry returned by close_entry, serialized
    // again.
    if (element["id"] == "e1400") element = entry_to_json(*closed);
  }
  entries.erase(
      std::find_if(entries.begin(), entries.end(), [](const auto& element) { return element["id"] == "e3"; }));
  const std::string written = read_text(path);
  tree["updated_at"] = ordered_json::parse(written)["updated_at"];
  EXPECT_EQ(first_difference(written, core::dump_json(tree)), "");
}

TEST_F(JournalFile, AnEditCopiesTheEntriesItDoesNotTouchWithOrWithoutTimingFields) {
  // "0.10000000000000001" is spelled as the journal spells numbers but reads as 0.1, which
  // the journal writes "0.1": an entry that keeps the long spelling was copied as it stood.
  JournalEntry none = make_entry("none");
  JournalEntry sent = make_entry("sent");
  sent.order_sent_at = "2024-06-20T10:01:20.000";
  JournalEntry timed = make_entry("timed");
  timed.notice_seen_at = "2024-06-20T10:00:30.120";
  timed.scheduled_at = "2024-06-20T10:00:30.125";
  timed.order_sent_at = "2024-06-20T10:01:20.000";
  timed.order_answered_at = "2024-06-20T10:01:20.180";
  ordered_json file = {{"updated_at", "x"}, {"entries", ordered_json::array()}};
  // Builds entries with no timing fields, with only order_sent_at, and with all four. Each has
  // quantity 0.25, so its spelling can be swapped.
  for (JournalEntry entry : {none, sent, timed}) {
    entry.quantity = 0.25;
    file["entries"].push_back(entry_to_json(entry));
  }
  const auto long_spelling = [](const ordered_json& tree) {
    // The same swap is applied to the file on disk and to the expectation.
    return core::replace_all(core::dump_json(tree), "\"quantity\": 0.25", "\"quantity\": 0.10000000000000001");
  };
  ASSERT_TRUE(core::write_file_atomically(path, long_spelling(file)));

  const JournalEntry fresh = make_entry("fresh");
  append_entry(path, clock, fresh);
  const std::string written = read_text(path);
  file["updated_at"] = ordered_json::parse(written)["updated_at"];
  file["entries"].insert(file["entries"].begin(), entry_to_json(fresh));
  // All three untouched entries must keep the long spelling, which shows that the append copied
  // them instead of serializing them again.
  EXPECT_EQ(written, long_spelling(file));
}

}  // namespace
}  // namespace kestovan::journal
