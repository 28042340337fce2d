#include "store/Keychain.hpp"

#include "crypto/VaultError.hpp"

namespace ruvo {

namespace status = platform::keyringStatus;

void throwKeyringStatus(std::int32_t code) {
  if (code == status::interactionNotAllowed)
    throw VaultError(VaultError::Case::keychainUnavailable);
  throw VaultError::keychain(code);
}

Keychain::Keychain(std::string service, std::shared_ptr<platform::Keyring> keyring)
    : service_(std::move(service)), keyring_(std::move(keyring)) {}

platform::KeyringQuery Keychain::query(const std::string& account, bool dataProtection) const {
  return {service_, account, dataProtection};
}

std::optional<Bytes> Keychain::read(const platform::KeyringQuery& itemQuery) const {
  platform::Keyring::ReadResult result = keyring_->copyMatching(itemQuery);
  if (result.status == status::itemNotFound) return std::nullopt;
  if (result.status != status::success) throwKeyringStatus(result.status);
  if (!result.value) throw VaultError::keychain(status::decode);
  return std::move(result.value);
}

void Keychain::write(ByteView value, const std::string& account) const {
  const platform::KeyringQuery itemQuery = query(account, true);
  const std::int32_t removed = keyring_->remove(itemQuery);
  if (removed != status::success && removed != status::itemNotFound) throwKeyringStatus(removed);
  const std::int32_t added = keyring_->add(itemQuery, itemLabel, value);
  if (added != status::success) throwKeyringStatus(added);
}

void Keychain::deleteItem(const std::string& account) const {
  const std::int32_t current = keyring_->remove(query(account, true));
  if (current != status::success && current != status::itemNotFound) throwKeyringStatus(current);
  const std::int32_t legacy = keyring_->remove(query(account, false));
  if (legacy != status::success && legacy != status::itemNotFound) throwKeyringStatus(legacy);
}

}  // namespace ruvo
