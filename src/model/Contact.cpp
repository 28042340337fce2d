#include "model/Contact.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "model/ChatMessage.hpp"
#include "model/ModelContext.hpp"
#include "model/SealedBox.hpp"

namespace ruvo {

namespace {

std::optional<std::string> openOptionalText(const std::optional<Bytes>& box) {
  if (!box) return std::nullopt;
  try {
    return SealedBox::openText(*box);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Contact::Contact() : PersistentModel(Entity::contact) {}

std::shared_ptr<Contact> Contact::create(const std::string& name, State state,
                                         std::vector<std::string> myRelays) {
  std::shared_ptr<Contact> contact(new Contact());
  Data& d = contact->data_;
  d.id = QUuid::createUuid();
  try {
    d.sealedName = SealedBox::sealText(name);
  } catch (const std::exception&) {
    // A contact is made even while the vault is locked; its name then reads as locked.
    d.sealedName.clear();
  }
  d.createdAt = dateNow();
  d.lastActivity = dateNow();
  d.stateRaw = rawValue(state);
  d.unreadCount = 0;
  d.myRelays = std::move(myRelays);
  return contact;
}

std::shared_ptr<Contact> Contact::fromRecord(const QUuid& id, Bytes sealedName, Date createdAt,
                                             Date lastActivity, std::string stateRaw) {
  std::shared_ptr<Contact> contact(new Contact());
  Data& d = contact->data_;
  d.id = id;
  d.sealedName = std::move(sealedName);
  d.createdAt = createdAt;
  d.lastActivity = lastActivity;
  d.stateRaw = std::move(stateRaw);
  return contact;
}

std::shared_ptr<Contact> Contact::fromBackingData(Data data) {
  std::shared_ptr<Contact> contact(new Contact());
  contact->data_ = std::move(data);
  return contact;
}

ModelDescription Contact::schemaMetadata() {
  using namespace property;
  return {"Contact",
          {unique("id", "UUID"),
           plain("sealedName", "Bytes"),
           plain("createdAt", "Date"),
           plain("lastActivity", "Date"),
           plain("stateRaw", "String"),
           plain("unreadCount", "Int64"),
           withDefault("isVerified", "Bool", false),
           optional("disappearAfter", "Int64"),
           plain("myRelays", "[String]"),
           withDefault("previousRelays", "[String]", nlohmann::json::array()),
           optional("previousRelaysUntil", "Date"),
           plain("theirRelays", "[String]"),
           optional("relaysAnnouncedAt", "Date"),
           optional("inviteMailbox", "String"),
           optional("sealedInviteMailboxKey", "Bytes"),
           optional("sealedInvitationSecrets", "Bytes"),
           optional("sealedInvitationLink", "Bytes"),
           optional("inviteExpiresAt", "Date"),
           optional("sealedRatchet", "Bytes"),
           optional("sealedAddresses", "Bytes"),
           optional("sealedSafetyCode", "Bytes"),
           withDefault("theirFeatureLevel", "Int64", 1),
           withDefault("toldFeatureLevel", "Int64", 0),
           cascade("messages", "ChatMessage", "ChatMessage.contact")}};
}

void Contact::willWrite() {
  if (ModelContext* context = modelContext()) context->noteChange(*this);
}

const std::vector<std::shared_ptr<ChatMessage>>& Contact::messages() const {
  registrar_.access(static_cast<int>(Field::messages));
  return data_.messages;
}

void Contact::setMessages(std::vector<std::shared_ptr<ChatMessage>> messages) {
  const std::shared_ptr<Contact> self = shared_from_this();
  willWrite();
  if (ModelContext* context = modelContext()) context->willReshapeMessages(*this);
  for (const auto& old : data_.messages) {
    if (std::find(messages.begin(), messages.end(), old) != messages.end()) continue;
    if (old->data_.contact.lock() == self) {
      old->willWrite();
      old->data_.contact.reset();
      old->registrar_.mutated(static_cast<int>(ChatMessage::Field::contact));
    }
  }
  for (const auto& message : messages) {
    auto previous = message->data_.contact.lock();
    if (previous == self) continue;
    if (previous) previous->detachMessage(message.get());
    message->willWrite();
    message->data_.contact = self;
    message->registrar_.mutated(static_cast<int>(ChatMessage::Field::contact));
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

void Contact::attachMessage(const std::shared_ptr<ChatMessage>& message) {
  willWrite();
  data_.messages.push_back(message);
  registrar_.mutated(static_cast<int>(Field::messages));
}

void Contact::detachMessage(const ChatMessage* message) {
  willWrite();
  if (ModelContext* context = modelContext()) context->willReshapeMessages(*this);
  std::erase_if(data_.messages, [&](const auto& m) { return m.get() == message; });
  registrar_.mutated(static_cast<int>(Field::messages));
}

Contact::State Contact::state() const {
  return contactStateFromRaw(stateRaw()).value_or(State::ended);
}

void Contact::setState(State state) { setStateRaw(rawValue(state)); }

bool Contact::canSend() const {
  if (state() != State::connected) return false;
  if (!sealedAddresses()) return false;
  return !theirRelays().empty();
}

std::vector<std::shared_ptr<ChatMessage>> Contact::sortedMessages() const {
  auto list = messages();
  sortMessagesByDate(list);
  return list;
}

std::shared_ptr<ChatMessage> Contact::lastMessage() const { return latestMessage(messages()); }

std::vector<std::string> Contact::listeningRelays(Date now) const {
  const auto& until = previousRelaysUntil();
  const auto& mine = myRelays();
  if (until && *until > now) {
    std::set<std::string> all(mine.begin(), mine.end());
    const auto& previous = previousRelays();
    all.insert(previous.begin(), previous.end());
    return {all.begin(), all.end()};
  }
  return mine;
}

std::string Contact::name() const {
  try {
    return SealedBox::openText(sealedName());
  } catch (const std::exception&) {
    return "Locked";
  }
}

void Contact::setName(const std::string& name) {
  try {
    setSealedName(SealedBox::sealText(name));
  } catch (const std::exception&) {
    // The key is withheld or sealing failed: the stored name stays as it was.
  }
}

std::optional<std::string> Contact::safetyCode() const {
  return openOptionalText(sealedSafetyCode());
}

std::optional<std::string> Contact::invitationLink() const {
  return openOptionalText(sealedInvitationLink());
}

}  // namespace ruvo
