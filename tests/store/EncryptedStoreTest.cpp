#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "StoreTestSupport.hpp"
#include "model/OutboxItem.hpp"
#include "model/SeenEvent.hpp"
#include "platform/VirtualClock.hpp"
#include "store/StoreJsonWriter.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The records that a faithful store must hold for the container as it is now.
EncryptedStore::Contents freshEncoding(ModelContext& context) {
  EncryptedStore::Contents out;
  const auto messagesOf = [](const auto& chat) {
    std::vector<MessageRecord> records;
    for (const auto& m : chat->backingData().messages)
      records.push_back(MessageRecord::fromModel(*m));
    return records;
  };
  for (const auto& c : context.fetch<Contact>())
    out.contacts.push_back(ContactRecord::fromModel(*c, messagesOf(c)));
  for (const auto& g : context.fetch<ChatGroup>())
    out.groups.push_back(GroupRecord::fromModel(*g, messagesOf(g)));
  for (const auto& o : context.fetch<OutboxItem>())
    out.state.outbox.push_back(OutboxRecord::fromModel(*o));
  for (const auto& s : context.fetch<SeenEvent>())
    out.state.seen.push_back(SeenRecord::fromModel(*s));
  const auto byId = [](const auto& a, const auto& b) { return uuidTextLess(a.id, b.id); };
  const auto byEvent = [](const auto& a, const auto& b) { return a.eventID < b.eventID; };
  std::sort(out.contacts.begin(), out.contacts.end(), byId);
  std::sort(out.groups.begin(), out.groups.end(), byId);
  std::sort(out.state.outbox.begin(), out.state.outbox.end(), byEvent);
  std::sort(out.state.seen.begin(), out.state.seen.end(), byEvent);
  return out;
}

void expectSameContents(const EncryptedStore::Contents& a, const EncryptedStore::Contents& b) {
  EXPECT_EQ(a.contacts, b.contacts);
  EXPECT_EQ(a.groups, b.groups);
  EXPECT_EQ(a.state, b.state);
}

std::shared_ptr<OutboxItem> makeOutbox(const std::string& eventID) {
  return OutboxItem::fromRecord(eventID, bytesOf("{}"), {"wss://relay"}, std::nullopt, "iso",
                                dateAt(1.7e9), 0);
}

class LiveStore : public ::testing::Test {
 protected:
  LiveStore() { reopen(); }

  void reopen() {
    store.reset();
    store = std::make_unique<EncryptedStore>(folder.store(), key,
                                             EncryptedStore::load(folder.store(), key), clock);
  }
  ModelContext& context() { return store->container()->mainContext(); }
  FileSnapshot snapshot() { return snapshotFiles(folder.store()); }
  void expectStoreMatchesContainer() {
    expectSameContents(EncryptedStore::readAll(folder.store(), key), freshEncoding(context()));
  }
  // Puts a non-empty folder where a file goes, so that replacing the file fails.
  void blockFile(int index) {
    const fs::path path =
        folder.store() / EncryptedStore::fileNames()[static_cast<std::size_t>(index)];
    fs::remove(path);
    fs::create_directories(path / "blocker");
  }
  void unblockFile(int index) {
    fs::remove_all(folder.store() / EncryptedStore::fileNames()[static_cast<std::size_t>(index)]);
  }
  // Runs the event loop until the write on the store's own thread is over and answered.
  void untilWriteEnds() {
    const auto giveUp = std::chrono::steady_clock::now() + seconds(30);
    while (store->isWriting() && std::chrono::steady_clock::now() < giveUp) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(store->isWriting()) << "the write never ended";
  }

  StoreFolder folder;
  platform::SymmetricKey key = storeKey();
  platform::VirtualClock clock;
  std::unique_ptr<EncryptedStore> store;
};

TEST_F(LiveStore, WithoutDelayASaveWritesOnlyTheFilesItTouched) {
  FileSnapshot before = snapshot();
  auto contact = context().insert(makeContact(idInShard(0x03, 1)));
  context().save();
  EXPECT_EQ(rewritten(before, snapshot()), std::vector<int>{3});

  before = snapshot();
  contact->setUnreadCount(4);
  context().insert(makeOutbox("e1"));
  context().save();
  EXPECT_EQ(rewritten(before, snapshot()), (std::vector<int>{3, 16}));
  EXPECT_TRUE(store->dirtyFiles().empty());
  expectStoreMatchesContainer();
}

