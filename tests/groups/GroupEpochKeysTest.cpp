// Epoch keys, epoch rotation and the mailboxes a member listens on.
#include <gtest/gtest.h>

#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "groups/GroupSession.hpp"
#include "groups/GroupTestSupport.hpp"
#include "groups/GroupVectors.hpp"

namespace ruvo {
namespace {

using Case = CryptoError::Case;
using test::cryptoErrorOf;
using test::makeEpoch;
using test::makePerson;
using test::Person;

Date at(double seconds) { return dateFromSecondsSince1970(seconds); }

TEST(GroupEpochKeys, MatchTheIndependentVectors) {
  const wire::Json& v = test::groupVectors();
  const std::vector<Person> people = test::vectorPeople();
  const GroupEpoch epoch = test::vectorEpoch(false);
  const GroupSession a = test::sessionFor(test::vectorGroupID(), people[0], epoch);

  EXPECT_EQ(hexString(a.current.addressKey), v.at("addressKey"));
  for (std::size_t i = 0; i < people.size(); ++i) {
    const wire::Json& m = v.at("members").at(i);
    EXPECT_EQ(hexString(people[i].member().signingKey), m.at("signingKey"));
    EXPECT_EQ(hexString(*people[i].member().postQuantumKeyHash),
              m.at("postQuantumPublicKeySha256"));
    // Own chain as the send chain, the others' as receiving chains.
    const Bytes chain = i == 0 ? a.current.sendChain : a.current.receiving.at(people[i].id).chain;
    EXPECT_EQ(hexString(chain), m.at("initialChain")) << i;
    Bytes key = chain;
    for (const auto& expected : m.at("messageKeys")) {
      ChainStep step = chainStep(key);
      EXPECT_EQ(hexString(step.messageKey), expected);
      key = step.nextChainKey;
    }
    for (const auto& [index, mailbox] : m.at("mailboxes").items()) {
      const GroupSession::Address address{epoch.number, people[i].id,
                                          static_cast<std::uint32_t>(std::stoul(index))};
      EXPECT_EQ(GroupSession::mailboxText(address, a.current.addressKey), mailbox)
          << i << "/" << index;
    }
  }
}

TEST(GroupEpochKeys, EveryMemberDerivesTheSameEpoch) {
  const QUuid group = QUuid::createUuid();
  const Person alice = makePerson(1), bob = makePerson(2);
  const GroupEpoch epoch = makeEpoch(1, {alice, bob});
  const GroupSession a = test::sessionFor(group, alice, epoch);
  const GroupSession b = test::sessionFor(group, bob, epoch);
  EXPECT_EQ(a.current.addressKey, b.current.addressKey);
  EXPECT_EQ(a.current.sendChain, b.current.receiving.at(alice.id).chain);
  EXPECT_EQ(b.current.sendChain, a.current.receiving.at(bob.id).chain);
  EXPECT_EQ(a.current.receiving.size(), 1u);
  EXPECT_FALSE(a.current.receiving.contains(alice.id));
  // Another group with the same secret shares no key.
  const GroupSession other = test::sessionFor(QUuid::createUuid(), alice, epoch);
  EXPECT_NE(other.current.addressKey, a.current.addressKey);
  EXPECT_NE(other.current.sendChain, a.current.sendChain);
}

TEST(GroupEpochKeys, ReceivedNamesAreCleaned) {
  const Person alice = makePerson(1);
  Person mallory = makePerson(2);
  mallory.name =
      "\xE2\x80\xAE"
      "eve\xE2\x80\x8B  \n";  // right-to-left override, zero-width space
  const GroupSession a =
      test::sessionFor(QUuid::createUuid(), alice, makeEpoch(1, {alice, mallory}));
  EXPECT_EQ(a.knownMember(mallory.id)->name, "eve");
}

TEST(GroupEpochKeys, FromEpochRefusesWhatDoesNotFit) {
  const QUuid group = QUuid::createUuid();
  const Person alice = makePerson(1, true), bob = makePerson(2);
  const GroupEpoch epoch = makeEpoch(1, {alice, bob});
  Person withoutSeed = alice;
  withoutSeed.postQuantumSeed.reset();
  Person otherSeed = alice;
  otherSeed.postQuantumSeed = Bytes(32, 77);
  Person otherKey = alice;
  otherKey.signingSeed = Bytes(32, 66);
  Person shortKey = alice;
  shortKey.signingSeed = Bytes(31, 1);
  GroupEpoch bad = epoch;
  bad.secret.resize(31);
  const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
      {"not listed", [&] { test::sessionFor(group, makePerson(3), epoch); }},
      {"other signing key", [&] { test::sessionFor(group, otherKey, epoch); }},
      {"unusable signing key", [&] { test::sessionFor(group, shortKey, epoch); }},
      {"hash listed, no seed", [&] { test::sessionFor(group, withoutSeed, epoch); }},
      {"hash listed, other seed", [&] { test::sessionFor(group, otherSeed, epoch); }},
      {"unacceptable epoch", [&] { test::sessionFor(group, alice, bad); }},
  };
  for (const auto& [what, action] : refusals) {
    EXPECT_EQ(cryptoErrorOf(action), Case::invalidKey) << what;
  }
  // Bob lists no hash and accepts any seed or none.
  Person bobWithSeed = bob;
  bobWithSeed.postQuantumSeed = Bytes(32, 5);
  EXPECT_NO_THROW(test::sessionFor(group, bobWithSeed, epoch));
  EXPECT_NO_THROW(test::sessionFor(group, bob, epoch));
}

class GroupEpochRotation : public ::testing::Test {
 protected:
  GroupEpoch epoch(std::uint32_t number) { return makeEpoch(number, {alice, bob}); }
  QUuid group = QUuid::createUuid();
  Person alice = makePerson(1, true), bob = makePerson(2);
  GroupSession session = test::sessionFor(group, alice, epoch(1));

