// Sending into a group (texts, files, timer, name) and the actions on a group: leaving, deleting,
// marking read, blocking and removing members.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "crypto/CryptoError.hpp"
#include "files/FileTransfer.hpp"
#include "groups/GroupError.hpp"
#include "groups/messenger/GroupMessengerSupport.hpp"
#include "messenger/FileTestSupport.hpp"
#include "model/GroupJoin.hpp"
#include "model/SealedBox.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using ErrorCase = GroupError::Case;

// Takes an action; returns the GroupError case it threw, or nothing when it threw none.
std::optional<ErrorCase> broadcastErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const GroupError& error) {
    return error.errorCase();
  }
  return std::nullopt;
}

class GroupBroadcastTest : public GroupMessengerTest {
 protected:
  void SetUp() override {
    GroupMessengerTest::SetUp();
    messenger->blobStore = servers.factory();
    rig.settings.setFileServers({"https://files1.example.com"});
  }

  // Takes nothing; returns an active group made on this device with Bo as the other member,
  // whose session the test can read with `reader`.
  std::shared_ptr<ChatGroup> ownGroup() {
    bo = contact("Bo");
    auto group = creatorGroup(me, {{other, bo}});
    useEpoch(*group, {me, other});
    return group;
  }

  // Takes a group and its people; gives it a session over a fresh epoch 1 of them, and `reader`
  // the session of `other` over the same epoch. Saved.
  void useEpoch(ChatGroup& group, const std::vector<Person>& people) {
    const GroupEpoch epoch = makeEpoch(1, people, true);
    storeGroupSession(group, sessionFor(group.id(), me, epoch));
    reader = sessionFor(group.id(), other, epoch);
    messenger->context.save();
  }

  // Takes a queued group item and the index it was sealed at; returns the group message it
  // carries, opened by another member.
  GroupWire opened(const OutboxItem& item, std::uint32_t index) {
    const NostrEvent event = eventOf(item);
    const auto envelope = base64Decode(event.content);
    EXPECT_TRUE(envelope.has_value());
    const std::string mailbox = event.firstTagValue("p").value_or("");
    const auto message = reader.open(envelope.value_or(Bytes{}), {1, me.id, index}, mailbox);
    return GroupWire::fromJsonBytes(message.plaintext);
  }

  // Takes a group; returns its newest message.
  static std::shared_ptr<ChatMessage> newest(const ChatGroup& group) {
    const auto messages = group.messages();
    return messages.empty() ? nullptr : messages.back();
  }

  Person me = makePerson(1);
  Person other = makePerson(2);
  std::shared_ptr<Contact> bo;
  GroupSession reader;
  FakeServers servers;
};

