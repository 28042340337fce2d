#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/SecretBytes.hpp"
#include "crypto/VaultError.hpp"
#include "platform/Bytes.hpp"
#include "platform/biometrics/BiometricProvider.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/Keychain.hpp"

namespace ruvo {

// The one storage key of the app: 32 random bytes kept in the keyring (in the clear, or wrapped
// under a passphrase and for biometrics), cached in locked memory while the app is unlocked, and
// proved against the data on disk by a small check file. Any thread may call it; it serialises
// itself with two locks (`lock_` always taken before `moveLock_`). Failures are VaultError.
class VaultCore {
 public:
  static constexpr const char* plainAccount = "vault-key";
  static constexpr const char* passphraseAccount = "vault-key-passphrase";
  static constexpr const char* biometricAccount = "vault-key-biometric";
  static constexpr std::uint32_t passphraseIterations = 600000;
  // Stored iteration counts outside these bounds are refused: too few make guessing cheap, too
  // many let a planted item hang the unlock.
  static constexpr std::uint32_t minimumIterations = 100000;
  static constexpr std::uint32_t maximumIterations = 10000000;
  static constexpr std::size_t passphraseItemByteCount = 81;

  // What eraseKeys could not remove.
  struct EraseReport {
    std::vector<std::string> itemsLeft;  // accounts whose item may still exist
    bool checkFileLeft = false;
    bool complete() const noexcept { return itemsLeft.empty() && !checkFileLeft; }
  };

  // Takes the keychain, the check file's path, the test for sealed data on disk and the
  // biometric provider; caches nothing yet.
  VaultCore(Keychain keychain, std::filesystem::path checkPath,
            std::function<bool()> sealedDataExists,
            std::shared_ptr<platform::BiometricProvider> biometrics =
                platform::BiometricProvider::systemProvider());
  VaultCore(const VaultCore&) = delete;
  VaultCore& operator=(const VaultCore&) = delete;

  // The process-wide instance, made on first use (a test host uses service + ".tests").
  static VaultCore& shared();

  // Returns the storage key, loading it or creating it on first launch; throws VaultError
  // (`locked` while protected or erased, `keyMissing`, `wrongKey`, keyring errors) or
  // std::filesystem::filesystem_error when the check file exists but cannot be read.
  platform::SymmetricKey storageKey();
  // Caches the key when no passphrase is set, else does nothing; throws as storageKey.
  void loadKeyIfUnprotected();
  // True when no key is cached and a passphrase item exists; never throws.
  bool needsUnlock();
  // Whether the passphrase item exists; false on any error; never throws.
  bool hasPassphrase();
  // Whether the biometric item exists; false on any error; never throws.
  bool hasBiometricUnlock();
  // Whether the passphrase item exists, or nothing when the keyring cannot say; never throws.
  std::optional<bool> passphraseItemState();
  // Wipes and drops the cached key; never fails.
  void forgetKey();
  // Takes key bytes (restored from a backup) and makes them the plain storage key, removing the
  // protected items and the check file and forgetting the cached key; throws VaultError. The new
  // item is written before the old ones are deleted.
  void installStorageKey(ByteView keyBytes);
  // Takes nothing; returns the key the plain item holds, or nothing when there is none, and
  // whether a passphrase item exists. Caches, creates and checks nothing: start-up reads it to
  // tell whether an interrupted install had put its key in. Throws VaultError
  // (`keychainUnavailable` while the keyring is locked).
  struct KeyItems {
    std::optional<platform::SymmetricKey> plain;
    bool passphrase = false;
  };
  KeyItems keyItems();
  // Removes every item in both stores and the check file, wipes the cached key and refuses keys
  // for the rest of the process; never throws; returns what could not be removed.
  EraseReport eraseKeys();
  // Takes a folder; moves the check file into it and forgets the key; does nothing when there
  // is no check file; throws std::filesystem::filesystem_error.
  void moveCheckFile(const std::filesystem::path& folder);
  // Moves items found only in the legacy store into the current store, once per process;
  // throws VaultError (the next call starts again).
  void moveLegacyItems();

  // Takes a passphrase (nothing or empty turns protection off); rewraps the storage key; throws
  // VaultError (`locked` while locked). The new item is written before the old one is deleted.
  void setPassphrase(const std::optional<std::string>& passphrase);
  // Takes a passphrase; unwraps, checks and caches the key; throws VaultError (`noPassphrase`,
  // `wrongPassphrase`, `wrongKey`, keyring errors) or CryptoError(malformed) for a bad item.
  void unlockWithPassphrase(const std::string& passphrase);
  // As unlockWithPassphrase, but caches nothing.
  void checkPassphrase(const std::string& passphrase);
  // Takes the prompt's reason; blocks while the biometric prompt is up (call it off the GUI
  // thread); caches the key. Throws VaultError (`noBiometrics`, `cancelled`, `biometryLockout`,
  // `biometricsChanged`, `wrongKey`, keyring errors) or the provider's BiometricError unchanged.
  void unlockWithTouchID(const std::string& reason);
  // Wraps the storage key for the biometric provider; throws VaultError (`noPassphrase`,
  // `noBiometrics`, `locked`, keyring errors) or the provider's BiometricError unchanged.
  void enableTouchID();

  // Takes a key; returns its 32-byte check value (HMAC-SHA256 over a fixed label).
  static Bytes checkValue(const platform::SymmetricKey& key);
  // Takes key bytes, a passphrase and an iteration count; returns the 81-byte passphrase item.
  static Bytes wrapKey(ByteView keyBytes, const std::string& passphrase, std::uint32_t iterations);
  // Takes a passphrase item and a passphrase; returns the storage key; throws
  // CryptoError(malformed) for a wrong version, a short item or an iteration count out of bounds,
  // VaultError(wrongPassphrase) when the box does not open.
  static platform::SymmetricKey unwrapKey(ByteView item, const std::string& passphrase);
  // Takes a passphrase, a salt and an iteration count; returns the PBKDF2-HMAC-SHA256 key;
  // throws PlatformCryptoError when the derivation fails.
  static platform::SymmetricKey passphraseKey(const std::string& passphrase, ByteView salt,
                                              std::uint32_t iterations);

  const Keychain& keychain() const noexcept { return keychain_; }
  const std::filesystem::path& checkPath() const noexcept { return checkPath_; }

 private:
  std::optional<Bytes> readCurrent(const char* account) const;
  void cacheKey(const platform::SymmetricKey& key);
  void cacheKeyLocked(const platform::SymmetricKey& key);
  void dropCachedKeyLocked() noexcept;
  void applyCheckFileRule(const platform::SymmetricKey& key) const;
  platform::SymmetricKey unwrapPassphraseItem(const std::string& passphrase);

  Keychain keychain_;
  std::filesystem::path checkPath_;
  std::function<bool()> sealedDataExists_;
  std::shared_ptr<platform::BiometricProvider> biometrics_;
  std::unique_ptr<SecretBytes> cachedKey_;
  bool erased_ = false;
  bool moved_ = false;
  std::mutex lock_;
  std::mutex moveLock_;
};

}  // namespace ruvo
