// What the messenger hands to a backup, and whether an installation counts as used.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "crypto/VaultError.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/SendingTestSupport.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "store/DataStore.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;

// A property list read back with libplist, its values in the types UserDefaults holds.
std::map<std::string, UserDefaults::Value> readPropertyList(const Bytes& bytes) {
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::uint32_t>(bytes.size()), &root);
  std::map<std::string, UserDefaults::Value> read;
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
    ADD_FAILURE() << "not a binary property list holding a dictionary";
    if (root) plist_free(root);
    return read;
  }
  const auto text = [](plist_t node) {
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string copied = value ? value : "";
    std::free(value);
    return copied;
  };
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(root, &iter);
  for (;;) {
    char* key = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(root, iter, &key, &node);
    if (key == nullptr) break;
    switch (plist_get_node_type(node)) {
      case PLIST_STRING:
        read[key] = text(node);
        break;
      case PLIST_ARRAY: {
        UserDefaults::Strings items;
        for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i) {
          items.push_back(text(plist_array_get_item(node, i)));
        }
        read[key] = items;
        break;
      }
      case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        read[key] = static_cast<std::int64_t>(value);
        break;
      }
      case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        read[key] = value != 0;
        break;
      }
      case PLIST_DATA: {
        char* value = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        read[key] = Bytes(value, value + length);
        std::free(value);
        break;
      }
      default:
        ADD_FAILURE() << key << " has an unexpected type";
    }
    std::free(key);
  }
  std::free(iter);
  plist_free(root);
  return read;
}

class BackupContentsTest : public TestStorageKey {
 protected:
  void SetUp() override {
    TestStorageKey::SetUp();
    std::error_code ignored;
    fs::remove_all(FileTransfer::filesDirectory(), ignored);
    messenger = rig.make(scratch.store.get());
  }
  void TearDown() override {
    messenger.reset();
    TestStorageKey::TearDown();
  }

  MessengerRig rig;
  ScratchStore scratch{rig};
  std::unique_ptr<Messenger> messenger;
};

TEST_F(BackupContentsTest, WithoutAStoreItIsUnsupportedAndTheMessengerRunsOn) {
  auto storeless = rig.make();
  storeless->start();
  try {
    storeless->prepareBackup();
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::not_supported));
  }
  EXPECT_TRUE(storeless->isRunning());
}

TEST_F(BackupContentsTest, ARunningTransferRefusesItBeforeAnythingChanges) {
  messenger->start();
  messenger->setTransfers({{QUuid::createUuid(), 0.5}});
  try {
    messenger->prepareBackup();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Wait until files finish sending and downloading.");
  }
  EXPECT_TRUE(messenger->isRunning());
  EXPECT_EQ(messenger->transfers().size(), 1u);
}

TEST_F(BackupContentsTest, TheContentsHoldTheKeyTheSettingsAndTheWrittenStore) {
  UserDefaults& defaults = rig.settings.defaults();
  defaults.set("databaseLastOpenedBy", std::string("1.0 (1)"));
  defaults.set("displayName", std::string("Ada \xc3\xa9"));
  defaults.set("relays", UserDefaults::Strings{"wss://a.example", ""});
  defaults.set("retentionDays", std::int64_t{-9'000'000'000});
  defaults.set("socksPort", std::int64_t{9150});
  defaults.set("unknownKey", Bytes{0, 1, 0xff});
  defaults.set("backupHadAppLock", std::string("kept only as the vault says"));
  // Saved but not yet written: the delay is an hour.
  messenger->context.insert(Contact::create("Bo", Contact::State::connected, {}));
  messenger->context.save();
  messenger->start();

  struct Case {
    bool passphrase;
    bool biometric;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.passphrase << c.biometric);
    messenger->vaultProtection = {[&] { return c.passphrase; }, [&] { return c.biometric; }};
    const Backup::Contents contents = messenger->prepareBackup();
    EXPECT_FALSE(messenger->isRunning());

    std::map<std::string, UserDefaults::Value> expected = defaults.entries();
    expected.erase("databaseLastOpenedBy");
    expected["backupHadAppLock"] = c.passphrase;
    expected["backupHadTouchID"] = c.biometric;
    EXPECT_EQ(readPropertyList(contents.settings), expected);
    EXPECT_EQ(Bytes(contents.settings.begin(), contents.settings.begin() + 8),
              Bytes({'b', 'p', 'l', 'i', 's', 't', '0', '0'}));
    EXPECT_EQ(contents.vaultKey, key);
    EXPECT_EQ(contents.storeFolder, scratch.folder());
    EXPECT_EQ(contents.filesFolder, FileTransfer::filesDirectory());
    EXPECT_EQ(contents.appVersion, appVersionString());
  }
  // Nothing of the settings changed, and the store's files hold what was saved.
  EXPECT_EQ(defaults.string("databaseLastOpenedBy"), "1.0 (1)");
  EXPECT_EQ(EncryptedStore::load(scratch.folder(), scratch.storeKey)
                .container->mainContext()
                .fetchCount<Contact>(),
            1u);
}

TEST_F(BackupContentsTest, ALockedVaultFailsItAfterTheStop) {
  messenger->start();
  locked = true;
  EXPECT_THROW(messenger->prepareBackup(), VaultError);
  EXPECT_FALSE(messenger->isRunning());
}

TEST_F(BackupContentsTest, LocalDataIsAnyChatOutboxItemOrFile) {
  ModelContext& context = messenger->context;
  struct Case {
    const char* what;
    std::function<void()> add;
    bool expected;
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"an empty files folder", [] { FileTransfer::makeFilesDirectory(); }, false},
      {"an expired invitation",
       [&] {
         auto contact = Contact::create("", Contact::State::invited, {});
         contact->setInviteExpiresAt(Date{});
         context.insert(contact);
       },
       true},
      {"a group",
       [&] {
         context.insert(
             ChatGroup::create(QUuid::createUuid(), "Team", ChatGroup::State::invited, false));
       },
       true},
      {"an outbox item",
       [&] {
         context.insert(OutboxItem::create(NostrEvent::sign(keyNumber(9), 1, 1059, {}, "x"),
                                           {"wss://relay.example"}, std::nullopt, "shared"));
       },
       true},
      {"a leftover part file",
       [] { std::ofstream(FileTransfer::makeFilesDirectory() / "leftover.part0") << "x"; }, true},
      // Not a folder: nothing to list.
      {"a file in place of the folder",
       [] { std::ofstream(FileTransfer::filesDirectory()) << "x"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.add();
    EXPECT_EQ(messenger->hasLocalData(), c.expected);
    context.removeAll<Contact>();
    context.removeAll<ChatGroup>();
    context.removeAll<OutboxItem>();
    fs::remove_all(FileTransfer::filesDirectory());
  }
}

}  // namespace
}  // namespace ruvo::test
