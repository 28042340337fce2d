// Wrapping the storage key for the biometric provider: the item (n, key blob, ephemeral P-256
// public key, sealed box), turning biometric unlock on, and unlocking with it.
#include "crypto/ByteReader.hpp"
#include "platform/biometrics/P256KeyAgreement.hpp"
#include "store/VaultCore.hpp"

namespace ruvo {

using platform::BiometricProvider;
using platform::SymmetricKey;

namespace {

constexpr std::uint8_t boxInfo[] = {'T', 'a', 'v', 'e', 'l', 'o', ' ', 'v', 'a', 'u', 'l',
                                    't', ' ', 'b', 'i', 'o', 'm', 'e', 't', 'r', 'i', 'c'};
static_assert(sizeof boxInfo == 22);

Bytes boxKeyFrom(Bytes& sharedSecret) {
  Bytes key = platform::HKDFSHA256::deriveKey(sharedSecret, {}, boxInfo, 32);
  wipe(sharedSecret);
  return key;
}

// The item's parts; throws std::runtime_error when it is cut short.
struct BiometricItem {
  ByteView blob;
  ByteView ephemeralPublicKey;
  ByteView box;
};

BiometricItem parseBiometricItem(ByteView item) {
  if (item.size() < 4) throw std::runtime_error("biometric item too short");
  const std::size_t blobLength = bigEndianUInt32(0, item);
  if (item.size() - 4 < blobLength) throw std::runtime_error("biometric item too short");
  const std::size_t keyOffset = 4 + blobLength;
  if (item.size() - keyOffset < platform::P256KeyAgreementPrivateKey::publicKeyX963ByteCount) {
    throw std::runtime_error("biometric item too short");
  }
  const std::size_t boxOffset =
      keyOffset + platform::P256KeyAgreementPrivateKey::publicKeyX963ByteCount;
  return {item.subspan(4, blobLength), item.subspan(keyOffset, boxOffset - keyOffset),
          item.subspan(boxOffset)};
}

}  // namespace

void VaultCore::enableTouchID() {
  if (!hasPassphrase()) throw VaultError(VaultError::Case::noPassphrase);
  const SymmetricKey key = storageKey();
  Bytes keyBytes(key.bytes().begin(), key.bytes().end());
  struct Wiper {
    Bytes& bytes;
    ~Wiper() { wipe(bytes); }
  } wiper{keyBytes};

  if (!biometrics_->canCreateAccessControl()) throw VaultError(VaultError::Case::noBiometrics);
  const BiometricProvider::HardwareKey hardwareKey = biometrics_->createKey();
  const platform::P256KeyAgreementPrivateKey ephemeral;
  Bytes shared = ephemeral.sharedSecret(hardwareKey.publicKeyX963);
  Bytes boxKey = boxKeyFrom(shared);
  const Bytes box = platform::ChaChaPoly::seal(keyBytes, boxKey);
  wipe(boxKey);

  Bytes item;
  appendBigEndianUInt32(item, static_cast<std::uint32_t>(hardwareKey.dataRepresentation.size()));
  item.insert(item.end(), hardwareKey.dataRepresentation.begin(),
              hardwareKey.dataRepresentation.end());
  const Bytes ephemeralPublic = ephemeral.publicKeyX963();
  item.insert(item.end(), ephemeralPublic.begin(), ephemeralPublic.end());
  item.insert(item.end(), box.begin(), box.end());
  keychain_.write(item, biometricAccount);
}

void VaultCore::unlockWithTouchID(const std::string& reason) {
  moveLegacyItems();
  std::optional<Bytes> item = readCurrent(biometricAccount);
  if (!item) throw VaultError(VaultError::Case::noBiometrics);

  const BiometricProvider::Evaluation evaluation = biometrics_->evaluate(reason);
  switch (evaluation.outcome) {
    case BiometricProvider::Evaluation::Outcome::success:
      break;
    case BiometricProvider::Evaluation::Outcome::authenticationError:
      switch (evaluation.code) {
        case BiometricProvider::userCancel:
        case BiometricProvider::userFallback:
        case BiometricProvider::systemCancel:
        case BiometricProvider::appCancel:
          throw VaultError(VaultError::Case::cancelled);
        case BiometricProvider::biometryLockout:
          throw VaultError(VaultError::Case::biometryLockout);
        default:
          throw VaultError(VaultError::Case::noBiometrics);
      }
    case BiometricProvider::Evaluation::Outcome::otherError:
      throw platform::BiometricError(evaluation.code, evaluation.message);
  }

  Bytes opened;
  try {
    const BiometricItem parts = parseBiometricItem(*item);
    Bytes shared = biometrics_->keyAgreement(parts.blob, evaluation, parts.ephemeralPublicKey);
    Bytes boxKey = boxKeyFrom(shared);
    try {
      opened = platform::ChaChaPoly::open(parts.box, boxKey);
    } catch (...) {
      wipe(boxKey);
      throw;
    }
    wipe(boxKey);
  } catch (const std::exception&) {
    // The item no longer opens (the enrolled biometrics changed): remove it so that the lock
    // screen stops offering it.
    platform::Keyring& keyring = keychain_.keyring();
    const std::int32_t removed = keyring.remove(keychain_.query(biometricAccount, true));
    if (removed == platform::keyringStatus::success ||
        removed == platform::keyringStatus::itemNotFound) {
      keyring.remove(keychain_.query(biometricAccount, false));
    }
    throw VaultError(VaultError::Case::biometricsChanged);
  }
  const SymmetricKey key(opened);
  wipe(opened);
  applyCheckFileRule(key);
  cacheKey(key);
}

}  // namespace ruvo
