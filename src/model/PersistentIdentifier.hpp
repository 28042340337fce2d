#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ruvo {

// The five kinds of persistent model, in the live schema's order.
enum class Entity : std::uint8_t { contact, chatMessage, chatGroup, outboxItem, seenEvent };

// Takes an entity; returns its name ("Contact", "ChatMessage", ...). Never throws.
std::string_view entityName(Entity entity);

// The stable identifier of one model object for its whole life: given when the object is made,
// never reused in the process, and still telling its entity after the object is deleted.
struct PersistentIdentifier {
  Entity entity = Entity::contact;
  std::uint64_t serial = 0;

  std::string_view entityName() const { return ruvo::entityName(entity); }
  auto operator<=>(const PersistentIdentifier&) const = default;
};

}  // namespace ruvo

template <>
struct std::hash<ruvo::PersistentIdentifier> {
  std::size_t operator()(const ruvo::PersistentIdentifier& id) const noexcept {
    return std::hash<std::uint64_t>()(id.serial);
  }
};
