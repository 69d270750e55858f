#include "journal/journal_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/sleeper.hpp"
#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::journal {
namespace {

using nlohmann::ordered_json;
using test_support::read_text;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

JournalEntry make_entry(std::string id, std::string side = "short", std::optional<double> entry_price = 100.0) {
  JournalEntry entry;
  entry.id = std::move(id);
  entry.mode = "live";
  entry.source = "notice_engine";
  entry.status = "open";
  entry.strategy_id = "거래유의전략";
  entry.symbol = "XRP";
  entry.exchange = "bybit";
  entry.side = std::move(side);
  entry.entry_price = entry_price;
  entry.created_at = "2024-06-20T12:00:00";
  return entry;
}

JournalEntry closed_entry(std::string id, std::string strategy, double return_pct, std::string published = {}) {
  JournalEntry entry = make_entry(std::move(id));
  entry.strategy_id = std::move(strategy);
  entry.status = "closed";
  entry.return_pct = return_pct;
  entry.notice_published_at = std::move(published);
  return entry;
}

ordered_json file_json(const std::filesystem::path& path) { return ordered_json::parse(read_text(path)); }

std::vector<std::string> ids_in(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  return ids;
}

// The journal's clock stands at 2024-06-20 12:00:00 UTC+9.
const std::string CLOCK_NOW = "2024-06-20T12:00:00";

class JournalFile : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = journal_path(dir.path());
  core::ManualSleeper clock{core::to_utc(core::parse_iso(CLOCK_NOW))};
};

// ---- The file ---------------------------------------------------------------------------------

TEST_F(JournalFile, WritesEveryFieldInOrderNewestFirst) {
  append_entry(path, clock, make_entry("aaaaaaaaaaaa"));
  JournalEntry second = make_entry("bbbbbbbbbbbb", "long", std::nullopt);
  second.leverage = 10;
  second.notice_title = "[거래유의] 엑스알피";
  append_entry(path, clock, second);

  const ordered_json root = file_json(path);
  std::vector<std::string> top;
  for (const auto& [key, value] : root.items()) top.push_back(key);
  EXPECT_THAT(top, ElementsAre("updated_at", "entries"));
  ASSERT_EQ(root["entries"].size(), 2u);
  const ordered_json& newest = root["entries"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : newest.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(journal_field_names().begin(), journal_field_names().end()));
  EXPECT_EQ(newest["id"], "bbbbbbbbbbbb");
  EXPECT_TRUE(newest["entry_price"].is_null());
  EXPECT_EQ(newest["exit_reason"], "");
  EXPECT_TRUE(newest["leverage"].is_number_integer());
  // Korean text is written as it is, indented by two blanks.
  EXPECT_THAT(read_text(path), HasSubstr("\n  \"entries\": [\n    {\n      \"id\": \"bbbbbbbbbbbb\""));
  EXPECT_THAT(read_text(path), HasSubstr("[거래유의] 엑스알피"));
  EXPECT_FALSE(newest.contains("order_sent_at"));  // timing fields only when known
  EXPECT_EQ(load_journal(path, clock), (std::vector<JournalEntry>{second, make_entry("aaaaaaaaaaaa")}));
}

TEST_F(JournalFile, ReadsTheArrayFormAndDefaultsAndRewritesAsAnObject) {
  const std::string text = R"([{"id":"a1","mode":"paper","source":"notice_engine","status":"open",
      "strategy_id":"상장전 롱","symbol":"ABC","extra":"ignored"}, 5])";
  ASSERT_TRUE(core::write_file_atomically(path, text));
  const auto entries = load_journal(path, clock);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].symbol, "ABC");
  EXPECT_FALSE(entries[0].entry_price);
  EXPECT_FALSE(entries[0].created_at.empty());  // the time of reading

  ASSERT_TRUE(update_entry(path, clock, "a1", {{"entry_price", 2.5}}));
  const ordered_json root = file_json(path);
  ASSERT_TRUE(root.is_object());
  EXPECT_EQ(root["entries"][0]["entry_price"], 2.5);
  EXPECT_FALSE(root["entries"][0].contains("extra"));
}

