// Sealing and sending: what a sent message looks like on the wire and to the other end, the
// stored state it leaves, and the messages that fail on the way.
#include <gtest/gtest.h>

#include <limits>

#include "crypto/CryptoError.hpp"
#include "crypto/KeyDerivation.hpp"
#include "messenger/SendingTestSupport.hpp"
#include "model/ChatGroup.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Derives the mailbox on its own, without asking the messenger: HKDF over the address key with the
// index in its label gives a 32-byte seed, and the public key of that seed in hex is the mailbox.
// Index 5, for example, uses the label "address/5".
std::string expectedMailbox(const Bytes& addressKey, std::uint32_t index) {
  return hexString(
      SchnorrKey::fromSeed(hkdf(addressKey, {}, "address/" + std::to_string(index), 32))
          .publicKey());
}

using SendText = SendingTest;

// Covers each reason not to send on its own: a text of blanks only, a chat still invited, a
// contact without relays and one without an address book. None of them throws, stores a message or
// queues anything.
TEST_F(SendText, BlankTextsAndChatsThatCannotSendSendNothing) {
  auto contact = connectedContact();
  messenger->sendText(" \n\t \r\n", contact);

  auto invited = connectedContact();
  invited->setState(Contact::State::invited);
  auto withoutRelays = connectedContact(4, {});
  auto withoutBook = connectedContact();
  // The ratchet is still there; without the address book there is no mailbox to send to.
  withoutBook->setSealedAddresses(std::nullopt);
  for (const auto& chat : {invited, withoutRelays, withoutBook}) {
    EXPECT_NO_THROW(messenger->sendText("hello", chat));
    EXPECT_TRUE(chat->messages().empty());
  }
  EXPECT_TRUE(contact->messages().empty());
  EXPECT_TRUE(messenger->context.fetch<OutboxItem>().empty());
}

// Follows one text from the stored message through its outbox item and signed event to the peer
// that opens it. The two periods are set apart, 7 days of retention and 3600 s until it
// disappears, so that mixing them up would show.
TEST_F(SendText, TheEventOpensOnTheOtherEndAndIsSignedByTheMessageKey) {
  rig.settings.setRetentionDays(7);
  auto contact = connectedContact();
  contact->setDisappearAfter(3600);
  // The rig's clock moves only when told to, so this is also the time at which the message is
  // sealed.
  const Date sealedAt = messenger->currentDate();
  messenger->sendText("  hi there \n", contact);

  ASSERT_EQ(contact->messages().size(), 1u);
  const auto message = contact->messages()[0];
  // The outer blanks are trimmed before storing, and the peer further down reads the same trimmed
  // body.
  EXPECT_EQ(message->body(), "hi there");
  EXPECT_TRUE(message->outgoing());
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  ASSERT_TRUE(message->expiresAt());
  EXPECT_EQ(*message->expiresAt(), sealedAt + std::chrono::duration<double>(3600));
  EXPECT_FALSE(messenger->context.hasChanges()) << "everything was saved";

  const auto items = messenger->context.fetch<OutboxItem>();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->messageID(), message->id());
  EXPECT_EQ(items[0]->relays(), std::vector<std::string>{kRelay});
  EXPECT_EQ(items[0]->isolation(), "shared");

  const NostrEvent event = queuedEvents(messenger->context).at(0);
  EXPECT_TRUE(event.verify());
  EXPECT_EQ(event.kind, 1059);
  const double now = secondsSince1970(sealedAt);
  EXPECT_LE(event.created_at, static_cast<std::int64_t>(now));
  // The event's time may lie up to 172800 s, two days, before the real one but never after it, so
  // the exact value cannot be expected.
  EXPECT_GE(event.created_at, static_cast<std::int64_t>(now) - 172800);
  ASSERT_EQ(event.tags.size(), 2u);
  EXPECT_EQ(event.tags[0][0], "p");
  // The expiration counts from the real time, not from the earlier stamp on the event: 7 days add
  // 604800 s.
  EXPECT_EQ(event.tags[1],
            (std::vector<std::string>{
                "expiration", std::to_string(static_cast<std::int64_t>(now + 7 * 86400.0))}));

  const auto opened = peers.at(contact->id()).open(event);
  const auto& text = std::get<WireMessage::Text>(opened.message.value);
  // Both sides know the message by the same id.
  EXPECT_EQ(text.id, message->id());
  EXPECT_EQ(text.body, "hi there");
  EXPECT_EQ(text.ttl, 3600);
  // The author is the public key of this message's own key. A receiver that decrypts the event can
  // therefore check who signed it, as the receiving side does.
  EXPECT_EQ(event.pubkey, hexString(SchnorrKey::fromSeed(opened.messageKey).publicKey()));
  EXPECT_EQ(opened.envelope.kind, Envelope::Kind::regular);
}

