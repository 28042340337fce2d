#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ruvo {

// The vault's error: every failure of the storage key, its unlocking and the keyring, each with a
// user-facing text. It lives beside the crypto core because SecretBytes throws `locked`.
class VaultError : public std::exception {
 public:
  enum class Case {
    keychain,  // carries a keyring status
    locked,
    wrongPassphrase,
    noPassphrase,
    noBiometrics,
    keyMissing,
    wrongKey,
    keychainUnavailable,
    cancelled,
    biometryLockout,
    biometricsChanged,
    ownerUnconfirmable,  // the system cannot ask who is at the machine: nothing is confirmed
    ownerRefused,        // the system asked and refused the account password
  };

  // Keyring statuses with a fixed meaning (the values of the keyring layer's status codes).
  static constexpr std::int32_t statusSuccess = 0;
  static constexpr std::int32_t statusItemNotFound = -25300;
  static constexpr std::int32_t statusInteractionNotAllowed = -25308;
  static constexpr std::int32_t statusDecode = -26275;

  // Any case but `keychain`; use `keychain(status)` for that one.
  explicit VaultError(Case c);
  // The `keychain` case with its status.
  static VaultError keychain(std::int32_t status);

  Case errorCase() const noexcept { return case_; }
  // The keyring status of the `keychain` case, 0 otherwise.
  std::int32_t status() const noexcept { return status_; }
  // The user-facing text.
  const std::string& errorDescription() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // Equal cases are equal errors; the `keychain` case also compares its status.
  bool operator==(const VaultError& other) const noexcept {
    return case_ == other.case_ && status_ == other.status_;
  }

 private:
  VaultError(Case c, std::int32_t status);
  Case case_;
  std::int32_t status_;
  std::string text_;
};

// The keyring's own message for a status, or an empty text when it has none.
std::string keychainStatusMessage(std::int32_t status);

}  // namespace ruvo