TEST_F(LiveStore, ABurstOfSavesIsWrittenOnceAfterTheDelay) {
  store->setWriteDelay(seconds(1));
  auto a = context().insert(makeContact(idInShard(0x01, 1)));
  auto b = context().insert(makeContact(idInShard(0x05, 2)));
  const FileSnapshot before = snapshot();
  for (int i = 0; i < 10; ++i) {
    a->setUnreadCount(i);
    if (i % 3 == 0) b->setUnreadCount(i);
    if (i == 7) context().insert(SeenEvent::create("seen-" + std::to_string(i), dateAt(i)));
    context().save();
    clock.advance(milliseconds(50));
  }
  clock.advance(milliseconds(499));
  EXPECT_TRUE(rewritten(before, snapshot()).empty());
  clock.advance(milliseconds(1));
  // Handed to the writer's thread: the app's thread never waits for the disk's syncs.
  EXPECT_TRUE(store->isWriting());
  untilWriteEnds();
  const FileSnapshot written = snapshot();
  EXPECT_EQ(rewritten(before, written), (std::vector<int>{1, 5, 16}));
  clock.advance(seconds(10));
  EXPECT_TRUE(rewritten(written, snapshot()).empty());
  expectStoreMatchesContainer();
}

TEST_F(LiveStore, MovingAMessageRewritesBothChats) {
  auto from = context().insert(makeContact(idInShard(0x02, 1)));
  auto to = context().insert(makeGroup(idInShard(0x09, 2)));
  auto message = makeMessage(idInShard(0x77, 3));
  message->setContact(from);
  context().save();
  expectStoreMatchesContainer();  // the cached chat texts now hold the message

  const FileSnapshot before = snapshot();
  message->setGroup(to);
  message->setContact(nullptr);
  context().save();
  EXPECT_EQ(rewritten(before, snapshot()), (std::vector<int>{2, 9}));
  const auto contents = EncryptedStore::readAll(folder.store(), key);
  EXPECT_TRUE(contents.contacts.at(0).messages.empty());
  EXPECT_EQ(contents.groups.at(0).messages.size(), 1u);
}

TEST_F(LiveStore, DeletionsRewriteTheirShardOrEverythingWhenUnknown) {
  auto contact = context().insert(makeContact(idInShard(0x04, 1)));
  for (std::uint32_t i = 0; i < 3; ++i) makeMessage(idInShard(0x40, 10 + i))->setContact(contact);
  auto loose = context().insert(makeMessage(idInShard(0x41, 20)));  // in no chat: in no file
  context().save();

  FileSnapshot before = snapshot();
  context().remove(contact);
  context().save();
  EXPECT_EQ(rewritten(before, snapshot()), std::vector<int>{4});
  expectStoreMatchesContainer();

  before = snapshot();
  context().remove(loose);
  context().save();
  EXPECT_EQ(rewritten(before, snapshot()).size(), 17u);
  expectStoreMatchesContainer();
}

// The files under `root` that show `text`: in their bytes, or in what they open to under the store
// key as any of the store's files.
std::vector<fs::path> filesShowing(const fs::path& root, const std::string& text,
                                   const platform::SymmetricKey& key) {
  const auto holds = [&text](const Bytes& bytes) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  };
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const Bytes bytes = readFileIfPresent(entry.path()).value();
    bool shows = holds(bytes);
    for (int index = 0; !shows && bytes.size() > 4 && index <= EncryptedStore::stateFileIndex;
         ++index) {
      try {
        shows = holds(
            platform::ChaChaPoly::open(ByteView(bytes).subspan(4), key.bytes(),
                                       EncryptedStore::fileAAD(EncryptedStore::baseName(index))));
      } catch (const platform::PlatformCryptoError&) {
      }
    }
    if (shows) out.push_back(entry.path());
  }
  return out;
}

