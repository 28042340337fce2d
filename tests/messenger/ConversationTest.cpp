#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "crypto/Padding.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "model/OutboxItem.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

const std::string sharedRelay = "wss://relay1.example.com";

// One person's device: a messenger with one contact and one accepted connection to the relay.
struct Device {
  explicit Device(const std::string& displayName) {
    rig.settings.setDisplayName(displayName);
    // Automatic replies go out at once, so that a conversation needs no waiting.
    rig.settings.setDelayAutomaticReplies(false);
    messenger = rig.make();
    messenger->relays->sendTargets = {{"shared", {sharedRelay}}};
    messenger->relays->apply();
    pump();
    socket = rig.network.sockets.back().get();
    FakeNetwork::accept(*socket);
  }

  // Makes the contact's present mailboxes routable, as subscription planning does.
  void route() {
    if (!contact->sealedRatchet() || !contact->sealedAddresses()) return;
    messenger->recordReceivedAddress(unsealAddressBook(*contact->sealedAddresses()),
                                     unsealRatchetState(*contact->sealedRatchet()), *contact);
  }

  Date now() const {
    return std::chrono::time_point_cast<std::chrono::duration<double>>(rig.clock.now());
  }

  MessengerRig rig;
  std::unique_ptr<Messenger> messenger;
  std::shared_ptr<Contact> contact;
  SocketRecord* socket = nullptr;
  std::size_t framesRelayed = 0;
};

// Two devices joined by an in-memory relay: whatever one publishes, the relay accepts and
// hands to the other device's pool, which passes it to its messenger.
class Conversation : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    ana = std::make_unique<Device>("Ana");
    bo = std::make_unique<Device>("Bo");
    introduce();
  }
  void TearDown() override {
    ana.reset();
    bo.reset();
    pump();
    TestStorageKey::TearDown();
  }

  // Ana invites, Bo accepts and says hello in the invitation's first message.
  void introduce() {
    auto [invitation, secrets] = Invitation::make({sharedRelay}, 4, 86400, ana->now());
    const std::string link = invitation.link();
    ana->contact = Contact::create("New contact", Contact::State::invited, {sharedRelay});
    ana->contact->setSealedInvitationSecrets(sealInvitationSecrets(secrets));
    ana->contact->setSealedInvitationLink(SealedBox::sealText(link));
    ana->contact->setInviteMailbox(invitation.mailbox);
    ana->contact->setInviteExpiresAt(invitation.expiresAt);
    ana->messenger->context.insert(ana->contact);
    ana->messenger->context.save();
    ana->messenger->addressMap[invitation.mailbox] = {ana->contact->id(), std::nullopt,
                                                      std::nullopt};

    const Invitation read = Invitation::fromLink(link);
    auto [session, kem] = read.accept(bo->now(), 4);
    bo->contact = Contact::create("New contact", Contact::State::connecting, {sharedRelay});
    bo->contact->setTheirRelays(read.relays);
    bo->contact->setTheirFeatureLevel(read.featureLevel.value_or(1));
    bo->contact->setSealedRatchet(sealRatchetState(session.ratchet));
    bo->contact->setSealedAddresses(sealAddressBook(session.addresses));
    bo->contact->setSealedSafetyCode(SealedBox::sealText(session.safetyCode));
    bo->messenger->context.insert(bo->contact);
    bo->messenger->context.save();
    bo->messenger->sendWireMessage(WireMessage{WireMessage::Hello{"Bo", {sharedRelay}}},
                                   bo->contact, std::nullopt,
                                   Messenger::FirstMessage{read.mailbox, kem});
    relay();
  }

  // Runs the relay until nothing new is published: each event is accepted and delivered.
  void relay() {
    for (bool moved = true; moved;) {
      moved = false;
      for (auto [from, to] : {std::pair{ana.get(), bo.get()}, std::pair{bo.get(), ana.get()}}) {
        const std::vector<Json> frames = from->socket->frames("EVENT");
        while (from->framesRelayed < frames.size()) {
          const NostrEvent event = NostrEvent::fromJson(frames[from->framesRelayed++][1]);
          from->socket->relaySays(Json::array({"OK", event.id, true, ""}));
          from->route();
          to->route();
          to->messenger->relays->onEvent(event);
          pump();
          moved = true;
        }
      }
    }
  }

  // The newest message in arrival order (every message of a test has the same date).
  static std::shared_ptr<ChatMessage> lastMessage(const Device& device) {
    const auto& messages = device.contact->messages();
    return messages.empty() ? nullptr : messages.back();
  }

  std::unique_ptr<Device> ana;
  std::unique_ptr<Device> bo;
};

