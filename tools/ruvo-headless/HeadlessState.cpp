#include "HeadlessState.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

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

// What an entry of the message lists shows of a message's sealed fields, opened.
struct OpenedFields {
  std::string text;
  // Only for a group message from a member.
  std::optional<std::string> senderName;
};

// Takes a message and whether it is a group message; returns its sealed fields as an entry
// shows them. Reads the message only. Never throws beyond allocation (a box that does not open
// shows as the model shows it).
OpenedFields openFields(const ChatMessage& message, bool inGroup) {
  OpenedFields opened{message.body(), std::nullopt};
  if (inGroup && !message.outgoing() && message.senderID()) opened.senderName = message.senderName();
  return opened;
}

// The sealed fields of the messages an answer lists, opened a few blocks ahead of the writer by
// worker threads: every text is a box of its own, and opening 100,000 of them one after another
// is most of an answer's time. The workers only read the messages while the answer's thread is
// busy writing, and stay within a window of blocks, so the opened texts held at once stay few
// whatever the store's size. With no worker the answer's thread opens each block itself.
class OpenedTexts {
 public:
  struct Message {
    const ChatMessage* message;
    bool inGroup;
  };

  explicit OpenedTexts(std::vector<Message> messages)
      : messages_(std::move(messages)),
        blockCount_((messages_.size() + blockSize - 1) / blockSize),
        done_(blockCount_, false),
        slots_(std::min(blockCount_, windowBlocks)) {
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const std::size_t workers = std::min<std::size_t>({cores - 1, maxWorkers, blockCount_});
    try {
      for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers, or none: the answer's thread opens what they do not.
    }
  }
  OpenedTexts(const OpenedTexts&) = delete;
  OpenedTexts& operator=(const OpenedTexts&) = delete;
  ~OpenedTexts() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    windowMoved_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Takes an index of the list, never one below an index asked for before; returns its opened
  // fields, waiting for its block. Throws what opening its block threw.
  const OpenedFields& at(std::size_t index) {
    const std::size_t block = index / blockSize;
    std::unique_lock lock(mutex_);
    if (block != consumed_) {
      // The blocks before this one are written: their slots may take the next blocks.
      consumed_ = block;
      windowMoved_.notify_all();
    }
    if (!done_[block] && next_ == block) {
      ++next_;
      lock.unlock();
      fill(block);
      lock.lock();
    }
    blockDone_.wait(lock, [&] { return done_[block]; });
    if (error_) std::rethrow_exception(error_);
    return slots_[block % windowBlocks][index % blockSize];
  }

 private:
  static constexpr std::size_t blockSize = 256;
  static constexpr std::size_t windowBlocks = 64;
  static constexpr std::size_t maxWorkers = 3;

  void work() {
    for (;;) {
      std::size_t block = 0;
      {
        std::unique_lock lock(mutex_);
        windowMoved_.wait(lock, [&] {
          return stopping_ || next_ >= blockCount_ || next_ < consumed_ + windowBlocks;
        });
        if (stopping_ || next_ >= blockCount_) return;
        block = next_++;
      }
      fill(block);
    }
  }

  void fill(std::size_t block) {
    std::exception_ptr error;
    try {
      std::vector<OpenedFields>& slot = slots_[block % windowBlocks];
      const std::size_t first = block * blockSize;
      const std::size_t count = std::min(blockSize, messages_.size() - first);
      slot.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        const Message& entry = messages_[first + i];
        slot[i] = openFields(*entry.message, entry.inGroup);
      }
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      done_[block] = true;
      if (error && !error_) error_ = error;
    }
    blockDone_.notify_all();
  }

  const std::vector<Message> messages_;
  const std::size_t blockCount_;
  std::mutex mutex_;
  std::condition_variable windowMoved_;
  std::condition_variable blockDone_;
  // Guarded by the mutex: the blocks opened, the next block to take, the first block not yet
  // written, the first error and whether the workers are to end.
  std::vector<bool> done_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  std::exception_ptr error_;
  bool stopping_ = false;
  // A block's slot is its number modulo the window: written by the one thread that took the
  // block, read by the answer's thread once the block is done.
  std::vector<std::vector<OpenedFields>> slots_;
  std::vector<std::thread> workers_;
};

// Takes a message and its chat's field ("contact" or "group") with the chat's id; appends the
// entry of the state's message lists: for a group message also its sender (null for the own
// messages and the group's notices), the sender's name and the member ids that acknowledged an
// outgoing one.
void appendMessage(std::string& out, const ChatMessage& message, const OpenedFields& opened,
                   bool inGroup, const QUuid& chat, const std::map<QUuid, double>& transfers) {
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
    if (!message.outgoing()) sender = message.senderID();
    appendOptionalID(out, "sender", sender);
    appendKey(out, "senderName");
    if (opened.senderName) {
      StoreJsonWriter::appendQuoted(out, *opened.senderName);
    } else {
      out.append("null");
    }
  }
  appendKey(out, "status");
  StoreJsonWriter::appendQuoted(out, message.statusRaw());
  appendKey(out, "text");
  StoreJsonWriter::appendQuoted(out, opened.text);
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
// A chat's messages in the order its list shows them.
struct ChatMessages {
  QUuid chat;
  std::vector<std::shared_ptr<ChatMessage>> messages;
};

template <typename Chat>
std::vector<ChatMessages> messagesInOrder(const std::vector<std::shared_ptr<Chat>>& chats) {
  std::vector<ChatMessages> out;
  out.reserve(chats.size());
  for (const auto& chat : chats) out.push_back(ChatMessages{chat->id(), chat->sortedMessages()});
  return out;
}

void listForOpening(const std::vector<ChatMessages>& chats, bool inGroup,
                    std::vector<OpenedTexts::Message>& out) {
  for (const ChatMessages& chat : chats) {
    for (const auto& message : chat.messages) out.push_back({message.get(), inGroup});
  }
}

// `first` is the messages' place in the list given to `opened`.
void appendMessages(std::string& out, std::string_view key, const std::vector<ChatMessages>& chats,
                    bool inGroup, OpenedTexts& opened, std::size_t first,
                    const std::map<QUuid, double>& transfers, const SnapshotSpill& spill) {
  appendKey(out, key);
  out.push_back('[');
  std::size_t index = first;
  for (const ChatMessages& chat : chats) {
    for (const auto& message : chat.messages) {
      if (index != first) out.push_back(',');
      appendMessage(out, *message, opened.at(index), inGroup, chat.chat, transfers);
      ++index;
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

  const std::vector<ChatMessages> groupMessages = messagesInOrder(groups);
  const std::vector<ChatMessages> contactMessages = messagesInOrder(contacts);
  std::vector<OpenedTexts::Message> listed;
  listForOpening(groupMessages, true, listed);
  const std::size_t contactMessagesFrom = listed.size();
  listForOpening(contactMessages, false, listed);
  OpenedTexts opened(std::move(listed));

  out.push_back('{');
  appendKey(out, "contacts");
  appendDump(out, contactList);
  appendMessages(out, "groupMessages", groupMessages, true, opened, 0, transfers, spill);
  appendKey(out, "groups");
  appendDump(out, groupList);
  appendMessages(out, "messages", contactMessages, false, opened, contactMessagesFrom, transfers,
                 spill);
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
