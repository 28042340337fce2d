#include <gtest/gtest.h>

#include <thread>

#include "StoreTestSupport.hpp"
#include "store/DataStore.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// An old store held in memory, standing in for the old on-disk layout.
class FixtureReader : public OldStoreReader {
 public:
  explicit FixtureReader(SchemaV2::Store store, std::int64_t extraMessages = 0)
      : store_(std::move(store)), extra_(extraMessages) {}
  SchemaV2::Store read() override { return store_; }
  std::int64_t messageCount() override {
    std::int64_t count = extra_;
    for (const auto& contact : store_.contacts) count += static_cast<std::int64_t>(contact.messages.size());
    return count;
  }

 private:
  SchemaV2::Store store_;
  std::int64_t extra_;
};

SchemaV2::ChatMessage oldMessage(std::uint8_t first, std::uint32_t serial) {
  SchemaV2::ChatMessage m;
  m.id = idInShard(first, serial);
  m.sealedBody = bytesOf("body");
  m.outgoing = true;
  m.date = dateAt(1.7e9 + serial);
  m.statusRaw = "sent";
  m.sealedUnsupported = bytesOf("raw");
  return m;
}

SchemaV2::Store oldStore() {
  SchemaV2::Store store;
  SchemaV2::Contact contact;
  contact.base.id = idInShard(0x2B, 1);
  contact.base.sealedName = bytesOf("name");
  contact.base.createdAt = dateAt(1.6e9);
  contact.base.lastActivity = dateAt(1.65e9);
  contact.base.stateRaw = "connected";
  contact.base.unreadCount = 2;
  contact.base.myRelays = {"wss://a"};
  contact.base.sealedRatchet = bytesOf("ratchet");
  contact.theirFeatureLevel = 2;
  contact.messages = {oldMessage(0x90, 1), oldMessage(0xA0, 2), oldMessage(0x10, 3)};
  SchemaV2::Contact other;
  other.base.id = idInShard(0x01, 2);
  other.base.sealedName = bytesOf("other");
  store.contacts = {contact, other};
  store.outboxItems = {SchemaV2::OutboxItem{"b", bytesOf("{}"), {"wss://r"}, std::nullopt, "i", dateAt(1), 1},
                       SchemaV2::OutboxItem{"a", bytesOf("{}"), {}, idInShard(0x90, 1), "i", dateAt(2), 0}};
  store.seenEvents = {SchemaV2::SeenEvent{"y", dateAt(3)}, SchemaV2::SeenEvent{"x", dateAt(4)}};
  return store;
}

OldStoreOpener openerOf(SchemaV2::Store store, std::int64_t extra = 0) {
  return [store, extra](const fs::path&, bool) { return std::make_unique<FixtureReader>(store, extra); };
}

class DataStoreFolders : public ::testing::Test {
 protected:
  StoreFolder folder;
  fs::path root = folder.root();
  platform::SymmetricKey key = storeKey();
  void touch(const fs::path& path) { writeFileAtomically(path, bytesOf("x")); }
};

TEST_F(DataStoreFolders, ConvertsAnOldStoreAndProvesIt) {
  DataStore::convertOldStore(root / "Tavelo-v2.store", openerOf(oldStore()), folder.store(), key);
  const EncryptedStore::Contents contents = EncryptedStore::readAll(folder.store(), key);
  ASSERT_EQ(contents.contacts.size(), 2u);
  EXPECT_TRUE(contents.groups.empty());
  const ContactRecord& converted = contents.contacts[1];
  EXPECT_EQ(converted.unreadCount, 2);
  EXPECT_EQ(converted.theirFeatureLevel, 2);
  EXPECT_EQ(converted.sealedRatchet, bytesOf("ratchet"));
  EXPECT_FALSE(converted.relaysAnnouncedAt);
  ASSERT_EQ(converted.messages.size(), 3u);
  EXPECT_EQ(converted.messages[0].id, idInShard(0x10, 3));
  EXPECT_EQ(converted.messages[2].id, idInShard(0xA0, 2));
  for (const MessageRecord& message : converted.messages) {
    EXPECT_FALSE(message.senderID || message.sealedSenderName);
    EXPECT_TRUE(message.deliveredTo.empty());
    EXPECT_EQ(message.sealedUnsupported, bytesOf("raw"));
  }
  EXPECT_EQ(contents.state.outbox.at(0).eventID, "a");
  EXPECT_FALSE(contents.state.outbox.at(0).republishAt);
  EXPECT_EQ(contents.state.seen.at(0).eventID, "x");
}

