#include "core/json_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "core/text.hpp"

namespace kestovan::core {

namespace {

constexpr std::size_t NPOS = std::string_view::npos;
// Longer numbers are left to the tree parser rather than checked for their range here.
constexpr std::size_t MAX_NUMBER_LENGTH = 300;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `pos` (its first byte 0x80 or above),
// or 0. Overlong forms, surrogates and code points above U+10FFFF are not well-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t at) -> unsigned {
    return pos + at < text.size() ? static_cast<unsigned char>(text[pos + at]) : 0u;
  };
  const unsigned lead = byte(0);
  const unsigned second = byte(1);
  if (lead >= 0xC2 && lead <= 0xDF) return is_continuation(second) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high && is_continuation(byte(2)) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high && is_continuation(byte(2)) && is_continuation(byte(3)) ? 4 : 0;
  }
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits of a "\u" escape at `pos` (its backslash), or -1.
int unicode_escape(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The end of the escape at `pos` (its backslash), or NPOS. A high surrogate must be
// followed by an escaped low one; a low one alone is refused.
std::size_t escape_end(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size()) return NPOS;
  switch (text[pos + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return pos + 2;
    case 'u': break;
    default: return NPOS;
  }
  const int unit = unicode_escape(text, pos);
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return NPOS;
  if (unit < 0xD800 || unit > 0xDBFF) return pos + 6;
  const int low = unicode_escape(text, pos + 6);
  return low >= 0xDC00 && low <= 0xDFFF ? pos + 12 : NPOS;
}

// The content of a string token that json_string_end accepted, escapes decoded.
void decode_string(std::string_view content, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < content.size();) {
    const std::size_t backslash = content.find('\\', i);
    out.append(content.substr(i, backslash - i));
    if (backslash == NPOS) break;
    const char kind = content[backslash + 1];
    i = backslash + 2;
    switch (kind) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto code_point = static_cast<std::uint32_t>(unicode_escape(content, backslash));
        i = backslash + 6;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          const auto low = static_cast<std::uint32_t>(unicode_escape(content, i));
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        out += utf8_encode(static_cast<char32_t>(code_point));
        break;
      }
      default: out += kind;  // '"', '\\' or '/'
    }
  }
}

// The length of the run at `at` (up to `size` bytes) with no quote, backslash, control
// character or byte of a multi-byte sequence, found sixteen or eight bytes at a time; the
// caller looks at the bytes after it one by one.
std::size_t plain_ascii_run(const char* at, std::size_t size) {
  std::size_t length = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i blank = _mm_set1_epi8(0x20);
  for (; length + 16 <= size; length += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + length));
    // Signed, so bytes from 0x80 on count as below a blank too.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, blank));
    if (_mm_movemask_epi8(special) != 0) break;
  }
#endif
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  for (; length + 8 <= size; length += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at + length, sizeof word);
    const std::uint64_t below_blank = (word - ONES * 0x20) & ~word & HIGHS;
    if (((word & HIGHS) | below_blank | has_zero(word ^ (ONES * '"')) | has_zero(word ^ (ONES * '\\'))) != 0) break;
  }
  return length;
}

// The position after the string token at `pos`, or NPOS when the token is not one the
// scanner accepts. `has_escapes` tells whether it holds a backslash.
std::size_t json_string_end(std::string_view text, std::size_t pos, bool& has_escapes) {
  has_escapes = false;
  std::size_t i = pos + 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (c >= 0xE1 && c != 0xED && c <= 0xEF && i + 2 < text.size() &&
          is_continuation(static_cast<unsigned char>(text[i + 1])) &&
          is_continuation(static_cast<unsigned char>(text[i + 2]))) {
        i += 3;  // most of Korean text: a three-byte sequence with no range rule on its second byte
        continue;
      }
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return NPOS;
      i += length;
    } else if (c == '"') {
      return i + 1;
    } else if (c == '\\') {
      has_escapes = true;
      i = escape_end(text, i);
      if (i == NPOS) return NPOS;
    } else if (c < 0x20) {
      return NPOS;
    } else {
      ++i;
      i += plain_ascii_run(text.data() + i, text.size() - i);
    }
  }
  return NPOS;
}

