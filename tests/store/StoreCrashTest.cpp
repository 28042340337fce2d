#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "StoreTestSupport.hpp"

namespace ruvo::test {
namespace {

// Each file carries the generation that wrote it beside its records (readers ignore the key),
// and enough data that a kill often lands in the middle of a write.
std::string payloadOf(int index, std::int64_t generation, const std::string& bulk) {
  const std::string gen = ",\"gen\":" + std::to_string(generation) + "}";
  if (index == EncryptedStore::stateFileIndex) return "{\"v\":1,\"outbox\":[],\"seen\":[]" + gen;
  ContactRecord contact = ContactRecord::fromModel(*makeContact(idInShard(static_cast<std::uint8_t>(index), 1)), {});
  contact.sealedName = bytesOf(bulk);
  const std::string piece = contact.json();
  std::string shard = EncryptedStore::shardJSON({&piece}, {});
  shard.pop_back();
  return shard + gen;
}

// Writes every file in flush order, generation after generation, until killed.
[[noreturn]] void writeForever(const std::filesystem::path& folder, std::int64_t generation) {
  const platform::SymmetricKey key = storeKey();
  const std::string bulk(20000, 'b');
  for (;; ++generation) {
    for (int index = 0; index <= EncryptedStore::stateFileIndex; ++index) {
      EncryptedStore::sealAndWrite(viewOf(payloadOf(index, generation, bulk)),
                                   EncryptedStore::baseName(index), folder, key);
    }
  }
}

std::vector<std::int64_t> generations(const std::filesystem::path& folder) {
  std::vector<std::int64_t> out;
  for (int index = 0; index <= EncryptedStore::stateFileIndex; ++index) {
    const auto json = nlohmann::json::parse(
        EncryptedStore::readPayload(EncryptedStore::baseName(index), folder, storeKey()));
    out.push_back(json.value("gen", std::int64_t{0}));
  }
  return out;
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> storeFileNames() {
  std::vector<std::string> names = EncryptedStore::fileNames();
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `write` in a child whose files may not grow past `limit` bytes. Killed: the write that
// crosses the limit ends the child on the spot, as a crash would, with its files as they are.
// Failed: that write fails (EFBIG) and the child exits.
enum class Ending { killed, failed };
void killSelf(int) { ::kill(::getpid(), SIGKILL); }
void runCutShort(Ending ending, rlim_t limit, const std::function<void()>& write) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (ending == Ending::killed) {
      ::signal(SIGXFSZ, killSelf);
    } else {
      ::signal(SIGXFSZ, SIG_IGN);
    }
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    try {
      write();
    } catch (...) {
      ::_exit(ending == Ending::failed ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (ending == Ending::killed) {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  } else {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(StoreCrashSafety, WritesCutShortLeaveNothingOnceTheStoreOpensAgain) {
  StoreFolder folder;
  EncryptedStore::load(folder.store(), storeKey());
  ContactRecord large = ContactRecord::fromModel(*makeContact(idInShard(0x05, 1)), {});
  large.sealedName = bytesOf(std::string(65536, 'b'));
  const std::string piece = large.json();
  const std::string largeShard = EncryptedStore::shardJSON({&piece}, {});
  const auto replaceShard = [&] {
    EncryptedStore::sealAndWrite(viewOf(largeShard), "shard-05", folder.store(), storeKey());
  };

  // A write that fails cleans up after itself.
  runCutShort(Ending::failed, 16384, replaceShard);
  EXPECT_EQ(entriesOf(folder.store()), storeFileNames());
  // Killed writers cannot: a replacement leaves its temporary file beside the files, a whole
  // store written for an import its staging folder beside the store.
  runCutShort(Ending::killed, 16384, replaceShard);
  runCutShort(Ending::killed, 16384, [&] {
    EncryptedStore::writeAll({large}, {}, StatePayload{}, folder.root() / "Imported", storeKey());
  });
  ASSERT_EQ(entriesOf(folder.store()).size(), 18u);
  ASSERT_EQ(entriesOf(folder.root()).size(), 2u);

  const EncryptedStore::Loaded loaded = EncryptedStore::load(folder.store(), storeKey());
  EXPECT_EQ(entriesOf(folder.store()), storeFileNames());
  EXPECT_EQ(entriesOf(folder.root()), std::vector<std::string>{"Store"});
  EXPECT_TRUE(loaded.chats.empty());
}

TEST(StoreCrashSafety, AWriterKilledAtRandomLeavesEveryFileOldOrNew) {
  StoreFolder folder;
  EncryptedStore::load(folder.store(), storeKey());  // generation 0: the empty store
  std::mt19937 random(90210);
  // Kill moments spread over about two generations of writing, however fast this build writes.
  const auto start = std::chrono::steady_clock::now();
  const std::string bulk(20000, 'b');
  for (int index = 0; index <= EncryptedStore::stateFileIndex; ++index) {
    EncryptedStore::sealAndWrite(viewOf(payloadOf(index, 0, bulk)), EncryptedStore::baseName(index),
                                 folder.store(), storeKey());
  }
  const auto generationTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const auto window = static_cast<std::uint32_t>(std::max<std::int64_t>(2 * generationTime.count(), 1000));
  std::vector<std::int64_t> before = generations(folder.store());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t newest = before.front();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) writeForever(folder.store(), newest + 1);
    ::usleep(static_cast<useconds_t>(1000 + random() % window));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Every file opens and holds either what it held before or a generation of this writer;
    // files are written in index order, so generations never rise along the list.
    const std::vector<std::int64_t> after = generations(folder.store());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_TRUE(after[i] == before[i] || after[i] > newest) << i;
      if (i > 0) {
        EXPECT_LE(after[i], after[i - 1]) << i;
      }
    }
    EXPECT_NO_THROW(EncryptedStore::load(folder.store(), storeKey()));
    EXPECT_EQ(entriesOf(folder.store()), storeFileNames());  // the killed write's file is gone
    before = after;
  }
  const std::int64_t generation = before.front();
  EXPECT_GT(generation, 0) << "the writer never finished a file";
}

}  // namespace
}  // namespace ruvo::test
