#pragma once

#include <gtest/gtest.h>

#include "crypto/VaultError.hpp"
#include "model/StorageKey.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo::test {

// Stands in for the vault: a fixed storage key that a test can lock or swap, counting requests.
class TestStorageKey : public ::testing::Test {
 protected:
  void SetUp() override {
    StorageKey::install([this] {
      ++requests;
      if (locked) throw VaultError(VaultError::Case::locked);
      return key;
    });
  }
  void TearDown() override { StorageKey::install({}); }

  platform::SymmetricKey key = platform::SymmetricKey::random(32);
  bool locked = false;
  int requests = 0;
};

}  // namespace ruvo::test
