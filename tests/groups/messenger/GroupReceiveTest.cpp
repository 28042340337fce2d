// Receiving group events: opening, storing the advanced session, applying each case of a group
// message, held content and its replay, and what survives an error.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "groups/messenger/GroupMessengerSupport.hpp"
#include "model/SealedBox.hpp"
#include "model/SeenEvent.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Another member of a group as the test holds it: seals group messages with its own session.
struct GroupSender {
  // Its seeds are copied into the session when the sender is made, so changing it later does not
  // alter what the session seals with.
  Person person;
  // Moves forward with each sealed message. A test that must look ahead or seal without using up a
  // step works on a copy.
  GroupSession session;
};

// Plays both ends of a group. `group` is this device's stored side, while `fromAna` and `fromBo`
// seal as the other members. A test first calls joinGroup() or leadGroup(), then hands events in
// through send() or deliver() and reads the result from the store and the messenger.
class GroupReceiveTest : public GroupMessengerTest {
 protected:
  void SetUp() override {
    GroupMessengerTest::SetUp();
    // The hook notes the id before it may throw, so `notified` also counts notifications that
    // failed. Throwing here puts an error at the end of applying a message, which is how the tests
    // check what is undone and what is kept.
    messenger->onIncomingGroupMessage = [this](const std::shared_ptr<ChatGroup>&,
                                               const std::shared_ptr<ChatMessage>& message) {
      notified.push_back(message->id());
      if (failNotification) throw std::runtime_error("the app's notification failed");
    };
  }

  // Takes a state; makes `group` as this device holds it as a member: Ana created it, Bo is the
  // third member. Ana and Bo seal from the group's first epoch.
  void joinGroup(ChatGroup::State state = ChatGroup::State::active) {
    // Ana has no contact here, so the group is stored without a creator contact and her rights can
    // only come from her member id.
    group = memberGroup(me, OtherMember{ana, nullptr}, {bo}, state);
    // Senders are derived from the session stored in `group`, so the group has to exist first.
    // They must also be made before any message moves its chains, or both ends would start at
    // different steps.
    fromAna = senderOf(ana);
    fromBo = senderOf(bo);
  }

  // Makes `group` as the creator's device holds it, Ana and Bo members with contacts.
  void leadGroup() {
    group = creatorGroup(me, {{ana, contact("Ana")}, {bo, contact("Bo")}});
    fromAna = senderOf(ana);
    fromBo = senderOf(bo);
  }

  // Takes a member of `group`; returns its sending side, made from this device's fresh session:
  // the member's chain here is its send chain there, and this device's send chain is its
  // receiving chain there.
  GroupSender senderOf(const Person& person) {
    // A copy of the opened session: turning it round below leaves the one stored in the group as
    // it was.
    GroupSession session = sessionOf(*group);
    GroupSession::EpochState& epoch = session.current;
    // The order matters. This device's send chain is saved as a receiving chain before the next
    // line overwrites it, the member's chain is erased only after its key and index were read, and
    // `session.me` changes last because this line still needs the old value.
    epoch.receiving[session.me] = GroupSession::Receiving{epoch.sendChain, epoch.sendIndex, {}};
    epoch.sendChain = epoch.receiving.at(person.id).chain;
    epoch.sendIndex = epoch.receiving.at(person.id).next;
    epoch.receiving.erase(person.id);
    session.me = person.id;
    session.signingKey = person.signingSeed;
    session.postQuantumSeed = person.postQuantumSeed;
    return GroupSender{person, std::move(session)};
  }