TEST_F(GroupBroadcastTest, ATextIsSealedIntoAOneTimeSignedEventForTheEpoch) {
  auto group = ownGroup();
  rig.settings.setProxyMode(AppSettings::ProxyMode::builtInTor);
  const Date now = messenger->currentDate();
  const double nowSeconds = secondsSince1970(now);

  messenger->sendGroupText("  hello \n", group);
  messenger->sendGroupText("again", group);

  const auto items = groupItems();
  ASSERT_EQ(items.size(), 2u);
  std::set<std::string> pubkeys;
  const std::vector<std::string> bodies = {"hello", "again"};
  const auto messages = group->sortedMessages();
  ASSERT_EQ(messages.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const OutboxItem& item = *items[i];
    const NostrEvent event = eventOf(item);
    EXPECT_TRUE(event.verify());
    EXPECT_EQ(event.kind, 1059);
    ASSERT_EQ(event.tags.size(), 2u);
    EXPECT_EQ(event.tags[0].size(), 2u);
    EXPECT_EQ(event.tags[0][0], "p");
    EXPECT_EQ(event.tags[0][1].size(), 64u);
    EXPECT_EQ(
        event.tags[1],
        (std::vector<std::string>{
            "expiration", std::to_string(static_cast<std::int64_t>(nowSeconds + 14 * 86400))}));
    EXPECT_GE(event.created_at, static_cast<std::int64_t>(nowSeconds) - 172800);
    EXPECT_LE(event.created_at, static_cast<std::int64_t>(nowSeconds));
    EXPECT_NE(event.pubkey, event.tags[0][1]);
    pubkeys.insert(event.pubkey);

    EXPECT_EQ(item.relays(), std::vector<std::string>{testRelay});
    EXPECT_EQ(item.isolation(),
              "group-" + group->id().toString(QUuid::WithoutBraces).toUpper().toStdString());
    const auto& message = messages[i];
    EXPECT_EQ(item.messageID(), message->id());
    EXPECT_EQ(message->body(), bodies[i]);
    EXPECT_EQ(message->senderID(), me.id);
    EXPECT_TRUE(message->outgoing());
    EXPECT_EQ(message->status(), ChatMessage::Status::sending);
    EXPECT_FALSE(message->expiresAt());

    const GroupWire wire = opened(item, i);
    const auto* text = std::get_if<GroupWire::Text>(&wire.value);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->id, message->id());
    EXPECT_EQ(text->body, bodies[i]);
    EXPECT_FALSE(text->ttl);
  }
  EXPECT_EQ(pubkeys.size(), 2u);
  // Every broadcast on the creator's device counts toward the rekey; the chain moved on twice.
  EXPECT_EQ(group->messagesThisEpoch(), 2);
  EXPECT_EQ(sessionOf(*group).current.sendIndex, 2u);
  EXPECT_EQ(group->lastActivity(), now);

  // On the direct route every group shares the connections.
  rig.settings.setProxyMode(AppSettings::ProxyMode::direct);
  messenger->broadcastToGroup(GroupWire{GroupWire::Left{}}, group, std::nullopt);
  ASSERT_EQ(groupItems().size(), 3u);
  EXPECT_EQ(groupItems().back()->isolation(), "shared");
  EXPECT_FALSE(groupItems().back()->messageID());
}

TEST_F(GroupBroadcastTest, AMemberSendsWithoutCountingAndRefusalsKeepTheSession) {
  bo = contact("Bo");
  auto group = memberGroup(me, {other, bo});
  useEpoch(*group, {other, me});
  messenger->sendGroupText("hi", group);
  EXPECT_EQ(groupItems().size(), 1u);
  EXPECT_EQ(group->messagesThisEpoch(), 0);

  // Joining: the session must stay byte for byte as it was.
  group->setStateRaw(rawValue(ChatGroup::State::joining));
  const auto before = group->sealedSession();
  EXPECT_EQ(broadcastErrorOf([&] {
              messenger->broadcastToGroup(GroupWire{GroupWire::Left{}}, group, std::nullopt);
            }),
            ErrorCase::notAllowed);
  EXPECT_EQ(group->sealedSession(), before);

  // Without a session nothing can be sealed.
  group->setStateRaw(rawValue(ChatGroup::State::active));
  group->setSealedSession(std::nullopt);
  EXPECT_EQ(broadcastErrorOf([&] {
              messenger->broadcastToGroup(GroupWire{GroupWire::Left{}}, group, std::nullopt);
            }),
            ErrorCase::notAllowed);
  EXPECT_EQ(groupItems().size(), 1u);
}

