// The receiving end of every pairwise chat: filtering, routing by mailbox, opening with the
// contact's ratchet (or completing the invitation handshake), and the memories of handled events.
// Receiving is silent: a dropped event leaves no trace but the seen and rejected memories.
#include <algorithm>
#include <chrono>
#include <variant>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/SecretBytes.hpp"
#include "crypto/VaultError.hpp"
#include "messenger/Messenger.hpp"
#include "model/Contact.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/SeenEvent.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/InvitationSecrets.hpp"
#include "selftest/TestRunLog.hpp"

namespace ruvo {

namespace {

// The rejected memory keeps this many of the newest ids.
constexpr std::size_t rejectedLimit = 5000;
// An invitation is still honoured this long after it expired.
constexpr std::chrono::duration<double> receivedInvitationGrace{900};

enum class Outcome { applied, dropped, forged };

// What opening an event got to: the state the new mailboxes come from, and how far a failure left
// the bookkeeping that must survive it.
struct Opening {
  Outcome outcome = Outcome::dropped;
  bool firstEnvelope = false;
  DoubleRatchet ratchet;
  AddressBook book;
  Bytes messageKey;
  Bytes plaintext;
  std::optional<Bytes> sealedRatchet;
  std::optional<Bytes> sealedAddresses;
  bool markedSeen = false;
  // How many receipts waited for the contact before the message was applied.
  std::optional<std::size_t> receiptsBefore;

