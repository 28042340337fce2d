#include "HeadlessState.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "messenger/GroupSupport.hpp"
#include "messenger/Messenger.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"

namespace ruvo::headless {

namespace {

using Json = nlohmann::json;

std::string idText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Json contactJSON(const Contact& contact) {
  Json timer = nullptr;
  if (contact.disappearAfter()) timer = *contact.disappearAfter();
  return {{"id", idText(contact.id())},
          {"name", contact.name()},
          {"state", contact.stateRaw()},
          {"timer", timer},
          {"level", contact.theirFeatureLevel()}};
}

// Takes a message with a file and the running transfers; returns its name, type, plain size,
// state and the fraction of its running transfer (null when none runs).
Json fileJSON(const ChatMessage& message, const FileAttachment& file,
              const std::map<QUuid, double>& transfers) {
  Json progress = nullptr;
  if (const auto it = transfers.find(message.id()); it != transfers.end()) progress = it->second;
  return {{"name", file.name},
          {"type", file.type},
          {"size", file.size},
          {"state", message.fileStateRaw().value_or("")},
          {"progress", progress}};
}

Json optionalID(const std::optional<QUuid>& id) {
  if (!id) return nullptr;
  return idText(*id);
}

// Takes a message and its chat's field ("contact" or "group") with the chat's id; returns the
// entry of the state's message lists.
Json messageJSON(const ChatMessage& message, const char* chatField, const QUuid& chat,
                 const std::map<QUuid, double>& transfers) {
  Json file = nullptr;
  if (message.hasFile()) {
    if (const auto attachment = message.file()) file = fileJSON(message, *attachment, transfers);
  }
  return {{"id", idText(message.id())},
          {chatField, idText(chat)},
          {"direction", message.outgoing() ? "out" : "in"},
          {"status", message.statusRaw()},
          {"text", message.body()},
          {"disappears", message.expiresAt().has_value()},
          {"file", std::move(file)}};
}

// A group message adds its sender (null for the own messages and the group's notices) and the
// member ids that acknowledged an outgoing one.
Json groupMessageJSON(const ChatMessage& message, const ChatGroup& group,
                      const std::map<QUuid, double>& transfers) {
  Json entry = messageJSON(message, "group", group.id(), transfers);
  Json senderName = nullptr;
  if (!message.outgoing() && message.senderID()) {
    if (auto name = message.senderName()) senderName = std::move(*name);
  }
  Json deliveredTo = Json::array();
  for (const QUuid& member : message.deliveredTo()) deliveredTo.push_back(idText(member));
  entry["sender"] = message.outgoing() ? Json(nullptr) : optionalID(message.senderID());
  entry["senderName"] = std::move(senderName);
  entry["deliveredTo"] = std::move(deliveredTo);
  return entry;
}

// The members are those of the current epoch of the group's session (none without one).
Json groupJSON(const ChatGroup& group) {
  const std::optional<GroupSession> session = openGroupSession(group);
  Json members = Json::array();
  Json me = nullptr;
  if (session) {
    me = idText(session->me);
    for (const GroupMember& member : session->current.members) {
      members.push_back({{"id", idText(member.id)}, {"name", member.name}});
    }
  }
  Json blocked = Json::array();
  for (const QUuid& member : group.blockedMembers()) blocked.push_back(idText(member));
  Json timer = nullptr;
  if (group.disappearAfter()) timer = *group.disappearAfter();
  return {{"id", idText(group.id())},
          {"name", group.name()},
          {"state", group.stateRaw()},
          {"creator", group.isCreator()},
          {"creatorMember", optionalID(group.creatorMemberID())},
          {"me", std::move(me)},
          {"members", std::move(members)},
          {"timer", timer},
          {"unread", group.unreadCount()},
          {"blocked", std::move(blocked)}};
}

// True when every field of the filter is present in the entry with an equal value; a filter's
// object value matches an object that has its fields (so {"file": {"state": "available"}}).
bool matches(const Json& filter, const Json& entry) {
  for (const auto& [field, wanted] : filter.items()) {
    const auto it = entry.find(field);
    if (it == entry.end()) return false;
    if (wanted.is_object() && it->is_object()) {
      if (!matches(wanted, *it)) return false;
    } else if (*it != wanted) {
      return false;
    }
  }
  return true;
}

bool listHolds(const Json& condition, const Json& list, const char* name) {
  const Json& filter = condition.at(name);
  if (!filter.is_object()) throw std::invalid_argument(std::string(name) + " must be an object");
  const auto count = std::count_if(list.begin(), list.end(),
                                   [&](const Json& entry) { return matches(filter, entry); });
  if (!condition.contains("count")) return count > 0;
  const Json& wanted = condition.at("count");
  if (!wanted.is_number_integer()) throw std::invalid_argument("count must be an integer");
  return count == wanted.get<std::int64_t>();
}

}  // namespace

Json snapshot(Messenger& messenger) {
  auto contacts = messenger.context.fetch<Contact>();
  std::sort(contacts.begin(), contacts.end(), [](const auto& a, const auto& b) {
    return a->createdAt() != b->createdAt() ? a->createdAt() < b->createdAt() : a->id() < b->id();
  });
  Json contactList = Json::array();
  Json messageList = Json::array();
  for (const auto& contact : contacts) {
    contactList.push_back(contactJSON(*contact));
    for (const auto& message : contact->sortedMessages()) {
      messageList.push_back(messageJSON(*message, "contact", contact->id(), messenger.transfers()));
    }
  }
  auto groups = messenger.context.fetch<ChatGroup>();
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return a->createdAt() != b->createdAt() ? a->createdAt() < b->createdAt() : a->id() < b->id();
  });
  Json groupList = Json::array();
  Json groupMessageList = Json::array();
  for (const auto& group : groups) {
    groupList.push_back(groupJSON(*group));
    for (const auto& message : group->sortedMessages()) {
      groupMessageList.push_back(groupMessageJSON(*message, *group, messenger.transfers()));
    }
  }
  Json relays = Json::object();
  for (const auto& [url, connected] : messenger.relays->connectionStates()) relays[url] = connected;
  return {{"running", messenger.isRunning()},
          {"contacts", std::move(contactList)},
          {"messages", std::move(messageList)},
          {"groups", std::move(groupList)},
          {"groupMessages", std::move(groupMessageList)},
          {"outbox", messenger.context.fetchCount<OutboxItem>()},
          {"relays", std::move(relays)}};
}