// The position after the number token at `pos`, or NPOS as for json_string_end.
std::size_t json_number_end(std::string_view text, std::size_t pos, JsonNumber& number) {
  std::size_t i = pos;
  const auto at = [&](std::size_t index) { return index < text.size() ? text[index] : '\0'; };
  const auto digits = [&] {
    const std::size_t start = i;
    while (is_digit(at(i))) ++i;
    return i > start;
  };
  if (at(i) == '-') ++i;
  if (at(i) == '0') {
    ++i;
  } else if (!digits()) {
    return NPOS;
  }
  number.integer = true;
  if (at(i) == '.') {
    ++i;
    if (!digits()) return NPOS;
    number.integer = false;
  }
  bool exponent = false;
  if (at(i) == 'e' || at(i) == 'E') {
    ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    if (!digits()) return NPOS;
    number.integer = false;
    exponent = true;
  }
  number.text = text.substr(pos, i - pos);
  if (number.text.size() > MAX_NUMBER_LENGTH) return NPOS;
  if (exponent) {
    // Out of range either way: beyond a double (nlohmann refuses the text) or below the
    // smallest one (nlohmann reads zero); the tree parser settles which.
    double value = 0.0;
    const auto result = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
    if (result.ec != std::errc()) return NPOS;
  }
  return i;
}

}  // namespace

double json_number_to_double(const JsonNumber& number) {
  double value = 0.0;
  std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
  // nlohmann reads "-0" as the integer 0, which converts to +0.0.
  if (number.integer && value == 0.0) return 0.0;
  return value;
}

std::optional<int> json_number_to_int(const JsonNumber& number) {
  if (number.integer) {
    long long value = 0;
    const auto result = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
    if (result.ec != std::errc() || !std::in_range<int>(value)) return std::nullopt;
    return static_cast<int>(value);
  }
  const double value = json_number_to_double(number);
  if (!std::isfinite(value) || std::trunc(value) != value || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

bool json_number_as_dumped(std::string_view number) {
  // Laid out by the position n of the decimal point relative to the significant digits:
  // "d.dd" or "dd00.0" for 0 < n <= 15, "0.00dd" for -4 < n <= 0, "d.dde+XX" otherwise.
  std::size_t i = !number.empty() && number.front() == '-' ? 1 : 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < number.size() && is_digit(number[i])) ++i;
    return number.substr(start, i - start);
  };
  const std::string_view whole = digits();
  std::string_view fraction;
  const bool point = i < number.size() && number[i] == '.';
  if (point) {
    ++i;
    fraction = digits();
  }
  const bool trailing_zero = !fraction.empty() && fraction.back() == '0';
  if (i == number.size()) {
    if (fraction.empty()) return false;
    if (whole == "0") {
      if (fraction == "0") return true;
      const std::size_t zeros = fraction.find_first_not_of('0');
      return zeros <= 3 && !trailing_zero && fraction.size() - zeros <= 17;
    }
    if (whole.size() > 15) return false;
    if (fraction == "0") return true;
    return !trailing_zero && whole.size() + fraction.size() <= 17;
  }
  // The exponent form: one non-zero digit before the point, a sign and at least two
  // exponent digits with no zero in front of those.
  if (number[i] != 'e' || whole.size() != 1 || whole == "0" || (point && (fraction.empty() || trailing_zero)) ||
      fraction.size() + 1 > 17 || i + 1 >= number.size()) {
    return false;
  }
  const char sign = number[i + 1];
  i += 2;
  const std::string_view exponent_text = digits();
  if ((sign != '+' && sign != '-') || i != number.size() || exponent_text.size() < 2 ||
      (exponent_text.size() > 2 && exponent_text.front() == '0')) {
    return false;
  }
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (sign == '-') exponent = -exponent;
  return exponent + 1 <= -4 || exponent + 1 > 15;
}

std::unique_ptr<JsonScanner> JsonScanner::open(const std::filesystem::path& path, std::size_t piece_size) {
  ReadFailure failure = ReadFailure::none;
  std::string reason;
  const int fd = open_state_file(path, failure, reason);
  if (fd < 0) return nullptr;
  std::unique_ptr<JsonScanner> scanner(new JsonScanner());
  scanner->fd_ = fd;
  scanner->exhausted_ = false;
  scanner->piece_size_ = std::max<std::size_t>(piece_size, 1);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) scanner->size_hint_ = static_cast<std::size_t>(info.st_size);
  scanner->more(scanner->piece_size_);
  return scanner;
}

JsonScanner::~JsonScanner() {
  if (fd_ >= 0) ::close(fd_);
}

