// New epochs on the creator's device, the membership notices they write, and the maintenance
// passes over all groups: rotation, pruning of former epochs and post-quantum key announcements.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "crypto/CryptoError.hpp"
#include "groups/GroupError.hpp"
#include "groups/GroupKeys.hpp"
#include "groups/messenger/GroupMessengerSupport.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Held as a double because the tests feed it to std::chrono::duration<double>; 7 * day is 604800
// seconds.
constexpr double day = 86400;

// Begins with the possessive so that a test can put the member's name in front: "Bo" +
// memberCodeChanged. The same text is expected when just the signing key changed and no
// post-quantum key is involved.
const std::string memberCodeChanged =
    "'s member code changed: a post-quantum signing key was added. If you compared codes, "
    "compare again.";

// Takes a distinct number and a name; returns a person with that name.
Person named(std::uint8_t n, const std::string& name) {
  Person person = makePerson(n);
  person.name = name;
  return person;
}

// Takes an action; returns the text of the group or crypto error it threw, or "none".
std::string errorOf(const std::function<void()>& action) {
  // Only these two error types become text. Any other exception passes through and fails the
  // calling test, so an unexpected kind of failure cannot be mistaken for a refusal.
  try {
    action();
  } catch (const GroupError& error) {
    return error.what();
  } catch (const CryptoError& error) {
    return error.what();
  }
  return "none";
}

// Adds readers for the outgoing queue to the messenger fixture. Both readers draw on sentTo, which
// reports what was queued since the last look at that contact, so a look for one kind of message
// also uses up the others.
class GroupEpochsTest : public GroupMessengerTest {
 protected:
  // Takes a contact; returns the group epochs queued for it since the last look.
  std::vector<WireMessage::GroupKey> keysSentTo(const Contact& to) {
    // Messages of other kinds are skipped without a failure, unlike in announcementsTo. A test
    // that must rule them out has to look at sentTo itself.
    std::vector<WireMessage::GroupKey> out;
    for (const WireMessage& message : sentTo(to)) {
      if (const auto* epochKey = std::get_if<WireMessage::GroupKey>(&message.value)) {
        out.push_back(*epochKey);
      }
    }
    return out;
  }

  // Takes a contact; returns the post-quantum key announcements queued for it since the last
  // look; fails the test when anything else was queued for it.
  std::vector<WireMessage::GroupSigningKey> announcementsTo(const Contact& to) {
    std::vector<WireMessage::GroupSigningKey> out;
    for (const WireMessage& message : sentTo(to)) {
      const auto* announced = std::get_if<WireMessage::GroupSigningKey>(&message.value);
      // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
      // returns a value. The loop therefore goes on after a failure, and the pointer is tested
      // again before it is dereferenced.
      EXPECT_NE(announced, nullptr) << message.caseName();
      if (announced) out.push_back(*announced);
    }
    return out;
  }

  // Asks the current messenger each time, so the value follows rig.clock.advance and a messenger
  // that a test puts in place of the first. Tests compare dates for equality with it, which works
  // because the clock stands still until it is advanced.
  Date now() const { return messenger->currentDate(); }

  static std::uint32_t epochNumber(const ChatGroup& group) {
    return sessionOf(group).current.number;
  }

  // Takes a group this device created; starts an epoch with the current members unchanged.
  void rotate(const std::shared_ptr<ChatGroup>& group) {
    // With an unchanged member list there is nobody to report as joined or departed. What differs
    // afterwards is the epoch itself: number, relays, shaping and start date.
    messenger->startNewEpoch(group, sessionOf(*group).current.members, now());
  }

  // Numbers 1 and 2 are taken by these two people. Tests that add others beside them use 3 and up,
  // so that identities do not collide.
  Person me = named(1, "Me");
  Person other = named(2, "Bo");
};

