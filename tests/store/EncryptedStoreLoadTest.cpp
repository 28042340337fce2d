#include <gtest/gtest.h>

#include <QCoroTask>
#include <functional>
#include <map>

#include "StoreTestSupport.hpp"
#include "model/OutboxItem.hpp"
#include "model/SeenEvent.hpp"
#include "platform/FolderModes.hpp"
#include "store/DataStore.hpp"
#include "store/StoreFileError.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoreLoad, AMissingFolderBecomesAnEmptyStore) {
  StoreFolder folder;
  const auto key = storeKey();
  const EncryptedStore::Loaded first = EncryptedStore::load(folder.store(), key);
  EXPECT_TRUE(first.chatOf.empty());
  EXPECT_TRUE(first.chats.empty());
  std::vector<std::string> expected = EncryptedStore::fileNames();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folderNames(folder.store()), expected);
  for (const std::string& name : expected) EXPECT_EQ(fs::file_size(folder.store() / name), 4128u);
  EXPECT_EQ(folderNames(folder.root()), std::vector<std::string>{"Store"});  // no staging left

  const EncryptedStore::Loaded second = EncryptedStore::load(folder.store(), key);
  EXPECT_EQ(second.container->mainContext().fetchCount<Contact>(), 0u);
  EXPECT_EQ(second.container->mainContext().fetchCount<OutboxItem>(), 0u);
  EXPECT_TRUE(second.chatOf.empty());
}

// What a removal or a move cut short leaves: an empty folder is no damaged store.
TEST(StoreLoad, AnEmptyFolderIsReadLikeAMissingOne) {
  StoreFolder folder;
  fs::create_directories(folder.store());
  const EncryptedStore::Loaded loaded = EncryptedStore::load(folder.store(), storeKey());
  EXPECT_TRUE(loaded.chats.empty());
  EXPECT_EQ(folderNames(folder.store()).size(), EncryptedStore::fileNames().size());
}

TEST(StoreLoad, RebuildsChatsWithTheirMessagesAndTheIndexes) {
  StoreFolder folder;
  const auto key = storeKey();
  auto contactModel = makeContact(idInShard(0x23, 1));
  std::vector<MessageRecord> messages;
  for (std::uint32_t i = 0; i < 3; ++i) messages.push_back(MessageRecord::fromModel(*makeMessage(idInShard(0x50, i))));
  ContactRecord contact = ContactRecord::fromModel(*contactModel, messages);
  contact.unreadCount = 3;
  const GroupRecord group = GroupRecord::fromModel(*makeGroup(idInShard(0xF3, 2)), {});
  const StatePayload state{1, {OutboxRecord{"e", bytesOf("{}"), {}, std::nullopt, "i", dateAt(1), 2, std::nullopt}},
                           {SeenRecord{"s", dateAt(4)}}};
  EncryptedStore::writeAll({contact}, {group}, state, folder.store(), key);

  const EncryptedStore::Loaded loaded = EncryptedStore::load(folder.store(), key);
  ModelContext& context = loaded.container->mainContext();
  const auto loadedContact = context.fetchUnique<Contact>(contact.id);
  ASSERT_TRUE(loadedContact);
  EXPECT_EQ(loadedContact->unreadCount(), 3);
  ASSERT_EQ(loadedContact->messages().size(), 3u);
  for (const auto& message : loadedContact->messages()) {
    EXPECT_EQ(message->contact(), loadedContact);
    EXPECT_EQ(loaded.chatOf.at(message->persistentModelID()), contact.id);
  }
  EXPECT_EQ(loaded.chatOf.at(loadedContact->persistentModelID()), contact.id);
  EXPECT_EQ(loaded.chatOf.size(), 5u);  // the contact, its three messages, the group
  // Same low four bits of the first byte: one shard, one list, each with its kind.
  ASSERT_EQ(loaded.chats.size(), 1u);
  const auto& shard = loaded.chats.at(3);
  EXPECT_FALSE(shard.at(contact.id).isGroup);
  EXPECT_TRUE(shard.at(group.id).isGroup);
  EXPECT_TRUE(shard.at(group.id).isReady());
  EXPECT_EQ(context.fetchCount<OutboxItem>(), 1u);
  EXPECT_EQ(context.fetchUnique<OutboxItem>(std::string("e"))->attempts(), 2);
  EXPECT_EQ(context.fetchCount<SeenEvent>(), 1u);
}

