// Sealing and opening group envelopes: sizes, tampering, replay, the skipped-key window and the
// post-quantum signatures. Every refused open must leave the receiver's session unchanged.
#include <gtest/gtest.h>

#include "crypto/KeyDerivation.hpp"
#include "groups/GroupSession.hpp"
#include "groups/GroupTestSupport.hpp"

namespace ruvo {
namespace {

using Case = CryptoError::Case;
using test::cryptoErrorOf;
using test::makeEpoch;
using test::makePerson;
using test::Person;
using Address = GroupSession::Address;

class GroupSealing : public ::testing::Test {
 protected:
  void start(bool postQuantum, std::optional<bool> shaped) {
    alice = makePerson(1, postQuantum);
    bob = makePerson(2, postQuantum);
    const GroupEpoch epoch = makeEpoch(1, {alice, bob}, shaped);
    a = test::sessionFor(group, alice, epoch);
    b = test::sessionFor(group, bob, epoch);
  }

  Address addressOf(const GroupSession& sender, std::uint32_t index) const {
    return {sender.current.number, sender.me, index};
  }

  // Opens in bob's session and checks that a refusal changed nothing.
  std::optional<Case> refusal(const Bytes& envelope, const Address& address,
                              const std::string& mailbox) {
    const GroupSession before = b;
    const auto error = cryptoErrorOf([&] { b.open(envelope, address, mailbox); });
    if (error) {
      EXPECT_EQ(b, before) << "a refused open changed the session";
    }
    return error;
  }