TEST_F(Conversation, HelloesConnectBothSides) {
  EXPECT_EQ(ana->contact->state(), Contact::State::connected);
  EXPECT_EQ(bo->contact->state(), Contact::State::connected);
  EXPECT_EQ(ana->contact->name(), "Bo");
  EXPECT_EQ(bo->contact->name(), "Ana");
  EXPECT_EQ(ana->contact->safetyCode(), bo->contact->safetyCode());
  // Both told each other their level, so both speak 4.
  EXPECT_EQ(ana->contact->theirFeatureLevel(), 4);
  EXPECT_EQ(bo->contact->theirFeatureLevel(), 4);
}

TEST_F(Conversation, TextsBothWaysAreDeliveredAndAcknowledged) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (auto [from, to] : {std::pair{ana.get(), bo.get()}, std::pair{bo.get(), ana.get()}}) {
      const std::string body =
          "round " + std::to_string(round) + " from " + from->rig.settings.displayName();
      from->messenger->sendText(body, from->contact);
      relay();
      const auto received = lastMessage(*to);
      ASSERT_TRUE(received);
      EXPECT_EQ(received->body(), body);
      EXPECT_FALSE(received->outgoing());
      const auto sent = lastMessage(*from);
      EXPECT_EQ(sent->body(), body);
      EXPECT_EQ(sent->status(), MessageStatus::delivered);
    }
  }
  EXPECT_EQ(ana->contact->unreadCount(), 3);
  EXPECT_EQ(bo->contact->unreadCount(), 3);
  EXPECT_EQ(ana->contact->messages().size(), 6u);
  EXPECT_EQ(bo->contact->messages().size(), 6u);
}

// Relays keep no order between them: one that connected late or runs slow hands on a message
// after many later ones. The receiver's window moves past it meanwhile, and it must still open.
TEST_F(Conversation, ATextArrivingAfterMoreLaterOnesThanTheWindowHoldsIsStillShown) {
  constexpr int texts = 2 * AddressBook::windowBelow;
  for (int i = 0; i < texts; ++i)
    ana->messenger->sendText("text " + std::to_string(i), ana->contact);
  const std::vector<Json> frames = ana->socket->frames("EVENT");
  ASSERT_EQ(frames.size(), ana->framesRelayed + texts);
  const NostrEvent late = NostrEvent::fromJson(frames[ana->framesRelayed][1]);
  for (std::size_t i = ana->framesRelayed + 1; i < frames.size(); ++i) {
    // Routing as the planning after each arrival leaves it, not as the first one found it.
    bo->messenger->refreshSubscriptions();
    bo->messenger->relays->onEvent(NostrEvent::fromJson(frames[i][1]));
    pump();
  }
  ana->framesRelayed = frames.size();
  ASSERT_EQ(bo->contact->messages().size(), static_cast<std::size_t>(texts - 1));

  bo->messenger->refreshSubscriptions();
  bo->messenger->relays->onEvent(late);
  pump();
  const auto& messages = bo->contact->messages();
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(texts));
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const auto& message) { return message->body() == "text 0"; }));
  relay();
  EXPECT_EQ(ana->contact->messages().front()->status(), MessageStatus::delivered);
}

TEST_F(Conversation, ATimerSetOnOneSideAppliesOnTheOther) {
  ana->messenger->setDisappearingTimer(3600, ana->contact);
  relay();
  EXPECT_EQ(bo->contact->disappearAfter(), 3600);

  // The next text disappears on both sides.
  ana->messenger->sendText("brief", ana->contact);
  relay();
  EXPECT_EQ(lastMessage(*bo)->expiresAt(), bo->now() + 1h);

  bo->messenger->setDisappearingTimer(std::nullopt, bo->contact);
  relay();
  EXPECT_EQ(ana->contact->disappearAfter(), std::nullopt);
}

TEST_F(Conversation, AGoodbyeEndsTheChat) {
  bo->messenger->sendWireMessage(WireMessage{WireMessage::Goodbye{}}, bo->contact);
  relay();
  EXPECT_EQ(ana->contact->state(), Contact::State::ended);
  // An ended chat sends nothing more.
  const std::size_t published = ana->socket->frames("EVENT").size();
  ana->messenger->sendText("still there?", ana->contact);
  EXPECT_EQ(ana->socket->frames("EVENT").size(), published);
}

