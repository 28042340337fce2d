#include <gtest/gtest.h>

#include <chrono>

#include "crypto/AddressBook.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "crypto/VaultError.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/TestStorageKey.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

const std::string ownRelay = "wss://mine.example.com";

// A connected contact of a messenger, and the messages it applies.
class Applying : public MessengerFixture {
 protected:
  void SetUp() override {
    MessengerFixture::SetUp();
    contact = addContact("New contact");
  }
  std::shared_ptr<Contact> addContact(const std::string& name,
                                      Contact::State state = Contact::State::connected) {
    auto made = Contact::create(name, state, {ownRelay});
    made->setTheirRelays({"wss://theirs.example.com"});
    made->setSealedAddresses(
        sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
    made = messenger->context.insert(made);
    messenger->context.save();
    return made;
  }

  void apply(WireMessage::Case value) { messenger->applyWireMessage(WireMessage{value}, contact); }
  WireMessage::Text text(std::string body, std::optional<std::int64_t> ttl = std::nullopt) {
    return WireMessage::Text{QUuid::createUuid(), std::move(body), now(), ttl};
  }
  std::shared_ptr<ChatMessage> outgoing(const std::shared_ptr<Contact>& owner,
                                        MessageStatus status = MessageStatus::sent) {
    auto message = ChatMessage::create(QUuid::createUuid(), "out", true, now(), status);
    message->setContact(owner);
    messenger->context.insert(message);
    return message;
  }
  bool waits(Messenger::Automatic kind) const {
    return messenger->waiting.contains({contact->id(), kind});
  }

  std::shared_ptr<Contact> contact;
};

TEST_F(Applying, AHelloNamesOnlyAContactStillCalledNewContact) {
  struct Case {
    std::string current;
    std::string sent;
    std::string expected;
  };
  const std::string longName(80, 'n');
  for (const Case& c : std::vector<Case>{{"New contact", " \tBo\u200B\n", "Bo"},
                                         {"New contact", " \u200B ", "New contact"},
                                         {"New contact", longName, std::string(64, 'n')},
                                         {"Ann", "Bo", "Ann"}}) {
    SCOPED_TRACE(c.current + " <- " + c.sent);
    contact->setName(c.current);
    apply(WireMessage::Hello{c.sent, {}});
    EXPECT_EQ(contact->name(), c.expected);
  }
}

TEST_F(Applying, RelayListsKeepOnlyPublicWssRelays) {
  struct Case {
    const char* what;
    std::vector<std::string> sent;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> before{"wss://theirs.example.com"};
  const std::vector<Case> cases{
      {"none usable",
       {"ws://a.example.com", "wss://10.0.0.1", "wss://localhost", "no url"},
       before},
      {"filtered in order, duplicates kept",
       {"wss://b.example.com", "https://c.example.com", "wss://a.example.com",
        "wss://b.example.com"},
       {"wss://b.example.com", "wss://a.example.com", "wss://b.example.com"}},
  };
  for (const Case& c : cases) {
    for (const bool asHello : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (asHello ? " (hello)" : " (updateRelays)"));
      contact->setTheirRelays(before);
      if (asHello) {
        apply(WireMessage::Hello{"Bo", c.sent});
      } else {
        apply(WireMessage::UpdateRelays{c.sent});
      }
      EXPECT_EQ(contact->theirRelays(), c.expected);
    }
  }
}

TEST_F(Applying, AHelloConnectsAndAnswersOnlyTheInviter) {
  struct Case {
    Contact::State before;
    Contact::State after;
    bool answers;
  };
  for (const Case& c :
       std::vector<Case>{{Contact::State::invited, Contact::State::connected, true},
                         {Contact::State::connecting, Contact::State::connected, false},
                         {Contact::State::connected, Contact::State::connected, false},
                         {Contact::State::ended, Contact::State::ended, false}}) {
    SCOPED_TRACE(rawValue(c.before));
    contact = addContact("New contact", c.before);
    apply(WireMessage::Hello{"Bo", {}});
    EXPECT_EQ(contact->state(), c.after);
    EXPECT_EQ(contact->lastActivity(), now());
    EXPECT_EQ(waits(Messenger::Automatic::hello), c.answers);
    // Told no level yet: the own level goes out with it.
    EXPECT_TRUE(waits(Messenger::Automatic::features));
  }
  contact = addContact("New contact");
  contact->setToldFeatureLevel(4);
  apply(WireMessage::Hello{"Bo", {}});
  EXPECT_FALSE(waits(Messenger::Automatic::features));
}

TEST_F(Applying, ATextIsStoredOnceDatedNoLaterThanNow) {
  std::vector<std::shared_ptr<ChatMessage>> posted;
  messenger->onIncomingText = [&](const auto& from, const auto& message) {
    EXPECT_EQ(from, contact);
    posted.push_back(message);
  };
  WireMessage::Text future = text("from the future", 1);
  future.sentAt = now() + 1h;
  apply(future);
  apply(future);  // a second copy of the same id

  ASSERT_EQ(contact->messages().size(), 1u);
  const auto message = contact->messages().front();
  EXPECT_EQ(message->id(), future.id);
  EXPECT_EQ(message->body(), "from the future");
  EXPECT_FALSE(message->outgoing());
  EXPECT_EQ(message->status(), MessageStatus::received);
  EXPECT_EQ(message->date(), now());
  // A time-to-live below 5 seconds gives 5.
  EXPECT_EQ(message->expiresAt(), now() + Seconds(5));
  EXPECT_EQ(contact->unreadCount(), 1);
  EXPECT_EQ(posted, std::vector<std::shared_ptr<ChatMessage>>{message});
  EXPECT_EQ(messenger->waitingReceipts[contact->id()], std::vector<QUuid>{future.id});

  const WireMessage::Text past = text("earlier");
  apply(WireMessage::Text{past.id, past.body, now() - 1h, 3600});
  const auto earlier = messenger->messageWithID(past.id);
  EXPECT_EQ(earlier->date(), now() - 1h);
  EXPECT_EQ(earlier->expiresAt(), now() + 1h);
}

TEST_F(Applying, ALongTextKeepsItsFirst16380Characters) {
  // Each character is two code points (a letter and a combining accent), three bytes.
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "e\u0301";
  const WireMessage::Text long_ = text(body);
  apply(long_);
  const std::string stored = messenger->messageWithID(long_.id)->body();
  EXPECT_EQ(stored.size(), 16380u * 3);
  EXPECT_EQ(stored, body.substr(0, 16380 * 3));
}

TEST_F(Applying, AReceiptDeliversOnlyThisContactsOutgoingMessagesAmongItsFirst500Ids) {
  std::vector<std::shared_ptr<ChatMessage>> mine;
  for (int i = 0; i < 600; ++i) mine.push_back(outgoing(contact));
  mine[0]->setStatusRaw(rawValue(MessageStatus::failed));
  const auto someoneElses = outgoing(addContact("Cy"));
  auto incoming =
      ChatMessage::create(QUuid::createUuid(), "in", false, now(), MessageStatus::received);
  incoming->setContact(contact);
  messenger->context.insert(incoming);

  std::vector<QUuid> ids{someoneElses->id(), incoming->id(), QUuid::createUuid()};
  for (const auto& message : mine) ids.push_back(message->id());
  apply(WireMessage::Receipt{ids});

  EXPECT_EQ(mine[0]->status(), MessageStatus::delivered);    // failed before
  EXPECT_EQ(mine[496]->status(), MessageStatus::delivered);  // the 500th id
  EXPECT_EQ(mine[497]->status(), MessageStatus::sent);
  EXPECT_EQ(mine[599]->status(), MessageStatus::sent);
  EXPECT_EQ(someoneElses->status(), MessageStatus::sent);
  EXPECT_EQ(incoming->status(), MessageStatus::received);
}

TEST_F(Applying, AReceiptDropsOnlyCopiesKeptForARepublish) {
  const auto message = outgoing(contact);
  auto waitingItem = OutboxItem::fromRecord("aa", {}, {}, message->id(), "shared", now(), 0);
  auto keptItem = OutboxItem::fromRecord("bb", {}, {}, message->id(), "shared", now(), 0);
  keptItem->setRepublishAt(now() + 3h);
  messenger->context.insert(waitingItem);
  messenger->context.insert(keptItem);
  apply(WireMessage::Receipt{{message->id()}});
  EXPECT_TRUE(messenger->context.fetchUnique<OutboxItem>("aa"));
  EXPECT_FALSE(messenger->context.fetchUnique<OutboxItem>("bb"));
}

TEST_F(Applying, TimersFeatureLevelsAndGoodbye) {
  for (const auto& [sent, stored] :
       std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>{
           {2, 5}, {3600, 3600}, {std::nullopt, std::nullopt}}) {
    apply(WireMessage::SetTimer{sent});
    EXPECT_EQ(contact->disappearAfter(), stored);
  }
  for (const auto& [sent, stored] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {4, 4}, {2, 2}}) {
    apply(WireMessage::Supports{sent});
    EXPECT_EQ(contact->theirFeatureLevel(), stored);
  }
  apply(WireMessage::Goodbye{});
  EXPECT_EQ(contact->state(), Contact::State::ended);
}

