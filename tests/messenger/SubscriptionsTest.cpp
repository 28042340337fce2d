// Subscription planning on a virtual clock: the listeners and routing maps that contacts, groups,
// listening plans and catch-up scans give, the send targets, the key cache, and the debounced
// refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "crypto/DoubleRatchet.hpp"
#include "crypto/Hex.hpp"
#include "crypto/Random.hpp"
#include "groups/GroupTestSupport.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/TestStorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;
using ProxyMode = AppSettings::ProxyMode;

const std::vector<std::string> threeFilterRelays = {"wss://a.example", "wss://b.example",
                                                    "wss://c.example"};

std::chrono::duration<double> secondsOf(double amount) {
  return std::chrono::duration<double>(amount);
}

std::set<std::string> hexes(const std::vector<SchnorrKey>& keys) {
  std::set<std::string> out;
  for (const auto& key : keys) out.insert(hexString(key.publicKey()));
  return out;
}

class Planning : public MessengerFixture {
 protected:
  std::shared_ptr<Contact> save(std::shared_ptr<Contact> contact, Date createdAt) {
    contact->setCreatedAt(createdAt);
    contact = context().insert(contact);
    context().save();
    return contact;
  }

  // An invited contact whose only mailbox is its invitation's; the key is kept in `inviteKey`.
  std::shared_ptr<Contact> invited(Date createdAt) {
    inviteKey = SchnorrKey::fromSecret(randomBytes(32));
    auto contact = Contact::create("Invitee", Contact::State::invited, threeFilterRelays);
    contact->setSealedInviteMailboxKey(SealedBox::seal(inviteKey->secret()));
    contact->setInviteMailbox(hexString(inviteKey->publicKey()));
    return save(contact, createdAt);
  }

  // A contact in the given state whose address book has received exactly `received`.
  std::shared_ptr<Contact> withBook(Contact::State state, std::vector<std::uint32_t> received = {},
                                    std::vector<std::string> theirRelays = {
                                        "wss://theirs.example"}) {
    auto contact = Contact::create("Ana", state, threeFilterRelays);
    contact->setTheirRelays(std::move(theirRelays));
    AddressBook book = AddressBook::forNewSession(randomBytes(32), randomBytes(32));
    for (std::uint32_t index : received) book.recordReceived(index, std::nullopt);
    contact->setSealedAddresses(sealAddressBook(book));
    return save(contact, now() - secondsOf(86400));
  }

  // An active group with one other member; `session` keeps its state.
  std::shared_ptr<ChatGroup> activeGroup(Date createdAt) {
    const QUuid id = QUuid::createUuid();
    const Person me = makePerson(1);
    const Person other = makePerson(2);
    session = sessionFor(id, me, makeEpoch(3, {me, other}));
    auto group = ChatGroup::create(id, "Team", ChatGroup::State::active, true);
    group->setSession(session.toJson());
    group->setCreatedAt(createdAt);
    group = context().insert(group);
    context().save();
    return group;
  }

  std::vector<Listener> listenersOf(const std::vector<Listener>& all, const std::string& id) {
    std::vector<Listener> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const Listener& l) { return l.id == id; });
    return out;
  }

  std::optional<SchnorrKey> inviteKey;
  GroupSession session;
};

TEST_F(Planning, TheFloorReachesBackTheRetentionPeriodAndTwoDays) {
  for (const auto& [days, reach] :
       {std::pair{14, 14 * 86400 + 172800}, std::pair{1, 86400 + 172800}}) {
    rig.settings.setRetentionDays(days);
    EXPECT_EQ(messenger->listeningFloor(now()), now() - secondsOf(reach)) << days;
  }
}

