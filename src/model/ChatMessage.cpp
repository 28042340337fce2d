#include "model/ChatMessage.hpp"

#include <algorithm>
#include <exception>

#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/ModelContext.hpp"
#include "model/SealedBox.hpp"
#include "model/SealedValues.hpp"

namespace ruvo {

ChatMessage::ChatMessage() : PersistentModel(Entity::chatMessage) {}

std::shared_ptr<ChatMessage> ChatMessage::create(const QUuid& id, const std::string& body,
                                                 bool outgoing, Date date, Status status,
                                                 std::optional<Date> expiresAt) {
  // Sealing comes first: when the key or the cipher fails, no message exists at all.
  Bytes sealedBody = SealedBox::sealText(body);
  std::shared_ptr<ChatMessage> message(new ChatMessage());
  Data& d = message->data_;
  d.id = id;
  d.sealedBody = std::move(sealedBody);
  d.outgoing = outgoing;
  d.date = date;
  d.statusRaw = rawValue(status);
  d.expiresAt = expiresAt;
  return message;
}

std::shared_ptr<ChatMessage> ChatMessage::fromRecord(const QUuid& id, Bytes sealedBody,
                                                     bool outgoing, Date date,
                                                     std::string statusRaw) {
  std::shared_ptr<ChatMessage> message(new ChatMessage());
  Data& d = message->data_;
  d.id = id;
  d.sealedBody = std::move(sealedBody);
  d.outgoing = outgoing;
  d.date = date;
  d.statusRaw = std::move(statusRaw);
  return message;
}

std::shared_ptr<ChatMessage> ChatMessage::fromBackingData(Data data) {
  std::shared_ptr<ChatMessage> message(new ChatMessage());
  message->data_ = std::move(data);
  return message;
}

ModelDescription ChatMessage::schemaMetadata() {
  using namespace property;
  return {
      "ChatMessage",
      {unique("id", "UUID"), plain("sealedBody", "Bytes"), optional("sealedFile", "Bytes"),
       optional("fileStateRaw", "String"), plain("outgoing", "Bool"), plain("date", "Date"),
       plain("statusRaw", "String"), optional("expiresAt", "Date"), optional("contact", "Contact"),
       optional("sealedUnsupported", "Bytes"), optional("group", "ChatGroup"),
       optional("senderID", "UUID"), optional("sealedSenderName", "Bytes"),
       withDefault("deliveredTo", "[UUID]", nlohmann::json::array())}};
}

void ChatMessage::willWrite() {
  if (ModelContext* context = modelContext()) context->noteChange(*this);
}

std::shared_ptr<Contact> ChatMessage::contact() const {
  registrar_.access(static_cast<int>(Field::contact));
  return data_.contact.lock();
}

std::shared_ptr<ChatGroup> ChatMessage::group() const {
  registrar_.access(static_cast<int>(Field::group));
  return data_.group.lock();
}

void ChatMessage::setContact(const std::shared_ptr<Contact>& contact) {
  const std::shared_ptr<ChatMessage> self = shared_from_this();
  const std::shared_ptr<Contact> previous = data_.contact.lock();
  willWrite();
  if (previous && previous != contact) previous->detachMessage(this);
  data_.contact = contact;
  registrar_.mutated(static_cast<int>(Field::contact));
  if (contact && previous != contact) contact->attachMessage(self);
  if (contact && contact->modelContext() && modelContext() == nullptr) {
    contact->modelContext()->insert(self);
  }
}

void ChatMessage::setGroup(const std::shared_ptr<ChatGroup>& group) {
  const std::shared_ptr<ChatMessage> self = shared_from_this();
  const std::shared_ptr<ChatGroup> previous = data_.group.lock();
  willWrite();
  if (previous && previous != group) previous->detachMessage(this);
  data_.group = group;
  registrar_.mutated(static_cast<int>(Field::group));
  if (group && previous != group) group->attachMessage(self);
  if (group && group->modelContext() && modelContext() == nullptr) {
    group->modelContext()->insert(self);
  }
}

ChatMessage::Status ChatMessage::status() const {
  return messageStatusFromRaw(statusRaw()).value_or(Status::failed);
}

std::optional<ChatMessage::FileState> ChatMessage::fileState() const {
  const auto& raw = fileStateRaw();
  if (!raw) return std::nullopt;
  return fileStateFromRaw(*raw);
}

bool ChatMessage::hasFile() const { return sealedFile().has_value(); }

bool ChatMessage::isUnsupported() const { return sealedUnsupported().has_value(); }

std::string ChatMessage::body() const {
  try {
    return SealedBox::openText(sealedBody());
  } catch (const std::exception&) {
    return unreadableText;
  }
}

std::optional<std::string> ChatMessage::senderName() const {
  const auto& box = sealedSenderName();
  if (!box) return std::nullopt;
  try {
    return SealedBox::openText(*box);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<FileAttachment> ChatMessage::file() const {
  const auto& box = sealedFile();
  if (!box) return std::nullopt;
  try {
    return unsealFileAttachment(*box);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void sortMessagesByDate(std::vector<std::shared_ptr<ChatMessage>>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a->date() < b->date(); });
}

std::shared_ptr<ChatMessage> latestMessage(const std::vector<std::shared_ptr<ChatMessage>>& list) {
  std::shared_ptr<ChatMessage> kept;
  for (const auto& message : list) {
    // Strictly later only: among equal latest dates the first in relationship order stays.
    if (!kept || kept->date() < message->date()) kept = message;
  }
  return kept;
}

}  // namespace ruvo