  std::vector<std::uint32_t> previousNumbers() const {
    std::vector<std::uint32_t> numbers;
    for (const auto& state : session.previous) numbers.push_back(state.number);
    return numbers;
  }
};

TEST_F(GroupEpochRotation, StartEpochKeepsTheFourNewestFormerEpochs) {
  for (std::uint32_t n = 2; n <= 6; ++n) session.startEpoch(epoch(n), at(1000.0 * n));
  EXPECT_EQ(session.current.number, 6u);
  EXPECT_FALSE(session.current.endedAt);
  EXPECT_EQ(previousNumbers(), (std::vector<std::uint32_t>{5, 4, 3, 2}));
  for (const auto& state : session.previous) {
    EXPECT_EQ(state.endedAt, at(1000.0 * (state.number + 1)));
  }
}

TEST_F(GroupEpochRotation, StartEpochRefusals) {
  session.startEpoch(epoch(5), at(1));
  const GroupSession before = session;
  GroupEpoch hashMismatch = epoch(9);
  hashMismatch.members[0].postQuantumKeyHash = Bytes(32, 0);
  GroupEpoch empty = epoch(9);
  empty.members.clear();
  EXPECT_EQ(cryptoErrorOf([&] { session.startEpoch(epoch(5), at(2)); }), Case::malformed);
  EXPECT_EQ(cryptoErrorOf([&] { session.startEpoch(epoch(4), at(2)); }), Case::malformed);
  EXPECT_EQ(cryptoErrorOf([&] { session.startEpoch(empty, at(2)); }), Case::malformed);
  EXPECT_EQ(cryptoErrorOf([&] { session.startEpoch(hashMismatch, at(2)); }), Case::invalidKey);
  EXPECT_EQ(session, before);

  // Without the own entry the epoch is taken, and the member is out.
  session.startEpoch(makeEpoch(6, {bob}), at(3));
  EXPECT_FALSE(session.includesMe());
  EXPECT_FALSE(session.needsPostQuantumAnnouncement());
}

TEST_F(GroupEpochRotation, AddPastEpochFilesByNumber) {
  struct Row {
    std::vector<std::uint32_t> kept;
    std::uint32_t late;
    std::optional<std::vector<std::uint32_t>> after;  // nothing: refused with malformed
  };
  const std::vector<Row> cases = {
      {{9, 8, 7, 6}, 5, std::nullopt},
      {{9, 8, 6, 5}, 7, std::vector<std::uint32_t>{9, 8, 7, 6}},
      {{9, 8, 6}, 7, std::vector<std::uint32_t>{9, 8, 7, 6}},
      {{9, 8, 6}, 8, std::nullopt},   // already held
      {{9, 8, 6}, 10, std::nullopt},  // the current one
      {{9, 8, 6}, 11, std::nullopt},  // newer than current
      {{}, 3, std::vector<std::uint32_t>{3}},
  };
  for (const Row& c : cases) {
    session = test::sessionFor(group, alice, epoch(1));
    for (auto it = c.kept.rbegin(); it != c.kept.rend(); ++it)
      session.startEpoch(epoch(*it), at(0));
    session.startEpoch(epoch(10), at(0));
    session.previous.resize(std::min(session.previous.size(), c.kept.size()));
    ASSERT_EQ(previousNumbers(), c.kept);
    const GroupSession before = session;
    const auto error = cryptoErrorOf([&] { session.addPastEpoch(epoch(c.late), at(50)); });
    if (c.after) {
      EXPECT_FALSE(error) << c.late;
      EXPECT_EQ(previousNumbers(), *c.after) << c.late;
    } else {
      EXPECT_EQ(error, CryptoError::Case::malformed) << c.late;
      EXPECT_EQ(session, before) << c.late;
    }
  }
  // A late epoch must list the member and be acceptable.
  EXPECT_EQ(cryptoErrorOf([&] { session.addPastEpoch(makeEpoch(2, {bob}), at(0)); }),
            CryptoError::Case::malformed);
}

TEST_F(GroupEpochRotation, DropEpochsRemovesOnlyStrictlyOlderEnds) {
  session.startEpoch(epoch(2), at(100));  // epoch 1 ends at 100
  session.startEpoch(epoch(3), at(101));  // epoch 2 ends at 101
  session.previous.push_back(session.previous.back());
  session.previous.back().number = 0;
  session.previous.back().endedAt.reset();  // never dropped
  session.dropEpochs(at(101));
  EXPECT_EQ(previousNumbers(), (std::vector<std::uint32_t>{2, 0}));
  EXPECT_EQ(session.current.number, 3u);
}

TEST_F(GroupEpochRotation, KnownMemberAndPostQuantumAnnouncement) {
  const Person carol = makePerson(3);
  session = test::sessionFor(group, alice, makeEpoch(1, {alice, carol}));
  session.startEpoch(epoch(2), at(0));
  EXPECT_EQ(session.knownMember(carol.id)->id, carol.id);  // from a former epoch
  EXPECT_FALSE(session.knownMember(QUuid::createUuid()));
  // Alice lists her hash: nothing to announce; without it, or with a changed seed, announce.
  EXPECT_FALSE(session.needsPostQuantumAnnouncement());
  GroupEpoch unlisted = epoch(3);
  unlisted.members[0].postQuantumKeyHash.reset();
  session.startEpoch(unlisted, at(0));
  EXPECT_TRUE(session.needsPostQuantumAnnouncement());
  session.postQuantumSeed.reset();
  EXPECT_TRUE(session.needsPostQuantumAnnouncement());
  EXPECT_FALSE(session.ownPostQuantumKeyHash());
}

TEST(GroupListening, WindowsSkippedKeysAndDepartedSenders) {
  const QUuid group = QUuid::createUuid();
  const Person me = makePerson(1), bob = makePerson(2), carol = makePerson(3), dave = makePerson(4);
  GroupSession session = test::sessionFor(group, me, makeEpoch(1, {me, bob, carol, dave}));
  session.startEpoch(makeEpoch(2, {me, bob, carol}), at(0));  // dave has left
  auto& bobChain = session.current.receiving.at(bob.id);
  bobChain.next = 7;
  bobChain.skipped = {{5, {}}, {2, {}}};
  auto& carolChain = session.current.receiving.at(carol.id);
  carolChain.next = 20;
  for (std::uint32_t i = 0; i < 15; ++i) carolChain.skipped[i] = {};
  session.previous[0].receiving.at(bob.id).next = 4294967292u;  // near the end of the range

  std::vector<std::tuple<std::uint32_t, QUuid, std::uint32_t>> got;
  for (const auto& a : session.listeningAddresses()) got.emplace_back(a.epoch, a.sender, a.index);
  std::vector<std::tuple<std::uint32_t, QUuid, std::uint32_t>> want;
  for (std::uint32_t i : {7, 8, 9, 10, 11, 12, 2, 5}) want.emplace_back(2, bob.id, i);
  for (std::uint32_t i : {20, 21, 22, 23, 24, 25, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    want.emplace_back(2, carol.id, i);
  }
  for (std::uint32_t i : {4294967292u, 4294967293u, 4294967294u, 4294967295u}) {
    want.emplace_back(1, bob.id, i);
  }
  for (std::uint32_t i = 0; i < 6; ++i) want.emplace_back(1, carol.id, i);
  EXPECT_EQ(got, want);  // nothing for dave in any epoch, nothing for me
}

TEST(GroupListening, AllRelaysAndAddressIdentity) {
  const Person me = makePerson(1);
  GroupEpoch first = makeEpoch(1, {me});
  first.relays = {"wss://b.example.com", "wss://a.example.com"};
  GroupSession session = test::sessionFor(QUuid::createUuid(), me, first);
  GroupEpoch second = makeEpoch(2, {me});
  second.relays = {"wss://a.example.com"};
  session.startEpoch(second, at(0));
  EXPECT_EQ(session.allRelays(),
            (std::vector<std::string>{"wss://a.example.com", "wss://b.example.com"}));

  const GroupSession::Address a{1, me.id, 2}, b{1, me.id, 3}, c{2, me.id, 2};
  const std::hash<GroupSession::Address> hash;
  EXPECT_EQ(hash(a), hash(GroupSession::Address{1, me.id, 2}));
  EXPECT_NE(hash(a), hash(b));
  EXPECT_NE(hash(a), hash(c));
  EXPECT_NE(GroupSession::mailboxText(a, session.current.addressKey),
            GroupSession::mailboxText(b, session.current.addressKey));
}

}  // namespace
}  // namespace ruvo
