#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "model/SeenEvent.hpp"
#include "model/TestStorageKey.hpp"
#include "protocol/Envelope.hpp"
#include "protocol/Invitation.hpp"
#include "protocol/WireMessage.hpp"

namespace ruvo::test {

inline const std::string peerRelay = "wss://relay1.example.com";

// The other side of a chat, built from the crypto and protocol layers alone: it seals events the
// way a sending messenger does (first envelopes to the invitation's mailbox, then derived
// mailboxes, sparse headers at level 4, the signing key from the message key), so that a test can
// bend any part of an event.
struct PeerSender {
  DoubleRatchet ratchet;
  AddressBook book;
  std::string invitationMailbox;
  Bytes kemCiphertext;
  std::int64_t level = 4;
  std::int64_t theirLevel = 4;

  struct Sealed {
    NostrEvent event;
    Bytes envelope;
    Bytes messageKey;
    std::string mailbox;
  };

  // Takes a message and whether it goes out as a first envelope; returns the signed event.
  Sealed seal(const WireMessage& message, bool asFirst, std::int64_t createdAt) {
    return sealPadded(message.padded(), asFirst, createdAt);
  }

  // The same for a padded plaintext of any content.
  Sealed sealPadded(const Bytes& padded, bool asFirst, std::int64_t createdAt) {
    Sealed out;
    if (asFirst) {
      out.mailbox = invitationMailbox;
    } else {
      const Bytes& addressKey = ratchet.sendAddressKey ? *ratchet.sendAddressKey : book.sendKey;
      const Bytes seed = hkdf(addressKey, {}, "address/" + std::to_string(book.nextSend), 32);
      out.mailbox = hexString(SchnorrKey::fromSeed(seed).publicKey());
      ++book.nextSend;
    }
    const std::int64_t common = std::min(level, theirLevel);
    if (common >= 4) ratchet.requestSparseKEM();
    const bool sparse = ratchet.sendChainSparse;
    const auto kind = asFirst ? Envelope::Kind::first : Envelope::Kind::regular;
    const std::optional<Bytes> kem = asFirst ? std::optional<Bytes>(kemCiphertext) : std::nullopt;
    const Bytes ad = Envelope::associatedData(kind, out.mailbox, kem, sparse);
    const DoubleRatchet::Encrypted sealed = ratchet.encrypt(padded, ad, common >= 3);
    const Envelope envelope{kind, kem, sealed.header, sealed.body};
    out.envelope = sparse ? envelope.paddedBytes(sealed.messageKey) : envelope.bytes();
    out.messageKey = sealed.messageKey;
    out.event =
        NostrEvent::sign(SchnorrKey::fromSeed(sealed.messageKey), createdAt, NostrEvent::kindSealed,
                         {{"p", out.mailbox}, {"expiration", std::to_string(createdAt)}},
                         base64Encode(out.envelope));
    return out;
  }
};

// Takes the fields of an event and a key; returns the event signed by that key.
inline NostrEvent signedBy(const SchnorrKey& key, const NostrEvent& fields) {
  return NostrEvent::sign(key, fields.created_at, fields.kind, fields.tags, fields.content);
}

// A messenger that has made an invitation (its contact "New contact", listening on the
// invitation's mailbox) and the peer who accepted it. `connect` delivers the peer's hello.
class ReceiveFixture : public MessengerFixture {
 public:
  void SetUp() override {
    MessengerFixture::SetUp();
    invite();
  }

  std::int64_t nowSeconds() const { return static_cast<std::int64_t>(secondsSince1970(now())); }

  void invite(double lifetime = 86400) {
    auto [invitation, secrets] = Invitation::make({peerRelay}, 4, lifetime, now());
    const std::string link = invitation.link();
    contact = Contact::create("New contact", Contact::State::invited, {peerRelay});
    contact->setSealedInvitationSecrets(sealInvitationSecrets(secrets));
    contact->setSealedInvitationLink(SealedBox::sealText(link));
    contact->setInviteMailbox(invitation.mailbox);
    contact->setInviteExpiresAt(invitation.expiresAt);
    context().insert(contact);
    context().save();
    messenger->addressMap[invitation.mailbox] = {contact->id(), std::nullopt, std::nullopt};

    auto [session, kem] = Invitation::fromLink(link).accept(now(), 4);
    peer.ratchet = session.ratchet;
    peer.book = session.addresses;
    peer.invitationMailbox = invitation.mailbox;
    peer.kemCiphertext = kem;
  }

  PeerSender::Sealed seal(const WireMessage& message, bool asFirst = false) {
    return peer.seal(message, asFirst, nowSeconds());
  }

  static WireMessage hello(std::string name = "Bo") {
    return WireMessage{WireMessage::Hello{std::move(name), {"wss://relay2.example.com"}}};
  }
  WireMessage text(const std::string& body, QUuid id = QUuid::createUuid()) {
    return WireMessage{WireMessage::Text{id, body, now(), std::nullopt}};
  }

  // Delivers the peer's hello and routes the contact's regular mailboxes, as planning would.
  void connect() {
    messenger->handleIncomingEvent(seal(hello(), true).event);
    ASSERT_EQ(contact->state(), Contact::State::connected);
    route();
  }
  void route() {
    messenger->recordReceivedAddress(unsealAddressBook(*contact->sealedAddresses()),
                                     unsealRatchetState(*contact->sealedRatchet()), *contact);
  }

  std::size_t messageCount() const { return contact->messages().size(); }
  bool isSeen(const std::string& id) { return context().fetchUnique<SeenEvent>(id) != nullptr; }
  bool isRejected(const std::string& id) const { return messenger->rejected.contains(id); }

  std::shared_ptr<Contact> contact;
  PeerSender peer;
};

}  // namespace ruvo::test
