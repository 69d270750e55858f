// Publication and trading-start time texts as the boards write them.
#include "core/clock.hpp"
#include "notices/binance_delisting_crawler.hpp"
#include "notices/notice_parsers.hpp"
#include "notices/upbit_notices.hpp"
#include "fuzz_input.hpp"

using namespace kestovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  // An owned copy for resolve_trading_start, which takes strings.
  const std::string owned(text);
  (void)notices::whole_number(text);
  (void)notices::parse_published_at(text);
  (void)notices::parse_binance_published_at(text);
  (void)notices::upbit::parse_upbit_datetime(text);
  (void)notices::extract_upbit_trading_start_text(text);
  (void)notices::resolve_trading_start(owned, owned, notices::parse_published_at(text));
  // Only core::InvalidDateTime is tolerated; any other exception fails the run.
  try {
    (void)notices::parse_trading_start(text);
  } catch (const core::InvalidDateTime&) {
  }
  // Read against a default-built DateTime as the reference time.
  try {
    (void)notices::parse_upbit_trading_start(text, core::DateTime{});
  } catch (const core::InvalidDateTime&) {
  }
  return 0;
}
