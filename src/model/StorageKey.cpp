#include "model/StorageKey.hpp"

#include <mutex>

#include "crypto/VaultError.hpp"

namespace ruvo {

namespace {

std::mutex& providerLock() {
  static std::mutex lock;
  return lock;
}

StorageKey::Provider& installedProvider() {
  static StorageKey::Provider provider;
  return provider;
}

}  // namespace

void StorageKey::install(Provider provider) {
  std::lock_guard guard(providerLock());
  installedProvider() = std::move(provider);
}

platform::SymmetricKey StorageKey::get() {
  Provider provider;
  {
    std::lock_guard guard(providerLock());
    provider = installedProvider();
  }
  // Called outside the lock: the vault serialises itself and may take its time.
  if (!provider) throw VaultError(VaultError::Case::keyMissing);
  return provider();
}

}  // namespace ruvo