  // Takes a sender and JSON bytes; returns the kind-1059 event a sending member publishes.
  NostrEvent seal(GroupSender& sender, const Bytes& json) {
    // Sealing moves the sender's chain even if the event is never delivered, so a test that drops
    // an event leaves a gap that the receiving side has to skip.
    const GroupSession::Sealed sealed = sender.session.seal(json);
    const auto createdAt = static_cast<std::int64_t>(secondsSince1970(now()));
    // The event is signed with the key sealed for this one message rather than with a key of the
    // member. The mailbox in the "p" tag is what the messenger routes by, and the expiration lies
    // one day (86,400 seconds) after creation.
    return NostrEvent::sign(
        SchnorrKey::fromSeed(sealed.messageKey), createdAt, NostrEvent::kindSealed,
        {{"p", sealed.mailbox}, {"expiration", std::to_string(createdAt + 86400)}},
        base64Encode(sealed.envelope));
  }
  NostrEvent seal(GroupSender& sender, const GroupWire& wire) { return seal(sender, wire.json()); }

  // Takes an event; routes the group's mailboxes as planning does and hands the event in.
  void deliver(const NostrEvent& event) {
    // Mailboxes change as chains move, so they are routed anew from the stored session before each
    // event. Without a session the event is still handed in, with whatever routes exist.
    if (auto session = openGroupSession(*group)) {
      messenger->updateGroupAddresses(*session, group->id());
    }
    messenger->handleIncomingEvent(event);
  }
  // Takes a sender and a group message; seals and delivers it; returns the event.
  NostrEvent send(GroupSender& sender, const GroupWire& wire) {
    NostrEvent event = seal(sender, wire);
    deliver(event);
    return event;
  }

  // Tests compare stored dates with this for exact equality, so the messenger's clock has to stand
  // still between an action and its checks.
  Date now() const { return messenger->currentDate(); }
  // The id is fresh unless given, so two calls with the same body make two different messages. To
  // send a duplicate, reuse the returned wire.
  GroupWire text(const std::string& body, std::optional<Date> sentAt = std::nullopt,
                 std::optional<std::int64_t> ttl = std::nullopt, QUuid id = QUuid::createUuid()) {
    return GroupWire{GroupWire::Text{id, body, sentAt.value_or(now()), ttl}};
  }

  // Takes nothing; returns the group's messages that have a sender, in date order.
  std::vector<std::shared_ptr<ChatMessage>> received() const {
    std::vector<std::shared_ptr<ChatMessage>> out;
    for (const auto& message : group->sortedMessages()) {
      if (message->senderID()) out.push_back(message);
    }
    return out;
  }
  // Takes a member; returns the next index this device's chain for it expects.
  std::uint32_t chainOf(const Person& person) const {
    // Reads the stored session, not one in memory, so it shows what was really kept. It throws if
    // the current epoch has no receiving chain for the person, for example after the member left.
    return sessionOf(*group).current.receiving.at(person.id).next;
  }
  // Seen events are looked up in the store, while rejected ones are kept by the messenger itself.
  // An event can be in both, in one or in neither, and the tests tell these outcomes apart.
  bool isSeen(const std::string& id) const {
    return messenger->context.fetchUnique<SeenEvent>(id) != nullptr;
  }
  bool isRejected(const std::string& id) const { return messenger->rejected.contains(id); }
  // A group without an entry gives an empty list, so a test need not care whether the entry was
  // never made or is empty.
  std::vector<QUuid> waitingReceipts() const {
    const auto found = messenger->waitingReceipts.find(group->id());
    return found == messenger->waitingReceipts.end() ? std::vector<QUuid>{} : found->second;
  }

  // The number passed in also decides the name: the notices expected below call Bo "member 3".
  Person me = makePerson(1);
  Person ana = makePerson(2);
  Person bo = makePerson(3);
  std::shared_ptr<ChatGroup> group;
  // Both senders are empty until joinGroup() or leadGroup() fills them.
  GroupSender fromAna;
  GroupSender fromBo;
  std::vector<QUuid> notified;
  bool failNotification = false;
};

// An acceptable offer of a file of `size` bytes whose one part is a single byte.
FileOffer offerOf(std::int64_t size, Date sentAt) {
  FileOffer offer;
  offer.id = QUuid::createUuid();
  // The folder part is there on purpose: the stored name must not contain a slash.
  offer.name = "../report.pdf";
  offer.type = "com.adobe.pdf";
  offer.size = size;
  offer.key = Bytes(32, 7);
  // Upper case on purpose, so that a test can see the hash stored in lower case.
  offer.sha256 = std::string(64, 'A');
  // The part's single byte need not match `size`, which lets tests declare large files without
  // making any. The choice between waiting and downloading follows the declared size.
  offer.parts = {FilePart{std::string(64, 'b'), 1}};
  offer.servers = {"https://files.example.com"};
  offer.sentAt = sentAt;
  return offer;
}