  QUuid group = QUuid::createUuid();
  Person alice, bob;
  GroupSession a, b;
};

TEST_F(GroupSealing, EnvelopeSizesFollowTheBuckets) {
  struct Row {
    bool postQuantum;
    bool padded;
    std::size_t messageLength;
    std::optional<std::size_t> envelopeLength;  // nothing: messageTooLarge
  };
  const std::vector<Row> rows = {
      {false, true, 444, 835},
      {false, false, 444, 2882},
      {false, true, 445, 2627},
      {false, false, 445, 4418},
      {false, true, 0, 835},
      {false, true, 16316, 20547},
      {false, false, 16316, 18754},
      {false, true, 16317, std::nullopt},
      {true, true, 0, 10307},
      {true, false, 0, 10562},
      {true, true, 2863, 10307},
      {true, true, 2864, 20547},
      {true, true, 11055, 20547},
      {true, false, 11055, 18754},
      {true, true, 11056, std::nullopt},
  };
  for (const Row& row : rows) {
    start(row.postQuantum, row.padded ? std::optional<bool>(true) : std::nullopt);
    const Bytes message(row.messageLength, 'x');
    const GroupSession before = a;
    std::optional<GroupSession::Sealed> sealed;
    const auto error = cryptoErrorOf([&] { sealed = a.seal(message); });
    if (!row.envelopeLength) {
      EXPECT_EQ(error, Case::messageTooLarge) << row.messageLength;
      EXPECT_EQ(a, before);
      continue;
    }
    ASSERT_FALSE(error) << row.messageLength;
    EXPECT_EQ(sealed->envelope.size(), *row.envelopeLength)
        << row.postQuantum << row.padded << row.messageLength;
    EXPECT_EQ(sealed->envelope[0], row.padded ? 0x02 : 0x22);
    const auto opened = b.open(sealed->envelope, addressOf(a, 0), sealed->mailbox);
    EXPECT_EQ(opened.plaintext, message);
    EXPECT_EQ(opened.sender, alice.id);
    EXPECT_EQ(opened.messageKey, sealed->messageKey);
  }
}

TEST_F(GroupSealing, ConsecutiveSealsUseFreshIndicesKeysAndMailboxes) {
  start(false, true);
  const auto first = a.seal(test::bytesOf("one"));
  const auto second = a.seal(test::bytesOf("one"));
  EXPECT_EQ(a.current.sendIndex, 2u);
  EXPECT_NE(first.mailbox, second.mailbox);
  EXPECT_NE(first.messageKey, second.messageKey);
  EXPECT_NE(Bytes(first.envelope.begin() + 1, first.envelope.begin() + 212),
            Bytes(second.envelope.begin() + 1, second.envelope.begin() + 212));
  EXPECT_EQ(first.mailbox, GroupSession::mailboxText(addressOf(a, 0), a.current.addressKey));
  EXPECT_EQ(second.mailbox, GroupSession::mailboxText(addressOf(a, 1), a.current.addressKey));
}

TEST_F(GroupSealing, TamperedEnvelopesAreRefused) {
  for (const bool padded : {true, false}) {
    start(false, padded ? std::optional<bool>(true) : std::nullopt);
    const auto sealed = a.seal(test::bytesOf("hello group"));
    const Address address = addressOf(a, 0);
    const std::string otherMailbox =
        GroupSession::mailboxText(addressOf(a, 1), a.current.addressKey);
    struct Tamper {
      const char* what;
      std::function<void(Bytes&)> change;
      std::string mailbox;
      Case expected;
    };
    std::vector<Tamper> tampers = {
        {"header byte", [](Bytes& e) { e[5] ^= 1; }, sealed.mailbox, Case::decryptionFailed},
        {"ciphertext byte", [](Bytes& e) { e[300] ^= 1; }, sealed.mailbox, Case::decryptionFailed},
        {"kind byte", [](Bytes& e) { e[0] = 0x21; }, sealed.mailbox, Case::malformed},
        {"empty", [](Bytes& e) { e.clear(); }, sealed.mailbox, Case::malformed},
        {"cut in the header", [](Bytes& e) { e.resize(100); }, sealed.mailbox, Case::malformed},
        {"another mailbox", [](Bytes&) {}, otherMailbox, Case::decryptionFailed},
        {"mailbox in capitals", [](Bytes&) {},
         QString::fromStdString(sealed.mailbox).toUpper().toStdString(), Case::decryptionFailed},
    };
    if (padded) {
      tampers.push_back({"last filler byte cut", [](Bytes& e) { e.pop_back(); }, sealed.mailbox,
                         Case::malformed});
      tampers.push_back({"filler byte changed", [](Bytes& e) { e.back() ^= 1; }, sealed.mailbox,
                         Case::decryptionFailed});
    } else {
      tampers.push_back(
          {"extra byte", [](Bytes& e) { e.push_back(0); }, sealed.mailbox, Case::decryptionFailed});
      tampers.push_back({"last byte cut", [](Bytes& e) { e.pop_back(); }, sealed.mailbox,
                         Case::decryptionFailed});
    }
    for (const Tamper& t : tampers) {
      Bytes envelope = sealed.envelope;
      t.change(envelope);
      EXPECT_EQ(refusal(envelope, address, t.mailbox), t.expected) << t.what << " " << padded;
    }
    // The genuine envelope still opens afterwards: nothing was used up.
    EXPECT_EQ(b.open(sealed.envelope, address, sealed.mailbox).plaintext,
              test::bytesOf("hello group"));
  }
}

TEST_F(GroupSealing, AddressesThatCannotBelongAreRefused) {
  start(false, std::nullopt);
  const auto sealed = a.seal(test::bytesOf("x"));
  const Address address = addressOf(a, 0);
  const Address wrongEpoch{7, alice.id, 0};
  const Address stranger{1, QUuid::createUuid(), 0};
  const Address own{1, bob.id, 0};
  EXPECT_EQ(refusal(sealed.envelope, wrongEpoch, sealed.mailbox), Case::decryptionFailed);
  EXPECT_EQ(refusal(sealed.envelope, stranger, sealed.mailbox), Case::decryptionFailed);
  EXPECT_EQ(refusal(sealed.envelope, own, sealed.mailbox), Case::decryptionFailed);
  // A listed sender whose receiving chain is missing.
  GroupSession withoutChain = b;
  withoutChain.current.receiving.erase(alice.id);
  EXPECT_EQ(cryptoErrorOf([&] { withoutChain.open(sealed.envelope, address, sealed.mailbox); }),
            Case::decryptionFailed);
  // Signed by someone else: carol knows every chain of the epoch but not alice's signing key.
  const Person carol = makePerson(3);
  const GroupEpoch threeEpoch = makeEpoch(1, {alice, bob, carol});
  GroupSession forger = test::sessionFor(group, carol, threeEpoch);
  GroupSession receiver = test::sessionFor(group, bob, threeEpoch);
  forger.me = alice.id;  // seals on alice's chain and mailbox, signs with carol's key
  forger.current.sendChain = receiver.current.receiving.at(alice.id).chain;
  const auto forged = forger.seal(test::bytesOf("I am alice"));
  const GroupSession before = receiver;
  EXPECT_EQ(cryptoErrorOf([&] { receiver.open(forged.envelope, address, forged.mailbox); }),
            Case::decryptionFailed);
  EXPECT_EQ(receiver, before);
}

TEST_F(GroupSealing, ReplayIsRefused) {
  start(false, true);
  const auto sealed = a.seal(test::bytesOf("once"));
  b.open(sealed.envelope, addressOf(a, 0), sealed.mailbox);
  EXPECT_EQ(refusal(sealed.envelope, addressOf(a, 0), sealed.mailbox), Case::decryptionFailed);
}

TEST_F(GroupSealing, SkippedKeysWindowAndEviction) {
  start(false, true);
  std::vector<GroupSession::Sealed> sent;
  for (int i = 0; i < 450; ++i) sent.push_back(a.seal(test::bytesOf(std::to_string(i))));
  auto openAt = [&](std::uint32_t i) {
    return b.open(sent[i].envelope, addressOf(a, i), sent[i].mailbox).plaintext;
  };
  const auto& chain = [&]() -> const GroupSession::Receiving& {
    return b.current.receiving.at(alice.id);
  };

  EXPECT_EQ(openAt(5), test::bytesOf("5"));
  EXPECT_EQ(chain().next, 6u);
  EXPECT_EQ(chain().skipped.size(), 5u);
  EXPECT_EQ(openAt(3), test::bytesOf("3"));
  std::vector<std::uint32_t> kept;
  for (const auto& [index, key] : chain().skipped) kept.push_back(index);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{0, 1, 2, 4}));
  EXPECT_EQ(chain().next, 6u);

