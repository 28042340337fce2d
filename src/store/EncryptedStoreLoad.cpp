#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SeenEvent.hpp"
#include "platform/PrivateFolder.hpp"
#include "store/AtomicFile.hpp"
#include "store/EncryptedStore.hpp"
#include "store/StoreJsonWriter.hpp"

namespace ruvo {

namespace {

// writeAll's staging folder beside the target: this prefix and a new UUID in upper case.
constexpr std::string_view stagingPrefix = ".Store-";
constexpr std::size_t uuidTextLength = 36;
// Files read and turned into chats side by side at most while loading: each worker holds one
// decrypted file and its records at a time, and every thread's allocator keeps what it freed.
constexpr unsigned maxLoadWorkers = 4;

ByteView asBytes(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Takes a chat record whose messages it consumes: their bytes move into the models, and each
// record is freed once its model exists, so a load never holds all of both.
template <typename Chat, typename Record>
std::shared_ptr<Chat> makeChat(Record& record) {
  std::shared_ptr<Chat> chat = record.makeModel();
  std::vector<std::shared_ptr<ChatMessage>> messages;
  // Room to grow: the first message sent after a launch would otherwise move the whole list to
  // fresh memory, faulting it in on the app's thread. Room not used yet is never touched.
  messages.reserve(record.messages.size() + record.messages.size() / 4 + 16);
  for (MessageRecord& message : record.messages) messages.push_back(std::move(message).makeModel());
  std::vector<MessageRecord>().swap(record.messages);
  chat->setMessages(std::move(messages));
  return chat;
}

// Takes a chat; returns its cache entry with the texts a write copies, made here on the loading
// thread so that the first save after launch encodes only what it changed. A text that cannot
// be made leaves its piece absent, to be made (and fail) at that write.
template <typename Chat>
EncryptedStore::CachedChat readyChat(const Chat& chat, bool isGroup) {
  EncryptedStore::CachedChat cached;
  cached.isGroup = isGroup;
  try {
    if constexpr (std::is_same_v<Chat, Contact>) {
      cached.setFields(ContactRecord::fromModel(chat, {}).json(std::vector<const std::string*>{}));
    } else {
      cached.setFields(GroupRecord::fromModel(chat, {}).json(std::vector<const std::string*>{}));
    }
  } catch (const StoreEncodingError&) {
    cached.head.reset();
  }
  try {
    std::vector<MessageTexts::Entry> entries;
    entries.reserve(chat.backingData().messages.size());
    for (const auto& message : chat.backingData().messages) {
      entries.push_back(MessageTexts::Entry{message->persistentModelID(), message->backingData().id,
                                            MessageRecord::fromModel(*message).json()});
    }
    cached.messages = MessageTexts::fromEntries(std::move(entries));
  } catch (const StoreEncodingError&) {
  }
  return cached;
}

// Takes the loaded chats; returns an empty buffer with room for the largest shard file and a
// little more, every page of it touched: on this kind of machine a fresh page costs tens of
// microseconds at its first touch, which the first save would otherwise pay on the app's thread.
std::string touchedWriteBuffer(const EncryptedStore::Chats& chats) {
  std::size_t largest = 0;
  for (const auto& [shard, list] : chats) {
    std::vector<const EncryptedStore::CachedChat*> contacts;
    std::vector<const EncryptedStore::CachedChat*> groups;
    for (const auto& [id, cached] : list) {
      if (cached.isReady()) (cached.isGroup ? groups : contacts).push_back(&cached);
    }
    largest = std::max(largest, EncryptedStore::shardJSONSize(contacts, groups));
  }
  if (largest == 0) return {};
  std::string buffer(EncryptedStore::fileSizeFor(largest + largest / 8), '\0');
  buffer.clear();
  return buffer;
}

template <typename Chat>
bool idTextLess(const std::shared_ptr<Chat>& a, const std::shared_ptr<Chat>& b) {
  return uuidTextLess(a->backingData().id, b->backingData().id);
}

template <typename Chat>
void registerChats(ModelContext& context, bool isGroup, EncryptedStore::Loaded& loaded) {
  for (const std::shared_ptr<Chat>& chat : context.fetch<Chat>()) {
    const QUuid& id = chat->backingData().id;
    loaded.chatOf[chat->persistentModelID()] = id;
    loaded.chats[shardOf(id)][id] = readyChat(*chat, isGroup);
    for (const auto& message : chat->backingData().messages) {
      loaded.chatOf[message->persistentModelID()] = id;
    }
  }
}

template <typename Chat>
void noteChats(const std::vector<std::shared_ptr<Chat>>& chats, EncryptedStore::ChatOf& chatOf) {
  for (const std::shared_ptr<Chat>& chat : chats) {
    const QUuid& id = chat->backingData().id;
    chatOf[chat->persistentModelID()] = id;
    for (const auto& message : chat->backingData().messages) {
      chatOf[message->persistentModelID()] = id;
    }
  }
}

// A chat of a shard file while the load makes it: its record (its messages taken out), the
// models of its messages, and the chat's model once made.
template <typename Chat, typename Record>
struct ChatInMaking {
  Record record;
  std::vector<std::shared_ptr<ChatMessage>> messages;
  std::shared_ptr<Chat> chat;
};

// Takes a chat record, which it consumes; returns it with its messages made into models (each
// record freed once its model exists, so a load never holds all of both).
template <typename Chat, typename Record>
ChatInMaking<Chat, Record> makeMessages(Record&& record) {
  ChatInMaking<Chat, Record> out;
  // Room to grow: the first message sent after a launch would otherwise move the whole list to
  // fresh memory, faulting it in on the app's thread. Room not used yet is never touched.
  out.messages.reserve(record.messages.size() + record.messages.size() / 4 + 16);
  for (MessageRecord& message : record.messages) {
    out.messages.push_back(std::move(message).makeModel());
  }
  std::vector<MessageRecord>().swap(record.messages);
  out.record = std::move(record);
  return out;
}

// One shard file as the load makes it, on the workers: its chats' messages first, then (once the
// load has made the chats themselves) each chat with its messages and its cache entry.
struct ShardModels {
  std::vector<ChatInMaking<Contact, ContactRecord>> contactsInMaking;
  std::vector<ChatInMaking<ChatGroup, GroupRecord>> groupsInMaking;
  EncryptedStore::ShardChats cached;
  std::size_t messageCount = 0;
};

// Takes a shard's records, which it consumes; returns its chats' records and message models.
ShardModels makeShardMessages(ShardPayload&& payload) {
  ShardModels shard;
  shard.contactsInMaking.reserve(payload.contacts.size());
  shard.groupsInMaking.reserve(payload.groups.size());
  for (ContactRecord& record : payload.contacts) {
    shard.contactsInMaking.push_back(makeMessages<Contact>(std::move(record)));
  }
  for (GroupRecord& record : payload.groups) {
    shard.groupsInMaking.push_back(makeMessages<ChatGroup>(std::move(record)));
  }
  return shard;
}

// Takes a shard whose chats are made; gives each chat its messages, then makes the cache
// entries in id text order (the order the load inserts the chats in).
void finishShard(ShardModels& shard) {
  std::vector<std::shared_ptr<Contact>> contacts;
  std::vector<std::shared_ptr<ChatGroup>> groups;
  const auto attach = [&shard](auto& inMaking, auto& chats) {
    for (auto& entry : inMaking) {
      shard.messageCount += entry.messages.size();
      entry.chat->setMessages(std::move(entry.messages));
      chats.push_back(entry.chat);
      entry = {};
    }
  };
  attach(shard.contactsInMaking, contacts);
  attach(shard.groupsInMaking, groups);
  std::sort(contacts.begin(), contacts.end(), idTextLess<Contact>);
  std::sort(groups.begin(), groups.end(), idTextLess<ChatGroup>);
  for (const auto& contact : contacts) {
    shard.cached[contact->backingData().id] = readyChat(*contact, false);
  }
  for (const auto& group : groups) shard.cached[group->backingData().id] = readyChat(*group, true);
}

// Takes how many jobs there are and a job; runs them on a few workers (this thread one of them),
// each taking the next job left. Returns once all are done.
void runOnWorkers(int jobs, const std::function<void(int)>& job) {
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int index = next++; index < jobs; index = next++) job(index);
  };
  const unsigned workerCount = std::clamp(std::thread::hardware_concurrency(), 1u, maxLoadWorkers);
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < workerCount; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
}

// What the workers of a load make of the 17 files.
struct LoadedFiles {
  std::vector<ShardModels> shards;
  StatePayload state;
};

// Takes the store folder and key; reads, decrypts and decodes the files on a few workers, each
// of which also makes the messages of the shards it read into models (the bulk of a load). Throws
// the error of the lowest failing file index, as readAll.
LoadedFiles readAndMakeMessages(const std::filesystem::path& folder,
                                const platform::SymmetricKey& key) {
  constexpr int fileCount = EncryptedStore::stateFileIndex + 1;
  LoadedFiles files;
  files.shards.resize(EncryptedStore::shardCount);
  std::vector<std::exception_ptr> errors(fileCount);
  runOnWorkers(fileCount, [&](int index) {
    try {
      const std::string base = EncryptedStore::baseName(index);
      if (index == EncryptedStore::stateFileIndex) {
        files.state = EncryptedStore::readFile<StatePayload>(base, folder, key);
      } else {
        files.shards[static_cast<std::size_t>(index)] =
            makeShardMessages(EncryptedStore::readFile<ShardPayload>(base, folder, key));
      }
    } catch (...) {
      errors[static_cast<std::size_t>(index)] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return files;
}

// Takes the chats in making of every shard; makes their models here, in id text order: a chat's
// serial tells the order of chats made in the same moment (the chat list's ties), so it must not
// depend on which worker came first. Returns them in that order.
template <typename Chat, typename Record>
std::vector<std::shared_ptr<Chat>> makeChatsInOrder(
    std::vector<ShardModels>& shards,
    std::vector<ChatInMaking<Chat, Record>> ShardModels::*inMaking) {
  std::vector<ChatInMaking<Chat, Record>*> entries;
  for (ShardModels& shard : shards) {
    for (auto& entry : shard.*inMaking) entries.push_back(&entry);
  }
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return uuidTextLess(a->record.id, b->record.id);
  });
  std::vector<std::shared_ptr<Chat>> chats;
  chats.reserve(entries.size());
  for (auto* entry : entries) {
    entry->chat = entry->record.makeModel();
    chats.push_back(entry->chat);
  }
  return chats;
}

std::filesystem::path parentOf(const std::filesystem::path& folder) {
  return folder.has_parent_path() ? folder.parent_path() : ".";
}

bool isStagingName(const std::string& name) {
  if (name.size() != stagingPrefix.size() + uuidTextLength || !name.starts_with(stagingPrefix)) {
    return false;
  }
  return !QUuid::fromString(QString::fromStdString(name.substr(stagingPrefix.size()))).isNull();
}

bool isEmptyFolder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)) &&
         std::filesystem::is_empty(folder, error) && !error;
}

