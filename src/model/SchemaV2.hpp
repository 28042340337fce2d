#pragma once

#include <QUuid>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/SchemaDescription.hpp"
#include "model/SchemaV1.hpp"
#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// The second and last layout of the old on-disk model store: version 1 plus the feature levels of
// a contact and the held plaintext of a message. The one-time import reads it field by field.
struct SchemaV2 {
  // Takes nothing; returns 2.0.0. Never throws.
  static SchemaDescription::Version versionIdentifier();
  // Takes nothing; returns the four models with their property lists. Never throws.
  static SchemaDescription schema();

  struct ChatMessage : SchemaV1::ChatMessage {
    std::optional<Bytes> sealedUnsupported;
    bool operator==(const ChatMessage&) const = default;
  };
  struct Contact {
    SchemaV1::Contact base;  // every version-1 field but the messages, which are below
    std::int64_t theirFeatureLevel = 1;
    std::int64_t toldFeatureLevel = 0;
    std::vector<ChatMessage> messages;
    bool operator==(const Contact&) const = default;
  };
  using OutboxItem = SchemaV1::OutboxItem;
  using SeenEvent = SchemaV1::SeenEvent;
  struct Store {
    std::vector<Contact> contacts;
    std::vector<OutboxItem> outboxItems;
    std::vector<SeenEvent> seenEvents;
  };

  // Takes a version-1 store; returns it in this layout (the lightweight stage): every contact
  // gets theirFeatureLevel 1 and toldFeatureLevel 0, every message no sealedUnsupported, and all
  // other values pass unchanged. Never throws beyond allocation.
  static Store migrate(const SchemaV1::Store& store);
};

}  // namespace ruvo
