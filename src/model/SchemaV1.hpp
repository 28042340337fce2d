#pragma once

#include <QUuid>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/SchemaDescription.hpp"
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// The first layout of the old on-disk model store: contacts with their messages, outbox items and
// seen events, no groups. Only the one-time import of an old store reads it.
struct SchemaV1 {
  // Takes nothing; returns 1.0.0. Never throws.
  static SchemaDescription::Version versionIdentifier();
  // Takes nothing; returns the four models (Contact, ChatMessage, OutboxItem, SeenEvent) with
  // their property lists. Never throws.
  static SchemaDescription schema();

  // The stored rows; a message's contact is the contact whose list holds it.
  struct ChatMessage {
    QUuid id;
    Bytes sealedBody;
    std::optional<Bytes> sealedFile;
    std::optional<std::string> fileStateRaw;
    bool outgoing = false;
    Date date;
    std::string statusRaw;
    std::optional<Date> expiresAt;
    bool operator==(const ChatMessage&) const = default;
  };
  struct Contact {
    QUuid id;
    Bytes sealedName;
    Date createdAt;
    Date lastActivity;
    std::string stateRaw;
    std::int64_t unreadCount = 0;
    bool isVerified = false;
    std::optional<std::int64_t> disappearAfter;
    std::vector<std::string> myRelays;
    std::vector<std::string> previousRelays;
    std::optional<Date> previousRelaysUntil;
    std::vector<std::string> theirRelays;
    std::optional<std::string> inviteMailbox;
    std::optional<Bytes> sealedInviteMailboxKey;
    std::optional<Bytes> sealedInvitationSecrets;
    std::optional<Bytes> sealedInvitationLink;
    std::optional<Date> inviteExpiresAt;
    std::optional<Bytes> sealedRatchet;
    std::optional<Bytes> sealedAddresses;
    std::optional<Bytes> sealedSafetyCode;
    std::vector<ChatMessage> messages;
    bool operator==(const Contact&) const = default;
  };
  struct OutboxItem {
    std::string eventID;
    Bytes eventJSON;
    std::vector<std::string> relays;
    std::optional<QUuid> messageID;
    std::string isolation;
    Date createdAt;
    std::int64_t attempts = 0;
    bool operator==(const OutboxItem&) const = default;
  };
  struct SeenEvent {
    std::string eventID;
    Date date;
    bool operator==(const SeenEvent&) const = default;
  };
  // Everything a store of this layout holds.
  struct Store {
    std::vector<Contact> contacts;
    std::vector<OutboxItem> outboxItems;
    std::vector<SeenEvent> seenEvents;
  };
};

}  // namespace ruvo