TEST_F(JournalFile, AnEntryTheProgramCannotUseIsKeptInItsPlace) {
  const ordered_json missing_status = {{"id", "broken1"},
                                       {"mode", "live"},
                                       {"source", "notice_engine"},
                                       {"strategy_id", "디리스트숏"},
                                       {"note", "hand-edited"}};
  ordered_json wrong_type = entry_to_json(make_entry("broken2"));
  wrong_type["entry_price"] = "abc";
  const ordered_json file = {
      {"updated_at", "x"},
      {"entries",
       {entry_to_json(make_entry("good1")), missing_status, wrong_type, entry_to_json(make_entry("good2"))}}};
  ASSERT_TRUE(core::write_file_atomically(path, file.dump()));

  std::vector<std::string> warnings;
  const core::LogSink log{{}, [&](const std::string& text) { warnings.push_back(text); }};
  EXPECT_THAT(ids_in(load_journal(path, clock, log)), ElementsAre("good1", "good2"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("2건"));

  // Later changes neither fail nor drop what they could not read.
  append_entry(path, clock, make_entry("new1"));
  ASSERT_TRUE(close_entry(path, clock, "good2", 90.0, std::nullopt, "manual", CloseScope::only_open));
  const ordered_json entries = file_json(path)["entries"];
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0]["id"], "new1");
  EXPECT_EQ(entries[2], missing_status);
  EXPECT_EQ(entries[3], wrong_type);
  EXPECT_EQ(entries[4]["status"], "closed");
}