TEST_F(SendText, ConsecutiveMessagesUseConsecutiveMailboxesAndSigningKeys) {
  auto contact = connectedContact();
  // Both the book and the ratchet are read before sending, as each send moves the stored counter
  // on.
  const AddressBook before = unsealAddressBook(*contact->sealedAddresses());
  const auto ratchet = messenger->openRatchet(*contact);
  ASSERT_TRUE(ratchet);
  // Once the ratchet has a send address key of its own, that key replaces the one in the book.
  const Bytes addressKey = ratchet->sendAddressKey.value_or(before.sendKey);

  messenger->sendText("one", contact);
  messenger->sendText("two", contact);
  const auto events = queuedEvents(messenger->context);
  ASSERT_EQ(events.size(), 2u);
  // A set, because the order in which the queued events come back is not relied on; the bodies are
  // sorted for the same reason.
  std::set<std::string> mailboxes{*events[0].firstTagValue("p"), *events[1].firstTagValue("p")};
  EXPECT_EQ(mailboxes, (std::set<std::string>{expectedMailbox(addressKey, before.nextSend),
                                              expectedMailbox(addressKey, before.nextSend + 1)}));
  EXPECT_NE(events[0].pubkey, events[1].pubkey);
  // The counter was stored after both sends. Left behind, it would make the next message reuse a
  // mailbox.
  EXPECT_EQ(unsealAddressBook(*contact->sealedAddresses()).nextSend, before.nextSend + 2);
  std::vector<std::string> bodies;
  for (const auto& opened : openQueued(*contact)) {
    bodies.push_back(std::get<WireMessage::Text>(opened.message.value).body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two"}));
}

// Two separate rules are checked. The contact's level decides whether a sparse exchange is asked
// for, from 4 upwards; the chain in use decides whether the envelope is padded. Level 4 on a full
// chain thus asks for sparse but sends unpadded, and level 1 on a sparse chain still sends padded.
TEST_F(SendText, TheFeatureLevelDecidesTheSparseRequestAndTheEnvelopeFollowsTheChain) {
  struct Case {
    std::int64_t level;
    bool sparseChain;
  };
  for (const auto& c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{4, false},
                        Case{5, false}, Case{4, true}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << c.level << (c.sparseChain ? " sparse" : " full"));
    auto contact = connectedContact(c.level, {kRelay}, c.sparseChain);
    messenger->sendText("hello", contact);
    // A second text shows that asking for a sparse exchange does not change the chain already in
    // use.
    messenger->sendText("again", contact);
    const auto ratchet = messenger->openRatchet(*contact);
    ASSERT_TRUE(ratchet);
    EXPECT_EQ(ratchet->sparseWanted, c.level >= 4 || c.sparseChain);
    EXPECT_EQ(ratchet->sendChainSparse, c.sparseChain);
    for (const auto& event : queuedEvents(messenger->context)) {
      const auto opened = peers.at(contact->id()).open(event);
      EXPECT_EQ(opened.padded, c.sparseChain);
    }
    // The next round has a new contact whose peer cannot open these events, so they are cleared.
    messenger->context.removeAll<OutboxItem>();
    messenger->context.save();
  }
}

// Ratchets opened ahead of the first send (their keys and a sparse exchange made off the GUI
// thread) send as if opened at the send: the other end opens every message, each chat starts an
// exchange of its own, and a state stored while they were being opened stands.
TEST_F(SendText, RatchetsOpenedAheadSendAsIfOpenedAtTheSend) {
  auto ana = connectedContact(4);
  auto ben = connectedContact(4);
  auto early = connectedContact(4);
  QCoro::Task<> opening = messenger->openRatchetsAhead();
  // Sent while the opening is still under way, so the ratchet state this stores is newer than the
  // one being opened.
  messenger->sendText("before the opening ended", early);
  // Waits for the opening to finish, so that a late result has had its chance to replace the newer
  // state.
  QCoro::waitFor(std::move(opening));
  ASSERT_TRUE(messenger->sparseExchangeAhead) << "made for the first chat to start one";

  std::set<Bytes> ownSeeds;
  // The early chat has to come first: its first text is still in the outbox, which each round
  // clears at its end.
  for (const auto& contact : {early, ana, ben}) {
    messenger->sendText("hello", contact);
    messenger->sendText("again", contact);
    EXPECT_EQ(openQueued(*contact).size(), contact == early ? 3u : 2u);
    messenger->context.removeAll<OutboxItem>();
    messenger->context.save();
    const auto ratchet = messenger->openRatchet(*contact);
    ASSERT_TRUE(ratchet && ratchet->sparse);
    // The early chat has sent one text before the loop and two inside it, so 3. Had the ratchet
    // opened ahead replaced the stored one, the count would be 2 and a message key would have been
    // used twice.
    EXPECT_EQ(ratchet->sendCount, contact == early ? 3u : 2u);
    // Each chat adds the seed of its own exchange; a shared one would leave fewer than three in
    // the set.
    ownSeeds.insert(ratchet->sparse->ownSeed);
  }
  EXPECT_EQ(ownSeeds.size(), 3u) << "no two chats share an exchange";
}

TEST_F(SendText, AStopWhileRatchetsAreOpenedAheadKeepsNothingTheyMade) {
  connectedContact(4);
  QCoro::Task<> opening = messenger->openRatchetsAhead();
  // Stops while the task is still running. It is then awaited to its end, which shows that a late
  // result is not kept either.
  messenger->stop();
  QCoro::waitFor(std::move(opening));
  EXPECT_FALSE(messenger->sparseExchangeAhead) << "a stop lets go of every key made ahead";
}

TEST_F(SendText, TheFirstMessageGoesToTheInvitationMailboxWithItsCiphertext) {
  auto contact = connectedContact(1);
  const auto before = unsealAddressBook(*contact->sealedAddresses());
  const std::string mailbox = hexString(randomBytes(32));
  // Random bytes will do, since the two sides already share a session here and the ciphertext is
  // only compared.
  const Bytes kem = randomBytes(Envelope::kemCiphertextSize);
  messenger->sendWireMessage(WireMessage{WireMessage::Hello{"Ana", {"wss://mine.example"}}},
                             contact, std::nullopt, Messenger::FirstMessage{mailbox, kem});

  const NostrEvent event = queuedEvents(messenger->context).at(0);
  EXPECT_EQ(event.firstTagValue("p"), mailbox);
  const auto opened = peers.at(contact->id()).open(event);
  EXPECT_EQ(opened.envelope.kind, Envelope::Kind::first);
  EXPECT_EQ(opened.envelope.kemCiphertext, kem);
  EXPECT_EQ(std::get<WireMessage::Hello>(opened.message.value).name, "Ana");
  // The first message goes to the given mailbox, so it uses up no derived one and the counter
  // stays where it was.
  EXPECT_EQ(unsealAddressBook(*contact->sealedAddresses()).nextSend, before.nextSend);
  // A hello has no chat message behind it, so its outbox item names none.
  EXPECT_EQ(messenger->context.fetch<OutboxItem>().at(0)->messageID(), std::nullopt);
}

// A missing ratchet and one that cannot be unsealed both give an empty result from openRatchet(),
// not an exception. Sending is what turns the missing one into an invalidKey error.
TEST_F(SendText, AContactWithoutRatchetCannotBeSealedFor) {
  auto contact = connectedContact();
  contact->setSealedRatchet(std::nullopt);
  messenger->context.save();
  EXPECT_FALSE(messenger->openRatchet(*contact));
  try {
    messenger->sendWireMessage(WireMessage{WireMessage::Goodbye{}}, contact);
    FAIL() << "expected invalidKey";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::invalidKey);
  }
  contact->setSealedRatchet(Bytes(40, 1));
  EXPECT_FALSE(messenger->openRatchet(*contact)) << "a box that does not open";
}