// The text a chat's cache entry writes, and the chat's fresh encoding as the context holds it.
template <typename Chat, typename Record>
std::pair<std::string, std::string> cachedAndFresh(const EncryptedStore::Loaded& loaded,
                                                   const Chat& chat) {
  const QUuid& id = chat.backingData().id;
  const EncryptedStore::CachedChat& cached = loaded.chats.at(shardOf(id)).at(id);
  std::string text;
  if (cached.isReady()) cached.appendText(text);
  std::vector<MessageRecord> messages;
  for (const auto& message : chat.backingData().messages) {
    messages.push_back(MessageRecord::fromModel(*message));
  }
  return {text, Record::fromModel(chat, messages).json()};
}

// Chats of many shards, read side by side, come in id text order (the files keep them in
// another), each with the index entries and a cache that writes its fresh encoding. A damaged
// store may list a chat twice or a message id in two chats: those are merged as the context
// merges them, and the caches and indexes follow the merged chats.
TEST(StoreLoad, ChatsComeInIdOrderWithCachesOfWhatTheContextHolds) {
  const std::uint8_t firstBytes[] = {0x31, 0x13, 0x22, 0x03, 0xF0, 0x0F, 0x11, 0xE3};
  for (const bool twins : {false, true}) {
    SCOPED_TRACE(twins ? "with twins" : "without twins");
    StoreFolder folder;
    const auto key = storeKey();
    std::vector<ContactRecord> contacts;
    std::vector<GroupRecord> groups;
    std::uint32_t serial = 0;
    const auto messages = [&serial](std::uint8_t first, int count) {
      std::vector<MessageRecord> out;
      for (int i = 0; i < count; ++i) {
        out.push_back(MessageRecord::fromModel(
            *makeMessage(idInShard(static_cast<std::uint8_t>(first ^ (0x40 + i)), ++serial))));
      }
      return out;
    };
    for (const std::uint8_t first : firstBytes) {
      contacts.push_back(
          ContactRecord::fromModel(*makeContact(idInShard(first, ++serial)), messages(first, 3)));
      groups.push_back(
          GroupRecord::fromModel(*makeGroup(idInShard(first, ++serial)), messages(first, 2)));
    }
    if (twins) {
      // The first contact's first message again in the last contact, and a contact twice.
      contacts.back().messages.push_back(contacts.front().messages.front());
      ContactRecord twin = contacts[2];
      twin.unreadCount = 7;
      twin.messages.erase(twin.messages.begin());
      contacts.push_back(twin);
    }
    EncryptedStore::writeAll(contacts, groups, StatePayload{}, folder.store(), key);

    const EncryptedStore::Loaded loaded = EncryptedStore::load(folder.store(), key);
    ModelContext& context = loaded.container->mainContext();
    const auto liveContacts = context.fetch<Contact>();
    const auto liveGroups = context.fetch<ChatGroup>();
    EXPECT_EQ(liveContacts.size(), std::size(firstBytes));
    EXPECT_EQ(liveGroups.size(), std::size(firstBytes));
    const auto inIdOrder = [](const auto& chats) {
      return std::is_sorted(chats.begin(), chats.end(), [](const auto& a, const auto& b) {
        return uuidTextLess(a->id(), b->id());
      });
    };
    EXPECT_TRUE(inIdOrder(liveContacts));
    EXPECT_TRUE(inIdOrder(liveGroups));
    // Their serials too, whichever file was read first: the chat list orders ties by them.
    const auto madeInOrder = [](const auto& chats) {
      return std::is_sorted(chats.begin(), chats.end(), [](const auto& a, const auto& b) {
        return a->persistentModelID().serial < b->persistentModelID().serial;
      });
    };
    EXPECT_TRUE(madeInOrder(liveContacts));
    EXPECT_TRUE(madeInOrder(liveGroups));

    std::size_t cachedChats = 0;
    for (const auto& [shard, chats] : loaded.chats) cachedChats += chats.size();
    EXPECT_EQ(cachedChats, liveContacts.size() + liveGroups.size());
    EXPECT_EQ(loaded.chatOf.size(), cachedChats + context.fetchCount<ChatMessage>());
    const auto expectIndexed = [&](const auto& chat) {
      EXPECT_EQ(loaded.chatOf.at(chat->persistentModelID()), chat->id());
      for (const auto& message : chat->backingData().messages) {
        EXPECT_EQ(loaded.chatOf.at(message->persistentModelID()), chat->id());
      }
    };
    for (const auto& contact : liveContacts) {
      const auto [cached, fresh] = cachedAndFresh<Contact, ContactRecord>(loaded, *contact);
      EXPECT_EQ(cached, fresh);
      expectIndexed(contact);
    }
    for (const auto& group : liveGroups) {
      const auto [cached, fresh] = cachedAndFresh<ChatGroup, GroupRecord>(loaded, *group);
      EXPECT_EQ(cached, fresh);
      expectIndexed(group);
    }
    if (twins) {
      // The shared message went to the contact inserted later (by id), out of the first one.
      const QUuid shared = contacts.front().messages.front().id;
      const QUuid later = contacts[std::size(firstBytes) - 1].id;
      EXPECT_EQ(context.fetchUnique<ChatMessage>(shared)->contact(),
                context.fetchUnique<Contact>(later));
      EXPECT_EQ(context.fetchUnique<Contact>(contacts.front().id)->messages().size(), 2u);
    }
  }
}

