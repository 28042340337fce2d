#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Bytes.hpp"
#include "platform/keyring/Keyring.hpp"

namespace ruvo {

// The vault's items in the keyring: generic passwords under one service, one account per item.
// Every failing status becomes a VaultError: interaction-not-allowed (locked keyring, dismissed
// prompt) is `keychainUnavailable`, any other failure `keychain(status)`.
class Keychain {
 public:
  // The label every vault item carries.
  static constexpr const char* itemLabel = "Ruvo storage key";

  // Takes the service name and the keyring that stores the items.
  Keychain(std::string service, std::shared_ptr<platform::Keyring> keyring);

  const std::string& service() const noexcept { return service_; }
  platform::Keyring& keyring() const noexcept { return *keyring_; }

  // Takes an account and a store flag; returns the query of that item.
  platform::KeyringQuery query(const std::string& account, bool dataProtection) const;
  // Takes a query; returns the item's bytes or nothing when there is no such item; throws
  // VaultError (keychain(-26275) when the keyring answers success without bytes).
  std::optional<Bytes> read(const platform::KeyringQuery& query) const;
  // Takes bytes and an account; replaces the item in the current store; throws VaultError.
  void write(ByteView value, const std::string& account) const;
  // Takes an account; deletes the item from the current store, then (only if that worked) from
  // the legacy store; a missing item is success; throws VaultError.
  void deleteItem(const std::string& account) const;

 private:
  std::string service_;
  std::shared_ptr<platform::Keyring> keyring_;
};

// Takes a failing status; throws the VaultError it maps to.
[[noreturn]] void throwKeyringStatus(std::int32_t status);

}  // namespace ruvo