TEST_F(Planning, AnInvitationOnlyContactIsOneSharedListenerOnTheDirectRoute) {
  const auto recent = invited(now() - secondsOf(86400));
  const auto recentKey = *inviteKey;
  const auto old = invited(now() - secondsOf(30 * 86400));
  const auto listeners = messenger->plannedListeners(now());

  ASSERT_EQ(listeners.size(), 2u);
  for (const auto& [contact, mailboxKey, since] :
       {std::tuple{recent, recentKey, recent->createdAt() - secondsOf(172800)},
        std::tuple{old, *inviteKey, messenger->listeningFloor(now())}}) {
    const auto mine = listenersOf(listeners, wire::uuidText(contact->id()));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(hexes(mine[0].keys), hexes({mailboxKey}));
    EXPECT_EQ(mine[0].relays, contact->listeningRelays(now()));
    EXPECT_EQ(mine[0].since, since);
    EXPECT_EQ(mine[0].isolation, "shared");
    EXPECT_FALSE(mine[0].closesAfterStored);
    const auto& owner = messenger->addressMap.at(*contact->inviteMailbox());
    EXPECT_EQ(owner.contact, contact->id());
    EXPECT_FALSE(owner.index);
    EXPECT_FALSE(owner.addressKey);
  }
  EXPECT_EQ(messenger->addressMap.size(), 2u);
  EXPECT_TRUE(messenger->listeningPlans.empty());
}

TEST_F(Planning, AnInvitationMailboxIsAskedOfEveryRelayThroughTor) {
  rig.settings.setProxyMode(ProxyMode::builtInTor);
  const auto contact = invited(now() - secondsOf(86400));
  const auto listeners = messenger->plannedListeners(now());

  const auto& plan = messenger->listeningPlans.at(contact->id());
  ASSERT_EQ(plan.requests.size(), 1u);
  const auto& request = plan.requests[0];
  EXPECT_TRUE(request.allRelays);
  EXPECT_EQ(request.real, std::set<std::string>{*contact->inviteMailbox()});
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0].id, request.id);
  EXPECT_EQ(listeners[0].isolation, request.id);
  EXPECT_EQ(listeners[0].keys.size(), ListeningPlan::kKeysPerRequest) << "decoys added";
  EXPECT_EQ(std::set(listeners[0].relays.begin(), listeners[0].relays.end()),
            std::set(threeFilterRelays.begin(), threeFilterRelays.end()));
  const Date floor = messenger->listeningFloor(now());
  EXPECT_LE(listeners[0].since, floor);
  EXPECT_GE(listeners[0].since, floor - secondsOf(3600));
  EXPECT_EQ(messenger->addressMap.at(*contact->inviteMailbox()).contact, contact->id());
}

TEST_F(Planning, WindowSpotsBelowTheHighestReceivedAreAskedOfEveryRelay) {
  rig.settings.setProxyMode(ProxyMode::builtInTor);
  const auto contact = withBook(Contact::State::connected, {20});
  messenger->plannedListeners(now());

  std::set<std::string> below, atOrAbove;
  for (const auto& [mailbox, owner] : messenger->addressMap) {
    ASSERT_TRUE(owner.index);
    (*owner.index < 20 ? below : atOrAbove).insert(mailbox);
  }
  ASSERT_FALSE(below.empty());
  ASSERT_FALSE(atOrAbove.empty());
  std::set<std::string> everyRelay, paired;
  for (const auto& request : messenger->listeningPlans.at(contact->id()).requests) {
    (request.allRelays ? everyRelay : paired).insert(request.real.begin(), request.real.end());
    EXPECT_EQ(request.relays.size(), request.allRelays ? 3u : 2u);
  }
  EXPECT_EQ(everyRelay, below);
  EXPECT_EQ(paired, atOrAbove);
}