TEST(StoreLoad, ADamagedOrIncompleteFolderFailsAndIsLeftAlone) {
  StoreFolder folder;
  const auto key = storeKey();
  EncryptedStore::load(folder.store(), key);
  fs::remove(folder.store() / "state.box");
  EXPECT_THROW(EncryptedStore::load(folder.store(), key), fs::filesystem_error);
  EXPECT_EQ(folderNames(folder.store()).size(), 16u);
  EXPECT_THROW(EncryptedStore::load(folder.store(), storeKey(0x01)), platform::PlatformCryptoError);
}

// What the recovery screen gets: the error of a load names the damaged file and its damage, and
// the load gives nothing and leaves every file as it was.
TEST(StoreLoad, TheErrorNamesTheDamagedFileAndItsDamage) {
  StoreFolder folder;
  const auto key = storeKey();
  const QUuid chat = idInShard(0x03, 1);
  EncryptedStore::writeAll({ContactRecord::fromModel(*makeContact(chat), {})}, {}, StatePayload{},
                           folder.store(), key);
  const FileSnapshot before = snapshotFiles(folder.store());
  std::map<std::string, Bytes> whole;
  for (const std::string& name : EncryptedStore::fileNames()) {
    whole[name] = readFileIfPresent(folder.store() / name).value();
  }
  const auto changed = [](std::function<void(Bytes&)> change) {
    return [change](const fs::path& path) {
      Bytes bytes = readFileIfPresent(path).value();
      change(bytes);
      writeFileAtomically(path, bytes);
    };
  };
  struct Case {
    std::string file;
    std::function<void(const fs::path&)> damage;
    std::string text;
  };
  const Case cases[] = {
      {"shard-03.box", changed([](Bytes& b) { b[100] ^= 1; }),
       "shard-03.box cannot be decrypted: wrong key or damaged"},
      {"state.box", changed([](Bytes& b) { b.resize(20); }), "state.box is truncated"},
      {"shard-15.box", changed([](Bytes& b) { b[0] = 'X'; }), "shard-15.box has a bad header"},
      {"shard-07.box",
       [&key](const fs::path& path) {
         EncryptedStore::sealAndWrite(viewOf("{\"v\":1,\"contacts\":[{]}"), "shard-07",
                                      path.parent_path(), key);
       },
       "shard-07.box holds unreadable records"},
      {"shard-09.box", [](const fs::path& path) { fs::remove(path); },
       "shard-09.box cannot be read: No such file or directory"},
      {"shard-00.box",
       [](const fs::path& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       "shard-00.box cannot be read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = folder.store() / c.file;
    c.damage(path);
    const FileSnapshot damaged = snapshotFiles(folder.store());
    try {
      EncryptedStore::load(folder.store(), key);
      ADD_FAILURE() << "loaded";
    } catch (const StoreFileError& e) {
      EXPECT_EQ(e.fileName(), c.file);
      EXPECT_EQ(e.description(), c.text);
      const auto* error = dynamic_cast<const std::exception*>(&e);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(std::string(error->what()), c.text);
    }
    EXPECT_EQ(snapshotFiles(folder.store()), damaged);
    fs::remove_all(path);
    writeFileAtomically(path, whole.at(c.file));
  }
  // A wrong key opens no file: the first one is named.
  try {
    EncryptedStore::load(folder.store(), storeKey(0x01));
    ADD_FAILURE() << "loaded under a wrong key";
  } catch (const platform::PlatformCryptoError& e) {
    EXPECT_EQ(std::string(e.what()), "shard-00.box cannot be decrypted: wrong key or damaged");
  }
  EXPECT_EQ(snapshotFiles(folder.store()), before);
  EXPECT_EQ(EncryptedStore::load(folder.store(), key).chatOf.size(), 1u);
}

TEST(StoreLoad, TheDataFolderAndTheStoreFolderAreKeptToTheirOwner) {
  const ScopedUmask umask(022);
  StoreFolder folder;
  const fs::path data = folder.root() / "share" / "Ruvo";  // the app's data folder, not there yet
  const auto key = storeKey();
  EncryptedStore::load(data / "Store", key);
  for (const fs::path& made : {folder.root() / "share", data, data / "Store"}) {
    EXPECT_EQ(permissionsOf(made), 0700u) << made;
  }
  EXPECT_EQ(permissionsOf(data / "Store" / "state.box"), 0600u);

  // Left open by an earlier run.
  openUp(data);
  openUp(data / "Store");
  EncryptedStore::load(data / "Store", key);
  EXPECT_EQ(permissionsOf(data), 0700u);
  EXPECT_EQ(permissionsOf(data / "Store"), 0700u);
}

TEST(StoreLoad, WriteAllNeverReplacesAnExistingFolder) {
  StoreFolder folder;
  const auto key = storeKey();
  fs::create_directories(folder.store());
  writeFileAtomically(folder.store() / "keep", bytesOf("x"));
  const ContactRecord contact = ContactRecord::fromModel(*makeContact(idInShard(1, 1)), {});
  EXPECT_THROW(EncryptedStore::writeAll({contact}, {}, StatePayload{}, folder.store(), key),
               fs::filesystem_error);
  EXPECT_EQ(folderNames(folder.root()), std::vector<std::string>{"Store"});
  EXPECT_EQ(folderNames(folder.store()), std::vector<std::string>{"keep"});
}

// Runs a load to its end and rethrows its error (QCoro::waitFor never returns when a task throws).
EncryptedStore::Loaded finishOpening(QCoro::Task<EncryptedStore::Loaded>&& task) {
  std::optional<EncryptedStore::Loaded> loaded;
  std::exception_ptr failure;
  auto wrapper = [&task, &loaded, &failure]() -> QCoro::Task<> {
    try {
      loaded = co_await task;
    } catch (...) {
      failure = std::current_exception();
    }
  };
  QCoro::Task<> running = wrapper();
  QCoro::waitFor(running);
  if (failure) std::rethrow_exception(failure);
  return std::move(*loaded);
}

TEST(StoreLoad, OpenStoreLoadsOffTheCallerAndPassesItsErrorOn) {
  StoreFolder folder;
  const auto key = storeKey();
  EncryptedStore::Loaded loaded = finishOpening(DataStore::openStore(folder.store(), key));
  EXPECT_EQ(loaded.container->mainContext().fetchCount<Contact>(), 0u);
  EXPECT_EQ(fs::file_size(folder.store() / "state.box"), 4128u);
  try {
    finishOpening(DataStore::openStore(folder.store(), storeKey(0x02)));
    ADD_FAILURE() << "opened under a wrong key";
  } catch (const platform::PlatformCryptoError& e) {
    EXPECT_EQ(e.kind(), platform::PlatformCryptoError::Kind::authenticationFailure);
  }
}

}  // namespace
}  // namespace ruvo::test