TEST_F(LiveStore, AnEndedChatIsInNoFileOnceTheStoreIsOpenedAndWritten) {
  const QUuid chat = idInShard(0x06, 1);
  auto contact = context().insert(makeContact(chat));
  makeMessage(idInShard(0x60, 2))->setContact(contact);
  context().save();
  const std::string idText = chat.toString(QUuid::WithoutBraces).toUpper().toStdString();
  // What writers killed after writing and before their rename leave: whole earlier files under
  // the temporary name beside the files, and in the staging folder of a whole-store write.
  const fs::path shard = folder.store() / "shard-06.box";
  fs::copy_file(shard, folder.store() / ".shard-06.box.Kq3x9Z");
  const fs::path staging = folder.root() / ".Store-0C7D5E9A-4F1B-4E2A-9B3C-2D8E6F0A1B4C";
  fs::create_directory(staging);
  fs::copy_file(shard, staging / "shard-06.box");
  ASSERT_EQ(filesShowing(folder.root(), idText, key).size(), 3u);

  reopen();
  context().remove(context().fetchUnique<Contact>(chat));
  context().save();
  EXPECT_EQ(filesShowing(folder.root(), idText, key), std::vector<fs::path>{});
}

TEST_F(LiveStore, SeenEventsAreReadOnceThenKeptFromSaves) {
  store->setWriteDelay(seconds(1));
  context().insert(SeenEvent::create("b", dateAt(2)));
  context().save();
  EXPECT_EQ(store->dirtyFiles(), std::set<int>{16});
  store->flush();
  auto a = context().insert(SeenEvent::create("a", dateAt(1)));
  context().save();
  a->setDate(dateAt(3));
  context().save();
  store->flush();
  expectStoreMatchesContainer();
  context().remove(a);
  context().save();
  store->flush();
  expectStoreMatchesContainer();
}

// Each queued item's text is made when it is saved: a change, a removal and a reopened store
// all reach the state file, and a date JSON cannot hold fails the write instead of vanishing.
TEST_F(LiveStore, OutboxItemsAreWrittenFromTheTextsOfTheirLastSave) {
  store->setWriteDelay(seconds(1));
  auto first = context().insert(makeOutbox("e1"));
  auto second = context().insert(makeOutbox("e2"));
  context().save();
  store->flush();
  expectStoreMatchesContainer();

  first->setAttempts(2);
  first->setRelays({"wss://other"});
  context().insert(makeOutbox("e3"));
  context().save();
  store->flush();
  expectStoreMatchesContainer();

  context().remove(second);
  context().save();
  store->flush();
  expectStoreMatchesContainer();

  reopen();
  auto loaded = context().fetch<OutboxItem>();
  ASSERT_EQ(loaded.size(), 2u);
  loaded.front()->setRepublishAt(dateAt(1.8e9));
  context().save();
  store->flush();
  expectStoreMatchesContainer();

  const auto written = EncryptedStore::readAll(folder.store(), key);
  loaded.back()->setCreatedAt(dateAt(std::nan("")));
  context().save();
  EXPECT_THROW(store->flush(), StoreEncodingError);
  expectSameContents(EncryptedStore::readAll(folder.store(), key), written);
  loaded.back()->setCreatedAt(dateAt(1.9e9));
  context().save();
  store->flush();
  expectStoreMatchesContainer();
}

TEST_F(LiveStore, FlushWritesNothingWhenCleanOrClosed) {
  store->setWriteDelay(seconds(1));
  FileSnapshot before = snapshot();
  store->flush();
  EXPECT_TRUE(rewritten(before, snapshot()).empty());

  context().insert(makeContact(idInShard(0x06, 1)));
  context().save();
  store->close();
  context().insert(makeContact(idInShard(0x07, 2)));
  context().save();
  store->flush();
  clock.advance(seconds(5));
  EXPECT_TRUE(rewritten(before, snapshot()).empty());
}