TEST_F(Planning, ARunningScanRoutesOnlySpotsPastTheWindowAndEndsAtItsEnd) {
  const auto contact = withBook(Contact::State::connected, {20});
  const auto inside = SchnorrKey::fromSecret(randomBytes(32));
  const auto past = SchnorrKey::fromSecret(randomBytes(32));
  messenger->scans.insert_or_assign(
      contact->id(), CatchUpScan({{26, std::nullopt}, {27, std::nullopt}}, {inside, past},
                                 threeFilterRelays, "shared", now() - secondsOf(86400), now()));
  const auto& scan = messenger->scans.at(contact->id());
  const std::string scanID = scan.requests.at(0).id;
  const Date endsAt = scan.endsAt;

  const auto listeners = messenger->plannedListeners(now());
  EXPECT_FALSE(messenger->addressMap.contains(hexString(inside.publicKey())));
  const auto& owner = messenger->addressMap.at(hexString(past.publicKey()));
  EXPECT_EQ(owner.contact, contact->id());
  EXPECT_EQ(owner.index, 27u);
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[0].id, scanID) << "a contact's scan comes before its own listener";
  EXPECT_TRUE(listeners[0].closesAfterStored);
  EXPECT_EQ(listeners[0].isolation, "shared");
  EXPECT_EQ(listeners[1].id, wire::uuidText(contact->id()));

  const auto after = messenger->plannedListeners(endsAt);
  EXPECT_FALSE(messenger->scans.contains(contact->id()));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, wire::uuidText(contact->id()));
  EXPECT_FALSE(messenger->addressMap.contains(hexString(past.publicKey())));
}

TEST_F(Planning, ABlockedContactKeepsItsPlanAndADeletedOneLosesIt) {
  rig.settings.setProxyMode(ProxyMode::builtInTor);
  const auto blocked = withBook(Contact::State::connected, {4});
  const auto deleted = withBook(Contact::State::connected, {4});
  messenger->plannedListeners(now());
  ASSERT_EQ(messenger->listeningPlans.size(), 2u);
  std::vector<std::string> requestIDs;
  for (const auto& request : messenger->listeningPlans.at(blocked->id()).requests) {
    requestIDs.push_back(request.id);
  }
  messenger->scans.insert_or_assign(
      blocked->id(), CatchUpScan({}, {}, threeFilterRelays, std::nullopt, now(), now()));
  blocked->setState(Contact::State::blocked);
  context().remove(deleted);
  context().save();

  rig.clock.advance(10s);
  EXPECT_TRUE(messenger->plannedListeners(now()).empty());
  EXPECT_TRUE(messenger->addressMap.empty());
  EXPECT_TRUE(messenger->keyCache.empty());
  EXPECT_FALSE(messenger->scans.contains(blocked->id()));
  EXPECT_FALSE(messenger->listeningPlans.contains(deleted->id()));
  ASSERT_TRUE(messenger->listeningPlans.contains(blocked->id()));

  // After unblocking, planning carries on with the same plan and its requests.
  blocked->setState(Contact::State::connected);
  context().save();
  rig.clock.advance(10s);
  EXPECT_FALSE(messenger->plannedListeners(now()).empty());
  const auto& plan = messenger->listeningPlans.at(blocked->id());
  EXPECT_EQ(plan.lastUpdate, now());
  std::vector<std::string> kept;
  for (const auto& request : plan.requests) kept.push_back(request.id);
  EXPECT_EQ(kept, requestIDs);
}

