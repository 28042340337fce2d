/*
 * Finds or creates the storage key in the keyring, caches it in memory, and replaces or erases it.
 * storageKey returns the cached key, or else moves items to the current query form, throws locked
 * if a passphrase item exists, and otherwise loads or creates the plain key and holds it against
 * the check file. lock_ covers the cached key and erased_, moveLock_ the move of old items; lock_
 * is taken first where both are needed. Methods ending in Locked expect the caller to hold lock_.
 */
#include "store/VaultCore.hpp"

#include <QStandardPaths>
#include <system_error>

#include "crypto/Random.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/keyring/SecretServiceKeyring.hpp"
#include "store/AtomicFile.hpp"
#include "store/VaultServices.hpp"

namespace ruvo {

namespace fs = std::filesystem;
using platform::SymmetricKey;

namespace {

// The domain of the check value: 18 ASCII bytes, the same everywhere.
constexpr std::uint8_t checkLabel[] = {'r', 'u', 'v', 'o', '-', 'v', 'a', 'u', 'l',
                                       't', '-', 'c', 'h', 'e', 'c', 'k', '/', '1'};
// Listed as single characters, so no trailing zero enters the HMAC; a string literal would make 19
// bytes. Changing a byte would change every check value, and existing check files would then fail
// with wrongKey.
static_assert(sizeof checkLabel == 18);

// Zeroes a buffer on every way out of a scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
  ~WipeOnExit() { wipe(bytes_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Bytes& bytes_;
};

bool isAbsentOrGone(std::int32_t status) {
  return status == platform::keyringStatus::success ||
         status == platform::keyringStatus::itemNotFound;
}

}  // namespace

VaultCore::VaultCore(Keychain keychain, fs::path checkPath, std::function<bool()> sealedDataExists,
                     std::shared_ptr<platform::BiometricProvider> biometrics)
    : keychain_(std::move(keychain)),
      checkPath_(std::move(checkPath)),
      sealedDataExists_(std::move(sealedDataExists)),
      biometrics_(std::move(biometrics)) {}

// Built once, on first use, and never deleted, so it stays usable while static objects are
// destroyed. Under tests it gets its own keychain name and a temporary folder, apart from the
// user's items.
VaultCore& VaultCore::shared() {
  static VaultCore* instance = [] {
    auto keyring = std::make_shared<platform::SecretServiceKeyring>();
    if (isRunningTests()) {
      return new VaultCore(Keychain(std::string(bundleIdentifier) + ".tests", keyring),
                           makeTemporaryDirectory("vault-check"), [] { return false; });
    }
    const fs::path support =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    return new VaultCore(
        Keychain(bundleIdentifier, keyring), support / "Ruvo-vault-check", [support] {
          // An empty store folder holds nothing sealed: the store reads it
          // like a missing one.
          std::error_code ignored;
          // is_empty gives false on an error, so a folder that exists but cannot be listed counts
          // as holding data, and storageKey will not make a fresh key beside it.
          const bool store =
              fs::exists(support / "Store", ignored) && !fs::is_empty(support / "Store", ignored);
          return store || fs::exists(support / "Tavelo-v2.store", ignored);
        });
  }();
  return *instance;
}

Bytes VaultCore::checkValue(const SymmetricKey& key) {
  return platform::HMACSHA256::authenticationCode(checkLabel, key.bytes());
}

std::optional<Bytes> VaultCore::readCurrent(const char* account) const {
  return keychain_.read(keychain_.query(account, true));
}

// Copies each legacy item to its current place, reads it back, and removes the old one only when
// both are equal, so a failed write does not cost the last copy. If the two differ, both stay and
// readers use the current one. An exception leaves moved_ false, and the next call goes over the
// accounts again.
void VaultCore::moveLegacyItems() {
  std::lock_guard guard(moveLock_);
  if (moved_) return;
  for (const char* account : {plainAccount, passphraseAccount, biometricAccount}) {
    std::optional<Bytes> legacy = keychain_.read(keychain_.query(account, false));
    if (!legacy) continue;
    WipeOnExit wipeLegacy(*legacy);
    std::optional<Bytes> current = readCurrent(account);
    if (!current) {
      keychain_.write(*legacy, account);
      current = readCurrent(account);
      if (!current || !platform::constantTimeEqual(*current, *legacy)) {
        if (current) wipe(*current);
        throw VaultError::keychain(platform::keyringStatus::decode);
      }
    }
    const bool equal = platform::constantTimeEqual(*current, *legacy);
    wipe(*current);
    if (equal) {
      const std::int32_t removed = keychain_.keyring().remove(keychain_.query(account, false));
      if (!isAbsentOrGone(removed)) throwKeyringStatus(removed);
    }
  }
  moved_ = true;
}

void VaultCore::applyCheckFileRule(const SymmetricKey& key) const {
  std::optional<Bytes> stored = readFileIfPresent(checkPath_);
  const Bytes expected = checkValue(key);
  if (!stored) {
    // A missing check file is written for this key; failing to write it only means the next
    // unlock tries again.
    try {
      std::error_code ignored;
      if (checkPath_.has_parent_path()) {
        platform::makePrivateFolder(checkPath_.parent_path(), ignored);
      }
      writeFileAtomically(checkPath_, expected);
    } catch (const fs::filesystem_error&) {
    }
    return;
  }
  if (!platform::constantTimeEqual(*stored, expected)) {
    throw VaultError(VaultError::Case::wrongKey);
  }
}

void VaultCore::cacheKey(const SymmetricKey& key) {
  std::lock_guard guard(lock_);
  cacheKeyLocked(key);
}

void VaultCore::cacheKeyLocked(const SymmetricKey& key) {
  if (cachedKey_) cachedKey_->wipe();
  Bytes copy(key.bytes().begin(), key.bytes().end());
  cachedKey_ = std::make_unique<SecretBytes>(copy);  // zeroes `copy`
}

void VaultCore::dropCachedKeyLocked() noexcept {
  if (cachedKey_) cachedKey_->wipe();
  cachedKey_.reset();
}

SymmetricKey VaultCore::storageKey() {
  std::lock_guard guard(lock_);
  if (cachedKey_) return cachedKey_->symmetricKey();
  // After eraseKeys this stops a fresh key from being made in place of the erased one.
  if (erased_) throw VaultError(VaultError::Case::locked);
  moveLegacyItems();
  if (std::optional<Bytes> wrapped = readCurrent(passphraseAccount)) {
    throw VaultError(VaultError::Case::locked);
  }
  moveLegacyItems();
  std::optional<Bytes> plain = readCurrent(plainAccount);
  Bytes noBytes;
  WipeOnExit wipePlain(plain ? *plain : noBytes);

  std::error_code ignored;
  // Either sign of earlier data rules out a fresh key: it could not open what an older key sealed,
  // so a missing plain key then throws keyMissing.
  const bool dataExists =
      fs::exists(checkPath_, ignored) || (sealedDataExists_ && sealedDataExists_());
  // Only a missing file counts as absent: an unreadable one is thrown, never overwritten.
  const std::optional<Bytes> checkFile = readFileIfPresent(checkPath_);

  std::optional<SymmetricKey> key;
  if (!plain) {
    if (dataExists) throw VaultError(VaultError::Case::keyMissing);
    Bytes fresh = randomBytes(32);
    WipeOnExit wipeFresh(fresh);
    // Stored before it is cached or returned: if the write throws, no caller has received a key
    // that the keyring lacks.
    keychain_.write(fresh, plainAccount);
    key.emplace(fresh);
  } else {
    key.emplace(*plain);
    if (checkFile && !platform::constantTimeEqual(*checkFile, checkValue(*key))) {
      throw VaultError(VaultError::Case::wrongKey);
    }
  }
  applyCheckFileRule(*key);
  cacheKeyLocked(*key);
  return std::move(*key);
}

void VaultCore::loadKeyIfUnprotected() {
  moveLegacyItems();
  if (std::optional<Bytes> wrapped = readCurrent(passphraseAccount)) return;
  storageKey();
}

// An empty result means the keyring could not be read, which differs from false, no passphrase
// item. hasPassphrase folds both into false.
std::optional<bool> VaultCore::passphraseItemState() {
  try {
    moveLegacyItems();
    return readCurrent(passphraseAccount).has_value();
  } catch (const VaultError&) {
    return std::nullopt;
  }
}

bool VaultCore::hasPassphrase() { return passphraseItemState().value_or(false); }

bool VaultCore::hasBiometricUnlock() {
  try {
    moveLegacyItems();
    return readCurrent(biometricAccount).has_value();
  } catch (const VaultError&) {
    return false;
  }
}

bool VaultCore::needsUnlock() {
  // hasPassphrase takes moveLock_ but not lock_, so it can be called under this guard; with a
  // cached key it is not called at all.
  std::lock_guard guard(lock_);
  return !cachedKey_ && hasPassphrase();
}

void VaultCore::forgetKey() {
  std::lock_guard guard(lock_);
  dropCachedKeyLocked();
}

void VaultCore::installStorageKey(ByteView keyBytes) {
  std::lock_guard guard(lock_);
  // Write the restored key first: a failure later leaves a key in the keyring, never none.
  keychain_.write(keyBytes, plainAccount);
  keychain_.deleteItem(passphraseAccount);
  keychain_.deleteItem(biometricAccount);
  std::error_code ignored;
  // The old check value belongs to the replaced key; once it is gone, the next storageKey writes
  // one for the new key.
  fs::remove(checkPath_, ignored);
  dropCachedKeyLocked();
}

VaultCore::KeyItems VaultCore::keyItems() {
  std::lock_guard guard(lock_);
  // As storageKey sees them.
  moveLegacyItems();
  KeyItems items;
  if (std::optional<Bytes> plain = readCurrent(plainAccount)) {
    WipeOnExit wipePlain(*plain);
    items.plain.emplace(*plain);
  }
  if (std::optional<Bytes> wrapped = readCurrent(passphraseAccount)) {
    wipe(*wrapped);
    items.passphrase = true;
  }
  return items;
}

// Goes on after a failure and reports what is left, rather than stopping with other items
// untouched. An item or file that is already absent counts as removed, so the call can be
// repeated.
VaultCore::EraseReport VaultCore::eraseKeys() {
  std::lock_guard guard(lock_);
  EraseReport report;
  platform::Keyring& keyring = keychain_.keyring();
  for (const char* account : {plainAccount, passphraseAccount, biometricAccount}) {
    bool gone = isAbsentOrGone(keyring.remove(keychain_.query(account, true)));
    if (gone) gone = isAbsentOrGone(keyring.remove(keychain_.query(account, false)));
    if (!gone) report.itemsLeft.emplace_back(account);
  }
  std::error_code error;
  fs::remove(checkPath_, error);
  report.checkFileLeft = static_cast<bool>(error);
  dropCachedKeyLocked();
  erased_ = true;
  return report;
}

void VaultCore::moveCheckFile(const fs::path& folder) {
  std::error_code ignored;
  if (!fs::exists(checkPath_, ignored)) return;
  // Throws if the rename fails, for instance when folder is on another filesystem, and the cached
  // key is then kept. On success it is forgotten, so the next storageKey goes back to the keyring.
  fs::rename(checkPath_, folder / checkPath_.filename());
  forgetKey();
}

}  // namespace ruvo