// What writers killed in the middle left: the temporary files of replacements in the store folder
// and the staging folders of whole-store writes beside it. They hold earlier contents sealed
// under the store key, chats the user has ended among them.
void removeInterruptedWrites(const std::filesystem::path& folder,
                             const std::filesystem::path& parent) {
  removeAbandonedTemporaries(folder, EncryptedStore::fileNames());
  std::vector<std::filesystem::path> staging;
  for (const auto& entry : std::filesystem::directory_iterator(parent)) {
    if (isStagingName(entry.path().filename().string()) &&
        std::filesystem::is_directory(entry.symlink_status())) {
      staging.push_back(entry.path());
    }
  }
  for (const std::filesystem::path& path : staging) std::filesystem::remove_all(path);
}

}  // namespace

void EncryptedStore::insertRecords(const std::vector<ContactRecord>& contacts,
                                   const std::vector<GroupRecord>& groups,
                                   const std::vector<OutboxRecord>& outbox,
                                   const std::vector<SeenRecord>& seen, ModelContext& context) {
  insertRecords(Contents{contacts, groups, StatePayload{1, outbox, seen}}, context);
}

void EncryptedStore::insertRecords(Contents&& contents, ModelContext& context) {
  // A chat brings its messages into the context with it.
  for (ContactRecord& record : contents.contacts) context.insert(makeChat<Contact>(record));
  for (GroupRecord& record : contents.groups) context.insert(makeChat<ChatGroup>(record));
  for (const OutboxRecord& record : contents.state.outbox) context.insert(record.makeModel());
  for (const SeenRecord& record : contents.state.seen) context.insert(record.makeModel());
}