TEST_F(Planning, SendTargetsHoldConnectedAndConnectingContactsGroupsAndUnsentItems) {
  struct Case {
    ProxyMode mode;
    bool direct;
  };
  const auto connecting = withBook(Contact::State::connecting, {}, {"wss://1.example"});
  withBook(Contact::State::invited, {}, {"wss://2.example"});
  const auto connected = withBook(Contact::State::connected, {}, {"wss://3.example"});
  withBook(Contact::State::expired, {}, {"wss://4.example"});
  withBook(Contact::State::blocked, {}, {"wss://5.example"});
  const auto group = activeGroup(now());
  auto left = ChatGroup::create(QUuid::createUuid(), "Old", ChatGroup::State::left, true);
  left->setSession(session.toJson());
  context().insert(left);
  const NostrEvent event = NostrEvent::sign(SchnorrKey::fromSeed(Bytes(32, 1)), 1, 1059, {}, "x");
  auto waiting = OutboxItem::create(event, {"wss://6.example"}, std::nullopt, "waiting");
  waiting->setRepublishAt(now() + secondsOf(3600));
  context().insert(waiting);
  context().insert(OutboxItem::create(event, {"wss://7.example"}, std::nullopt, "item"));
  context().save();

  for (const Case& c : {Case{ProxyMode::direct, true}, Case{ProxyMode::customSOCKS, false}}) {
    rig.settings.setProxyMode(c.mode);
    const Messenger::SendTargets expected =
        c.direct ? Messenger::SendTargets{{"shared",
                                           {"wss://1.example", "wss://3.example", "wss://7.example",
                                            testRelay}}}
                 : Messenger::SendTargets{{wire::uuidText(connecting->id()), {"wss://1.example"}},
                                          {wire::uuidText(connected->id()), {"wss://3.example"}},
                                          {"group-" + wire::uuidText(group->id()), {testRelay}},
                                          {"item", {"wss://7.example"}}};
    EXPECT_EQ(messenger->sendTargets(), expected) << c.direct;
  }
}

TEST_F(Planning, OnTheDirectRouteContactsAndGroupsAreSharedListenersWithoutDecoys) {
  const auto contact = withBook(Contact::State::connected, {2});
  const auto group = activeGroup(now() - secondsOf(86400));
  const auto listeners = messenger->plannedListeners(now());

  ASSERT_EQ(listeners.size(), 2u);
  const auto mine = listenersOf(listeners, wire::uuidText(contact->id()));
  const auto ours = listenersOf(listeners, wire::uuidText(group->id()));
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(ours.size(), 1u);
  std::set<std::string> routed;
  for (const auto& [mailbox, owner] : messenger->addressMap) routed.insert(mailbox);
  EXPECT_EQ(hexes(mine[0].keys), routed);
  EXPECT_EQ(mine[0].keys.size(), routed.size());

  const auto addresses = session.listeningAddresses();
  ASSERT_FALSE(addresses.empty());
  std::set<std::string> groupMailboxes;
  for (const auto& address : addresses) {
    const std::string mailbox = GroupSession::mailboxText(address, session.current.addressKey);
    groupMailboxes.insert(mailbox);
    const auto& owner = messenger->groupAddressMap.at(mailbox);
    EXPECT_EQ(owner.group, group->id());
    EXPECT_EQ(owner.address, address);
  }
  EXPECT_EQ(hexes(ours[0].keys), groupMailboxes);
  EXPECT_EQ(ours[0].keys.size(), addresses.size());
  EXPECT_EQ(ours[0].relays, session.allRelays());
  EXPECT_EQ(ours[0].since, group->createdAt() - secondsOf(172800));
  for (const auto& listener : listeners) EXPECT_EQ(listener.isolation, "shared");
  EXPECT_TRUE(messenger->listeningPlans.empty());
}

TEST_F(Planning, ASecondPlanningTakesEveryKeyFromTheCacheAndDropsUnusedOnes) {
  withBook(Contact::State::connected, {3});
  activeGroup(now());
  messenger->plannedListeners(now());
  ASSERT_FALSE(messenger->keyCache.empty());

  // Stand-ins that no derivation can produce: a key that was derived again would show.
  std::set<std::string> standIns;
  for (auto& [cacheKey, cached] : messenger->keyCache) {
    cached = SchnorrKey::fromSecret(randomBytes(32));
    standIns.insert(hexString(cached.publicKey()));
  }
  const auto cachedBefore = messenger->keyCache.size();
  messenger->keyCache.insert_or_assign("unused", SchnorrKey::fromSecret(randomBytes(32)));

  std::set<std::string> listened;
  for (const auto& listener : messenger->plannedListeners(now())) {
    const auto keys = hexes(listener.keys);
    listened.insert(keys.begin(), keys.end());
  }
  EXPECT_EQ(listened, standIns);
  EXPECT_EQ(messenger->keyCache.size(), cachedBefore);
  EXPECT_FALSE(messenger->keyCache.contains("unused"));
  std::set<std::string> routed;
  for (const auto& [mailbox, owner] : messenger->addressMap) routed.insert(mailbox);
  for (const auto& [mailbox, owner] : messenger->groupAddressMap) routed.insert(mailbox);
  EXPECT_EQ(routed, standIns);
}

