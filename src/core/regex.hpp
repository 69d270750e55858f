#pragma once
// Regular expressions over UTF-8 text (PCRE2 with UTF and Unicode properties: \w, \b, \s
// and \d know Korean letters and Unicode white space). Compile a pattern once, keep the
// Regex (it is immutable and may be shared by threads), match it many times.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestovan::core {

// One match. It views the subject it was found in: keep that text alive while using it.
class RegexMatch {
 public:
  RegexMatch(std::string_view subject, std::vector<std::pair<std::size_t, std::size_t>> spans,
             std::vector<std::string> group_names);
  // The text of group `index` (0 = whole match); "" when the group took no part.
  std::string group(std::size_t index = 0) const;
  std::string group(std::string_view name) const;
  std::optional<std::string> group_if_matched(std::size_t index) const;
  bool matched(std::size_t index) const;
  std::size_t start(std::size_t index = 0) const;  // byte offsets into the subject
  std::size_t end(std::size_t index = 0) const;
  std::size_t group_count() const { return spans_.size() - 1; }

 private:
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // npos for groups not taking part
  std::vector<std::string> group_names_;                    // index -> name ("" when unnamed)
};

class RegexError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Regex {
 public:
  enum Flags : unsigned {
    none = 0,
    case_insensitive = 1u << 0,
    multiline = 1u << 1,  // ^ and $ at every line
    dot_all = 1u << 2,    // . also matches a line break
  };

  // Throws RegexError naming the pattern position of a syntax error.
  explicit Regex(std::string_view pattern, unsigned flags = none);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;

  // The first match at or after byte offset `start`.
  std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0) const;
  // A match that begins exactly at `start`.
  std::optional<RegexMatch> match_at(std::string_view subject, std::size_t start = 0) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Every non-overlapping match, left to right.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Each match replaced by what `replacement` makes of it.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const RegexMatch&)>& replacement) const;
  std::string replace_all(std::string_view subject, std::string_view literal) const;

  const std::string& pattern() const { return pattern_; }

 private:
  std::optional<RegexMatch> run(std::string_view subject, std::size_t start, unsigned options) const;

  std::string pattern_;
  void* code_ = nullptr;  // pcre2_code_8
  std::vector<std::string> group_names_;
};

}  // namespace kestovan::core