  Opening() = default;
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;
  ~Opening() {
    wipe(messageKey);
    wipe(plaintext);
  }
};

bool isSeen(const ModelContext& context, const std::string& eventID) {
  try {
    FetchDescriptor<SeenEvent> descriptor;
    descriptor.uniqueKey = eventID;
    return context.fetchCount(descriptor) > 0;
  } catch (const std::exception&) {
    // A count that fails never blocks processing.
    return false;
  }
}

// Everything of receiving after routing: opening, sealing the new state back, applying and
// saving. Records in `opening` how it ended and how far it got; throws what opening, sealing,
// applying or saving throws.
void openAndApply(Messenger& messenger, const NostrEvent& event, const std::string& mailbox,
                  const Messenger::MailboxOwner& owner, const std::shared_ptr<Contact>& contact,
                  const Envelope& envelope, bool padded, Opening& opening) {
  const bool atInvitation = !owner.index.has_value();
  const Bytes associatedData =
      Envelope::associatedData(envelope.kind, mailbox, envelope.kemCiphertext, padded);
  std::optional<Session> session;

  // The envelope's kind and the mailbox must agree.
  if (envelope.kind == Envelope::Kind::regular) {
    if (atInvitation) return;
    const auto& sealedRatchet = contact->sealedRatchet();
    const auto& sealedAddresses = contact->sealedAddresses();
    if (!sealedRatchet || !sealedAddresses) return;
    opening.ratchet = messenger.openRatchets.open(contact->id(), *sealedRatchet);
    opening.book = unsealAddressBook(*sealedAddresses);
    opening.book.recordReceived(*owner.index, owner.addressKey);
  } else {
    if (!atInvitation) return;
    if (contact->state() != Contact::State::invited) return;
    const auto& expiresAt = contact->inviteExpiresAt();
    if (expiresAt && !(messenger.currentDate() < *expiresAt + receivedInvitationGrace)) return;
    const auto& sealedSecrets = contact->sealedInvitationSecrets();
    const std::optional<std::string> link = contact->invitationLink();
    if (!sealedSecrets || !link || !envelope.kemCiphertext) return;
    const InvitationSecrets secrets = unsealInvitationSecrets(*sealedSecrets);
    const Invitation invitation = Invitation::fromLink(*link);
    session = secrets.complete(invitation, *envelope.kemCiphertext);
    opening.ratchet = session->ratchet;
    opening.book = session->addresses;
    opening.firstEnvelope = true;
  }

  if (messenger.commonFeatureLevel(*contact) >= 4) opening.ratchet.requestSparseKEM();
  DoubleRatchet::Decrypted opened =
      opening.ratchet.decrypt(envelope.header, envelope.body, associatedData);
  opening.messageKey = std::move(opened.messageKey);
  opening.plaintext = std::move(opened.plaintext);

  // Only the holder of the message key could have signed the event: a copy re-signed by
  // anybody else (a relay, for one) must not be the copy that gets accepted.
  const SchnorrKey author = SchnorrKey::fromSeed(opening.messageKey);
  if (bytesFromHex(event.pubkey) != std::optional<Bytes>(author.publicKey())) {
    opening.outcome = Outcome::forged;
    return;
  }

  std::optional<WireMessage> message;
  try {
    message = WireMessage::fromPadded(opening.plaintext);
  } catch (const std::exception&) {
    // Not an error: a case this version does not know becomes a placeholder.
  }

  // The first message of a new contact must be its hello; anything else leaves the invitation
  // open and changes nothing.
  if (opening.firstEnvelope &&
      !(message && std::holds_alternative<WireMessage::Hello>(message->value))) {
    return;
  }
  if (padded && contact->theirFeatureLevel() <= 3) contact->setTheirFeatureLevel(4);
  if (opening.firstEnvelope) {
    contact->setSealedInvitationSecrets(std::nullopt);
    contact->setSealedInvitationLink(std::nullopt);
    contact->setSealedInviteMailboxKey(std::nullopt);
    contact->setInviteMailbox(std::nullopt);
    contact->setSealedSafetyCode(SealedBox::sealText(session->safetyCode));
  }

  opening.sealedRatchet = sealRatchetState(opening.ratchet);
  contact->setSealedRatchet(opening.sealedRatchet);
  messenger.openRatchets.keep(contact->id(), *opening.sealedRatchet, opening.ratchet);
  opening.sealedAddresses = sealAddressBook(opening.book);
  contact->setSealedAddresses(opening.sealedAddresses);

  messenger.markSeen(event.id);
  opening.markedSeen = true;

  opening.receiptsBefore = messenger.waitingReceiptCount(contact->id());
  if (message) {
    messenger.applyWireMessage(*message, contact);
  } else {
    messenger.storeUnsupportedMessage(opening.plaintext, contact);
  }
  messenger.context.save();
  opening.outcome = Outcome::applied;
}

}  // namespace

void Messenger::handleIncomingEvent(const NostrEvent& event) {
  if (event.kind != NostrEvent::kindSealed) return;
  if (rejected.contains(event.id)) return;
  if (isSeen(context, event.id)) return;
  if (!event.verify()) return;
  const std::optional<std::string> mailbox = event.firstTagValue("p");
  if (!mailbox) return;
  // Counted before routing, so that events for mailboxes of nobody known count as well.
  if (TestRunLog& log = TestRunLog::shared(); log.enabled()) {
    log.setEventsReceived(log.eventsReceived() + 1);
  }

  if (auto group = groupAddressMap.find(*mailbox); group != groupAddressMap.end()) {
    const GroupMailbox owner = group->second;
    receiveGroupEvent(event, *mailbox, owner);
    return;
  }

  const auto routed = addressMap.find(*mailbox);
  if (routed == addressMap.end()) return;
  const MailboxOwner owner = routed->second;
  const std::shared_ptr<Contact> contact = contactWithID(owner.contact);
  // Nothing of a blocked contact is decrypted, so its ratchet never moves.
  if (!contact || contact->state() == Contact::State::blocked) return;

  const std::optional<Bytes> content = base64Decode(event.content);
  if (!content || content->empty()) return;
  const bool padded = content->front() == Envelope::paddedFormByte;
  if (padded && ownFeatureLevel() < 4) return;
  Envelope envelope;
  try {
    envelope = padded ? Envelope::fromPadded(*content, !owner.index.has_value())
                      : Envelope::fromBytes(*content);
  } catch (const std::exception&) {
    return;
  }

  Opening opening;
  try {
    openAndApply(*this, event, *mailbox, owner, contact, envelope, padded, opening);
  } catch (const VaultError&) {
    // The storage key is away (a locked vault): forget everything, so that the same event is
    // processed again once the vault is open.
    context.rollback();
    return;
  } catch (const std::exception&) {
    // Keep nothing of a half-applied message. What must survive is the bookkeeping: the ratchet
    // has moved past this message (the sender's chain has too), it was seen, and it is rejected.
    // A first message keeps nothing: the invitation stays open for another hello.
    context.rollback();
    if (!opening.firstEnvelope && opening.sealedRatchet && opening.sealedAddresses) {
      contact->setSealedRatchet(opening.sealedRatchet);
      contact->setSealedAddresses(opening.sealedAddresses);
      if (opening.markedSeen) markSeen(event.id);
      try {
        context.save();
      } catch (const std::exception&) {
        // Saved with the next save.
      }
    }
    // Nor is a message that is not kept acknowledged.
    if (opening.receiptsBefore) dropReceiptsSince(contact->id(), *opening.receiptsBefore);
    rememberRejected(event.id);
    return;
  }

  switch (opening.outcome) {
    case Outcome::dropped:
      return;
    case Outcome::forged:
      // Nothing was changed. Its id can never be the genuine event's id (the id covers the
      // signing key), so remembering it costs the genuine copy nothing.
      rememberRejected(event.id);
      return;
    case Outcome::applied:
      break;
  }

  queueDeletionRequest(event, opening.messageKey, contact);
  if (!opening.firstEnvelope && contact->state() == Contact::State::connected) {
    recordReceivedAddress(opening.book, opening.ratchet, *contact);
    scheduleSubscriptionRefresh();
  } else {
    refreshSubscriptions();
  }
}

void Messenger::markSeen(const std::string& eventID) {
  if (rejected.contains(eventID)) return;
  if (isSeen(context, eventID)) return;
  context.insert(SeenEvent::create(eventID, currentDate()));
}

void Messenger::rememberRejected(const std::string& eventID) {
  if (!rejected.insert(eventID).second) return;
  if (rejectedOrder.size() >= rejectedLimit) {
    rejected.erase(rejectedOrder.front());
    rejectedOrder.erase(rejectedOrder.begin());
  }
  rejectedOrder.push_back(eventID);
}

void Messenger::recordReceivedAddress(const AddressBook& book, const DoubleRatchet& ratchet,
                                      const Contact& contact) {
  const std::optional<Bytes> current = nextReceiveAddressKey(ratchet, contact);
  const std::string prefix = wire::uuidText(contact.id()) + ":";
  for (const AddressBook::Spot& spot : book.listeningSpots(current)) {
    const std::string cacheKey = prefix + spot.identifier();
    auto cached = keyCache.find(cacheKey);
    if (cached == keyCache.end()) {
      Bytes seed = hkdf(spot.addressKey ? *spot.addressKey : book.receiveKey, {},
                        "address/" + std::to_string(spot.index), 32);
      cached = keyCache.emplace(cacheKey, SchnorrKey::fromSeed(seed)).first;
      wipe(seed);
    }
    addressMap[hexString(cached->second.publicKey())] =
        MailboxOwner{contact.id(), spot.index, spot.addressKey};
  }
}

std::optional<Bytes> Messenger::nextReceiveAddressKey(const DoubleRatchet& ratchet,
                                                      const Contact& contact) const {
  if (ratchet.receiveRatcheting) return ratchet.nextReceiveAddressKey;
  if (commonFeatureLevel(contact) < 3) return std::nullopt;
  return ratchet.nextReceiveAddressKey;
}

}  // namespace ruvo