// What a contact's listening is worked out from, its mailboxes, the routing maps and the key cache
// are kept between plannings; any change of a contact's stored book, ratchet, level or state (a
// rollback included), and whatever receiving put in the maps meanwhile, is planned from at once,
// exactly as by a planning that kept nothing.
TEST_F(Planning, EveryChangeIsPlannedAsByAPlanningThatKeptNothing) {
  const auto contact = withBook(Contact::State::connected, {3});
  contact->setTheirFeatureLevel(4);
  platform::X25519PrivateKey responder;
  DoubleRatchet ratchet =
      DoubleRatchet::startAsInitiator(randomBytes(32), responder.publicKey(), false);
  ratchet.nextReceiveAddressKey = randomBytes(32);
  contact->setSealedRatchet(sealRatchetState(ratchet));
  const auto other = withBook(Contact::State::connected, {1, 2});
  const auto group = activeGroup(now());
  context().save();

  using Routed = std::tuple<QUuid, std::optional<std::uint32_t>, std::optional<Bytes>>;
  struct Outcome {
    std::map<std::string, Routed> routed;
    std::map<std::string, std::pair<QUuid, std::uint32_t>> groupRouted;
    std::map<std::string, std::string> cached;  // public key by cache name
    std::map<std::string, std::set<std::string>> listened;
    bool operator==(const Outcome&) const = default;
  };
  const auto plan = [&] {
    Outcome outcome;
    for (const auto& listener : messenger->plannedListeners(now())) {
      outcome.listened[listener.id] = hexes(listener.keys);
    }
    for (const auto& [mailbox, owner] : messenger->addressMap) {
      outcome.routed[mailbox] = {owner.contact, owner.index, owner.addressKey};
    }
    for (const auto& [mailbox, owner] : messenger->groupAddressMap) {
      outcome.groupRouted[mailbox] = {owner.group, owner.address.index};
    }
    for (const auto& [name, cachedKey] : messenger->keyCache) {
      outcome.cached[name] = hexString(cachedKey.publicKey());
    }
    return outcome;
  };
  const auto plannedAfresh = [&](const char* step) {
    const Outcome kept = plan();
    messenger->listeningInputs.clear();
    messenger->keyCache.clear();
    messenger->addressMap.clear();
    messenger->groupAddressMap.clear();
    const Outcome afresh = plan();
    EXPECT_TRUE(kept == afresh) << step;
    return kept;
  };
  const auto first = plannedAfresh("first planning");
  ASSERT_EQ(first.listened.size(), 3u);
  EXPECT_EQ(plannedAfresh("nothing changed"), first);

  AddressBook book = unsealAddressBook(*contact->sealedAddresses());
  book.recordReceived(12, std::nullopt);
  contact->setSealedAddresses(sealAddressBook(book));
  const auto moved = plannedAfresh("the book received more");
  EXPECT_NE(moved.routed, first.routed);

  ratchet.nextReceiveAddressKey = randomBytes(32);
  contact->setSealedRatchet(sealRatchetState(ratchet));
  const auto nextKey = plannedAfresh("the ratchet's next receiving key changed");
  EXPECT_NE(nextKey.routed, moved.routed);

  contact->setTheirFeatureLevel(2);
  EXPECT_NE(plannedAfresh("the common level fell below the ratchet's keys").routed,
            nextKey.routed);

  context().rollback();
  EXPECT_EQ(plannedAfresh("rolled back to the saved boxes"), first);

  // What receiving leaves between plannings: keys and routes of spots planned no more, and an
  // entry of a planned mailbox pointing elsewhere.
  plan();
  messenger->keyCache.insert_or_assign("stray", SchnorrKey::fromSecret(randomBytes(32)));
  messenger->addressMap["stray"] = {contact->id(), 40, std::nullopt};
  messenger->groupAddressMap["stray"] = {group->id(), {}};
  auto& redirected = messenger->addressMap.begin()->second;
  redirected.contact = redirected.contact == other->id() ? contact->id() : other->id();
  redirected.index = redirected.index.value_or(0) + 1;
  EXPECT_EQ(plannedAfresh("receiving changed the maps"), first);

  other->setState(Contact::State::blocked);
  const auto blocked = plannedAfresh("a contact was blocked");
  EXPECT_EQ(blocked.listened.size(), 2u);
  other->setState(Contact::State::connected);
  EXPECT_EQ(plannedAfresh("and unblocked"), first);
  group->setStateRaw("left");
  EXPECT_TRUE(plannedAfresh("the group was left").groupRouted.empty());
}

