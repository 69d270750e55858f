#pragma once
// The journal file: {"updated_at", "entries": [entry objects, newest first]} (older files:
// the bare array), two-blank indented like a JSON dump. A journal of years of trades is
// megabytes and every change rewrites it whole, so it is scanned and written in place
// (core/json_text) rather than parsed as a tree: entries a change does not touch are
// copied as text. Text the scanner refuses is read as a tree. The program's small state
// files are read whole with core::read_json_file instead.
//
// Threads: load_journal and save_journal take no lock; writes are atomic, so a reader sees
// the old or the new file, never half of one. Changes go through edit_journal under
// journal_mutex() (journal_store).
//
// Failures: a missing or unreadable file reads as an empty journal; the next write keeps an
// unparseable file aside (".corrupt-<time>") before replacing it. An entry object the
// program cannot use (a required field missing, a value of the wrong type) is left out of
// what is read and written back unchanged, in its place. Write failures throw
// core::FileWriteError.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.hpp"
#include "journal/journal_entry.hpp"

namespace kestovan::journal {

std::filesystem::path journal_path(const std::filesystem::path& state_dir);

// `log` receives one warning line when some entry objects could not be used. `clock`'s now
// stands for created_at where an entry has none.
std::vector<JournalEntry> load_journal(const std::filesystem::path& path, core::Sleeper& clock,
                                       const core::LogSink& log = {});
// The file stamped with `clock`'s now.
std::filesystem::path save_journal(const std::vector<JournalEntry>& entries, const std::filesystem::path& path,
                                   core::Sleeper& clock);

// The process-wide lock of every read-modify-write of a journal file.
std::mutex& journal_mutex();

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

struct JournalEditResult {
  bool written = false;
  std::optional<JournalEntry> changed;  // the first entry `change` kept
};

// Caller holds journal_mutex(). The edit done in one pass over the file; `now` stamps the
// file and stands for a missing created_at. Rethrows what `change` threw, having written
// nothing.
JournalEditResult edit_journal(const std::filesystem::path& path, const JournalEdit& edit, const std::string& now);

}  // namespace kestovan::journal
