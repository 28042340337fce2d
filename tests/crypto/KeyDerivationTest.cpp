#include <gtest/gtest.h>

#include "crypto/CryptoTestSupport.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Padding.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
namespace {

using platform::HMACSHA256;
using testing::errorOf;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(KeyDerivationTest, HkdfPrefixesTheLabelAndTreatsAnEmptySaltAsZeros) {
  // RFC 5869 written out with HMAC: PRK = HMAC(salt or 32 zeros, ikm); T(1) = HMAC(PRK, info | 1).
  Bytes ikm = platform::secureRandomBytes(32);
  Bytes info{'T', 'a', 'v', 'e', 'l', 'o', '/', 'v', '2', '/', 'a'};
  ASSERT_EQ(info.size(), 11u);
  Bytes prk = HMACSHA256::authenticationCode(ikm, Bytes(32, 0));
  Bytes t1 = HMACSHA256::authenticationCode(concat(info, Bytes{1}), prk);
  EXPECT_EQ(hkdf(ikm, {}, "a", 32), t1);

  Bytes salt = platform::secureRandomBytes(32);
  Bytes saltedPrk = HMACSHA256::authenticationCode(ikm, salt);
  Bytes rootInfo =
      concat(Bytes{'T', 'a', 'v', 'e', 'l', 'o', '/', 'v', '2', '/'}, Bytes{'r', 'o', 'o', 't'});
  EXPECT_EQ(hkdf(ikm, salt, "root", 32),
            HMACSHA256::authenticationCode(concat(rootInfo, Bytes{1}), saltedPrk));
}

TEST(KeyDerivationTest, ChainStepIsDeterministicHmacOfOneAndTwo) {
  Bytes chainKey = platform::secureRandomBytes(32);
  ChainStep first = chainStep(chainKey);
  ChainStep second = chainStep(chainKey);
  EXPECT_EQ(first.messageKey, second.messageKey);
  EXPECT_EQ(first.nextChainKey, second.nextChainKey);
  EXPECT_NE(first.messageKey, first.nextChainKey);
  EXPECT_EQ(first.messageKey, HMACSHA256::authenticationCode(Bytes{1}, chainKey));
  EXPECT_EQ(first.nextChainKey, HMACSHA256::authenticationCode(Bytes{2}, chainKey));
}

TEST(KeyDerivationTest, RootStepCutsOneHkdfStreamIntoFourKeys) {
  Bytes rootKey = platform::secureRandomBytes(32);
  Bytes input = platform::secureRandomBytes(64);
  RootStep step = rootStep(rootKey, input);
  Bytes stream = hkdf(input, rootKey, "root", 128);
  EXPECT_EQ(step.rootKey, Bytes(stream.begin(), stream.begin() + 32));
  EXPECT_EQ(step.chainKey, Bytes(stream.begin() + 32, stream.begin() + 64));
  EXPECT_EQ(step.nextHeaderKey, Bytes(stream.begin() + 64, stream.begin() + 96));
  EXPECT_EQ(step.nextAddressKey, Bytes(stream.begin() + 96, stream.end()));
  EXPECT_EQ(step.rootKey, hkdf(input, rootKey, "root", 32));  // prefix-stable
}

TEST(PaddingTest, PicksTheFirstBucketThatHoldsLengthAndData) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 512},     {508, 512},   {509, 2048},   {2044, 2048},
      {2045, 8192}, {8188, 8192}, {8189, 16384}, {16380, 16384},
  };
  for (const auto& [length, bucket] : cases) {
    Bytes data(length, 0xA5);
    Bytes padded = padMessage(data);
    ASSERT_EQ(padded.size(), bucket) << length;
    EXPECT_EQ(bigEndianUInt32(0, padded), length);
    EXPECT_TRUE(std::all_of(padded.begin() + 4 + static_cast<long>(length), padded.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(unpadMessage(padded), data) << length;
  }
  EXPECT_EQ(errorOf([] { padMessage(Bytes(16381)); }), CryptoError::Case::messageTooLarge);
}

TEST(PaddingTest, UnpadReadsTheAnnouncedLengthAndIgnoresTheRest) {
  EXPECT_EQ(errorOf([] { unpadMessage(Bytes{0, 0, 0}); }), CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([] {
              unpadMessage(Bytes{0, 0, 0, 5, 1, 2, 3, 4});
            }),
            CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([] {
              unpadMessage(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1});
            }),
            CryptoError::Case::malformed);
  EXPECT_EQ(unpadMessage(Bytes{0, 0, 0, 0}), Bytes{});
  EXPECT_EQ(unpadMessage(Bytes{0, 0, 0, 1, 0x41, 0xFF, 0xFF}), Bytes{0x41});
}

}  // namespace
}  // namespace ruvo