TEST_F(GroupBroadcastTest, ATextTooLongForTheEnvelopeFailsVisiblyAndKeepsTheChain) {
  auto group = ownGroup();
  const auto before = group->sealedSession();
  EXPECT_EQ(cryptoErrorOf([&] { messenger->sendGroupText(std::string(12000, 'x'), group); }),
            CryptoError::Case::messageTooLarge);
  EXPECT_EQ(group->sealedSession(), before);
  EXPECT_EQ(group->messagesThisEpoch(), 0);
  EXPECT_TRUE(groupItems().empty());
  // Nothing would ever publish it: it shows failed instead of "sending" for ever.
  ASSERT_EQ(group->messages().size(), 1u);
  const auto failed = newest(*group);
  EXPECT_EQ(failed->status(), ChatMessage::Status::failed);

  // Once it can be sealed (here: shortened), a retry seals it anew under the same id.
  failed->setSealedBody(SealedBox::sealText("shorter"));
  messenger->retryMessage(failed);
  EXPECT_EQ(failed->status(), ChatMessage::Status::sending);
  ASSERT_EQ(groupItems().size(), 1u);
  EXPECT_EQ(groupItems()[0]->messageID(), failed->id());
  const GroupWire sent = opened(*groupItems()[0], 0);
  ASSERT_TRUE(std::holds_alternative<GroupWire::Text>(sent.value));
  EXPECT_EQ(std::get<GroupWire::Text>(sent.value).id, failed->id());
  EXPECT_EQ(std::get<GroupWire::Text>(sent.value).body, "shorter");
}

TEST_F(GroupBroadcastTest, AnAdvancedSessionThatCannotBeStoredPublishesNothing) {
  auto group = ownGroup();
  const auto before = group->sealedSession();
  // The session opens; sealing the advanced one back finds the vault locked.
  lockAfter = keyRequests + 1;
  EXPECT_THROW(messenger->broadcastToGroup(GroupWire{GroupWire::Left{}}, group, std::nullopt),
               VaultError);
  lockAfter.reset();
  EXPECT_EQ(group->sealedSession(), before);
  EXPECT_EQ(group->messagesThisEpoch(), 0);
  EXPECT_TRUE(groupItems().empty());

  // The position that was never published is used by the next message.
  messenger->broadcastToGroup(GroupWire{GroupWire::Left{}}, group, std::nullopt);
  ASSERT_EQ(groupItems().size(), 1u);
  EXPECT_EQ(opened(*groupItems()[0], 0), GroupWire{GroupWire::Left{}});
}

TEST_F(GroupBroadcastTest, BlankTextsAndGroupsThatCannotSend) {
  auto group = ownGroup();
  EXPECT_NO_THROW(messenger->sendGroupText(" \n\t  \n", group));
  EXPECT_TRUE(group->messages().empty());

  group->setStateRaw(rawValue(ChatGroup::State::left));
  EXPECT_NO_THROW(messenger->sendGroupText("hi", group));
  EXPECT_NO_THROW(messenger->sendGroupFileData(Bytes(10, 1), "a.bin", "public.data", group));
  EXPECT_TRUE(group->messages().empty());
  EXPECT_EQ(broadcastErrorOf([&] { messenger->setGroupTimer(60, group); }), ErrorCase::notAllowed);
  EXPECT_EQ(broadcastErrorOf([&] { messenger->renameGroup("New", group); }), ErrorCase::notAllowed);
  EXPECT_FALSE(group->disappearAfter());
  EXPECT_EQ(group->name(), "Friends");
  EXPECT_TRUE(groupItems().empty());

  // A member may send, but the timer and the name are the creator's.
  auto joined = memberGroup(makePerson(3), {other, bo});
  EXPECT_EQ(broadcastErrorOf([&] { messenger->setGroupTimer(60, joined); }), ErrorCase::notAllowed);
  EXPECT_EQ(broadcastErrorOf([&] { messenger->renameGroup("New", joined); }),
            ErrorCase::notAllowed);
}

TEST_F(GroupBroadcastTest, TheTimerIsToldToTheGroupAndAppliesToOwnMessages) {
  auto group = ownGroup();
  messenger->setGroupTimer(3600, group);
  EXPECT_EQ(group->disappearAfter(), 3600);
  messenger->sendGroupText("soon gone", group);
  messenger->setGroupTimer(std::nullopt, group);
  EXPECT_FALSE(group->disappearAfter());

  const auto items = groupItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(opened(*items[0], 0), GroupWire{GroupWire::SetTimer{3600}});
  const GroupWire text = opened(*items[1], 1);
  ASSERT_TRUE(std::holds_alternative<GroupWire::Text>(text.value));
  EXPECT_EQ(std::get<GroupWire::Text>(text.value).ttl, 3600);
  EXPECT_EQ(opened(*items[2], 2), GroupWire{GroupWire::SetTimer{std::nullopt}});
  const auto message = newest(*group);
  EXPECT_EQ(message->expiresAt(), message->date() + std::chrono::duration<double>(3600));
}