bool JsonScanner::fail() {
  failed_ = true;
  return false;
}

bool JsonScanner::more(std::size_t bytes) {
  if (exhausted_) return false;
  // Drop what is read and not held, then read a piece more, or `bytes` when that is more.
  std::size_t keep = pos_;
  if (held_ != NOT_HELD) keep = std::min(keep, held_ - base_);
  const std::size_t left = text_.size() - keep;
  if (keep > 0) std::memmove(buffer_.data(), buffer_.data() + keep, left);
  base_ += keep;
  pos_ -= keep;
  const std::size_t wanted = left + std::max(bytes, piece_size_);
  if (buffer_.size() < wanted) buffer_.resize(std::max(2 * buffer_.size(), wanted));
  std::size_t filled = left;
  ssize_t n = 0;
  do {
    n = ::read(fd_, buffer_.data() + filled, wanted - filled);
    if (n > 0) filled += static_cast<std::size_t>(n);
  } while ((n > 0 && filled < wanted) || (n < 0 && errno == EINTR));
  text_ = std::string_view(buffer_.data(), filled);
  if (n <= 0) exhausted_ = true;
  if (n < 0) fail();
  return filled > left;
}

// Runs `read` (the end of a token at the position, or NPOS) until it has a token that ends
// before the end of the text at hand, reading more as needed.
template <typename Read>
std::size_t JsonScanner::whole_token(Read read) {
  while (true) {
    const std::size_t end = read();
    if ((end != NPOS && end < text_.size()) || exhausted_) return end;
    if (!more(piece_size_)) return read();
  }
}

void JsonScanner::skip_blanks() {
  do {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  } while (more(piece_size_));
}

JsonKind JsonScanner::peek_after_blanks() {
  if (failed_) return JsonKind::invalid;
  skip_blanks();
  return pos_ < text_.size() ? kind_of(text_[pos_]) : JsonKind::invalid;
}

bool JsonScanner::enter_object() {
  if (peek() != JsonKind::object || ++depth_ > MAX_JSON_DEPTH) return fail();
  ++pos_;
  fresh_ = true;
  return true;
}

bool JsonScanner::enter_array() {
  if (peek() != JsonKind::array || ++depth_ > MAX_JSON_DEPTH) return fail();
  ++pos_;
  fresh_ = true;
  return true;
}

bool JsonScanner::close(char bracket) {
  if (pos_ >= text_.size() || text_[pos_] != bracket) return fail();
  ++pos_;
  --depth_;
  fresh_ = false;  // the container just read is a value of the one around it
  return false;
}

bool JsonScanner::next_key(std::string_view& key) {
  if (failed_) return false;
  skip_blanks();
  if (fresh_) {
    if (pos_ < text_.size() && text_[pos_] == '}') return close('}');
    fresh_ = false;
  } else if (pos_ < text_.size() && text_[pos_] == ',') {
    ++pos_;
  } else {
    return close('}');
  }
  if (peek() != JsonKind::string || !read_string(key)) return fail();
  if (pos_ < text_.size() && text_[pos_] == ':') {
    ++pos_;
    return true;
  }
  // Reading on to the ':' may move the text at hand.
  key_.assign(key);
  key = key_;
  skip_blanks();
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail();
  ++pos_;
  return true;
}

bool JsonScanner::next_element() {
  if (failed_) return false;
  skip_blanks();
  if (fresh_) {
    if (pos_ < text_.size() && text_[pos_] == ']') return close(']');
    fresh_ = false;
    return true;
  }
  if (pos_ < text_.size() && text_[pos_] == ',') {
    ++pos_;
    return peek() != JsonKind::invalid || fail();
  }
  return close(']');
}

bool JsonScanner::read_string(std::string_view& value) {
  if (peek() != JsonKind::string) return fail();
  bool has_escapes = false;
  const std::size_t end = whole_token([&] { return json_string_end(text_, pos_, has_escapes); });
  if (end == NPOS) return fail();
  value = text_.substr(pos_ + 1, end - pos_ - 2);
  if (has_escapes) {
    decode_string(value, decoded_);
    value = decoded_;
  }
  pos_ = end;
  return true;
}

bool JsonScanner::read_number(JsonNumber& number) {
  if (peek() != JsonKind::number) return fail();
  const std::size_t end = whole_token([&] { return json_number_end(text_, pos_, number); });
  if (end == NPOS) return fail();
  pos_ = end;
  return true;
}

