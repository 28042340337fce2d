#include "model/PersistentModel.hpp"

#include <atomic>

namespace ruvo {

namespace {
std::atomic<std::uint64_t> nextSerial{1};
}  // namespace

std::string_view entityName(Entity entity) {
  switch (entity) {
    case Entity::contact:
      return "Contact";
    case Entity::chatMessage:
      return "ChatMessage";
    case Entity::chatGroup:
      return "ChatGroup";
    case Entity::outboxItem:
      return "OutboxItem";
    case Entity::seenEvent:
      return "SeenEvent";
  }
  return "";
}

PersistentModel::PersistentModel(Entity entity)
    : identifier_{entity, nextSerial.fetch_add(1, std::memory_order_relaxed)} {}

}  // namespace ruvo
