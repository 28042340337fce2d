#include "crypto/VaultError.hpp"

namespace ruvo {

namespace {

std::string textFor(VaultError::Case c, std::int32_t status) {
  using C = VaultError::Case;
  switch (c) {
    case C::keychain: {
      std::string message = keychainStatusMessage(status);
      return "Keychain error " + std::to_string(status) + ": " +
             (message.empty() ? std::string("unknown") : message);
    }
    case C::locked:
      return "Ruvo is locked.";
    case C::wrongPassphrase:
      return "That passphrase isn't right.";
    case C::noPassphrase:
      return "No passphrase is set.";
    case C::noBiometrics:
      return "Touch ID isn't set up for Ruvo.";
    case C::keyMissing:
      return "Ruvo's storage key is missing from your Keychain.";
    case C::wrongKey:
      return "The storage key in your Keychain isn't the one your messages were saved with.";
    case C::keychainUnavailable:
      return "Your Mac is locked. Ruvo will continue once you unlock it.";
    case C::cancelled:
      return "Touch ID was cancelled.";
    case C::biometryLockout:
      return "Touch ID is locked after too many tries. Use your passphrase.";
    case C::biometricsChanged:
      return "Touch ID was turned off because the fingerprints on this Mac changed. Unlock with "
             "your passphrase, then turn Touch ID back on in Settings \u25B8 Security.";
    case C::ownerUnconfirmable:
      return "This computer can't confirm it's you. Turn on app lock in Settings \u25B8 Security "
             "to confirm with your passphrase.";
    case C::ownerRefused:
      return "Your account password wasn't accepted. Check it and try again.";
  }
  return "unknown";
}

}  // namespace

VaultError::VaultError(Case c) : VaultError(c, 0) {}

VaultError::VaultError(Case c, std::int32_t status)
    : case_(c), status_(c == Case::keychain ? status : 0), text_(textFor(c, status_)) {}

VaultError VaultError::keychain(std::int32_t status) { return VaultError(Case::keychain, status); }

std::string keychainStatusMessage(std::int32_t status) {
  switch (status) {
    case VaultError::statusSuccess:
      return "No error.";
    case VaultError::statusItemNotFound:
      return "The specified item could not be found in the keychain.";
    case VaultError::statusInteractionNotAllowed:
      return "User interaction is not allowed.";
    case VaultError::statusDecode:
      return "Unable to decode the provided data.";
    case -25291:
      return "No keychain is available.";
    case -25293:
      return "The user name or passphrase you entered is not correct.";
    case -25299:
      return "The specified item already exists in the keychain.";
    case -128:
      return "The operation was cancelled.";
    case -2070:
      return "An internal component failed.";
    default:
      return {};
  }
}

}  // namespace ruvo
