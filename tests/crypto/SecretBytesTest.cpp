#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "crypto/SecretBytes.hpp"

namespace ruvo {
namespace {

TEST(SecretBytesTest, TakesTheBytesAndZeroesTheSource) {
  Bytes source(32);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i + 1);
  const Bytes original = source;
  SecretBytes secret(source);
  EXPECT_EQ(source, Bytes(32, 0));
  EXPECT_EQ(secret.count(), 32u);
  platform::SymmetricKey key = secret.symmetricKey();
  EXPECT_EQ(Bytes(key.bytes().begin(), key.bytes().end()), original);
}

TEST(SecretBytesTest, WipedBytesAreNeverReadableAgain) {
  Bytes source(32, 7);
  SecretBytes secret(source);
  secret.wipe();
  EXPECT_TRUE(secret.isWiped());
  try {
    (void)secret.symmetricKey();
    FAIL() << "a wiped secret gave a key";
  } catch (const VaultError& e) {
    EXPECT_EQ(e.errorCase(), VaultError::Case::locked);
  }
  secret.wipe();  // a second wipe changes nothing
  EXPECT_TRUE(secret.isWiped());
  EXPECT_THROW((void)secret.symmetricKey(), VaultError);
}

TEST(SecretBytesTest, EmptySourceGivesAnEmptyKey) {
  Bytes source;
  SecretBytes secret(source);
  EXPECT_EQ(secret.count(), 0u);
  EXPECT_EQ(secret.symmetricKey().size(), 0u);
  secret.wipe();
  EXPECT_THROW((void)secret.symmetricKey(), VaultError);
}

TEST(SecretBytesTest, WipeZeroesOnlyTheGivenBuffer) {
  Bytes data{1, 2, 3};
  Bytes copy = data;
  wipe(data);
  EXPECT_EQ(data, Bytes(3, 0));
  EXPECT_EQ(copy, (Bytes{1, 2, 3}));
  Bytes empty;
  wipe(empty);
  EXPECT_TRUE(empty.empty());
}

// Runs in a child process: gives up the right to lock memory, then checks that a SecretBytes
// still works (unlocked) and is released cleanly.
void workWithoutPageLocks() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) std::_Exit(10);
  data[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
  if (syscall(SYS_capset, &header, data) != 0) std::_Exit(11);
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) std::_Exit(12);
  {
    Bytes source(48, 0x5A);
    SecretBytes secret(source);
    if (secret.isLockedInMemory()) std::_Exit(13);
    if (secret.symmetricKey().bytes()[47] != 0x5A) std::_Exit(14);
    secret.wipe();
  }
  std::_Exit(0);
}

TEST(SecretBytesDeathTest, WorksUnlockedWhenPageLocksAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer replaces mlock with a call that always succeeds";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(workWithoutPageLocks(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ruvo