bool conditionHolds(const Json& condition, const Json& state) {
  if (condition.is_array()) {
    return std::all_of(condition.begin(), condition.end(),
                       [&](const Json& part) { return conditionHolds(part, state); });
  }
  if (!condition.is_object()) throw std::invalid_argument("a condition must be an object");
  if (condition.contains("contacts")) return listHolds(condition, state.at("contacts"), "contacts");
  if (condition.contains("messages")) return listHolds(condition, state.at("messages"), "messages");
  if (condition.contains("groups")) return listHolds(condition, state.at("groups"), "groups");
  if (condition.contains("groupMessages")) {
    return listHolds(condition, state.at("groupMessages"), "groupMessages");
  }
  if (condition.contains("outbox")) {
    const Json& wanted = condition.at("outbox");
    if (!wanted.is_number_integer()) throw std::invalid_argument("outbox must be an integer");
    return state.at("outbox") == wanted;
  }
  if (condition.contains("relays")) {
    const Json& wanted = condition.at("relays");
    if (!wanted.is_object()) throw std::invalid_argument("relays must be an object");
    for (const auto& [url, connected] : wanted.items()) {
      if (!connected.is_boolean()) throw std::invalid_argument("relay states must be booleans");
      const Json& states = state.at("relays");
      const bool now = states.contains(url) && states.at(url).get<bool>();
      if (now != connected.get<bool>()) return false;
    }
    return true;
  }
  throw std::invalid_argument("unknown condition " + condition.dump());
}

}  // namespace ruvo::headless
