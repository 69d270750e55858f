// The JSON text scanner, over text in memory and over a file read in small pieces.
#include <string>

#include "core/json_text.hpp"
#include "fuzz_input.hpp"

using namespace kestovan;

namespace {

// Walks every value the way the readers do; whether it accepted the text.
bool walk(core::JsonScanner& scanner, int depth) {
  if (depth > 64) return scanner.skip_value();
  switch (scanner.peek()) {
    case core::JsonKind::object: {
      if (!scanner.enter_object()) return false;
      std::string_view key;
      while (scanner.next_key(key))
        if (!walk(scanner, depth + 1)) return false;
      return !scanner.failed();
    }
    case core::JsonKind::array: {
      if (!scanner.enter_array()) return false;
      while (scanner.next_element())
        if (!walk(scanner, depth + 1)) return false;
      return !scanner.failed();
    }
    case core::JsonKind::string: {
      std::string_view value;
      return scanner.read_string(value);
    }
    case core::JsonKind::number: {
      core::JsonNumber number;
      if (!scanner.read_number(number)) return false;
      (void)core::json_number_to_double(number);
      (void)core::json_number_to_int(number);
      return true;
    }
    default:
      return scanner.skip_value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  (void)core::json_number_as_dumped(text);

  core::JsonScanner in_memory(text);
  const bool accepted = walk(in_memory, 0) && in_memory.finish();

  core::JsonScanner skipping(text);
  const bool skipped = skipping.skip_value() && skipping.finish();

  auto from_file = core::JsonScanner::open(fuzz::file_with(text, "scan.json"), 7);
  const bool read_in_pieces = from_file && walk(*from_file, 0) && from_file->finish();

  core::JsonScanner member(text);
  (void)core::scan_root_member(member, "entries", core::JsonKind::array, [&] { return member.skip_value(); });

  // The same text is one value or not, however it is read.
  if (accepted != skipped || accepted != read_in_pieces) __builtin_trap();
  return 0;
}
