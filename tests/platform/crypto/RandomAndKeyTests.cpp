// The system generator, constant-time comparison and SymmetricKey.

#include <gtest/gtest.h>

#include "CryptoTestSupport.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform {
namespace {

using testing::ascii;

TEST(PlatformSecureRandom, FillsEveryByteAndDiffersBetweenDraws) {
  const Bytes a = secureRandomBytes(64);
  const Bytes b = secureRandomBytes(64);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(secureRandomBytes(0).empty());
  // A large request spans several getrandom calls' worth of output.
  const Bytes large = secureRandomBytes(1 << 20);
  EXPECT_NE(Bytes(large.end() - 32, large.end()), Bytes(32, 0));
}

TEST(PlatformConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constantTimeEqual(ascii("abc"), ascii("abc")));
  EXPECT_FALSE(constantTimeEqual(ascii("abc"), ascii("abd")));
  EXPECT_FALSE(constantTimeEqual(ascii("abc"), ascii("abcd")));
  EXPECT_TRUE(constantTimeEqual({}, {}));
}

TEST(PlatformSymmetricKey, RandomKeysCopiesAndAssignment) {
  const SymmetricKey a = SymmetricKey::random(32);
  const SymmetricKey b = SymmetricKey::random(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_FALSE(a == b);
  SymmetricKey copy = a;
  EXPECT_TRUE(copy == a);
  copy = b;
  EXPECT_TRUE(copy == b);
  SymmetricKey moved = std::move(copy);
  EXPECT_TRUE(moved == b);
  moved = SymmetricKey(ascii("short"));
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_FALSE(moved == a);
}

}  // namespace
}  // namespace ruvo::platform