TEST_F(GroupReceiveTest, ATextIsStoredWithItsSenderDatedNoLaterThanNowAndCut) {
  joinGroup();
  // A timer of the group gives no expiry to a text that carries none.
  group->setDisappearAfter(30);
  messenger->context.save();
  struct Case {
    const char* what;
    GroupWire wire;
    std::string body;
    Date date;
    std::optional<Date> expiresAt;
  };
  std::string longBody;
  // The input is 40,000 bytes and the expected cut 32,760 bytes, so a cut that counted bytes as
  // characters, or split one in two, would fail the comparison.
  for (int i = 0; i < 20000; ++i) longBody += "\u00e9";
  std::string cut;
  for (int i = 0; i < 16380; ++i) cut += "\u00e9";
  // A future date is pulled back to now and a past one is kept. A time to live of 3 is raised to 5
  // seconds, while 60 stays as it is.
  const std::vector<Case> cases = {
      {"from the future", text("a", now() + 1h), "a", now(), std::nullopt},
      {"from the past", text("b", now() - 1h), "b", now() - 1h, std::nullopt},
      {"a short time to live", text("c", std::nullopt, 3), "c", now(), now() + Seconds(5)},
      {"a time to live", text("d", std::nullopt, 60), "d", now(), now() + Seconds(60)},
  };
  // Every case adds one unread message and one chain step, so after case i both counts are i + 1:
  // the first case leaves 1, the fourth 4.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const NostrEvent event = send(fromAna, c.wire);
    const auto message = messenger->messageWithID(std::get<GroupWire::Text>(c.wire.value).id);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->body(), c.body);
    EXPECT_EQ(message->date(), c.date);
    EXPECT_EQ(message->expiresAt(), c.expiresAt);
    EXPECT_FALSE(message->outgoing());
    EXPECT_EQ(message->status(), MessageStatus::received);
    EXPECT_EQ(message->senderID(), ana.id);
    EXPECT_EQ(message->senderName(), ana.name);
    EXPECT_TRUE(message->deliveredTo().empty());
    EXPECT_EQ(message->group(), group);
    EXPECT_EQ(group->unreadCount(), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(notified.back(), message->id());
    EXPECT_EQ(waitingReceipts().back(), message->id());
    EXPECT_TRUE(isSeen(event.id));
    EXPECT_EQ(chainOf(ana), i + 1);
  }
  EXPECT_EQ(group->lastActivity(), now());
  // Nothing is left unsaved, so handling an event saves its own work and callers need not.
  EXPECT_FALSE(messenger->context.hasChanges());

  // Too long for one envelope, but another version might send it: 20,000 characters of two
  // bytes each keep their first 16,380 characters.
  const GroupWire tooLong = text(longBody);
  // Applied directly, without an event, so Ana's chain does not move and her session still matches
  // this device's for the check below.
  messenger->applyGroupWire(tooLong, ana.member(), group);
  const auto message = messenger->messageWithID(std::get<GroupWire::Text>(tooLong.value).id);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->body(), cut);
  // The window of the sender's mailboxes moved on with the last message, past what was routed
  // before it came.
  GroupSession ahead = fromAna.session;
  std::string sixthNext;
  for (int i = 0; i < 6; ++i) sixthNext = ahead.seal(text("e").json()).mailbox;
  EXPECT_TRUE(messenger->groupAddressMap.contains(sixthNext));
}