TEST_F(GroupBroadcastTest, ATimerIsClampedAsMembersClampItAndANegativeOneIsRefused) {
  auto group = ownGroup();
  messenger->setGroupTimer(1, group);
  EXPECT_EQ(group->disappearAfter(), 5);
  EXPECT_EQ(opened(*groupItems().back(), 0), GroupWire{GroupWire::SetTimer{5}});
  EXPECT_THROW(messenger->setGroupTimer(-1, group), std::invalid_argument);
  EXPECT_EQ(group->disappearAfter(), 5);
  EXPECT_EQ(groupItems().size(), 1u);
}

TEST_F(GroupBroadcastTest, RenamingCleansTheName) {
  auto group = ownGroup();
  struct Row {
    const char* what;
    std::string name;
    std::optional<std::string> cleaned;  // nothing: emptyName
  };
  const std::string zeroWidthSpace = "\u200B";
  const std::string family = "\U0001F469\u200D\U0001F4BB";  // joined by a zero-width joiner
  const std::vector<Row> rows = {
      {"three blanks", "   ", std::nullopt},
      {"only format characters", zeroWidthSpace + zeroWidthSpace, std::nullopt},
      {"trimmed", " \n Book club\t", "Book club"},
      {"cut to 64", std::string(100, 'a'), std::string(64, 'a')},
      {"joiner kept", family + " team", family + " team"},
  };
  std::uint32_t index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t before = groupItems().size();
    const auto error = broadcastErrorOf([&] { messenger->renameGroup(row.name, group); });
    if (!row.cleaned) {
      EXPECT_EQ(error, ErrorCase::emptyName);
      EXPECT_EQ(groupItems().size(), before);
      continue;
    }
    EXPECT_FALSE(error);
    EXPECT_EQ(group->name(), *row.cleaned);
    ASSERT_EQ(groupItems().size(), before + 1);
    EXPECT_EQ(opened(*groupItems().back(), index++), GroupWire{GroupWire::Rename{*row.cleaned}});
  }
}

// Wherever the storage key goes away in a rename or a timer change, what a later save keeps
// is the change exactly when its message was queued for the members.
TEST_F(GroupBroadcastTest, ANameOrTimerIsKeptOnlyWithItsMessageToTheMembers) {
  struct Row {
    const char* what;
    std::function<void(const std::shared_ptr<ChatGroup>&)> change;
    std::function<bool(const ChatGroup&)> changed;
    GroupWire told;
  };
  const std::vector<Row> rows = {
      {"rename", [this](const auto& group) { messenger->renameGroup("Book club", group); },
       [](const ChatGroup& group) { return group.name() == "Book club"; },
       GroupWire{GroupWire::Rename{"Book club"}}},
      {"timer", [this](const auto& group) { messenger->setGroupTimer(3600, group); },
       [](const ChatGroup& group) { return group.disappearAfter() == 3600; },
       GroupWire{GroupWire::SetTimer{3600}}},
  };
  for (const Row& row : rows) {
    int refused = 0;
    for (int allowed = 0;; ++allowed) {
      SCOPED_TRACE(::testing::Message() << row.what << " " << allowed);
      ASSERT_LT(allowed, 100);
      auto group = ownGroup();
      const std::size_t before = groupItems().size();
      lockAfter = keyRequests + allowed;
      bool threw = false;
      try {
        row.change(group);
      } catch (const std::exception&) {
        threw = true;
      }
      lockAfter.reset();
      messenger->context.save();
      const bool told = groupItems().size() > before;
      EXPECT_EQ(row.changed(*group), told);
      if (told) {
        EXPECT_EQ(opened(*groupItems().back(), 0), row.told);
      }
      if (!threw) break;
      ++refused;
    }
    EXPECT_GT(refused, 0);
  }
}

