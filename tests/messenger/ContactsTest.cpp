// Contacts and invitations: the invite link, its acceptance by a second messenger, invitations
// running out, and what the chat and contact screens change.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "crypto/CryptoError.hpp"
#include "crypto/Random.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/ReceiveTestSupport.hpp"
#include "messenger/SendingTestSupport.hpp"

namespace ruvo::test {
namespace {

using namespace std::chrono_literals;

class Contacts : public MessengerFixture {
 protected:
  void SetUp() override {
    MessengerFixture::SetUp();
    messenger->context.addDidSaveObserver([this](const DidSave&) { ++saves; });
  }
  // Takes a state and whether it has an address book and relays; returns a saved contact.
  std::shared_ptr<Contact> contactIn(Contact::State state, bool withBook = true) {
    auto contact = Contact::create("Ana", state, {peerRelay});
    if (withBook) {
      contact->setTheirRelays({peerRelay});
      contact->setSealedAddresses(
          sealAddressBook(AddressBook::forNewSession(randomBytes(32), randomBytes(32))));
    }
    contact = messenger->context.insert(contact);
    messenger->context.save();
    return contact;
  }

  // Takes a contact and a message's values; returns the message, saved in that chat.
  std::shared_ptr<ChatMessage> messageIn(const std::shared_ptr<Contact>& contact, bool outgoing,
                                         ChatMessage::Status status, Date date,
                                         bool withFile = false) {
    auto message = ChatMessage::create(QUuid::createUuid(), "hi", outgoing, date, status);
    if (withFile) message->setSealedFile(Bytes(40, 1));
    message->setContact(contact);
    messenger->context.save();
    return message;
  }