TEST_F(JournalFile, AnUnparseableFileIsKeptAsideBeforeTheNextWrite) {
  ASSERT_TRUE(core::write_file_atomically(path, "{\"entries\": [ {\"id\": \"lost?\""));
  EXPECT_TRUE(load_journal(path, clock).empty());
  append_entry(path, clock, make_entry("fresh"));
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre("fresh"));
  int kept = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    if (file.path().filename().string().starts_with("trade_journal.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(read_text(file.path()), "{\"entries\": [ {\"id\": \"lost?\"");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(JournalFile, AFileOfAnotherShapeIsKeptAsideBeforeTheNextWrite) {
  for (const std::string text : {"[1, 2, 3]", "{\"updated_at\": \"x\"}", "{\"entries\": 5}", "\"entries\""}) {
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

TreeRead tree_read(const std::string& text) {
  TreeRead read;
  const auto root = core::parse_json_text<ordered_json>(text).value;
  if (!root) return read;
  const ordered_json* list = root->is_array() ? &*root : nullptr;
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

TEST_F(JournalFile, ReadsAndRewritesEveryFileAsATreeReaderAndDumpWould) {
  const std::string usable = entry_text("ok1");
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
  if (at.first == actual.end() && at.second == expected.end()) return {};
  const auto around = [](const std::string& text, std::size_t offset) {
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
  for (int i = 0; i < 1500; ++i) {
    JournalEntry entry = make_entry("e" + std::to_string(i), i % 2 ? "short" : "long", 100.0 + i / 7.0);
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
  file["entries"][11].erase("notice_seen_at");
  file["entries"][11]["notice_seen_at"] = "2024-06-20T10:00:30.120";
  ASSERT_TRUE(core::write_file_atomically(path, core::dump_json(file)));
  ordered_json tree = {{"updated_at", "x"}, {"entries", tree_read(core::dump_json(file)).elements}};

  const auto closed = close_entry(path, clock, "e1400", 90.0, "2024-06-20T13:00:00", "time", CloseScope::only_open);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(delete_entry(path, clock, "e3"));
  auto& entries = tree["entries"];
  for (auto& element : entries) {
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
  for (JournalEntry entry : {none, sent, timed}) {
    entry.quantity = 0.25;
    file["entries"].push_back(entry_to_json(entry));
  }
  const auto long_spelling = [](const ordered_json& tree) {
    return core::replace_all(core::dump_json(tree), "\"quantity\": 0.25", "\"quantity\": 0.10000000000000001");
  };
  ASSERT_TRUE(core::write_file_atomically(path, long_spelling(file)));

  const JournalEntry fresh = make_entry("fresh");
  append_entry(path, clock, fresh);
  const std::string written = read_text(path);
  file["updated_at"] = ordered_json::parse(written)["updated_at"];
  file["entries"].insert(file["entries"].begin(), entry_to_json(fresh));
  EXPECT_EQ(written, long_spelling(file));
}

// ---- Changes ----------------------------------------------------------------------------------

TEST_F(JournalFile, CloseComputesTheReturnAndRecordsTheExit) {
  append_entry(path, clock, make_entry("short1", "short", 100.0));
  append_entry(path, clock, make_entry("long1", "long", 100.0));
  append_entry(path, clock, make_entry("third", "short", 3.0));

  const auto short_close =
      close_entry(path, clock, "short1", 90.0, "2024-06-20T13:00:00", "time", CloseScope::only_open);
  ASSERT_TRUE(short_close);
  EXPECT_EQ(short_close->return_pct, 10.0);
  EXPECT_EQ(short_close->status, "closed");
  EXPECT_EQ(short_close->exit_time, "2024-06-20T13:00:00");
  EXPECT_EQ(short_close->exit_reason, "time");
  EXPECT_FALSE(short_close->closed_at.empty());
  EXPECT_EQ(close_entry(path, clock, "long1", 90.0, std::nullopt, "manual", CloseScope::only_open)->return_pct, -10.0);
  // 1/3 % is stored with four decimals.
  EXPECT_EQ(close_entry(path, clock, "third", 2.99, std::nullopt, "manual", CloseScope::only_open)->return_pct, 0.3333);
  EXPECT_EQ(load_journal(path, clock)[2], *short_close);
}

TEST_F(JournalFile, RefusedClosesWriteNothing) {
  append_entry(path, clock, make_entry("unpriced", "short", std::nullopt));
  append_entry(path, clock, make_entry("zero", "short", 0.0));
  append_entry(path, clock, make_entry("open1"));
  const std::string before = read_text(path);

  EXPECT_FALSE(close_entry(path, clock, "unpriced", 90.0, std::nullopt, "manual", CloseScope::only_open));
  EXPECT_FALSE(close_entry(path, clock, "zero", 90.0, std::nullopt, "manual", CloseScope::only_open));
  EXPECT_FALSE(close_entry(path, clock, "nobody", 90.0, std::nullopt, "manual", CloseScope::only_open));
  for (const double price : {0.0, -5.0, INF, -INF, NaN}) {
    EXPECT_FALSE(close_entry(path, clock, "open1", price, std::nullopt, "manual", CloseScope::only_open)) << price;
  }
  EXPECT_EQ(read_text(path), before);
}

TEST_F(JournalFile, AnAutomaticCloseRecordsACloseOnlyOnce) {
  append_entry(path, clock, make_entry("e1"));
  const JournalEntry seen = load_journal(path, clock)[0];
  const auto first = close_entry(path, clock, "e1", 95.0, "2024-06-20T12:30:00", "sync", CloseScope::only_open);
  ASSERT_TRUE(first);
  const std::string after_first = read_text(path);

  // A deadline exit that comes later must not overwrite the real exit.
  EXPECT_FALSE(close_entry(path, clock, "e1", 80.0, "2024-06-20T13:00:00", "time", CloseScope::only_open));
  EXPECT_EQ(read_text(path), after_first);

  // Nor a close by hand decided on the entry as it was before.
  const auto by_hand = close_entry_as_seen(path, clock, seen, std::nullopt, 80.0, "manual");
  EXPECT_EQ(by_hand.outcome, ManualCloseOutcome::changed);
  EXPECT_FALSE(by_hand.entry);
  EXPECT_EQ(read_text(path), after_first);
}

TEST_F(JournalFile, ACloseByHandTakesItsEntryPriceInTheSameWrite) {
  append_entry(path, clock, make_entry("unpriced", "short", std::nullopt));
  const JournalEntry seen = load_journal(path, clock)[0];
  EXPECT_EQ(close_entry_as_seen(path, clock, seen, std::nullopt, 1.8, "manual").outcome,
            ManualCloseOutcome::no_entry_price);
  EXPECT_EQ(close_entry_as_seen(path, clock, make_entry("nobody"), 2.0, 1.8, "manual").outcome,
            ManualCloseOutcome::not_found);
  const auto closed = close_entry_as_seen(path, clock, seen, 2.0, 1.8, "take_profit");
  ASSERT_EQ(closed.outcome, ManualCloseOutcome::closed);
  EXPECT_EQ(closed.entry->entry_price, 2.0);
  EXPECT_EQ(closed.entry->return_pct, 10.0);
  EXPECT_EQ(closed.entry->exit_reason, "take_profit");
  EXPECT_EQ(load_journal(path, clock)[0], *closed.entry);
}

TEST_F(JournalFile, UpdateOverwritesNamedFieldsInPlace) {
  append_entry(path, clock, make_entry("e1"));
  append_entry(path, clock, make_entry("e2"));
  ASSERT_TRUE(close_entry(path, clock, "e1", 90.0, std::nullopt, "manual", CloseScope::only_open));

  const auto updated = update_entry(path, clock, "e1", {{"entry_price", 80.0}, {"message", "수정"}, {"unknown", 1}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->entry_price, 80.0);
  EXPECT_EQ(updated->message, "수정");
  EXPECT_EQ(updated->return_pct, -12.5);  // the return follows the entry price: short 80 → 90
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre("e2", "e1"));
  EXPECT_EQ(load_journal(path, clock)[1], *updated);
  EXPECT_FALSE(update_entry(path, clock, "nobody", {{"message", "x"}}));
}

TEST_F(JournalFile, UpdateRefusesImpossibleValuesAndWritesNothing) {
  append_entry(path, clock, make_entry("e1"));
  const std::string before = read_text(path);
  const std::vector<ordered_json> refused{
      {{"entry_price", 0.0}},   {{"entry_price", -5.0}}, {{"exit_price", INF}}, {{"entry_price", NaN}},
      {{"entry_price", "100"}}, {{"leverage", 2.5}},     {{"status", nullptr}}, {{"symbol", 7}},
  };
  for (const auto& fields : refused) {
    EXPECT_THROW(update_entry(path, clock, "e1", fields), std::invalid_argument) << fields.dump();
  }
  EXPECT_EQ(read_text(path), before);
  // null clears an optional field.
  EXPECT_FALSE(update_entry(path, clock, "e1", {{"entry_price", nullptr}})->entry_price);
}

TEST_F(JournalFile, DeleteAndClear) {
  append_entry(path, clock, make_entry("e1"));
  append_entry(path, clock, make_entry("e2"));
  const std::string before = read_text(path);
  EXPECT_FALSE(delete_entry(path, clock, "nobody"));
  EXPECT_EQ(read_text(path), before);
  EXPECT_TRUE(delete_entry(path, clock, "e1"));
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre("e2"));

  clear_journal(path, clock);
  EXPECT_TRUE(file_json(path)["entries"].empty());
}

TEST_F(JournalFile, ConcurrentWritersLoseNothing) {
  constexpr int THREADS = 4;
  constexpr int EACH = 10;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        append_entry(path, clock, make_entry(id));
        close_entry(path, clock, id, 99.0, std::nullopt, "sync", CloseScope::only_open);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto entries = load_journal(path, clock);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(THREADS * EACH));
  for (const auto& entry : entries) EXPECT_EQ(entry.status, "closed") << entry.id;
}

// ---- Formulas and builders -------------------------------------------------------------------

TEST(JournalFormulas, ReturnAndProfit) {
  EXPECT_EQ(compute_return_pct("short", 100.0, 90.0), 10.0);
  EXPECT_EQ(compute_return_pct("long", 100.0, 90.0), -10.0);
  EXPECT_EQ(compute_return_pct("", 100.0, 110.0), 10.0);
  // Older and hand-edited files write the side in capitals.
  EXPECT_EQ(compute_return_pct("SHORT", 100.0, 90.0), 10.0);
  EXPECT_EQ(compute_return_pct("Short", 100.0, 90.0), 10.0);
  EXPECT_EQ(compute_return_pct("short", 0.0, 90.0), 0.0);

  auto closed = [](std::optional<double> margin, std::optional<int> leverage, std::optional<double> notional,
                   double ret) {
    JournalEntry entry = closed_entry("x", "s", ret);
    entry.margin_usdt = margin;
    entry.leverage = leverage;
    entry.notional_usdt = notional;
    return entry;
  };
  EXPECT_EQ(compute_trade_pnl_usdt(closed(100.0, 10, std::nullopt, 2.5)), 25.0);
  EXPECT_EQ(compute_trade_pnl_usdt(closed(std::nullopt, 10, 500.0, -1.0)), -5.0);
  EXPECT_EQ(compute_trade_pnl_usdt(closed(100.0, std::nullopt, std::nullopt, 2.0)), 2.0);
  EXPECT_EQ(compute_trade_pnl_usdt(closed(100.0, 0, std::nullopt, 2.0)), 2.0);
  EXPECT_FALSE(compute_trade_pnl_usdt(closed(0.0, 10, 0.0, 2.0)));
  EXPECT_FALSE(compute_trade_pnl_usdt(make_entry("open")));
}

strategy::TradeSignal warning_signal() {
  strategy::TradeSignal signal;
  signal.strategy_id = settings::StrategyId::WARNING;
  signal.symbol = "XRP";
  signal.side = settings::Side::SHORT;
  signal.notice_event.notice.id = 4321;
  signal.notice_event.notice.title = "[거래유의] 엑스알피(XRP) 거래유의종목 지정";
  signal.notice_event.notice.published_at = "2024-06-20 12:00:05";
  signal.notice_event.notice.source = "bithumb";
  signal.notice_event.notice_source = "upbit";
  signal.entry_time = core::make_datetime(2024, 6, 20, 12, 1);
  signal.exit_deadline = core::make_datetime(2024, 6, 20, 12, 31);
  return signal;
}

TEST_F(JournalFile, RecordBuildersFillTheirFields) {
  settings::StrategyTiming timing;
  timing.warning_stop_loss_pct = 0.03;
  timing.warning_take_profit_pct = 0.2;
  const market::ExchangeMarket market{settings::Exchange::GATE, "XRP", "XRP_USDT"};
  const JournalEntry paper = record_paper_signal(path, clock, warning_signal(), market, timing);
  EXPECT_EQ(paper.id.size(), 12u);
  EXPECT_EQ(paper.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(paper.mode, "paper");
  EXPECT_EQ(paper.status, "open");
  EXPECT_EQ(paper.strategy_id, "거래유의전략");
  EXPECT_EQ(paper.notice_id, "4321");
  EXPECT_EQ(paper.notice_source, "upbit");
  EXPECT_EQ(paper.notice_published_at, "2024-06-20 12:00:05");
  EXPECT_EQ(paper.exchange, "gate");
  EXPECT_EQ(paper.market, "XRP_USDT");
  EXPECT_EQ(paper.entry_time, "2024-06-20T12:01:00");
  EXPECT_EQ(paper.exit_time, "2024-06-20T12:31:00");
  EXPECT_EQ(paper.message, "모의투자 진입 예정 · SL 3% / TP 20%");
  EXPECT_FALSE(paper.entry_price);

  exchange::ShortEntryResult result;
  result.exchange = settings::Exchange::BYBIT;
  result.ok = false;
  result.message = "주문 실패";
  result.market = "XRPUSDT";
  result.notional_usdt = 300.0;
  result.estimated_notional_usdt = 0.0;
  const JournalEntry live = record_live_notice_trade(path, clock, result, warning_signal(), 30.0, 10, "30%");
  EXPECT_EQ(live.mode, "live");
  EXPECT_EQ(live.status, "error");
  EXPECT_EQ(live.notional_usdt, 300.0);
  EXPECT_EQ(live.weight_label, "30%");
  EXPECT_EQ(live.leverage, 10);

  result.ok = true;
  result.estimated_notional_usdt = 295.0;
  const JournalEntry manual = record_live_short(path, clock, result, "ABC", 30.0, 10);
  EXPECT_EQ(manual.source, "manual");
  EXPECT_EQ(manual.status, "open");
  EXPECT_EQ(manual.side, "short");
  EXPECT_EQ(manual.strategy_id, "수동숏");
  EXPECT_EQ(manual.notional_usdt, 295.0);
  EXPECT_TRUE(manual.notice_id.empty());
  EXPECT_TRUE(manual.exit_time.empty());
  EXPECT_THAT(ids_in(load_journal(path, clock)), ElementsAre(manual.id, live.id, paper.id));
}

// Every time the journal stamps is its clock's now, whatever the machine's date.
TEST_F(JournalFile, StampsComeFromTheGivenClock) {
  append_entry(path, clock, make_entry("e1"));
  const auto closed = close_entry(path, clock, "e1", 90.0, std::nullopt, "manual", CloseScope::only_open);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->exit_time, CLOCK_NOW);
  EXPECT_EQ(closed->closed_at, CLOCK_NOW);
  EXPECT_EQ(file_json(path)["updated_at"], CLOCK_NOW);

  exchange::ShortEntryResult result;
  result.exchange = settings::Exchange::BYBIT;
  result.ok = true;
  const JournalEntry manual = record_live_short(path, clock, result, "ABC", 30.0, 10);
  EXPECT_EQ(manual.entry_time, CLOCK_NOW);
  EXPECT_EQ(manual.created_at, CLOCK_NOW);

  // An entry the file holds without created_at takes the time it is read.
  ordered_json undated = entry_to_json(make_entry("undated"));
  undated.erase("created_at");
  core::write_json_file_or_throw(path, ordered_json{{"entries", ordered_json::array({undated})}});
  clock.advance(std::chrono::hours{1});
  EXPECT_EQ(load_journal(path, clock).at(0).created_at, "2024-06-20T13:00:00");
}

// ---- Views over entries -------------------------------------------------------------------------

TEST(JournalAggregates, SummaryCountsClosedEntriesOnlyForRates) {
  JournalEntry error = make_entry("err");
  error.status = "error";
  error.strategy_id = "B";
  JournalEntry open_b = make_entry("ob");
  open_b.strategy_id = "B";
  const std::vector<JournalEntry> entries{
      closed_entry("1", "B", 3.0), closed_entry("2", "A", -1.0), open_b, closed_entry("3", "B", 0.0), error,
      closed_entry("4", "B", 1.5)};
  const JournalSummary summary = summarize_journal(entries);
  EXPECT_EQ(summary.total, 6);
  EXPECT_EQ(summary.open_count, 1);
  EXPECT_EQ(summary.closed_count, 4);
  EXPECT_EQ(summary.wins, 2);
  EXPECT_EQ(summary.losses, 1);
  EXPECT_DOUBLE_EQ(summary.win_rate, 50.0);
  EXPECT_DOUBLE_EQ(summary.total_return_pct, 3.5);
  EXPECT_DOUBLE_EQ(summary.avg_return_pct, 0.875);
  ASSERT_EQ(summary.by_strategy.size(), 2u);
  EXPECT_EQ(summary.by_strategy[0].first, "B");
  EXPECT_EQ(summary.by_strategy[0].second, (StrategyStats{3, 1, 2, 0, 2.0 / 3.0 * 100.0, 4.5, 1.5}));
  EXPECT_EQ(summary.by_strategy[1].second, (StrategyStats{1, 0, 0, 1, 0.0, -1.0, -1.0}));

  const JournalSummary nothing_closed = summarize_journal({make_entry("o1"), make_entry("o2")});
  EXPECT_EQ(nothing_closed.win_rate, 0.0);
  EXPECT_EQ(nothing_closed.by_strategy[0].second.count, 0);
  EXPECT_EQ(nothing_closed.by_strategy[0].second.open, 2);
}

TEST(JournalAggregates, NoticeRecordsLeaveOutErrorsAndUntitledManualEntriesAndSortNewestFirst) {
  JournalEntry error = closed_entry("err", "A", 1.0, "2024-06-22 00:00:00");
  error.status = "error";
  JournalEntry manual = closed_entry("man", "수동숏", 1.0);
  manual.source = "manual";
  JournalEntry manual_titled = manual;
  manual_titled.id = "mt";
  manual_titled.notice_title = "직접 기록";
  manual_titled.entry_time = "2024-06-19T10:00:00";
  JournalEntry no_symbol = closed_entry("nosym", "A", 1.0, "2024-06-23 00:00:00");
  no_symbol.symbol.clear();
  const std::vector<JournalEntry> entries{closed_entry("old", "A", 1.0, "2024-06-18 09:00:00"),
                                          error,
                                          closed_entry("same1", "A", 1.0, "2024-06-20 09:00:00"),
                                          manual,
                                          closed_entry("same2", "A", 1.0, "2024-06-20 09:00:00"),
                                          manual_titled,
                                          no_symbol,
                                          closed_entry("newer", "B", 1.0, "2024-06-21 09:00:00")};
  std::vector<std::string> ids;
  for (const auto& record : notice_trade_records(entries)) ids.push_back(record.entry_id);
  EXPECT_THAT(ids, ElementsAre("newer", "same1", "same2", "mt", "old"));
}

TEST(JournalAggregates, CumulativeReturnsRunInTimeOrder) {
  JournalEntry titled = closed_entry("t", "A", 2.0, "2024-06-21 09:00:00");
  titled.notice_title = "가나다라마바사아자차카타파하가나다라마바사아자차카타";  // 28 characters
  JournalEntry by_exit = closed_entry("x", "B", -0.5);
  by_exit.exit_time = "2024-06-20T10:00:00";
  const std::vector<JournalEntry> entries{titled, make_entry("open"), by_exit,
                                          closed_entry("first", "A", 1.0, "2024-06-19 09:00:00")};
  const auto points = cumulative_returns(entries);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (std::pair<std::string, double>{"A · XRP", 1.0}));
  EXPECT_EQ(points[1], (std::pair<std::string, double>{"B · XRP", 0.5}));
  EXPECT_EQ(points[2].first, "A · 가나다라마바사아자차카타파하가나다라마바사아자차");  // 24 of them
  EXPECT_EQ(points[2].second, 2.5);
}

TEST_F(JournalFile, CsvExportHoldsEveryFieldSafely) {
  JournalEntry entry = closed_entry("e1", "거래유의전략", -1.25);
  entry.notice_title = "=HYPERLINK(\"x\"), 제목";
  entry.leverage = 10;
  const auto csv = dir / "journal.csv";
  export_journal_csv({entry}, csv);
  const std::string text = read_text(csv);
  ASSERT_TRUE(
      text.starts_with("\xEF\xBB\xBF"
                       "id,mode,source,status,strategy_id,notice_id,"));
  EXPECT_THAT(text, HasSubstr("\r\ne1,live,notice_engine,closed,거래유의전략,,\"'=HYPERLINK(\"\"x\"\"), 제목\","));
  EXPECT_THAT(text, HasSubstr(",100.0,,,-1.25,,10,"));
}

}  // namespace
}  // namespace kestovan::journal