TEST_F(DataStoreFolders, AnEmptyOldStoreConvertsToAnEmptyStore) {
  DataStore::convertOldStore(root / "Tavelo-v2.store", openerOf({}), folder.store(), key);
  for (const std::string& name : EncryptedStore::fileNames()) {
    EXPECT_EQ(fs::file_size(folder.store() / name), 4128u);
  }
}

TEST_F(DataStoreFolders, OrphanedMessagesStopTheConversionBeforeAnyWrite) {
  try {
    DataStore::convertOldStore(root / "Tavelo-v2.store", openerOf(oldStore(), 1), folder.store(), key);
    ADD_FAILURE() << "converted";
  } catch (const DataStore::ConversionError& e) {
    EXPECT_EQ(e.errorCase, DataStore::ConversionError::Case::orphanedMessages);
    EXPECT_EQ(e.orphanCount, 1);
  }
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(DataStoreFolders, AStoreThatDoesNotReadBackIsRemoved) {
  // Text that is not UTF-8 reads back changed; a date that is not a number cannot be written.
  SchemaV2::Store changes = oldStore();
  changes.contacts[0].base.stateRaw = "bad\xff";
  SchemaV2::Store unreadable = oldStore();
  unreadable.seenEvents[0].date = dateAt(std::nan(""));
  for (const SchemaV2::Store& store : {changes, unreadable}) {
    EXPECT_ANY_THROW(DataStore::convertOldStore(root / "Tavelo-v2.store", openerOf(store),
                                                folder.store(), key));
    EXPECT_TRUE(fs::is_empty(root)) << "a failed import must not leave a store behind";
  }
  try {
    DataStore::convertOldStore(root / "Tavelo-v2.store", openerOf(changes), folder.store(), key);
  } catch (const DataStore::ConversionError& e) {
    EXPECT_EQ(e.errorCase, DataStore::ConversionError::Case::mismatch);
  }
  // Nothing is left in the way: the next attempt with good data succeeds.
  DataStore::convertOldStore(root / "Tavelo-v2.store", openerOf(oldStore()), folder.store(), key);
}

TEST_F(DataStoreFolders, OpeningFallsBackToNoMigrationAndThrowsTheSecondError) {
  std::vector<bool> attempts;
  const OldStoreOpener fallback = [&](const fs::path&, bool migrate) -> std::unique_ptr<OldStoreReader> {
    attempts.push_back(migrate);
    if (migrate) throw std::runtime_error("first");
    return std::make_unique<FixtureReader>(oldStore());
  };
  DataStore::convertOldStore(root / "Tavelo-v2.store", fallback, folder.store(), key);
  EXPECT_EQ(attempts, (std::vector<bool>{true, false}));

  const OldStoreOpener failing = [](const fs::path&, bool migrate) -> std::unique_ptr<OldStoreReader> {
    throw std::runtime_error(migrate ? "first" : "second");
  };
  try {
    DataStore::openOldContainer(root / "Tavelo-v2.store", failing);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second");
  }
}

TEST_F(DataStoreFolders, OldStoreFilesAreTheStoreAndItsDashSiblings) {
  EXPECT_TRUE(DataStore::oldStoreFiles(root / "Tavelo-v2.store").empty());
  for (const char* name : {"Tavelo-v2.store-wal", "Tavelo-v2.store", "Tavelo-v2.store-shm",
                           "Tavelo-v2.storex", "Tavelo-v2.stor", "other"}) {
    touch(root / name);
  }
  EXPECT_EQ(DataStore::oldStoreFiles(root / "Tavelo-v2.store"),
            (std::vector<fs::path>{root / "Tavelo-v2.store", root / "Tavelo-v2.store-shm",
                                   root / "Tavelo-v2.store-wal"}));
  EXPECT_TRUE(DataStore::oldStoreFiles(root / "missing" / "Tavelo-v2.store").empty());
}

TEST_F(DataStoreFolders, CopyBeforeConversionMakesOneCopyPerVersion) {
  const fs::path backups = root / "Backups";
  const fs::path item = root / "Store";
  fs::create_directories(item / "inner");
  touch(item / "inner" / "state.box");
  const auto now = Clock::now();

  EXPECT_FALSE(DataStore::copyBeforeConversion({item}, backups, "1.0 (5)", "1.0 (5)", now));
  EXPECT_FALSE(DataStore::copyBeforeConversion({}, backups, "1.0 (5)", std::nullopt, now));
  const auto copy = DataStore::copyBeforeConversion({item}, backups, "1.0/a (5)", "0.9 (4)", now);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->filename().string(), "Before 1.0-a (5) " + DataStore::dateText(now));
  EXPECT_TRUE(fs::exists(*copy / "Store" / "inner" / "state.box"));
  EXPECT_FALSE(DataStore::copyBeforeConversion({item}, backups, "1.0/a (5)", std::nullopt, now));
  EXPECT_TRUE(DataStore::copyBeforeConversion({item}, backups, "1.1 (6)", std::nullopt, now));

  // One item that cannot be copied: nothing of the copy stays.
  EXPECT_FALSE(DataStore::copyBeforeConversion({item, root / "missing"}, backups, "2.0 (7)",
                                               std::nullopt, now));
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 2);
}