FileOffer acceptableOffer(Date sentAt) {
  FileOffer offer;
  offer.id = QUuid::createUuid();
  offer.name = "../report.pdf";
  offer.type = "com.adobe.pdf";
  offer.size = 1000;
  offer.key = Bytes(32, 7);
  offer.sha256 = std::string(64, 'a');
  offer.parts = {FilePart{std::string(64, 'b'), 1028}};
  offer.servers = {"https://files.example.com"};
  offer.sentAt = sentAt;
  return offer;
}

TEST_F(Applying, AnAcceptableFileOfferWaitsAsAMessageWithItsAttachment) {
  // Above the automatic-download size, the offer waits for the user.
  rig.settings.setAutoDownloadMB(0);
  FileOffer refused = acceptableOffer(now());
  refused.servers = {"http://files.example.com"};
  apply(WireMessage::File{refused});
  EXPECT_TRUE(contact->messages().empty());

  const FileOffer offer = acceptableOffer(now() + 1h);
  apply(WireMessage::File{offer});
  apply(WireMessage::File{offer});
  ASSERT_EQ(contact->messages().size(), 1u);
  const auto message = contact->messages().front();
  EXPECT_EQ(message->fileState(), FileState::waiting);
  EXPECT_EQ(message->date(), now());
  EXPECT_EQ(contact->unreadCount(), 1);
  const std::optional<FileAttachment> file = message->file();
  ASSERT_TRUE(file);
  EXPECT_EQ(message->body(), file->name);
  EXPECT_EQ(file->name.find('/'), std::string::npos);
  EXPECT_EQ(file->key, offer.key);
  EXPECT_EQ(file->parts, offer.parts);
  EXPECT_EQ(file->servers, offer.servers);
  EXPECT_FALSE(file->serverCopiesDeleted);
  EXPECT_EQ(messenger->waitingReceipts[contact->id()], std::vector<QUuid>{offer.id});
}