TEST_F(LiveStore, AFailedWriteKeepsLaterFilesDirtyAndRetriesWithBackOff) {
  store->setWriteDelay(seconds(1));
  std::vector<bool> failingChanges;
  store->onWriteFailingChanged = [&](bool failing) { failingChanges.push_back(failing); };
  for (std::uint8_t shard : {1, 3, 9}) context().insert(makeContact(idInShard(shard, shard)));
  context().insert(makeOutbox("e"));
  context().save();
  blockFile(3);
  const FileSnapshot before = snapshot();

  EXPECT_THROW(store->flush(), fs::filesystem_error);
  EXPECT_EQ(store->dirtyFiles(), (std::set<int>{3, 9, 16}));
  EXPECT_EQ(rewritten(before, snapshot()), std::vector<int>{1});
  EXPECT_TRUE(store->isWriteFailing());
  EXPECT_EQ(failingChanges, std::vector<bool>{true});

  // The retries come by themselves, 1 s after the failure and then 2 s after the first retry.
  clock.advance(seconds(1));
  untilWriteEnds();
  EXPECT_EQ(store->dirtyFiles().size(), 3u);
  unblockFile(3);
  clock.advance(milliseconds(1999));
  EXPECT_FALSE(store->isWriting());
  EXPECT_EQ(store->dirtyFiles().size(), 3u);
  clock.advance(milliseconds(1));
  untilWriteEnds();
  EXPECT_TRUE(store->dirtyFiles().empty());
  EXPECT_FALSE(store->isWriteFailing());
  EXPECT_EQ(failingChanges, (std::vector<bool>{true, false}));
  expectStoreMatchesContainer();
  // Nothing was lost or damaged on the way: the store loads and holds the same data.
  const auto expected = freshEncoding(context());
  reopen();
  expectSameContents(freshEncoding(context()), expected);
}

TEST_F(LiveStore, ASuccessfulFlushEndsTheFailureAndItsPendingRetry) {
  store->setWriteDelay(seconds(1));
  context().insert(makeContact(idInShard(0x03, 1)));
  context().save();
  blockFile(3);
  EXPECT_THROW(store->flush(), fs::filesystem_error);
  clock.advance(seconds(1));  // first retry fails too: the next one waits 2 s
  untilWriteEnds();
  EXPECT_TRUE(store->isWriteFailing());
  unblockFile(3);
  store->flush();
  EXPECT_FALSE(store->isWriteFailing());
  EXPECT_FALSE(store->lastWriteError());

  // A later save is written after the ordinary delay, not when the dropped retry was due
  // (3 s after the start).
  clock.advance(milliseconds(500));
  const FileSnapshot before = snapshot();
  context().insert(makeContact(idInShard(0x08, 2)));
  context().save();
  clock.advance(milliseconds(999));
  EXPECT_EQ(store->dirtyFiles(), std::set<int>{8});
  clock.advance(milliseconds(1));
  untilWriteEnds();
  EXPECT_EQ(rewritten(before, snapshot()), std::vector<int>{8});
}

TEST_F(LiveStore, ABackgroundWriteTakesEverySaveAndSavesDuringItGoWithTheNext) {
  store->setWriteDelay(std::chrono::hours(1));
  std::vector<std::string> answers;
  store->whenWritten([&](bool written) { answers.push_back(written ? "clean" : "failed"); });
  EXPECT_EQ(answers, std::vector<std::string>{"clean"}) << "nothing waits: answered at once";

  context().insert(makeContact(idInShard(0x03, 1)));
  context().insert(makeOutbox("e1"));
  context().save();
  store->writeInBackground();
  EXPECT_TRUE(store->dirtyFiles().empty());
  EXPECT_FALSE(store->isWritten());
  store->whenWritten([&](bool written) { answers.push_back(written ? "first" : "failed"); });
  // Saved while the first write may still run: the second waits for a write of its own.
  context().insert(makeContact(idInShard(0x05, 2)));
  context().save();
  store->whenWritten([&](bool written) { answers.push_back(written ? "second" : "failed"); });
  store->writeInBackground();
  untilWriteEnds();
  if (!store->isWritten()) untilWriteEnds();  // the follow-up write, when the first ran still
  EXPECT_TRUE(store->isWritten());
  EXPECT_EQ(answers, (std::vector<std::string>{"clean", "first", "second"}));
  expectStoreMatchesContainer();
}

// A save made while a write runs goes with the next write, also when a waiter took the finished
// write's result before its thread's own report came.
TEST_F(LiveStore, ASaveDuringAWriteIsWrittenNextWhoeverTakesTheWriteThatRan) {
  store->setWriteDelay(std::chrono::hours(1));
  context().insert(makeContact(idInShard(0x04, 1)));
  context().save();
  store->writeInBackground();
  context().insert(makeContact(idInShard(0x07, 2)));
  context().save();
  store->writeInBackground();
  std::this_thread::sleep_for(milliseconds(300));  // the first write ends meanwhile
  bool answered = false;
  store->whenWritten([&](bool written) { answered = written; });
  // Only the app's own event loop runs: no delayed write comes to the rescue.
  const auto giveUp = std::chrono::steady_clock::now() + seconds(30);
  while (!store->isWritten() && std::chrono::steady_clock::now() < giveUp) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_TRUE(store->isWritten()) << store->dirtyFiles().size() << " files wait";
  EXPECT_TRUE(answered);
  expectStoreMatchesContainer();
}

