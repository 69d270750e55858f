#include "core/crypto.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/regex.hpp"

namespace kestovan::core {
namespace {

// RFC 4231 test case 2 and the FIPS 180 "abc" vector.
TEST(Crypto, MatchesPublishedVectors) {
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmac_sha256_base64("Jefe", "what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
  EXPECT_EQ(hmac_sha512_hex("Jefe", "what do ya want for nothing?"),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
            "4d4a6b4b636e070a38bce737");
  EXPECT_EQ(sha512_hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
            "643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(
      sha512_hex(""),
      "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
      "7a81a538327af927da3e");
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
}

TEST(Crypto, Uuid4HasVersionAndVariantAndIsUnique) {
  const Regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid4();
    EXPECT_TRUE(shape.contains(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, UniformRealStaysInTheClosedRange) {
  double low = 10, high = 0;
  for (int i = 0; i < 20000; ++i) {
    const double value = uniform_real(3.0, 5.0);
    ASSERT_GE(value, 3.0);
    ASSERT_LE(value, 5.0);
    low = std::min(low, value);
    high = std::max(high, value);
  }
  EXPECT_LT(low, 3.1);  // it really spreads over the range
  EXPECT_GT(high, 4.9);
  EXPECT_EQ(uniform_real(2.0, 2.0), 2.0);
}

}  // namespace
}  // namespace kestovan::core