TEST_F(GroupBroadcastTest, AFileIsKeptUploadedAndOfferedToTheGroup) {
  auto group = ownGroup();
  group->setDisappearAfter(600);
  const Bytes largest(static_cast<std::size_t>(Messenger::largestFile), 7);
  messenger->sendGroupFileData(largest, "../big.bin", "application/octet-stream", group);
  // Sealing runs on a worker; its end starts the upload, which offers the file once the blob is
  // synced on another worker.
  ASSERT_TRUE(QTest::qWaitFor([&] { return messenger->attaching.empty(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return messenger->uploading.empty(); }, 20000));
  pump();
  const auto message = newest(*group);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->body(), "big.bin");
  EXPECT_EQ(message->senderID(), me.id);
  EXPECT_EQ(message->expiresAt(), message->date() + std::chrono::duration<double>(600));
  EXPECT_TRUE(fs::exists(FileTransfer::blobURL(message->id())));
  const auto file = message->file();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, Messenger::largestFile);
  EXPECT_EQ(file->name, "big.bin");
  EXPECT_EQ(file->type, "public.data");

  // Once on the servers, the offer goes to the group in the group's isolation.
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::sent);
  ASSERT_EQ(servers.made.size(), 1u);
  EXPECT_EQ(servers.made[0].isolation, messenger->groupIsolationKey(*group));
  ASSERT_EQ(groupItems().size(), 1u);
  EXPECT_EQ(groupItems()[0]->messageID(), message->id());
  const GroupWire wire = opened(*groupItems()[0], 0);
  const auto* offer = std::get_if<GroupWire::File>(&wire.value);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->offer.id, message->id());
  EXPECT_EQ(offer->offer.sha256, file->sha256);
  EXPECT_EQ(offer->offer.ttl, 600);

  using FileCase = Messenger::FileError::Case;
  try {
    messenger->sendGroupFileData(Bytes(largest.size() + 1, 7), "big", "public.data", group);
    ADD_FAILURE() << "accepted a file over the limit";
  } catch (const Messenger::FileError& error) {
    EXPECT_EQ(error.errorCase(), FileCase::tooLarge);
  }
  EXPECT_EQ(group->messages().size(), 1u);
}

TEST_F(GroupBroadcastTest, PickedFilesAreReadAsForAChat) {
  auto group = ownGroup();
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  const fs::path unknown = folder / "blob";
  {
    std::ofstream out(unknown, std::ios::binary);
    out << std::string("\x01\x02\xfe\xff\x00\x10", 6);
  }
  const fs::path pipe = folder / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  messenger->sendGroupFile(unknown.string(), group);
  const auto message = newest(*group);
  ASSERT_TRUE(message && message->file());
  EXPECT_EQ(message->file()->type, "public.data");
  EXPECT_EQ(message->body(), "blob");
  try {
    messenger->sendGroupFile(pipe.string(), group);
    ADD_FAILURE() << "read a pipe";
  } catch (const Messenger::FileError& error) {
    EXPECT_EQ(error.errorCase(), Messenger::FileError::Case::unreadable);
  }
  EXPECT_EQ(group->messages().size(), 1u);
}

