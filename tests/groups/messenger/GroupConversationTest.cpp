#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "groups/GroupLookups.hpp"
#include "messenger/GroupSupport.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/TestStorageKey.hpp"

namespace ruvo::test {
namespace {

const std::string sharedRelay = "wss://relay1.example.com";

// One person's device: a messenger with its own store, clock and one accepted connection to the
// shared relay, and its contacts by the device at their other end.
struct Device {
  explicit Device(const std::string& name) {
    rig.settings.setDisplayName(name);
    rig.settings.setRelays({sharedRelay});
    // Automatic replies (receipts) go out at once, so that a conversation needs no waiting.
    rig.settings.setDelayAutomaticReplies(false);
    messenger = rig.make();
    messenger->relays->sendTargets = {{"shared", {sharedRelay}}};
    messenger->relays->apply();
    pump();
  }

  // Takes nothing; accepts every connection the pool has opened since the last call and returns
  // the events published on any of them since then.
  std::vector<NostrEvent> published() {
    std::vector<NostrEvent> out;
    // By index: answering a socket runs the event loop, which may open further ones.
    for (std::size_t i = 0; i < rig.network.sockets.size(); ++i) {
      const std::shared_ptr<SocketRecord> socket = rig.network.sockets[i];
      if (socket->destroyed) continue;
      auto [seen, fresh] = relayed.try_emplace(socket.get(), 0);
      if (fresh) FakeNetwork::accept(*socket);
      const std::vector<Json> frames = socket->frames("EVENT");
      while (seen->second < frames.size()) {
        out.push_back(NostrEvent::fromJson(frames[seen->second++][1]));
        socket->relaySays(Json::array({"OK", out.back().id, true, ""}));
      }
    }
    return out;
  }

  std::vector<std::shared_ptr<ChatGroup>> groups() const {
    return fetchOrNone<ChatGroup>(messenger->context);
  }
  // The one group this device holds (nullptr when it holds none).
  std::shared_ptr<ChatGroup> group() const {
    const auto all = groups();
    return all.size() == 1 ? all.front() : nullptr;
  }
  // The bodies of the group's messages by members (not notices), in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    if (const auto held = group()) {
      for (const auto& message : held->sortedMessages()) {
        if (message->senderID() || message->outgoing()) out.push_back(message->body());
      }
    }
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    if (const auto held = group()) {
      for (const auto& message : held->sortedMessages()) {
        if (!message->senderID() && !message->outgoing()) out.push_back(message->body());
      }
    }
    return out;
  }
  std::size_t members() const {
    const auto held = group();
    const auto session = held ? openGroupSession(*held) : std::nullopt;
    return session ? session->current.members.size() : 0;
  }

  MessengerRig rig;
  std::unique_ptr<Messenger> messenger;
  std::map<SocketRecord*, std::size_t> relayed;
  std::map<const Device*, std::shared_ptr<Contact>> contacts;
};

// Three devices joined by an in-memory relay: Ana has chats with Bo and with Cy. Every event a
// device publishes is accepted and handed to each other device whose subscription planning
// listens at its mailbox, so groups work only through the mailboxes the devices really plan.
class GroupConversation : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    ana = std::make_unique<Device>("Ana");
    bo = std::make_unique<Device>("Bo");
    cy = std::make_unique<Device>("Cy");
    pair(*ana, *bo);
    pair(*ana, *cy);
  }
  void TearDown() override {
    ana.reset();
    bo.reset();
    cy.reset();
    pump();
    TestStorageKey::TearDown();
  }

  void pair(Device& inviter, Device& invitee) {
    inviter.contacts[&invitee] = inviter.messenger->createInvitation("", 86400);
    invitee.contacts[&inviter] =
        invitee.messenger->acceptInvitation(*inviter.contacts[&invitee]->invitationLink(), "");
    relay();
    ASSERT_EQ(inviter.contacts[&invitee]->state(), Contact::State::connected);
    ASSERT_EQ(invitee.contacts[&inviter]->state(), Contact::State::connected);
  }

  // Runs the relay until nothing new is published. Devices in `away` get nothing now: what was
  // published for them waits in `held` until a later run finds them back.
  void relay(const std::set<Device*>& away = {}) {
    for (bool moved = true; moved;) {
      moved = false;
      for (Device* from : devices()) {
        for (const NostrEvent& event : from->published()) {
          moved = true;
          // Deletion requests of handled events are for the relay alone.
          if (event.kind != NostrEvent::kindSealed) continue;
          for (Device* to : devices()) {
            if (to != from) held.push_back({to, event});
          }
        }
      }
      std::vector<std::pair<Device*, NostrEvent>> waiting;
      waiting.swap(held);
      for (auto& [to, event] : waiting) {
        if (away.contains(to)) {
          held.push_back({to, event});
          continue;
        }
        deliver(*to, event);
        moved = true;
      }
    }
  }

  static void deliver(Device& to, const NostrEvent& event) {
    to.messenger->refreshSubscriptions();
    const std::string mailbox = event.firstTagValue("p").value_or("");
    if (to.messenger->addressMap.contains(mailbox) ||
        to.messenger->groupAddressMap.contains(mailbox)) {
      to.messenger->relays->onEvent(event);
    }
    pump();
  }

  std::vector<Device*> devices() { return {ana.get(), bo.get(), cy.get()}; }

  // Ana makes a group with Bo and Cy, and both join.
  void formGroup() {
    ana->messenger->createGroup("Trip", {ana->contacts[bo.get()], ana->contacts[cy.get()]});
    relay();
    for (Device* member : {bo.get(), cy.get()}) {
      ASSERT_TRUE(member->group());
      ASSERT_EQ(member->group()->state(), ChatGroup::State::invited);
      member->messenger->joinGroup(member->group());
    }
    relay();
  }

  static std::shared_ptr<ChatMessage> lastOutgoing(const Device& device) {
    std::shared_ptr<ChatMessage> last;
    for (const auto& message : device.group()->sortedMessages()) {
      if (message->outgoing()) last = message;
    }
    return last;
  }

  std::unique_ptr<Device> ana;
  std::unique_ptr<Device> bo;
  std::unique_ptr<Device> cy;
  std::vector<std::pair<Device*, NostrEvent>> held;
};