TEST_F(DataStoreFolders, DateTextIsLocalTimeWithoutSeparatorsInTheTime) {
  const std::string text = DataStore::dateText(Clock::now());
  ASSERT_EQ(text.size(), 17u);
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[7], '-');
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text.find_first_not_of("0123456789-T"), std::string::npos);
}

TEST_F(DataStoreFolders, NewestEntryAndPruningGoByCreationTime) {
  EXPECT_FALSE(DataStore::newestEntry(root / "missing"));
  EXPECT_FALSE(DataStore::newestEntry(root));
  fs::create_directories(root / "older" / "inside");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  touch(root / "newer");
  const auto older = DataStore::creationDate(root / "older");
  const auto newer = DataStore::creationDate(root / "newer");
  if (!older || !newer) GTEST_SKIP() << "this file system keeps no creation times";
  EXPECT_EQ(DataStore::newestEntry(root), root / "newer");

  DataStore::pruneOldEntries(root, *older + DataStore::pruneAge);
  EXPECT_TRUE(fs::exists(root / "older"));
  DataStore::pruneOldEntries(root, *newer + DataStore::pruneAge);  // 20 ms more for the older
  EXPECT_FALSE(fs::exists(root / "older"));
  EXPECT_TRUE(fs::exists(root / "newer"));
  DataStore::pruneOldEntries(root, *newer + DataStore::pruneAge + std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(root / "newer"));
  DataStore::pruneOldEntries(root / "missing", Clock::now());
}

TEST_F(DataStoreFolders, SetAsideMovesTheDataAndTheCheckFile) {
  const fs::path support = root / "Application Support";
  fs::create_directories(support / "Store");
  touch(support / "Store" / "state.box");
  touch(support / "Tavelo-v2.store");
  touch(support / "Tavelo-v2.store-wal");
  touch(support / "check");
  const auto now = Clock::now();
  const auto moveCheck = [&](const fs::path& to) {
    if (fs::exists(support / "check")) fs::rename(support / "check", to / "check");
  };
  const fs::path aside = DataStore::setAside(support, now, moveCheck);
  EXPECT_EQ(aside, support / "Set Aside" / DataStore::dateText(now));
  for (const char* name : {"Store", "Tavelo-v2.store", "Tavelo-v2.store-wal", "check"}) {
    EXPECT_TRUE(fs::exists(aside / name)) << name;
    EXPECT_FALSE(fs::exists(support / name)) << name;
  }
  EXPECT_EQ(DataStore::setAside(support, now, moveCheck), aside);
  EXPECT_THROW(DataStore::setAside(support, now, [](const fs::path&) {
                 throw fs::filesystem_error("no", std::make_error_code(std::errc::io_error));
               }),
               fs::filesystem_error);
}

TEST(AppVersion, MissingPartsBecomeQuestionMarks) {
  EXPECT_EQ(appVersionString("1.2", "34"), "1.2 (34)");
  EXPECT_EQ(appVersionString(std::nullopt, "34"), "? (34)");
  EXPECT_EQ(appVersionString("1.2", std::nullopt), "1.2 (?)");
  EXPECT_EQ(appVersionString(std::nullopt, std::nullopt), "? (?)");
}

}  // namespace
}  // namespace ruvo::test
