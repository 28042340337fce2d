/*
 * Feeds the messages that manage a group's membership to the messenger and checks what they leave
 * in the group. A test builds a group for the creator's or a member's device, stores a roster,
 * join record or session in it, hands in a message as coming from one contact, and opens the
 * sealed data again. A refused message is recognised by a context without pending changes, so the
 * setup has to be saved before the message and accepted changes before the next one. The last
 * tests make an epoch or the storage key fail and check that roster and session still agree after
 * a later save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "groups/GroupKeys.hpp"
#include "groups/messenger/GroupMessengerSupport.hpp"
#include "model/GroupJoin.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

const std::string joinedNotice = "You joined the group.";
const std::string removedNotice = "You were removed from the group.";

// A messenger that receives the group management messages of its contacts' chats.
class GroupManagement : public GroupMessengerTest {
 protected:
  // The contact is the one whose chat delivered the message. Rights are judged by this contact,
  // whatever member id the message itself names.
  void handle(WireMessage::Case value, const std::shared_ptr<Contact>& from) {
    messenger->handleGroupManagement(WireMessage{std::move(value)}, from);
  }

  static GroupRoster rosterOf(const ChatGroup& group) { return openGroupRoster(group); }
  // Saves at once, so that a pending change seen after the next message was made by that message.
  void setRoster(ChatGroup& group, const GroupRoster& roster) {
    group.setSealedRoster(sealGroupRoster(roster));
    messenger->context.save();
  }
  // No value means that the group has no join record, as once it is active.
  static std::optional<GroupJoin> joinOf(const ChatGroup& group) {
    if (!group.sealedJoin()) return std::nullopt;
    return unsealGroupJoin(*group.sealedJoin());
  }
  // Takes a group, a person and its state; records the person's join as after accepting.
  void setJoin(ChatGroup& group, const Person& me) {
    // The record carries identity and name but no invitation and no post-quantum seed. It is what
    // a joining group needs to take its first epoch key.
    group.setSealedJoin(
        sealGroupJoin(GroupJoin{me.id, me.signingSeed, me.name, {}, std::nullopt, std::nullopt}));
    messenger->context.save();
  }
  // Sets the state without any message, which also puts a creator's group into a state such as
  // left.
  void setState(ChatGroup& group, ChatGroup::State state) {
    group.setStateRaw(rawValue(state));
    messenger->context.save();
  }
  // Takes a group; makes its own entry claim a post-quantum key this side does not hold, so
  // that any new epoch is refused.
  void spoilOwnKeyHash(ChatGroup& group) {
    // Bytes of 0x77 stand where the hash of the own key belongs, and the session has no seed that
    // would give them. The spoiled session can still be stored and opened; it is the start of the
    // next epoch that fails.
    GroupSession session = sessionOf(group);
    for (GroupMember& member : session.current.members) {
      if (member.id == session.me) member.postQuantumKeyHash = Bytes(32, 0x77);
    }
    storeGroupSession(group, session);
    messenger->context.save();
  }
  // std::count returns a signed number; the cast lets the result be compared with unsigned
  // literals.
  static std::size_t countOf(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  // The number fills a 32-byte seed, so equal numbers give equal keys. If no key can be derived
  // the result is empty, and the expectation that uses it fails.
  static Bytes postQuantumKey(std::uint8_t n) {
    return postQuantumPublicKey(Bytes(32, n)).value_or(Bytes{});
  }
  static bool contains(const std::vector<QUuid>& ids, const QUuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

// Who may send which management message, on which device, in which state: every case, the
// creator's device and a member's, each kind of sender. Each row starts with fresh groups; a
// refused message leaves nothing changed in the context.
TEST_F(GroupManagement, AcceptsEachMessageOnlyFromItsSenderInItsState) {
  enum class Kind { invite, epochKey, removed, join, decline, leave, signingKey };
  enum class On { creatorDevice, memberDevice };
  enum class From { creatorContact, memberContact, invitedContact, otherContact };
  using S = ChatGroup::State;
  struct Row {
    Kind kind;
    On on;
    From from;
    std::optional<S> state;  // none: the group is unknown
    bool accepted;
  };
  // A member's device takes an invitation to an unknown group from anyone, but to a known one just
  // from its creator after left, removed or declined. Epoch keys and removals must come from the
  // creator's contact. Joins, leaves and signing keys count on the creator's device while the
  // group is active. Declines are the exception: they are handled in a left group and from a
  // contact that was not invited.
  const std::vector<Row> rows = {
      {Kind::invite, On::memberDevice, From::otherContact, std::nullopt, true},
      {Kind::invite, On::memberDevice, From::creatorContact, S::left, true},
      {Kind::invite, On::memberDevice, From::creatorContact, S::removed, true},
      {Kind::invite, On::memberDevice, From::creatorContact, S::declined, true},
      {Kind::invite, On::memberDevice, From::otherContact, S::left, false},
      {Kind::invite, On::memberDevice, From::creatorContact, S::invited, false},
      {Kind::invite, On::memberDevice, From::creatorContact, S::joining, false},
      {Kind::invite, On::memberDevice, From::creatorContact, S::active, false},
      {Kind::invite, On::creatorDevice, From::creatorContact, S::active, false},

      {Kind::epochKey, On::memberDevice, From::creatorContact, S::joining, true},
      {Kind::epochKey, On::memberDevice, From::creatorContact, S::active, true},
      {Kind::epochKey, On::memberDevice, From::otherContact, S::active, false},
      {Kind::epochKey, On::memberDevice, From::memberContact, S::active, false},
      {Kind::epochKey, On::memberDevice, From::creatorContact, S::invited, false},
      {Kind::epochKey, On::memberDevice, From::creatorContact, S::left, false},
      {Kind::epochKey, On::memberDevice, From::creatorContact, S::removed, false},
      {Kind::epochKey, On::creatorDevice, From::creatorContact, S::active, false},

      {Kind::removed, On::memberDevice, From::creatorContact, S::invited, true},
      {Kind::removed, On::memberDevice, From::creatorContact, S::joining, true},
      {Kind::removed, On::memberDevice, From::creatorContact, S::active, true},
      {Kind::removed, On::memberDevice, From::otherContact, S::active, false},
      {Kind::removed, On::memberDevice, From::creatorContact, S::left, false},
      {Kind::removed, On::memberDevice, From::creatorContact, S::declined, false},
      {Kind::removed, On::creatorDevice, From::creatorContact, S::active, false},

      {Kind::join, On::creatorDevice, From::invitedContact, S::active, true},
      {Kind::join, On::creatorDevice, From::memberContact, S::active, false},
      {Kind::join, On::creatorDevice, From::otherContact, S::active, false},
      {Kind::join, On::creatorDevice, From::invitedContact, S::left, false},
      {Kind::join, On::memberDevice, From::invitedContact, S::active, false},

      {Kind::decline, On::creatorDevice, From::invitedContact, S::active, true},
      {Kind::decline, On::creatorDevice, From::otherContact, S::active, true},
      {Kind::decline, On::creatorDevice, From::invitedContact, S::left, true},
      {Kind::decline, On::memberDevice, From::invitedContact, S::active, false},

      {Kind::leave, On::creatorDevice, From::memberContact, S::active, true},
      {Kind::leave, On::creatorDevice, From::invitedContact, S::active, false},
      {Kind::leave, On::creatorDevice, From::otherContact, S::active, false},
      {Kind::leave, On::creatorDevice, From::memberContact, S::left, false},
      {Kind::leave, On::memberDevice, From::memberContact, S::active, false},

      {Kind::signingKey, On::creatorDevice, From::memberContact, S::active, true},
      {Kind::signingKey, On::creatorDevice, From::invitedContact, S::active, false},
      {Kind::signingKey, On::creatorDevice, From::otherContact, S::active, false},
      {Kind::signingKey, On::creatorDevice, From::memberContact, S::left, false},
      {Kind::signingKey, On::memberDevice, From::memberContact, S::active, false},
  };

  const Person me = makePerson(1);
  const Person creator = makePerson(2);
  const Person member = makePerson(3);
  const auto creatorContact = contact("Cara");
  const auto memberContact = contact("Mo");
  const auto invitedContact = contact("Ivy");
  const auto otherContact = contact("Otto");
  const Bytes announcedKey = postQuantumKey(9);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));

    // Both devices hold the same roster and a recorded creator contact, so that only the role
    // tells the rows of one sender apart.
    std::shared_ptr<ChatGroup> group;
    // Used as it is when the row has no state, so the message names a group this device does not
    // know. Otherwise the real group's id takes its place.
    QUuid groupID = QUuid::createUuid();
    if (row.state) {
      group = row.on == On::creatorDevice
                  ? creatorGroup(me, {{member, memberContact}})
                  : memberGroup(me, {creator, creatorContact}, {member}, *row.state);
      group->setCreatorContactID(creatorContact->id());
      // Mo is recorded as a member's contact and Ivy as invited, while Otto appears nowhere. The
      // creator's contact is known through the group and not through the roster.
      GroupRoster roster;
      roster.contacts[member.id] = memberContact->id();
      roster.invited = {invitedContact->id()};
      roster.invitations = std::map<QUuid, QUuid>{{invitedContact->id(), QUuid::createUuid()}};
      setRoster(*group, roster);
      // The rows for a joining group depend on this record, because without it the first epoch key
      // would be refused.
      setJoin(*group, me);
      // Comes last because the creator's group is built without a state of its own, and because
      // its save closes the whole setup of the row.
      setState(*group, *row.state);
      groupID = group->id();
    }
    const std::optional<Bytes> rosterBefore = group ? group->sealedRoster() : std::nullopt;

    const QUuid newcomer = QUuid::createUuid();
    // Each sender kind maps to one fixed contact; Otto is what remains.
    const std::shared_ptr<Contact>& from = row.from == From::creatorContact   ? creatorContact
                                           : row.from == From::memberContact  ? memberContact
                                           : row.from == From::invitedContact ? invitedContact
                                                                              : otherContact;
    // The messages are well formed for a group they fit: the name is new, the epoch number is
    // above the current one, and keys have the right length. So a refusal can be put down to
    // sender, device or state.
    switch (row.kind) {
      case Kind::invite:
        handle(WireMessage::GroupInvite{groupID, "Renamed", {"Ana"}, QUuid::createUuid()}, from);
        break;
      case Kind::epochKey:
        handle(WireMessage::GroupKey{groupID, "Renamed", makeEpoch(2, {creator, me, member}),
                                     creator.id, std::nullopt},
               from);
        break;
      case Kind::removed:
        handle(WireMessage::GroupRemoved{groupID}, from);
        break;
      case Kind::join:
        handle(WireMessage::GroupJoin{groupID, newcomer, Bytes(32, 0x42), "Newbie", std::nullopt},
               from);
        break;
      case Kind::decline:
        handle(WireMessage::GroupDecline{groupID, std::nullopt}, from);
        break;
      case Kind::leave:
        handle(WireMessage::GroupLeave{groupID, member.id}, from);
        break;
      case Kind::signingKey:
        handle(WireMessage::GroupSigningKey{groupID, member.id, announcedKey}, from);
        break;
    }

    if (!row.accepted) {
      // One check covers every part of the group, roster, session and notices at once, because
      // everything was saved before the message.
      EXPECT_FALSE(messenger->context.hasChanges());
      continue;
    }
    // Looked up again because the row with an unknown group had none before the message created
    // it.
    group = messenger->groupWithID(groupID);
    ASSERT_TRUE(group);
    switch (row.kind) {
      case Kind::invite: {
        EXPECT_EQ(group->state(), S::invited);
        EXPECT_EQ(group->name(), "Renamed");
        const auto join = joinOf(*group);
        ASSERT_TRUE(join);
        // A renewed invitation must not bring back the member id from the old join record.
        EXPECT_NE(join->memberID, me.id);
        break;
      }
      case Kind::epochKey:
        EXPECT_EQ(group->state(), S::active);
        EXPECT_EQ(group->name(), "Renamed");
        EXPECT_EQ(sessionOf(*group).current.number, 2u);
        break;
      case Kind::removed:
        EXPECT_EQ(group->state(), S::removed);
        EXPECT_EQ(countOf(noticesOf(*group), removedNotice), 1u);
        break;
      case Kind::join:
        EXPECT_EQ(rosterOf(*group).contacts.count(newcomer), 1u);
        EXPECT_TRUE(sessionOf(*group).current.member(newcomer));
        break;
      case Kind::decline:
        // Sealing gives new bytes each time, so this tells that the roster was written again even
        // in Otto's row, where its content stays the same.
        EXPECT_NE(group->sealedRoster(), rosterBefore);
        EXPECT_FALSE(contains(rosterOf(*group).invited, from->id()));
        break;
      case Kind::leave:
        EXPECT_EQ(rosterOf(*group).contacts.count(member.id), 0u);
        EXPECT_FALSE(sessionOf(*group).current.member(member.id));
        break;
      case Kind::signingKey: {
        const auto entry = sessionOf(*group).current.member(member.id);
        ASSERT_TRUE(entry);
        // The session keeps the SHA-256 hash of the announced key and not the key itself.
        EXPECT_EQ(entry->postQuantumKeyHash,
                  std::optional<Bytes>(platform::SHA256::hash(announcedKey)));
        break;
      }
    }
    // Changes left pending here would make the next refused row look as if it had changed
    // something.
    messenger->context.save();
  }
}

TEST_F(GroupManagement, AnInvitationMakesAnInvitedGroupAndASecondOneChangesNothing) {
  const auto cara = contact("Cara");
  const QUuid groupID = QUuid::createUuid();
  const QUuid first = QUuid::createUuid();
  std::vector<std::string> names = {" Ann ", "", "B\u200Bo", "\u200E"};
  for (int i = 4; i < 12; ++i) names.push_back("P" + std::to_string(i));
  // Moves the clock away from the time the contact was made, so that the activity dates below must
  // come from the invitation.
  rig.clock.advance(1h);

  handle(WireMessage::GroupInvite{groupID, " \u200B\n ", names, first}, cara);
  const auto group = messenger->groupWithID(groupID);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->state(), ChatGroup::State::invited);
  // The sent name consists of white space and an invisible character. Nothing remains of it, so
  // the default name is used.
  EXPECT_EQ(group->name(), "Group");
  EXPECT_FALSE(group->isCreator());
  EXPECT_EQ(group->creatorContactID(), std::optional(cara->id()));
  // An invitation brings no epoch, so there is no session until the first key arrives.
  EXPECT_FALSE(group->session());
  EXPECT_EQ(group->lastActivity(), messenger->currentDate());
  EXPECT_EQ(cara->lastActivity(), messenger->currentDate());
  EXPECT_TRUE(noticesOf(*group).empty());
  const auto join = joinOf(*group);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->invitedWith,
            (std::vector<std::string>{"Ann", "", "Bo", "", "P4", "P5", "P6", "P7", "P8", "P9"}));
  EXPECT_EQ(join->invitation, std::optional(first));
  // The signing key is made as soon as the invitation arrives, while name and post-quantum seed
  // are still empty.
  EXPECT_EQ(join->signingKey.size(), 32u);
  EXPECT_TRUE(join->name.empty());
  EXPECT_FALSE(join->postQuantumSeed);
  messenger->context.save();

  // Repeated, or sent again with a newer invitation: the first one stands.
  handle(WireMessage::GroupInvite{groupID, "Other", {}, QUuid::createUuid()}, cara);
  EXPECT_FALSE(messenger->context.hasChanges());
  // The whole record is compared: the newer invitation replaces neither the stored invitation id
  // nor the identity made for the first one.
  EXPECT_EQ(joinOf(*group), join);
  EXPECT_EQ(group->name(), "Group");
}

TEST_F(GroupManagement, ANewInvitationFromTheCreatorRenewsALeftRemovedOrDeclinedGroup) {
  const Person me = makePerson(1);
  const Person creator = makePerson(2);
  const auto cara = contact("Cara");
  for (const auto state :
       {ChatGroup::State::left, ChatGroup::State::removed, ChatGroup::State::declined}) {
    SCOPED_TRACE(rawValue(state));
    const auto group = memberGroup(me, {creator, cara}, {}, state);
    // Gives the group a join record with the old identity. The checks below can then tell a fresh
    // identity from one that was carried over.
    setJoin(*group, me);
    postGroupNotice(messenger->context, "an old line", group, messenger->currentDate());
    messenger->context.save();

    const QUuid invitation = QUuid::createUuid();
    handle(WireMessage::GroupInvite{group->id(), "Again", {"Cara"}, invitation}, cara);
    EXPECT_EQ(group->state(), ChatGroup::State::invited);
    EXPECT_EQ(group->name(), "Again");
    // The session of the earlier membership is dropped, since the person would come back as a
    // different member.
    EXPECT_FALSE(group->sealedSession());
    const auto join = joinOf(*group);
    ASSERT_TRUE(join);
    EXPECT_NE(join->memberID, me.id);
    EXPECT_NE(join->signingKey, me.signingSeed);
    EXPECT_EQ(join->invitation, std::optional(invitation));
    // The old conversation stays, and the renewal itself adds no line.
    EXPECT_EQ(noticesOf(*group), std::vector<std::string>{"an old line"});
    messenger->context.save();
  }
}

TEST_F(GroupManagement, TheFirstKeyMakesAJoiningGroupActive) {
  const Person me = makePerson(1);
  const Person creator = makePerson(2);
  const Person other = makePerson(3);
  const auto cara = contact("Cara");
  const auto group = memberGroup(me, {creator, cara}, {}, ChatGroup::State::joining);
  // memberGroup supplies a session, but a joining group has none yet. Without this line the key
  // would be treated as a later one and not as the first.
  group->setSealedSession(std::nullopt);
  messenger->context.save();
  // Starts at 4 because a newcomer meets the group at whatever epoch it has reached; the first key
  // need not be number 1.
  const GroupEpoch epoch = makeEpoch(4, {creator, me, other});

  // Without its join record a joining group cannot take the key, nor from a key whose creator
  // is not among the epoch's members.
  handle(WireMessage::GroupKey{group->id(), "Club", epoch, creator.id, 60}, cara);
  EXPECT_FALSE(messenger->context.hasChanges());
  setJoin(*group, me);
  // The join record is there now, so the creator id that matches no member is the remaining reason
  // for the refusal.
  handle(WireMessage::GroupKey{group->id(), "Club", epoch, QUuid::createUuid(), 60}, cara);
  EXPECT_FALSE(messenger->context.hasChanges());

  // The start date is expected to be the time when the key arrived, so the clock is moved before
  // it.
  rig.clock.advance(1h);
  handle(WireMessage::GroupKey{group->id(), "Club", epoch, creator.id, 60}, cara);
  EXPECT_EQ(group->state(), ChatGroup::State::active);
  // The identity has moved into the session, so the join record is no longer kept.
  EXPECT_FALSE(group->sealedJoin());
  EXPECT_EQ(sessionOf(*group).me, me.id);
  EXPECT_EQ(sessionOf(*group).current.number, 4u);
  EXPECT_EQ(noticesOf(*group), std::vector<std::string>{joinedNotice});
  EXPECT_EQ(group->name(), "Club");
  EXPECT_EQ(group->creatorMemberID(), std::optional(creator.id));
  EXPECT_EQ(group->disappearAfter(), std::optional<std::int64_t>(60));
  EXPECT_EQ(group->epochStartedAt(), std::optional(messenger->currentDate()));
}

TEST_F(GroupManagement, LaterKeysSetTheTimerAndNameOrAreFiledWhenOlder) {
  const Person me = makePerson(1);
  const Person creator = makePerson(2);
  const Person other = makePerson(3);
  const auto cara = contact("Cara");
  const auto group = memberGroup(me, {creator, cara}, {other});
  // Starts at a value that none of the steps expects, so the first step has to change it.
  group->setDisappearAfter(600);
  messenger->context.save();

  struct Step {
    std::string name;
    std::optional<std::int64_t> timer;
    std::string expectedName;
    std::optional<std::int64_t> expectedTimer;
  };
  // Timers below five seconds are raised to five, including 0 and negative ones: -3 becomes 5,
  // while 5 and 3600 stay. No value turns the timer off. A name that is blank once cleaned leaves
  // the old one in place.
  const std::vector<Step> steps = {
      {"Club", 0, "Club", 5},       {" \u200B ", -3, "Club", 5},
      {"Club", 4, "Club", 5},       {"Club", 5, "Club", 5},
      {"Club", 3600, "Club", 3600}, {"Club", std::nullopt, "Club", std::nullopt},
  };
  std::uint32_t number = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(number);
    // The number grows by two with each step: 3, 5, 7, 9, 11, 13. That leaves number 12 unheld
    // between two held epochs for the late copy further down.
    handle(WireMessage::GroupKey{group->id(), step.name, makeEpoch(number += 2, {creator, me}),
                                 creator.id, step.timer},
           cara);
    EXPECT_EQ(sessionOf(*group).current.number, number);
    EXPECT_EQ(group->name(), step.expectedName);
    EXPECT_EQ(group->disappearAfter(), step.expectedTimer);
    messenger->context.save();
  }

  // A late copy of an epoch between two held ones is kept for its late messages only.
  const auto startedAt = group->epochStartedAt();
  // Moves the clock so that a start date set again by the late copy would be noticed.
  rig.clock.advance(1h);
  handle(WireMessage::GroupKey{group->id(), "Older", makeEpoch(number - 1, {creator, me, other}),
                               other.id, 60},
         cara);
  const GroupSession session = sessionOf(*group);
  EXPECT_EQ(session.current.number, number);
  // Epoch 12 is filed among the former ones while 13 stays current. Its name, timer and creator id
  // are ignored, as they would turn the group back to an older state.
  EXPECT_TRUE(session.epochSlot(number - 1));
  EXPECT_EQ(group->name(), "Club");
  EXPECT_EQ(group->disappearAfter(), std::nullopt);
  EXPECT_EQ(group->creatorMemberID(), std::optional(creator.id));
  EXPECT_EQ(group->epochStartedAt(), startedAt);
  messenger->context.save();

  // Held already: nothing at all.
  handle(WireMessage::GroupKey{group->id(), "Older", makeEpoch(number - 1, {creator, me}),
                               creator.id, 60},
         cara);
  // The number alone decides that the epoch is held: this copy has a different member list, and it
  // still changes nothing.
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST_F(GroupManagement, AKeyWithoutTheOwnMemberRemovesTheGroupButIsStillTakenOver) {
  const Person me = makePerson(1);
  const Person creator = makePerson(2);
  const Person other = makePerson(3);
  const Person next = makePerson(4);
  const auto cara = contact("Cara");
  const auto group = memberGroup(me, {creator, cara}, {other});

  // The epoch leaves out this device's member and also names another creator. All of it is taken
  // over, so the removed group shows its last known name, timer and creator.
  handle(WireMessage::GroupKey{group->id(), "Without me", makeEpoch(2, {next, creator, other}),
                               next.id, 30},
         cara);
  EXPECT_EQ(group->state(), ChatGroup::State::removed);
  EXPECT_EQ(group->name(), "Without me");
  EXPECT_EQ(group->disappearAfter(), std::optional<std::int64_t>(30));
  EXPECT_EQ(group->creatorMemberID(), std::optional(next.id));
  // The notice belongs to the GroupRemoved message. A key that merely lacks the own member sets
  // the state without writing it.
  EXPECT_EQ(countOf(noticesOf(*group), removedNotice), 0u);
}

TEST_F(GroupManagement, RemovedTwiceWritesOneNoticeAndKeepsTheConversation) {
  const Person me = makePerson(1);
  const Person creator = makePerson(2);
  const auto cara = contact("Cara");
  const auto group = memberGroup(me, {creator, cara});
  // The session must survive the removal unchanged, so that the messages already received can
  // still be read.
  const auto sealedSession = group->sealedSession();

  handle(WireMessage::GroupRemoved{group->id()}, cara);
  messenger->context.save();
  // The group is in the removed state by now, where a removal is not accepted, and that is what
  // prevents a second notice.
  handle(WireMessage::GroupRemoved{group->id()}, cara);
  EXPECT_FALSE(messenger->context.hasChanges());
  EXPECT_EQ(group->state(), ChatGroup::State::removed);
  EXPECT_EQ(noticesOf(*group), std::vector<std::string>{removedNotice});
  EXPECT_EQ(group->sealedSession(), sealedSession);
}

TEST_F(GroupManagement, AJoinTakesTheInviteeIntoTheRosterAndTheNextEpoch) {
  const Person me = makePerson(1);
  const Person member = makePerson(2);
  const auto mo = contact("Mo");
  // The contact's name has spaces and an invisible character around it. It stands in for a blank
  // name in the join and must be cleaned too, giving "Ivy".
  const auto ivy = contact(" Ivy\u200B ");
  const auto una = contact("Una");
  const auto group = creatorGroup(me, {{member, mo}});
  GroupRoster roster;
  roster.contacts[member.id] = mo->id();
  // Ivy is listed twice, and a join has to clear both entries or she would still count as invited.
  roster.invited = {ivy->id(), una->id(), ivy->id()};
  roster.invitations =
      std::map<QUuid, QUuid>{{ivy->id(), QUuid::createUuid()}, {una->id(), QUuid::createUuid()}};
  setRoster(*group, roster);

  // A blank name takes the contact's; a post-quantum key of the wrong size adds no hash.
  const QUuid ivyID = QUuid::createUuid();
  handle(WireMessage::GroupJoin{group->id(), ivyID, Bytes(32, 0x41), " \u200B", Bytes(1951, 1)},
         ivy);
  roster = rosterOf(*group);
  EXPECT_EQ(roster.invited, std::vector<QUuid>{una->id()});
  EXPECT_EQ(roster.invitations->count(ivy->id()), 0u);
  // The roster ties the new member id to the contact it joined through. Later leaves and signing
  // keys for this member are accepted from that contact.
  EXPECT_EQ(roster.contacts.at(ivyID), ivy->id());
  GroupSession session = sessionOf(*group);
  EXPECT_EQ(session.current.number, 2u);
  ASSERT_EQ(session.current.members.size(), 3u);
  // A newcomer is added at the end of the list, with the key from the message and no post-quantum
  // hash.
  EXPECT_EQ(session.current.members.back(),
            (GroupMember{ivyID, "Ivy", Bytes(32, 0x41), std::nullopt}));
  const auto sent = sentTo(*ivy);
  // The newcomer gets the epoch that admits it in the same step, so the roster entry has to be in
  // place before the epoch is sent out.
  ASSERT_EQ(sent.size(), 1u);
  const auto* groupKey = std::get_if<WireMessage::GroupKey>(&sent.front().value);
  ASSERT_TRUE(groupKey);
  EXPECT_EQ(groupKey->epoch.members.back().id, ivyID);

  const QUuid unaID = QUuid::createUuid();
  const Bytes unaKey = postQuantumKey(5);
  handle(WireMessage::GroupJoin{group->id(), unaID, Bytes(32, 0x43), "Una U.", unaKey}, una);
  session = sessionOf(*group);
  // Each accepted join starts one epoch: Ivy's is 2 and Una's is 3.
  EXPECT_EQ(session.current.number, 3u);
  EXPECT_EQ(session.current.members.back(),
            (GroupMember{unaID, "Una U.", Bytes(32, 0x43), platform::SHA256::hash(unaKey)}));
}

TEST_F(GroupManagement, RefusedJoinsLeaveTheRosterUntouched) {
  const Person me = makePerson(1);
  const auto ivy = contact("Ivy");
  const auto otto = contact("Otto");
  const Person known = makePerson(2);
  std::vector<OtherMember> nine;
  // Numbers 2 to 10 are nine people, ten with the creator, which is a full group. Without the last
  // of them there are nine, and one more may join.
  for (std::uint8_t n = 2; n <= 10; ++n) nine.push_back({makePerson(n), nullptr});
  std::vector<OtherMember> eight(nine.begin(), nine.end() - 1);
  const QUuid gone = QUuid::createUuid();

  struct Case {
    const char* what;
    std::vector<OtherMember> others;
    std::shared_ptr<Contact> from;
    QUuid member;
    std::size_t keyLength;
    bool accepted;
  };
  // Each row fails one check and passes the others. A member id that is in the epoch or has
  // departed cannot be used again, even by an invited contact.
  const std::vector<Case> cases = {
      {"ten people already", nine, ivy, QUuid::createUuid(), 32, false},
      {"nine people: the tenth may join", eight, ivy, QUuid::createUuid(), 32, true},
      {"31-byte signing key", {}, ivy, QUuid::createUuid(), 31, false},
      {"33-byte signing key", {}, ivy, QUuid::createUuid(), 33, false},
      {"member id in the epoch", {{known, nullptr}}, ivy, known.id, 32, false},
      {"member id that departed", {}, ivy, gone, 32, false},
      {"contact not invited", {}, otto, QUuid::createUuid(), 32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto group = creatorGroup(me, c.others);
    GroupRoster roster;
    roster.invited = {ivy->id()};
    // Set for each case, although just one of them sends this id, so the other rows also show that
    // a filled departed list does not get in the way.
    roster.departed = std::vector<QUuid>{gone};
    setRoster(*group, roster);

    handle(WireMessage::GroupJoin{group->id(), c.member, Bytes(c.keyLength, 0x41), "New",
                                  std::nullopt},
           c.from);
    if (c.accepted) {
      // The accepted case fills the group exactly: eight others, the creator and the newcomer.
      EXPECT_EQ(sessionOf(*group).current.members.size(), GroupEpoch::maximumMembers);
    } else {
      EXPECT_FALSE(messenger->context.hasChanges());
      EXPECT_EQ(rosterOf(*group), roster);
    }
    // The accepted join must not leave changes that the next refused case would find.
    messenger->context.save();
  }
}

TEST_F(GroupManagement, ADeclineDropsOnlyTheInvitationItAnswers) {
  const Person me = makePerson(1);
  const auto ivy = contact("Ivy");
  const auto otto = contact("Otto");
  const QUuid older = QUuid::createUuid();
  const QUuid latest = QUuid::createUuid();

  struct Case {
    const char* what;
    std::optional<QUuid> answers;
    bool recorded;  // whether the roster holds invitation ids
    std::shared_ptr<Contact> from;
    bool dropsIvy;
  };
  // A decline that names an older invitation than the recorded one is stale and drops nothing,
  // because the contact was invited again since. Without a named or a recorded id there is nothing
  // to compare, and the decline counts for the current invitation.
  const std::vector<Case> cases = {
      {"an older invitation", older, true, ivy, false},
      {"the latest invitation", latest, true, ivy, true},
      {"no invitation named", std::nullopt, true, ivy, true},
      {"no invitation recorded", older, false, ivy, true},
      {"never invited", latest, true, otto, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto group = creatorGroup(me, {});
    GroupRoster roster;
    roster.invited = {ivy->id()};
    // Left unset in one case, which leaves a roster that has invited contacts but no invitation
    // ids.
    if (c.recorded) roster.invitations = std::map<QUuid, QUuid>{{ivy->id(), latest}};
    setRoster(*group, roster);
    const auto sealedBefore = group->sealedRoster();

    handle(WireMessage::GroupDecline{group->id(), c.answers}, c.from);
    const GroupRoster after = rosterOf(*group);
    EXPECT_EQ(contains(after.invited, ivy->id()), !c.dropsIvy);
    // The map of invitation ids is optional and may be read only in the cases that set it.
    if (c.dropsIvy && c.recorded) {
      EXPECT_EQ(after.invitations->count(ivy->id()), 0u);
    }
    if (!c.dropsIvy) {
      EXPECT_EQ(after, roster);
    }
    // Only the stale decline leaves the stored roster as it was; the others reseal it.
    EXPECT_EQ(group->sealedRoster() == sealedBefore, c.answers == older && c.recorded);
    // An invitee is not a member yet, so a decline leaves the epoch alone.
    EXPECT_EQ(sessionOf(*group).current.number, 1u);
    messenger->context.save();
  }
}

TEST_F(GroupManagement, ALeaveDropsOnlyTheSendersOwnEntries) {
  const Person me = makePerson(1);
  const Person member = makePerson(2);
  const Person second = makePerson(3);
  const auto mo = contact("Mo");
  const auto ivy = contact("Ivy");
  const auto otto = contact("Otto");
  // Fills the list of departed members to its limit.
  std::vector<QUuid> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(QUuid::createUuid());
  const QUuid unknown = QUuid::createUuid();

  // A member named by a contact it did not join through stays.
  {
    const auto group = creatorGroup(me, {{member, mo}});
    // The member's recorded contact is Mo, so Otto has no say over it, and the id is not put among
    // the departed either.
    handle(WireMessage::GroupLeave{group->id(), member.id}, otto);
    EXPECT_FALSE(messenger->context.hasChanges());
  }

  // A member with no recorded contact is remembered as departed, the latest last, at most 50.
  struct Departed {
    const char* what;
    std::vector<QUuid> before;
    QUuid leaving;
    std::vector<QUuid> after;
  };
  // With fifty entries the oldest makes room for the new one, so the result is entries 2 to 50
  // followed by the unknown id.
  std::vector<QUuid> fiftyThenUnknown(fifty.begin() + 1, fifty.end());
  fiftyThenUnknown.push_back(unknown);
  // An id that is already listed moves to the end and is not stored twice, so the length stays at
  // fifty and nothing else is lost.
  std::vector<QUuid> firstMovedLast(fifty.begin() + 1, fifty.end());
  firstMovedLast.push_back(fifty.front());
  const std::vector<Departed> departures = {
      {"none before", {}, unknown, {unknown}},
      {"fifty before", fifty, unknown, fiftyThenUnknown},
      {"already there", fifty, fifty.front(), firstMovedLast},
  };
  for (const Departed& d : departures) {
    SCOPED_TRACE(d.what);
    const auto group = creatorGroup(me, {{member, mo}});
    GroupRoster roster = rosterOf(*group);
    // Without earlier departures the optional list stays unset, so the first case also covers
    // creating it.
    if (!d.before.empty()) roster.departed = d.before;
    setRoster(*group, roster);
    // This id belongs to no recorded contact, so any contact may report it. Remembering it matters
    // when the leave arrives before the join: a member id that departed is refused later.
    handle(WireMessage::GroupLeave{group->id(), d.leaving}, otto);
    EXPECT_EQ(rosterOf(*group).departed, std::optional(d.after));
    EXPECT_EQ(rosterOf(*group).contacts, roster.contacts);
    EXPECT_EQ(sessionOf(*group).current.number, 1u);
    messenger->context.save();
  }

  // Without a member id: an invitee that never joined is only dropped from the invitations; a
  // contact with members takes them all out in one new epoch.
  {
    // Both members joined through the same contact, so a leave without a member id applies to
    // both.
    const auto group = creatorGroup(me, {{member, mo}, {second, mo}});
    GroupRoster roster = rosterOf(*group);
    roster.invited = {ivy->id()};
    roster.invitations = std::map<QUuid, QUuid>{{ivy->id(), QUuid::createUuid()}};
    setRoster(*group, roster);
    const auto sealedBefore = group->sealedRoster();

    handle(WireMessage::GroupLeave{group->id(), std::nullopt}, ivy);
    GroupRoster after = rosterOf(*group);
    EXPECT_TRUE(after.invited.empty());
    // Just the list of invited contacts changes; the recorded invitation ids and the members'
    // contacts stay as they were.
    EXPECT_EQ(after.invitations, roster.invitations);
    EXPECT_EQ(after.contacts, roster.contacts);
    EXPECT_NE(group->sealedRoster(), sealedBefore);
    EXPECT_EQ(sessionOf(*group).current.number, 1u);
    messenger->context.save();

    handle(WireMessage::GroupLeave{group->id(), std::nullopt}, mo);
    after = rosterOf(*group);
    EXPECT_TRUE(after.contacts.empty());
    const GroupSession session = sessionOf(*group);
    // Two members go but the number rises by one, from 1 to 2, since they are taken out together.
    EXPECT_EQ(session.current.number, 2u);
    EXPECT_EQ(session.current.members, std::vector<GroupMember>{me.member()});
  }
}

TEST_F(GroupManagement, ASigningKeyStartsAnEpochOnlyForANewHashOfAMemberInIt) {
  const Person me = makePerson(1);
  // Made with a post-quantum seed, so the epoch already holds a hash for this member and an
  // announcement can match it.
  const Person announced = makePerson(2, true);
  const auto mo = contact("Mo");
  const QUuid absent = QUuid::createUuid();

  struct Case {
    const char* what;
    QUuid member;
    Bytes key;
    bool newEpoch;
  };
  // The first three rows end without a new epoch for different reasons: nothing would change, the
  // member is not in the epoch, or the key is one byte short. The last differs from the recorded
  // hash and passes the other checks.
  const std::vector<Case> cases = {
      {"the recorded hash", announced.id, postQuantumPublicKey(*announced.postQuantumSeed).value(),
       false},
      {"a member not in the epoch", absent, postQuantumKey(7), false},
      {"a key of 1951 bytes", announced.id, Bytes(1951, 7), false},
      {"a new key", announced.id, postQuantumKey(7), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto group = creatorGroup(me, {{announced, mo}});
    GroupRoster roster = rosterOf(*group);
    // The absent member is tied to the sending contact, so the refusal rests on its absence from
    // the epoch and not on a wrong sender.
    roster.contacts[absent] = mo->id();
    setRoster(*group, roster);

    handle(WireMessage::GroupSigningKey{group->id(), c.member, c.key}, mo);
    const GroupSession session = sessionOf(*group);
    EXPECT_EQ(session.current.number, c.newEpoch ? 2u : 1u);
    // An announcement changes a member's entry in the epoch; who is reached through which contact
    // stays the same.
    EXPECT_EQ(rosterOf(*group), roster);
    if (c.newEpoch) {
      EXPECT_EQ(session.current.member(announced.id)->postQuantumKeyHash,
                std::optional(platform::SHA256::hash(c.key)));
    } else {
      EXPECT_FALSE(messenger->context.hasChanges());
    }
    messenger->context.save();
  }
}

// A join or leave whose new epoch is refused must not leave its roster change behind for the
// next save, which would record a member that no epoch has, or drop one that still has it.
TEST_F(GroupManagement, AFailedNewEpochLeavesNoRosterChangeToBeSaved) {
  const Person me = makePerson(1);
  const Person member = makePerson(2);
  const auto mo = contact("Mo");
  const auto ivy = contact("Ivy");
  const auto group = creatorGroup(me, {{member, mo}});
  GroupRoster roster = rosterOf(*group);
  roster.invited = {ivy->id()};
  roster.invitations = std::map<QUuid, QUuid>{{ivy->id(), QUuid::createUuid()}};
  setRoster(*group, roster);
  // Has to come after the group is complete, since any epoch started later is refused. The bytes
  // kept next are those of the spoiled session.
  spoilOwnKeyHash(*group);
  const auto sealedSession = group->sealedSession();

  EXPECT_THROW(handle(WireMessage::GroupJoin{group->id(), QUuid::createUuid(), Bytes(32, 0x41),
                                             "Ivy", std::nullopt},
                      ivy),
               CryptoError);
  // The three calls cover the ways a member list changes here: a join, a leave naming its member,
  // and a leave for everything a contact brought in. Each one goes by the roster, so a change left
  // by an earlier call would also disturb the next.
  EXPECT_THROW(handle(WireMessage::GroupLeave{group->id(), member.id}, mo), CryptoError);
  EXPECT_THROW(handle(WireMessage::GroupLeave{group->id(), std::nullopt}, mo), CryptoError);
  // This save stands for any later one in the program. It would write a roster change that a
  // failed call had left in the context.
  messenger->context.save();
  EXPECT_EQ(rosterOf(*group), roster);
  EXPECT_EQ(group->sealedSession(), sealedSession);
  EXPECT_TRUE(noticesOf(*group).empty());
}

TEST_F(GroupManagement, AnInvitationThatCannotBeSealedLeavesNoGroup) {
  const auto cara = contact("Cara");
  const Date activity = cara->lastActivity();
  const QUuid groupID = QUuid::createUuid();
  // The invitation needs the key to seal the new join record. With the key locked that fails,
  // after the message itself was accepted.
  locked = true;
  EXPECT_THROW(handle(WireMessage::GroupInvite{groupID, "Club", {}, std::nullopt}, cara),
               VaultError);
  locked = false;
  // Saved with the key available again, so that a half-made group left in the context would now be
  // stored and found.
  messenger->context.save();
  EXPECT_FALSE(messenger->groupWithID(groupID));
  // The contact's activity date must not move either, as nothing was received that could be kept.
  EXPECT_EQ(cara->lastActivity(), activity);
}

// Wherever in a join the storage key goes away, what a later save keeps is the whole join or
// none of it: the roster names the newcomer exactly when the epoch does.
TEST_F(GroupManagement, AJoinCutOffByALockedKeyIsKeptWholeOrNotAtAll) {
  const Person me = makePerson(1);
  const Person member = makePerson(2);
  const auto mo = contact("Mo");
  const auto ivy = contact("Ivy");
  // Counts the joins that were cut off. If it stayed at 0, the lock would never have struck and
  // the comparison below would prove nothing.
  int refused = 0;
  // Each round uses a fresh group and lets one more key request through, so the cut moves step by
  // step through the join.
  for (int allowed = 0; allowed < 16; ++allowed) {
    SCOPED_TRACE(allowed);
    const auto group = creatorGroup(me, {{member, mo}});
    GroupRoster roster = rosterOf(*group);
    roster.invited = {ivy->id()};
    setRoster(*group, roster);

    const QUuid newcomer = QUuid::createUuid();
    // Set after the roster is stored, because that needs the key too. The limit counts from the
    // requests made so far, so just those of the join use up the allowance.
    lockAfter = keyRequests + allowed;
    try {
      handle(WireMessage::GroupJoin{group->id(), newcomer, Bytes(32, 0x41), "Ivy", std::nullopt},
             ivy);
    } catch (const std::exception&) {
      ++refused;
    }
    lockAfter.reset();
    // The key is available again here, so whatever the join left in the context is written. Roster
    // and session are then opened from that state.
    messenger->context.save();
    const bool inRoster = rosterOf(*group).contacts.contains(newcomer);
    // Either both name the newcomer or neither does. A roster entry alone would record a member
    // without an epoch, and an epoch entry alone would be a member with no contact to reach it.
    EXPECT_EQ(inRoster, sessionOf(*group).current.member(newcomer).has_value());
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace ruvo::test