bool JsonScanner::literal(std::string_view word) {
  const std::size_t end =
      whole_token([&] { return text_.substr(pos_, word.size()) == word ? pos_ + word.size() : NPOS; });
  if (end == NPOS) return fail();
  pos_ = end;
  return true;
}

bool JsonScanner::skip_value() {
  switch (peek()) {
    case JsonKind::object: {
      enter_object();
      std::string_view key;
      while (next_key(key)) {
        if (!skip_value()) return false;
      }
      return !failed_;
    }
    case JsonKind::array:
      enter_array();
      while (next_element()) {
        if (!skip_value()) return false;
      }
      return !failed_;
    case JsonKind::string: {
      std::string_view value;
      return read_string(value);
    }
    case JsonKind::number: {
      JsonNumber number;
      return read_number(number);
    }
    case JsonKind::boolean: return literal(text_[pos_] == 't' ? "true" : "false");
    case JsonKind::null: return literal("null");
    case JsonKind::invalid: break;
  }
  return fail();
}

bool JsonScanner::finish() {
  if (failed_) return false;
  skip_blanks();
  return depth_ == 0 && pos_ == text_.size() && exhausted_;
}

bool scan_root_member(JsonScanner& scanner, std::string_view key, JsonKind kind, const std::function<bool()>& read) {
  if (scanner.peek() != JsonKind::object) return false;
  scanner.enter_object();
  bool seen = false;
  std::string_view name;
  while (scanner.next_key(name)) {
    if (name != key) {
      scanner.skip_value();
      continue;
    }
    if (seen || scanner.peek() != kind || !read()) return false;
    seen = true;
  }
  return seen && scanner.finish();
}

std::string_view JsonScanner::ahead(std::size_t bytes) {
  while (text_.size() - pos_ < bytes && more(bytes)) {
  }
  return text_.substr(pos_);
}

bool JsonLayoutMatcher::plain_string(std::string_view& value) {
  bool has_escapes = false;
  if (pos_ >= text_.size() || text_[pos_] != '"') return false;
  const std::size_t end = json_string_end(text_, pos_, has_escapes);
  if (end == NPOS || has_escapes) return false;
  value = text_.substr(pos_ + 1, end - pos_ - 2);
  pos_ = end;
  return true;
}

bool JsonLayoutMatcher::dumped_number(JsonNumber& number) {
  const std::size_t end = json_number_end(text_, pos_, number);
  if (end == NPOS || number.integer || !json_number_as_dumped(number.text)) return false;
  pos_ = end;
  return true;
}

bool JsonLayoutMatcher::written_int(int& value) {
  JsonNumber number;
  const std::size_t end = json_number_end(text_, pos_, number);
  if (end == NPOS || !number.integer || number.text == "-0") return false;
  const auto read = json_number_to_int(number);
  if (!read) return false;
  value = *read;
  pos_ = end;
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size();) {
    i += plain_ascii_run(text.data() + i, text.size() - i);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // Rare: let nlohmann replace the invalid bytes exactly as its dump does.
        out.resize(start);
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
      i += length;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        constexpr std::string_view HEX = "0123456789abcdef";
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
      }
    }
    run = ++i;
  }
  out.append(text.substr(run));
  out += '"';
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // nlohmann's own digits and layout, so a rewrite changes no number's spelling.
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void append_json_integer(std::string& out, long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void append_json_value(std::string& out, const nlohmann::ordered_json& value, int depth) {
  // A dump escapes every line break inside a string, so each one it writes is a layout break.
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  std::size_t line = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', line)) {
    out.append(text, line, end + 1 - line);
    out += indent;
    line = end + 1;
  }
  out.append(text, line);
}

JsonLayout::JsonLayout(char bracket, int depth) {
  const auto line = [](int level) { return std::string(1, '\n').append(static_cast<std::size_t>(2 * level), ' '); };
  open = std::string(1, bracket).append(line(depth + 1));
  between = std::string(1, ',').append(line(depth + 1));
  close = line(depth).append(1, bracket == '[' ? ']' : '}');
}

std::string JsonLayout::before_member(std::size_t index, std::string_view key) const {
  std::string text = index == 0 ? open : between;
  append_json_string(text, key);
  return text + ": ";
}

}  // namespace kestovan::core
