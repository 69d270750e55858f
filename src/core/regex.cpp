#include "core/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace kestovan::core {

namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

constexpr std::size_t NOT_MATCHED = std::string_view::npos;

}  // namespace

RegexMatch::RegexMatch(std::string_view subject, std::vector<std::pair<std::size_t, std::size_t>> spans,
                       std::vector<std::string> group_names)
    : subject_(subject), spans_(std::move(spans)), group_names_(std::move(group_names)) {}

bool RegexMatch::matched(std::size_t index) const {
  return index < spans_.size() && spans_[index].first != NOT_MATCHED;
}

std::optional<std::string> RegexMatch::group_if_matched(std::size_t index) const {
  if (!matched(index)) return std::nullopt;
  const auto [begin, end] = spans_[index];
  return std::string(subject_.substr(begin, end - begin));
}

std::string RegexMatch::group(std::size_t index) const { return group_if_matched(index).value_or(std::string()); }

std::string RegexMatch::group(std::string_view name) const {
  for (std::size_t i = 0; i < group_names_.size(); ++i) {
    if (group_names_[i] == name) return group(i);
  }
  throw RegexError(fmt::format("no group named '{}'", name));
}

std::size_t RegexMatch::start(std::size_t index) const { return spans_.at(index).first; }
std::size_t RegexMatch::end(std::size_t index) const { return spans_.at(index).second; }

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  // Text from the boards may hold broken UTF-8: match around it instead of failing.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & case_insensitive) options |= PCRE2_CASELESS;
  if (flags & multiline) options |= PCRE2_MULTILINE;
  if (flags & dot_all) options |= PCRE2_DOTALL;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error_code,
                                   &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error_code, message, sizeof message);
    throw RegexError(
        fmt::format("invalid pattern at {}: {} ({})", error_offset, reinterpret_cast<const char*>(message), pattern_));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  code_ = code;

  std::uint32_t capture_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  group_names_.assign(capture_count + 1, std::string());
  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    const PCRE2_SPTR entry = table + i * entry_size;
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    group_names_[number] = reinterpret_cast<const char*>(entry + 2);
  }
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)), code_(other.code_), group_names_(std::move(other.group_names_)) {
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(as_code(code_));
    pattern_ = std::move(other.pattern_);
    code_ = other.code_;
    group_names_ = std::move(other.group_names_);
    other.code_ = nullptr;
  }
  return *this;
}

std::optional<RegexMatch> Regex::run(std::string_view subject, std::size_t start, unsigned options) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(as_code(code_), nullptr);
  const int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             options, data, nullptr);
  if (rc < 0) {
    pcre2_match_data_free(data);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw RegexError(fmt::format("matching failed: {}", reinterpret_cast<const char*>(message)));
  }
  const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
  std::vector<std::pair<std::size_t, std::size_t>> spans(group_names_.size(), {NOT_MATCHED, NOT_MATCHED});
  for (std::size_t i = 0; i < spans.size() && i < static_cast<std::size_t>(rc); ++i) {
    if (vector[2 * i] != PCRE2_UNSET) spans[i] = {vector[2 * i], vector[2 * i + 1]};
  }
  pcre2_match_data_free(data);
  return RegexMatch(subject, std::move(spans), group_names_);
}

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start) const {
  return run(subject, start, 0);
}

std::optional<RegexMatch> Regex::match_at(std::string_view subject, std::size_t start) const {
  return run(subject, start, PCRE2_ANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> matches;
  std::size_t position = 0;
  while (position <= subject.size()) {
    auto match = run(subject, position, 0);
    if (!match) break;
    position = match->end();
    if (match->end() == match->start()) {
      // An empty match: step over one whole character before looking again.
      ++position;
      while (position < subject.size() && (static_cast<unsigned char>(subject[position]) & 0xc0) == 0x80) {
        ++position;
      }
    }
    matches.push_back(std::move(*match));
  }
  return matches;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::string out;
  std::size_t copied = 0;
  for (const RegexMatch& match : find_all(subject)) {
    out.append(subject.substr(copied, match.start() - copied));
    out += replacement(match);
    copied = match.end();
  }
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view literal) const {
  return replace_all(subject, [literal](const RegexMatch&) { return std::string(literal); });
}

}  // namespace kestovan::core
