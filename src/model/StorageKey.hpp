#pragma once

#include <functional>

#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {

// Where every sealed model field gets the storage key from. The vault installs its provider once
// at start-up; the models ask for the key again on every sealing and opening and keep no copy.
// The key's coming back is observable: a screen's tracked reads that found it away (and showed
// "Locked" or the like) are told, as if a field they read had changed, once a provider is
// installed or the key is had again after a failure. The notice runs on the main thread.
class StorageKey {
 public:
  // Returns the 32-byte storage key, or throws VaultError (for example `locked`).
  using Provider = std::function<platform::SymmetricKey()>;

  // Takes a provider (or an empty function to remove it); returns nothing; never throws.
  static void install(Provider provider);
  // Takes nothing; returns the key from the installed provider; throws the provider's VaultError,
  // or VaultError(keyMissing) when no provider is installed.
  static platform::SymmetricKey get();
};

}  // namespace ruvo