  // 201 ahead of next is too far and changes nothing; 200 ahead opens.
  EXPECT_EQ(refusal(sent[207].envelope, addressOf(a, 207), sent[207].mailbox),
            Case::tooManySkippedMessages);
  EXPECT_EQ(openAt(206), test::bytesOf("206"));
  // Now 204 keys were passed over in all: only the 200 highest stay.
  EXPECT_EQ(chain().skipped.size(), 200u);
  EXPECT_EQ(chain().skipped.begin()->first, 6u);
  EXPECT_EQ(chain().skipped.rbegin()->first, 205u);
  EXPECT_EQ(refusal(sent[0].envelope, addressOf(a, 0), sent[0].mailbox), Case::decryptionFailed);
  EXPECT_EQ(openAt(6), test::bytesOf("6"));
  // Another jump of 200 pushes every older key out.
  EXPECT_EQ(openAt(407), test::bytesOf("407"));
  EXPECT_EQ(chain().skipped.begin()->first, 207u);
  EXPECT_EQ(refusal(sent[205].envelope, addressOf(a, 205), sent[205].mailbox),
            Case::decryptionFailed);
}

TEST_F(GroupSealing, EitherFormOpensInEitherEpoch) {
  start(false, std::nullopt);
  GroupSession shapedSender = a;
  shapedSender.current.shaped = true;
  const auto padded = shapedSender.seal(test::bytesOf("padded"));
  EXPECT_EQ(b.open(padded.envelope, addressOf(a, 0), padded.mailbox).plaintext,
            test::bytesOf("padded"));
  GroupSession plainSender = a;
  plainSender.current.shaped = false;  // a stored false acts like absent
  plainSender.current.sendIndex = 1;
  plainSender.current.sendChain = chainStep(a.current.sendChain).nextChainKey;
  const auto plain = plainSender.seal(test::bytesOf("plain"));
  EXPECT_EQ(plain.envelope[0], 0x22);
  GroupSession shapedReceiver = b;
  shapedReceiver.current.shaped = true;
  EXPECT_EQ(shapedReceiver.open(plain.envelope, addressOf(a, 1), plain.mailbox).plaintext,
            test::bytesOf("plain"));
}

