#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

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
  {
    std::unique_ptr<ModelContext> context = loaded.container->makeContext();
    insertRecords(readAll(folder, key), *context);
    context->save();
  }
  ModelContext& main = loaded.container->mainContext();
  registerChats<Contact>(main, false, loaded);
  registerChats<ChatGroup>(main, true, loaded);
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