TEST_F(Applying, APlaceholderTakesTheChatsTimerAndKeepsTheBytesSealed) {
  contact->setDisappearAfter(60);
  const Bytes opened{1, 2, 3};
  messenger->storeUnsupportedMessage(opened, contact);
  ASSERT_EQ(contact->messages().size(), 1u);
  const auto placeholder = contact->messages().front();
  EXPECT_EQ(placeholder->body(), "This message needs a newer version of Ruvo.");
  EXPECT_EQ(placeholder->expiresAt(), now() + Seconds(60));
  EXPECT_EQ(SealedBox::open(*placeholder->sealedUnsupported()), opened);

  locked = true;
  EXPECT_THROW(messenger->storeUnsupportedMessage(opened, contact), VaultError);
  locked = false;
  EXPECT_EQ(contact->messages().size(), 1u);
  EXPECT_EQ(contact->unreadCount(), 1);
}

TEST_F(Applying, ADeletionRequestIsSignedAsTheEventsAuthor) {
  rig.settings.setDelayAutomaticReplies(false);
  messenger->relays->sendTargets = {{"shared", {ownRelay}}};
  messenger->relays->apply();
  pump();
  SocketRecord& socket = *rig.network.sockets.back();
  FakeNetwork::accept(socket);

  const Bytes messageKey = randomBytes(32);
  NostrEvent received;
  received.id = hexString(randomBytes(32));
  messenger->queueDeletionRequest(received, messageKey, contact);
  pump();

  const auto frames = socket.frames("EVENT");
  ASSERT_EQ(frames.size(), 1u);
  const NostrEvent request = NostrEvent::fromJson(frames[0][1]);
  EXPECT_TRUE(request.verify());
  EXPECT_EQ(request.kind, 5);
  EXPECT_EQ(request.tags, (NostrEvent::Tags{{"e", received.id}, {"k", "1059"}}));
  EXPECT_EQ(request.content, "");
  EXPECT_EQ(request.pubkey, hexString(SchnorrKey::fromSeed(messageKey).publicKey()));
  EXPECT_EQ(request.created_at, static_cast<std::int64_t>(secondsSince1970(now())));
}

TEST_F(Applying, DelayedDeletionRequestsWaitTogetherPerContact) {
  for (int i = 0; i < 2; ++i) {
    NostrEvent received;
    received.id = hexString(randomBytes(32));
    messenger->queueDeletionRequest(received, randomBytes(32), contact);
  }
  EXPECT_EQ(messenger->waitingDeletions[contact->id()].size(), 2u);
  EXPECT_TRUE(waits(Messenger::Automatic::deletion));
}

}  // namespace
}  // namespace ruvo::test