// Deriving ahead (off the GUI thread) gives exactly the pairwise keys a planning would derive:
// the same ones, none for a contact that is not listened for, and none that are cached already.
TEST_F(Planning, KeysDerivedAheadAreTheOnesPlanningWouldDerive) {
  withBook(Contact::State::connected, {3});
  withBook(Contact::State::connecting);
  withBook(Contact::State::blocked, {4});
  const auto publicKeys = [this] {
    std::map<std::string, std::string> out;
    for (const auto& [cacheKey, cached] : messenger->keyCache) {
      out.emplace(cacheKey, hexString(cached.publicKey()));
    }
    return out;
  };
  messenger->plannedListeners(now());
  const auto planned = publicKeys();
  ASSERT_FALSE(planned.empty());

  messenger->keyCache.clear();
  QCoro::waitFor(messenger->deriveMailboxKeysAhead());
  EXPECT_EQ(publicKeys(), planned);

  // Cached keys are neither derived again nor replaced.
  const std::string someKey = messenger->keyCache.begin()->first;
  messenger->keyCache.erase(someKey);
  const SchnorrKey standIn = SchnorrKey::fromSecret(randomBytes(32));
  for (auto& [cacheKey, cached] : messenger->keyCache) cached = standIn;
  QCoro::waitFor(messenger->deriveMailboxKeysAhead());
  for (const auto& [cacheKey, cached] : messenger->keyCache) {
    EXPECT_EQ(cached.publicKey() == standIn.publicKey(), cacheKey != someKey) << cacheKey;
  }
  EXPECT_EQ(publicKeys().at(someKey), planned.at(someKey));
}

TEST_F(Planning, ABurstOfDebouncedRequestsIsOneRefreshThatAnImmediateOneReplaces) {
  messenger->start();
  const Listener marker{"marker", {}, {}, now(), "shared", false};
  const auto refreshed = [&] { return messenger->relays->listeners.empty(); };
  messenger->relays->listeners = {marker};

  messenger->scheduleSubscriptionRefresh();
  rig.clock.advance(50ms);
  messenger->scheduleSubscriptionRefresh();
  rig.clock.advance(50ms);
  messenger->scheduleSubscriptionRefresh();
  rig.clock.advance(49ms);
  EXPECT_FALSE(refreshed());
  rig.clock.advance(1ms);
  EXPECT_TRUE(refreshed()) << "0.15 s after the first request";
  EXPECT_FALSE(messenger->subscriptionRefresh);
  messenger->relays->listeners = {marker};
  rig.clock.advance(1s);
  EXPECT_FALSE(refreshed()) << "one refresh for the burst";

  messenger->scheduleSubscriptionRefresh();
  rig.clock.advance(50ms);
  messenger->refreshSubscriptions();
  EXPECT_TRUE(refreshed());
  EXPECT_FALSE(messenger->subscriptionRefresh);
  messenger->relays->listeners = {marker};
  rig.clock.advance(1s);
  EXPECT_FALSE(refreshed()) << "the immediate refresh cancelled the pending one";
}