TEST_F(LiveStore, AFailedBackgroundWriteKeepsItsFilesDirtyUntilTheRetry) {
  store->setWriteDelay(seconds(1));  // as in the app
  std::vector<bool> answers;
  for (std::uint8_t shard : {1, 3, 9}) context().insert(makeContact(idInShard(shard, shard)));
  context().insert(makeOutbox("e"));
  context().save();
  blockFile(3);
  const FileSnapshot before = snapshot();
  store->writeInBackground();
  store->whenWritten([&](bool written) { answers.push_back(written); });
  untilWriteEnds();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(store->dirtyFiles(), (std::set<int>{3, 9, 16})) << "the state never goes first";
  EXPECT_EQ(rewritten(before, snapshot()), std::vector<int>{1});
  EXPECT_TRUE(store->isWriteFailing());

  // Waiting again after the failure: the retry (the save's delayed write) answers it.
  store->whenWritten([&](bool written) { answers.push_back(written); });
  unblockFile(3);
  clock.advance(seconds(1));
  untilWriteEnds();
  EXPECT_TRUE(store->isWritten());
  EXPECT_FALSE(store->isWriteFailing());
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  expectStoreMatchesContainer();
}

TEST_F(LiveStore, FlushAndTheEndOfTheStoreWaitForTheBackgroundWrite) {
  store->setWriteDelay(std::chrono::hours(1));
  context().insert(makeContact(idInShard(0x02, 1)));
  context().save();
  store->writeInBackground();
  store->flush();
  EXPECT_FALSE(store->isWriting());
  expectStoreMatchesContainer();

  context().insert(makeContact(idInShard(0x04, 2)));
  context().save();
  store->writeInBackground();
  const auto expected = freshEncoding(context());
  reopen();  // the old store ends first
  expectSameContents(freshEncoding(context()), expected);
}

// JSON has no text for a date that is not a number: such a chat is not written (a shard that
// could not be read would fail the whole store at the next launch); its old file stays.
TEST_F(LiveStore, ADateJsonCannotHoldFailsTheWriteAndKeepsTheOldFile) {
  auto contact = context().insert(makeContact(idInShard(0x0A, 1)));
  auto message = makeMessage(idInShard(0x0B, 2));
  message->setContact(contact);
  context().save();
  const auto written = EncryptedStore::readAll(folder.store(), key);

  for (const double bad : {std::nan(""), HUGE_VAL}) {
    message->setDate(dateAt(bad));
    context().save();  // written at once: the failure is kept, not thrown at the saver
    EXPECT_TRUE(store->isWriteFailing());
    EXPECT_EQ(store->dirtyFiles(), std::set<int>{10});
    EXPECT_THROW(store->flush(), StoreEncodingError);
    expectSameContents(EncryptedStore::readAll(folder.store(), key), written);
  }
  message->setDate(dateAt(1.8e9));
  context().save();
  EXPECT_FALSE(store->isWriteFailing());
  expectStoreMatchesContainer();
}

// The cached texts (per message and per chat) give exactly the bytes of a fresh encoding.
TEST_F(LiveStore, CachedChatTextIsTheFreshEncodingByteForByte) {
  auto contact = context().insert(makeContact(idInShard(0x0C, 1)));
  auto group = context().insert(makeGroup(idInShard(0x0D, 2)));
  for (std::uint32_t i = 0; i < 4; ++i) {
    makeMessage(idInShard(static_cast<std::uint8_t>(0xF0 - i * 0x30), 10 + i), "m\"\n\xff")
        ->setContact(contact);
  }
  makeMessage(idInShard(0x11, 20))->setGroup(group);
  context().save();
  contact->messages().front()->setStatusRaw("read");  // one cached message text goes stale
  context().save();

  const auto fresh = [](const auto& chat) {
    std::vector<MessageRecord> records;
    for (const auto& m : chat->messages()) records.push_back(MessageRecord::fromModel(*m));
    return records;
  };
  const std::string contactText = ContactRecord::fromModel(*contact, fresh(contact)).json();
  const std::string groupText = GroupRecord::fromModel(*group, fresh(group)).json();
  EXPECT_EQ(EncryptedStore::readPayload("shard-12", folder.store(), key),
            EncryptedStore::shardJSON({&contactText}, {}));
  EXPECT_EQ(EncryptedStore::readPayload("shard-13", folder.store(), key),
            EncryptedStore::shardJSON({}, {&groupText}));
}

