#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Bytes.hpp"

namespace ruvo::platform {

// An error of the biometric hardware or of an evaluation that is not an authentication error;
// callers pass it on unchanged.
class BiometricError : public std::runtime_error {
 public:
  BiometricError(std::int32_t code, const std::string& what)
      : std::runtime_error(what), code_(code) {}
  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

// Access to a hardware-held P-256 key-agreement key that is usable only after the user has
// authenticated biometrically, and to the system's biometric prompt.
class BiometricProvider {
 public:
  // Authentication error codes of an evaluation.
  static constexpr std::int32_t authenticationFailed = -1;
  static constexpr std::int32_t userCancel = -2;
  static constexpr std::int32_t userFallback = -3;
  static constexpr std::int32_t systemCancel = -4;
  static constexpr std::int32_t biometryNotAvailable = -6;
  static constexpr std::int32_t biometryNotEnrolled = -7;
  static constexpr std::int32_t biometryLockout = -8;
  static constexpr std::int32_t appCancel = -9;

  // A hardware key: its opaque data representation and its public key (X9.63, 65 bytes).
  struct HardwareKey {
    Bytes dataRepresentation;
    Bytes publicKeyX963;
  };

  // The outcome of one prompt. `context` carries the authenticated session into keyAgreement,
  // so that the user is not asked twice.
  struct Evaluation {
    enum class Outcome { success, authenticationError, otherError };
    Outcome outcome = Outcome::authenticationError;
    std::int32_t code = biometryNotAvailable;
    std::string message;
    std::shared_ptr<void> context;
  };

  virtual ~BiometricProvider() = default;
  // Whether an access control bound to the current enrolled biometrics can be made.
  virtual bool canCreateAccessControl() = 0;
  // Makes a new hardware key bound to the current biometrics; throws BiometricError.
  virtual HardwareKey createKey() = 0;
  // Shows the biometric prompt with `reason` and blocks until it ends; never throws.
  virtual Evaluation evaluate(const std::string& reason) = 0;
  // The raw P-256 shared secret of the restored key `dataRepresentation` with `peerX963`, under
  // an evaluation's context; throws BiometricError when the key cannot be restored or used.
  virtual Bytes keyAgreement(ByteView dataRepresentation, const Evaluation& evaluation,
                             ByteView peerX963) = 0;

  // The provider of this platform.
  static std::shared_ptr<BiometricProvider> systemProvider();
};

// This platform has no biometric hardware the app can bind a key to: every request says so.
class NoBiometricProvider final : public BiometricProvider {
 public:
  bool canCreateAccessControl() override { return false; }
  HardwareKey createKey() override;
  Evaluation evaluate(const std::string& reason) override;
  Bytes keyAgreement(ByteView dataRepresentation, const Evaluation& evaluation,
                     ByteView peerX963) override;
};

}  // namespace ruvo::platform
