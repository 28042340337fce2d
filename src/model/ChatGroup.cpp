#include "model/ChatGroup.hpp"

#include <algorithm>
#include <exception>

#include "model/ChatMessage.hpp"
#include "model/ModelContext.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {

ChatGroup::ChatGroup() : PersistentModel(Entity::chatGroup) {}

std::shared_ptr<ChatGroup> ChatGroup::create(const QUuid& id, const std::string& name, State state,
                                             bool isCreator,
                                             std::optional<QUuid> creatorContactID) {
  std::shared_ptr<ChatGroup> group(new ChatGroup());
  Data& d = group->data_;
  d.id = id;
  try {
    d.sealedName = SealedBox::sealText(name);
  } catch (const std::exception&) {
    d.sealedName.clear();
  }
  d.createdAt = dateNow();
  d.lastActivity = dateNow();
  d.stateRaw = rawValue(state);
  d.unreadCount = 0;
  d.isCreator = isCreator;
  d.creatorContactID = creatorContactID;
  return group;
}

std::shared_ptr<ChatGroup> ChatGroup::fromRecord(const QUuid& id, Bytes sealedName, Date createdAt,
                                                 Date lastActivity, std::string stateRaw,
                                                 bool isCreator) {
  std::shared_ptr<ChatGroup> group(new ChatGroup());
  Data& d = group->data_;
  d.id = id;
  d.sealedName = std::move(sealedName);
  d.createdAt = createdAt;
  d.lastActivity = lastActivity;
  d.stateRaw = std::move(stateRaw);
  d.isCreator = isCreator;
  return group;
}

std::shared_ptr<ChatGroup> ChatGroup::fromBackingData(Data data) {
  std::shared_ptr<ChatGroup> group(new ChatGroup());
  group->data_ = std::move(data);
  return group;
}

ModelDescription ChatGroup::schemaMetadata() {
  using namespace property;
  return {"ChatGroup",
          {unique("id", "UUID"), plain("sealedName", "Bytes"), plain("createdAt", "Date"),
           plain("lastActivity", "Date"), plain("stateRaw", "String"),
           plain("unreadCount", "Int64"), optional("disappearAfter", "Int64"),
           plain("isCreator", "Bool"), optional("creatorContactID", "UUID"),
           optional("sealedSession", "Bytes"), optional("sealedJoin", "Bytes"),
           optional("sealedRoster", "Bytes"), optional("epochStartedAt", "Date"),
           withDefault("messagesThisEpoch", "Int64", 0), optional("creatorMemberID", "UUID"),
           withDefault("blockedMembers", "[UUID]", nlohmann::json::array()),
           cascade("messages", "ChatMessage", "ChatMessage.group")}};
}

void ChatGroup::willWrite() {
  if (ModelContext* context = modelContext()) context->noteChange(*this);
}

const std::vector<std::shared_ptr<ChatMessage>>& ChatGroup::messages() const {
  registrar_.access(static_cast<int>(Field::messages));
  return data_.messages;
}

void ChatGroup::setMessages(std::vector<std::shared_ptr<ChatMessage>> messages) {
  const std::shared_ptr<ChatGroup> self = shared_from_this();
  willWrite();
  if (ModelContext* context = modelContext()) context->willReshapeMessages(*this);
  for (const auto& old : data_.messages) {
    if (std::find(messages.begin(), messages.end(), old) != messages.end()) continue;
    if (old->data_.group.lock() == self) {
      old->willWrite();
      old->data_.group.reset();
      old->registrar_.mutated(static_cast<int>(ChatMessage::Field::group));
    }
  }
  for (const auto& message : messages) {
    auto previous = message->data_.group.lock();
    if (previous == self) continue;
    if (previous) previous->detachMessage(message.get());
    message->willWrite();
    message->data_.group = self;
    message->registrar_.mutated(static_cast<int>(ChatMessage::Field::group));
  }
  data_.messages = std::move(messages);
  registrar_.mutated(static_cast<int>(Field::messages));
  if (ModelContext* context = modelContext()) {
    const auto list = data_.messages;
    for (const auto& message : list) {
      if (message->modelContext() == nullptr) context->insert(message);
    }
  }
}

void ChatGroup::attachMessage(const std::shared_ptr<ChatMessage>& message) {
  willWrite();
  data_.messages.push_back(message);
  registrar_.mutated(static_cast<int>(Field::messages));
}

void ChatGroup::detachMessage(const ChatMessage* message) {
  willWrite();
  if (ModelContext* context = modelContext()) context->willReshapeMessages(*this);
  std::erase_if(data_.messages, [&](const auto& m) { return m.get() == message; });
  registrar_.mutated(static_cast<int>(Field::messages));
}

ChatGroup::State ChatGroup::state() const {
  return chatGroupStateFromRaw(stateRaw()).value_or(State::removed);
}

bool ChatGroup::canSend() const {
  if (state() != State::active) return false;
  const auto coded = session();
  return coded && groupSessionIncludesMe(*coded);
}

std::vector<std::shared_ptr<ChatMessage>> ChatGroup::sortedMessages() const {
  auto list = messages();
  sortMessagesByDate(list);
  return list;
}

std::shared_ptr<ChatMessage> ChatGroup::lastMessage() const { return latestMessage(messages()); }

std::string ChatGroup::name() const {
  try {
    return SealedBox::openText(sealedName());
  } catch (const std::exception&) {
    return "Group";
  }
}

void ChatGroup::setName(const std::string& name) {
  try {
    setSealedName(SealedBox::sealText(name));
  } catch (const std::exception&) {
    // The key is withheld or sealing failed: the stored name stays as it was.
  }
}

std::optional<nlohmann::json> ChatGroup::session() const {
  const auto& box = sealedSession();
  if (!box) return std::nullopt;
  try {
    nlohmann::json coded = unsealCodedValue(*box);
    if (!coded.is_object()) return std::nullopt;
    return coded;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ChatGroup::setSession(const std::optional<nlohmann::json>& session) {
  if (!session) {
    setSealedSession(std::nullopt);
    return true;
  }
  try {
    setSealedSession(sealCodedValue(*session));
    return true;
  } catch (const std::exception&) {
    // Keep the previous box: clearing it on a passing key failure would lose the group's keys.
    return false;
  }
}

bool groupSessionIncludesMe(const nlohmann::json& session) {
  if (!session.is_object()) return false;
  const auto me = session.find("me");
  const auto current = session.find("current");
  if (me == session.end() || !me->is_string() || current == session.end() ||
      !current->is_object()) {
    return false;
  }
  const auto myID = wire::uuidFromText(me->get<std::string>());
  const auto members = current->find("members");
  if (!myID || members == current->end() || !members->is_array()) return false;
  return std::any_of(members->begin(), members->end(), [&](const nlohmann::json& member) {
    if (!member.is_object()) return false;
    const auto id = member.find("id");
    if (id == member.end() || !id->is_string()) return false;
    return wire::uuidFromText(id->get<std::string>()) == myID;
  });
}

}  // namespace ruvo