// Relays come from the settings at the moment the epoch starts, not from the time the group was
// made. Refused addresses are dropped, the order is kept and the list is cut at eight: r1 to r10
// become r1 to r8.
TEST_F(GroupEpochsTest, NewEpochTakesTheFirstEightPublicRelaysOrKeepsTheCurrentOnes) {
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("wss://r" + std::to_string(i) + ".example.com");
  const std::vector<std::string> firstEight(ten.begin(), ten.begin() + 8);
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    std::vector<std::string> expected;
  };
  // The last case mixes an unencrypted scheme, a private address, localhost and text that is no
  // URL. With none of them usable the epoch keeps testRelay, the relay the group already had.
  const std::vector<Case> cases = {
      {"ten public relays", ten, firstEight},
      {"exactly eight", firstEight, firstEight},
      {"all refused",
       {"ws://plain.example.com", "wss://10.0.0.7", "wss://localhost", "not a url"},
       {testRelay}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new contact and group for each case, so that exactly one epoch is queued for this contact
    // and the fallback starts from testRelay again.
    const auto bo = contact("Bo");
    const auto group = creatorGroup(me, {{other, bo}});
    rig.settings.setRelays(c.settings);

    rotate(group);

    EXPECT_EQ(sessionOf(*group).current.relays, c.expected);
    // The stored session and the message are both checked, because members and creator must end up
    // with the same relay list for the epoch.
    const auto keys = keysSentTo(*bo);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].epoch.relays, c.expected);
  }
}

// One member below level 4, or one whose level is unknown, is enough to turn shaping off for the
// whole epoch. A group of the creator alone has nobody who could object, so it is shaped.
TEST_F(GroupEpochsTest, EpochIsShapedOnlyWhenEveryOtherMemberCanOpenShapedEnvelopes) {
  struct Case {
    const char* what;
    std::vector<std::optional<int>> others;  // contact level, or no roster entry
    // An epoch that is not shaped carries no value at all, which is different from false;
    // comparing with std::nullopt checks that.
    std::optional<bool> shaped;
  };
  const std::vector<Case> cases = {
      {"all at level 4", {4, 4}, true},
      {"one at level 3", {4, 3}, std::nullopt},
      {"one without roster entry", {4, std::nullopt}, std::nullopt},
      {"creator alone", {}, true},
  };
  // Counted up before each use, so the people are 11, 12 and so on across the cases and none
  // shares the creator's number 1.
  std::uint8_t n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<OtherMember> others;
    for (const std::optional<int>& level : c.others) {
      others.push_back({makePerson(++n), level ? contact("X", *level) : nullptr});
    }
    const auto group = creatorGroup(me, others);

    rotate(group);

    EXPECT_EQ(sessionOf(*group).current.shaped, c.shaped);
  }
}

// Members who cannot be reached do not hold up the epoch. They stay in the member list that the
// reachable ones receive, and the session, counters, notice and save are completed as usual.
TEST_F(GroupEpochsTest, NewEpochIsSentToEveryMemberWithAContactThatCanSend) {
  const auto bo = contact("Bo");
  const auto cy = contact("Cy");
  const Person cyPerson = named(3, "Cy");
  const Person ghost = named(4, "Ghost");   // its contact is gone
  const Person stranger = named(5, "Dee");  // no roster entry
  const Person newcomer = named(6, "Eve");
  const auto group =
      creatorGroup(me, {{other, bo}, {cyPerson, cy}, {ghost, nullptr}, {stranger, nullptr}});
  // creatorGroup gets no contact for Ghost, so the roster entry is added by hand with an id that
  // belongs to no contact. That differs from Dee, who has no entry at all; startNewEpoch has to
  // cope with both.
  GroupRoster roster = openGroupRoster(*group);
  roster.contacts[ghost.id] = QUuid::createUuid();
  group->setSealedRoster(sealGroupRoster(roster));
  // Cy still exists and is in the roster, but its chat has ended, so nothing may be queued for it.
  cy->setState(Contact::State::ended);
  // These values differ from what a new epoch sets. The timer must travel in the message, the
  // count must fall from 42 to 0, and the start date must move from an hour ago to now.
  group->setDisappearAfter(3600);
  group->setMessagesThisEpoch(42);
  group->setEpochStartedAt(now() - 3600s);
  messenger->context.save();
  // The current members plus Eve make six. Appending her keeps the order of the others, and she is
  // the one difference that the notice has to report.
  std::vector<GroupMember> members = sessionOf(*group).current.members;
  members.push_back(newcomer.member());
  rig.clock.advance(10s);

  messenger->startNewEpoch(group, members, now());

  const auto keys = keysSentTo(*bo);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].group, group->id());
  EXPECT_EQ(keys[0].name, "Friends");
  EXPECT_EQ(keys[0].creator, me.id);
  EXPECT_EQ(keys[0].timer, 3600);
  EXPECT_EQ(keys[0].epoch.number, 2u);
  // The full list, including members that received nothing, because it describes the epoch and not
  // who was reached.
  EXPECT_EQ(keys[0].epoch.members, members);
  EXPECT_EQ(keys[0].epoch.secret.size(), 32u);
  EXPECT_TRUE(sentTo(*cy).empty());

  const GroupSession session = sessionOf(*group);
  EXPECT_EQ(session.current.number, 2u);
  ASSERT_EQ(session.previous.size(), 1u);
  // The former epoch ends at the very moment the new one begins, so there is no gap between them.
  // Pruning later counts from this date.
  EXPECT_EQ(session.previous[0].endedAt, now());
  EXPECT_EQ(group->epochStartedAt(), now());
  EXPECT_EQ(group->messagesThisEpoch(), 0);
  EXPECT_EQ(noticesOf(*group), std::vector<std::string>{"Eve joined the group."});
  // startNewEpoch saves by itself; the caller has nothing left to save.
  EXPECT_FALSE(messenger->context.hasChanges());
}

