// The outbox against a relay the test plays: what is published when, how often, and what the
// relay's answers do to the item and its message.
#include <gtest/gtest.h>

#include "messenger/SendingTestSupport.hpp"
#include "relay/RelayHealthBook.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

// Each test puts an item into the outbox, through sendText or queueEvent, lets flushOutbox publish
// it over a fake socket, and then plays the relay with answer, whose OK frame decides what becomes
// of the item and its message. The steps run on the event loop, so a pump has to come between a
// flush and a look at the frames. Time passes only when a test moves the rig's clock.
class Outbox : public SendingTest {
 protected:
  // The relay answers the latest event it was sent.
  static void answer(SocketRecord& socket, bool accepted) {
    // The id comes from the last EVENT frame, so a publication has to be answered before a later
    // one hides it. A failed assertion here ends only this helper; the test goes on.
    const auto events = socket.frames("EVENT");
    ASSERT_FALSE(events.empty());
    const std::string id = events.back()[1]["id"];
    socket.relaySays(Json::array({"OK", id, accepted, accepted ? "" : "blocked: no"}));
    pump();
  }
  // Null stands for anything but exactly one item, so it covers both an empty outbox and one with
  // several items.
  std::shared_ptr<OutboxItem> onlyItem() {
    auto items = messenger->context.fetch<OutboxItem>();
    return items.size() == 1 ? items[0] : nullptr;
  }
  // An automatic event (no message) queued directly, saved.
  std::shared_ptr<OutboxItem> queueEvent(std::string isolation = "shared",
                                         std::optional<Date> createdAt = std::nullopt) {
    // Key, timestamp, kind and content are fixed, so each call yields the same event id. The
    // item's age is set apart from the event's own timestamp.
    auto item = OutboxItem::create(NostrEvent::sign(keyNumber(9), 1, 1059, {}, "x"), {kRelay},
                                   std::nullopt, std::move(isolation));
    item->setCreatedAt(createdAt.value_or(messenger->currentDate()));
    item = messenger->context.insert(item);
    messenger->context.save();
    return item;
  }
  // A delivered message in the history marks the contact as one who sends receipts, which is what
  // earns later messages a republish. It gets no outbox item, so onlyItem still finds just the
  // item of the next message.
  std::shared_ptr<ChatMessage> addDeliveredMessage(const std::shared_ptr<Contact>& contact) {
    auto earlier =
        ChatMessage::create(QUuid::createUuid(), "earlier", true, messenger->currentDate() - 1h,
                            ChatMessage::Status::delivered);
    earlier->setContact(contact);
    messenger->context.insert(earlier);
    messenger->context.save();
    return earlier;
  }
};

TEST_F(Outbox, FailuresThenSuccessWithTheFailedStateFromTheFourthFailure) {
  SocketRecord& relay = connectRelay();
  auto contact = connectedContact();
  messenger->sendText("hello", contact);
  const auto message = contact->messages().at(0);
  ASSERT_EQ(relay.frames("EVENT").size(), 1u);

  // Flushes during the publication start no second one.
  messenger->flushOutbox();
  messenger->flushOutbox();
  pump();
  EXPECT_EQ(relay.frames("EVENT").size(), 1u);

  // Failures 1 to 3 leave the message sending, and each flush adds a frame, making 2, 3 and then
  // 4. Failure 4 turns the message failed, and with no flush after it the count stays at 4.
  for (int failure = 1; failure <= 4; ++failure) {
    SCOPED_TRACE(failure);
    answer(relay, false);
    ASSERT_TRUE(onlyItem());
    EXPECT_EQ(onlyItem()->attempts(), failure);
    EXPECT_EQ(message->status(),
              failure < 4 ? ChatMessage::Status::sending : ChatMessage::Status::failed);
    // The new count and status are already saved by the time the answer has been handled.
    EXPECT_FALSE(messenger->context.hasChanges());
    if (failure < 4) messenger->flushOutbox();
    pump();
    EXPECT_EQ(relay.frames("EVENT").size(),
              static_cast<std::size_t>(failure < 4 ? failure + 1 : 4));
  }

  // A retry keeps the count: the next failure fails the message again at once.
  messenger->retryMessage(message);
  pump();
  EXPECT_EQ(message->status(), ChatMessage::Status::sending);
  ASSERT_EQ(relay.frames("EVENT").size(), 5u);
  answer(relay, false);
  EXPECT_EQ(message->status(), ChatMessage::Status::failed);
  EXPECT_EQ(onlyItem()->attempts(), 5);

  // The failed state does not take the item out of the outbox: a plain flush publishes it a sixth
  // time, and acceptance turns the message from failed to sent.
  messenger->flushOutbox();
  pump();
  answer(relay, true);
  EXPECT_EQ(message->status(), ChatMessage::Status::sent);
  EXPECT_FALSE(onlyItem()) << "a contact who never acknowledged gets no republish";
  EXPECT_TRUE(messenger->inFlight.empty());
}