TEST_F(GroupBroadcastTest, LeavingTellsWhoNeedsToKnow) {
  bo = contact("Bo");
  const OtherMember creator{other, bo};

  // A member of an active group: the group hears it, and the creator gets the member id.
  auto member = memberGroup(me, creator);
  useEpoch(*member, {other, me});
  messenger->leaveGroup(member);
  EXPECT_EQ(member->state(), ChatGroup::State::left);
  ASSERT_EQ(groupItems().size(), 1u);
  EXPECT_EQ(opened(*groupItems()[0], 0), GroupWire{GroupWire::Left{}});
  auto sent = sentTo(*bo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], WireMessage{(WireMessage::GroupLeave{member->id(), me.id})});

  // While joining there is no session yet: the id comes from the stored join.
  const QUuid joinID = QUuid::createUuid();
  auto joining = memberGroup(me, creator, {}, ChatGroup::State::joining);
  joining->setSealedSession(std::nullopt);
  joining->setSealedJoin(sealGroupJoin(GroupJoin{joinID, Bytes(32, 9), "me", {}, {}, {}}));
  messenger->leaveGroup(joining);
  EXPECT_EQ(joining->state(), ChatGroup::State::left);
  EXPECT_EQ(groupItems().size(), 1u);
  sent = sentTo(*bo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], WireMessage{(WireMessage::GroupLeave{joining->id(), joinID})});

  // The creator's own device tells only the group.
  auto own = creatorGroup(me, {{makePerson(4), bo}});
  messenger->leaveGroup(own);
  EXPECT_EQ(own->state(), ChatGroup::State::left);
  EXPECT_EQ(groupItems().size(), 2u);
  EXPECT_TRUE(sentTo(*bo).empty());

  // In any other state leaving changes nothing.
  for (const auto state : {ChatGroup::State::invited, ChatGroup::State::left,
                           ChatGroup::State::removed, ChatGroup::State::declined}) {
    SCOPED_TRACE(rawValue(state));
    auto group = memberGroup(me, creator, {}, state);
    const auto session = group->sealedSession();
    messenger->leaveGroup(group);
    EXPECT_EQ(group->state(), state);
    EXPECT_EQ(group->sealedSession(), session);
  }
  EXPECT_EQ(groupItems().size(), 2u);
  EXPECT_TRUE(sentTo(*bo).empty());
}

TEST_F(GroupBroadcastTest, DeletingRemovesLocalFilesButOnlyOwnServerCopies) {
  auto group = ownGroup();
  const std::string server = "https://files1.example.com";
  // Takes whether the file is this device's and a seed byte; returns a saved file message of
  // the group whose parts sit on the server, with its blob and part files 0 to 7 on disk.
  auto fileMessage = [&](bool outgoing, std::uint8_t seed) {
    FileAttachment file;
    file.name = "f.bin";
    file.type = "public.data";
    file.size = 10;
    file.key = Bytes(32, seed);
    file.parts = FilePart::parts(Bytes(100, seed));
    file.sha256 = file.parts[0].sha256;
    file.servers = {server};
    auto message =
        ChatMessage::create(QUuid::createUuid(), "f.bin", outgoing, messenger->currentDate(),
                            outgoing ? ChatMessage::Status::sent : ChatMessage::Status::received);
    message->setSealedFile(sealFileAttachment(file));
    message->setGroup(group);
    messenger->context.insert(message);
    fs::create_directories(FileTransfer::filesDirectory());
    writeFileAtomically(FileTransfer::blobURL(message->id()), Bytes(4, 1));
    for (int index = 0; index < 8; ++index) {
      writeFileAtomically(FileTransfer::partURL(message->id(), index), Bytes(4, 1));
    }
    return std::pair(message->id(), file.parts[0].sha256);
  };
  const auto [ownID, ownHash] = fileMessage(true, 1);
  const auto [theirID, theirHash] = fileMessage(false, 2);
  messenger->context.save();
  const QUuid groupID = group->id();

  messenger->deleteGroup(group);
  group.reset();
  EXPECT_TRUE(waitUntil([&] { return !servers.callsOf("delete").empty(); }));
  pump();
  const auto deletions = servers.callsOf("delete");
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].sha256, ownHash);
  EXPECT_NE(deletions[0].sha256, theirHash);
  for (const QUuid& id : {ownID, theirID}) {
    EXPECT_FALSE(fs::exists(FileTransfer::blobURL(id)));
    for (int index = 0; index < 8; ++index) {
      EXPECT_FALSE(fs::exists(FileTransfer::partURL(id, index)));
    }
    EXPECT_FALSE(messenger->messageWithID(id));
  }
  EXPECT_FALSE(messenger->groupWithID(groupID));
  EXPECT_FALSE(groupWithID(messenger->context, groupID));
}

