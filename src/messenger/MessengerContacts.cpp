// Contacts and invitations: making and accepting invitation links, letting unanswered ones run
// out, and the changes the chat and contact screens ask for.
#include <algorithm>
#include <chrono>

#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/InvitationSecrets.hpp"

namespace ruvo {

namespace {

// What a contact is called until its hello tells the real name.
constexpr const char* defaultContactName = "New contact";
// An invitation stays open this long past its expiry, so that a hello already on its way
// still completes the handshake.
constexpr std::chrono::duration<double> invitationGrace{900};
// A text that has not gone out after this long makes the chat warn about its relays.
constexpr double stuckAfterSeconds = 120;

std::string nameOrDefault(const std::string& name) {
  return name.empty() ? defaultContactName : name;
}

// Saves what housekeeping changed; the next save stores it when this one fails.
void saveDroppingErrors(ModelContext& context) {
  try {
    context.save();
  } catch (const std::exception&) {
  }
}

}  // namespace

void Messenger::expireInvitations(Date now) {
  std::vector<std::shared_ptr<Contact>> contacts;
  try {
    contacts = context.fetch<Contact>();
  } catch (const std::exception&) {
    return;
  }
  bool changed = false;
  for (const auto& contact : contacts) {
    if (contact->stateRaw() != rawValue(Contact::State::invited)) continue;
    const auto& expiresAt = contact->inviteExpiresAt();
    if (!expiresAt || now < *expiresAt + invitationGrace) continue;
    // Without its secrets and mailbox the link can never complete a handshake again.
    contact->setSealedInvitationSecrets(std::nullopt);
    contact->setSealedInvitationLink(std::nullopt);
    contact->setSealedInviteMailboxKey(std::nullopt);
    contact->setInviteMailbox(std::nullopt);
    contact->setState(Contact::State::expired);
    changed = true;
  }
  if (!changed) return;
  saveDroppingErrors(context);
  refreshSubscriptions();
}

std::shared_ptr<Contact> Messenger::createInvitation(const std::string& label, double lifetime) {
  auto [invitation, secrets] =
      Invitation::make(settings.relays(), ownFeatureLevel(), lifetime, currentDate());

  auto contact = Contact::create(nameOrDefault(label), Contact::State::invited, settings.relays());
  contact->setInviteMailbox(invitation.mailbox);
  contact->setSealedInviteMailboxKey(SealedBox::seal(secrets.mailboxPrivateKey));
  contact->setSealedInvitationSecrets(sealInvitationSecrets(secrets));
  contact->setSealedInvitationLink(SealedBox::sealText(invitation.link()));
  contact->setInviteExpiresAt(invitation.expiresAt);

  contact = context.insert(contact);
  context.save();
  refreshSubscriptions();
  return contact;
}

std::shared_ptr<Contact> Messenger::acceptInvitation(const std::string& link,
                                                     const std::string& name) {
  const Invitation invitation = Invitation::fromLink(link);
  auto [session, encapsulated] = invitation.accept(currentDate(), ownFeatureLevel());

  auto contact =
      Contact::create(nameOrDefault(name), Contact::State::connecting, settings.relays());
  contact->setTheirRelays(invitation.relays);
  if (invitation.featureLevel) {
    contact->setTheirFeatureLevel(
        std::clamp<std::int64_t>(*invitation.featureLevel, 1, currentFeatureLevel));
  }
  contact->setSealedRatchet(sealRatchetState(session.ratchet));
  contact->setSealedAddresses(sealAddressBook(session.addresses));
  contact->setSealedSafetyCode(SealedBox::sealText(session.safetyCode));
  contact = context.insert(contact);

  const std::size_t queuedBefore = context.fetchCount<OutboxItem>();
  try {
    sendWireMessage(WireMessage{WireMessage::Hello{settings.displayName(), contact->myRelays()}},
                    contact, std::nullopt, FirstMessage{invitation.mailbox, encapsulated});
  } catch (...) {
    // A contact whose hello never reached the outbox can never connect: the inviter learns of
    // it only through that hello. Take it back out rather than leave a chat that stays
    // "connecting" for good; once the hello is queued it goes out, and the contact stays.
    if (context.fetchCount<OutboxItem>() == queuedBefore) context.remove(contact);
    throw;
  }
  contact->setRelaysAnnouncedAt(currentDate());
  return contact;
}

void Messenger::unblockContact(const std::shared_ptr<Contact>& contact) {
  contact->setState(contact->sealedAddresses() ? Contact::State::connected
                                               : Contact::State::invited);
  saveDroppingErrors(context);
  refreshSubscriptions();
}

void Messenger::markRead(const std::shared_ptr<Contact>& contact) {
  if (contact->unreadCount() <= 0) return;
  contact->setUnreadCount(0);
  saveDroppingErrors(context);
}

void Messenger::endChat(const std::shared_ptr<Contact>& contact) {
  if (contact->canSend()) {
    try {
      sendWireMessage(WireMessage{WireMessage::Goodbye{}}, contact);
    } catch (const std::exception&) {
      // The chat ends here whether or not the other side hears of it.
    }
  }
  // Copy the list: deleting server copies must not see it change under the loop.
  const std::vector<std::shared_ptr<ChatMessage>> messages = contact->messages();
  for (const auto& message : messages) {
    if (!message->sealedFile()) continue;
    deleteServerCopies(message);
    FileTransfer::deleteLocalCopies(message->id());
  }
  context.remove(contact);
  saveDroppingErrors(context);
  refreshSubscriptions();
}

void Messenger::deleteContact(const std::shared_ptr<Contact>& contact) {
  const Contact::State state = contact->state();
  if (state != Contact::State::invited && state != Contact::State::expired) return;
  context.remove(contact);
  saveDroppingErrors(context);
  refreshSubscriptions();
}

bool Messenger::hasStuckMessages(const Contact& contact, Date now) const {
  if (!contact.canSend()) return false;
  return std::any_of(contact.messages().begin(), contact.messages().end(), [now](const auto& m) {
    if (!m->outgoing() || m->sealedFile()) return false;
    const ChatMessage::Status status = m->status();
    if (status != ChatMessage::Status::sending && status != ChatMessage::Status::failed) {
      return false;
    }
    return (now - m->date()).count() > stuckAfterSeconds;
  });
}

}  // namespace ruvo