// A chat as the app goes through it, each step planned by the messenger itself (a send plans at
// once) and then by a planning that takes on what the one before kept: after every kind of step,
// that planning listens, routes and caches exactly what one from nothing does.
class KeptPlanning : public ReceiveFixture {
 protected:
  struct Outcome {
    std::map<std::string, std::set<std::string>> listened;
    std::map<std::string, std::tuple<QUuid, std::optional<std::uint32_t>, std::optional<Bytes>>>
        routed;
    std::map<std::string, std::string> cached;  // public key by cache name
    bool operator==(const Outcome&) const = default;
  };

  Outcome plan() {
    Outcome outcome;
    for (const auto& listener : messenger->plannedListeners(now())) {
      outcome.listened[listener.id] = hexes(listener.keys);
    }
    for (const auto& [mailbox, owner] : messenger->addressMap) {
      outcome.routed[mailbox] = {owner.contact, owner.index, owner.addressKey};
    }
    for (const auto& [name, cachedKey] : messenger->keyCache) {
      outcome.cached[name] = hexString(cachedKey.publicKey());
    }
    return outcome;
  }

  Outcome planAfresh() {
    messenger->listeningInputs.clear();
    messenger->keyCache.clear();
    messenger->addressMap.clear();
    messenger->groupAddressMap.clear();
    return plan();
  }

  void sendText(const std::string& body) { messenger->sendText(body, contact); }
  void receiveText(const std::string& body) {
    messenger->handleIncomingEvent(seal(text(body)).event);
  }
};

TEST_F(KeptPlanning, EveryStepIsPlannedAsByAPlanningFromNothing) {
  std::shared_ptr<Contact> other;
  struct Step {
    const char* name;
    std::function<void()> take;
  };
  const std::vector<Step> steps = {
      {"the hello arrives", [&] { connect(); }},
      {"a text is sent", [&] { sendText("one"); }},
      {"a reply turns the ratchet", [&] { receiveText("two"); }},
      {"texts are sent in a row",
       [&] {
         for (const char* body : {"three", "four", "five"}) sendText(body);
       }},
      {"texts arrive in a row",
       [&] {
         for (const char* body : {"six", "seven"}) receiveText(body);
       }},
      {"an invitation is made", [&] { messenger->createInvitation("Cy", 86400); }},
      {"an invitation is accepted",
       [&] {
         auto made = Invitation::make({peerRelay}, 4, 86400, now());
         other = messenger->acceptInvitation(made.first.link(), "Di");
       }},
      {"a text goes to the new contact", [&] { messenger->sendText("hi", other); }},
      {"the new contact is blocked",
       [&] {
         other->setState(Contact::State::blocked);
         context().save();
         messenger->refreshSubscriptions();
       }},
      {"and unblocked", [&] { messenger->unblockContact(other); }},
      {"a send that is rolled back",
       [&] {
         contact->setSealedRatchet(contact->sealedRatchet());
         AddressBook book = unsealAddressBook(*contact->sealedAddresses());
         book.recordReceived(book.highestReceived + 3, std::nullopt);
         contact->setSealedAddresses(sealAddressBook(book));
         plan();
         context().rollback();
       }},
      {"the new contact is deleted", [&] { messenger->deleteContact(other); }},
      {"a restart",
       [&] {
         messenger->start();
         messenger->stop();
         messenger->start();
       }},
      {"a text after the restart", [&] { sendText("eight"); }},
      {"the chat is ended", [&] { messenger->endChat(contact); }},
  };
  for (const Step& step : steps) {
    step.take();
    const Outcome kept = plan();
    EXPECT_FALSE(kept.listened.empty()) << step.name;
    EXPECT_TRUE(kept == planAfresh()) << step.name;
    // The next step takes on what a planning kept, not what one from nothing left.
    plan();
  }
}

}  // namespace
}  // namespace ruvo::test
