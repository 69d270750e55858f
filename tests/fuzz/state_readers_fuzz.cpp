// The readers of the program's own files: the journal and the backtest sessions.
#include "backtest/backtest_sessions.hpp"
#include "journal/journal_store.hpp"
#include "fuzz_input.hpp"

using namespace kestovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each reader gets a fresh file: file_with clears its directory first. load_journal runs outside
  // any try, so it must not throw.
  const std::string_view text = fuzz::text_of(data, size);
  (void)journal::load_journal(fuzz::file_with(text, "journal.json"), core::system_sleeper());
  // The backtest loaders may refuse only with SessionLoadError.
  try {
    (void)backtest::load_ohlcv_session(fuzz::file_with(text, "ohlcv.json"));
  } catch (const backtest::SessionLoadError&) {
  }
  try {
    (void)backtest::load_chart_session(fuzz::file_with(text, "charts.json"));
  } catch (const backtest::SessionLoadError&) {
  }
  return 0;
}