TEST_F(GroupReceiveTest, ASecondCopyOfATextAddsNothingButItsEventStillMovesTheChain) {
  joinGroup();
  const GroupWire wire = text("once");
  send(fromAna, wire);
  // The same text is sealed again, which gives a new event on the next chain step. The copy is
  // recognised by the text's id, not by the event's.
  const NostrEvent again = send(fromAna, wire);
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(group->unreadCount(), 1);
  EXPECT_EQ(notified.size(), 1u);
  EXPECT_EQ(waitingReceipts().size(), 1u);
  EXPECT_EQ(chainOf(ana), 2u);
  EXPECT_TRUE(isSeen(again.id));
}

TEST_F(GroupReceiveTest, AFileOfferWaitsOrDownloadsByItsDeclaredSize) {
  joinGroup();
  FileOffer refused = offerOf(1000, now());
  // One server address without https is enough for the whole offer to be dropped, with no
  // placeholder left behind.
  refused.servers = {"http://files.example.com"};
  send(fromAna, GroupWire{GroupWire::File{refused}});
  EXPECT_TRUE(received().empty());

  struct Case {
    std::int64_t autoDownloadMB;
    std::int64_t size;
    FileState state;
  };
  // The limit is inclusive and counts a megabyte as 1,048,576 bytes: 10 of them are 10,485,760,
  // which downloads, and one byte more waits. A setting of 0 still lets an empty file through.
  const std::vector<Case> cases = {
      {10, 10'485'760, FileState::downloading},
      {10, 10'485'761, FileState::waiting},
      {0, 0, FileState::downloading},
      {0, 1, FileState::waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.autoDownloadMB) + " MB, " + std::to_string(c.size) + " bytes");
    rig.settings.setAutoDownloadMB(c.autoDownloadMB);
    const FileOffer offer = offerOf(c.size, now() + 1h);
    send(fromBo, GroupWire{GroupWire::File{offer}});
    const auto message = messenger->messageWithID(offer.id);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fileState(), c.state);
  }

  rig.settings.setAutoDownloadMB(0);
  FileOffer offer = offerOf(5, now() - 1h);
  offer.ttl = 2;
  send(fromBo, GroupWire{GroupWire::File{offer}});
  send(fromBo, GroupWire{GroupWire::File{offer}});
  const auto message = messenger->messageWithID(offer.id);
  ASSERT_TRUE(message);
  // Four cases and this offer make five. Neither the refused offer nor the second copy of this one
  // adds a message.
  EXPECT_EQ(received().size(), cases.size() + 1);
  EXPECT_EQ(message->date(), now() - 1h);
  // The time to live of 2 is raised to 5 seconds and runs from arrival. Counted from the sent date
  // an hour ago, the message would have expired already.
  EXPECT_EQ(message->expiresAt(), now() + Seconds(5));
  EXPECT_EQ(message->senderID(), bo.id);
  const std::optional<FileAttachment> file = message->file();
  ASSERT_TRUE(file);
  EXPECT_EQ(message->body(), file->name);
  EXPECT_EQ(file->name.find('/'), std::string::npos);
  // Hashes are kept as the file servers name blobs.
  EXPECT_EQ(file->sha256, std::string(64, 'a'));
  EXPECT_EQ(file->key, offer.key);
  EXPECT_EQ(file->parts, offer.parts);
  EXPECT_EQ(file->servers, offer.servers);
  EXPECT_EQ(file->upload, UploadProgress{});
}