// Wherever in a new epoch the storage key goes away, once it is back the next send reaches
// every member: an epoch that some member was not given is replaced first, by one all get.
TEST_F(GroupEpochsTest, AnEpochAMemberMissedForALockedKeyIsReplacedBeforeTheNextSend) {
  const auto bo = contact("Bo");
  const auto cy = contact("Cy");
  const Person newcomer = named(3, "Cy");
  // Counts the runs in which a member really lacked the epoch. Without the check at the end, the
  // test could pass without ever having met the situation it is about.
  int missed = 0;
  // Each round lets the new epoch make one more key request before the key goes away. The loop
  // ends with the first round that is not disturbed, and the limit of 100 stops it if that never
  // comes.
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    ASSERT_LT(allowed, 100);
    const auto group = creatorGroup(me, {{other, bo}});
    GroupRoster roster = openGroupRoster(*group);
    // The newcomer's contact is recorded before the epoch starts, so that a delivery to it fails
    // because of the key and not for want of a contact.
    roster.contacts[newcomer.id] = cy->id();
    group->setSealedRoster(sealGroupRoster(roster));
    messenger->context.save();
    std::vector<GroupMember> members = sessionOf(*group).current.members;
    members.push_back(newcomer.member());
    // The newest epoch each member holds; Bo has the first one from the start.
    std::map<QUuid, std::uint32_t> holds{{other.id, 1}, {newcomer.id, 0}};
    const auto take = [&] {
      // The two contacts serve all rounds, so epochs of other groups are filtered out by id.
      // Taking the maximum keeps the newest number whatever the order of the messages.
      for (const auto& [person, chat] : {std::pair(other.id, bo), std::pair(newcomer.id, cy)}) {
        for (const auto& sent : keysSentTo(*chat)) {
          if (sent.group == group->id()) holds[person] = std::max(holds[person], sent.epoch.number);
        }
      }
    };

    // keyRequests is the count so far, so the limit is relative to this moment. With allowed at 0
    // the key is gone from the start; each further round cuts in one request later.
    lockAfter = keyRequests + allowed;
    bool threw = false;
    try {
      // The exception alone does not tell whether somebody missed the epoch: it may come before
      // anything was stored, when nobody lacks anything. So the outcome is measured by what the
      // members hold.
      messenger->startNewEpoch(group, members, now());
    } catch (const std::exception&) {
      threw = true;
    }
    lockAfter.reset();
    take();
    // Goes by the members of the stored session. If the new epoch was never stored, that is still
    // epoch 1 with Bo, who holds it, and the newcomer is not asked about.
    const auto everyoneHolds = [&] {
      for (const GroupMember& member : sessionOf(*group).current.members) {
        if (member.id != me.id && holds[member.id] != epochNumber(*group)) return false;
      }
      return true;
    };
    const bool allGotIt = everyoneHolds();
    if (!allGotIt) ++missed;

    // The text must be queued exactly once even when the send first has to start a replacement
    // epoch. take() then collects that epoch before the members are checked again.
    const std::size_t queued = groupItems().size();
    messenger->sendGroupText("is everyone here?", group);
    ASSERT_EQ(groupItems().size(), queued + 1);
    take();
    EXPECT_TRUE(everyoneHolds()) << "a member cannot open the text of epoch "
                                 << epochNumber(*group);
    if (!threw && allGotIt) break;
  }
  EXPECT_GT(missed, 0);
}