// An item publishes the event its JSON holds at each attempt: the same one again, and another
// once the item holds another.
TEST_F(Outbox, EachAttemptPublishesTheEventTheItemHoldsThen) {
  SocketRecord& relay = connectRelay();
  const auto item = queueEvent();
  const auto published = [&relay] { return relay.frames("EVENT").back()[1]; };
  messenger->flushOutbox();
  pump();
  const auto first = published();
  EXPECT_EQ(first["id"], item->eventID());
  answer(relay, false);

  messenger->flushOutbox();
  pump();
  ASSERT_EQ(relay.frames("EVENT").size(), 2u);
  // The whole event is compared, signature included, so a retry sends the stored event and does
  // not sign a new one.
  EXPECT_EQ(published(), first);
  answer(relay, false);

  const NostrEvent other = NostrEvent::sign(keyNumber(9), 2, 1059, {}, "y");
  const std::string otherJSON = other.toJson().dump();
  item->setEventJSON(Bytes(otherJSON.begin(), otherJSON.end()));
  messenger->context.save();
  messenger->flushOutbox();
  pump();
  ASSERT_EQ(relay.frames("EVENT").size(), 3u);
  EXPECT_EQ(published()["id"], other.id);
  EXPECT_EQ(published()["content"], "y");
}

TEST_F(Outbox, NothingIsPublishedWhileTheStoreCannotBeWritten) {
  messenger.reset();
  ScratchStore scratch(rig);
  messenger = rig.make(scratch.store.get());
  SocketRecord& relay = connectRelay();
  queueEvent();
  // The save has left files still to be written, which gives the flush a write to wait for.
  ASSERT_FALSE(scratch.store->dirtyFiles().empty());
  scratch.blockStateFile();

  messenger->flushOutbox();
  scratch.untilWritten();
  EXPECT_TRUE(scratch.store->isWriteFailing());
  EXPECT_TRUE(relay.frames("EVENT").empty());
  EXPECT_TRUE(messenger->inFlight.empty());
  // A store that cannot be written is no failed publication, so it does not bring the item closer
  // to the failed state.
  EXPECT_EQ(onlyItem()->attempts(), 0);

  scratch.unblockStateFile();
  messenger->flushOutbox();
  EXPECT_TRUE(relay.frames("EVENT").empty()) << "nothing leaves while its write runs";
  // No further flush is called: the end of the write itself lets the waiting event go out.
  scratch.untilWritten();
  EXPECT_TRUE(scratch.store->dirtyFiles().empty()) << "written before it left";
  EXPECT_EQ(relay.frames("EVENT").size(), 1u);
}

TEST_F(Outbox, TheDirectRoutePublishesInTheSharedGroupAndBadItemsGo) {
  SocketRecord& relay = connectRelay();
  queueEvent("9A3C0D5E-0000-4000-8000-000000000001");
  // A lone brace is not valid JSON, so this item holds no event to publish. The flush deletes it
  // and still sends the good item, hence one frame.
  auto broken = OutboxItem::fromRecord("broken", Bytes{'{'}, {kRelay}, std::nullopt, "shared",
                                       messenger->currentDate(), 0);
  messenger->context.insert(broken);
  messenger->context.save();

  messenger->flushOutbox();
  pump();
  EXPECT_EQ(relay.frames("EVENT").size(), 1u);
  EXPECT_FALSE(messenger->context.fetchUnique<OutboxItem>("broken"));
  answer(relay, true);
  EXPECT_TRUE(messenger->context.fetch<OutboxItem>().empty());
}

TEST_F(Outbox, OnlyAFailedPublicationAfterTheRetentionPeriodDeletesTheItem) {
  rig.settings.setRetentionDays(2);
  SocketRecord& relay = connectRelay();
  const Date now = messenger->currentDate();
  struct Case {
    const char* name;
    Date createdAt;
    bool kept;
  };
  // Two days are 48 hours: after a refusal the item aged 47 hours stays and the one aged 49 hours
  // goes.
  for (const auto& c : {Case{"young", now - 47h, true}, Case{"old", now - 49h, false}}) {
    SCOPED_TRACE(c.name);
    auto item = queueEvent("shared", c.createdAt);
    messenger->flushOutbox();
    pump();
    answer(relay, false);
    EXPECT_EQ(messenger->context.fetchUnique<OutboxItem>(item->eventID()) != nullptr, c.kept);
    // Both cases sign the same event, so the kept item must go before the next case queues its own
    // under the same id.
    messenger->context.removeAll<OutboxItem>();
    messenger->context.save();
  }

  // An old item of a message that gets through still makes the message sent.
  auto contact = connectedContact();
  messenger->sendText("late", contact);
  onlyItem()->setCreatedAt(now - 72h);
  answer(relay, true);
  EXPECT_EQ(contact->messages().at(0)->status(), ChatMessage::Status::sent);
}