EncryptedStore::Loaded EncryptedStore::load(const std::filesystem::path& folder,
                                            const platform::SymmetricKey& key) {
  Loaded loaded;
  loaded.container = std::shared_ptr<ModelContainer>(makeContainer());
  // The folder that holds the store is the app's own data folder: it and the store folder are
  // kept to their owner, also when an earlier run made them under the umask.
  const std::filesystem::path parent = parentOf(folder);
  platform::makePrivateFolder(parent);
  removeInterruptedWrites(folder, parent);
  // An empty folder holds no store (a removal or a move was cut short): read like a missing one.
  if (isEmptyFolder(folder)) std::filesystem::remove(folder);
  // Not followed: a dangling link is something at the path, and writeAll must not go through it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) {
    writeAll({}, {}, StatePayload{}, folder, key);
    return loaded;
  }
  platform::makePrivateFolder(folder);
  LoadedFiles files = readAndMakeMessages(folder, key);
  // Made and inserted as readAll's records would be: contacts, then groups, each by id text, then
  // the outbox and the seen events by event id.
  const std::vector<std::shared_ptr<Contact>> contacts =
      makeChatsInOrder(files.shards, &ShardModels::contactsInMaking);
  const std::vector<std::shared_ptr<ChatGroup>> groups =
      makeChatsInOrder(files.shards, &ShardModels::groupsInMaking);
  std::vector<std::exception_ptr> errors(shardCount);
  runOnWorkers(shardCount, [&files, &errors](int index) {
    try {
      finishShard(files.shards[static_cast<std::size_t>(index)]);
    } catch (...) {
      errors[static_cast<std::size_t>(index)] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  std::size_t messageCount = 0;
  for (const ShardModels& shard : files.shards) messageCount += shard.messageCount;
  const auto byEvent = [](const auto& a, const auto& b) { return a.eventID < b.eventID; };
  std::sort(files.state.outbox.begin(), files.state.outbox.end(), byEvent);
  std::sort(files.state.seen.begin(), files.state.seen.end(), byEvent);
  {
    std::unique_ptr<ModelContext> context = loaded.container->makeContext();
    for (const auto& contact : contacts) context->insert(contact);
    for (const auto& group : groups) context->insert(group);
    for (const OutboxRecord& record : files.state.outbox) context->insert(record.makeModel());
    for (const SeenRecord& record : files.state.seen) context->insert(record.makeModel());
    context->save();
  }
  ModelContext& main = loaded.container->mainContext();
  // A chat or message whose id another one has already was merged into that one at its insert
  // (only a damaged store holds such twins): the cache entries made from the records do not
  // tell the merged objects, so they are all made again from the context.
  const bool merged = main.fetchCount<Contact>() != contacts.size() ||
                      main.fetchCount<ChatGroup>() != groups.size() ||
                      main.fetchCount<ChatMessage>() != messageCount;
  if (merged) {
    registerChats<Contact>(main, false, loaded);
    registerChats<ChatGroup>(main, true, loaded);
  } else {
    loaded.chatOf.reserve(contacts.size() + groups.size() + messageCount);
    noteChats(contacts, loaded.chatOf);
    noteChats(groups, loaded.chatOf);
    for (int index = 0; index < shardCount; ++index) {
      EncryptedStore::ShardChats& cached = files.shards[static_cast<std::size_t>(index)].cached;
      if (!cached.empty()) loaded.chats[index] = std::move(cached);
    }
  }
  files = LoadedFiles{};
  loaded.writeBuffer = touchedWriteBuffer(loaded.chats);
  // The decrypted files, their decoding and the records are gone now, but the allocator keeps
  // their pages (in every reader thread's arena too) unless asked to give them back.
  ::malloc_trim(0);
  return loaded;
}

void EncryptedStore::writeAll(const std::vector<ContactRecord>& contacts,
                              const std::vector<GroupRecord>& groups, const StatePayload& state,
                              const std::filesystem::path& folder,
                              const platform::SymmetricKey& key) {
  const std::filesystem::path parent = parentOf(folder);
  const std::filesystem::path staging =
      parent / (std::string(stagingPrefix) +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
  platform::makePrivateFolder(staging);
  try {
    for (int index = 0; index < shardCount; ++index) {
      std::vector<std::string> contactTexts;
      std::vector<std::string> groupTexts;
      for (const ContactRecord& record : contacts) {
        if (shardOf(record.id) == index) contactTexts.push_back(record.json());
      }
      for (const GroupRecord& record : groups) {
        if (shardOf(record.id) == index) groupTexts.push_back(record.json());
      }
      std::vector<const std::string*> contactPieces;
      std::vector<const std::string*> groupPieces;
      for (const std::string& text : contactTexts) contactPieces.push_back(&text);
      for (const std::string& text : groupTexts) groupPieces.push_back(&text);
      sealAndWrite(asBytes(shardJSON(contactPieces, groupPieces)), baseName(index), staging, key);
    }
    sealAndWrite(asBytes(state.json()), baseName(stateFileIndex), staging, key);
    // One step, and never over something that is already there.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
      throw std::filesystem::filesystem_error("cannot move the store into place", staging, folder,
                                              std::error_code(errno, std::generic_category()));
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    throw;
  }
  // The store is in place either way; a folder that cannot be synced only leaves the move less
  // sure to survive a crash.
  try {
    syncFolder(parent);
  } catch (const std::filesystem::filesystem_error&) {
  }
}

}  // namespace ruvo
