// Wrapping the storage key under a passphrase: the 81-byte item, setting and removing the
// passphrase, and unlocking or checking with it.
#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/Random.hpp"
#include "store/VaultCore.hpp"

namespace ruvo {

using platform::SymmetricKey;

namespace {

constexpr std::uint8_t passphraseItemVersion = 0x01;
constexpr std::size_t saltByteCount = 16;

ByteView utf8(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SymmetricKey VaultCore::passphraseKey(const std::string& passphrase, ByteView salt,
                                      std::uint32_t iterations) {
  // The derivation reports its failures by throwing; a key is never made from an unfilled buffer.
  Bytes derived = platform::PBKDF2SHA256::deriveKey(utf8(passphrase), salt, iterations, 32);
  SymmetricKey key(derived);
  wipe(derived);
  return key;
}

Bytes VaultCore::wrapKey(ByteView keyBytes, const std::string& passphrase,
                         std::uint32_t iterations) {
  const Bytes salt = randomBytes(saltByteCount);
  Bytes item;
  item.reserve(passphraseItemByteCount);
  item.push_back(passphraseItemVersion);
  item.insert(item.end(), salt.begin(), salt.end());
  appendBigEndianUInt32(item, iterations);
  const SymmetricKey key = passphraseKey(passphrase, salt, iterations);
  const Bytes box = platform::ChaChaPoly::seal(keyBytes, key.bytes());
  item.insert(item.end(), box.begin(), box.end());
  return item;
}

SymmetricKey VaultCore::unwrapKey(ByteView item, const std::string& passphrase) {
  ByteReader reader(item);
  if (reader.readByte() != passphraseItemVersion) throw CryptoError(CryptoError::Case::malformed);
  const Bytes salt = reader.read(saltByteCount);
  const std::uint32_t iterations = reader.readUInt32();
  if (iterations < minimumIterations || iterations > maximumIterations) {
    throw CryptoError(CryptoError::Case::malformed);
  }
  const Bytes box = reader.read(static_cast<std::int64_t>(reader.remaining()));
  if (box.size() < platform::ChaChaPoly::overhead) {
    throw VaultError(VaultError::Case::wrongPassphrase);
  }
  const SymmetricKey key = passphraseKey(passphrase, salt, iterations);
  Bytes opened;
  try {
    opened = platform::ChaChaPoly::open(box, key.bytes());
  } catch (const platform::PlatformCryptoError& error) {
    if (error.kind() == platform::PlatformCryptoError::Kind::libraryFailure) throw;
    throw VaultError(VaultError::Case::wrongPassphrase);
  }
  SymmetricKey storage(opened);
  wipe(opened);
  return storage;
}

void VaultCore::setPassphrase(const std::optional<std::string>& passphrase) {
  const SymmetricKey key = storageKey();
  Bytes keyBytes(key.bytes().begin(), key.bytes().end());
  struct Wiper {
    Bytes& bytes;
    ~Wiper() { wipe(bytes); }
  } wiper{keyBytes};

  if (passphrase && !passphrase->empty()) {
    Bytes item = wrapKey(keyBytes, *passphrase, passphraseIterations);
    keychain_.write(item, passphraseAccount);
    keychain_.deleteItem(plainAccount);
    return;
  }
  keychain_.write(keyBytes, plainAccount);
  keychain_.deleteItem(passphraseAccount);
  keychain_.deleteItem(biometricAccount);
}

SymmetricKey VaultCore::unwrapPassphraseItem(const std::string& passphrase) {
  moveLegacyItems();
  std::optional<Bytes> item = readCurrent(passphraseAccount);
  if (!item) throw VaultError(VaultError::Case::noPassphrase);
  SymmetricKey key = unwrapKey(*item, passphrase);
  applyCheckFileRule(key);
  return key;
}

void VaultCore::unlockWithPassphrase(const std::string& passphrase) {
  cacheKey(unwrapPassphraseItem(passphrase));
}

void VaultCore::checkPassphrase(const std::string& passphrase) { unwrapPassphraseItem(passphrase); }

}  // namespace ruvo