// An epoch that a member missed leaves its group due, so the next pass replaces it too.
TEST_F(GroupEpochsTest, AnEpochAMemberMissedIsDueAtTheNextPass) {
  const auto bo = contact("Bo");
  const auto group = creatorGroup(me, {{other, bo}});
  // The session is stored and the key is gone when the epoch is to be sealed for Bo.
  const std::vector<GroupMember> members = sessionOf(*group).current.members;
  // The same group is tried with one more key request each time until its session has moved to
  // epoch 2. That is the first point where the epoch is stored, and the assertion after the loop
  // confirms that Bo has not been sent it.
  for (int allowed = 0; epochNumber(*group) == 1; ++allowed) {
    ASSERT_LT(allowed, 100);
    lockAfter = keyRequests + allowed;
    try {
      messenger->startNewEpoch(group, members, now());
    } catch (const std::exception&) {
    }
    lockAfter.reset();
  }
  ASSERT_TRUE(keysSentTo(*bo).empty());
  // The cleared start date is the mark that the epoch did not reach everyone; a group without one
  // counts as due.
  EXPECT_FALSE(group->epochStartedAt());

  messenger->rekeyDueGroups(now());
  const auto keys = keysSentTo(*bo);
  ASSERT_EQ(keys.size(), 1u);
  // Number 2 is used up by the epoch that Bo never got, so the replacement is 3 and Bo goes from 1
  // straight to 3.
  EXPECT_EQ(keys[0].epoch.number, 3u);
  EXPECT_EQ(epochNumber(*group), 3u);
  EXPECT_EQ(group->epochStartedAt(), now());
}

