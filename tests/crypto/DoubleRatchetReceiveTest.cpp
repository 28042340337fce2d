#include <gtest/gtest.h>

#include "crypto/CryptoTestSupport.hpp"
#include "crypto/DoubleRatchet.hpp"
#include "crypto/KeyDerivation.hpp"

namespace ruvo {
namespace {

using Encrypted = DoubleRatchet::Encrypted;
using platform::ChaChaPoly;
using testing::errorOf;
using testing::makePair;
using testing::plaintextOf;

const Bytes receiveAd{'a', 'd'};

// Expects `receiver` to refuse the message with `error` and to stay exactly as it was.
void expectRefused(DoubleRatchet& receiver, const Encrypted& m, CryptoError::Case error,
                   const Bytes& body = {}) {
  const std::string before = receiver.toJson().dump();
  EXPECT_EQ(errorOf([&] { receiver.decrypt(m.header, body.empty() ? m.body : body, receiveAd); }),
            error);
  EXPECT_EQ(receiver.toJson().dump(), before);
}

std::vector<Encrypted> sendMany(DoubleRatchet& sender, int count, bool nextKeys = true) {
  std::vector<Encrypted> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(sender.encrypt(plaintextOf(std::to_string(i)), receiveAd, nextKeys));
  }
  return out;
}

Bytes open(DoubleRatchet& receiver, const Encrypted& m) {
  return receiver.decrypt(m.header, m.body, receiveAd).plaintext;
}

TEST(DoubleRatchetReceiveTest, LateMessagesOpenFromKeptKeysExactlyOnce) {
  auto pair = makePair(false);
  auto m = sendMany(pair.initiator, 3);
  EXPECT_EQ(open(pair.responder, m[2]), plaintextOf("2"));
  EXPECT_EQ(pair.responder.skipped.size(), 2u);
  EXPECT_EQ(pair.responder.skippedOrder.size(), 2u);
  EXPECT_EQ(open(pair.responder, m[0]), plaintextOf("0"));
  EXPECT_EQ(open(pair.responder, m[1]), plaintextOf("1"));
  EXPECT_TRUE(pair.responder.skipped.empty());
  EXPECT_TRUE(pair.responder.skippedOrder.empty());
  expectRefused(pair.responder, m[1], CryptoError::Case::decryptionFailed);
  expectRefused(pair.responder, m[2], CryptoError::Case::decryptionFailed);
}

TEST(DoubleRatchetReceiveTest, SkipsAtMostFiveHundredKeysInOneChain) {
  auto pair = makePair(false);
  auto first = sendMany(pair.initiator, 1);
  open(pair.responder, first[0]);  // receiveCount 1
  auto m = sendMany(pair.initiator, 502);
  // Message 502 lies 501 above the next expected number; message 501 lies exactly 500 above.
  expectRefused(pair.responder, m[501], CryptoError::Case::tooManySkippedMessages);
  EXPECT_EQ(open(pair.responder, m[500]), plaintextOf("500"));
  EXPECT_EQ(pair.responder.skipped.size(), 500u);
  EXPECT_EQ(open(pair.responder, m[501]), plaintextOf("501"));
  EXPECT_EQ(open(pair.responder, m[0]), plaintextOf("0"));
}

TEST(DoubleRatchetReceiveTest, EvictsTheOldestKeptKeysPastFiveHundred) {
  auto pair = makePair(false);
  auto chain1 = sendMany(pair.initiator, 301);
  open(pair.responder, chain1[300]);  // keeps 300 keys of the first chain
  auto reply = sendMany(pair.responder, 1);
  open(pair.initiator, reply[0]);
  auto chain2 = sendMany(pair.initiator, 301);
  open(pair.responder, chain2[300]);  // 300 more keys: the 100 oldest of the first chain go
  EXPECT_EQ(pair.responder.skippedOrder.size(), 500u);
  EXPECT_EQ(pair.responder.skipped.size(), 500u);
  expectRefused(pair.responder, chain1[99], CryptoError::Case::decryptionFailed);
  EXPECT_EQ(open(pair.responder, chain1[100]), plaintextOf("100"));
  EXPECT_EQ(open(pair.responder, chain2[0]), plaintextOf("0"));
}

TEST(DoubleRatchetReceiveTest, LateMessageOfAnEarlierChainOpensWithOrWithoutRotation) {
  for (bool rotate : {false, true}) {
    SCOPED_TRACE(rotate);
    auto pair = makePair(false);
    // Two full rounds so that, with next keys allowed, both sides rotate their header keys.
    for (int round = 0; round < 2; ++round) {
      auto out = sendMany(pair.initiator, 1, rotate);
      open(pair.responder, out[0]);
      auto back = sendMany(pair.responder, 1, rotate);
      open(pair.initiator, back[0]);
    }
    auto early = sendMany(pair.initiator, 2, rotate);
    open(pair.responder, early[1]);
    auto back = sendMany(pair.responder, 1, rotate);
    open(pair.initiator, back[0]);
    auto later = sendMany(pair.initiator, 1, rotate);
    open(pair.responder, later[0]);  // a new receiving chain for the responder
    EXPECT_EQ(pair.responder.receiveRatcheting, rotate);
    EXPECT_EQ(pair.responder.previousReceiveHeaderKeys.size(), rotate ? 1u : 0u);
    EXPECT_EQ(open(pair.responder, early[0]), plaintextOf("0"));
    EXPECT_TRUE(pair.responder.previousReceiveHeaderKeys.empty());  // its last kept key is gone
    expectRefused(pair.responder, early[0], CryptoError::Case::decryptionFailed);
  }
}

TEST(DoubleRatchetReceiveTest, HeaderUnderTheNextKeyRotatesAndRetiresTheOldKey) {
  auto pair = makePair(false);
  auto hello = sendMany(pair.initiator, 1);
  open(pair.responder, hello[0]);
  auto reply = sendMany(pair.responder, 1);  // announces next keys
  open(pair.initiator, reply[0]);            // the initiator's new chain rotates its send keys
  ASSERT_TRUE(pair.initiator.sendRatcheting);
  const Bytes formerKey = pair.responder.receiveHeaderKey;
  const Bytes expectedKey = *pair.responder.nextReceiveHeaderKey;
  auto rotated = sendMany(pair.initiator, 1);
  open(pair.responder, rotated[0]);
  EXPECT_EQ(pair.responder.receiveHeaderKey, expectedKey);
  EXPECT_EQ(pair.responder.receiveAddressKey, pair.initiator.sendAddressKey);
  EXPECT_TRUE(pair.responder.receiveRatcheting);

  // A new ratchet key under the former header key is refused from now on.
  DoubleRatchet forger = pair.initiator;
  forger.sendHeaderKey = formerKey;
  forger.receivingPublic = platform::X25519PrivateKey().publicKey();
  forger.sendingKey = platform::X25519PrivateKey().rawRepresentation();
  auto forged = sendMany(forger, 1);
  expectRefused(pair.responder, forged[0], CryptoError::Case::decryptionFailed);
  // ...and so is one under the current header key: after a rotation new keys come under the next.
  forger.sendHeaderKey = pair.responder.receiveHeaderKey;
  auto underCurrent = sendMany(forger, 1);
  expectRefused(pair.responder, underCurrent[0], CryptoError::Case::decryptionFailed);
}

TEST(DoubleRatchetReceiveTest, NewChainWithoutCiphertextIsRefusedOnceAKeyIsKnown) {
  auto pair = makePair(false);
  // A full header with a fresh ratchet key but flags bit 0 clear, sealed under the right header
  // key: the initiator already knows the responder's ratchet key, so no chain may start unkeyed.
  DoubleRatchet forger = pair.responder;
  forger.sendingKey = platform::X25519PrivateKey().rawRepresentation();
  forger.sendChain = platform::secureRandomBytes(32);
  forger.sendKEMCiphertext.reset();
  auto forged = sendMany(forger, 1);
  expectRefused(pair.initiator, forged[0], CryptoError::Case::decryptionFailed);
}

TEST(DoubleRatchetReceiveTest, TamperedHeaderBodyOrAssociatedDataIsRefused) {
  auto pair = makePair(false);
  auto m = sendMany(pair.initiator, 1)[0];
  Encrypted tamperedHeader = m;
  tamperedHeader.header[100] ^= 0x01;
  expectRefused(pair.responder, tamperedHeader, CryptoError::Case::decryptionFailed);
  Encrypted tamperedBody = m;
  tamperedBody.body[5] ^= 0x01;
  expectRefused(pair.responder, tamperedBody, CryptoError::Case::decryptionFailed);
  Encrypted shortHeader = m;
  shortHeader.header.resize(27);
  expectRefused(pair.responder, shortHeader, CryptoError::Case::decryptionFailed);

  // Header sealed under one associated data, body under another: the body fails.
  Bytes clear = ChaChaPoly::open(m.header, pair.responder.receiveHeaderKey, receiveAd);
  ASSERT_EQ(clear.size(), 2313u);
  Encrypted mixed = m;
  mixed.body = ChaChaPoly::seal(plaintextOf("x"), m.messageKey, Bytes{'o', 't', 'h', 'e', 'r'});
  expectRefused(pair.responder, mixed, CryptoError::Case::decryptionFailed);
  EXPECT_EQ(open(pair.responder, m), plaintextOf("0"));
}

TEST(DoubleRatchetReceiveTest, ClearHeaderOfAWrongLengthIsMalformed) {
  auto pair = makePair(false);
  for (std::size_t length : {0u, 31u, 32u, 182u, 184u, 2312u}) {
    Encrypted m;
    m.header = ChaChaPoly::seal(Bytes(length, 0), pair.responder.receiveHeaderKey, receiveAd);
    m.body = Bytes(40, 0);
    expectRefused(pair.responder, m, CryptoError::Case::malformed);
  }
}

TEST(DoubleRatchetReceiveTest, SparseBodyLengthAndFillerAreChecked) {
  auto pair = makePair(true);
  Bytes padded(512, 0x33);
  auto m = pair.initiator.encrypt(padded, receiveAd, true);
  ASSERT_TRUE(m.sparse);
  Bytes withFiller = m.body;
  Bytes filler = hkdf(m.messageKey, {}, "envelope/filler", 300);
  withFiller.insert(withFiller.end(), filler.begin(), filler.end());

  Bytes badFiller = withFiller;
  badFiller.back() ^= 0x01;
  expectRefused(pair.responder, m, CryptoError::Case::decryptionFailed, badFiller);
  Bytes cut(m.body.begin(), m.body.end() - 1);  // shorter than the stated body length
  expectRefused(pair.responder, m, CryptoError::Case::malformed, cut);

  auto opened = pair.responder.decrypt(m.header, withFiller, receiveAd);
  EXPECT_EQ(opened.plaintext, padded);
  EXPECT_TRUE(pair.responder.sendChainSparse);
  EXPECT_TRUE(pair.responder.sparseWanted);
}

TEST(DoubleRatchetReceiveTest, SparseHeaderSwitchesAFullResponderToSparse) {
  auto pair = makePair(true);
  auto hello = sendMany(pair.initiator, 1)[0];
  ASSERT_FALSE(pair.responder.sparse.has_value());
  open(pair.responder, hello);
  ASSERT_TRUE(pair.responder.sparse.has_value());
  EXPECT_FALSE(pair.responder.sendKEMCiphertext.has_value());
  auto reply = sendMany(pair.responder, 1)[0];
  EXPECT_TRUE(reply.sparse);
  EXPECT_EQ(reply.header.size(), 211u);
  EXPECT_EQ(open(pair.initiator, reply), plaintextOf("0"));
}

}  // namespace
}  // namespace ruvo
