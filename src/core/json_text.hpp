#pragma once
// JSON text read and written in place, for state files too large to go through a tree: a
// strict scanner that walks the text (or a file, a window at a time) without building
// values; the pieces of an indented dump (strings, numbers, line breaks) appended straight
// to a string; and a matcher that tells whether text is exactly what those pieces write,
// so that a caller may copy it instead of writing it again.
//
// The scanner accepts only text that parse_json_text accepts, and reads the same values
// from it. It also refuses a little valid text (a byte-order mark, a number that
// underflows to zero, one of more than 300 characters); a caller that meets a refusal
// reads the text with parse_json_text instead. What the append functions write is what
// dump_json (JsonStyle::indented) writes for the same value.
//
// Not thread-safe: one scanner or matcher per thread.

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestovan::core {

// A number as it stands in the text.
struct JsonNumber {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent: nlohmann keeps it as an integer
};

// What nlohmann's get<double>() gives for the number (an integer "-0" is 0.0).
double json_number_to_double(const JsonNumber& number);
// What json_exact_integer<int> gives for the number.
std::optional<int> json_number_to_int(const JsonNumber& number);

enum class JsonKind { object, array, string, number, boolean, null, invalid };

// Views of the text it gives (keys, strings, numbers, ahead(), text_from()) last until the
// next call that reads on.
class JsonScanner {
 public:
  // The whole text at once; it must outlive the scanner.
  explicit JsonScanner(std::string_view text) : text_(text) {}
  // The file, read `piece_size` bytes at a time (more when the caller holds a longer
  // stretch); only a window of it is in memory at once. Null when it cannot be opened. A
  // read error later fails the scanner.
  static std::unique_ptr<JsonScanner> open(const std::filesystem::path& path, std::size_t piece_size = 1 << 20);
  ~JsonScanner();
  JsonScanner(const JsonScanner&) = delete;
  JsonScanner& operator=(const JsonScanner&) = delete;

  // Set by the first call that met text it does not accept; every later call then fails.
  bool failed() const { return failed_; }
  // Offsets from the start of the text: just past what was read last, or after peek()
  // where the next value starts.
  std::size_t position() const { return base_ + pos_; }
  // The size of the file when it was opened (of the text for a scanner of text).
  std::size_t size_hint() const { return size_hint_ ? size_hint_ : text_.size(); }

  // Skips white space; the kind of the value that starts there.
  JsonKind peek() {
    // Most values follow no blank or one space.
    if (!failed_ && pos_ + 1 < text_.size()) {
      const std::size_t at = text_[pos_] == ' ' ? pos_ + 1 : pos_;
      const JsonKind kind = kind_of(text_[at]);
      if (kind != JsonKind::invalid) {
        pos_ = at;
        return kind;
      }
    }
    return peek_after_blanks();
  }
  bool enter_object();
  bool enter_array();
  // The key of the current object's next member, its ':' read. False at the object's end
  // (read too) and on failure.
  bool next_key(std::string_view& key);
  // Whether the current array has another element. False at its end (read) and on failure.
  bool next_element();
  // The decoded text.
  bool read_string(std::string_view& value);
  bool read_number(JsonNumber& number);
  // Reads any value, checking all of it.
  bool skip_value();
  // Whether all of the text was one value and nothing failed.
  bool finish();

  // For callers that match a fixed layout themselves: the text from the position on, at
  // least `bytes` of it unless the text ends first; skip_checked() then moves past as much
  // of it as the caller has checked to be a whole value.
  std::string_view ahead(std::size_t bytes);
  void skip_checked(std::size_t length) { pos_ += length; }
  // Keeps the text from offset `from` (not before the position) readable until release(),
  // for text_from(): the text from there to the position.
  void hold(std::size_t from) { held_ = from; }
  void release() { held_ = NOT_HELD; }
  std::string_view text_from(std::size_t from) const { return text_.substr(from - base_, position() - from); }

 private:
  static constexpr std::size_t NOT_HELD = static_cast<std::size_t>(-1);
  JsonScanner() = default;
  // The kind of value that starts with `c`.
  static JsonKind kind_of(char c) {
    switch (c) {
      case '{': return JsonKind::object;
      case '[': return JsonKind::array;
      case '"': return JsonKind::string;
      case 't':
      case 'f': return JsonKind::boolean;
      case 'n': return JsonKind::null;
      default: return c == '-' || (c >= '0' && c <= '9') ? JsonKind::number : JsonKind::invalid;
    }
  }
  JsonKind peek_after_blanks();
  bool fail();
  bool more(std::size_t bytes);
  void skip_blanks();
  bool close(char bracket);
  bool literal(std::string_view word);
  template <typename Read>
  std::size_t whole_token(Read read);

  std::string_view text_;  // what is at hand; text_[0] is at offset base_
  std::size_t base_ = 0;
  std::size_t pos_ = 0;
  std::size_t held_ = NOT_HELD;
  int depth_ = 0;
  bool fresh_ = false;  // in a container of which nothing has been read yet
  bool failed_ = false;
  std::string decoded_;
  std::string key_;
  // Reading a file:
  int fd_ = -1;
  bool exhausted_ = true;  // text_ holds all that is left
  std::size_t piece_size_ = 0;
  std::string buffer_;
  std::size_t size_hint_ = 0;
};

// Walks all of the text at the scanner, whose top level is expected to be an object, to the
// value of its member `key`, which `read` reads. False when the scanner refuses the text,
// `read` refuses it, the key comes twice (a tree keeps the last of repeated keys; the caller
// reads such text as a tree), or the text is of another shape: no object at the top, the
// member missing or not of `kind`.
bool scan_root_member(JsonScanner& scanner, std::string_view key, JsonKind kind, const std::function<bool()>& read);

// Whether a number is spelled the way append_json_number lays out a double: a fraction or
// an exponent, no superfluous zero, the exponent form exactly where a dump uses it. A
// number so spelled reads back as a double that append_json_number writes in the same
// layout (the digits themselves may differ in the rare text with 16 or 17 of them).
bool json_number_as_dumped(std::string_view number);

// Checks, token by token, that text is laid out exactly as the append functions below write
// it. Each call reads on from the position when it matches and returns false (the position
// then undefined) when it does not.
class JsonLayoutMatcher {
 public:
  explicit JsonLayoutMatcher(std::string_view text) : text_(text) {}
  std::size_t position() const { return pos_; }

  // Unlike the other calls, leaves the position where it was when the bytes do not match,
  // so that a caller may try for an optional member.
  bool expect(std::string_view bytes) {
    if (text_.size() - pos_ < bytes.size() || std::memcmp(text_.data() + pos_, bytes.data(), bytes.size()) != 0) {
      return false;
    }
    pos_ += bytes.size();
    return true;
  }
  // A string append_json_string writes as it is: no escapes.
  bool plain_string(std::string_view& value);
  // A double as append_json_number writes it.
  bool dumped_number(JsonNumber& number);
  // An int as append_json_integer writes it.
  bool written_int(int& value);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Appended as dump_json writes it: UTF-8 unescaped, quotes, backslashes and control
// characters escaped, invalid UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);
// The text dump_json writes for a double: digits that read back as the same double, laid
// out as 1.0, 0.0001, 1e-05, 1e+15; "null" for a value that is not finite.
void append_json_number(std::string& out, double value);
void append_json_integer(std::string& out, long long value);
// A whole value as dump_json writes it, its lines indented for `depth` levels of nesting.
void append_json_value(std::string& out, const nlohmann::ordered_json& value, int depth);

// Where an indented dump breaks the lines of an array or object (`bracket` '[' or '{')
// nested `depth` levels deep: `open` before its first item, `between` before each further
// one, `close` after the last. An empty one is written "[]" or "{}".
struct JsonLayout {
  JsonLayout(char bracket, int depth);
  // What comes before a member's value: `open` or `between`, the quoted key and ": ".
  std::string before_member(std::size_t index, std::string_view key) const;

  std::string open;
  std::string between;
  std::string close;
};

}  // namespace kestovan::core