  int saves = 0;
  // How many storage key requests succeed before the vault locks (where a test installs that).
  int unlockedRequests = 0;
};

TEST_F(Contacts, ANewInvitationIsSavedWithItsSecretsSealedAndAWebSafeLink) {
  for (const auto& [label, name] :
       std::vector<std::pair<std::string, std::string>>{{"", "New contact"}, {"Ana", "Ana"}}) {
    SCOPED_TRACE(label);
    const auto contact = messenger->createInvitation(label, 3600.5);
    EXPECT_EQ(contact->name(), name);
    EXPECT_EQ(contact->state(), Contact::State::invited);
    EXPECT_EQ(contact->myRelays(), rig.settings.relays());
    EXPECT_TRUE(contact->theirRelays().empty());
    EXPECT_EQ(contact->theirFeatureLevel(), 1);
    EXPECT_FALSE(messenger->context.hasChanges());
    EXPECT_EQ(messenger->contactWithID(contact->id()), contact);

    const std::string link = contact->invitationLink().value();
    EXPECT_EQ(link.rfind("ruvo://invite#", 0), 0u);
    EXPECT_EQ(link.find_first_of("+/=", Invitation::linkPrefix.size()), std::string::npos);
    const Invitation invitation = Invitation::fromLink(link);
    EXPECT_EQ(contact->inviteMailbox(), invitation.mailbox);
    EXPECT_EQ(invitation.relays, rig.settings.relays());
    EXPECT_EQ(invitation.featureLevel, 4);
    EXPECT_EQ(contact->inviteExpiresAt(), invitation.expiresAt);
    EXPECT_EQ(secondsSince1970(invitation.expiresAt), std::trunc(secondsSince1970(now()) + 3600.5));

    const InvitationSecrets secrets = unsealInvitationSecrets(*contact->sealedInvitationSecrets());
    EXPECT_EQ(SealedBox::open(*contact->sealedInviteMailboxKey()), secrets.mailboxPrivateKey);
    EXPECT_EQ(hexString(SchnorrKey::fromSecret(secrets.mailboxPrivateKey).publicKey()),
              invitation.mailbox);
  }
}

TEST_F(Contacts, AnInvitationThatCannotBeSealedInsertsNothing) {
  locked = true;
  EXPECT_THROW(messenger->createInvitation("Ana", 3600), VaultError);
  EXPECT_TRUE(messenger->context.fetch<Contact>().empty());
  EXPECT_EQ(saves, 0);
}

TEST_F(Contacts, AnInvitationExpiresFifteenMinutesAfterItsDeadline) {
  const auto invited = messenger->createInvitation("Ana", 60);
  const Date expiresAt = invited->inviteExpiresAt().value();
  // Another state or no deadline: never touched.
  auto connecting = contactIn(Contact::State::connecting);
  connecting->setInviteExpiresAt(expiresAt - 3600s);
  auto undated = contactIn(Contact::State::invited, false);
  messenger->context.save();
  saves = 0;

  messenger->expireInvitations(expiresAt + 899s);
  EXPECT_EQ(invited->state(), Contact::State::invited);
  EXPECT_TRUE(invited->invitationLink());
  EXPECT_TRUE(invited->sealedInvitationSecrets());
  EXPECT_EQ(saves, 0) << "nothing changed, nothing saved";

  messenger->expireInvitations(expiresAt + 900s);
  EXPECT_EQ(invited->state(), Contact::State::expired);
  EXPECT_FALSE(invited->sealedInvitationLink());
  EXPECT_FALSE(invited->sealedInvitationSecrets());
  EXPECT_FALSE(invited->sealedInviteMailboxKey());
  EXPECT_FALSE(invited->inviteMailbox());
  EXPECT_EQ(invited->inviteExpiresAt(), expiresAt);
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(messenger->context.hasChanges());
  EXPECT_EQ(connecting->state(), Contact::State::connecting);
  EXPECT_EQ(undated->state(), Contact::State::invited);

  // Already expired: nothing more to change.
  messenger->expireInvitations(expiresAt + 3600s);
  EXPECT_EQ(saves, 1);
}

TEST_F(Contacts, AnAcceptedInvitationConnectsBothSides) {
  rig.settings.setDisplayName("Ana");
  const auto invited = messenger->createInvitation("", 3600);
  const std::string mailbox = invited->inviteMailbox().value();
  // Planning listens for the new invitation and routes its mailbox to the contact.
  ASSERT_TRUE(messenger->addressMap.contains(mailbox));

  MessengerRig otherRig;
  otherRig.settings.setDisplayName("Bo");
  otherRig.settings.setRelays({"wss://relay2.example.com"});
  auto other = otherRig.make();
  const auto accepted = other->acceptInvitation(invited->invitationLink().value(), "");

  EXPECT_EQ(accepted->name(), "New contact");
  EXPECT_EQ(accepted->state(), Contact::State::connecting);
  EXPECT_EQ(accepted->myRelays(), otherRig.settings.relays());
  EXPECT_EQ(accepted->theirRelays(), rig.settings.relays());
  EXPECT_EQ(accepted->theirFeatureLevel(), 4);
  EXPECT_EQ(accepted->relaysAnnouncedAt(), other->currentDate());
  EXPECT_FALSE(accepted->inviteMailbox() || accepted->sealedInvitationSecrets() ||
               accepted->sealedInvitationLink() || accepted->inviteExpiresAt());
  EXPECT_EQ(other->contactWithID(accepted->id()), accepted);

  // The hello waits in the outbox, addressed to the invitation's mailbox.
  const auto queued = queuedEvents(other->context);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].firstTagValue("p"), mailbox);
  EXPECT_EQ(other->context.fetch<OutboxItem>()[0]->relays(), rig.settings.relays());

  messenger->handleIncomingEvent(queued[0]);
  EXPECT_EQ(invited->state(), Contact::State::connected);
  EXPECT_EQ(invited->name(), "Bo");
  EXPECT_EQ(invited->theirRelays(), otherRig.settings.relays());
  EXPECT_EQ(invited->safetyCode().value(), accepted->safetyCode().value());

  other.reset();
  pump();
}

TEST_F(Contacts, TheLinksFeatureLevelIsClampedAndBadLinksInsertNothing) {
  for (const auto& [level, expected] : std::vector<std::pair<std::optional<std::int64_t>, int>>{
           {9, 4}, {0, 1}, {std::nullopt, 1}, {3, 3}}) {
    SCOPED_TRACE(level.value_or(-1));
    auto [invitation, secrets] = Invitation::make({peerRelay}, 4, 3600, now());
    invitation.featureLevel = level;
    EXPECT_EQ(messenger->acceptInvitation(invitation.link(), "Bo")->theirFeatureLevel(), expected);
  }
  const std::size_t contacts = messenger->context.fetch<Contact>().size();

  auto [invitation, secrets] = Invitation::make({peerRelay}, 4, 3600, now());
  invitation.expiresAt = now();
  try {
    messenger->acceptInvitation(invitation.link(), "Bo");
    ADD_FAILURE() << "an expired link was accepted";
  } catch (const CryptoError& error) {
    EXPECT_EQ(error.errorCase(), CryptoError::Case::invitationExpired);
  }
  EXPECT_THROW(messenger->acceptInvitation("ruvo://invite#AAAA", "Bo"), CryptoError);
  EXPECT_EQ(messenger->context.fetch<Contact>().size(), contacts);
}