TEST_F(GroupConversation, InvitedContactsJoinAndEveryTextReachesTheOthersWithReceipts) {
  formGroup();
  for (Device* device : devices()) {
    ASSERT_TRUE(device->group());
    EXPECT_EQ(device->group()->state(), ChatGroup::State::active);
    EXPECT_EQ(device->group()->name(), "Trip");
    EXPECT_EQ(device->members(), 3u);
  }
  EXPECT_EQ(bo->notices().front(), "You joined the group.");

  for (Device* from : devices()) {
    const std::string body = "hello from " + from->rig.settings.displayName();
    SCOPED_TRACE(body);
    // With Cy away (or, for Cy's own text, Bo) the text is delivered to one other member only,
    // which is not yet everyone.
    Device* late = from == cy.get() ? bo.get() : cy.get();
    from->messenger->sendGroupText(body, from->group());
    relay({late});
    EXPECT_EQ(lastOutgoing(*from)->body(), body);
    EXPECT_EQ(lastOutgoing(*from)->status(), MessageStatus::sent);
    relay();
    EXPECT_EQ(lastOutgoing(*from)->status(), MessageStatus::delivered);
    for (Device* to : devices()) {
      if (to == from) continue;
      EXPECT_EQ(to->texts().back(), body);
      EXPECT_EQ(to->group()->messages().back()->senderName(),
                from->rig.settings.displayName());
    }
  }
}

TEST_F(GroupConversation, ARemovedMemberReadsNothingMoreAndALeaverIsAnnounced) {
  formGroup();
  const std::vector<GroupMember> members = openGroupSession(*ana->group())->current.members;
  const auto cyInAna = std::find_if(members.begin(), members.end(),
                                    [](const GroupMember& member) { return member.name == "Cy"; });
  ASSERT_NE(cyInAna, members.end());
  ana->messenger->removeGroupMember(cyInAna->id, ana->group());
  relay();
  EXPECT_EQ(cy->group()->state(), ChatGroup::State::removed);
  EXPECT_EQ(cy->notices().back(), "You were removed from the group.");
  EXPECT_EQ(bo->notices().back(), "Cy is no longer in the group.");

  // The next text is sealed under an epoch whose key Cy never got.
  const std::vector<std::string> cyHad = cy->texts();
  ana->messenger->sendGroupText("just us now", ana->group());
  relay();
  EXPECT_EQ(bo->texts().back(), "just us now");
  EXPECT_EQ(cy->texts(), cyHad);

  bo->messenger->leaveGroup(bo->group());
  relay();
  EXPECT_EQ(bo->group()->state(), ChatGroup::State::left);
  EXPECT_EQ(ana->notices().back(), "Bo left the group.");
  EXPECT_EQ(ana->members(), 1u);
}

TEST_F(GroupConversation, ARenameAndATimerFromTheCreatorApplyEverywhere) {
  formGroup();
  ana->messenger->renameGroup("  Summer trip ", ana->group());
  ana->messenger->setGroupTimer(3600, ana->group());
  relay();
  for (Device* device : devices()) {
    EXPECT_EQ(device->group()->name(), "Summer trip");
    EXPECT_EQ(device->group()->disappearAfter(), 3600);
  }
  // A member's own text now disappears after the group's timer on its side.
  bo->messenger->sendGroupText("brief", bo->group());
  relay();
  EXPECT_TRUE(lastOutgoing(*bo)->expiresAt().has_value());
}

}  // namespace
}  // namespace ruvo::test