TEST_F(GroupReceiveTest, AnOutgoingMessageIsDeliveredOnceEveryOtherMemberConfirmedIt) {
  joinGroup();
  // Messages made here have no sender, even the incoming one, so received() leaves them out and
  // can be checked for emptiness at the end.
  auto outgoing = [&](const std::shared_ptr<ChatGroup>& owner, bool isOutgoing) {
    auto message = ChatMessage::create(QUuid::createUuid(), "hi", isOutgoing, now(),
                                       isOutgoing ? MessageStatus::sent : MessageStatus::received);
    message->setGroup(owner);
    messenger->context.insert(message);
    messenger->context.save();
    return message;
  };
  const auto mine = outgoing(group, true);
  const auto incoming = outgoing(group, false);
  // Ana and Bo are members of this group too, so a receipt from Ana must be matched by group as
  // well as by message id.
  const auto otherGroup = memberGroup(me, OtherMember{ana, nullptr}, {bo});
  const auto elsewhere = outgoing(otherGroup, true);

  // Only the first 500 ids of a receipt are looked at (600 ids do not fit one envelope of this
  // version; another might send them).
  std::vector<QUuid> ids(600);
  for (QUuid& id : ids) id = QUuid::createUuid();
  // Index 550 lies past the limit and is ignored. Index 499, used next, is the last one looked at.
  ids[550] = mine->id();
  messenger->applyGroupWire(GroupWire{GroupWire::Receipt{ids}}, ana.member(), group);
  EXPECT_TRUE(mine->deliveredTo().empty());
  ids[499] = mine->id();
  messenger->applyGroupWire(GroupWire{GroupWire::Receipt{ids}}, ana.member(), group);
  EXPECT_EQ(mine->deliveredTo(), std::vector<QUuid>{ana.id});

  // Ana has confirmed `mine` before, so her id must not be added twice. The other two ids belong
  // to an incoming message and to another group, and both stay untouched.
  send(fromAna, GroupWire{GroupWire::Receipt{{mine->id(), incoming->id(), elsewhere->id()}}});
  EXPECT_EQ(mine->deliveredTo(), std::vector<QUuid>{ana.id});
  EXPECT_EQ(mine->status(), MessageStatus::sent);
  EXPECT_TRUE(incoming->deliveredTo().empty());
  EXPECT_EQ(incoming->status(), MessageStatus::received);
  EXPECT_TRUE(elsewhere->deliveredTo().empty());
  EXPECT_EQ(elsewhere->status(), MessageStatus::sent);

  // The group has two other members, so Bo's receipt completes the set and the status changes only
  // now. This device's own member is not waited for.
  send(fromBo, GroupWire{GroupWire::Receipt{{mine->id()}}});
  EXPECT_EQ(mine->deliveredTo(), (std::vector<QUuid>{ana.id, bo.id}));
  EXPECT_EQ(mine->status(), MessageStatus::delivered);
  EXPECT_FALSE(messenger->context.hasChanges());
  // A receipt is no message of its own.
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(group->unreadCount(), 0);
}