// The kept texts are those of the last save: changes rolled back never reach a file, and a chat
// read from a reopened store is written from texts made at its load.
TEST_F(LiveStore, RolledBackChangesNeverReachTheKeptTexts) {
  auto contact = context().insert(makeContact(idInShard(0x05, 1)));
  std::vector<std::shared_ptr<ChatMessage>> messages;
  for (std::uint32_t i = 0; i < 3; ++i) {
    messages.push_back(makeMessage(idInShard(static_cast<std::uint8_t>(0x90 - i * 0x20), 10 + i)));
    messages.back()->setContact(contact);
  }
  context().save();
  reopen();
  contact = context().fetch<Contact>().front();

  contact->messages().front()->setStatusRaw("rolled back");
  context().remove(contact->messages().back());
  makeMessage(idInShard(0x21, 30))->setContact(contact);
  context().rollback();
  contact->setUnreadCount(4);  // a change of the chat's own fields only
  context().save();
  expectStoreMatchesContainer();
  EXPECT_EQ(contact->messages().size(), 3u);
}

TEST_F(LiveStore, RandomChangesReachTheFilesExactly) {
  std::mt19937 random(20240611);
  std::vector<std::shared_ptr<Contact>> contacts;
  std::vector<std::shared_ptr<ChatGroup>> groups;
  std::vector<std::shared_ptr<ChatMessage>> messages;
  std::uint32_t serial = 1;
  const auto pick = [&](auto& list) { return list[random() % list.size()]; };
  const auto newId = [&] { return idInShard(static_cast<std::uint8_t>(random()), serial++); };
  for (int round = 0; round < 60; ++round) {
    if (round == 20) store->setWriteDelay(milliseconds(300));
    for (int step = 0; step < 8; ++step) {
      switch (random() % 9) {
        case 0:
          contacts.push_back(context().insert(makeContact(newId())));
          break;
        case 1:
          groups.push_back(context().insert(makeGroup(newId())));
          break;
        case 2:
        case 3:
          if (!contacts.empty() || !groups.empty()) {
            auto message = makeMessage(newId(), "m" + std::to_string(serial));
            if (groups.empty() || (!contacts.empty() && random() % 2))
              message->setContact(pick(contacts));
            else
              message->setGroup(pick(groups));
            messages.push_back(message);
          }
          break;
        case 4:
          if (!messages.empty()) {
            auto message = pick(messages);
            message->setStatusRaw("read" + std::to_string(step));
            if (!contacts.empty() && random() % 2) {
              message->setGroup(nullptr);
              message->setContact(pick(contacts));
            }
          }
          break;
        case 5:
          if (!messages.empty()) {
            auto message = pick(messages);
            std::erase(messages, message);
            context().remove(message);
          }
          break;
        case 6:
          if (!contacts.empty() && random() % 3 == 0) {
            auto contact = pick(contacts);
            std::erase(contacts, contact);
            std::erase_if(messages, [&](const auto& m) { return m->contact() == contact; });
            context().remove(contact);
          } else if (!groups.empty()) {
            pick(groups)->setUnreadCount(static_cast<std::int64_t>(random() % 50));
          }
          break;
        case 7:
          context().insert(makeOutbox("ev" + std::to_string(serial++)));
          break;
        case 8: {
          const std::uint32_t n = serial++;
          context().insert(SeenEvent::create("seen" + std::to_string(n), dateAt(n)));
          break;
        }
      }
    }
    context().save();
    clock.advance(milliseconds(random() % 400));
  }
  store->flush();
  expectStoreMatchesContainer();
  const auto expected = freshEncoding(context());
  reopen();
  expectSameContents(freshEncoding(context()), expected);
}

}  // namespace
}  // namespace ruvo::test
