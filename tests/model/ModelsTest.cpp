/*
 * Checks the model objects on their own, outside any container: starting values, sealed text,
 * stored state strings, relationships, relay lists and change tracking. Objects come from two
 * routes: create makes a new one and seals its text with the storage key, while fromRecord takes
 * stored values as they are and needs no key. The fixture's base supplies the flag that locks the
 * vault and the count of key requests, and tests set these before the calls they measure.
 * Observation works in rounds: the first function's reads are recorded, and the first later change
 * to one of them calls the second function.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/ModelStates.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/TestStorageKey.hpp"
#include "protocol/NostrEvent.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

class ModelsTest : public test::TestStorageKey {
 protected:
  // Builds a received message with an empty body and no chat, so only its date matters to the
  // tests that sort.
  std::shared_ptr<ChatMessage> messageAt(double seconds) {
    return ChatMessage::fromRecord(QUuid::createUuid(), {}, false,
                                   dateFromSecondsSince1970(seconds), "received");
  }
};

TEST_F(ModelsTest, NewContactStartsWithItsDeclaredValues) {
  auto contact = Contact::create("Ann", Contact::State::invited, {});
  EXPECT_FALSE(contact->id().isNull());
  EXPECT_NE(contact->id(), Contact::create("Ann", Contact::State::invited, {})->id());
  EXPECT_EQ(contact->name(), "Ann");
  EXPECT_EQ(contact->stateRaw(), "invited");
  EXPECT_EQ(contact->unreadCount(), 0);
  EXPECT_FALSE(contact->isVerified());
  EXPECT_TRUE(contact->myRelays().empty());
  EXPECT_TRUE(contact->theirRelays().empty());
  EXPECT_TRUE(contact->previousRelays().empty());
  EXPECT_EQ(contact->theirFeatureLevel(), 1);
  EXPECT_EQ(contact->toldFeatureLevel(), 0);
  EXPECT_TRUE(contact->messages().empty());
  // One check covers all the optional fields: it fails if a single one holds a value, but does not
  // say which.
  EXPECT_FALSE(contact->disappearAfter() || contact->previousRelaysUntil() ||
               contact->relaysAnnouncedAt() || contact->inviteMailbox() ||
               contact->sealedInviteMailboxKey() || contact->sealedInvitationSecrets() ||
               contact->sealedInvitationLink() || contact->inviteExpiresAt() ||
               contact->sealedRatchet() || contact->sealedAddresses() ||
               contact->sealedSafetyCode());
  // The two times may be equal, so only their order is checked.
  EXPECT_GE(contact->lastActivity(), contact->createdAt());
  // The relays passed in are the user's own side; the contact's relays stay empty until set.
  EXPECT_EQ(Contact::create("B", Contact::State::invited, {"wss://a"})->myRelays(),
            std::vector<std::string>{"wss://a"});
}

TEST_F(ModelsTest, LockedVaultStillMakesChatsButRefusesMessages) {
  // Set before anything is created, since create is where the text would be sealed.
  locked = true;
  auto contact = Contact::create("Ann", Contact::State::invited, {});
  auto group = ChatGroup::create(QUuid::createUuid(), "G", ChatGroup::State::invited, false,
                                 QUuid::createUuid());
  EXPECT_TRUE(contact->sealedName().empty());
  EXPECT_TRUE(group->sealedName().empty());
  // With no sealed name to open, the getter returns a fixed word instead of throwing, so a chat
  // can still be shown.
  EXPECT_EQ(contact->name(), "Locked");
  EXPECT_TRUE(group->creatorContactID());
  // A contact or group can exist without its name, but a message without its text is refused. The
  // try block is there to look at the error's case as well as its type.
  try {
    ChatMessage::create(QUuid::createUuid(), "hi", true, dateNow(), ChatMessage::Status::sending);
    FAIL() << "a message was made without the key";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.errorCase(), VaultError::Case::locked);
  }
}

TEST_F(ModelsTest, NewMessageSealsItsTextAndAsksForTheKeyOnce) {
  // Clears whatever was counted before, so the 1 expected below belongs to this create alone.
  requests = 0;
  const QUuid id = QUuid::createUuid();
  const Date when = dateFromSecondsSince1970(1000);
  auto message = ChatMessage::create(id, "hello", true, when, ChatMessage::Status::sending, when);
  // Checked before openText runs, so any request made by opening the body is not counted.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(message->id(), id);
  EXPECT_EQ(SealedBox::openText(message->sealedBody()), "hello");
  EXPECT_EQ(message->statusRaw(), "sending");
  EXPECT_EQ(message->expiresAt(), when);
  EXPECT_TRUE(message->deliveredTo().empty());
  EXPECT_FALSE(message->contact() || message->group() || message->sealedFile());
}

TEST_F(ModelsTest, OutboxItemKeepsTheEventAsItsJson) {
  NostrEvent event;
  event.id = std::string(64, 'a');
  event.pubkey = std::string(64, 'b');
  event.created_at = 1700000000;
  event.kind = NostrEvent::kindSealed;
  event.tags = {{"p", "x"}};
  // A slash may be written escaped or plain in JSON, so the content has to survive either form.
  event.content = "c/d";
  event.sig = std::string(128, 'c');
  const Date before = dateNow();
  auto item = OutboxItem::create(event, {"wss://r"}, std::nullopt, "iso");
  EXPECT_EQ(item->eventID(), event.id);
  const auto& json = item->eventJSON();
  // Compares parsed events and not text, so the order of keys or the spacing in the stored JSON
  // does not matter.
  EXPECT_EQ(NostrEvent::fromJson(wire::parse(std::string(json.begin(), json.end()))), event);
  EXPECT_EQ(item->attempts(), 0);
  EXPECT_FALSE(item->republishAt());
  EXPECT_GE(item->createdAt(), before);
  // Together with the check above, this places the creation time between two clock readings taken
  // around the call.
  EXPECT_LE(item->createdAt(), dateNow());
}

TEST_F(ModelsTest, RecordsAreTakenAsStoredWithoutAKey) {
  locked = true;
  requests = 0;
  // Neither the two bytes nor the state string is a usable value. Both must be kept exactly as
  // given, without being opened or checked.
  auto contact = Contact::fromRecord(QUuid::createUuid(), Bytes{1, 2}, dateNow(), dateNow(), "??");
  auto group = ChatGroup::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "x", true);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(contact->sealedName(), (Bytes{1, 2}));
  EXPECT_EQ(contact->stateRaw(), "??");
  EXPECT_EQ(contact->unreadCount(), 0);
  EXPECT_EQ(group->messagesThisEpoch(), 0);
}

// Each string is given to all three models, and each row lists what every one of them should read.
TEST_F(ModelsTest, UnknownStateStringsReadAsTheFallbackAndStayStored) {
  struct Case {
    std::string raw;
    Contact::State contact;
    ChatGroup::State group;
    ChatMessage::Status status;
  };
  // Matching is exact, so "Connected" with a capital falls back to ended. A string known to one
  // model is still unknown to the others: "sent" is a message status, but ended for a contact and
  // removed for a group.
  const std::vector<Case> cases = {
      {"Connected", Contact::State::ended, ChatGroup::State::removed, ChatMessage::Status::failed},
      {"", Contact::State::ended, ChatGroup::State::removed, ChatMessage::Status::failed},
      {"connected", Contact::State::connected, ChatGroup::State::removed,
       ChatMessage::Status::failed},
      {"sent", Contact::State::ended, ChatGroup::State::removed, ChatMessage::Status::sent},
      {"joining", Contact::State::ended, ChatGroup::State::joining, ChatMessage::Status::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), c.raw);
    auto group = ChatGroup::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), c.raw, false);
    auto message = ChatMessage::fromRecord(QUuid::createUuid(), {}, false, dateNow(), c.raw);
    EXPECT_EQ(contact->state(), c.contact);
    EXPECT_EQ(group->state(), c.group);
    EXPECT_EQ(message->status(), c.status);
    // Reading the fallback must not write it back, or the stored string would be lost.
    EXPECT_EQ(contact->stateRaw(), c.raw);
  }
  auto message = messageAt(0);
  EXPECT_FALSE(message->fileState());
  // File state has no fallback: an unknown string reads as empty, just like one that was never
  // set.
  message->setFileStateRaw("Sent");
  EXPECT_FALSE(message->fileState());
  message->setFileStateRaw("downloading");
  EXPECT_EQ(message->fileState(), ChatMessage::FileState::downloading);

  auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "invited");
  contact->setState(Contact::State::blocked);
  // The typed setter writes the same string that the raw getter returns.
  EXPECT_EQ(contact->stateRaw(), "blocked");
  EXPECT_EQ(rawValue(ChatGroup::State::declined), "declined");
  EXPECT_EQ(rawValue(ChatMessage::FileState::available), "available");
}

// The steps change one condition at a time, so each result can be traced to the state, the address
// book or the relay list.
TEST_F(ModelsTest, ContactCanSendNeedsConnectionAddressesAndRelays) {
  auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  contact->setTheirRelays({"wss://r"});
  EXPECT_FALSE(contact->canSend());  // no address book
  contact->setSealedAddresses(Bytes{1});
  EXPECT_TRUE(contact->canSend());  // present is enough: it is not opened
  contact->setTheirRelays({});
  EXPECT_FALSE(contact->canSend());
  // The relays are put back first, so the blocked state is the only reason left for the last
  // refusal.
  contact->setTheirRelays({"wss://r"});
  contact->setState(Contact::State::blocked);
  EXPECT_FALSE(contact->canSend());
}

TEST_F(ModelsTest, EqualDatesKeepRelationshipOrder) {
  auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  EXPECT_TRUE(contact->sortedMessages().empty());
  EXPECT_FALSE(contact->lastMessage());
  auto late1 = messageAt(20);
  auto early = messageAt(10);
  auto late2 = messageAt(20);
  contact->setMessages({late1, early, late2});
  // The sort is stable: dates 20, 10, 20 give early first, then the two late ones in the order
  // they were added.
  EXPECT_EQ(contact->sortedMessages(), (std::vector{early, late1, late2}));
  // Among equal latest dates the last message is the one added first, so it can differ from the
  // end of the sorted list, which is late2 here.
  EXPECT_EQ(contact->lastMessage(), late1);
  EXPECT_EQ(contact->messages(), (std::vector{late1, early, late2}));  // not reordered

  auto group = ChatGroup::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "active", 0);
  EXPECT_FALSE(group->lastMessage());
  auto g1 = messageAt(5);
  auto g2 = messageAt(5);
  // Added in reverse of their creation, so the results below follow the order of joining the
  // group.
  g2->setGroup(group);
  g1->setGroup(group);
  EXPECT_EQ(group->lastMessage(), g2);
  EXPECT_EQ(group->sortedMessages().back(), g1);
}

TEST_F(ModelsTest, BothEndsOfTheChatRelationshipStayInStep) {
  auto ann = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  auto bob = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  auto message = messageAt(1);
  message->setContact(ann);
  EXPECT_EQ(ann->messages(), (std::vector{message}));
  // A message has at most one contact, so giving it to Bob must also take it out of Ann's list.
  message->setContact(bob);
  EXPECT_TRUE(ann->messages().empty());
  EXPECT_EQ(bob->messages(), (std::vector{message}));
  // The same move made from the list's side: Ann's new list pulls the message away from Bob.
  ann->setMessages({message});
  EXPECT_EQ(message->contact(), ann);
  EXPECT_TRUE(bob->messages().empty());
  ann->setMessages({});
  // Emptying the list clears the link held by the message as well.
  EXPECT_FALSE(message->contact());
}

TEST_F(ModelsTest, ListeningRelaysMergeOnlyWhilePreviousRelaysLast) {
  auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  contact->setMyRelays({"b", "a", "a"});
  contact->setPreviousRelays({"c", "b"});
  const Date now = dateFromSecondsSince1970(1'000'000);
  const std::vector<std::string> stored{"b", "a", "a"};
  // Without an end time the previous relays are ignored, and the stored list comes back with its
  // order and its duplicate.
  EXPECT_EQ(contact->listeningRelays(now), stored);
  contact->setPreviousRelaysUntil(now + 60s);
  // While the period lasts, b, a, a and c, b merge into one sorted list without duplicates: a, b,
  // c.
  EXPECT_EQ(contact->listeningRelays(now), (std::vector<std::string>{"a", "b", "c"}));
  // The end time itself is already outside the period, so an end equal to now gives the stored
  // list.
  contact->setPreviousRelaysUntil(now);
  EXPECT_EQ(contact->listeningRelays(now), stored);
  contact->setPreviousRelaysUntil(now - 60s);
  EXPECT_EQ(contact->listeningRelays(now), stored);
}

TEST_F(ModelsTest, ObserversHearOfChangesToWhatTheyRead) {
  auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  int calls = 0;
  // Only what the first function reads is tracked. canSend reads the state, so changing that is
  // what triggers the call.
  withObservationTracking([&] { contact->canSend(); }, [&] { ++calls; });
  contact->setUnreadCount(3);  // not read by canSend
  EXPECT_EQ(calls, 0);
  contact->setStateRaw("blocked");
  contact->setStateRaw("ended");
  // A round is used up by its first change. The second state change goes unheard unless a new
  // round is started.
  EXPECT_EQ(calls, 1);  // told once
}

TEST_F(ModelsTest, AnEndedRoundIsNeverToldAndLetsGoAtOnce) {
  auto contact = Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "connected");
  auto held = std::make_shared<int>(0);
  // The notice function takes over the only strong reference, so this weak one expires exactly
  // when that function is destroyed.
  const std::weak_ptr<int> watch = held;
  int calls = 0;
  ObservationRound round = withObservationTracking(
      [&] {
        // Reads the same property three times in one round, so ending the round has to clear
        // repeated reads too.
        for (int i = 0; i < 3; ++i) (void)contact->name();
      },
      [held = std::move(held), &calls] { ++calls; });
  round.end();
  EXPECT_TRUE(watch.expired()) << "what the notice holds goes when the round ends";
  contact->setName("Bo");
  EXPECT_EQ(calls, 0);

  // Rounds ended one after another over the same object, as a screen re-reads: only the live
  // one is told.
  for (int i = 0; i < 1000; ++i) {
    // Each round ends before the name changes again. A stray call would add 1000, so even one
    // shows in the final count.
    withObservationTracking([&] { (void)contact->name(); }, [&] { calls += 1000; }).end();
  }
  int outer = 0;
  int inner = 0;
  withObservationTracking(
      [&] { withObservationTracking([&] { (void)contact->name(); }, [&] { ++inner; }); },
      [&] { ++outer; });
  contact->setName("Cy");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1) << "a nested round's reads count for the enclosing one";
}

}  // namespace
}  // namespace ruvo