TEST_F(GroupBroadcastTest, ReadBlockAndUnblockAreLocal) {
  auto group = ownGroup();
  group->setUnreadCount(3);
  messenger->markGroupRead(group);
  EXPECT_EQ(group->unreadCount(), 0);

  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  messenger->blockGroupMember(a, group);
  messenger->blockGroupMember(a, group);
  EXPECT_EQ(group->blockedMembers(), std::vector<QUuid>{a});
  messenger->unblockGroupMember(b, group);
  EXPECT_EQ(group->blockedMembers(), std::vector<QUuid>{a});
  group->setBlockedMembers({a, b, a});
  messenger->unblockGroupMember(a, group);
  EXPECT_EQ(group->blockedMembers(), std::vector<QUuid>{b});
  EXPECT_TRUE(groupItems().empty());
  EXPECT_TRUE(sentTo(*bo).empty());
}

TEST_F(GroupBroadcastTest, RemovingAMemberStartsAnEpochWithoutIt) {
  bo = contact("Bo");
  const Person third = makePerson(3);
  const Person stranger = makePerson(4);
  auto group = creatorGroup(me, {{other, bo}, {third, nullptr}, {stranger, nullptr}});

  EXPECT_EQ(broadcastErrorOf([&] { messenger->removeGroupMember(me.id, group); }),
            ErrorCase::notAllowed);
  auto joined = memberGroup(makePerson(5), {other, bo}, {third});
  EXPECT_EQ(broadcastErrorOf([&] { messenger->removeGroupMember(third.id, joined); }),
            ErrorCase::notAllowed);

  // A member with a known contact is told.
  messenger->removeGroupMember(other.id, group);
  auto sent = sentTo(*bo);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], WireMessage{WireMessage::GroupRemoved{group->id()}});
  EXPECT_FALSE(openGroupRoster(*group).contacts.contains(other.id));
  auto session = sessionOf(*group);
  EXPECT_EQ(session.current.number, 2u);
  EXPECT_FALSE(session.current.member(other.id));

  // One whose contact isn't known gets no notice, but the next epoch leaves it out all the same.
  messenger->removeGroupMember(stranger.id, group);
  for (const auto& message : sentTo(*bo)) {
    EXPECT_FALSE(std::holds_alternative<WireMessage::GroupRemoved>(message.value));
  }
  session = sessionOf(*group);
  EXPECT_EQ(session.current.number, 3u);
  std::vector<QUuid> ids;
  for (const auto& member : session.current.members) ids.push_back(member.id);
  EXPECT_EQ(ids, (std::vector<QUuid>{me.id, third.id}));
}

// Wherever in a removal the storage key goes away, the member is told only once the roster and
// the epoch without it are kept; before that it stays in the group and hears nothing.
TEST_F(GroupBroadcastTest, ARemovalCutOffByALockedKeyLeavesTheMemberInAndUntold) {
  bo = contact("Bo");
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    ASSERT_LT(allowed, 100);
    auto group = creatorGroup(me, {{other, bo}, {makePerson(3), nullptr}});
    const auto roster = group->sealedRoster();
    lockAfter = keyRequests + allowed;
    bool threw = false;
    try {
      messenger->removeGroupMember(other.id, group);
    } catch (const std::exception&) {
      threw = true;
    }
    lockAfter.reset();
    if (!threw) {
      // Kept without it from here on (the notice itself is not waited for).
      EXPECT_FALSE(sessionOf(*group).current.member(other.id));
      EXPECT_FALSE(openGroupRoster(*group).contacts.contains(other.id));
      break;
    }
    EXPECT_TRUE(sentTo(*bo).empty());
    EXPECT_EQ(group->sealedRoster(), roster);
    EXPECT_TRUE(openGroupRoster(*group).contacts.contains(other.id));
    EXPECT_TRUE(sessionOf(*group).current.member(other.id));
  }
}

}  // namespace
}  // namespace ruvo::test
