#include <gtest/gtest.h>

#include <random>

#include "crypto/CryptoTestSupport.hpp"
#include "crypto/JsonCoding.hpp"
#include "crypto/SparseKEM.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
namespace {

using Piece = SparseKEM::Piece;
using testing::errorOf;

// Carries one piece from `from` to `to`, as a sparse header does: the sender's chain epoch is
// taken to be its last completed exchange.
void carry(SparseKEM& from, SparseKEM& to) { to.receive(from.nextPiece(), from.ownCompleted); }

// Feeds `to` all ten pieces of a fresh ML-KEM public key offered at `epoch`.
void offerKey(SparseKEM& to, std::uint32_t epoch, std::uint32_t chainEpoch = 0) {
  Bytes publicKey = platform::MLKEM768PrivateKey().publicKey();
  publicKey.resize(1280, 0);
  for (std::uint8_t i = 0; i < 10; ++i) {
    Bytes bytes(publicKey.begin() + 128 * i, publicKey.begin() + 128 * (i + 1));
    to.receive(Piece{Piece::publicKey, epoch, i, bytes}, chainEpoch);
  }
}

void expectConverged(const SparseKEM& a, const SparseKEM& b) {
  ASSERT_TRUE(a.ownSecret.has_value());
  ASSERT_TRUE(b.peerSecrets.contains(a.ownCompleted));
  EXPECT_EQ(*a.ownSecret, b.peerSecrets.at(a.ownCompleted));
  EXPECT_EQ(a.ownSecret->size(), 32u);
}

TEST(SparseKEMTest, TwoSidesReachEqualSecretsWithinOneOfferAndOneAnswer) {
  SparseKEM a = SparseKEM::create();
  SparseKEM b = SparseKEM::create();
  int rounds = 0;
  while ((a.ownEpoch < 2 || b.ownEpoch < 2) && rounds < 100) {
    carry(a, b);
    carry(b, a);
    ++rounds;
  }
  // Ten key pieces out, then nine answer pieces back, partly alternating with the next offer.
  EXPECT_LE(rounds, 40);
  EXPECT_EQ(a.ownEpoch, 2u);
  EXPECT_EQ(b.ownEpoch, 2u);
  expectConverged(a, b);
  expectConverged(b, a);
}

TEST(SparseKEMTest, ConvergesOverManyEpochsWhenPiecesAreLost) {
  std::mt19937 random(7);
  std::bernoulli_distribution lost(0.35);
  SparseKEM a = SparseKEM::create();
  SparseKEM b = SparseKEM::create();
  for (int round = 0; round < 4000 && (a.ownEpoch < 5 || b.ownEpoch < 5); ++round) {
    Piece fromA = a.nextPiece();
    if (!lost(random)) b.receive(fromA, a.ownCompleted);
    Piece fromB = b.nextPiece();
    if (!lost(random)) a.receive(fromB, b.ownCompleted);
    if (a.ownSecret && b.peerSecrets.contains(a.ownCompleted)) expectConverged(a, b);
    if (b.ownSecret && a.peerSecrets.contains(b.ownCompleted)) expectConverged(b, a);
  }
  EXPECT_GE(a.ownEpoch, 5u);
  EXPECT_GE(b.ownEpoch, 5u);
  EXPECT_LE(a.peerSecrets.size(), SparseKEM::maxPeerSecrets);
}

TEST(SparseKEMTest, AlternatesOwnKeyAndAnswerWhileBothAreOutstanding) {
  SparseKEM a = SparseKEM::create();
  offerKey(a, 1);
  ASSERT_EQ(a.answerEpoch, 1u);
  ASSERT_EQ(a.sent, 0u);
  const std::pair<std::uint8_t, std::uint8_t> expected[] = {
      {Piece::publicKey, 0},  {Piece::ciphertext, 0}, {Piece::publicKey, 1},
      {Piece::ciphertext, 1}, {Piece::publicKey, 2},  {Piece::ciphertext, 2},
  };
  for (const auto& [kind, index] : expected) {
    Piece piece = a.nextPiece();
    EXPECT_EQ(piece.kind, kind);
    EXPECT_EQ(piece.index, index);
    EXPECT_EQ(piece.epoch, kind == Piece::publicKey ? a.ownEpoch : 1u);
  }
  EXPECT_EQ(a.sent, 6u);
}

TEST(SparseKEMTest, StopsOfferingTheKeyOnceTheAnswerArrives) {
  SparseKEM a = SparseKEM::create();
  a.receive(Piece{Piece::ciphertext, a.ownEpoch, 4, Bytes(128, 9)}, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.nextPiece(), Piece{});  // no answer pending either
  offerKey(a, 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.nextPiece().kind, Piece::ciphertext);
  EXPECT_EQ(a.sent, 24u);
}

TEST(SparseKEMTest, RefusesMalformedPieces) {
  SparseKEM a = SparseKEM::create();
  EXPECT_EQ(errorOf([&] {
              a.receive(Piece{Piece::publicKey, 1, 10, Bytes(128)}, 0);
            }),
            CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([&] {
              a.receive(Piece{Piece::ciphertext, 1, 9, Bytes(128)}, 0);
            }),
            CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([&] {
              a.receive(Piece{3, 1, 0, Bytes(128)}, 0);
            }),
            CryptoError::Case::malformed);
  EXPECT_EQ(errorOf([&] {
              a.receive(Piece{Piece::publicKey, 1, 0, Bytes(127)}, 0);
            }),
            CryptoError::Case::malformed);

  Bytes kindThree = SparseKEM::pieceBytes(Piece{});
  kindThree[0] = 3;
  ByteReader reader(kindThree);
  EXPECT_EQ(errorOf([&] { SparseKEM::readPiece(reader); }), CryptoError::Case::malformed);
  Bytes shortPiece(133, 0);
  ByteReader shortReader(shortPiece);
  EXPECT_EQ(errorOf([&] { SparseKEM::readPiece(shortReader); }), CryptoError::Case::malformed);
  EXPECT_EQ(shortReader.offset(), 0);
}

TEST(SparseKEMTest, PieceWireFormRoundTrips) {
  EXPECT_EQ(SparseKEM::pieceBytes(Piece{}), Bytes(134, 0));
  Bytes bytes(128);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  Piece piece{Piece::ciphertext, 0x01020304, 8, bytes};
  Bytes wire = SparseKEM::pieceBytes(piece);
  ASSERT_EQ(wire.size(), 134u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 6), (Bytes{2, 1, 2, 3, 4, 8}));
  ByteReader reader(wire);
  EXPECT_EQ(SparseKEM::readPiece(reader), piece);
}

