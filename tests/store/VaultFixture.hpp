#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <memory>

#include "MemoryKeyring.hpp"
#include "store/VaultCore.hpp"

namespace ruvo::test {

// A vault over an in-memory keyring, with its check file in a private temporary folder.
class VaultFixture : public ::testing::Test {
 protected:
  VaultFixture() { makeVault(); }

  void makeVault(std::shared_ptr<platform::BiometricProvider> biometrics =
                     std::make_shared<platform::NoBiometricProvider>()) {
    vault = std::make_unique<VaultCore>(
        Keychain(keyring->service(), keyring), checkPath(), [this] { return sealedData.load(); },
        std::move(biometrics));
  }
  std::filesystem::path folder() const { return std::filesystem::path(dir.path().toStdString()); }
  std::filesystem::path checkPath() const { return folder() / "vault" / "Ruvo-vault-check"; }

  static Bytes bytesOf(const platform::SymmetricKey& key) {
    return Bytes(key.bytes().begin(), key.bytes().end());
  }
  // A passphrase item that unlocks quickly (the smallest accepted iteration count).
  static Bytes quickItem(ByteView key, const std::string& passphrase,
                         std::uint32_t iterations = VaultCore::minimumIterations) {
    return VaultCore::wrapKey(key, passphrase, iterations);
  }

  QTemporaryDir dir;
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
  std::atomic<bool> sealedData{false};
  std::unique_ptr<VaultCore> vault;
};

// Expects `statement` to throw VaultError of case `expected`.
#define EXPECT_VAULT_ERROR(statement, expected)                           \
  do {                                                                    \
    try {                                                                 \
      statement;                                                          \
      ADD_FAILURE() << "no VaultError thrown";                            \
    } catch (const ::ruvo::VaultError& error) {                           \
      EXPECT_EQ(error.errorCase(), expected) << error.errorDescription(); \
    }                                                                     \
  } while (false)

}  // namespace ruvo::test
