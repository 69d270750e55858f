#include "core/text.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace kestovan::core {
namespace {

TEST(Text, LengthAndTruncationCountCodePoints) {
  const std::string title = "[거래유의] 에이피토(APT) 거래유의 종목 지정 안내";
  EXPECT_EQ(utf8_length("가나다abc"), 6u);
  EXPECT_EQ(utf8_truncate("가나다abc", 2), "가나");
  EXPECT_EQ(utf8_truncate("가나", 5), "가나");
  EXPECT_EQ(utf8_truncate("🚀로켓", 1), "🚀");
  const std::string cut = utf8_truncate(title, 10);
  EXPECT_EQ(utf8_length(cut), 10u);
  EXPECT_EQ(cut, "[거래유의] 에이피");
  // Broken bytes count as one replacement character each, never crash.
  EXPECT_EQ(utf8_length("a\xff\xfe"
                        "b"),
            4u);
  EXPECT_EQ(utf8_length("\xea\xb0"), 2u);  // a cut-off 3-byte sequence
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  \t빗썸\n "), "빗썸");
  EXPECT_EQ(trim("\u3000업비트\u00a0"), "업비트");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Text, SplitAndReplace) {
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(replace_all("a+b+c", "+", ","), "a,b,c");
  EXPECT_EQ(to_lower_ascii("BiThumb 빗썸"), "bithumb 빗썸");
}

TEST(Text, GeneralNumberFormatMatchesPrintfG) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.5, "0.5"},          {1.234e-05, "1.234e-05"},
               {12345.67, "12345.7"}, {3.0, "3"},
               {30.0, "30"},          {1234567.0, "1.23457e+06"},
               {0.0001, "0.0001"},    {-2.5, "-2.5"},
               {100000.0, "100000"},  {0.0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(format_general(c.value), c.text) << c.value;
}

TEST(Text, SignedPercentagesAndThousands) {
  EXPECT_EQ(format_signed_pct(1.25), "+1.25%");
  EXPECT_EQ(format_signed_pct(-0.4), "-0.40%");
  EXPECT_EQ(format_signed_pct(0.0), "+0.00%");
  EXPECT_EQ(format_signed_pct(12.345, 1), "+12.3%");
  EXPECT_EQ(format_thousands(1234567.891, 2), "1,234,567.89");
  EXPECT_EQ(format_thousands(-1234.5, 0), "-1,234");
  EXPECT_EQ(format_thousands(999.999, 2), "1,000.00");
  EXPECT_EQ(format_thousands(123.0, 2), "123.00");
  EXPECT_EQ(format_thousands(-123456.0, 1), "-123,456.0");
}

TEST(Text, ShortestDecimalWritesFloatsAsPythonDoes) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"},
               {0.03, "0.03"},
               {1.0, "1.0"},
               {-2.0, "-2.0"},
               {0.0, "0.0"},
               {1718870460.123456, "1718870460.123456"},
               {1e-05, "1e-05"},
               {1.5e-07, "1.5e-07"},
               {0.0001, "0.0001"},
               {1e16, "1e+16"},
               {1234567890123456.0, "1234567890123456.0"},
               {0.1 + 0.2, "0.30000000000000004"},
               {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.text);
}

TEST(Text, ShortestDecimalReadsBackAsTheSameDouble) {
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<double> exponent(-12, 18);
  for (int i = 0; i < 2000; ++i) {
    const double value = std::pow(10.0, exponent(generator)) * (i % 2 ? -1 : 1);
    const std::string text = shortest_decimal(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(Text, DecodesHtmlReferences) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt; &quot;x&quot; &#39;y&#x27;", "<b> \"x\" 'y'"},
      {"&nbsp;", "\u00a0"},
      {"&hellip;&rarr;&copy;", "…→©"},
      {"&#54620;&#xAE00;", "한글"},
      {"&amp", "&"},                  // legacy name without ";"
      {"&ampx;", "&x;"},              // longest legacy prefix
      {"&notin; &notit;", "∉ ¬it;"},  // "notin;" is a name, "notit;" only starts with "not"
      {"&unknown; & alone", "&unknown; & alone"},
      {"&#x80;&#0;&#xD800;&#x110000;", "€\ufffd\ufffd\ufffd"},
      {"&#1;x", "x"},
      {"&#65", "A"},
      {"&#;", "&#;"},
      {"&NotEqualTilde;", "≂̸"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_unescape(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace kestovan::core