TEST_F(SendText, AMessageThatCannotBeQueuedIsFailedAndARetrySealsItAgain) {
  // Too long for the largest padding bucket: it fails after the message was stored.
  auto contact = connectedContact();
  try {
    // The error reaches the caller, yet the text is not lost: it was stored before sealing and
    // stays in the chat as failed.
    messenger->sendText(std::string(20000, 'x'), contact);
    FAIL() << "expected messageTooLarge";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::messageTooLarge);
  }
  ASSERT_EQ(contact->messages().size(), 1u);
  EXPECT_EQ(contact->messages()[0]->status(), ChatMessage::Status::failed);
  EXPECT_FALSE(messenger->context.hasChanges()) << "the failed state is saved";

  // The vault locks between storing the message and opening the ratchet; after unlocking, a
  // retry seals the same message anew.
  auto other = connectedContact();
  // Counted from the key requests made so far, so the lock falls inside this send whatever ran
  // before.
  lockAfter = keyRequests + 1;
  EXPECT_THROW(messenger->sendText("hello", other), VaultError);
  ASSERT_EQ(other->messages().size(), 1u);
  const auto message = other->messages()[0];
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
  // Nothing was sealed, so there is nothing to publish, and the message must not be left as
  // sending.
  EXPECT_TRUE(messenger->context.fetch<OutboxItem>().empty());

  lockAfter.reset();
  messenger->retryMessage(message);
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  const auto items = messenger->context.fetch<OutboxItem>();
  ASSERT_EQ(items.size(), 1u);
  // The retry keeps the message and its id and makes a new outbox item, so the chat does not gain
  // a second copy.
  EXPECT_EQ(items[0]->messageID(), message->id());
  const auto opened = openQueued(*other).at(0);
  EXPECT_EQ(std::get<WireMessage::Text>(opened.message.value).id, message->id());
  EXPECT_EQ(std::get<WireMessage::Text>(opened.message.value).body, "hello");

  // A retry that fails again leaves it failed.
  messenger->context.removeAll<OutboxItem>();
  // Set by hand, because the successful retry has left the message as sending.
  message->setStatusRaw("failed");
  locked = true;
  // Unlike sendText() above, a retry that fails does not throw here; the status alone tells of it.
  messenger->retryMessage(message);
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
}