TEST_F(Conversation, AnUnknownCaseBecomesAPlaceholderAndTheChatGoesOn) {
  // A newer version on Bo's side sends a case this one does not know: sealed as every message
  // is, with Bo's stored state moving on as it would.
  PeerSender newer;
  newer.ratchet = unsealRatchetState(*bo->contact->sealedRatchet());
  newer.book = unsealAddressBook(*bo->contact->sealedAddresses());
  const std::string future = R"({"reaction":{"emoji":"+1"}})";
  const PeerSender::Sealed sealed =
      newer.sealPadded(padMessage(Bytes(future.begin(), future.end())), false,
                       static_cast<std::int64_t>(secondsSince1970(bo->now())));
  bo->contact->setSealedRatchet(sealRatchetState(newer.ratchet));
  bo->contact->setSealedAddresses(sealAddressBook(newer.book));
  bo->messenger->context.save();
  ana->route();
  ana->messenger->relays->onEvent(sealed.event);

  const auto placeholder = lastMessage(*ana);
  ASSERT_TRUE(placeholder);
  EXPECT_TRUE(placeholder->isUnsupported());
  EXPECT_EQ(placeholder->body(), "This message needs a newer version of Ruvo.");

  bo->messenger->sendText("and a text", bo->contact);
  relay();
  EXPECT_EQ(lastMessage(*ana)->body(), "and a text");
}

// A new session through the messenger's own invitation calls, routed only by what subscription
// planning listens for, completes at feature levels 3 and 4 on either side: the accepting side
// must hear the inviter's hello at its base mailboxes before any rotated address exists.
class PlannedConversation : public TestStorageKey {};

TEST_F(PlannedConversation, InvitationsConnectAndCarryTextsAtLevelsThreeAndFour) {
  struct Case {
    int ana;
    int bo;
  };
  for (const Case c : {Case{3, 3}, Case{3, 4}, Case{4, 3}, Case{4, 4}}) {
    SCOPED_TRACE(testing::Message() << "Ana " << c.ana << ", Bo " << c.bo);
    {
      Device ana("Ana");
      Device bo("Bo");
      for (Device* device : {&ana, &bo}) {
        device->rig.settings.setRelays({sharedRelay});
        device->messenger->setOwnFeatureLevel(device == &ana ? c.ana : c.bo);
      }
      ana.contact = ana.messenger->createInvitation("", 86400);
      bo.contact = bo.messenger->acceptInvitation(*ana.contact->invitationLink(), "");

      // Each event goes to the other side only when the mailbox is one its planning listens on.
      std::map<Device*, std::size_t> relayed;
      const auto relayPlanned = [&] {
        for (bool moved = true; moved;) {
          moved = false;
          for (auto [from, to] : {std::pair{&ana, &bo}, std::pair{&bo, &ana}}) {
            const std::vector<Json> frames = from->socket->frames("EVENT");
            while (relayed[from] < frames.size()) {
              const NostrEvent event = NostrEvent::fromJson(frames[relayed[from]++][1]);
              from->socket->relaySays(Json::array({"OK", event.id, true, ""}));
              moved = true;
              // Deletion requests of handled events are for the relay alone.
              if (event.kind != NostrEvent::kindSealed) continue;
              to->messenger->refreshSubscriptions();
              const auto mailbox = std::find_if(event.tags.begin(), event.tags.end(),
                                                [](const auto& tag) { return tag.at(0) == "p"; });
              ASSERT_NE(mailbox, event.tags.end());
              if (to->messenger->addressMap.contains(mailbox->at(1))) {
                to->messenger->relays->onEvent(event);
              }
              pump();
            }
          }
        }
      };
      relayPlanned();
      ASSERT_EQ(ana.contact->state(), Contact::State::connected);
      ASSERT_EQ(bo.contact->state(), Contact::State::connected);
      EXPECT_EQ(ana.contact->name(), "Bo");
      EXPECT_EQ(bo.contact->name(), "Ana");

      for (int round = 0; round < 2; ++round) {
        for (auto [from, to] : {std::pair{&ana, &bo}, std::pair{&bo, &ana}}) {
          const std::string body = "round " + std::to_string(round);
          from->messenger->sendText(body, from->contact);
          relayPlanned();
          const auto received = to->contact->messages().back();
          EXPECT_EQ(received->body(), body);
          EXPECT_EQ(from->contact->messages().back()->status(), MessageStatus::delivered);
        }
      }
      EXPECT_EQ(ana.contact->messages().size(), 4u);
    }
    // The devices' connections end from the event loop once they are gone.
    pump();
  }
}

}  // namespace
}  // namespace ruvo::test
