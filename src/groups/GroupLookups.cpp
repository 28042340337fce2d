#include "groups/GroupLookups.hpp"

#include "model/ChatMessage.hpp"
#include "model/SealedValues.hpp"

namespace ruvo {

std::shared_ptr<ChatGroup> groupWithID(ModelContext& context, const QUuid& id) {
  try {
    FetchDescriptor<ChatGroup> descriptor;
    descriptor.predicate = [&id](const ChatGroup& group) { return group.id() == id; };
    const auto groups = context.fetch(descriptor);
    return groups.empty() ? nullptr : groups.front();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void postGroupNotice(ModelContext& context, const std::string& text,
                     const std::shared_ptr<ChatGroup>& group, Date date) {
  std::shared_ptr<ChatMessage> notice;
  try {
    notice =
        ChatMessage::create(QUuid::createUuid(), text, false, date, ChatMessage::Status::received);
  } catch (const std::exception&) {
    return;  // the storage key is away or sealing failed: a notice is not worth an error
  }
  notice->setGroup(group);
  context.insert(notice);
}

GroupRoster openGroupRoster(const ChatGroup& group) {
  const auto& sealed = group.sealedRoster();
  if (!sealed) return GroupRoster{};
  try {
    return unsealGroupRoster(*sealed);
  } catch (const std::exception&) {
    return GroupRoster{};
  }
}

}  // namespace ruvo