TEST_F(GroupSealing, DepartedSenderOfAnOldEpochIsRefused) {
  start(false, std::nullopt);
  const Person carol = makePerson(3);
  const GroupEpoch first = makeEpoch(1, {alice, bob, carol});
  GroupSession c = test::sessionFor(group, carol, first);
  b = test::sessionFor(group, bob, first);
  a = test::sessionFor(group, alice, first);
  const auto fromCarol = c.seal(test::bytesOf("late"));
  const auto fromAlice = a.seal(test::bytesOf("late too"));
  b.startEpoch(makeEpoch(2, {alice, bob}), dateNow());  // carol is out
  EXPECT_EQ(refusal(fromCarol.envelope, addressOf(c, 0), fromCarol.mailbox),
            Case::decryptionFailed);
  // A member who stayed can still be read in the old epoch.
  EXPECT_EQ(b.open(fromAlice.envelope, addressOf(a, 0), fromAlice.mailbox).plaintext,
            test::bytesOf("late too"));
  EXPECT_EQ(b.previous[0].receiving.at(alice.id).next, 1u);
  EXPECT_EQ(b.current.receiving.at(alice.id).next, 0u);
}

TEST_F(GroupSealing, PostQuantumSignaturesAreRequiredAndChecked) {
  start(true, true);
  const auto sealed = a.seal(test::bytesOf("quantum"));
  // The listed hash of alice's key no longer matches the key she sends.
  GroupSession mismatched = b;
  mismatched.current.members[0].postQuantumKeyHash = Bytes(32, 0);
  EXPECT_EQ(
      cryptoErrorOf([&] { mismatched.open(sealed.envelope, addressOf(a, 0), sealed.mailbox); }),
      Case::decryptionFailed);
  // A receiver that expects no post-quantum part reads the block as message and the signature
  // no longer covers it.
  GroupSession classic = b;
  classic.current.members[1].postQuantumKeyHash.reset();
  EXPECT_EQ(cryptoErrorOf([&] { classic.open(sealed.envelope, addressOf(a, 0), sealed.mailbox); }),
            Case::decryptionFailed);
  EXPECT_EQ(b.open(sealed.envelope, addressOf(a, 0), sealed.mailbox).plaintext,
            test::bytesOf("quantum"));

  // Without a seed the sender cannot seal, and its session does not move.
  a.postQuantumSeed.reset();
  const GroupSession before = a;
  EXPECT_EQ(cryptoErrorOf([&] { a.seal(test::bytesOf("x")); }), Case::invalidKey);
  EXPECT_EQ(a, before);
}

TEST_F(GroupSealing, SealRefusesAMemberWhoIsOut) {
  start(false, std::nullopt);
  a.startEpoch(makeEpoch(2, {bob}), dateNow());
  const GroupSession before = a;
  EXPECT_EQ(cryptoErrorOf([&] { a.seal(test::bytesOf("x")); }), Case::invalidKey);
  EXPECT_EQ(a, before);
}

}  // namespace
}  // namespace ruvo