// A refusal has to come before anything is touched: session, start date, counter, notices,
// outgoing messages and pending changes are all compared.
TEST_F(GroupEpochsTest, RefusedNewEpochChangesNothing) {
  const auto bo = contact("Bo");
  struct Case {
    const char* what;
    std::function<void(ChatGroup&)> prepare;
    bool emptyMembers;
    std::string error;
  };
  const std::string notAllowed = GroupError(GroupError::Case::notAllowed).what();
  const std::string malformed = CryptoError(CryptoError::Case::malformed).what();
  const std::vector<Case> cases = {
      {"created on another device", [](ChatGroup& group) { group.setIsCreator(false); }, false,
       notAllowed},
      {"no readable session",
       [](ChatGroup& group) { group.setSealedSession(bytesOf("not sealed")); }, false, notAllowed},
      // The number can't grow: a wrapped epoch 0 would be refused by every member.
      {"epoch number at its largest",
       [this](ChatGroup& group) {
         // The largest 32-bit number is 4294967295, and one more would wrap to 0. The group gets a
         // valid session at that number, so the number is the sole reason for the refusal.
         storeGroupSession(group, sessionFor(group.id(), me,
                                             makeEpoch(std::numeric_limits<std::uint32_t>::max(),
                                                       {me, other}, true)));
       },
       false, malformed},
      {"an epoch the session refuses", [](ChatGroup&) {}, true, malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto group = creatorGroup(me, {{other, bo}});
    // Spoiling the group comes before the save, so that any pending change found later was made by
    // startNewEpoch. The count of 7 would show a reset.
    c.prepare(*group);
    group->setMessagesThisEpoch(7);
    messenger->context.save();
    const auto sealedBefore = group->sealedSession();
    const auto startedBefore = group->epochStartedAt();
    rig.settings.setRelays({"wss://other.example.com"});
    // Left empty in the last case, which is what makes the session refuse the epoch. The other
    // cases name a newcomer who would leave a notice if the refusal came too late.
    std::vector<GroupMember> members;
    if (!c.emptyMembers) members = {me.member(), named(9, "Newcomer").member()};

    // The date is a second later than now, so that a start date written in spite of the refusal
    // would differ from the old one.
    EXPECT_EQ(errorOf([&] { messenger->startNewEpoch(group, members, now() + 1s); }), c.error);

    // Compares the sealed bytes, which also works for the case whose session cannot be opened.
    EXPECT_EQ(group->sealedSession(), sealedBefore);
    EXPECT_EQ(group->epochStartedAt(), startedBefore);
    EXPECT_EQ(group->messagesThisEpoch(), 7);
    EXPECT_TRUE(noticesOf(*group).empty());
    EXPECT_TRUE(sentTo(*bo).empty());
    EXPECT_FALSE(messenger->context.hasChanges());
  }
}

TEST_F(GroupEpochsTest, MembershipNoticesTellChangedJoinedAndDepartedMembers) {
  const Person ana = named(2, "Ana");
  const Person bo = named(3, "Bo");
  const Person cy = named(4, "Cy");
  GroupMember boWithHash = bo.member();
  boWithHash.postQuantumKeyHash = Bytes(32, 7);
  GroupMember boWithOtherHash = bo.member();
  boWithOtherHash.postQuantumKeyHash = Bytes(32, 8);
  // Built from another number to get a different signing key, then given Bo's id. Members are
  // matched by id, so this is Bo with a new key and not a second person; anaNewKey works in the
  // same way.
  GroupMember boNewKey = named(33, "Bo").member();
  boNewKey.id = bo.id;
  GroupMember anaNewKey = named(22, "Ana").member();
  anaNewKey.id = ana.id;
  GroupMember meWithHash = me.member();
  meWithHash.postQuantumKeyHash = Bytes(32, 9);

  struct Case {
    const char* what;
    std::vector<GroupMember> previous;
    std::vector<GroupMember> current;
    std::vector<std::string> shownBefore;
    std::vector<std::string> expected;
  };
  // A departure is not reported when a line saying that this very name left is already shown.
  // Changes to the own member, and an empty previous list, write nothing. In the last case Ana
  // keeps her id with a new key, Cy is just in the new list and Bo just in the old one.
  const std::vector<Case> cases = {
      {"a member joins",
       {me.member(), ana.member()},
       {me.member(), ana.member(), bo.member()},
       {},
       {"Bo joined the group."}},
      {"a member is removed",
       {me.member(), ana.member(), bo.member()},
       {me.member(), ana.member()},
       {},
       {"Bo is no longer in the group."}},
      {"a member left and its leave is shown",
       {me.member(), ana.member(), bo.member()},
       {me.member(), ana.member()},
       {"Bo left the group."},
       {}},
      {"a leave is shown for another name",
       {me.member(), ana.member(), bo.member()},
       {me.member(), ana.member()},
       {"Ana left the group."},
       {"Bo is no longer in the group."}},
      {"post-quantum key hash added",
       {me.member(), bo.member()},
       {me.member(), boWithHash},
       {},
       {"Bo" + memberCodeChanged}},
      {"post-quantum key hash changed",
       {me.member(), boWithHash},
       {me.member(), boWithOtherHash},
       {},
       {"Bo" + memberCodeChanged}},
      {"signing key changed without post-quantum key",
       {me.member(), bo.member()},
       {me.member(), boNewKey},
       {},
       {"Bo" + memberCodeChanged}},
      {"nothing changed", {me.member(), bo.member()}, {me.member(), bo.member()}, {}, {}},
      {"own key changes", {me.member(), bo.member()}, {meWithHash, bo.member()}, {}, {}},
      {"own member departs", {me.member(), bo.member()}, {bo.member()}, {}, {}},
      {"own member joins", {bo.member()}, {me.member(), bo.member()}, {}, {}},
      {"no previous list", {}, {me.member(), bo.member()}, {}, {}},
      {"everything at once, changes first",
       {me.member(), ana.member(), bo.member()},
       {me.member(), cy.member(), anaNewKey},
       {},
       {"Ana" + memberCodeChanged, "Cy joined the group.", "Bo is no longer in the group."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The group's own session holds the creator alone. postMembershipNotices works from the two
    // lists it is given, so they need not match that session.
    const auto group = creatorGroup(me, {});
    for (const std::string& text : c.shownBefore) {
      postGroupNotice(messenger->context, text, group, messenger->currentDate());
    }
    // Lines already shown stay and come first, so the whole conversation is compared, including
    // the order of the new lines.
    std::vector<std::string> expected = c.shownBefore;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());

    messenger->postMembershipNotices(c.previous, c.current, me.id, group);

    EXPECT_EQ(noticesOf(*group), expected);
  }
}

TEST_F(GroupEpochsTest, RekeyIsDueAfterAHundredMessagesOrSevenDays) {
  struct Case {
    const char* what;
    std::int64_t messages;
    std::optional<double> age;  // seconds since the epoch began; none: no start date
    bool due;
  };
  // Both limits include their own value: 100 messages or 604800 seconds are due, 99 messages or
  // 604799 seconds are not. The first row stays below both at once.
  const std::vector<Case> cases = {
      {"99 messages, six days old", 99, 6 * day, false},
      {"100 messages", 100, 0, true},
      {"exactly seven days old", 0, 7 * day, true},
      {"one second short of seven days", 0, 7 * day - 1, false},
      {"no start date", 0, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The member has no contact, so nothing can be delivered. The epoch still counts, and its
    // number is what tells whether the group was rekeyed.
    const auto group = creatorGroup(me, {{other, nullptr}});
    group->setMessagesThisEpoch(c.messages);
    group->setEpochStartedAt(c.age ? std::optional(now() - std::chrono::duration<double>(*c.age))
                                   : std::nullopt);
    messenger->context.save();

    messenger->rekeyDueGroups(now());

    EXPECT_EQ(epochNumber(*group), c.due ? 2u : 1u);
  }
}

TEST_F(GroupEpochsTest, OnlyActiveGroupsThisDeviceCreatedAreRekeyed) {
  const auto cy = contact("Cy");
  const auto own = creatorGroup(me, {{other, nullptr}});
  const auto left = creatorGroup(me, {{other, nullptr}});
  left->setStateRaw("left");
  const auto joined = memberGroup(me, {named(3, "Cy"), cy});
  // All three groups are past the message limit, so role and state alone decide which of them is
  // rekeyed.
  for (const auto& group : {own, left, joined}) group->setMessagesThisEpoch(100);
  messenger->context.save();
  // Asked directly for an epoch, a group created elsewhere raises an error, while the passes below
  // skip it and carry on.
  EXPECT_EQ(errorOf([&] { rotate(joined); }), GroupError(GroupError::Case::notAllowed).what());

  messenger->rekeyDueGroups(now());
  EXPECT_EQ(epochNumber(*own), 2u);

  rig.settings.setRelays({"wss://moved.example.com"});
  // The group was rekeyed a moment ago and is not due, yet it gets epoch 3. This pass does not ask
  // whether a group is due, which is how a changed relay setting takes effect at once.
  messenger->rekeyAllGroups();
  EXPECT_EQ(epochNumber(*own), 3u);
  EXPECT_EQ(sessionOf(*own).current.relays, std::vector<std::string>{"wss://moved.example.com"});
  EXPECT_EQ(epochNumber(*left), 1u);
  EXPECT_EQ(epochNumber(*joined), 1u);
}

TEST_F(GroupEpochsTest, HousekeepingTaskRekeysADueGroup) {
  // With its key hash in place the start announces nothing and leaves the epoch alone.
  const Person keyed = makePerson(1, true);
  const auto group = creatorGroup(keyed, {{other, nullptr}});
  group->setMessagesThisEpoch(100);
  messenger->context.save();
  messenger->start();
  // The group is due already, but start() leaves it to a task that runs on the clock. Checking
  // here shows that the later change comes from that task.
  ASSERT_EQ(epochNumber(*group), 1u);

  rig.clock.advance(5s);

  EXPECT_EQ(epochNumber(*group), 2u);
  EXPECT_EQ(group->messagesThisEpoch(), 0);
}

TEST_F(GroupEpochsTest, PruningDropsFormerEpochsThatEndedBeforeTheRetention) {
  rig.settings.setRetentionDays(1);
  const auto group = creatorGroup(me, {{other, nullptr}});
  const auto left = creatorGroup(me, {{other, nullptr}});
  // Unlike rekeying, pruning also covers a group that was left, since its former epochs are still
  // stored.
  left->setStateRaw("left");
  for (const auto& g : {group, left}) {
    GroupSession session = sessionOf(*g);
    // The date given to startEpoch becomes the end of the epoch it replaces. The first call
    // therefore ends epoch 1 at 86401 seconds ago, the second ends epoch 2 at 86400, and epoch 3
    // is current.
    session.startEpoch(makeEpoch(2, {me, other}), now() - std::chrono::duration<double>(day + 1));
    session.startEpoch(makeEpoch(3, {me, other}), now() - std::chrono::duration<double>(day));
    storeGroupSession(*g, session);
  }
  messenger->context.save();
  const auto formerNumbers = [](const ChatGroup& g) {
    std::vector<std::uint32_t> numbers;
    for (const auto& state : sessionOf(g).previous) numbers.push_back(state.number);
    return numbers;
  };

  // Epoch 1 ended a second too early; epoch 2 ended exactly a day ago and stays.
  EXPECT_TRUE(messenger->pruneGroupEpochs(now()));
  EXPECT_EQ(formerNumbers(*group), std::vector<std::uint32_t>{2});
  EXPECT_EQ(formerNumbers(*left), std::vector<std::uint32_t>{2});
  // A pass that dropped something has saved it already.
  EXPECT_FALSE(messenger->context.hasChanges());

  // Nothing left to drop: no save, so an unrelated pending change stays pending.
  group->setUnreadCount(3);
  EXPECT_FALSE(messenger->pruneGroupEpochs(now()));
  EXPECT_TRUE(messenger->context.hasChanges());
  EXPECT_EQ(formerNumbers(*group), std::vector<std::uint32_t>{2});
}

TEST_F(GroupEpochsTest, MemberAnnouncesItsPostQuantumKeyOncePerRun) {
  // Level 3 is enough here, while the test after this one shows that level 2 is not.
  const auto creator = contact("Cy", 3);
  const auto group = memberGroup(me, {named(3, "Cy"), creator});

  messenger->announcePostQuantumKeys();

  const auto first = announcementsTo(*creator);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].group, group->id());
  EXPECT_EQ(first[0].member, me.id);
  EXPECT_EQ(first[0].postQuantumKey.size(), 1952u);
  // The seed is kept in the group's session, and the announced key is derived from it.
  const auto seed = sessionOf(*group).postQuantumSeed;
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(postQuantumPublicKey(*seed), first[0].postQuantumKey);

  messenger->announcePostQuantumKeys();
  EXPECT_TRUE(announcementsTo(*creator).empty());

  // A new run has asked nothing yet; the creator's epoch with the hash has not come.
  messenger = rig.make();
  messenger->announcePostQuantumKeys();
  const auto again = announcementsTo(*creator);
  ASSERT_EQ(again.size(), 1u);
  // The stored seed is used again, so repeating the announcement in a new run does not present the
  // creator with a different key.
  EXPECT_EQ(again[0].postQuantumKey, first[0].postQuantumKey);
}

TEST_F(GroupEpochsTest, MemberDoesNotAnnounceWhenItCannot) {
  struct Case {
    const char* what;
    int creatorLevel;
    ChatGroup::State state;
  };
  // Each row breaks one condition and meets the other: an active group whose creator is at too low
  // a level, then a capable creator with a group that is still joining.
  const std::vector<Case> cases = {
      {"creator at level 2", 2, ChatGroup::State::active},
      {"group not active", 4, ChatGroup::State::joining},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto creator = contact("Cy", c.creatorLevel);
    const auto group = memberGroup(me, {named(3, "Cy"), creator}, {}, c.state);

    messenger->announcePostQuantumKeys();

    EXPECT_TRUE(sentTo(*creator).empty());
    // No seed may be made either, or the session would hold a key that was never announced.
    EXPECT_FALSE(sessionOf(*group).postQuantumSeed.has_value());
  }
}

TEST_F(GroupEpochsTest, CreatorPutsItsOwnKeyHashIntoANewEpoch) {
  const auto bo = contact("Bo");
  const auto group = creatorGroup(me, {{other, bo}});

  messenger->announcePostQuantumKeys();

  const GroupSession session = sessionOf(*group);
  EXPECT_EQ(session.current.number, 2u);
  const auto hash = session.ownPostQuantumKeyHash();
  ASSERT_TRUE(hash.has_value());
  // The entry that members see must be the hash of the key the creator can really sign with, so it
  // is compared with the hash derived from the session's own seed.
  EXPECT_EQ(session.current.member(me.id)->postQuantumKeyHash, hash);
  // Bo gets the epoch and nothing else: the creator announces no key to itself.
  const auto messages = sentTo(*bo);
  ASSERT_EQ(messages.size(), 1u);
  const auto* epochKey = std::get_if<WireMessage::GroupKey>(&messages[0].value);
  ASSERT_NE(epochKey, nullptr);
  // The creator stands first in the member list, and replacing its entry keeps that position.
  EXPECT_EQ(epochKey->epoch.members.front().postQuantumKeyHash, hash);

  // The own entry now matches the own seed: nothing more to do.
  messenger->announcePostQuantumKeys();
  EXPECT_EQ(epochNumber(*group), 2u);
  EXPECT_TRUE(sentTo(*bo).empty());
}

}  // namespace
}  // namespace ruvo::test
