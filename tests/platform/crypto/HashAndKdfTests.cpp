// Hashes, HMAC, HKDF and PBKDF2 against their published vectors.

#include <gtest/gtest.h>

#include <vector>

#include "CryptoTestSupport.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

extern "C" {
// PQClean's Keccak under the names the build gives it (see cmake/PQClean.cmake).
void ruvo_pqclean_shake256(std::uint8_t* output, std::size_t outlen, const std::uint8_t* input,
                           std::size_t inlen);
void ruvo_pqclean_sha3_256(std::uint8_t* output, const std::uint8_t* input, std::size_t inlen);
}

namespace ruvo::platform {
namespace {

using testing::ascii;
using testing::fromHex;
using testing::toHex;

struct DigestCase {
  const char* message;  // hex
  const char* digest;   // hex
};

TEST(PlatformSha256, MatchesStandardVectors) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"d3", "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
      {"11af", "5ca7133fa735326081558ac312c620eeca9970d1e70a4b95533d956f072d1f98"},
      {"616263", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(SHA256::hash(fromHex(c.message))), c.digest) << c.message;
  }
}

TEST(PlatformSha256, HasherGivesTheHashOfItsPartsJoined) {
  Bytes data(200'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const Bytes whole = SHA256::hash(data);
  // Cuts into parts: none, empty parts, a cut inside a 64-byte block, many unequal parts.
  const std::vector<std::vector<std::size_t>> cutsList = {
      {}, {0, 0, data.size()}, {1, 63, 64, 65}, {100, 65'536, 65'637, 131'173, 199'999}};
  for (const auto& cuts : cutsList) {
    SHA256::Hasher hasher;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      hasher.update(ByteView(data).subspan(from, cut - from));
      from = cut;
    }
    hasher.update(ByteView(data).subspan(from));
    EXPECT_EQ(hasher.finish(), whole) << cuts.size() << " cuts";
  }
  SHA256::Hasher nothing;
  EXPECT_EQ(toHex(nothing.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PlatformSha3_256, MatchesStandardVectors) {
  const DigestCase cases[] = {
      {"", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"e9", "f0d04dd1e6cfc29a4460d521796852f25d9ef8d28b44ee91ff5b759d72c1e6d6"},
      {"b053fa", "9d0ff086cd0ec06a682c51c094dc73abdc492004292344bd41b82a60498ccfdb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(SHA3_256::hash(fromHex(c.message))), c.digest) << c.message;
  }
}

TEST(PlatformShake256, MatchesStandardVectorsIncludingOutputBeyondOneBlock) {
  const DigestCase cases[] = {
      {"", "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"},
      {"0f", "aabb07488ff9edd05d6a603b7791b60a16d45093608f1badc0c9cc9a9154f215"},
      // 250 bytes of output: more than the 136-byte rate, so squeezing continues.
      {"dc886df3f69c49513de3627e9481db5871e8ee88eb9f99611541930a8bc885e0",
       "00648afbc5e651649db1fd82936b00dbbc122fb4c877860d385c4950d56de7e096d613d7a3f27ed8f26334b0cc"
       "c1407b41dccb23dfaa529818d1125cd5348092524366b85fabb97c6cd1e6066f459bcc566da87ec9b7ba36792d"
       "118ac39a4ccef6192bbf3a54af18e57b0c146101f6aeaa822bc4b4c9708b09f0b3bab41bcce964d999d1107bd7"
       "c27af989ebe1e104a35478df362ec4c9628f5ea29cc1164b92960d42068a59b1ddcb8875722ed59df36ea654d9"
       "7b6bf39e5075121ec93f8a8ea6ee5d923997ae8a9d4c315a3d074e3ff83dfa26490f0f5b00a3cc3f110f0f761e"
       "aac885a3d1eee302014191733bf77b4d58cca49258897d6460"},
  };
  for (const auto& c : cases) {
    const std::string expected = c.digest;
    EXPECT_EQ(toHex(SHAKE256::hash(fromHex(c.message), expected.size() / 2)), expected)
        << c.message;
  }
  EXPECT_TRUE(SHAKE256::hash(ascii("abc"), 0).empty());
}

// PQClean carries its own Keccak under renamed symbols; both must compute the same functions,
// and the rename keeps PQClean's copy from answering to OpenSSL-style names elsewhere.
TEST(PlatformShake256, OpenSslAndPqcleanAgree) {
  for (std::size_t inputLength : {0u, 1u, 135u, 136u, 137u, 1000u}) {
    Bytes input(inputLength);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t outputLength : {1u, 32u, 200u}) {
      Bytes pqclean(outputLength);
      ruvo_pqclean_shake256(pqclean.data(), pqclean.size(), input.data(), input.size());
      EXPECT_EQ(SHAKE256::hash(input, outputLength), pqclean) << inputLength << "/" << outputLength;
    }
    Bytes sha3(32);
    ruvo_pqclean_sha3_256(sha3.data(), input.data(), input.size());
    EXPECT_EQ(SHA3_256::hash(input), sha3) << inputLength;
  }
}

struct HmacCase {
  Bytes key;
  Bytes data;
  const char* mac;
};

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is a truncated output).
TEST(PlatformHmacSha256, MatchesRfc4231) {
  const HmacCase cases[] = {
      {Bytes(20, 0x0b), ascii("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {ascii("Jefe"), ascii("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(131, 0xaa), ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa),
       ascii("This is a test using a larger than block-size key and a larger than block-size "
             "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    const Bytes mac = HMACSHA256::authenticationCode(c.data, c.key);
    EXPECT_EQ(toHex(mac), c.mac);
    EXPECT_TRUE(HMACSHA256::isValidAuthenticationCode(mac, c.data, c.key));
  }
}

TEST(PlatformHmacSha256, RefusesAlteredOrTruncatedCodes) {
  const Bytes key = ascii("Jefe");
  const Bytes data = ascii("what do ya want for nothing?");
  Bytes mac = HMACSHA256::authenticationCode(data, key);
  EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(ByteView(mac).first(16), data, key));
  EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode({}, data, key));
  mac[31] ^= 0x01;
  EXPECT_FALSE(HMACSHA256::isValidAuthenticationCode(mac, data, key));
  // An empty key is a valid HMAC key: it pads to the same block as a single zero byte.
  EXPECT_EQ(HMACSHA256::authenticationCode(data, {}),
            HMACSHA256::authenticationCode(data, Bytes(1, 0x00)));
}

struct HkdfCase {
  const char* ikm;
  const char* salt;
  const char* info;
  std::size_t length;
  const char* okm;
};

// RFC 5869 A.1-A.3, the SHA-256 cases; A.3 has an empty salt and info.
TEST(PlatformHkdfSha256, MatchesRfc5869) {
  const HkdfCase cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c"
       "2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c"
       "8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdc"
       "dddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
       "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        toHex(HKDFSHA256::deriveKey(fromHex(c.ikm), fromHex(c.salt), fromHex(c.info), c.length)),
        c.okm);
  }
}

