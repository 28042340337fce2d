#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "groups/GroupLookups.hpp"
#include "groups/GroupTestSupport.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/SendingTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/GroupRoster.hpp"

namespace ruvo::test {

// One other member of a group held on the device under test, with the contact whose chat it
// joined through (none for a member the device knows only from the epoch).
struct OtherMember {
  Person person;
  std::shared_ptr<Contact> contact;
};

// A messenger with connected contacts whose other ends the test holds (SendingTest), and the
// means to put groups into its store as the creator's or a member's device holds them, and to
// read what it queued for each contact and for the groups.
class GroupMessengerTest : public SendingTest {
 protected:
  void SetUp() override {
    SendingTest::SetUp();
    rig.settings.setRelays({testRelay});
  }

  // Takes a name and the contact's feature level; returns a connected, saved contact with that
  // name and a relay of its own, so that what is queued for it can be told apart.
  std::shared_ptr<Contact> contact(const std::string& name = "Bo", std::int64_t level = 4) {
    const std::string relay = "wss://peer" + std::to_string(++contacts_) + ".example";
    auto made = connectedContact(level, {relay});
    made->setName(name);
    messenger->context.save();
    return made;
  }

  // Takes a contact; returns the pairwise messages queued for it since the last call, oldest
  // first, opened by its other end.
  std::vector<WireMessage> sentTo(const Contact& to) {
    std::vector<WireMessage> out;
    for (const auto& item : queuedItems()) {
      if (item->relays() != to.theirRelays() || !opened_.insert(item->eventID()).second) continue;
      out.push_back(peers.at(to.id()).open(eventOf(*item)).message);
    }
    return out;
  }

  // Takes nothing; returns the queued outbox items that carry group messages (those published
  // on the test epochs' relay, which no contact uses), oldest first.
  std::vector<std::shared_ptr<OutboxItem>> groupItems() {
    std::vector<std::shared_ptr<OutboxItem>> out;
    for (const auto& item : queuedItems()) {
      if (item->relays() == std::vector<std::string>{testRelay}) out.push_back(item);
    }
    return out;
  }

  // Takes the own person, the other members with their contacts, and a name; returns an active
  // group created on this device: epoch 1 lists the own person first, then the others; the
  // roster maps each other member with a contact to it. Saved.
  std::shared_ptr<ChatGroup> creatorGroup(const Person& me, const std::vector<OtherMember>& others,
                                          const std::string& name = "Friends") {
    std::vector<Person> people{me};
    GroupRoster roster;
    for (const OtherMember& other : others) {
      people.push_back(other.person);
      if (other.contact) roster.contacts[other.person.id] = other.contact->id();
    }
    auto group = ChatGroup::create(QUuid::createUuid(), name, ChatGroup::State::active, true);
    storeGroupSession(*group, sessionFor(group->id(), me, makeEpoch(1, people, true)));
    group->setCreatorMemberID(me.id);
    group->setEpochStartedAt(messenger->currentDate());
    group->setSealedRoster(sealGroupRoster(roster));
    messenger->context.insert(group);
    messenger->context.save();
    return group;
  }

  // Takes the own person, the creator with its contact, the other members and a state; returns
  // a group made on the creator's device as this member holds it, its session over epoch 1
  // (the creator first, then the own person, then the others). Saved.
  std::shared_ptr<ChatGroup> memberGroup(const Person& me, const OtherMember& creator,
                                         const std::vector<Person>& others = {},
                                         ChatGroup::State state = ChatGroup::State::active) {
    std::vector<Person> people{creator.person, me};
    people.insert(people.end(), others.begin(), others.end());
    auto group = ChatGroup::create(QUuid::createUuid(), "Friends", state, false,
                                   creator.contact ? std::optional(creator.contact->id())
                                                   : std::nullopt);
    storeGroupSession(*group, sessionFor(group->id(), me, makeEpoch(1, people, true)));
    group->setCreatorMemberID(creator.person.id);
    messenger->context.insert(group);
    messenger->context.save();
    return group;
  }

  // Takes a group; returns its opened session (fails the test when it has none).
  static GroupSession sessionOf(const ChatGroup& group) {
    auto session = openGroupSession(group);
    EXPECT_TRUE(session.has_value());
    return session.value_or(GroupSession{});
  }

  // Takes a group; returns the bodies of its notices (messages without a sender), in order.
  static std::vector<std::string> noticesOf(const ChatGroup& group) {
    std::vector<std::string> out;
    for (const auto& message : group.sortedMessages()) {
      if (!message->senderID()) out.push_back(message->body());
    }
    return out;
  }

  static NostrEvent eventOf(const OutboxItem& item) {
    const Bytes& json = item.eventJSON();
    return NostrEvent::fromJson(wire::Json::parse(json.begin(), json.end()));
  }

 private:
  std::vector<std::shared_ptr<OutboxItem>> queuedItems() {
    FetchDescriptor<OutboxItem> oldestFirst;
    oldestFirst.sortBy = [](const OutboxItem& a, const OutboxItem& b) {
      return a.createdAt() < b.createdAt();
    };
    return messenger->context.fetch<OutboxItem>(oldestFirst);
  }

  int contacts_ = 0;
  std::set<std::string> opened_;
};

}  // namespace ruvo::test