// A crash after the chat's file was written but before the file with the outbox item leaves a
// message sending that nothing publishes: the start shows it failed, and a retry seals it anew.
// A message that something will still send keeps its state.
TEST_F(SendText, TheStartFailsAMessageSendingWithoutItsOutboxItem) {
  auto contact = connectedContact();
  auto group = messenger->context.insert(
      ChatGroup::create(QUuid::createUuid(), "G", ChatGroup::State::active, true));
  messenger->sendText("queued", contact);
  messenger->sendText("stranded", contact);
  const auto queued = contact->messages().at(0);
  const auto stranded = contact->messages().at(1);
  // Removing only the item of the second text reproduces what the crash leaves. The first keeps
  // its item and serves as the counterpart.
  for (const auto& item : messenger->context.fetch<OutboxItem>()) {
    if (item->messageID() == stranded->id()) messenger->context.remove(item);
  }

  struct Case {
    const char* name;
    bool outgoing;
    ChatMessage::Status status;
    std::optional<ChatMessage::FileState> fileState;
    bool inGroup;
    ChatMessage::Status expected;
  };
  using S = ChatMessage::Status;
  using F = ChatMessage::FileState;
  // A sending message fails when nothing is left that will publish it: no outbox item and no
  // running upload. A file marked sent has finished its upload, so without an item it is stranded,
  // while one still uploading is kept. Messages in another status are not touched, whichever
  // direction they went.
  const Case cases[] = {
      {"group text without item", true, S::sending, std::nullopt, true, S::failed},
      {"file offer whose item was lost", true, S::sending, F::sent, false, S::failed},
      // Its upload offers it once done (here it has no record, so the resumed upload does
      // nothing and the state the start left is what shows).
      {"file still uploading", true, S::sending, F::uploading, false, S::sending},
      {"group file still uploading", true, S::sending, F::uploading, true, S::sending},
      {"sent text", true, S::sent, std::nullopt, false, S::sent},
      {"received text", false, S::received, std::nullopt, false, S::received},
  };
  std::vector<std::shared_ptr<ChatMessage>> made;
  for (const Case& c : cases) {
    // Inserted directly and not sent, so none of these has an outbox item.
    auto message = ChatMessage::create(QUuid::createUuid(), c.name, c.outgoing,
                                       messenger->currentDate(), c.status);
    if (c.fileState) message->setFileStateRaw(rawValue(*c.fileState));
    if (c.inGroup) {
      message->setGroup(group);
    } else {
      message->setContact(contact);
    }
    made.push_back(messenger->context.insert(message));
  }
  // Saved before the start, so that the unsaved changes checked later can only come from the start
  // itself.
  messenger->context.save();

  messenger->start();
  pump();
  EXPECT_EQ(stranded->status(), S::failed);
  EXPECT_EQ(queued->status(), S::sending) << "its item publishes it";
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(made[i]->status(), cases[i].expected);
  }
  EXPECT_FALSE(messenger->context.hasChanges()) << "the failed states are saved";

  messenger->retryMessage(stranded);
  EXPECT_EQ(stranded->status(), S::sending);
  // Counted by message id, since the item of the queued text is in the outbox too. Exactly one new
  // item means that the retry does not queue the text twice.
  std::size_t items = 0;
  for (const auto& item : messenger->context.fetch<OutboxItem>()) {
    if (item->messageID() == stranded->id()) ++items;
  }
  EXPECT_EQ(items, 1u);
}