TEST_F(Outbox, AMessageToAContactWhoSendsReceiptsIsRepublishedOnceToItsCurrentRelays) {
  messenger->relays->sendTargets = {{"shared", {kRelay, kOtherRelay}}};
  messenger->relays->apply();
  pump();
  ASSERT_EQ(rig.network.sockets.size(), 2u);
  SocketRecord& first = *rig.network.sockets[0];
  SocketRecord& second = *rig.network.sockets[1];
  FakeNetwork::accept(first);
  FakeNetwork::accept(second);
  // The sockets are told apart by endpoint, so the test does not depend on the order in which they
  // were opened.
  SocketRecord& relay = first.endpoint == QUrl(QString::fromStdString(kRelay)) ? first : second;
  SocketRecord& other = &relay == &first ? second : first;

  auto contact = connectedContact();
  addDeliveredMessage(contact);
  messenger->sendText("hello", contact);
  const auto message = contact->messages().back();
  const Date acceptedAt = messenger->currentDate();
  answer(relay, true);
  EXPECT_EQ(message->status(), ChatMessage::Status::sent);
  auto item = onlyItem();
  ASSERT_TRUE(item);
  ASSERT_TRUE(item->republishAt());
  // The republish falls due between 3 and 6 hours after acceptance, so moving the clock by 6 hours
  // reaches it whatever delay was picked.
  EXPECT_GE(*item->republishAt(), acceptedAt + 3h);
  EXPECT_LE(*item->republishAt(), acceptedAt + 6h);
  EXPECT_EQ(item->attempts(), 0);

  // Not yet due: nothing goes out.
  messenger->flushOutbox();
  pump();
  EXPECT_EQ(relay.frames("EVENT").size() + other.frames("EVENT").size(), 1u);

  // The contact moves; planning keeps connections only to relays that something is sent to.
  contact->setTheirRelays({kOtherRelay});
  messenger->refreshSubscriptions();
  pump();
  SocketRecord& moved = *rig.network.sockets.back();
  ASSERT_EQ(moved.endpoint, QUrl(QString::fromStdString(kOtherRelay)));
  FakeNetwork::accept(moved);
  rig.clock.setWallTime(rig.clock.now() + 6h);
  messenger->flushOutbox();
  pump();
  // The due republish takes the contact's relays as they are now and writes them into the item,
  // replacing those of the first publication.
  EXPECT_EQ(item->relays(), std::vector<std::string>{kOtherRelay});
  ASSERT_EQ(moved.frames("EVENT").size(), 1u);
  answer(moved, true);
  EXPECT_FALSE(onlyItem()) << "the republish was the last publication";
}

TEST_F(Outbox, ADueRepublishThatIsNoLongerUsefulIsDropped) {
  SocketRecord& relay = connectRelay();
  struct Case {
    const char* name;
    std::function<void(Contact&, ChatMessage&)> change;
  };
  // Each change alone must be enough to drop the republish. It is made after the relay's
  // acceptance, when the item already has its due time.
  const std::vector<Case> cases{
      {"delivered meanwhile", [](Contact&, ChatMessage& m) { m.setStatusRaw("delivered"); }},
      {"no longer connected",
       [](Contact& c, ChatMessage&) { c.setState(Contact::State::blocked); }},
      {"no relays left", [](Contact& c, ChatMessage&) { c.setTheirRelays({}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto contact = connectedContact();
    addDeliveredMessage(contact);
    messenger->sendText("hello", contact);
    answer(relay, true);
    auto item = onlyItem();
    ASSERT_TRUE(item && item->republishAt());
    c.change(*contact, *contact->messages().back());
    // Counted after the first publication, so an equal count at the end shows that the item went
    // without being sent again.
    const std::size_t published = relay.frames("EVENT").size();
    rig.clock.setWallTime(rig.clock.now() + 6h);
    messenger->flushOutbox();
    pump();
    EXPECT_FALSE(onlyItem());
    EXPECT_EQ(relay.frames("EVENT").size(), published);
  }
}

TEST_F(Outbox, ACheckRequestedByTheUserWaitsForTheRunningCheckAndReportsRecentSuccess) {
  messenger->setIsCheckingRelays(true);
  struct Case {
    std::chrono::seconds successAgo;
    bool expected;
  };
  for (const auto& c : {Case{59s, true}, Case{61s, false}}) {
    RelayHealthBook book;
    book.records[kRelay].lastSuccess = messenger->currentDate() - c.successAgo;
    // A relay with no recorded success does not spoil the result: the recent success of the other
    // one is enough for true.
    book.records[kOtherRelay] = {};
    rig.settings.setRelayHealth(book);
    auto result = std::make_shared<std::optional<bool>>();
    // The messenger and the result are parameters, not captures: parameters live in the
    // coroutine's frame, while captures would be gone with the temporary lambda once this
    // statement ends, before the coroutine resumes.
    auto task = [](Messenger& m, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
      QCoro::Task<bool> checking = m.retryAfterServerCheck();
      *out = co_await checking;
    }(*messenger, result);
    rig.clock.advance(1s);
    pump();
    EXPECT_FALSE(result->has_value()) << "waits while a check runs";
    messenger->setIsCheckingRelays(false);
    rig.clock.advance(250ms);
    pump();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, c.expected);
    // Puts the running check back, so the next case has to wait as well.
    messenger->setIsCheckingRelays(true);
  }
}

}  // namespace
}  // namespace ruvo::test
