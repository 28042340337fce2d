#include <gtest/gtest.h>

#include "crypto/ByteReader.hpp"
#include "crypto/CryptoTestSupport.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/JsonCoding.hpp"
#include "crypto/KeyDerivation.hpp"

namespace ruvo {
namespace {

using platform::ChaChaPoly;
using testing::errorOf;
using testing::makePair;
using testing::plaintextOf;

const Bytes sendAd{'a', 'd'};

// The clear header of a message sealed by `sender`, opened with its own sending header key.
Bytes clearHeader(const DoubleRatchet::Encrypted& message, const Bytes& headerKey) {
  return ChaChaPoly::open(message.header, headerKey, sendAd);
}

TEST(DoubleRatchetStartTest, HeaderKeysMirrorEachOther) {
  auto pair = makePair(false);
  EXPECT_EQ(pair.initiator.sendHeaderKey, pair.responder.receiveHeaderKey);
  EXPECT_EQ(pair.initiator.receiveHeaderKey, pair.responder.sendHeaderKey);
  EXPECT_NE(pair.initiator.sendHeaderKey, pair.initiator.receiveHeaderKey);
  EXPECT_EQ(pair.initiator.sendHeaderKey, hkdf(pair.sessionSecret, {}, "header/initiator", 32));
  EXPECT_TRUE(pair.initiator.nextSendHeaderKey && pair.initiator.nextSendAddressKey);
  EXPECT_FALSE(pair.responder.nextSendHeaderKey || pair.responder.sendChain);
}

TEST(DoubleRatchetStartTest, StartsDrawFreshKeys) {
  platform::X25519PrivateKey responderKey;
  Bytes secret = platform::secureRandomBytes(32);
  auto a = DoubleRatchet::startAsInitiator(secret, responderKey.publicKey(), false);
  auto b = DoubleRatchet::startAsInitiator(secret, responderKey.publicKey(), false);
  EXPECT_NE(a.sendingKey, b.sendingKey);
  EXPECT_NE(a.kemSeed, b.kemSeed);
  EXPECT_NE(a.rootKey, b.rootKey);
  EXPECT_NE(a.sendChain, b.sendChain);
  auto c = DoubleRatchet::startAsResponder(secret, responderKey.rawRepresentation());
  auto d = DoubleRatchet::startAsResponder(secret, responderKey.rawRepresentation());
  EXPECT_NE(c.kemSeed, d.kemSeed);
  EXPECT_THROW(DoubleRatchet::startAsInitiator(secret, Bytes(31, 1), false),
               platform::PlatformCryptoError);
}

TEST(DoubleRatchetStartTest, ResponderCannotSendBeforeReceiving) {
  auto pair = makePair(false);
  const std::string before = pair.responder.toJson().dump();
  EXPECT_EQ(errorOf([&] { pair.responder.encrypt(plaintextOf("hi"), sendAd, true); }),
            CryptoError::Case::invalidKey);
  EXPECT_EQ(pair.responder.toJson().dump(), before);
}

class FirstExchangeTest : public ::testing::TestWithParam<bool> {};

TEST_P(FirstExchangeTest, FirstMessageAndReplyOpenOnBothSides) {
  const bool sparse = GetParam();
  auto pair = makePair(sparse);
  Bytes hello(512, 0x11);
  auto first = pair.initiator.encrypt(hello, sendAd, true);
  EXPECT_EQ(first.sparse, sparse);
  EXPECT_EQ(first.header.size(), sparse ? 211u : 2341u);
  EXPECT_EQ(first.body.size(), 540u);
  Bytes header = clearHeader(first, pair.responder.receiveHeaderKey);
  ASSERT_EQ(header.size(), sparse ? 183u : 2313u);
  EXPECT_EQ(header[32 + (sparse ? 0 : 1184)], 0);  // no ciphertext yet, no next receive keys
  if (sparse) {
    EXPECT_EQ(bigEndianUInt32(41, header), first.body.size());
  }

  auto opened = pair.responder.decrypt(first.header, first.body, sendAd);
  EXPECT_EQ(opened.plaintext, hello);
  EXPECT_EQ(opened.messageKey, first.messageKey);
  EXPECT_EQ(pair.responder.nextReceiveHeaderKey, pair.initiator.nextSendHeaderKey);
  EXPECT_EQ(pair.responder.nextReceiveAddressKey, pair.initiator.nextSendAddressKey);
  EXPECT_EQ(pair.responder.sendChainSparse, sparse);
  EXPECT_EQ(pair.responder.sendKEMCiphertext.has_value(), !sparse);

  Bytes reply(512, 0x22);
  auto answer = pair.responder.encrypt(reply, sendAd, true);
  Bytes replyHeader = clearHeader(answer, pair.initiator.receiveHeaderKey);
  // Holds next keys (bit 1), and in the full form a KEM ciphertext (bit 0).
  EXPECT_EQ(replyHeader[32 + (sparse ? 0 : 1184)], sparse ? 2 : 3);
  auto openedReply = pair.initiator.decrypt(answer.header, answer.body, sendAd);
  EXPECT_EQ(openedReply.plaintext, reply);
  EXPECT_EQ(openedReply.messageKey, answer.messageKey);
}

INSTANTIATE_TEST_SUITE_P(FullAndSparse, FirstExchangeTest, ::testing::Bool());

TEST(DoubleRatchetSendTest, HeadersCarryCountersAndTheHoldsNextKeysFlag) {
  auto pair = makePair(false);
  for (int i = 0; i < 3; ++i) {
    auto m = pair.initiator.encrypt(plaintextOf("x"), sendAd, true);
    pair.responder.decrypt(m.header, m.body, sendAd);
  }
  const Bytes& key = pair.responder.sendHeaderKey;
  auto notAllowed = pair.responder.encrypt(plaintextOf("a"), sendAd, false);
  auto allowed = pair.responder.encrypt(plaintextOf("b"), sendAd, true);
  Bytes first = clearHeader(notAllowed, key);
  Bytes second = clearHeader(allowed, key);
  EXPECT_EQ(first[1216], 1);                    // ciphertext only
  EXPECT_EQ(second[1216], 3);                   // ciphertext and next keys
  EXPECT_EQ(bigEndianUInt32(2305, first), 0u);  // the responder had sent nothing before
  EXPECT_EQ(bigEndianUInt32(2309, first), 0u);
  EXPECT_EQ(bigEndianUInt32(2309, second), 1u);
  // The same chain repeats the same KEM public key and ciphertext.
  EXPECT_TRUE(std::equal(first.begin() + 32, first.begin() + 1216, second.begin() + 32));
  EXPECT_TRUE(std::equal(first.begin() + 1217, first.begin() + 2305, second.begin() + 1217));

  // The initiator's next chain announces the three messages of its previous chain.
  pair.initiator.decrypt(allowed.header, allowed.body, sendAd);
  auto next = pair.initiator.encrypt(plaintextOf("c"), sendAd, true);
  Bytes third = clearHeader(next, pair.initiator.sendHeaderKey);
  EXPECT_EQ(bigEndianUInt32(2305, third), 3u);
  EXPECT_EQ(bigEndianUInt32(2309, third), 0u);
}

TEST(DoubleRatchetSendTest, TwoEncryptionsOfOnePlaintextDiffer) {
  auto pair = makePair(false);
  auto a = pair.initiator.encrypt(plaintextOf("same"), sendAd, true);
  auto b = pair.initiator.encrypt(plaintextOf("same"), sendAd, true);
  EXPECT_NE(a.header, b.header);
  EXPECT_NE(a.body, b.body);
  EXPECT_NE(a.messageKey, b.messageKey);
}

TEST(DoubleRatchetSendTest, SparseChainWithoutSparseStateRefusesToSeal) {
  auto pair = makePair(true);
  pair.initiator.sparse.reset();
  EXPECT_EQ(errorOf([&] { pair.initiator.encrypt(plaintextOf("x"), sendAd, true); }),
            CryptoError::Case::invalidKey);
  EXPECT_EQ(pair.initiator.sendCount, 0u);
}

TEST(DoubleRatchetSendTest, RequestSparseOnlyMarksTheWishWhenTheStateExists) {
  auto pair = makePair(false);
  pair.initiator.requestSparseKEM();
  ASSERT_TRUE(pair.initiator.sparse && pair.initiator.sparseWanted);
  EXPECT_FALSE(pair.initiator.sendChainSparse);  // the current chain keeps its form

  DoubleRatchet withState = pair.responder;
  withState.sparse = SparseKEM::create();
  const SparseKEM kept = *withState.sparse;
  withState.requestSparseKEM();
  EXPECT_TRUE(withState.sparseWanted);
  EXPECT_EQ(withState.sparse, kept);
  DoubleRatchet again = withState;
  again.requestSparseKEM();
  EXPECT_EQ(again, withState);
}

TEST(DoubleRatchetJsonTest, FreshResponderRoundTripsWithoutAbsentKeys) {
  auto pair = makePair(false);
  nlohmann::json json = nlohmann::json::parse(pair.responder.toJson().dump());
  for (const char* key :
       {"receivingPublic", "sendChain", "receiveChain", "theirKEMPublic", "sendKEMCiphertext",
        "sparse", "nextSendHeaderKey", "nextReceiveHeaderKey", "nextSendAddressKey",
        "nextReceiveAddressKey", "sendAddressKey", "receiveAddressKey"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["v"], 1);
  EXPECT_EQ(DoubleRatchet::fromJson(json), pair.responder);
}

TEST(DoubleRatchetJsonTest, ReadsOldAndForeignVersionsAndRefusesMissingRequiredKeys) {
  auto pair = makePair(true);
  auto m = pair.initiator.encrypt(plaintextOf("x"), sendAd, true);
  pair.responder.decrypt(m.header, m.body, sendAd);
  nlohmann::json json = pair.responder.toJson();
  EXPECT_EQ(DoubleRatchet::fromJson(json), pair.responder);

  json["v"] = 7;
  EXPECT_EQ(DoubleRatchet::fromJson(json).formatVersion, 1);
  for (const char* key :
       {"sendRatcheting", "receiveRatcheting", "peerHoldsNextKeys", "previousReceiveHeaderKeys",
        "sparseWanted", "sendChainSparse", "sendChainEpoch"}) {
    json.erase(key);
  }
  json["sendChainEpoch"] = nullptr;
  DoubleRatchet old = DoubleRatchet::fromJson(json);
  EXPECT_FALSE(old.sendRatcheting || old.receiveRatcheting || old.peerHoldsNextKeys);
  EXPECT_FALSE(old.sparseWanted || old.sendChainSparse);
  EXPECT_TRUE(old.previousReceiveHeaderKeys.empty());
  EXPECT_EQ(old.sendChainEpoch, 0u);

  const std::pair<const char*, nlohmann::json> broken[] = {
      {"skippedOrder", nullptr},  {"sendHeaderKey", nullptr}, {"rootKey", "not base64!"},
      {"sendCount", -1},          {"sendCount", 4294967296},  {"skipped", nlohmann::json::array()},
      {"sendRatcheting", "true"},
  };
  for (const auto& [key, value] : broken) {
    nlohmann::json bad = pair.responder.toJson();
    if (value.is_null()) {
      bad.erase(key);
    } else {
      bad[key] = value;
    }
    EXPECT_THROW(DoubleRatchet::fromJson(bad), DecodingError) << key;
  }
}

TEST(DoubleRatchetJsonTest, DirectTextMatchesTheDocumentAndReadsBack) {
  auto pair = makePair(true);
  auto m = pair.initiator.encrypt(plaintextOf("x"), sendAd, true);
  pair.responder.decrypt(m.header, m.body, sendAd);
  DoubleRatchet state = pair.responder;
  // Ids read from a stored state may hold any text; it must come out escaped as JSON requires.
  const std::string odd = std::string("q\"b\\s\n\t\x01\x1F\u00e9:") + "7";
  state.skippedOrder = {odd, DoubleRatchet::skippedKeyID(Bytes(32, 1), 3)};
  state.skipped[odd] = Bytes(32, 9);
  state.previousReceiveHeaderKeys["q\"b\\s\n\t\x01\x1F\u00e9"] = Bytes(32, 8);
  state.sparse->answerEpoch = 3;
  state.sparse->answerCiphertext = Bytes(1088, 7);
  state.sparse->ownSecret = Bytes(32, 6);
  state.sparse->peerSecrets[2] = Bytes(32, 5);
  for (const DoubleRatchet& s : {pair.initiator, pair.responder, state}) {
    std::string text = s.encode();
    EXPECT_EQ(text, s.toJson().dump());
    EXPECT_EQ(DoubleRatchet::decode(text), s);
  }
  EXPECT_THROW(DoubleRatchet::decode("{\"v\":1,"), DecodingError);
  EXPECT_THROW(DoubleRatchet::decode("[]"), DecodingError);
}

TEST(DoubleRatchetJsonTest, SkippedKeyIdIsChainIdColonNumber) {
  Bytes key(32, 0xAB);
  std::string zero = DoubleRatchet::skippedKeyID(key, 0);
  EXPECT_EQ(zero.size(), 66u);
  EXPECT_EQ(zero.substr(62), "ab:0");
  std::string last = DoubleRatchet::skippedKeyID(key, 4294967295u);
  EXPECT_EQ(last.size(), 75u);
  EXPECT_EQ(last.substr(64), ":4294967295");
  EXPECT_EQ(DoubleRatchet::skippedKeyID(key, 7).size(), 66u);
}

}  // namespace
}  // namespace ruvo