TEST_F(GroupReceiveTest, OnlyTheCreatorMemberRenamesTheGroupOrSetsItsTimer) {
  joinGroup();
  const std::string hundred(100, 'x');
  struct Case {
    const char* what;
    // A pointer, so that all cases share one sender whose chain moves on. Copies would seal again
    // from the same step.
    GroupSender* sender;
    GroupWire wire;
    std::string name;
    std::optional<std::int64_t> timer;
  };
  // The cases build on each other in this order: a refused change must leave the value of the case
  // before it. After Ana's "Climbing", Bo's "Mine" and the blank name both still expect
  // "Climbing".
  const std::vector<Case> cases = {
      {"rename by the creator", &fromAna, GroupWire{GroupWire::Rename{"Climbing"}}, "Climbing",
       std::nullopt},
      {"rename by a member", &fromBo, GroupWire{GroupWire::Rename{"Mine"}}, "Climbing",
       std::nullopt},
      {"a blank name", &fromAna, GroupWire{GroupWire::Rename{"   "}}, "Climbing", std::nullopt},
      {"a long name", &fromAna, GroupWire{GroupWire::Rename{hundred}}, hundred.substr(0, 64),
       std::nullopt},
      {"a timer of 3", &fromAna, GroupWire{GroupWire::SetTimer{3}}, hundred.substr(0, 64), 5},
      {"a timer by a member", &fromBo, GroupWire{GroupWire::SetTimer{3600}}, hundred.substr(0, 64),
       5},
      {"a timer of 60", &fromAna, GroupWire{GroupWire::SetTimer{60}}, hundred.substr(0, 64), 60},
      {"a timer of 0", &fromAna, GroupWire{GroupWire::SetTimer{0}}, hundred.substr(0, 64), 5},
      {"no timer", &fromAna, GroupWire{GroupWire::SetTimer{std::nullopt}}, hundred.substr(0, 64),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    send(*c.sender, c.wire);
    EXPECT_EQ(group->name(), c.name);
    EXPECT_EQ(group->disappearAfter(), c.timer);
  }
  EXPECT_TRUE(received().empty());
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST_F(GroupReceiveTest, ALeavingMemberIsOnlyNoticedOnAMembersDevice) {
  joinGroup();
  const GroupSession before = sessionOf(*group);
  send(fromBo, GroupWire{GroupWire::Left{}});
  EXPECT_EQ(noticesOf(*group), std::vector<std::string>{"member 3 left the group."});
  // A member's device keeps Bo in the epoch. Making an epoch without him is left to the creator's
  // device, as the next test shows.
  EXPECT_EQ(sessionOf(*group).current.members, before.current.members);
  EXPECT_EQ(group->unreadCount(), 0);
}

TEST_F(GroupReceiveTest, ALeavingMemberLeavesTheRosterAndTheNextEpochOnTheCreatorsDevice) {
  leadGroup();
  send(fromAna, text("hello"));
  EXPECT_EQ(group->messagesThisEpoch(), 1);

  send(fromBo, GroupWire{GroupWire::Left{}});
  // Looks at the first notice only, since starting the next epoch may add notices of its own.
  EXPECT_EQ(noticesOf(*group).front(), "member 3 left the group.");
  const GroupRoster roster = openGroupRoster(*group);
  EXPECT_FALSE(roster.contacts.contains(bo.id));
  EXPECT_TRUE(roster.contacts.contains(ana.id));
  const GroupSession session = sessionOf(*group);
  EXPECT_EQ(session.current.number, 2u);
  EXPECT_TRUE(session.current.member(ana.id));
  EXPECT_FALSE(session.current.member(bo.id));

  // A member no longer in the current epoch is only noticed.
  const std::size_t notices = noticesOf(*group).size();
  // Handed in directly because epoch 2 has no chain for Bo to seal on. One more notice appears,
  // but the epoch stays at 2 instead of moving to 3.
  messenger->applyGroupWire(GroupWire{GroupWire::Left{}}, bo.member(), group);
  EXPECT_EQ(noticesOf(*group).size(), notices + 1);
  EXPECT_EQ(sessionOf(*group).current.number, 2u);
}

TEST_F(GroupReceiveTest, ABlockedMembersTextIsNeverStoredButItsChainMoves) {
  joinGroup();
  group->setBlockedMembers({bo.id});
  messenger->context.save();
  const NostrEvent event = send(fromBo, text("you won't see this"));
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(group->unreadCount(), 0);
  EXPECT_TRUE(notified.empty());
  EXPECT_EQ(chainOf(bo), 1u);
  EXPECT_TRUE(isSeen(event.id));

  group->setBlockedMembers({});
  messenger->context.save();
  // Nothing was held for the blocked text, so neither the replay nor a second delivery of its
  // event, already marked as seen, brings it back after unblocking.
  messenger->replayHeldGroupEvents();
  deliver(event);
  EXPECT_TRUE(received().empty());
  send(fromBo, text("now you do"));
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(GroupReceiveTest, UnknownContentIsHeldAndAppliedOnceThisVersionKnowsIt) {
  joinGroup();
  // The content can't be read, so no time to live of its own is known and the placeholder takes
  // the group's timer. A readable text, by contrast, ignores that timer.
  group->setDisappearAfter(60);
  messenger->context.save();
  const std::string unknown = R"({"poll":{"question":"Lunch?"}})";
  deliver(seal(fromAna, bytesOf(unknown)));
  ASSERT_EQ(received().size(), 1u);
  const auto placeholder = received().front();
  EXPECT_EQ(placeholder->body(), "This message needs a newer version of Ruvo.");
  // The raw bytes are kept sealed and unchanged, because a later replay has to parse them again
  // from the start.
  EXPECT_EQ(SealedBox::open(*placeholder->sealedUnsupported()), bytesOf(unknown));
  EXPECT_EQ(placeholder->senderID(), ana.id);
  EXPECT_EQ(placeholder->senderName(), ana.name);
  EXPECT_EQ(placeholder->expiresAt(), now() + Seconds(60));
  EXPECT_EQ(group->unreadCount(), 1);
  EXPECT_EQ(notified.size(), 1u);

  // Still unknown: the placeholder stays.
  messenger->replayHeldGroupEvents();
  EXPECT_EQ(received(), std::vector{placeholder});
  EXPECT_EQ(group->unreadCount(), 1);

  // A version that knows the case: the content replaces its placeholder.
  const GroupWire known = text("Lunch at noon", now() - 1h);
  // Swapping the held bytes for a known case stands in for an update of the app.
  placeholder->setSealedUnsupported(SealedBox::seal(known.json()));
  messenger->context.save();
  messenger->replayHeldGroupEvents();
  ASSERT_EQ(received().size(), 1u);
  EXPECT_FALSE(received().front()->isUnsupported());
  EXPECT_EQ(received().front()->body(), "Lunch at noon");
  EXPECT_EQ(received().front()->senderID(), ana.id);
  // The placeholder was already counted as unread, so replacing it keeps the count at 1. The user
  // is notified a second time, as the real content is new to them.
  EXPECT_EQ(group->unreadCount(), 1);
  EXPECT_EQ(notified.size(), 2u);
  EXPECT_FALSE(messenger->context.hasChanges());
}

TEST_F(GroupReceiveTest, ReplaySkipsGroupsThatTakeNoEventsAndBlockedMembers) {
  joinGroup();
  auto hold = [&](const std::shared_ptr<ChatGroup>& owner, const Person& sender) {
    // The held content is a text this version can read, so only the skipping rules keep it from
    // being applied.
    messenger->storeUnsupportedGroupMessage(text("held").json(), sender.member(), owner);
    messenger->context.save();
  };
  const auto left = memberGroup(me, OtherMember{ana, nullptr}, {bo}, ChatGroup::State::left);
  hold(left, ana);
  // Held before Bo is blocked, as the block must stop the replay and not the storing.
  hold(group, bo);
  group->setBlockedMembers({bo.id});
  messenger->context.save();

  messenger->replayHeldGroupEvents();
  for (const auto& owner : {left, group}) {
    ASSERT_EQ(owner->messages().size(), 1u);
    EXPECT_TRUE(owner->messages().front()->isUnsupported());
    EXPECT_EQ(owner->unreadCount(), 1);
  }

  // Kept, so that it is applied once the member is unblocked.
  group->setBlockedMembers({});
  messenger->context.save();
  messenger->replayHeldGroupEvents();
  ASSERT_EQ(group->messages().size(), 1u);
  EXPECT_EQ(group->messages().front()->body(), "held");
}

TEST_F(GroupReceiveTest, AReplayThatFailsKeepsItsPlaceholderAndNothingOfTheContent) {
  joinGroup();
  messenger->storeUnsupportedGroupMessage(text("held").json(), ana.member(), group);
  messenger->context.save();
  failNotification = true;
  // The hook throws once the text has been applied, so the replay must undo the text and bring the
  // placeholder back. The save that follows would expose anything left over.
  messenger->replayHeldGroupEvents();
  messenger->context.save();
  ASSERT_EQ(received().size(), 1u);
  EXPECT_TRUE(received().front()->isUnsupported());
  EXPECT_EQ(group->unreadCount(), 1);
  EXPECT_EQ(waitingReceipts().size(), 1u);

  failNotification = false;
  messenger->replayHeldGroupEvents();
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received().front()->body(), "held");
}

TEST_F(GroupReceiveTest, WithoutTheStorageKeyNothingOfAnEventIsKeptAndItComesAgainInFull) {
  joinGroup();
  const std::optional<Bytes> sessionBefore = group->sealedSession();
  const GroupWire wire = text("later");
  const NostrEvent event = seal(fromAna, wire);
  // Routed by hand instead of through deliver(), which opens the session itself and would use up a
  // key request that the count below relies on.
  messenger->updateGroupAddresses(sessionOf(*group), group->id());
  // The key serves opening and storing the session, then goes away while the text is stored.
  const int requestsBefore = keyRequests;
  // Two more requests succeed and the third fails. If 7 had been made so far, 8 and 9 get the key
  // and 10 does not. The check for three requests proves that the failure struck at the intended
  // step.
  lockAfter = keyRequests + 2;
  messenger->handleIncomingEvent(event);
  lockAfter.reset();
  EXPECT_EQ(keyRequests, requestsBefore + 3);
  EXPECT_TRUE(received().empty());
  // The session was already stored when the key went away, so this shows that step undone too. Had
  // the chain stayed advanced, the same event could not be opened again.
  EXPECT_EQ(group->sealedSession(), sessionBefore);
  EXPECT_FALSE(isSeen(event.id));
  EXPECT_FALSE(isRejected(event.id));
  EXPECT_EQ(group->unreadCount(), 0);
  EXPECT_TRUE(waitingReceipts().empty());
  EXPECT_FALSE(messenger->context.hasChanges());

  deliver(event);
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received().front()->body(), "later");
  EXPECT_TRUE(isSeen(event.id));
  // One step, not two: the failed attempt left no mark on the chain.
  EXPECT_EQ(chainOf(ana), 1u);
}

TEST_F(GroupReceiveTest, AnyOtherErrorKeepsTheChainSeenAndRejectionButNoContent) {
  joinGroup();
  failNotification = true;
  const NostrEvent event = send(fromAna, text("lost"));
  failNotification = false;
  // An unrelated save stores nothing of the message either.
  messenger->context.save();
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(group->unreadCount(), 0);
  EXPECT_TRUE(waitingReceipts().empty());
  // Unlike a missing key, this error keeps the advanced session. The event counts as dealt with
  // and its text is given up, while the chain stays in step with the sender.
  EXPECT_EQ(chainOf(ana), 1u);
  EXPECT_TRUE(isSeen(event.id));
  EXPECT_TRUE(isRejected(event.id));

  // The chain moved on, so the sender's next message opens.
  send(fromAna, text("kept"));
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(received().front()->body(), "kept");
  EXPECT_EQ(chainOf(ana), 2u);
}

TEST_F(GroupReceiveTest, EventsThatDoNotReachOpeningLeaveNoTraceAndForgeriesAreRejected) {
  joinGroup(ChatGroup::State::joining);
  // Ana's own chain moves here although this device ignores the event. Her genuine message below
  // is therefore her second step, and it must open with the first one skipped.
  const NostrEvent early = seal(fromAna, text("too early"));
  deliver(early);
  EXPECT_FALSE(isSeen(early.id));
  EXPECT_FALSE(isRejected(early.id));
  EXPECT_EQ(chainOf(ana), 0u);

  group->setStateRaw("active");
  messenger->context.save();
  // Another member's seal under Ana's mailbox does not open.
  GroupSender impostor = fromBo;
  NostrEvent forged = seal(impostor, text("forged"));
  const NostrEvent genuine = seal(fromAna, text("genuine"));
  // The tags carry Ana's mailbox, which leads the event to her chain. Changing them breaks the old
  // id and signature, so the event is signed again and fails at opening rather than at the
  // signature check.
  forged.tags = genuine.tags;
  forged = NostrEvent::sign(SchnorrKey::fromSeed(Bytes(32, 9)), forged.created_at, forged.kind,
                            forged.tags, forged.content);
  deliver(forged);
  EXPECT_TRUE(isRejected(forged.id));
  EXPECT_FALSE(isSeen(forged.id));
  // A failed opening must not use up a step, or Ana's genuine message to the same mailbox would be
  // lost.
  EXPECT_EQ(chainOf(ana), 0u);
  deliver(genuine);
  EXPECT_EQ(received().size(), 1u);
}

}  // namespace
}  // namespace ruvo::test
