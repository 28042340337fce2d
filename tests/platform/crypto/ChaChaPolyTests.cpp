// ChaCha20-Poly1305 combined boxes: the RFC 8439 vector and every way a box can be refused.

#include <gtest/gtest.h>

#include "CryptoTestSupport.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform {
namespace {

using testing::ascii;
using testing::fromHex;
using testing::toHex;
using Kind = PlatformCryptoError::Kind;

const Bytes rfcKey = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const Bytes rfcNonce = fromHex("070000004041424344454647");
const Bytes rfcAad = fromHex("50515253c0c1c2c3c4c5c6c7");
const Bytes rfcPlaintext = ascii(
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.");
const char* const rfcCiphertext =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92"
    "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b"
    "4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
const char* const rfcTag = "1ae10b594f09e26a7e902ecbd0600691";

Kind kindOfOpen(ByteView box, ByteView key, ByteView aad) {
  try {
    ChaChaPoly::open(box, key, aad);
  } catch (const PlatformCryptoError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "box opened";
  return Kind::libraryFailure;
}

// RFC 8439 section 2.8.2.
TEST(PlatformChaChaPoly, MatchesRfc8439AeadVector) {
  const Bytes box = ChaChaPoly::seal(rfcPlaintext, rfcKey, rfcNonce, rfcAad);
  EXPECT_EQ(toHex(box), toHex(rfcNonce) + rfcCiphertext + rfcTag);
  EXPECT_EQ(ChaChaPoly::open(box, rfcKey, rfcAad), rfcPlaintext);
}

TEST(PlatformChaChaPoly, RefusesEveryTamperedPart) {
  const Bytes box = ChaChaPoly::seal(rfcPlaintext, rfcKey, rfcNonce, rfcAad);
  for (std::size_t index : {std::size_t{0}, std::size_t{11}, std::size_t{12}, box.size() / 2,
                            box.size() - 16, box.size() - 1}) {
    Bytes tampered = box;
    tampered[index] ^= 0x80;
    EXPECT_EQ(kindOfOpen(tampered, rfcKey, rfcAad), Kind::authenticationFailure) << index;
  }
  Bytes otherKey = rfcKey;
  otherKey[0] ^= 1;
  EXPECT_EQ(kindOfOpen(box, otherKey, rfcAad), Kind::authenticationFailure);
  EXPECT_EQ(kindOfOpen(box, rfcKey, {}), Kind::authenticationFailure);
  EXPECT_EQ(kindOfOpen(ByteView(box).first(box.size() - 1), rfcKey, rfcAad),
            Kind::authenticationFailure);
}

TEST(PlatformChaChaPoly, ChecksSizesBeforeUse) {
  const Bytes empty = ChaChaPoly::seal({}, rfcKey, {});
  ASSERT_EQ(empty.size(), ChaChaPoly::overhead);
  EXPECT_TRUE(ChaChaPoly::open(empty, rfcKey).empty());
  EXPECT_EQ(kindOfOpen(ByteView(empty).first(27), rfcKey, {}), Kind::invalidParameter);
  EXPECT_EQ(kindOfOpen({}, rfcKey, {}), Kind::invalidParameter);
  EXPECT_EQ(kindOfOpen(empty, ByteView(rfcKey).first(31), {}), Kind::invalidKey);
  try {
    ChaChaPoly::seal(rfcPlaintext, rfcKey, ByteView(rfcNonce).first(8), {});
    FAIL() << "an 8-byte nonce was accepted";
  } catch (const PlatformCryptoError& e) {
    EXPECT_EQ(e.kind(), Kind::invalidParameter);
  }
}

TEST(PlatformChaChaPoly, FreshNoncePerSeal) {
  const Bytes a = ChaChaPoly::seal(rfcPlaintext, rfcKey, rfcAad);
  const Bytes b = ChaChaPoly::seal(rfcPlaintext, rfcKey, rfcAad);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 12), Bytes(b.begin(), b.begin() + 12));
  EXPECT_EQ(ChaChaPoly::open(a, rfcKey, rfcAad), rfcPlaintext);
  EXPECT_EQ(ChaChaPoly::open(b, rfcKey, rfcAad), rfcPlaintext);
}

}  // namespace
}  // namespace ruvo::platform
