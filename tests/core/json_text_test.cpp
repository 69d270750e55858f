#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json_convert.hpp"
#include "core/json_file.hpp"
#include "core/json_parse.hpp"
#include "support/temp_dir.hpp"

namespace kestovan::core {
namespace {

using nlohmann::ordered_json;
using test_support::TempDir;
using test_support::write_text;

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

bool scanner_accepts(std::string_view text) {
  JsonScanner scanner(text);
  return scanner.skip_value() && scanner.finish();
}

TEST(JsonScanner, AcceptsWhatTheTreeParserAccepts) {
  const std::vector<std::string> texts = {
      R"({"a": [1, -0, 2.5e3, 1E-2, 0.5e+1, "x", true, false, null, {}, []], "b": {"c": {}}})",
      " \t\n\r[ ]\n",
      R"("\ud83d\ude00 \u00e9 \/ \b\f\n\r\t \" \\ \u0000")",
      "\"한국어 😀 \x7f and a long plain ASCII run before the end\"",
      nested_arrays(MAX_JSON_DEPTH),
      "0",
      "-0.0",
      "1e308",
      "{\"a\": 1,}",
      "[1,]",
      "[,1]",
      "{,}",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "1e+",
      "+1",
      "tru",
      "nul",
      "[]]",
      "[",
      "{\"a\" 1}",
      "{1: 2}",
      "[1 2]",
      "{\"a\": 1 \"b\": 2}",
      "'a'",
      "NaN",
      "1e400",
      "",
      "  ",
      "{} {}",
      "{\"a\": 1}x",
      R"("\x")",
      R"("\u12G4")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"a\x01b\"",
      "\"a\tb\"",
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"a plain ASCII run \xFF in the middle\"",
      nested_arrays(MAX_JSON_DEPTH + 1),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(scanner_accepts(text), parse_json_text<ordered_json>(text).value.has_value()) << text;
  }
  // Valid text the scanner leaves to the tree parser.
  for (const std::string& text : std::vector<std::string>{"\xEF\xBB\xBF{}", "[1e-400]", std::string(301, '1')}) {
    EXPECT_FALSE(scanner_accepts(text)) << text;
  }
}

TEST(JsonScanner, ReadsStringsAndNumbersAsTheTreeHoldsThem) {
  for (const std::string token :
       {R"("plain")", R"("")", R"("\ud83d\ude00\u00e9\u0041\/\b\f\n\r\t\"\\")", R"("x\u0000y")", "\"한국어 😀\""}) {
    JsonScanner scanner(token);
    std::string_view value;
    ASSERT_TRUE(scanner.read_string(value)) << token;
    EXPECT_EQ(value, ordered_json::parse(token).get<std::string>()) << token;
  }
  for (const std::string token : {"0",
                                  "-0",
                                  "-0.0",
                                  "1",
                                  "2.5",
                                  "1e-05",
                                  "1E+16",
                                  "10.0",
                                  "1e1",
                                  "2.5e0",
                                  "-2147483648",
                                  "2147483647",
                                  "2147483648",
                                  "9007199254740993",
                                  "-9223372036854775809",
                                  "18446744073709551615",
                                  "18446744073709551616",
                                  "123456789012345678901234567890",
                                  "4.9e-324",
                                  "1.7976931348623157e308",
                                  "0.30000000000000004"}) {
    JsonScanner scanner(token);
    JsonNumber number;
    ASSERT_TRUE(scanner.read_number(number)) << token;
    const ordered_json tree = ordered_json::parse(token);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(json_number_to_double(number)),
              std::bit_cast<std::uint64_t>(tree.get<double>()))
        << token;
    EXPECT_EQ(json_number_to_int(number), json_exact_integer<int>(tree)) << token;
  }
}

// Each value of a top-level array as kind and text, read by `scanner`; "refused" at a refusal.
std::vector<std::string> read_elements(JsonScanner& scanner) {
  std::vector<std::string> values;
  if (!scanner.enter_array()) return {"refused"};
  while (scanner.next_element()) {
    const JsonKind kind = scanner.peek();
    const std::size_t start = scanner.position();
    std::string_view text;
    JsonNumber number;
    if (kind == JsonKind::string && scanner.read_string(text)) {
      values.push_back("string " + std::string(text));
    } else if (kind == JsonKind::number && scanner.read_number(number)) {
      values.push_back("number " + std::string(number.text));
    } else if (kind == JsonKind::object && scanner.enter_object()) {
      std::string keys = "keys";
      while (scanner.next_key(text)) {
        keys += " " + std::string(text);
        scanner.skip_value();
      }
      values.push_back(keys);
    } else {
      scanner.hold(start);
      if (scanner.skip_value()) values.push_back("value " + std::string(scanner.text_from(start)));
      scanner.release();
    }
  }
  if (!scanner.finish()) values.push_back("refused");
  return values;
}

