/*
 * Checks that a container's contexts save, roll back, merge clashing objects, cascade deletes and
 * answer fetches as expected. The fixture makes a new container for every test and copies each
 * save notice of its main context into a list, which the tests compare with the identifiers they
 * expect. Objects start outside any context and enter one by an explicit insert or through a
 * relationship to an object already there. Notices come from saves, so checks on them follow a
 * save, while fetches and lists are also checked on unsaved changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "model/ModelContainer.hpp"
#include "model/TestStorageKey.hpp"

namespace ruvo {
namespace {

class ContainerTest : public test::TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    container = makeContainer();
    // Added before the test body runs, so notices[0] belongs to the first save the test makes.
    token =
        context().addDidSaveObserver([this](const DidSave& notice) { notices.push_back(notice); });
  }
  ModelContext& context() { return container->mainContext(); }

  // The sealed name is left empty because these tests never read it. The contact belongs to no
  // context until a test inserts it.
  std::shared_ptr<Contact> contact(const char* state = "connected") {
    return Contact::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), state);
  }
  // The argument is the message's date, so tests can give several messages a known order.
  std::shared_ptr<ChatMessage> message(double seconds = 0) {
    return ChatMessage::fromRecord(QUuid::createUuid(), {}, false,
                                   dateFromSecondsSince1970(seconds), "received");
  }
  // Keeps the order of its arguments, so comparing it with a notice checks the order of the
  // identifiers as well as their presence.
  static std::vector<PersistentIdentifier> ids(
      std::initializer_list<std::shared_ptr<PersistentModel>> models) {
    std::vector<PersistentIdentifier> out;
    for (const auto& m : models) out.push_back(m->persistentModelID());
    return out;
  }

  std::unique_ptr<ModelContainer> container;
  std::vector<DidSave> notices;
  std::uint64_t token = 0;
};

TEST_F(ContainerTest, SaveReportsInsertedUpdatedAndDeletedIdentifiers) {
  auto ann = contact();
  auto first = message();
  first->setContact(ann);
  context().insert(ann);  // the message comes with its chat
  auto seen = context().insert(SeenEvent::create("e1", dateNow()));
  context().save();
  ASSERT_EQ(notices.size(), 1u);
  // The message is listed straight after the chat that brought it in, ahead of the event inserted
  // later.
  EXPECT_EQ(notices[0].inserted, ids({ann, first, seen}));
  EXPECT_TRUE(notices[0].updated.empty() && notices[0].deleted.empty());

  context().save();  // nothing changed: no notice
  EXPECT_EQ(notices.size(), 1u);

  ann->setUnreadCount(2);
  auto second = message();
  second->setContact(ann);  // joins the chat's context by the relationship
  context().remove(seen);
  context().save();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].inserted, ids({second}));
  // Two things touched this chat, its unread count and its new message, yet it is listed once.
  EXPECT_EQ(notices[1].updated, ids({ann}));
  ASSERT_EQ(notices[1].deleted.size(), 1u);
  EXPECT_EQ(notices[1].deleted[0].entityName(), "SeenEvent");

  // An object inserted and deleted between two saves is never reported.
  context().remove(context().insert(SeenEvent::create("e2", dateNow())));
  // The insert and the delete cancel out before any save, so nothing is left to write.
  EXPECT_FALSE(context().hasChanges());
  context().removeDidSaveObserver(token);
}

TEST_F(ContainerTest, DeletingAChatCascadesAndDeletingAMessageLeavesTheChat) {
  auto ann = context().insert(contact());
  std::vector<std::shared_ptr<ChatMessage>> three{message(1), message(2), message(3)};
  // Setting the list on an inserted chat brings all three messages into the context without an
  // insert for each.
  ann->setMessages(three);
  auto group = context().insert(
      ChatGroup::fromRecord(QUuid::createUuid(), {}, dateNow(), dateNow(), "active", true));
  message(4)->setGroup(group);
  context().save();
  // Three messages from the contact and one from the group.
  EXPECT_EQ(context().fetchCount<ChatMessage>(), 4u);

  context().remove(three[1]);
  // The chat's list closes up as soon as the message is removed, before the save.
  EXPECT_EQ(ann->messages(), (std::vector{three[0], three[2]}));
  context().save();
  // No field of the contact was set; losing a message is enough to report it as updated.
  EXPECT_EQ(notices.back().updated, ids({ann}));

  context().remove(ann);
  context().save();
  EXPECT_EQ(notices.back().deleted.size(), 3u);  // the contact and its two messages
  EXPECT_EQ(context().fetchCount<Contact>(), 0u);
  // The survivor is the group's message, which the contact's cascade must not reach.
  EXPECT_EQ(context().fetchCount<ChatMessage>(), 1u);
  // The test still holds this object, but the context no longer finds it by its key.
  EXPECT_FALSE(context().fetchUnique<ChatMessage>(three[0]->id()));
}

TEST_F(ContainerTest, RollbackReturnsToTheLastSave) {
  auto ann = context().insert(contact());
  auto kept = message(1);
  kept->setContact(ann);
  auto seen = context().insert(SeenEvent::create("e1", dateNow()));
  context().save();

  // From here to the rollback every kind of unsaved change is made: a field, an addition through a
  // relationship, two deletes and a new object under a deleted one's key.
  ann->setStateRaw("blocked");
  auto added = message(2);
  added->setContact(ann);
  context().remove(seen);
  context().remove(kept);
  context().insert(SeenEvent::create("e1", dateFromSecondsSince1970(9)));  // takes the free key
  context().rollback();

  EXPECT_EQ(ann->stateRaw(), "connected");
  EXPECT_EQ(ann->messages(), (std::vector{kept}));
  EXPECT_EQ(kept->contact(), ann);
  EXPECT_EQ(added->modelContext(), nullptr);
  // The key goes back to the very object that was deleted, not to the one that took it in between.
  EXPECT_EQ(context().fetchUnique<SeenEvent>("e1"), seen);
  EXPECT_EQ(context().fetchCount<ChatMessage>(), 1u);
  EXPECT_FALSE(context().hasChanges());
  // A save after a rollback has nothing to report, so the count of notices must stand still.
  const auto before = notices.size();
  context().save();
  EXPECT_EQ(notices.size(), before);
}

// A chat's snapshot keeps only the length of its list while messages are only appended; every
// other change must still roll back to the saved list.
TEST_F(ContainerTest, RollbackGivesAChatItsSavedMessagesHoweverTheListChanged) {
  // Each case changes a chat whose saved list is first, second. The same checks then run after
  // every rollback.
  const std::pair<const char*, std::function<void(ModelContext&, const std::shared_ptr<Contact>&,
                                                  const std::shared_ptr<ChatMessage>&)>>
      changes[] = {
          {"appended", [&](auto&, auto& chat, auto&) { message(3)->setContact(chat); }},
          {"appended, then one removed",
           [&](auto& context, auto& chat, auto& first) {
             // The list becomes second, 3, 4. Cutting that back to the saved length of two would
             // leave second, 3, so the length alone cannot restore it.
             message(3)->setContact(chat);
             message(4)->setContact(chat);
             context.remove(first);
           }},
          {"appended, then the whole list replaced",
           [&](auto&, auto& chat, auto&) {
             message(3)->setContact(chat);
             // Replacing the list also unlinks first and second, so the rollback has to restore
             // their side of the relationship too.
             chat->setMessages({message(5)});
           }},
      };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    auto ann = context().insert(contact());
    auto first = message(1);
    auto second = message(2);
    first->setContact(ann);
    second->setContact(ann);
    context().save();

    change(context(), ann, first);
    context().rollback();
    EXPECT_EQ(ann->messages(), (std::vector{first, second}));
    EXPECT_EQ(first->contact(), ann);
    EXPECT_EQ(context().fetchCount<ChatMessage>(), 2u);

    // Appending and saving once more shows that the restored list still works as a normal one.
    auto later = message(6);
    later->setContact(ann);
    context().save();
    EXPECT_EQ(ann->messages(), (std::vector{first, second, later}));
    // The cases share one container, so each clears its chat and messages; otherwise the count of
    // two would fail in the next case.
    context().remove(ann);
    context().save();
  }
}

TEST_F(ContainerTest, InsertingAClashingUniqueValueUpdatesTheExistingObject) {
  auto seen = context().insert(SeenEvent::create("e1", dateFromSecondsSince1970(1)));
  auto ann = context().insert(contact());
  auto old = message(1);
  old->setContact(ann);
  context().save();

  // The key is taken, so insert hands back the existing object with the new date copied into it.
  auto again = context().insert(SeenEvent::create("e1", dateFromSecondsSince1970(2)));
  EXPECT_EQ(again, seen);
  EXPECT_EQ(seen->date(), dateFromSecondsSince1970(2));

  auto twin = Contact::fromRecord(ann->id(), {}, dateNow(), dateNow(), "ended");
  auto incoming = message(2);
  // Linked while both are outside the context, so the message arrives with the twin and has to be
  // moved to the existing contact.
  incoming->setContact(twin);
  EXPECT_EQ(context().insert(twin), ann);
  EXPECT_EQ(ann->stateRaw(), "ended");
  EXPECT_EQ(ann->messages(), (std::vector{old, incoming}));  // nothing the chat held is lost
  EXPECT_EQ(incoming->contact(), ann);
  context().save();
  // The twin itself is not reported as inserted, because its values went into the contact that was
  // already there.
  EXPECT_EQ(notices.back().inserted, ids({incoming}));
  EXPECT_EQ(notices.back().updated, ids({seen, ann}));
  EXPECT_EQ(context().fetchCount<Contact>(), 1u);
}

TEST_F(ContainerTest, FetchAndCountByPredicateUniqueKeyAndOrder) {
  // The dates run 3, 1, 2 and the attempts 0, 4, 0, so insertion order, date order and the
  // predicate each give a different answer.
  auto a = context().insert(
      OutboxItem::fromRecord("a", {}, {}, std::nullopt, "i", dateFromSecondsSince1970(3), 0));
  auto b = context().insert(OutboxItem::fromRecord("b", {}, {}, QUuid::createUuid(), "i",
                                                   dateFromSecondsSince1970(1), 4));
  auto c = context().insert(
      OutboxItem::fromRecord("c", {}, {}, std::nullopt, "i", dateFromSecondsSince1970(2), 0));
  EXPECT_EQ(context().fetch<OutboxItem>(), (std::vector{a, b, c}));  // insertion order
  FetchDescriptor<OutboxItem> oldestFirst;
  oldestFirst.sortBy = [](const OutboxItem& x, const OutboxItem& y) {
    return x.createdAt() < y.createdAt();
  };
  EXPECT_EQ(context().fetch(oldestFirst), (std::vector{b, c, a}));
  FetchDescriptor<OutboxItem> fresh;
  fresh.predicate = [](const OutboxItem& item) { return item.attempts() == 0; };
  EXPECT_EQ(context().fetchCount(fresh), 2u);
  FetchDescriptor<OutboxItem> byID;
  byID.uniqueKey = "b";
  EXPECT_EQ(context().fetch(byID), (std::vector{b}));
  byID.predicate = fresh.predicate;
  // The key and the predicate must both hold: "b" is found by its key but has 4 attempts.
  EXPECT_EQ(context().fetchCount(byID), 0u);

  for (int i = 0; i < 5; ++i) {
    context().insert(SeenEvent::create("s" + std::to_string(i), dateFromSecondsSince1970(i)));
  }
  FetchDescriptor<SeenEvent> third;
  third.uniqueKey = "s3";
  EXPECT_EQ(context().fetchCount(third), 1u);
  // The dates 0, 1 and 2 lie before 3, so s0 to s2 go and s3 and s4 stay.
  EXPECT_EQ(context().removeAll<SeenEvent>(
                [](const SeenEvent& e) { return e.date() < dateFromSecondsSince1970(3); }),
            3u);
  EXPECT_EQ(context().fetchCount<SeenEvent>(), 2u);
  EXPECT_EQ(context().model<OutboxItem>(a->persistentModelID()), a);
  // An identifier looked up as the wrong type gives null, not an object of another type.
  EXPECT_EQ(context().model<SeenEvent>(a->persistentModelID()), nullptr);
}

TEST_F(ContainerTest, ContainersAreIndependentAndContextsShareTheirObjects) {
  auto other = makeContainer();
  EXPECT_EQ(other->mainContext().fetchCount<Contact>(), 0u);
  auto ann = context().insert(contact());
  context().save();
  EXPECT_EQ(other->mainContext().fetchCount<Contact>(), 0u);

  // Loading goes through a second context; what it saves lives on in the main one.
  auto loader = container->makeContext();
  std::vector<DidSave> loaderNotices;
  loader->addDidSaveObserver([&](const DidSave& n) { loaderNotices.push_back(n); });
  auto bob = loader->insert(contact());
  loader->save();
  // The context that inserted the contact is gone before the checks, so they show that the main
  // context has taken it over.
  loader.reset();
  EXPECT_EQ(loaderNotices.size(), 1u);
  EXPECT_EQ(bob->modelContext(), &context());
  EXPECT_EQ(context().fetchUnique<Contact>(bob->id()), bob);

  // A context dropped with unsaved work takes it back.
  auto scratch = container->makeContext();
  scratch->insert(contact());
  scratch.reset();
  // Only the two saved contacts remain; the one from the dropped context was never saved.
  EXPECT_EQ(context().fetchCount<Contact>(), 2u);
}

}  // namespace
}  // namespace ruvo