// A message the store could not write exists only in memory: it shows failed, the store keeps
// saying so until a write succeeds, and then the message is on disk and its item publishes it.
TEST_F(SendText, AMessageTheStoreCannotWriteIsFailedUntilAWriteSucceeds) {
  // The fixture's messenger makes way for one whose context writes to a store on disk, as a
  // failing write is what this test needs.
  messenger.reset();
  ScratchStore scratch(rig);
  messenger = rig.make(scratch.store.get());
  scratch.store->setWriteDelay(1s);  // as in the app
  auto contact = connectedContact();
  scratch.blockStateFile();
  // The write runs beside the send: the text shows failed once it fails.
  messenger->sendText("hello", contact);
  ASSERT_EQ(contact->messages().size(), 1u);
  const auto message = contact->messages()[0];
  // With the write delayed, the send returns before the failure is known, so the message first
  // shows as sending.
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  scratch.untilWritten();
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
  // The item stays in memory beside the failed message, ready to publish it once a write succeeds.
  EXPECT_EQ(messenger->context.fetch<OutboxItem>().size(), 1u);
  // Two minutes in steps of a second, with the event loop run each time, give the store's retries
  // a chance to run. The file is still blocked, so the failing state must hold at each step and
  // not clear between attempts.
  for (int second = 0; second < 120; ++second) {
    rig.clock.advance(1s);
    pump();
    ASSERT_TRUE(scratch.store->isWriteFailing()) << "after " << second << " s";
  }
  // While the store is known to fail, a send says so at once.
  EXPECT_THROW(messenger->sendText("again", contact), std::filesystem::filesystem_error);
  ASSERT_EQ(contact->messages().size(), 2u);
  for (const auto& sent : contact->messages()) {
    EXPECT_EQ(sent->status(), ChatMessage::Status::failed);
  }

  scratch.unblockStateFile();
  // Advancing by the longest delay makes the next retry due, however far the waiting time has
  // grown.
  rig.clock.advance(EncryptedStore::longestRetryDelay);
  scratch.untilWritten();  // the retry runs on the writer's thread
  EXPECT_FALSE(scratch.store->isWriteFailing());
  // Loads a second store from the folder, so the message is found on disk and not in the memory of
  // the first.
  auto reloaded = EncryptedStore::load(scratch.folder(), scratch.storeKey);
  const auto stored = reloaded.container->mainContext().fetchUnique<ChatMessage>(message->id());
  ASSERT_TRUE(stored) << "the message survives a restart";
  EXPECT_EQ(reloaded.container->mainContext().fetch<OutboxItem>().size(), 2u);
}