TEST(JsonScanner, ReadsAFileInPiecesAsItReadsTheWholeText) {
  // Values of every kind, so that with small pieces every token and every held value
  // straddles the end of a piece somewhere.
  std::string text = " [";
  for (int i = 0; i < 60; ++i) {
    if (i > 0) text += i % 7 == 0 ? " ,\n  " : ",";
    switch (i % 6) {
      case 0: text += "\"짧은 \\\"글\\\" 😀 \\u00e9 \\ud83d\\ude00 " + std::to_string(i * 7919) + "\""; break;
      case 1: text += std::to_string(i * 104729) + "." + std::to_string(i) + "e-3"; break;
      case 2:
        text += "{\"key\": [true, false, null, {\"deep\": \"" + std::string(i % 50, 'x') + "\"}], \"키" +
                std::to_string(i) + "\"\n : {}}";
        break;
      case 3: text += "\"" + std::string(i == 3 ? 5000 : 40, 'a') + "\""; break;
      case 4: text += "-0.5"; break;
      default: text += "[" + std::string(i % 30, ' ') + "1]";
    }
  }
  text += "]\n";
  JsonScanner whole(text);
  const auto expected = read_elements(whole);
  ASSERT_EQ(expected.size(), 60u);
  ASSERT_NE(expected.back(), "refused");

  TempDir dir;
  write_text(dir / "values.json", text);
  write_text(dir / "cut.json", text.substr(0, text.size() / 2));
  for (const std::size_t piece : {1, 2, 3, 5, 8, 13, 64, 1 << 20}) {
    SCOPED_TRACE(piece);
    const auto scanner = JsonScanner::open(dir / "values.json", piece);
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner->size_hint(), text.size());
    EXPECT_EQ(read_elements(*scanner), expected);
    EXPECT_EQ(read_elements(*JsonScanner::open(dir / "cut.json", piece)).back(), "refused");
  }
  EXPECT_FALSE(JsonScanner::open(dir / "missing.json"));
}

std::vector<double> awkward_doubles() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1e-05,
                                0.0001,
                                1e15,
                                1e16,
                                123456789012345.6,
                                1.5e300,
                                5e-324,
                                2.5e-308,
                                -42.25,
                                0.1 + 0.2,
                                1718870460.123456,
                                std::nextafter(1.0, 2.0),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min()};
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> price(0.0001, 1000.0);
  for (int i = 0; i < 2000; ++i) values.push_back(price(random));
  for (int i = 0; i < 2000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

TEST(JsonAppend, WritesWhatTheDumpWrites) {
  const std::vector<std::string> strings = {
      "",
      "plain",
      "quote\" back\\ slash / and a long plain run after the escapes",
      "\b\f\n\r\t",
      std::string("\x01\x1f\x7f nul\0", 9),
      "한국어 😀",
      "invalid \xFF and \xC0\x80 and cut \xE2\x82",
      "a long plain ASCII run, then \xED\xA0\x80 a surrogate",
  };
  for (const std::string& text : strings) {
    std::string out = "prefix";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix" + dump_json(ordered_json(text))) << text;
  }

  for (const double value : awkward_doubles()) {
    std::string out;
    append_json_number(out, value);
    ASSERT_EQ(out, dump_json(ordered_json(value))) << value;
    EXPECT_TRUE(json_number_as_dumped(out)) << out;
  }
  for (const double value : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    append_json_number(out, value);
    EXPECT_EQ(out, dump_json(ordered_json(value)));
  }
  // Other spellings of numbers, which a dump never writes.
  for (const char* spelling : {"1", "-0", "1.50", "1E5", "1e5", "1e+5", "1.5e+05", "1.0e+16", "10e+20", "0.00001",
                               "0.00", "1000000000000000.0", "1e+015", "0.1e+20"}) {
    EXPECT_FALSE(json_number_as_dumped(spelling)) << spelling;
  }

  const ordered_json value = {{"text", "line\nbreak"},
                              {"list", {1, -9223372036854775807LL - 1, 18446744073709551615ULL, 2.5, nullptr}},
                              {"empty", ordered_json::object()},
                              {"nested", {{"none", ordered_json::array()}, {"deep", {{"a", true}}}}}};
  std::string out;
  append_json_value(out, value, 2);
  EXPECT_EQ(dump_json(ordered_json::array({ordered_json::array({value})})), "[\n  [\n    " + out + "\n  ]\n]");
}

}  // namespace
}  // namespace kestovan::core
