// The decoded ratchet states kept for the conversations in use: a kept state stands in for its
// sealed box only while that very box is the stored one.
#include <gtest/gtest.h>

#include "messenger/OpenRatchets.hpp"
#include "model/SealedValues.hpp"
#include "model/StorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
namespace {

class OpenRatchetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageKey::install([this] { return key; });
  }
  void TearDown() override { StorageKey::install({}); }

  // Takes a count; returns a fresh state whose send count tells it apart.
  static DoubleRatchet stateNumbered(std::uint32_t n) {
    platform::X25519PrivateKey responder;
    DoubleRatchet state = DoubleRatchet::startAsInitiator(platform::secureRandomBytes(32),
                                                          responder.publicKey(), false);
    state.sendCount = n;
    return state;
  }

  platform::SymmetricKey key = platform::SymmetricKey::random(32);
  OpenRatchets open;
};

TEST_F(OpenRatchetsTest, AKeptStateStandsInOnlyForItsOwnBox) {
  const QUuid contact = QUuid::createUuid();
  const Bytes stored = sealRatchetState(stateNumbered(1));
  EXPECT_EQ(open.open(contact, stored).sendCount, 1u);

  // Kept with its box (here a state the box does not hold, to tell where the answer came from).
  open.keep(contact, stored, stateNumbered(2));
  EXPECT_EQ(open.open(contact, stored).sendCount, 2u);
  // Another box, such as the one a rollback puts back, is opened for what it holds.
  const Bytes sameStateSealedAgain = sealRatchetState(stateNumbered(1));
  EXPECT_EQ(open.open(contact, sameStateSealedAgain).sendCount, 1u);
  // So is the box of another contact, and nothing is kept after a clear.
  EXPECT_EQ(open.open(QUuid::createUuid(), stored).sendCount, 1u);
  open.clear();
  EXPECT_EQ(open.open(contact, stored).sendCount, 1u);
  // What is handed out is a copy: changing it leaves the kept state alone.
  open.keep(contact, stored, stateNumbered(3));
  DoubleRatchet handedOut = open.open(contact, stored);
  handedOut.sendCount = 9;
  EXPECT_EQ(open.open(contact, stored).sendCount, 3u);
}

TEST_F(OpenRatchetsTest, TheLeastRecentlyUsedConversationLeavesWhenFull) {
  const Bytes stored = sealRatchetState(stateNumbered(1));
  std::vector<QUuid> contacts;
  for (std::size_t i = 0; i < OpenRatchets::capacity; ++i) {
    contacts.push_back(QUuid::createUuid());
    open.keep(contacts.back(), stored, stateNumbered(100));
  }
  open.open(contacts[0], stored);  // the first is used again: the second is now the oldest
  open.keep(QUuid::createUuid(), stored, stateNumbered(100));
  EXPECT_EQ(open.open(contacts[0], stored).sendCount, 100u);
  EXPECT_EQ(open.open(contacts[1], stored).sendCount, 1u);
  for (std::size_t i = 2; i < contacts.size(); ++i) {
    EXPECT_EQ(open.open(contacts[i], stored).sendCount, 100u) << i;
  }
}

}  // namespace
}  // namespace ruvo
