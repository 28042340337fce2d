// ML-KEM-768, X-Wing and ML-DSA-65 against the X-Wing draft's vectors and @noble/post-quantum.

#include <gtest/gtest.h>

#include "CryptoTestSupport.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "platform/crypto/ScriptedRandom.hpp"

extern "C" int PQCLEAN_randombytes(std::uint8_t* output, std::size_t n);

namespace ruvo::platform {
namespace {

using testing::ascii;
using testing::hexField;
using testing::toHex;
using Kind = PlatformCryptoError::Kind;

template <typename F>
Kind thrownPostQuantumKind(F&& f) {
  try {
    f();
  } catch (const PlatformCryptoError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "nothing thrown";
  return Kind::libraryFailure;
}

const nlohmann::json& noble() {
  static const nlohmann::json vectors = testing::loadVectors("noble-post-quantum.json");
  return vectors;
}

// --- ML-KEM-768 ---

TEST(PlatformMlKem768, MatchesNobleForKeysEncapsulationAndImplicitRejection) {
  for (const auto& v : noble().at("mlkem768")) {
    const MLKEM768PrivateKey key(hexField(v, "seed"));
    EXPECT_EQ(key.seedRepresentation(), hexField(v, "seed"));
    ASSERT_EQ(key.publicKey(), hexField(v, "publicKey"));
    const KEMResult sent = MLKEM768PrivateKey::encapsulate(key.publicKey(), hexField(v, "m"));
    EXPECT_EQ(sent.encapsulated, hexField(v, "ciphertext"));
    EXPECT_EQ(sent.sharedSecret, hexField(v, "sharedSecret"));
    EXPECT_EQ(key.decapsulate(sent.encapsulated), sent.sharedSecret);
    Bytes tampered = sent.encapsulated;
    tampered[0] ^= 0x01;
    EXPECT_EQ(key.decapsulate(tampered), hexField(v, "firstByteFlippedSharedSecret"));
  }
}

TEST(PlatformMlKem768, RandomKeysRoundTrip) {
  const MLKEM768PrivateKey key;
  const KEMResult sent = MLKEM768PrivateKey::encapsulate(key.publicKey());
  EXPECT_EQ(sent.encapsulated.size(), MLKEM768PrivateKey::ciphertextByteCount);
  EXPECT_EQ(key.decapsulate(sent.encapsulated), sent.sharedSecret);
  EXPECT_EQ(MLKEM768PrivateKey(key.seedRepresentation()).publicKey(), key.publicKey());
}

// Sets the 12-bit coefficient `index` of an encoded ML-KEM public key.
void setCoefficient(Bytes& publicKey, std::size_t index, unsigned value) {
  const std::size_t at = (index / 2) * 3;
  if (index % 2 == 0) {
    publicKey[at] = static_cast<std::uint8_t>(value & 0xff);
    publicKey[at + 1] = static_cast<std::uint8_t>((publicKey[at + 1] & 0xf0) | (value >> 8));
  } else {
    publicKey[at + 1] =
        static_cast<std::uint8_t>((publicKey[at + 1] & 0x0f) | ((value & 0x0f) << 4));
    publicKey[at + 2] = static_cast<std::uint8_t>(value >> 4);
  }
}

TEST(PlatformMlKem768, RefusesMalformedPublicKeys) {
  const Bytes good = hexField(noble().at("mlkem768").at(0), "publicKey");
  ASSERT_TRUE(MLKEM768PrivateKey::isValidPublicKey(good));
  struct Case {
    std::size_t index;
    unsigned value;
    bool valid;
  };
  const Case cases[] = {{0, 3329, false},   {1, 3329, false}, {767, 4095, false},
                        {500, 3330, false}, {0, 3328, true},  {767, 3328, true}};
  for (const auto& c : cases) {
    Bytes key = good;
    setCoefficient(key, c.index, c.value);
    EXPECT_EQ(MLKEM768PrivateKey::isValidPublicKey(key), c.valid) << c.index << "=" << c.value;
    if (!c.valid) {
      EXPECT_EQ(thrownPostQuantumKind([&] { MLKEM768PrivateKey::encapsulate(key); }),
                Kind::invalidKey);
    }
  }
  for (std::size_t size : {std::size_t{0}, good.size() - 1, good.size() + 1}) {
    Bytes key = good;
    key.resize(size);
    EXPECT_FALSE(MLKEM768PrivateKey::isValidPublicKey(key)) << size;
    EXPECT_EQ(thrownPostQuantumKind([&] { MLKEM768PrivateKey::encapsulate(key); }),
              Kind::invalidKey);
  }
}

TEST(PlatformMlKem768, RefusesWrongSizes) {
  EXPECT_EQ(thrownPostQuantumKind([] { MLKEM768PrivateKey(Bytes(32, 1)); }), Kind::invalidKey);
  const MLKEM768PrivateKey key;
  EXPECT_EQ(thrownPostQuantumKind([&] { key.decapsulate(Bytes(1087, 0)); }),
            Kind::invalidParameter);
  EXPECT_EQ(thrownPostQuantumKind(
                [&] { MLKEM768PrivateKey::encapsulate(key.publicKey(), Bytes(31, 0)); }),
            Kind::invalidParameter);
}

// --- X-Wing ---

TEST(PlatformXWing, MatchesDraftVectors) {
  const nlohmann::json draft = testing::loadVectors("xwing-draft.json");
  for (const auto& v : draft.at("vectors")) {
    const XWingPrivateKey key(hexField(v, "seed"));
    ASSERT_EQ(toHex(key.publicKey()), v.at("pk").get<std::string>());
    const KEMResult sent = XWingPrivateKey::encapsulate(key.publicKey(), hexField(v, "eseed"));
    EXPECT_EQ(toHex(sent.encapsulated), v.at("ct").get<std::string>());
    EXPECT_EQ(toHex(sent.sharedSecret), v.at("ss").get<std::string>());
    EXPECT_EQ(toHex(key.decapsulate(hexField(v, "ct"))), v.at("ss").get<std::string>());
  }
}

TEST(PlatformXWing, MatchesNoble) {
  for (const auto& v : noble().at("xwing")) {
    const XWingPrivateKey key(hexField(v, "seed"));
    EXPECT_EQ(key.seedRepresentation(), hexField(v, "seed"));
    ASSERT_EQ(key.publicKey(), hexField(v, "publicKey"));
    const KEMResult sent = XWingPrivateKey::encapsulate(key.publicKey(), hexField(v, "eseed"));
    EXPECT_EQ(sent.encapsulated, hexField(v, "ciphertext"));
    EXPECT_EQ(sent.sharedSecret, hexField(v, "sharedSecret"));
    EXPECT_EQ(key.decapsulate(sent.encapsulated), sent.sharedSecret);
  }
}

TEST(PlatformXWing, RandomKeysRoundTripAndCopiesAgree) {
  const XWingPrivateKey key;
  const KEMResult sent = XWingPrivateKey::encapsulate(key.publicKey());
  const XWingPrivateKey copy = key;
  EXPECT_EQ(copy.decapsulate(sent.encapsulated), sent.sharedSecret);
  EXPECT_EQ(XWingPrivateKey(key.seedRepresentation()).publicKey(), key.publicKey());
}

TEST(PlatformXWing, RefusesLowOrderSharesMalformedKeysAndWrongSizes) {
  const XWingPrivateKey key;
  const KEMResult sent = XWingPrivateKey::encapsulate(key.publicKey());
  Bytes lowOrderCiphertext = sent.encapsulated;
  std::fill(lowOrderCiphertext.end() - 32, lowOrderCiphertext.end(), 0);
  EXPECT_EQ(thrownPostQuantumKind([&] { key.decapsulate(lowOrderCiphertext); }),
            Kind::keyAgreementFailed);

  Bytes lowOrderKey = key.publicKey();
  std::fill(lowOrderKey.end() - 32, lowOrderKey.end(), 0);
  EXPECT_EQ(thrownPostQuantumKind([&] { XWingPrivateKey::encapsulate(lowOrderKey); }),
            Kind::keyAgreementFailed);

  Bytes badMlkem = key.publicKey();
  setCoefficient(badMlkem, 3, 4000);
  EXPECT_EQ(thrownPostQuantumKind([&] { XWingPrivateKey::encapsulate(badMlkem); }),
            Kind::invalidKey);

  EXPECT_EQ(thrownPostQuantumKind([&] { XWingPrivateKey::encapsulate(Bytes(1215, 0)); }),
            Kind::invalidKey);
  EXPECT_EQ(
      thrownPostQuantumKind([&] { XWingPrivateKey::encapsulate(key.publicKey(), Bytes(32, 0)); }),
      Kind::invalidParameter);
  EXPECT_EQ(thrownPostQuantumKind([&] { key.decapsulate(Bytes(1088, 0)); }),
            Kind::invalidParameter);
  EXPECT_EQ(thrownPostQuantumKind([] { XWingPrivateKey(Bytes(64, 0)); }), Kind::invalidKey);
}

// --- ML-DSA-65 ---

TEST(PlatformMlDsa65, SeededKeysAndSignaturesMatchNoble) {
  for (const auto& v : noble().at("mldsa65")) {
    const MLDSA65PrivateKey key(hexField(v, "seed"));
    EXPECT_EQ(key.seedRepresentation(), hexField(v, "seed"));
    ASSERT_EQ(key.publicKey(), hexField(v, "publicKey"));
    const Bytes message = hexField(v, "message");
    const Bytes context = hexField(v, "context");
    const Bytes nobleSignature = hexField(v, "deterministicSignature");
    EXPECT_TRUE(
        MLDSA65PrivateKey::isValidSignature(nobleSignature, message, key.publicKey(), context));
    // With its 32 random bytes scripted to zeros, the hedged signer is FIPS 204's deterministic
    // variant, so our signature must be noble's byte for byte.
    const Bytes zeros(32, 0);
    detail::ScriptedRandomScope script(zeros);
    EXPECT_EQ(key.signature(message, context), nobleSignature);
    EXPECT_TRUE(script.consumedExactly());
  }
}

TEST(PlatformMlDsa65, RefusesOtherKeyOtherContextAlteredMessageAndWrongSizes) {
  const auto& v = noble().at("mldsa65").at(1);
  const Bytes signature = hexField(v, "deterministicSignature");
  const Bytes message = hexField(v, "message");
  const Bytes context = hexField(v, "context");
  const Bytes publicKey = hexField(v, "publicKey");
  ASSERT_FALSE(context.empty());
  EXPECT_FALSE(MLDSA65PrivateKey::isValidSignature(signature, message, publicKey));
  EXPECT_FALSE(
      MLDSA65PrivateKey::isValidSignature(signature, message, publicKey, ascii("another context")));
  EXPECT_FALSE(MLDSA65PrivateKey::isValidSignature(
      signature, message, hexField(noble().at("mldsa65").at(0), "publicKey"), context));
  Bytes alteredMessage = message;
  alteredMessage.back() ^= 0x01;
  EXPECT_FALSE(MLDSA65PrivateKey::isValidSignature(signature, alteredMessage, publicKey, context));
  EXPECT_FALSE(MLDSA65PrivateKey::isValidSignature(ByteView(signature).first(3308), message,
                                                   publicKey, context));
  EXPECT_FALSE(MLDSA65PrivateKey::isValidSignature(signature, message,
                                                   ByteView(publicKey).first(1951), context));
  EXPECT_FALSE(MLDSA65PrivateKey::isValidSignature(signature, message, publicKey, Bytes(256, 0)));
  EXPECT_EQ(thrownPostQuantumKind([] { MLDSA65PrivateKey(Bytes(31, 0)); }), Kind::invalidKey);
}

TEST(PlatformMlDsa65, HedgedSignaturesVerifyAndContextIsBounded) {
  const MLDSA65PrivateKey key;
  const Bytes message = ascii("hedged");
  const Bytes first = key.signature(message);
  const Bytes second = key.signature(message);
  EXPECT_NE(first, second);  // fresh randomness for each signature
  EXPECT_TRUE(MLDSA65PrivateKey::isValidSignature(first, message, key.publicKey()));
  EXPECT_TRUE(MLDSA65PrivateKey::isValidSignature(second, message, key.publicKey()));
  EXPECT_TRUE(MLDSA65PrivateKey::isValidSignature(key.signature(message, Bytes(255, 7)), message,
                                                  key.publicKey(), Bytes(255, 7)));
  EXPECT_EQ(thrownPostQuantumKind([&] { key.signature(message, Bytes(256, 7)); }),
            Kind::invalidParameter);
  EXPECT_EQ(MLDSA65PrivateKey(key.seedRepresentation()).publicKey(), key.publicKey());
}

// The scripted source must report a draw it could not cover, so that a key never silently
// ignores its seed.
TEST(PlatformScriptedRandom, ReportsShortAndLeftoverScripts) {
  const Bytes script(32, 0x5a);
  Bytes out(32);
  {
    detail::ScriptedRandomScope scope(script);
    PQCLEAN_randombytes(out.data(), 16);
    EXPECT_FALSE(scope.consumedExactly());
    PQCLEAN_randombytes(out.data() + 16, 16);
    EXPECT_TRUE(scope.consumedExactly());
    EXPECT_EQ(out, script);
    PQCLEAN_randombytes(out.data(), 1);
    EXPECT_FALSE(scope.consumedExactly());
  }
  {
    detail::ScriptedRandomScope scope(ByteView(script).first(8));
    PQCLEAN_randombytes(out.data(), 32);
    EXPECT_FALSE(scope.consumedExactly());
  }
}

}  // namespace
}  // namespace ruvo::platform
