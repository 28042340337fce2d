#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    before = after;
  }
  const std::int64_t generation = before.front();
  EXPECT_GT(generation, 0) << "the writer never finished a file";
}

}  // namespace
}  // namespace ruvo::test
