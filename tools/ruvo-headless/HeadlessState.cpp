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
#include "store/StoreJsonWriter.hpp"

namespace ruvo::headless {

namespace {

using Json = nlohmann::json;

std::string stateIdText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

Json contactJSON(const Contact& contact) {
  Json timer = nullptr;
  if (contact.disappearAfter()) timer = *contact.disappearAfter();
  Json safetyCode = nullptr;
  if (const auto code = contact.safetyCode()) safetyCode = *code;
  return {{"id", stateIdText(contact.id())},
          {"name", contact.name()},
          {"state", contact.stateRaw()},
          {"timer", timer},
          {"level", contact.theirFeatureLevel()},
          {"safetyCode", safetyCode}};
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
  return stateIdText(*id);
}

// The answer's text is written as it is made, never built as a tree first: a store of many
// messages gives an answer of many megabytes. Keys come in the order a JSON object dumps them
// (sorted), so the text is the tree's dump byte for byte.
void appendDump(std::string& out, const Json& value) {
  // Invalid UTF-8 from a peer must not stop the answer.
  out.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void appendKey(std::string& out, std::string_view key) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void appendID(std::string& out, std::string_view key, const QUuid& id) {
  appendKey(out, key);
  StoreJsonWriter::appendUuid(out, id);
}

void appendOptionalID(std::string& out, std::string_view key, const std::optional<QUuid>& id) {
  if (id) {
    appendID(out, key, *id);
  } else {
    appendKey(out, key);
    out.append("null");
  }
}

// Takes a message and its chat's field ("contact" or "group") with the chat's id; appends the
// entry of the state's message lists: for a group message also its sender (null for the own
// messages and the group's notices), the sender's name and the member ids that acknowledged an
// outgoing one.
void appendMessage(std::string& out, const ChatMessage& message, bool inGroup, const QUuid& chat,
                   const std::map<QUuid, double>& transfers) {
  out.push_back('{');
  if (!inGroup) appendID(out, "contact", chat);
  if (inGroup) {
    appendKey(out, "deliveredTo");
    out.push_back('[');
    for (const QUuid& member : message.deliveredTo()) {
      if (out.back() != '[') out.push_back(',');
      StoreJsonWriter::appendUuid(out, member);
    }
    out.push_back(']');
  }
  appendKey(out, "direction");
  out.append(message.outgoing() ? "\"out\"" : "\"in\"");
  appendKey(out, "disappears");
  out.append(message.expiresAt().has_value() ? "true" : "false");
  appendKey(out, "file");
  std::optional<FileAttachment> attachment;
  if (message.hasFile()) attachment = message.file();
  if (attachment) {
    appendDump(out, fileJSON(message, *attachment, transfers));
  } else {
    out.append("null");
  }
  if (inGroup) appendID(out, "group", chat);
  appendID(out, "id", message.id());
  if (inGroup) {
    std::optional<QUuid> sender;
    std::optional<std::string> senderName;
    if (!message.outgoing()) {
      sender = message.senderID();
      if (sender) senderName = message.senderName();
    }
    appendOptionalID(out, "sender", sender);
    appendKey(out, "senderName");
    if (senderName) {
      StoreJsonWriter::appendQuoted(out, *senderName);
    } else {
      out.append("null");
    }
  }
  appendKey(out, "status");
  StoreJsonWriter::appendQuoted(out, message.statusRaw());
  appendKey(out, "text");
  StoreJsonWriter::appendQuoted(out, message.body());
  out.push_back('}');
}

template <typename Chat>
std::vector<std::shared_ptr<Chat>> chatsInOrder(Messenger& messenger) {
  auto chats = messenger.context.fetch<Chat>();
  std::sort(chats.begin(), chats.end(), [](const auto& a, const auto& b) {
    return a->createdAt() != b->createdAt() ? a->createdAt() < b->createdAt() : a->id() < b->id();
  });
  return chats;
}

// The text is handed on only between whole entries of a message list, where the list's own
// bracket or separator follows: the writers above look back at the text's last character.
template <typename Chat>
void appendMessages(std::string& out, std::string_view key,
                    const std::vector<std::shared_ptr<Chat>>& chats, bool inGroup,
                    const std::map<QUuid, double>& transfers, const SnapshotSpill& spill) {
  appendKey(out, key);
  out.push_back('[');
  bool first = true;
  for (const auto& chat : chats) {
    for (const auto& message : chat->sortedMessages()) {
      if (!first) out.push_back(',');
      first = false;
      appendMessage(out, *message, inGroup, chat->id(), transfers);
      if (spill.take && out.size() >= spill.at) {
        spill.take(out);
        out.clear();
      }
    }
  }
  out.push_back(']');
}

// The members are those of the current epoch of the group's session (none without one).
Json groupJSON(const ChatGroup& group) {
  const std::optional<GroupSession> session = openGroupSession(group);
  Json members = Json::array();
  Json me = nullptr;
  if (session) {
    me = stateIdText(session->me);
    for (const GroupMember& member : session->current.members) {
      members.push_back({{"id", stateIdText(member.id)}, {"name", member.name}});
    }
  }
  Json blocked = Json::array();
  for (const QUuid& member : group.blockedMembers()) blocked.push_back(stateIdText(member));
  Json timer = nullptr;
  if (group.disappearAfter()) timer = *group.disappearAfter();
  return {{"id", stateIdText(group.id())},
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

void writeSnapshot(Messenger& messenger, std::string& out, const SnapshotSpill& spill) {
  const auto contacts = chatsInOrder<Contact>(messenger);
  const auto groups = chatsInOrder<ChatGroup>(messenger);
  const std::map<QUuid, double>& transfers = messenger.transfers();
  Json contactList = Json::array();
  for (const auto& contact : contacts) contactList.push_back(contactJSON(*contact));
  Json groupList = Json::array();
  for (const auto& group : groups) groupList.push_back(groupJSON(*group));
  Json relays = Json::object();
  for (const auto& [url, connected] : messenger.relays->connectionStates()) relays[url] = connected;

  out.push_back('{');
  appendKey(out, "contacts");
  appendDump(out, contactList);
  appendMessages(out, "groupMessages", groups, true, transfers, spill);
  appendKey(out, "groups");
  appendDump(out, groupList);
  appendMessages(out, "messages", contacts, false, transfers, spill);
  appendKey(out, "outbox");
  out.append(std::to_string(messenger.context.fetchCount<OutboxItem>()));
  appendKey(out, "relays");
  appendDump(out, relays);
  appendKey(out, "running");
  out.append(messenger.isRunning() ? "true" : "false");
  out.push_back('}');
}

Json snapshot(Messenger& messenger) {
  std::string text;
  writeSnapshot(messenger, text);
  return Json::parse(text);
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