// Accepting the own open invitation or a link accepted before would make a chat that never
// connects: both are refused before anything is made, also after the seen events are pruned.
TEST_F(Contacts, AnOwnOpenInvitationAndOneAcceptedBeforeAreRefused) {
  const auto refusal = [&](const std::string& link) -> std::optional<Messenger::InvitationError> {
    try {
      messenger->acceptInvitation(link, "Bo");
    } catch (const Messenger::InvitationError& error) {
      return error;
    }
    return std::nullopt;
  };
  const auto own = messenger->createInvitation("For Bo", 3600);
  const auto ownRefused = refusal(own->invitationLink().value());
  ASSERT_TRUE(ownRefused);
  EXPECT_EQ(ownRefused->errorCase(), Messenger::InvitationError::Case::ownInvitation);
  EXPECT_NE(std::string(ownRefused->what()).find("your own invite link"), std::string::npos);

  const auto [invitation, secrets] = Invitation::make({peerRelay}, 4, 86400, now());
  messenger->acceptInvitation(invitation.link(), "Bo");
  const std::size_t contacts = messenger->context.fetch<Contact>().size();
  const std::size_t queued = messenger->context.fetch<OutboxItem>().size();
  rig.clock.advance(20h);
  messenger->pruneSeenEvents();
  const auto twice = refusal(invitation.link());
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->errorCase(), Messenger::InvitationError::Case::alreadyAccepted);
  EXPECT_EQ(messenger->context.fetch<Contact>().size(), contacts);
  EXPECT_EQ(messenger->context.fetch<OutboxItem>().size(), queued);
  EXPECT_FALSE(messenger->context.hasChanges());
}

// Whatever step fails before the hello is queued, no half-made contact is left behind: it could
// never connect, since the inviter hears of it only through that hello.
TEST_F(Contacts, AnAcceptanceWhoseHelloIsNotQueuedLeavesNoContact) {
  const auto [invitation, secrets] = Invitation::make({peerRelay}, 4, 3600, now());
  const std::string link = invitation.link();
  StorageKey::install([this] {
    if (++requests > unlockedRequests) throw VaultError(VaultError::Case::locked);
    return key;
  });
  for (;; ++unlockedRequests) {
    ASSERT_LT(unlockedRequests, 20);
    requests = 0;
    try {
      messenger->acceptInvitation(link, "Bo");
      break;
    } catch (const VaultError&) {
      EXPECT_TRUE(messenger->context.fetch<Contact>().empty()) << unlockedRequests;
      EXPECT_TRUE(messenger->context.fetch<OutboxItem>().empty());
    }
  }
  EXPECT_GT(unlockedRequests, 4) << "the vault never locked after the contact was made";
  EXPECT_EQ(messenger->context.fetch<Contact>().size(), 1u);
}

// Once the hello is in the outbox the error still reaches the caller, but the contact stays:
// its hello goes out and the inviter will answer it.
TEST_F(Contacts, AnAcceptanceWhoseSaveFailsKeepsTheQueuedContact) {
  const auto [invitation, secrets] = Invitation::make({peerRelay}, 4, 3600, now());
  const auto failing = messenger->context.addDidSaveObserver(
      [](const DidSave&) { throw std::runtime_error("disk full"); });
  EXPECT_THROW(messenger->acceptInvitation(invitation.link(), "Bo"), std::runtime_error);
  messenger->context.removeDidSaveObserver(failing);
  EXPECT_EQ(messenger->context.fetch<Contact>().size(), 1u);
  EXPECT_EQ(messenger->context.fetch<OutboxItem>().size(), 1u);
}

TEST_F(Contacts, OnlyInvitationsThatWereNeverUsedCanBeDeleted) {
  for (const auto& [state, deleted] :
       std::vector<std::pair<Contact::State, bool>>{{Contact::State::invited, true},
                                                    {Contact::State::expired, true},
                                                    {Contact::State::connecting, false},
                                                    {Contact::State::connected, false},
                                                    {Contact::State::blocked, false},
                                                    {Contact::State::ended, false}}) {
    SCOPED_TRACE(rawValue(state));
    const auto contact = contactIn(state);
    messenger->deleteContact(contact);
    EXPECT_EQ(messenger->contactWithID(contact->id()) == nullptr, deleted);
    EXPECT_FALSE(messenger->context.hasChanges());
  }
}

