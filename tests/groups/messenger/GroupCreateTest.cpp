/*
 * Drives one messenger through making a group, inviting contacts, joining and declining, and
 * checks each step from two sides: what the device stored and what it queued for the contact.
 * Stored state is read by unsealing the group's session, roster or joining data, while sentTo
 * gives the messages for a contact. Invitation ids tie the two sides together, since the id in a
 * sent invitation must equal the one the roster keeps for that contact. Refusals are checked by
 * their GroupError case and by counts of groups and outbox items that must not move. The fixture's
 * helpers set up the failures: a chat that has ended, or a ratchet that cannot be read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "groups/GroupError.hpp"
#include "groups/GroupKeys.hpp"
#include "groups/messenger/GroupMessengerSupport.hpp"
#include "model/GroupJoin.hpp"

namespace ruvo::test {
namespace {

// Takes an action; returns the GroupError case it threw, or nothing when it threw none.
std::optional<GroupError::Case> groupErrorOf(const std::function<void()>& action) {
  // Only GroupError is caught. An exception of another type escapes and fails the test, so it
  // cannot pass for an expected refusal.
  try {
    action();
  } catch (const GroupError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

// Gives nullptr when the message holds another case. The pointer leads into the message itself, so
// the vector from sentTo must stay in a local variable as long as the pointer is used.
template <typename T>
const T* caseOf(const WireMessage& message) {
  return std::get_if<T>(&message.value);
}

class GroupCreateTest : public GroupMessengerTest {
 protected:
  void SetUp() override {
    GroupMessengerTest::SetUp();
    // Tests that check the creator's own member entry or the names in an invitation expect this
    // name.
    rig.settings.setDisplayName("Kim");
  }

  // Tests compare these two counts before and after a call to show that a refused one left no
  // group and no outbox item behind.
  std::size_t groupCount() { return messenger->context.fetchCount<ChatGroup>(); }
  std::size_t queuedCount() { return messenger->context.fetchCount<OutboxItem>(); }

  // Names start again at C0 on each call, so contacts from two calls in one test share names and
  // are told apart by their ids.
  std::vector<std::shared_ptr<Contact>> contacts(int count, std::int64_t level = 4) {
    std::vector<std::shared_ptr<Contact>> out;
    for (int i = 0; i < count; ++i) out.push_back(contact("C" + std::to_string(i), level));
    return out;
  }

  // Takes a contact; makes its chat unable to send (it has ended).
  void endChat(const std::shared_ptr<Contact>& contact) {
    contact->setState(Contact::State::ended);
    messenger->context.save();
  }

  // Takes a contact; makes its ratchet unreadable, so that sealing for it fails.
  void breakRatchet(const std::shared_ptr<Contact>& contact) {
    // The contact's state is untouched, so it still passes the checks made before sending. The
    // failure comes only when a message is sealed for it, which is how the tests reach errors
    // after the group has been saved.
    contact->setSealedRatchet(Bytes(64, 7));
    messenger->context.save();
  }

  // Takes the creator's contact; returns a saved group as an invitation leaves it on this
  // device: invited, with joining data that name the invitation.
  std::shared_ptr<ChatGroup> invitedGroup(const std::shared_ptr<Contact>& creator,
                                          std::optional<Bytes> postQuantumSeed = std::nullopt) {
    auto group = ChatGroup::create(QUuid::createUuid(), "Friends", ChatGroup::State::invited, false,
                                   creator ? std::optional(creator->id()) : std::nullopt);
    // The second field is the private signing key, whose public half the join message must carry.
    // The name is empty because joinGroup fills it in, and without a given seed joinGroup has to
    // make one itself.
    const GroupJoin join{
        QUuid::createUuid(), platform::secureRandomBytes(32), "", std::vector<std::string>{"Ana"},
        QUuid::createUuid(), std::move(postQuantumSeed)};
    group->setSealedJoin(sealGroupJoin(join));
    group = messenger->context.insert(group);
    messenger->context.save();
    return group;
  }

  // The group must hold joining data, as the optional is read without a check.
  static GroupJoin joinOf(const ChatGroup& group) { return unsealGroupJoin(*group.sealedJoin()); }
};

TEST_F(GroupCreateTest, MakesAnActiveGroupOfOneAndInvitesEachContact) {
  // Only the last of these relays may reach the first epoch: the first is not encrypted and the
  // second has a private address.
  rig.settings.setRelays({"ws://plain.example.com", "wss://10.0.0.7", testRelay});
  auto ana = contact("Ana");
  auto bo = contact("Bo");

  auto group = messenger->createGroup("  Friends\n", {ana, bo});

  EXPECT_EQ(group->name(), "Friends");
  EXPECT_EQ(group->state(), ChatGroup::State::active);
  EXPECT_TRUE(group->isCreator());
  // A creator contact is stored only on the devices of invited people; here the creator is this
  // device.
  EXPECT_FALSE(group->creatorContactID());
  EXPECT_EQ(group->epochStartedAt(), messenger->currentDate());
  EXPECT_EQ(group->messagesThisEpoch(), 0);

  const GroupSession session = sessionOf(*group);
  EXPECT_EQ(session.groupID, group->id());
  EXPECT_EQ(group->creatorMemberID(), session.me);
  EXPECT_EQ(session.current.number, 1u);
  EXPECT_EQ(session.current.relays, std::vector<std::string>{testRelay});
  // Invited contacts are not members yet. Until one joins, the epoch lists the creator alone.
  ASSERT_EQ(session.current.members.size(), 1u);
  const GroupMember& own = session.current.members[0];
  EXPECT_EQ(own.id, session.me);
  EXPECT_EQ(own.name, "Kim");
  // The session keeps the private key, and the member entry shows others its public half.
  EXPECT_EQ(own.signingKey, platform::Ed25519PrivateKey(session.signingKey).publicKey());
  EXPECT_EQ(own.postQuantumKeyHash, session.ownPostQuantumKeyHash());
  EXPECT_TRUE(own.postQuantumKeyHash.has_value());

  const GroupRoster roster = openGroupRoster(*group);
  EXPECT_TRUE(roster.contacts.empty());
  EXPECT_EQ(roster.invited, (std::vector<QUuid>{ana->id(), bo->id()}));
  ASSERT_TRUE(roster.invitations.has_value());
  std::vector<QUuid> sentIDs;
  for (const auto& invitee : {ana, bo}) {
    const auto sent = sentTo(*invitee);
    ASSERT_EQ(sent.size(), 1u);
    const auto* invite = caseOf<WireMessage::GroupInvite>(sent[0]);
    ASSERT_NE(invite, nullptr);
    EXPECT_EQ(invite->group, group->id());
    EXPECT_EQ(invite->name, "Friends");
    EXPECT_EQ(invite->members, std::vector<std::string>{"Kim"});
    // The roster's id must be the one that was sent, because a join is checked against the roster.
    EXPECT_EQ(invite->invitation, roster.invitations->at(invitee->id()));
    sentIDs.push_back(invite->invitation.value_or(QUuid()));
  }
  // An absent id became a null QUuid above, so two invitations without ids would be equal and fail
  // here too.
  EXPECT_NE(sentIDs[0], sentIDs[1]);
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST_F(GroupCreateTest, CountsTheCreatorAmongTenPeople) {
  struct Case {
    int contacts;
    std::optional<GroupError::Case> error;
  };
  // The creator takes one of the ten places: 9 contacts make 10 people and pass, 10 contacts make
  // 11 and are refused. With 0 contacts the group is just the creator.
  for (const Case& c :
       {Case{9, std::nullopt}, Case{10, GroupError::Case::tooMany}, Case{0, std::nullopt}}) {
    SCOPED_TRACE(c.contacts);
    // Groups and outbox items of earlier cases stay in the store, so each case compares with its
    // own starting counts.
    const std::size_t groupsBefore = groupCount();
    const std::size_t queuedBefore = queuedCount();
    const auto invitees = contacts(c.contacts);
    std::shared_ptr<ChatGroup> group;
    // The assignment happens only when createGroup returns, so group stays null after a refusal.
    EXPECT_EQ(groupErrorOf([&] { group = messenger->createGroup("Friends", invitees); }), c.error);
    if (c.error) {
      EXPECT_EQ(groupCount(), groupsBefore);
      EXPECT_EQ(queuedCount(), queuedBefore);
      continue;
    }
    ASSERT_TRUE(group);
    EXPECT_EQ(groupCount(), groupsBefore + 1);
    // Each invited contact adds exactly one outbox item, and making the contacts themselves adds
    // none.
    EXPECT_EQ(queuedCount(), queuedBefore + static_cast<std::size_t>(c.contacts));
    EXPECT_EQ(openGroupRoster(*group).invited.size(), static_cast<std::size_t>(c.contacts));
  }
}

TEST_F(GroupCreateTest, CleansTheNameAndRefusesOneThatIsBlank) {
  const std::string seventy(70, 'n');
  struct Case {
    std::string name;
    std::optional<std::string> kept;  // nothing: emptyName
  };
  // Zero-width spaces (U+200B) count as blank like spaces, tabs and line breaks, in any mixture.
  // Removing whitespace once and then zero-width spaces once would still leave " Tea " in the
  // second case. The first case is cut from 70 characters to 64.
  const std::vector<Case> cases = {
      {seventy, std::string(64, 'n')},
      {" \n\t\u200B Tea \u200B\n", "Tea"},
      {" \n\t\u200B\u200B \r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = groupCount();
    std::shared_ptr<ChatGroup> group;
    const auto error = groupErrorOf([&] { group = messenger->createGroup(c.name, {}); });
    if (!c.kept) {
      EXPECT_EQ(error, GroupError::Case::emptyName);
      EXPECT_EQ(groupCount(), before);
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(group->name(), *c.kept);
  }
}

TEST_F(GroupCreateTest, FirstEpochNamesOnlyPublicSecureRelays) {
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back("wss://r" + std::to_string(i) + ".example.com");
  struct Case {
    const char* what;
    std::vector<std::string> relays;
    std::vector<std::string> expected;  // empty: noPublicRelays
  };
  // Unencrypted, private and localhost addresses are dropped and the rest keep their order. Of
  // twelve usable relays the first eight stay, r1 to r8.
  const std::vector<Case> cases = {
      {"mixed",
       {"ws://plain.example.com", "wss://10.0.0.7", "wss://public.example.com"},
       {"wss://public.example.com"}},
      {"none usable", {"ws://plain.example.com", "wss://localhost"}, {}},
      {"twelve", twelve, {twelve.begin(), twelve.begin() + 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.settings.setRelays(c.relays);
    const std::size_t before = groupCount();
    std::shared_ptr<ChatGroup> group;
    const auto error = groupErrorOf([&] { group = messenger->createGroup("Friends", {}); });
    // With no usable relay left the group is refused before anything is saved.
    if (c.expected.empty()) {
      EXPECT_EQ(error, GroupError::Case::noPublicRelays);
      EXPECT_EQ(groupCount(), before);
      continue;
    }
    ASSERT_FALSE(error);
    EXPECT_EQ(sessionOf(*group).current.relays, c.expected);
  }
}

TEST_F(GroupCreateTest, ChecksNameThenPeopleThenRelays) {
  const auto ten = contacts(10);
  auto oldOne = contact("Old", 1);
  // This contact is both ended and at the old level, so the error it causes shows which of the two
  // is checked first.
  auto ended = contact("Gone", 1);
  endChat(ended);
  auto fine = contact("Fine");
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::shared_ptr<Contact>> invitees;
    std::vector<std::string> relays;
    GroupError::Case error;
  };
  // Apart from "old version", each case breaks more than one rule, and the error tells which check
  // came first. Contacts are checked one by one in list order, each for its connection and then
  // its version: {ended, oldOne} gives notConnected, while {oldOne, ended} gives needsNewerRuvo.
  // Looking at all connections first would give notConnected for both.
  const std::vector<Case> cases = {
      {"blank name and too many", " ", ten, {}, GroupError::Case::emptyName},
      {"too many and no relays", "F", ten, {}, GroupError::Case::tooMany},
      {"not connected and no relays", "F", {ended}, {}, GroupError::Case::notConnected},
      {"old version", "F", {fine, oldOne}, {testRelay}, GroupError::Case::needsNewerRuvo},
      {"not connected and old", "F", {ended, oldOne}, {testRelay}, GroupError::Case::notConnected},
      {"first failing decides",
       "F",
       {oldOne, ended},
       {testRelay},
       GroupError::Case::needsNewerRuvo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.settings.setRelays(c.relays);
    EXPECT_EQ(groupErrorOf([&] { messenger->createGroup(c.name, c.invitees); }), c.error);
    // No case may succeed, so the counts stay at zero through the whole loop.
    EXPECT_EQ(groupCount(), 0u);
    EXPECT_EQ(queuedCount(), 0u);
  }
}

TEST_F(GroupCreateTest, ReinvitesWithAFreshIdAndSkipsMembers) {
  auto ana = contact("Ana");
  auto bo = contact("Bo");
  const Person me = makePerson(1, true);
  // Ana is already a member through her contact, so an invitation that names her again must skip
  // her.
  auto group = creatorGroup(me, {{makePerson(2), ana}});

  messenger->inviteToGroup({ana, bo}, group);
  EXPECT_TRUE(sentTo(*ana).empty());
  const auto first = sentTo(*bo);
  ASSERT_EQ(first.size(), 1u);
  const auto* firstInvite = caseOf<WireMessage::GroupInvite>(first[0]);
  ASSERT_NE(firstInvite, nullptr);
  // The names come from the current epoch's members. Bo is only invited and is not among them.
  EXPECT_EQ(firstInvite->members, (std::vector<std::string>{"member 1", "member 2"}));

  // A second invitation to Bo replaces the first: he gets a new id, and the roster keeps one entry
  // for him with the latest id.
  messenger->inviteToGroup({bo}, group);
  // sentTo returns only what was queued since its last call for that contact, so one message here
  // means one new invitation.
  const auto second = sentTo(*bo);
  ASSERT_EQ(second.size(), 1u);
  const auto* secondInvite = caseOf<WireMessage::GroupInvite>(second[0]);
  ASSERT_NE(secondInvite, nullptr);
  EXPECT_NE(secondInvite->invitation, firstInvite->invitation);

  messenger->context.rollback();  // what follows must have been saved
  const GroupRoster roster = openGroupRoster(*group);
  EXPECT_EQ(roster.invited, std::vector<QUuid>{bo->id()});
  ASSERT_TRUE(roster.invitations.has_value());
  EXPECT_EQ(roster.invitations->size(), 1u);
  EXPECT_EQ(roster.invitations->at(bo->id()), secondInvite->invitation);
}

TEST_F(GroupCreateTest, CountsMembersAndOpenInvitationsAgainstTheLimit) {
  // Six members (five known only from the epoch) and three open invitations.
  std::vector<OtherMember> others;
  // Persons 2 to 6 are five members without a contact on this device; with the creator that makes
  // six. They must count against the limit all the same.
  for (std::uint8_t n = 2; n <= 6; ++n) others.push_back({makePerson(n), nullptr});
  auto group = creatorGroup(makePerson(1, true), others);
  const auto open = contacts(3);
  messenger->inviteToGroup(open, group);
  // Takes the first invitations out of the way, so that the counts below see only what later calls
  // send.
  for (const auto& invitee : open) sentTo(*invitee);
  const auto fresh = contacts(2);

  // 6 members + 3 open invitations + 2 new contacts = 11, over the limit of ten. The whole call is
  // refused, so not even the first of the two is invited.
  EXPECT_EQ(groupErrorOf([&] { messenger->inviteToGroup(fresh, group); }),
            GroupError::Case::tooMany);
  EXPECT_TRUE(sentTo(*fresh[0]).empty());

  // Inviting the same three again adds nobody: the total stays at 9, and each of them gets a new
  // invitation.
  EXPECT_FALSE(groupErrorOf([&] { messenger->inviteToGroup(open, group); }));
  for (const auto& invitee : open) EXPECT_EQ(sentTo(*invitee).size(), 1u);

  // 9 + 1 = 10 just fits, and the roster then lists 3 + 1 = 4 invited contacts.
  EXPECT_FALSE(groupErrorOf([&] { messenger->inviteToGroup({fresh[0]}, group); }));
  EXPECT_EQ(sentTo(*fresh[0]).size(), 1u);
  EXPECT_EQ(openGroupRoster(*group).invited.size(), 4u);
}

TEST_F(GroupCreateTest, InvitesOnlyIntoItsOwnActiveGroupWithASession) {
  auto ana = contact("Ana");
  const Person me = makePerson(1, true);
  struct Case {
    const char* what;
    std::function<std::shared_ptr<ChatGroup>()> make;
  };
  // Each case takes away one condition for inviting: being the creator, an active state, or a
  // stored session. All of them are refused with the same error.
  const std::vector<Case> cases = {
      {"a member's group",
       [&] {
         return memberGroup(me, {makePerson(2), nullptr});
       }},
      {"left",
       [&] {
         auto group = creatorGroup(me, {});
         group->setStateRaw(rawValue(ChatGroup::State::left));
         return group;
       }},
      {"no session",
       [&] {
         auto group = creatorGroup(me, {});
         group->setSealedSession(std::nullopt);
         return group;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The group is built inside the loop, so a change made for one case cannot reach the next.
    auto group = c.make();
    EXPECT_EQ(groupErrorOf([&] { messenger->inviteToGroup({ana}, group); }),
              GroupError::Case::notAllowed);
    EXPECT_EQ(queuedCount(), 0u);
  }
}

// An invitation that went out is kept in the roster even when a later one fails: otherwise the
// invitee's join would be refused.
TEST_F(GroupCreateTest, KeepsTheInvitationsSentBeforeASendingError) {
  auto ana = contact("Ana");
  auto cara = contact("Cara");
  // Ana comes first in the list and her invitation is queued before sealing for Cara fails.
  breakRatchet(cara);

  EXPECT_ANY_THROW(messenger->createGroup("Friends", {ana, cara}));
  const auto sent = sentTo(*ana);
  ASSERT_EQ(sent.size(), 1u);
  const auto* invite = caseOf<WireMessage::GroupInvite>(sent[0]);
  ASSERT_NE(invite, nullptr);

  messenger->context.rollback();  // what follows must have been saved
  // createGroup threw and returned no group, so the group is found by the id in Ana's invitation.
  auto group = groupWithID(messenger->context, invite->group);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->state(), ChatGroup::State::active);
  const GroupRoster roster = openGroupRoster(*group);
  EXPECT_EQ(roster.invited, std::vector<QUuid>{ana->id()});
  ASSERT_TRUE(roster.invitations.has_value());
  EXPECT_EQ(roster.invitations->at(ana->id()), invite->invitation);
  // Cara's invitation never went out, so no id may be kept for her.
  EXPECT_FALSE(roster.invitations->count(cara->id()));
}

// A screen must not make the group a second time: once saved, the group comes back and the
// invitation's error is handed over beside it; errors before the save still throw.
TEST_F(GroupCreateTest, HandsBackTheInvitationErrorWithTheSavedGroup) {
  auto ana = contact("Ana");
  auto cara = contact("Cara");
  breakRatchet(cara);

  std::exception_ptr failure;
  // With the third argument a failed invitation no longer throws; the caller gets the saved group
  // and finds the error in failure.
  auto group = messenger->createGroup("Friends", {ana, cara}, failure);
  ASSERT_TRUE(group);
  EXPECT_TRUE(failure);
  EXPECT_EQ(groupCount(), 1u);
  EXPECT_EQ(openGroupRoster(*group).invited, std::vector<QUuid>{ana->id()});

  // An old error is put in on purpose, to show that the call resets the variable and does not only
  // write to it on failure.
  failure = std::make_exception_ptr(std::runtime_error("earlier"));
  ASSERT_TRUE(messenger->createGroup("Others", {ana}, failure));
  EXPECT_FALSE(failure) << "a success clears what the caller held";
  EXPECT_EQ(groupCount(), 2u);

  // A blank name is refused before there is a group to hand back, so it throws even though failure
  // was passed.
  EXPECT_EQ(groupErrorOf([&] { messenger->createGroup(" ", {ana}, failure); }),
            GroupError::Case::emptyName);
  EXPECT_EQ(groupCount(), 2u);
}

TEST_F(GroupCreateTest, DisplayNameIsCleanedAndNeverBlank) {
  const std::string eighty(80, 'k');
  struct Case {
    std::string setting;
    std::string expected;
  };
  // The same cleaning as for group names applies, with the word joiner (U+2060) also counted as
  // blank, and 80 characters are cut to 64. Where a group name would be refused, a blank display
  // name becomes "Someone".
  const std::vector<Case> cases = {
      {"", "Someone"},          {" \n\t ", "Someone"},          {"\u200B\u2060", "Someone"},
      {" Kim\u200B \n", "Kim"}, {eighty, std::string(64, 'k')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    rig.settings.setDisplayName(c.setting);
    EXPECT_EQ(messenger->groupDisplayName(), c.expected);
  }
}

TEST_F(GroupCreateTest, JoinSendsAPostQuantumKeyFromLevelThree) {
  rig.settings.setDisplayName("");
  // Level 2 lies just below the threshold and 3 right on it: a level 2 creator gets a join without
  // a post-quantum key.
  for (const std::int64_t level : {2, 3, 4}) {
    SCOPED_TRACE(level);
    auto creator = contact("Ana", level);
    auto group = invitedGroup(creator);
    // Read before joining, because joinGroup writes the joining data anew with the name and, from
    // level 3, the seed.
    const GroupJoin before = joinOf(*group);

    messenger->joinGroup(group);

    EXPECT_EQ(group->state(), ChatGroup::State::joining);
    const GroupJoin after = joinOf(*group);
    EXPECT_EQ(after.name, "Someone");
    EXPECT_EQ(after.postQuantumSeed.has_value(), level >= 3);
    const auto sent = sentTo(*creator);
    ASSERT_EQ(sent.size(), 1u);
    const auto* join = caseOf<WireMessage::GroupJoin>(sent[0]);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->group, group->id());
    EXPECT_EQ(join->member, before.memberID);
    EXPECT_EQ(join->signingKey, platform::Ed25519PrivateKey(before.signingKey).publicKey());
    EXPECT_EQ(join->name, "Someone");
    if (level >= 3) {
      // The key sent must come from the seed that was kept, or this device could not open what is
      // later sealed to that key.
      EXPECT_EQ(join->postQuantumKey, postQuantumPublicKey(*after.postQuantumSeed));
    } else {
      EXPECT_FALSE(join->postQuantumKey);
    }
    EXPECT_FALSE(messenger->context.hasChanges());
  }
}

TEST_F(GroupCreateTest, FailedJoinStaysInvitedAndTheRetryKeepsItsKey) {
  auto creator = contact("Ana", 4);
  auto group = invitedGroup(creator);
  // Kept so that the contact can be repaired for the second attempt.
  const Bytes ratchet = *creator->sealedRatchet();
  breakRatchet(creator);

  EXPECT_ANY_THROW(messenger->joinGroup(group));
  EXPECT_EQ(group->state(), ChatGroup::State::invited);
  // The seed is stored although sending failed. The retry must use it again, so that the stored
  // seed and the key in the join message always belong together.
  const auto seed = joinOf(*group).postQuantumSeed;
  ASSERT_TRUE(seed.has_value());

  creator->setSealedRatchet(ratchet);
  messenger->joinGroup(group);
  EXPECT_EQ(group->state(), ChatGroup::State::joining);
  EXPECT_EQ(joinOf(*group).postQuantumSeed, seed);
  const auto sent = sentTo(*creator);
  ASSERT_EQ(sent.size(), 1u);
  const auto* join = caseOf<WireMessage::GroupJoin>(sent[0]);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->postQuantumKey, postQuantumPublicKey(*seed));
}

TEST_F(GroupCreateTest, JoinNeedsAnInvitationAndAReachableCreator) {
  struct Case {
    const char* what;
    std::function<void(ChatGroup&, Contact&)> spoil;
  };
  // Each case spoils one thing the join depends on. Unreadable joining data and a group already
  // joining also give notConnected, the same error as a creator who cannot be reached.
  const std::vector<Case> cases = {
      {"already joining",
       [](ChatGroup& g, Contact&) { g.setStateRaw(rawValue(ChatGroup::State::joining)); }},
      {"unreadable joining data", [](ChatGroup& g, Contact&) { g.setSealedJoin(Bytes(64, 1)); }},
      {"no creator", [](ChatGroup& g, Contact&) { g.setCreatorContactID(std::nullopt); }},
      {"creator unknown",
       [](ChatGroup& g, Contact&) { g.setCreatorContactID(QUuid::createUuid()); }},
      {"creator's chat ended", [](ChatGroup&, Contact& c) { c.setState(Contact::State::ended); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto creator = contact("Ana");
    auto group = invitedGroup(creator);
    c.spoil(*group, *creator);
    messenger->context.save();
    // Taken after the spoiling, so the checks below compare with the spoiled values: a refused
    // join must neither repair nor change them.
    const auto state = group->stateRaw();
    const auto join = group->sealedJoin();

    EXPECT_EQ(groupErrorOf([&] { messenger->joinGroup(group); }), GroupError::Case::notConnected);
    EXPECT_EQ(group->stateRaw(), state);
    EXPECT_EQ(group->sealedJoin(), join);
    EXPECT_FALSE(messenger->context.hasChanges());
    EXPECT_EQ(queuedCount(), 0u);
  }
}

TEST_F(GroupCreateTest, DeclineTellsAReachableCreatorAndDeletesTheGroup) {
  struct Case {
    const char* what;
    bool readableJoin;
    bool creatorEnded;
  };
  const std::vector<Case> cases = {
      {"with the invitation id", true, false},
      {"joining data unreadable", false, false},
      {"creator's chat ended", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto creator = contact("Ana");
    auto group = invitedGroup(creator);
    // The id is copied now because the group is deleted by the call, and the checks still need it.
    const QUuid id = group->id();
    // Must be read before the joining data is overwritten below, since joinOf could not unseal it
    // afterwards.
    const auto invitation = joinOf(*group).invitation;
    if (!c.readableJoin) group->setSealedJoin(Bytes(64, 1));
    if (c.creatorEnded) creator->setState(Contact::State::ended);
    messenger->context.save();
    const std::size_t queuedBefore = queuedCount();

    messenger->declineGroupInvitation(group);

    messenger->context.rollback();  // the deletion must have been saved
    EXPECT_FALSE(groupWithID(messenger->context, id));
    // With the chat ended nobody can be told, but the group is deleted all the same.
    if (c.creatorEnded) {
      EXPECT_EQ(queuedCount(), queuedBefore);
      continue;
    }
    const auto sent = sentTo(*creator);
    ASSERT_EQ(sent.size(), 1u);
    const auto* decline = caseOf<WireMessage::GroupDecline>(sent[0]);
    ASSERT_NE(decline, nullptr);
    EXPECT_EQ(decline->group, id);
    // Unreadable joining data does not stop the decline; it goes out with the group's id and
    // without an invitation id.
    EXPECT_EQ(decline->invitation, c.readableJoin ? invitation : std::nullopt);
  }
}

TEST_F(GroupCreateTest, DeclineLeavesAGroupThatIsNotInvited) {
  auto creator = contact("Ana");
  auto group = invitedGroup(creator);
  // Once a join is under way, declining does nothing: the group stays and the creator gets no
  // message.
  group->setStateRaw(rawValue(ChatGroup::State::joining));
  messenger->context.save();

  messenger->declineGroupInvitation(group);
  EXPECT_TRUE(groupWithID(messenger->context, group->id()));
  EXPECT_EQ(queuedCount(), 0u);
}

}  // namespace
}  // namespace ruvo::test