TEST_F(SendText, TheTimerChangesLocallyEvenWhenTellingTheContactFails) {
  auto contact = connectedContact();
  messenger->setDisappearingTimer(86400, contact);
  EXPECT_EQ(contact->disappearAfter(), 86400);
  auto opened = openQueued(*contact);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(std::get<WireMessage::SetTimer>(opened[0].message.value).seconds, 86400);

  locked = true;
  // Telling the contact fails and the error is passed on, but the timer has already been switched
  // off on this side.
  EXPECT_THROW(messenger->setDisappearingTimer(std::nullopt, contact), VaultError);
  EXPECT_EQ(contact->disappearAfter(), std::nullopt);

  // The vault is still locked here, so the absence of an exception shows that nothing was sealed
  // for the ended chat. Its timer stays off and does not become 60.
  contact->setState(Contact::State::ended);
  messenger->setDisappearingTimer(60, contact);
  EXPECT_EQ(contact->disappearAfter(), std::nullopt) << "a chat that cannot send is left alone";
}

// The own side keeps a timer as the receiving side does: never below 5 s, never negative.
TEST_F(SendText, ATimerIsClampedAsThePeerClampsItAndANegativeOneIsRefused) {
  auto contact = connectedContact();
  struct Case {
    std::int64_t seconds;
    std::int64_t kept;
  };
  // Values below 5 are raised to 5, so 0 gives a five-second timer and does not switch it off; no
  // timer at all is what nullopt is for. There is no upper limit, as the largest integer is kept
  // unchanged.
  const Case cases[] = {
      {0, 5},
      {4, 5},
      {5, 5},
      {86400, 86400},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    messenger->setDisappearingTimer(c.seconds, contact);
    EXPECT_EQ(contact->disappearAfter(), c.kept);
  }
  // Refused before anything changes: the value of the last accepted case remains, and the count
  // below shows that the contact was told nothing of it.
  EXPECT_THROW(messenger->setDisappearingTimer(-1, contact), std::invalid_argument);
  EXPECT_EQ(contact->disappearAfter(), std::numeric_limits<std::int64_t>::max());

  // What the contact was told, one message per accepted timer.
  const auto opened = openQueued(*contact);
  ASSERT_EQ(opened.size(), std::size(cases));
  for (std::size_t i = 0; i < opened.size(); ++i) {
    // The contact is told the value that was kept, not the one asked for: for 0 the message says
    // 5, so both sides hold the same timer.
    EXPECT_EQ(std::get<WireMessage::SetTimer>(opened[i].message.value).seconds, cases[i].kept);
  }
}

// On the direct route the chats share one key. With either kind of proxy each chat has its own,
// made from its id, and groups carry a prefix that sets them apart from contacts.
TEST_F(SendText, IsolationGroupsAreSharedOnlyOnTheDirectRoute) {
  auto contact = connectedContact();
  auto group = ChatGroup::create(QUuid::createUuid(), "Team", ChatGroup::State::active, true);
  // The expected keys use the id in upper case and without braces, so the exact spelling is part
  // of what is checked.
  const std::string contactText =
      contact->id().toString(QUuid::WithoutBraces).toUpper().toStdString();
  const std::string groupText = group->id().toString(QUuid::WithoutBraces).toUpper().toStdString();
  struct Case {
    AppSettings::ProxyMode mode;
    std::string contactKey;
    std::string groupKey;
  };
  for (const auto& c : std::vector<Case>{
           {AppSettings::ProxyMode::direct, "shared", "shared"},
           {AppSettings::ProxyMode::builtInTor, contactText, "group-" + groupText},
           {AppSettings::ProxyMode::customSOCKS, contactText, "group-" + groupText}}) {
    // Changed on the same messenger, so the keys must follow the current setting and not one read
    // when it was made.
    rig.settings.setProxyMode(c.mode);
    EXPECT_EQ(messenger->contactIsolationKey(*contact), c.contactKey);
    EXPECT_EQ(messenger->groupIsolationKey(*group), c.groupKey);
  }
}

}  // namespace
}  // namespace ruvo::test
