// X25519, Ed25519 and P-256 verification against RFC 7748, RFC 8032 and RFC 6979 vectors.

#include <gtest/gtest.h>

#include <optional>

#include "CryptoTestSupport.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::platform {
namespace {

using testing::ascii;
using testing::concat;
using testing::fromHex;
using testing::toHex;
using Kind = PlatformCryptoError::Kind;

template <typename F>
Kind thrownKind(F&& f) {
  try {
    f();
  } catch (const PlatformCryptoError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "nothing thrown";
  return Kind::libraryFailure;
}

// RFC 7748 section 5.2: scalar times u-coordinate.
TEST(PlatformX25519, MatchesRfc7748ScalarMultiplication) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // One round of the iterated test: k = u = 9.
      {"0900000000000000000000000000000000000000000000000000000000000000",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(X25519PrivateKey(fromHex(c.scalar)).sharedSecret(fromHex(c.u))), c.out);
  }
}

// RFC 7748 section 6.1.
TEST(PlatformX25519, MatchesRfc7748DiffieHellman) {
  const X25519PrivateKey alice(
      fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const X25519PrivateKey bob(
      fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(toHex(alice.publicKey()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(toHex(bob.publicKey()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(toHex(alice.sharedSecret(bob.publicKey())), shared);
  EXPECT_EQ(toHex(bob.sharedSecret(alice.publicKey())), shared);
}

TEST(PlatformX25519, LowOrderSharesFailKeyAgreement) {
  const X25519PrivateKey key;
  const char* lowOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p (= 0)
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
  };
  for (const char* share : lowOrder) {
    EXPECT_EQ(thrownKind([&] { key.sharedSecret(fromHex(share)); }), Kind::keyAgreementFailed)
        << share;
  }
}

TEST(PlatformX25519, RefusesWrongSizesAndKeepsItsRawKey) {
  EXPECT_EQ(thrownKind([] { X25519PrivateKey(Bytes(31, 1)); }), Kind::invalidKey);
  const X25519PrivateKey key;
  EXPECT_EQ(thrownKind([&] { key.sharedSecret(Bytes(33, 9)); }), Kind::invalidKey);
  const X25519PrivateKey copy(key.rawRepresentation());
  EXPECT_EQ(copy.publicKey(), key.publicKey());
  const X25519PrivateKey other;
  EXPECT_NE(other.publicKey(), key.publicKey());
  EXPECT_EQ(key.sharedSecret(other.publicKey()), other.sharedSecret(key.publicKey()));
}

// A key shares the library's key object with its copies: each must keep agreeing after the
// others are gone or overwritten.
TEST(PlatformX25519, CopiesAndAssignmentsOutliveTheOriginal) {
  const X25519PrivateKey peer;
  std::optional<X25519PrivateKey> original(std::in_place);
  const Bytes raw = original->rawRepresentation();
  const Bytes shared = original->sharedSecret(peer.publicKey());
  X25519PrivateKey copy(*original);
  X25519PrivateKey assigned;
  assigned = *original;
  X25519PrivateKey overwritten(*original);
  overwritten = X25519PrivateKey();  // its old object must go with no other copy harmed
  original.reset();
  const X25519PrivateKey& same = assigned;
  assigned = same;
  for (const X25519PrivateKey* key : {&copy, &assigned}) {
    EXPECT_EQ(key->rawRepresentation(), raw);
    EXPECT_EQ(key->sharedSecret(peer.publicKey()), shared);
    EXPECT_EQ(peer.sharedSecret(key->publicKey()), shared);
  }
  EXPECT_NE(overwritten.sharedSecret(peer.publicKey()), shared);
}

struct EdCase {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, TEST 1-3.
const EdCase rfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
     "f9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
     "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
     "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(PlatformEd25519, MatchesRfc8032) {
  for (const auto& c : rfc8032) {
    const Ed25519PrivateKey key(fromHex(c.seed));
    EXPECT_EQ(toHex(key.rawRepresentation()), c.seed);
    EXPECT_EQ(toHex(key.publicKey()), c.publicKey);
    EXPECT_EQ(toHex(key.signature(fromHex(c.message))), c.signature);
    EXPECT_TRUE(Ed25519PrivateKey::isValidSignature(fromHex(c.signature), fromHex(c.message),
                                                    fromHex(c.publicKey)));
  }
}

TEST(PlatformEd25519, RefusesOtherKeyAlteredMessageOrSignatureAndWrongSizes) {
  const EdCase& c = rfc8032[2];
  const Bytes signature = fromHex(c.signature);
  const Bytes message = fromHex(c.message);
  const Bytes publicKey = fromHex(c.publicKey);
  EXPECT_FALSE(
      Ed25519PrivateKey::isValidSignature(signature, message, fromHex(rfc8032[1].publicKey)));
  EXPECT_FALSE(Ed25519PrivateKey::isValidSignature(signature, fromHex("af83"), publicKey));
  Bytes altered = signature;
  altered[40] ^= 0x01;
  EXPECT_FALSE(Ed25519PrivateKey::isValidSignature(altered, message, publicKey));
  EXPECT_FALSE(
      Ed25519PrivateKey::isValidSignature(ByteView(signature).first(63), message, publicKey));
  EXPECT_FALSE(
      Ed25519PrivateKey::isValidSignature(signature, message, ByteView(publicKey).first(31)));
  EXPECT_EQ(thrownKind([] { Ed25519PrivateKey(Bytes(64, 1)); }), Kind::invalidKey);
  const Ed25519PrivateKey fresh;
  EXPECT_TRUE(Ed25519PrivateKey::isValidSignature(fresh.signature(ascii("m")), ascii("m"),
                                                  fresh.publicKey()));
}

// RFC 6979 A.2.5: the P-256 key and its SHA-256 signatures of "sample" and "test".
const Bytes p256PublicKey =
    concat(fromHex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"),
           fromHex("7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299"));
const Bytes p256SampleSignature = fromHex(
    "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
    "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
const Bytes p256TestSignature = fromHex(
    "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
    "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");

TEST(PlatformP256, VerifiesRfc6979Signatures) {
  EXPECT_TRUE(P256::isValidSignature(p256SampleSignature, ascii("sample"), p256PublicKey));
  EXPECT_TRUE(P256::isValidSignature(p256TestSignature, ascii("test"), p256PublicKey));
}

TEST(PlatformP256, RefusesWrongMessageAlteredSignatureAndMalformedKeys) {
  EXPECT_FALSE(P256::isValidSignature(p256SampleSignature, ascii("test"), p256PublicKey));
  EXPECT_FALSE(P256::isValidSignature(p256TestSignature, ascii("sample"), p256PublicKey));
  Bytes altered = p256SampleSignature;
  altered[63] ^= 0x01;
  EXPECT_FALSE(P256::isValidSignature(altered, ascii("sample"), p256PublicKey));
  Bytes zeroR = p256SampleSignature;
  std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
  EXPECT_FALSE(P256::isValidSignature(zeroR, ascii("sample"), p256PublicKey));
  EXPECT_FALSE(P256::isValidSignature(ByteView(p256SampleSignature).first(63), ascii("sample"),
                                      p256PublicKey));
  Bytes offCurve = p256PublicKey;
  offCurve[64] ^= 0x01;
  EXPECT_FALSE(P256::isValidSignature(p256SampleSignature, ascii("sample"), offCurve));
  Bytes compressedPrefix = p256PublicKey;
  compressedPrefix[0] = 0x02;
  EXPECT_FALSE(P256::isValidSignature(p256SampleSignature, ascii("sample"), compressedPrefix));
  EXPECT_FALSE(P256::isValidSignature(p256SampleSignature, ascii("sample"),
                                      ByteView(p256PublicKey).first(33)));
}

}  // namespace
}  // namespace ruvo::platform
