#pragma once

#include <QUuid>
#include <cstddef>
#include <string>

#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SeenEvent.hpp"

namespace ruvo {

struct UuidHash {
  std::size_t operator()(const QUuid& uuid) const noexcept { return qHash(uuid); }
};

// Per model: its entity and the type, hash and value of its unique field.
template <typename T>
struct ModelTraits;

template <>
struct ModelTraits<Contact> {
  static constexpr Entity entity = Entity::contact;
  using Key = QUuid;
  using KeyHash = UuidHash;
  static const Key& key(const Contact& m) { return m.backingData().id; }
};
template <>
struct ModelTraits<ChatMessage> {
  static constexpr Entity entity = Entity::chatMessage;
  using Key = QUuid;
  using KeyHash = UuidHash;
  static const Key& key(const ChatMessage& m) { return m.backingData().id; }
};
template <>
struct ModelTraits<ChatGroup> {
  static constexpr Entity entity = Entity::chatGroup;
  using Key = QUuid;
  using KeyHash = UuidHash;
  static const Key& key(const ChatGroup& m) { return m.backingData().id; }
};
template <>
struct ModelTraits<OutboxItem> {
  static constexpr Entity entity = Entity::outboxItem;
  using Key = std::string;
  using KeyHash = std::hash<std::string>;
  static const Key& key(const OutboxItem& m) { return m.backingData().eventID; }
};
template <>
struct ModelTraits<SeenEvent> {
  static constexpr Entity entity = Entity::seenEvent;
  using Key = std::string;
  using KeyHash = std::hash<std::string>;
  static const Key& key(const SeenEvent& m) { return m.backingData().eventID; }
};

}  // namespace ruvo