TEST_F(Contacts, UnblockingReturnsToConnectedOnlyWithAnAddressBook) {
  for (const bool withBook : {true, false}) {
    const auto contact = contactIn(Contact::State::blocked, withBook);
    messenger->unblockContact(contact);
    EXPECT_EQ(contact->state(), withBook ? Contact::State::connected : Contact::State::invited);
    EXPECT_FALSE(messenger->context.hasChanges());
  }
}

TEST_F(Contacts, MarkingAReadChatSavesNothing) {
  const auto contact = contactIn(Contact::State::connected);
  saves = 0;
  messenger->markRead(contact);
  EXPECT_EQ(saves, 0);

  contact->setUnreadCount(3);
  messenger->context.save();
  saves = 0;
  messenger->markRead(contact);
  EXPECT_EQ(contact->unreadCount(), 0);
  EXPECT_EQ(saves, 1);
}

TEST_F(Contacts, EndingAChatSaysGoodbyeOnlyWhenItCanAndRemovesItsFiles) {
  // A chat that can send: the accepting side of an invitation, once connected.
  auto [invitation, secrets] = Invitation::make({peerRelay}, 4, 3600, now());
  const auto sendable = messenger->acceptInvitation(invitation.link(), "Bo");
  sendable->setState(Contact::State::connected);
  const auto cannotSend = contactIn(Contact::State::connecting);

  for (const auto& [contact, goodbye] : std::vector<std::pair<std::shared_ptr<Contact>, bool>>{
           {sendable, true}, {cannotSend, false}}) {
    SCOPED_TRACE(goodbye);
    const std::size_t queuedBefore = messenger->context.fetch<OutboxItem>().size();
    const auto file = messageIn(contact, true, ChatMessage::Status::sent, now(), true);
    const auto text = messageIn(contact, true, ChatMessage::Status::sent, now());
    std::filesystem::create_directories(FileTransfer::filesDirectory());
    std::vector<std::filesystem::path> paths{FileTransfer::blobURL(file->id())};
    for (int part = 0; part < 8; ++part) paths.push_back(FileTransfer::partURL(file->id(), part));
    for (const auto& path : paths) std::ofstream(path) << "x";

    messenger->endChat(contact);
    EXPECT_EQ(messenger->context.fetch<OutboxItem>().size(), queuedBefore + (goodbye ? 1 : 0));
    EXPECT_EQ(messenger->contactWithID(contact->id()), nullptr);
    EXPECT_EQ(messenger->messageWithID(file->id()), nullptr);
    EXPECT_EQ(messenger->messageWithID(text->id()), nullptr);
    for (const auto& path : paths) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(messenger->context.hasChanges());
  }
}

TEST_F(Contacts, OnlyTextsStillNotOutAfterTwoMinutesAreStuck) {
  struct Case {
    const char* what;
    bool canSend;
    bool outgoing;
    ChatMessage::Status status;
    std::chrono::seconds age;
    bool withFile;
    bool stuck;
  };
  using S = ChatMessage::Status;
  for (const Case& c :
       std::vector<Case>{{"sending after 121 s", true, true, S::sending, 121s, false, true},
                         {"failed after 121 s", true, true, S::failed, 121s, false, true},
                         {"failed exactly 120 s ago", true, true, S::failed, 120s, false, false},
                         {"a chat that cannot send", false, true, S::sending, 3600s, false, false},
                         {"a file message", true, true, S::sending, 86400s, true, false},
                         {"sent", true, true, S::sent, 86400s, false, false},
                         {"delivered", true, true, S::delivered, 86400s, false, false},
                         {"incoming", true, false, S::failed, 86400s, false, false}}) {
    SCOPED_TRACE(c.what);
    const auto contact = contactIn(Contact::State::connected, c.canSend);
    messageIn(contact, c.outgoing, c.status, now(), c.withFile);
    rig.clock.advance(c.age);
    EXPECT_EQ(messenger->hasStuckMessages(*contact, now()), c.stuck);
  }
}

}  // namespace
}  // namespace ruvo::test
