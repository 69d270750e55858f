/*
 * Keeps the paths and held values in one shared block so save jobs can run after the object is
 * gone. values_mutex guards the held values and the requested counter; write_mutex orders the file
 * writes and guards the written counter. Each save takes the next generation from requested, and a
 * job skips its write when a later generation has already been written.
 */
#include "service/strategy_settings.hpp"

#include <fmt/format.h>

#include "settings/strategy_options_store.hpp"

namespace kestovan::service {

StrategySettings::StrategySettings(std::filesystem::path strategy_file, std::filesystem::path preferences_file)
    : files_(std::make_shared<Files>()) {
  files_->strategy_options = std::move(strategy_file);
  files_->preferences = std::move(preferences_file);
  // Construction reads through reload(), so the held values match the files from the start.
  reload();
}

std::optional<settings::StrategyTiming> StrategySettings::timing() const {
  const std::lock_guard lock(files_->values_mutex);
  return files_->timing;
}

settings::ExchangePreferences StrategySettings::preferences() const {
  const std::lock_guard lock(files_->values_mutex);
  return files_->preferences_value;
}

void StrategySettings::reload() {
  // Both files are read before the lock, so readers are not blocked by file I/O; the two values
  // then change together under one lock.
  auto timing = settings::load_strategy_timing(files_->strategy_options);
  auto preferences = settings::load_exchange_preferences(files_->preferences);
  const std::lock_guard lock(files_->values_mutex);
  files_->timing = std::move(timing);
  files_->preferences_value = std::move(preferences);
}

StrategySettings::SavedFiles StrategySettings::save(const settings::StrategyTiming& timing,
                                                    const settings::ExchangePreferences& preferences) {
  // Waits for a save under way rather than colliding with it, and outdates the older ones.
  const std::lock_guard write(files_->write_mutex);
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(files_->values_mutex);
    // Taking a generation here outdates any queued job with a lower number. A job holding 3 and a
    // save taking 4 and writing leaves written at 4, and the job then sees 4 > 3 and skips.
    generation = ++files_->requested;
  }
  SavedFiles saved;
  // If either write throws, written and the held values keep their old contents.
  saved.strategy_options = settings::save_strategy_timing(timing, files_->strategy_options);
  saved.preferences = settings::save_exchange_preferences(preferences, files_->preferences);
  files_->written = generation;
  const std::lock_guard lock(files_->values_mutex);
  files_->timing = timing;
  files_->preferences_value = preferences;
  return saved;
}

std::function<void()> StrategySettings::save_job(const settings::StrategyTiming& timing,
                                                 const settings::ExchangePreferences& preferences, core::LogSink log) {
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(files_->values_mutex);
    generation = ++files_->requested;
    // Unlike save(), the held values change at once, before anything is written, so readers see
    // the new settings even when the job later fails or is skipped.
    files_->timing = timing;
    files_->preferences_value = preferences;
  }
  // The job captures the shared block rather than this, so it can run after the StrategySettings
  // is destroyed.
  return [files = files_, timing, preferences, log = std::move(log), generation] {
    const std::lock_guard write(files->write_mutex);
    if (files->written > generation) return;
    try {
      settings::save_strategy_timing(timing, files->strategy_options);
      settings::save_exchange_preferences(preferences, files->preferences);
      files->written = generation;
    } catch (const std::exception& error) {
      // A failed write is logged rather than thrown out of the job, and written keeps its previous
      // value.
      log.error_line(fmt::format("strategy options not saved: {}", error.what()));
    }
  };
}

}  // namespace kestovan::service