TEST(PlatformHkdfSha256, EmptySaltEqualsHashLenZerosAndLengthIsBounded) {
  const Bytes ikm = ascii("input key material");
  EXPECT_EQ(HKDFSHA256::deriveKey(ikm, {}, ascii("info"), 32),
            HKDFSHA256::deriveKey(ikm, Bytes(32, 0), ascii("info"), 32));
  EXPECT_EQ(HKDFSHA256::deriveKey({}, {}, {}, 32).size(), 32u);
  EXPECT_EQ(HKDFSHA256::deriveKey(ikm, {}, {}, 255 * 32).size(), 255u * 32);
  try {
    HKDFSHA256::deriveKey(ikm, {}, {}, 255 * 32 + 1);
    FAIL() << "an over-long HKDF output was accepted";
  } catch (const PlatformCryptoError& e) {
    EXPECT_EQ(e.kind(), PlatformCryptoError::Kind::invalidParameter);
  }
}

// RFC 7914 section 11, the two PBKDF2-HMAC-SHA256 vectors.
TEST(PlatformPbkdf2Sha256, MatchesRfc7914) {
  EXPECT_EQ(toHex(PBKDF2SHA256::deriveKey(ascii("passwd"), ascii("salt"), 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(toHex(PBKDF2SHA256::deriveKey(ascii("Password"), ascii("NaCl"), 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(PlatformPbkdf2Sha256, RefusesZeroIterationsOrLength) {
  for (auto [iterations, length] : {std::pair<std::uint32_t, std::size_t>{0, 32}, {1, 0}}) {
    try {
      PBKDF2SHA256::deriveKey(ascii("pw"), ascii("salt"), iterations, length);
      FAIL() << "accepted " << iterations << " iterations, length " << length;
    } catch (const PlatformCryptoError& e) {
      EXPECT_EQ(e.kind(), PlatformCryptoError::Kind::invalidParameter);
    }
  }
  // An empty password is a valid input to PBKDF2.
  EXPECT_EQ(PBKDF2SHA256::deriveKey({}, ascii("salt"), 2, 32).size(), 32u);
}

}  // namespace
}  // namespace ruvo::platform