TEST(SparseKEMTest, IgnoresStaleKeyPiecesAndRestartsOnANewerEpoch) {
  SparseKEM a = SparseKEM::create();
  a.receive(Piece{Piece::publicKey, 3, 0, Bytes(128, 1)}, 0);
  a.receive(Piece{Piece::publicKey, 2, 1, Bytes(128, 1)}, 0);  // below the epoch gathered
  EXPECT_EQ(a.peerKeyPieces.size(), 1u);
  a.receive(Piece{Piece::publicKey, 4, 2, Bytes(128, 1)}, 0);  // newer epoch: start over
  EXPECT_EQ(a.peerKeyEpoch, 4u);
  EXPECT_EQ(a.peerKeyPieces.size(), 1u);
  a.receive(Piece{Piece::publicKey, 5, 0, Bytes(128, 1)}, 5);  // at the peer's chain epoch
  EXPECT_EQ(a.peerKeyEpoch, 4u);

  SparseKEM b = SparseKEM::create();
  offerKey(b, 1);
  Bytes answer = *b.answerCiphertext;
  b.receive(Piece{Piece::publicKey, 1, 0, Bytes(128, 1)}, 0);  // already answered
  EXPECT_TRUE(b.peerKeyPieces.empty());
  EXPECT_EQ(b.answerCiphertext, answer);
}

TEST(SparseKEMTest, KeepsOnlyTheThreeNewestPeerSecrets) {
  SparseKEM a = SparseKEM::create();
  EXPECT_EQ(a.peerSecret(0), Bytes{});
  for (std::uint32_t epoch = 1; epoch <= 4; ++epoch) offerKey(a, epoch);
  EXPECT_EQ(a.peerSecrets.size(), 3u);
  EXPECT_EQ(errorOf([&] { a.peerSecret(1); }), CryptoError::Case::decryptionFailed);
  EXPECT_EQ(a.peerSecret(4).size(), 32u);
  EXPECT_EQ(errorOf([&] { a.peerSecret(5); }), CryptoError::Case::decryptionFailed);

  a.receive(Piece{}, 3);  // the peer's chains now use epoch 3: older secrets go, as does epoch 0
  EXPECT_EQ(errorOf([&] { a.peerSecret(0); }), CryptoError::Case::decryptionFailed);
  EXPECT_EQ(errorOf([&] { a.peerSecret(2); }), CryptoError::Case::decryptionFailed);
  EXPECT_EQ(a.peerSecret(3).size(), 32u);
  EXPECT_EQ(a.answerEpoch, 4u);  // still owed: the peer has not used epoch 4 yet
  a.receive(Piece{}, 4);
  EXPECT_FALSE(a.answerEpoch.has_value());
  EXPECT_FALSE(a.answerCiphertext.has_value());
}

TEST(SparseKEMTest, JsonKeepsEveryFieldAndWritesTheAnswerOnlyWhenPending) {
  SparseKEM fresh = SparseKEM::create();
  nlohmann::json freshJson = fresh.toJson();
  EXPECT_FALSE(freshJson.contains("answerEpoch"));
  EXPECT_FALSE(freshJson.contains("answerCiphertext"));
  EXPECT_FALSE(freshJson.contains("ownSecret"));
  EXPECT_EQ(SparseKEM::fromJson(freshJson), fresh);

  SparseKEM a = SparseKEM::create();
  SparseKEM b = SparseKEM::create();
  for (int i = 0; i < 14; ++i) {
    carry(a, b);
    carry(b, a);
  }
  ASSERT_TRUE(b.answerEpoch.has_value());
  nlohmann::json json = nlohmann::json::parse(b.toJson().dump());
  EXPECT_TRUE(json.contains("answerEpoch"));
  EXPECT_TRUE(json.contains("answerCiphertext"));
  ASSERT_TRUE(json["peerSecrets"].is_array());
  EXPECT_EQ(json["peerSecrets"].size(), 2u);  // [epoch, secret]
  EXPECT_EQ(SparseKEM::fromJson(json), b);

  json.erase("sent");
  EXPECT_THROW(SparseKEM::fromJson(json), DecodingError);
}

}  // namespace
}  // namespace ruvo
