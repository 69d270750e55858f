#include "core/regex.hpp"

#include <gtest/gtest.h>

namespace kestovan::core {
namespace {

TEST(Regex, WordBoundariesAndClassesKnowKoreanText) {
  // A Korean letter is a word character: no boundary between "유의" and "종목".
  EXPECT_FALSE(Regex(R"(\b종목)").contains("유의종목"));
  EXPECT_TRUE(Regex(R"(\b종목)").contains("유의 종목"));
  EXPECT_TRUE(Regex(R"(\bAPT\b)").contains("에이피토(APT) 지정"));
  EXPECT_FALSE(Regex(R"(\bAPT\b)").contains("에이피토APT지정"));
  // \s knows the ideographic and no-break spaces.
  EXPECT_EQ(Regex(R"(\s+)").replace_all("거래\u3000유의\u00a0종목", " "), "거래 유의 종목");
}

TEST(Regex, NonGreedyGroupsNamedGroupsAndCaseInsensitivity) {
  const Regex pattern(R"(\((?<ticker>[A-Z0-9]+?)\))");
  auto match = pattern.search("비트코인(BTC), 이더리움(ETH)");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group("ticker"), "BTC");
  EXPECT_EQ(match->group(1), "BTC");

  EXPECT_EQ(Regex("<b>(.*?)</b>").search("<b>a</b><b>b</b>")->group(1), "a");
  EXPECT_TRUE(Regex("delist", Regex::case_insensitive).contains("Binance Will DELIST"));
  EXPECT_FALSE(Regex("delist").contains("Binance Will DELIST"));
}

TEST(Regex, FindAllIsNonOverlappingAndSurvivesEmptyMatches) {
  std::vector<std::string> found;
  for (const auto& m : Regex(R"(\(([A-Z]+)\))").find_all("(A)(BB)x(CCC)")) found.push_back(m.group(1));
  EXPECT_EQ(found, (std::vector<std::string>{"A", "BB", "CCC"}));
  EXPECT_EQ(Regex("a*").find_all("가a가").size(), 4u);  // "", "a", "", "" at the end
  EXPECT_EQ(Regex("x*").replace_all("가나", "-"), "-가-나-");
}

TEST(Regex, DotAndDollarDoNotCrossLinesUnlessAsked) {
  const std::string text = "거래지원 개시 시점: 2024년 6월 20일\n오후 2시";
  EXPECT_FALSE(Regex(R"(개시 시점: .*오후)").contains(text));
  EXPECT_TRUE(Regex(R"(개시 시점: .*오후)", Regex::dot_all).contains(text));
  EXPECT_TRUE(Regex(R"(6월 20일$)", Regex::multiline).contains(text));
  EXPECT_FALSE(Regex(R"(6월 20일$)").contains(text));
}

TEST(Regex, GroupsThatTookNoPartAndAnchoredMatches) {
  const Regex pattern(R"((오전|오후)?\s*(\d{1,2})시)");
  auto match = pattern.search("14시");
  ASSERT_TRUE(match);
  EXPECT_FALSE(match->matched(1));
  EXPECT_EQ(match->group_if_matched(1), std::nullopt);
  EXPECT_EQ(match->group(2), "14");
  EXPECT_FALSE(Regex("시").match_at("14시"));
  EXPECT_TRUE(Regex("시").match_at("14시", 2));
}

TEST(Regex, BadPatternsAndBrokenTextAreHandled) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_TRUE(
      Regex("b").contains("a\xff"
                          "b"));  // broken UTF-8 in the subject does not throw
}

}  // namespace
}  // namespace kestovan::core
