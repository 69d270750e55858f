#pragma once
// StrategySettings: the program's one holder of the saved strategy options and exchange
// preferences, and the one place they are written. The window's option form edits a copy
// and hands it here to save; the headless run and the flows that need the saved values read
// them here.
//
// Saves fsync two files. save() writes on the caller's thread; save_job() returns the same
// write for a thread of the caller's, which writes nothing when a newer save (of either
// kind) has been asked for meanwhile, so an older save never lands over a newer one.
//
// Threads: every member may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime.hpp"
#include "settings/exchange_preferences.hpp"
#include "settings/strategy_timing.hpp"

namespace kestovan::service {

class StrategySettings {
 public:
  struct SavedFiles {
    std::filesystem::path strategy_options;
    std::filesystem::path preferences;
  };

  // Reads both files; an unusable strategy file leaves the timing absent, an unusable
  // preferences file reads as the defaults.
  StrategySettings(std::filesystem::path strategy_file, std::filesystem::path preferences_file);

  const std::filesystem::path& strategy_file() const { return files_->strategy_options; }
  const std::filesystem::path& preferences_file() const { return files_->preferences; }
  // The saved timing; absent when the file holds none.
  std::optional<settings::StrategyTiming> timing() const;
  settings::ExchangePreferences preferences() const;
  // Reads both files again.
  void reload();

  // Writes both files now; throws core::FileWriteError (the held values are then kept).
  SavedFiles save(const settings::StrategyTiming& timing, const settings::ExchangePreferences& preferences);
  // The same write as a job for another thread; holds the values at once. A failure goes to
  // `log`'s error stream ("strategy options not saved: …").
  std::function<void()> save_job(const settings::StrategyTiming& timing,
                                 const settings::ExchangePreferences& preferences, core::LogSink log);

 private:
  // Shared with the jobs, which may outlive a caller's frame.
  struct Files {
    std::filesystem::path strategy_options;
    std::filesystem::path preferences;
    std::mutex write_mutex;       // one write at a time
    std::uint64_t requested = 0;  // under values_mutex
    std::uint64_t written = 0;    // under write_mutex
    mutable std::mutex values_mutex;
    std::optional<settings::StrategyTiming> timing;
    settings::ExchangePreferences preferences_value;
  };
  std::shared_ptr<Files> files_;
};

}  // namespace kestovan::service
