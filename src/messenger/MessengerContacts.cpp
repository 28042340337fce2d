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
#include "model/SeenEvent.hpp"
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

// An accepted invitation is remembered as a seen event under this name, dated at the invitation's
// expiry: pruning keeps it for as long as the link could still be accepted, and a backup carries
// it along with the contact.
std::string acceptedInvitationID(const std::string& mailbox) { return "invitation:" + mailbox; }

bool isAccepted(const ModelContext& context, const std::string& mailbox) {
  FetchDescriptor<SeenEvent> descriptor;
  descriptor.uniqueKey = acceptedInvitationID(mailbox);
  return context.fetchCount(descriptor) > 0;
}

bool isOwnOpenInvitation(const ModelContext& context, const std::string& mailbox) {
  FetchDescriptor<Contact> descriptor;
  descriptor.predicate = [&mailbox](const Contact& contact) {
    return contact.inviteMailbox() == mailbox;
  };
  return context.fetchCount(descriptor) > 0;
}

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

Messenger::InvitationError::InvitationError(Case errorCase)
    : std::runtime_error(errorCase == Case::ownInvitation
                             ? "This is your own invite link. Send it to the person you want to "
                               "chat with."
                             : "You have already accepted this invite."),
      case_(errorCase) {}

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
  const Invitation invitation = Invitation::fromEnteredLink(link);
  if (isOwnOpenInvitation(context, invitation.mailbox)) {
    throw InvitationError(InvitationError::Case::ownInvitation);
  }
  if (isAccepted(context, invitation.mailbox)) {
    throw InvitationError(InvitationError::Case::alreadyAccepted);
  }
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
  // Saved with the hello: a second acceptance could never connect, as the inviter answers one.
  const auto accepted = context.insert(
      SeenEvent::create(acceptedInvitationID(invitation.mailbox), invitation.expiresAt));

  const std::size_t queuedBefore = context.fetchCount<OutboxItem>();
  try {
    sendWireMessage(WireMessage{WireMessage::Hello{settings.displayName(), contact->myRelays()}},
                    contact, std::nullopt, FirstMessage{invitation.mailbox, encapsulated});
  } catch (...) {
    // A contact whose hello never reached the outbox can never connect: the inviter learns of
    // it only through that hello. Take it back out rather than leave a chat that stays
    // "connecting" for good; once the hello is queued it goes out, and the contact stays.
    if (context.fetchCount<OutboxItem>() == queuedBefore) {
      context.remove(contact);
      context.remove(accepted);
    }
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
